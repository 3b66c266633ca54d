// Memo texts read ahead with a block of records, so that a run of reads in
// record order takes each record's memo from memory.
#pragma once

#include <cstdint>

#include "kvengine.h"

namespace kv::memo {

struct Field;

// Called by the block read while its lock over the block's records is
// held: when the table's memos are being read in order, reads the memo
// entries those records name, in long sequential reads of the memo file
// under its read lock.  Any trouble leaves the texts unread; the memo read
// then takes its usual path and reports what it meets.
void memo_ahead_fill(D4TABLE *table, int32_t first, int32_t count, const char *records);

// Forgets the texts read ahead (the block went, or a memo of the table was
// written through this handle).
void memo_ahead_drop(int16_t reference);

// The text of the memo field for `record` when it was read ahead with the
// record now in the image (unchanged, still naming the same block): copied
// into buffer as m4read does, NUL-terminated, at most size - 1 bytes; true
// then, with `length` set.  False when the usual path must read it; the
// read is then noted as one of a run, so the next block reads ahead.
bool memo_ahead_text(const Field &field, int32_t record, char *buffer, int16_t size,
                     int16_t &length);

}  // namespace kv::memo
