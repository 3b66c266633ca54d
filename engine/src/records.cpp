// The current record of a table: positioning by record number and by skip,
// reading records into the image, writing the image back, the deletion flag.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "engine_state.h"
#include "file_io.h"
#include "index_order.h"
#include "index_stretch.h"
#include "read_block.h"
#include "table_internal.h"

namespace {

void blank_image(D4TABLE *t) {
    std::memset(t->record, ' ', static_cast<size_t>(t->record_width));
}

// The position after the last record: image blank, end flag set, and for an
// empty table the beginning flag as well.
int16_t after_end(D4TABLE *t, int32_t count) {
    blank_image(t);
    t->record_number = count + 1;
    t->eof = 1;
    if (count == 0) t->bof = 1;
    return 3;
}

constexpr char kEndOfFile = 0x1A;
constexpr int32_t kPaddingReach = 65536;

// The first byte of record `record` (a blank or "*" for a record; the end
// mark where the records end), or -1 when it cannot be read.
int first_byte(const D4TABLE *t, int64_t record) {
    unsigned char byte = 0;
    const int64_t at = t->header.header_length + (record - 1) * t->record_width;
    ssize_t got;
    do got = ::pread(t->handle, &byte, 1, static_cast<off_t>(at));
    while (got < 0 && errno == EINTR);
    return got == 1 ? byte : -1;
}

bool record_flag(int byte) {
    return byte == ' ' || byte == '*';
}

// The records among the `whole` that the file length holds: the end mark
// ends them, and what follows it is never a record, however it looks (other
// writers pad the file after it with more end marks, zeros or blanks).  The
// end mark stands behind the header's count, or else where padding that
// does not look like records begins.
int32_t records_before_end(const D4TABLE *t, int32_t whole) {
    if (whole == 0) return whole;
    unsigned char stored[4] = {};
    ssize_t got;
    do got = ::pread(t->handle, stored, 4, 4);
    while (got < 0 && errno == EINTR);
    const int64_t header_count =
        got == 4 ? (stored[0] | stored[1] << 8 | stored[2] << 16 |
                    static_cast<int64_t>(stored[3]) << 24)
                 : -1;
    if (header_count >= 0 && header_count < whole &&
        first_byte(t, header_count + 1) == kEndOfFile)
        return static_cast<int32_t>(header_count);
    if (record_flag(first_byte(t, whole))) return whole;
    int32_t end = whole;  // the end mark's record position, if one is found
    bool found = false;
    // Padding fills at most a block or so: the search looks no further back.
    const int32_t reach = std::max<int32_t>(1, kPaddingReach / t->record_width);
    for (int32_t k = whole; k > 0 && k > whole - reach; --k) {
        const int byte = first_byte(t, k);
        if (record_flag(byte) || byte < 0) break;
        if (byte == kEndOfFile) {
            end = k - 1;
            found = true;
        }
    }
    return found ? end : whole;
}

// Record count of a slot that need not be current; -1 after reporting 950.
int32_t record_count(D4TABLE *t) {
    if (t->header.record_count >= 0) return t->header.record_count;
    struct stat info;
    if (::fstat(t->handle, &info) != 0 || info.st_size > INT32_MAX) {
        u4error(950, t->name);
        return -1;
    }
    const int32_t length = static_cast<int32_t>(info.st_size);
    // A file cut short inside its header holds no records.
    int32_t data = length - t->header.header_length;
    int32_t count = data > 0 ? data / t->record_width : 0;
    // Whether the end mark cuts the count short is looked at again only when
    // the file has changed.
    if (kv::FileHandle *h = kv::file_handle(t->handle)) {
        const int64_t time = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                             info.st_mtim.tv_nsec;
        if (h->counted_size != info.st_size || h->counted_time != time) {
            h->counted = records_before_end(t, count);
            h->counted_size = info.st_size;
            h->counted_time = time;
        }
        count = h->counted;
    } else {
        count = records_before_end(t, count);
    }
    // Only a held append or whole-file lock keeps other appenders away.
    if (t->file_lock == 0 || t->file_lock == 1) t->header.record_count = count;
    return count;
}

}  // namespace

extern "C" {

int16_t d4go_error(int32_t record) {
    (void)record;
    D4TABLE *t = d4ptr();
    u4error(140, t != nullptr ? t->name : "d4go_error");
    return -1;
}

int16_t d4lseek(int32_t record) {
    D4TABLE *t = kv::current_table_or_report("d4lseek");
    if (t == nullptr) return -1;
    // Record numbers from 1; the position must stay a 32-bit file offset.
    int64_t offset = t->header.header_length + (static_cast<int64_t>(record) - 1) * t->record_width;
    if (record < 1 || offset > INT32_MAX ||
        u4seek(t->handle, static_cast<int32_t>(offset)) != offset) {
        u4error(150, t->name);
        return -1;
    }
    return 0;
}

int16_t d4read(int32_t record) {
    D4TABLE *t = kv::current_table_or_report("d4read");
    if (t == nullptr) return -1;
    // A direct read is of the file as it is now, not of a block read before.
    kv::read_block_drop(kv::table_reference(t));
    return kv::read_record(t, record);
}

}  // extern "C"

int16_t kv::read_record(D4TABLE *t, int32_t record) {
    kv::EngineState &e = kv::engine();
    int16_t reference = kv::table_reference(t);

    // Record numbers below 1 name no record: no lock is taken for them (a
    // lock of record 0 or -1 would be the append or the whole-file lock).
    if (record >= 1) {
        if (!kv::record_covered(t, record) && t->index_newest >= 0) {
            if (kv::index_release_locks(t) < 0) return -1;
            t = kv::table_slot(reference);
        }
        int16_t locked = 0;
        if (e.read_lock == -1) {
            locked = d4lock(-1, e.lock_wait);
        } else if (e.read_lock == 1) {
            locked = d4lock(record, e.lock_wait);
        }
        if (locked < 0) return locked;
    }

    t->record_number = record;
    if (d4lseek(record) < 0) return -1;
    KV_ASSERT(t->record != nullptr && t->record_width > 0);
    int32_t got = u4huge_read(t->handle, t->record, t->record_width);
    if (got < 0) return -1;  // the read routine has reported it
    if (got != t->record_width) return d4go_error(record);
    return 0;
}

extern "C" {

int16_t d4go(int32_t record) {
    D4TABLE *t = kv::current_table_or_report("d4go");
    if (t == nullptr) return -1;
    if (record <= 0) {
        blank_image(t);
        return 1;
    }
    if (d4changed(t) < 0) return -1;
    t = d4ptr();
    t->bof = 0;
    t->eof = 0;
    kv::index_stretch_new_walk(kv::table_reference(t));
    return d4read(record);
}

int32_t d4reccount(void) {
    D4TABLE *t = d4ptr();
    return t == nullptr ? -1 : record_count(t);
}

int16_t d4skip(int32_t count) {
    D4TABLE *t = kv::current_table_or_report("d4skip");
    if (t == nullptr) return -1;
    if (d4changed(t) < 0) return -1;
    t = d4ptr();
    if (t->index_selected >= 0) return kv::index_order_skip(t, count);

    // Within the block read ahead no count and no read is needed.
    int64_t ahead = static_cast<int64_t>(t->record_number) + count;
    if (ahead >= 1 && ahead <= INT32_MAX && kv::read_block_serve(t, static_cast<int32_t>(ahead))) {
        t->bof = 0;
        t->eof = 0;
        return 0;
    }

    int32_t n = record_count(t);
    if (n < 0) return -1;
    if (n == 0) {
        blank_image(t);
        t->record_number = 1;
        t->bof = 1;
        t->eof = 1;
        return count < 0 ? 1 : 3;
    }
    t->bof = 0;
    t->eof = 0;
    int64_t target = static_cast<int64_t>(t->record_number) + count;
    if (target <= 0) {
        t->bof = 1;
        target = 1;
    }
    if (target > n) return after_end(t, n);
    int16_t result = kv::read_block_fill(t, static_cast<int32_t>(target), n, count < 0);
    if (result < 0) return result;
    return d4ptr()->bof ? 1 : 0;
}

static int16_t top_or_bottom(bool bottom) {
    D4TABLE *t = kv::current_table_or_report(bottom ? "d4bottom" : "d4top");
    if (t == nullptr) return -1;
    t->bof = 0;
    t->eof = 0;
    if (t->index_selected >= 0) return kv::index_order_top(t, bottom);
    int32_t n = record_count(t);
    if (n < 0) return -1;
    if (n > 0) return d4go(bottom ? n : 1);
    t->bof = 1;
    return after_end(t, n);
}

int16_t d4top(void) {
    return top_or_bottom(false);
}

int16_t d4bottom(void) {
    return top_or_bottom(true);
}

int16_t d4write(int32_t record) {
    if (record <= 0) return d4append();
    D4TABLE *t = kv::current_table_or_report("d4write");
    if (t == nullptr || kv::refuses_foreign_format(t, "d4write")) return -1;
    int16_t reference = kv::table_reference(t);
    t->changed = 0;

    if (!kv::record_covered(t, record)) {
        if (t->index_newest >= 0 && kv::index_release_locks(t) < 0) return -1;
        int16_t locked = d4lock(record, kv::engine().lock_wait);
        if (locked < 0) return locked;
        t = kv::table_slot(reference);
    }
    if (t->index_newest >= 0) {
        int16_t upkeep = kv::index_write_upkeep(t, record);
        if (upkeep < 0) return upkeep;
        if (upkeep == 1) return 0;
        t = kv::table_slot(reference);
    }

    t->record_number = record;
    if (d4lseek(record) < 0) return -1;
    KV_ASSERT(t->record != nullptr && t->record_width > 0);
    if (kv::huge_write(t->handle, t->record, t->record_width, t->name) < 0) return -1;
    kv::read_block_written(reference, record, t->record);
    kv::index_stretch_written(reference, record);
    // A write that returns is stored with its keys: the index pages go now
    // and the journal with them.
    return kv::engine().write_journal ? kv::write_journal_commit(kv::table_slot(reference)) : 0;
}

int16_t d4changed(D4TABLE *table) {
    if (table == nullptr) {
        u4error(240, "d4changed()");
        return -1;
    }
    if (!table->changed) return 0;
    table->changed = 0;
    // A changed image without a position is appended rather than lost.
    if (table->record_number <= 0) u4error(950, "d4changed()");
    int16_t reference = kv::table_reference(table);
    int16_t previous = d4select(reference);
    int16_t result = d4write(d4recno());
    d4select(previous);
    return result < 0 ? -1 : 0;
}

static int16_t set_deletion_flag(int32_t record, char flag, bool pass_write_result) {
    int16_t result = d4go(record);
    if (result != 0) return result;
    D4TABLE *t = d4ptr();
    t->record[0] = flag;
    int16_t written = d4write(record);
    if (written < 0) return pass_write_result ? written : -1;
    return 0;
}

int16_t d4delete(int32_t record) {
    return set_deletion_flag(record, '*', false);
}

int16_t d4recall(int32_t record) {
    return set_deletion_flag(record, ' ', true);
}

int16_t d4deleted(void) {
    D4TABLE *t = kv::current_table_or_report("d4deleted");
    if (t == nullptr) return -1;
    return t->record[0] == '*' ? 1 : 0;
}

void d4blank(void) {
    D4TABLE *t = kv::current_table_or_report("d4blank");
    if (t != nullptr) blank_image(t);
}

int32_t d4recno(void) {
    D4TABLE *t = d4ptr();
    return t != nullptr && t->record_number > 0 ? t->record_number : 0;
}

int16_t d4bof(void) {
    D4TABLE *t = kv::current_table_or_report("d4bof");
    return t == nullptr ? -1 : t->bof;
}

int16_t d4eof(void) {
    D4TABLE *t = kv::current_table_or_report("d4eof");
    return t == nullptr ? -1 : t->eof;
}

}  // extern "C"
