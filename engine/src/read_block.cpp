// Sequential reads in blocks.  A skip in record-number order that leaves the
// block reads the next records in one read, holding for it one lock over
// the lock bytes of all of them, so that no writer changes any of them while
// it reads; later skips take the records from memory.
#include "read_block.h"

#include <algorithm>
#include <cstring>

#include "engine_state.h"
#include "file_io.h"
#include "index_order.h"
#include "index_stretch.h"
#include "memo_ahead.h"
#include "table_internal.h"

namespace kv {

namespace {

// A run starts small (a data window shows a screenful) and doubles up to
// the block size while the skips go on past the block's end.
constexpr int32_t kFirstBytes = 4096;
constexpr int32_t kBlockBytes = 65536;

int32_t records_in(int32_t bytes, int32_t width) {
    return std::max<int32_t>(1, bytes / width);
}

}  // namespace

void read_block_drop(int16_t reference) {
    ReadBlock &block = table_side(reference).block;
    block.count = 0;
    block.next_count = 0;
    memo::memo_ahead_drop(reference);
    index_stretch_drop(reference);
}

bool read_block_serve(D4TABLE *table, int32_t target) {
    ReadBlock &block = table_side(table_reference(table)).block;
    if (block.count == 0 || target < block.first || target - block.first >= block.count)
        return false;
    const size_t width = static_cast<size_t>(table->record_width);
    // The block holds whole record images of the table's width.
    KV_ASSERT(block.bytes.size() >= static_cast<size_t>(block.count) * width);
    std::memcpy(table->record, block.bytes.data() + (target - block.first) * width, width);
    table->record_number = target;
    return true;
}

int16_t read_block_fill(D4TABLE *t, int32_t target, int32_t count, bool backward) {
    EngineState &e = engine();
    const int16_t reference = table_reference(t);
    const int32_t width = t->record_width;
    int32_t want;
    {
        ReadBlock &block = table_side(reference).block;
        const bool continues = block.count > 0 && (backward ? target == block.first - 1
                                                            : target == block.first + block.count);
        want = continues ? std::min(block.next_count * 2, records_in(kBlockBytes, width))
                         : records_in(kFirstBytes, width);
    }
    // Forward the block starts at the target, backward it ends there.
    int32_t first = target;
    if (backward) {
        first = static_cast<int32_t>(std::max<int64_t>(1, static_cast<int64_t>(target) - want + 1));
        want = target - first + 1;
    } else {
        want = static_cast<int32_t>(
            std::min<int64_t>({want, static_cast<int64_t>(count) - target + 1,
                               static_cast<int64_t>(kLockMaxRecord) - target + 1}));
    }
    if (want <= 1) return d4read(target);

    if (!record_covered(t, target) && t->index_newest >= 0) {
        if (index_release_locks(t) < 0) return -1;
        t = table_slot(reference);
    }
    bool range_locked = false;
    if (e.read_lock == -1) {
        int16_t rc = d4lock(-1, e.lock_wait);
        if (rc < 0) return rc;
        t = table_slot(reference);
    } else if (e.read_lock == 1 && t->file_lock != 1) {
        // The range lock must not take in a record lock of ours, which its
        // release would end as well; reading on moves the record lock anyway.
        if (t->locked_record != 0 && d4unlock(1) < 0) return -1;
        t = table_slot(reference);
        int16_t rc = u4lock(t->handle, kLockBase + first, want, 0);
        if (rc == -2) {
            // A writer holds a record of the block: read one record at a
            // time, each waiting as the lock wait flag says.
            read_block_drop(reference);
            return d4read(target);
        }
        if (rc < 0) return -1;
        range_locked = true;
    }

    t->record_number = target;
    ReadBlock &block = table_side(reference).block;
    block.bytes.resize(static_cast<size_t>(want) * static_cast<size_t>(width));
    int32_t got = -1;
    if (d4lseek(first) == 0) got = u4huge_read(t->handle, block.bytes.data(), want * width);
    // The memos these records name are read while the range lock still
    // keeps their writers out (an upward call into the memo layer).
    if (got >= 0 && got / width > target - first) {
        memo::memo_ahead_fill(t, first, got / width, block.bytes.data());
        t = table_slot(reference);
    }
    if (range_locked && u4unlock(t->handle, kLockBase + first, want) < 0) got = -1;
    t->record_number = target;
    if (got < 0) {
        read_block_drop(reference);
        return -1;
    }
    const int32_t whole = got / width;
    if (whole <= target - first) {
        read_block_drop(reference);
        return d4go_error(target);
    }
    block.first = first;
    block.count = whole;
    block.records = count;
    block.next_count = want;
    KV_ASSERT(block.bytes.size() >= static_cast<size_t>(whole) * static_cast<size_t>(width));
    std::memcpy(t->record, block.bytes.data() + static_cast<size_t>(target - first) * width,
                static_cast<size_t>(width));
    return 0;
}

void read_block_written(int16_t reference, int32_t record, const char *image) {
    ReadBlock &block = table_side(reference).block;
    if (block.count == 0 || record < block.first || record - block.first >= block.count) return;
    D4TABLE *t = table_slot(reference);
    if (t == nullptr) return;
    const size_t width = static_cast<size_t>(t->record_width);
    std::memcpy(block.bytes.data() + (record - block.first) * width, image, width);
}

}  // namespace kv
