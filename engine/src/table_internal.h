// What the table routines share among themselves: the lock ranges of a table
// file and the small checks on a slot's lock state.
#pragma once

#include <cstdint>

#include "kvengine.h"

namespace kv {

// The journal of record writes that move keys (write_journal.cpp).  Before
// the first change of a record's bytes (`offset`, `count`; beyond the end
// for an append) whose keys change, under the record's or the append lock:
// 0, -1 after a report, or a negative lock result (the indexes are locked
// first).  Nothing for a table without open indexes or
// whose changes another journal saves.
int16_t write_journal_note(D4TABLE *t, int64_t offset, int64_t count, bool append);
// Before an index page (offset 0: the header) is written: its old bytes.
int16_t write_journal_note_page(int16_t index, int32_t offset);
// Before the table's lock goes: the indexes' pages and headers written, the
// journal removed (or, when that fails, everything put back and -1).
int16_t write_journal_commit(D4TABLE *t);
// An index being closed (its pages are written) is no longer the journal's.
void write_journal_forget_index(int16_t index);

// Table locks are byte ranges far beyond any data: the whole-file range
// starts with the append byte, and record r locks the byte at base + r.
constexpr int32_t kLockBase = 1000000000;
constexpr int32_t kWholeFileLength = 1000000000;
// The open lock: every engine handle of a table holds a shared lock on this
// byte for as long as the table is open; what needs the table to itself
// (pack, zap, an exclusive open, a create over the table, a restructure)
// turns it into an exclusive one, which no other open handle lets it have.
constexpr int32_t kOpenByte = kLockBase - 1;

// Takes the shared open lock on a handle just opened, waiting (with `wait`)
// while another handle has the table to itself.  0, or -1 after a report
// naming the table.
int16_t open_lock_share(int16_t handle, const char *name, int16_t wait);
// Makes the open lock exclusive without waiting: 0, or -1 after a report
// naming the table when another handle has it open.  open_lock_share gives
// it back.
int16_t open_lock_alone(int16_t handle, const char *name);

// Highest record number whose lock byte still has a 32-bit offset.
constexpr int32_t kLockMaxRecord = INT32_MAX - kLockBase;

// d4read without dropping what was read ahead: the record, locked as the
// read lock code says (after the index locks are released when the lock is
// new), read into the image of the current table `t`.  Results as d4read.
int16_t read_record(D4TABLE *t, int32_t record);

// The checks of a table handle's first lock (the file renamed away, a
// journal left beside it), once the range at `offset` is held; 0, or the
// lock's result.
int16_t first_lock_checks(D4TABLE *t, int32_t offset, int32_t length);

// True when a lock the table holds covers the record: the whole file, or
// the record's own lock.
inline bool record_covered(const D4TABLE *table, int32_t record) {
    return table->file_lock == 1 || (record > 0 && table->locked_record == record);
}

}  // namespace kv
