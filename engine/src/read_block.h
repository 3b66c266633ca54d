// Sequential reads in blocks: the records after the current one are read in
// one piece under one lock of their range and served from memory by skips.
#pragma once

#include <cstdint>

#include "kvengine.h"

namespace kv {

// Forgets the table's block (records moved, the table closed, a direct read).
void read_block_drop(int16_t reference);

// Serves record `target` of a record-number order skip from the block when
// it holds it: the image is filled and the record number set; true then.
bool read_block_serve(D4TABLE *table, int32_t target);

// Reads record `target` (1 .. count) into the image together with the
// records after it (before it when the skips go `backward`), as many as the
// run of skips so far asks for.  Results as d4read: 0, -1 or a negative
// lock result.
int16_t read_block_fill(D4TABLE *table, int32_t target, int32_t count, bool backward);

// A record of ours was written: the block keeps its new image.
void read_block_written(int16_t reference, int32_t record, const char *image);

}  // namespace kv
