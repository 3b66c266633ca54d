// libpq, loaded when kvdb first talks to PostgreSQL (kvdb migrate): every
// other command starts without it and the two dozen libraries it pulls in
// (TLS, Kerberos, LDAP).  Each routine of libpq that kvdb calls is defined
// here and goes on to the loaded library's.
#include <dlfcn.h>
#include <libpq-fe.h>

#include <string>

#include "kvdb.h"

namespace {

void *library() {
    static void *handle = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *why = dlerror();
        kvdb::fail(std::string("PostgreSQL's client library cannot be loaded (libpq.so.5): ") +
                   (why != nullptr ? why : "not found"));
    }
    return handle;
}

template <typename Routine>
Routine routine(const char *name) {
    void *address = dlsym(library(), name);
    if (address == nullptr) kvdb::fail(std::string("libpq.so.5 has no ") + name);
    return reinterpret_cast<Routine>(address);
}

}  // namespace

// The routine of libpq under this routine's name, found once.
#define KV_PQ(name) static const auto real = routine<decltype(&name)>(#name)

extern "C" {

PGconn *PQconnectdb(const char *conninfo) {
    KV_PQ(PQconnectdb);
    return real(conninfo);
}
void PQfinish(PGconn *conn) {
    KV_PQ(PQfinish);
    real(conn);
}
char *PQdb(const PGconn *conn) {
    KV_PQ(PQdb);
    return real(conn);
}
ConnStatusType PQstatus(const PGconn *conn) {
    KV_PQ(PQstatus);
    return real(conn);
}
PGTransactionStatusType PQtransactionStatus(const PGconn *conn) {
    KV_PQ(PQtransactionStatus);
    return real(conn);
}
char *PQerrorMessage(const PGconn *conn) {
    KV_PQ(PQerrorMessage);
    return real(conn);
}
PGresult *PQexec(PGconn *conn, const char *query) {
    KV_PQ(PQexec);
    return real(conn, query);
}
PGresult *PQgetResult(PGconn *conn) {
    KV_PQ(PQgetResult);
    return real(conn);
}
int PQputCopyData(PGconn *conn, const char *buffer, int nbytes) {
    KV_PQ(PQputCopyData);
    return real(conn, buffer, nbytes);
}
int PQputCopyEnd(PGconn *conn, const char *errormsg) {
    KV_PQ(PQputCopyEnd);
    return real(conn, errormsg);
}
int PQgetCopyData(PGconn *conn, char **buffer, int async) {
    KV_PQ(PQgetCopyData);
    return real(conn, buffer, async);
}
ExecStatusType PQresultStatus(const PGresult *res) {
    KV_PQ(PQresultStatus);
    return real(res);
}
char *PQresultErrorMessage(const PGresult *res) {
    KV_PQ(PQresultErrorMessage);
    return real(res);
}
int PQntuples(const PGresult *res) {
    KV_PQ(PQntuples);
    return real(res);
}
char *PQgetvalue(const PGresult *res, int tup_num, int field_num) {
    KV_PQ(PQgetvalue);
    return real(res, tup_num, field_num);
}
int PQgetisnull(const PGresult *res, int tup_num, int field_num) {
    KV_PQ(PQgetisnull);
    return real(res, tup_num, field_num);
}
void PQclear(PGresult *res) {
    KV_PQ(PQclear);
    real(res);
}
void PQfreemem(void *ptr) {
    KV_PQ(PQfreemem);
    real(ptr);
}
char *PQescapeLiteral(PGconn *conn, const char *str, size_t len) {
    KV_PQ(PQescapeLiteral);
    return real(conn, str, len);
}
char *PQescapeIdentifier(PGconn *conn, const char *str, size_t len) {
    KV_PQ(PQescapeIdentifier);
    return real(conn, str, len);
}

}  // extern "C"
