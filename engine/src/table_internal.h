// What the table routines share among themselves: the lock ranges of a table
// file and the small checks on a slot's lock state.
#pragma once

#include <cstdint>

#include "kvengine.h"

namespace kv {

// Table locks are byte ranges far beyond any data: the whole-file range
// starts with the append byte, and record r locks the byte at base + r.
constexpr int32_t kLockBase = 1000000000;
constexpr int32_t kWholeFileLength = 1000000000;
// Highest record number whose lock byte still has a 32-bit offset.
constexpr int32_t kLockMaxRecord = INT32_MAX - kLockBase;

// True when a lock the table holds covers the record: the whole file, or
// the record's own lock.
inline bool record_covered(const D4TABLE *table, int32_t record) {
    return table->file_lock == 1 || (record > 0 && table->locked_record == record);
}

}  // namespace kv
