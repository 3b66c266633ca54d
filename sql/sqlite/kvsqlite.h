// The kvdbf module: SQLite virtual tables over live .DBF tables and their
// .NTX indexes.  Loaded into any SQLite program as the extension
// libkvsqlite.so (entry point sqlite3_kvsqlite_init), or registered in a
// program's own connection with kvsqlite_register.
#pragma once

#include <sqlite3.h>

#ifdef __cplusplus
extern "C" {
#endif

// Registers the module "kvdbf" and the function kvdbf_attach on `db`.
// SQLITE_OK or an SQLite error code.
int kvsqlite_register(sqlite3 *db);

#ifdef __cplusplus
}
#endif
