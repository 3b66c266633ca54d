// The index-order branches of positioning and the index upkeep of record
// writes, used by the record routines when a table has open indexes.
#pragma once

#include <cstdint>

#include "kvengine.h"

namespace kv {

// d4skip with a selected index, after the common start (current table
// present, changed record written back).  Returns the positioning result.
int16_t index_order_skip(D4TABLE *table, int32_t count);

// d4top (bottom false) or d4bottom (bottom true) with a selected index,
// after both flags were cleared.  Returns the positioning result.
int16_t index_order_top(D4TABLE *table, bool bottom);

// The index upkeep of d4write(record) when the table has open indexes:
// 0 go on and write the record, 1 nothing changed (the write ends with 0),
// negative: the write fails with this result.
int16_t index_write_upkeep(D4TABLE *table, int32_t record);

// Releases the locks of all the table's indexes (i4unlock(-1) with the table
// current); 0 or -1.
int16_t index_release_locks(D4TABLE *table);

}  // namespace kv
