// Walks in index order by stretches: a run of forward skips takes the keys
// of a stretch under one lock of the index and reads their records in
// record-number order, a few lock calls for the whole stretch.
#pragma once

#include <cstdint>

#include "kvengine.h"

namespace kv {

// What index_stretch_skip returns when the step is left to the key-by-key
// skip of index_order.cpp (no walk on, or one it cannot continue).
constexpr int16_t kStretchNotServed = 1000;

// d4skip(1) with a selected index, after the common start: the next record
// served from the stretch (0), the end (3), a negative result, or
// kStretchNotServed.
int16_t index_stretch_skip(D4TABLE *table);

// The key-by-key skip (or d4top) just stepped forward onto the current
// record through the selected index: a walk may go on by stretches.
void index_stretch_mark_run(D4TABLE *table);

// Forgets the stretch and the walk (a direct read, records moved, the index
// closed or selected again).  The records the walk served are kept: a walk
// that goes on key by key after a drop still serves none of them again.
void index_stretch_drop(int16_t reference);

// A walk starts afresh (d4go, d4top, d4bottom, a seek, a skip other than
// one forward): the records served before may be served again.
void index_stretch_new_walk(int16_t reference);

// A record of ours was written (the image is the table's): the stretch
// keeps its new image when its key in the walk's index stayed, and is
// dropped when it moved.
void index_stretch_written(int16_t reference, int32_t record);

// i4key while a stretch of the index is served: the item of the record
// served last, as its page held it when the stretch was taken (the index
// itself stands further on); nullptr when no stretch of it is served.
char *index_stretch_item(int16_t index);

// The index's own position is about to be read or moved by a caller
// (i4key, i4skip): a stretch taken from it is given up and the index put
// back on the item of the record served last, where a key-by-key walk
// leaves it.
void index_stretch_settle(int16_t index);

}  // namespace kv
