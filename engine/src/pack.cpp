// Pack and zap: the records that stay are moved toward the start of the
// table's own file in large passes through the shared work area while the
// table is locked whole, the file is cut behind them, and the indexes are
// rebuilt in their files.
//
// Nothing is replaced, so another program that holds the table open keeps
// seeing it.  Before anything changes, a journal beside the table saves the
// header, the records from the first one dropped on, and every open index:
// a kill at any point leaves it, and the next handle that locks the table
// puts everything back as it was (journal.h).  The journal goes once the
// table and its indexes agree again.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine_state.h"
#include "file_io.h"
#include "file_paths.h"
#include "file_replace.h"
#include "journal.h"
#include "index_internal.h"
#include "read_block.h"
#include "table_internal.h"

namespace {

constexpr char kEndOfFile = 0x1A;

// The buffer of one pack or zap: the whole free work area, or the table's
// own two record images when the work area cannot hold one record.
struct PassBuffer {
    char *bytes = nullptr;
    int32_t records = 0;  // records per pass
    bool record_area = false;
};

PassBuffer take_buffer(D4TABLE *table) {
    PassBuffer buffer;
    const int32_t width = table->record_width;
    const int32_t available = d4buf_avail();
    char *area = available >= width ? static_cast<char *>(d4buf_alloc(available, 1)) : nullptr;
    if (area != nullptr) {
        buffer.bytes = area;
        buffer.records = available / width;
    } else {
        buffer.bytes = table->record_area;
        buffer.records = 2;
        buffer.record_area = true;
    }
    return buffer;
}

// Gives the work area back; the record images, when they served as the
// buffer, are blank again.
void release_buffer(const PassBuffer &buffer, int16_t reference) {
    d4buf_reset();
    if (!buffer.record_area) return;
    D4TABLE *table = kv::table_slot(reference);
    if (table == nullptr) return;
    std::memset(table->record_area, ' ', 2 * static_cast<size_t>(table->record_width));
    table->record_area[2 * table->record_width] = '\0';
}

// The common start of pack and zap: the whole file and every index locked,
// changed records written back, the work area free.
int16_t lock_and_flush(int16_t reference) {
    int16_t rc = d4lock_all(kv::engine().lock_wait, 1);
    if (rc < 0) return rc;
    kv::read_block_drop(reference);  // the records move
    if (d4buf_clear_base(reference) < 0) return -1;
    if (d4buf_clear_lend(0) == -1) return -1;
    d4buf_avail_set();
    return 0;
}

// Reads up to `count` records from record `record` on into the buffer;
// returns the number of whole records read, or -1.
int32_t read_pass(int16_t reference, const PassBuffer &buffer, int32_t record, int32_t count) {
    if (d4lseek(record) < 0) return -1;
    D4TABLE *table = kv::table_slot(reference);
    const int32_t width = table->record_width;
    int32_t got = u4huge_read(table->handle, buffer.bytes, count * width);
    if (got < 0) return -1;
    if (got < width) {
        u4error(140, table->name);
        return -1;
    }
    return got / width;
}

int32_t min32(int32_t a, int32_t b) {
    return a < b ? a : b;
}

// Writes `count` bytes at `offset` of a descriptor the engine does not
// track; a failure is reported as 160 with the table's name as on disk
// (that of the table's handle) and the reason.
bool write_at(int fd, const char *bytes, int64_t count, int64_t offset, const D4TABLE *table) {
    const char *name = table->name;
    while (count > 0) {
        ssize_t put = ::pwrite(fd, bytes, static_cast<size_t>(count), offset);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            u4error(160, kv::file_failure(table->handle, name, put < 0 ? errno : ENOSPC).c_str());
            return false;
        }
        bytes += put;
        count -= put;
        offset += put;
    }
    return true;
}

// Which records a rewrite keeps: the live ones (pack), or all but a range
// (zap).  Only a record whose deletion flag is "*" reads as deleted, so only
// such a record is packed away; any other flag byte reads as live.
struct Keep {
    bool pack = true;
    int32_t first = 0, last = -1;
    bool operator()(const char *record, int32_t number) const {
        if (pack) return record[0] != '*';
        return number < first || number > last;
    }
};

// The first record a rewrite drops, or 0 when it keeps every one; -1 on a
// failed read.
int32_t first_dropped(int16_t reference, const PassBuffer &buffer, int32_t count,
                      const Keep &keep) {
    if (!keep.pack) return keep.first;
    for (int32_t read_at = 1; read_at <= count;) {
        int32_t got =
            read_pass(reference, buffer, read_at, min32(buffer.records, count - read_at + 1));
        if (got < 0) return -1;
        const int32_t width = kv::table_slot(reference)->record_width;
        for (int32_t i = 0; i < got; ++i)
            if (!keep(buffer.bytes + static_cast<size_t>(i) * width, read_at + i))
                return read_at + i;
        read_at += got;
    }
    return 0;
}

// Moves the records kept from record `from` on toward the start of the file,
// where they lie in place of the ones dropped, then writes the end-of-file
// byte, the new count into the header and cuts the file behind them.  Each
// pass reads before it writes, and writes only where records already read
// lay, so no record is overwritten before it was read.  Returns the number of
// records kept, or -1 (reported).
int32_t compact(int16_t reference, const PassBuffer &buffer, int32_t count, int32_t from,
                const Keep &keep) {
    D4TABLE *table = kv::table_slot(reference);
    const int32_t width = table->record_width;
    const int32_t header_length = table->header.header_length;
    int64_t out = header_length + static_cast<int64_t>(from - 1) * width;
    int32_t kept_total = from - 1;
    for (int32_t read_at = from; read_at <= count;) {
        int32_t got =
            read_pass(reference, buffer, read_at, min32(buffer.records, count - read_at + 1));
        if (got < 0) return -1;
        table = kv::table_slot(reference);
        int32_t kept = 0;
        for (int32_t i = 0; i < got; ++i) {
            const char *at = buffer.bytes + static_cast<size_t>(i) * width;
            if (!keep(at, read_at + i)) continue;
            if (kept != i)
                std::memmove(buffer.bytes + static_cast<size_t>(kept) * width, at, width);
            ++kept;
        }
        if (!write_at(table->handle, buffer.bytes, static_cast<int64_t>(kept) * width, out, table))
            return -1;
        out += static_cast<int64_t>(kept) * width;
        kept_total += kept;
        read_at += got;
    }
    table = kv::table_slot(reference);
    const char end_marker = kEndOfFile;
    char count_bytes[4];
    for (int i = 0; i < 4; ++i) count_bytes[i] = static_cast<char>(kept_total >> (8 * i));
    if (!write_at(table->handle, &end_marker, 1, out, table) ||
        !write_at(table->handle, count_bytes, 4, 4, table))
        return -1;
    int rc;
    do rc = ::ftruncate(table->handle, out + 1);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        u4error(160, kv::file_failure(table->handle, table->name, errno).c_str());
        return -1;
    }
    return kept_total;
}

// Saves in the journal what the rewrite may change: the table's header and
// every record from the first dropped one on, and each open index whole, as
// they are rebuilt afterwards.
bool journal_rewrite(int16_t reference, kv::Journal &journal, int32_t first) {
    D4TABLE *table = kv::table_slot(reference);
    // Record writes of this handle journaled beside the table end first:
    // the journal's name is the one this one takes.
    if (kv::write_journal_commit(table) < 0) return false;
    table = kv::table_slot(reference);
    const std::string path = kv::journal_anchor(table->handle);
    // Whoever holds the whole file and finds a journal knows its writer is
    // gone: it is applied before this one starts.
    if (!kv::journal_begin_after_any(journal, path)) {
        journal.report_failure(path);
        return false;
    }
    const int32_t header_length = table->header.header_length;
    bool ok = journal.save_range(table->handle, path, 0, header_length);
    if (ok && first > 0)
        ok = journal.save_tail(table->handle, path,
                               header_length + static_cast<int64_t>(first - 1) * table->record_width);
    else if (ok)
        ok = journal.save_tail(table->handle, path, INT64_MAX);
    char *pool = kv::engine().index_pool;
    int16_t steps = pool == nullptr ? 0 : kv::pool_count(pool);
    for (int16_t index = table->index_newest; ok && index >= 0 && steps-- > 0;
         index = kv::index_prev(index)) {
        kv::IndexSlot *slot = kv::index_slot(index);
        ok = journal.save_tail(slot->handle, kv::journal_anchor(slot->handle), 0);
    }
    if (ok) ok = journal.seal();
    if (!ok) {
        journal.report_failure(path);
        journal.discard();
    }
    return ok;
}

// The rewrite shared by pack and zap, in the table's own file (another
// program that holds it open keeps seeing the table), under the journal
// that the caller commits once the indexes are rebuilt.  Returns the new
// record count or -1 (the table as it was).
int32_t rewrite(int16_t reference, int32_t count, const Keep &keep, kv::Journal &journal) {
    const PassBuffer buffer = take_buffer(kv::table_slot(reference));
    int32_t kept = -1;
    const int32_t first = first_dropped(reference, buffer, count, keep);
    if (first >= 0) {
        if (journal_rewrite(reference, journal, first)) {
            kept = first == 0 ? count : compact(reference, buffer, count, first, keep);
            if (kept < 0) journal.rollback();
        }
    }
    release_buffer(buffer, reference);
    D4TABLE *table = kv::table_slot(reference);
    table->header.record_count = -1;
    // The table changed: closing it writes the date of the change.
    if (kept >= 0) kv::note_written(table->handle);
    return kept;
}

// An index whose rebuild failed would answer with the records of the table
// before the rewrite.  It is taken out of use: its file is cut to nothing,
// so that no program finds records through it, and it is closed.  The
// report names it; building it again makes it usable.
void discard_index(int16_t index) {
    kv::IndexSlot *slot = kv::index_slot(index);
    if (slot == nullptr) return;
    kv::index_drop_buffers(index);
    slot = kv::index_slot(index);
    slot->header.version = slot->version_at_lock;  // nothing to stamp on unlock
    char name[sizeof slot->name];
    std::memcpy(name, slot->name, sizeof name);
    u4set_length(slot->handle, 0);
    kv::sync_descriptor(slot->handle);
    i4close(index);
    u4error(330, name);
}

// The common ending of pack and zap once the table file holds `record_count`
// records: every index rebuilt (one that fails is discarded, the others are
// still rebuilt), the table after its end with a blank image, its locks
// released.  -1 when an index had to be discarded.
int16_t finish_rewrite(D4TABLE *table, int32_t record_count, kv::Journal *journal) {
    const int16_t reference = kv::table_reference(table);
    table->header.record_count = record_count;

    // Reindexing and unlocking act on the current table.
    const int16_t previous = d4select(reference);
    int16_t result = 0;
    char *pool = kv::engine().index_pool;
    int16_t steps = pool == nullptr ? 0 : kv::pool_count(pool);
    // The pack's journal saves every index already.
    kv::engine().indexes_journaled = journal != nullptr && journal->active();
    for (int16_t index = kv::table_slot(reference)->index_newest; index >= 0 && steps-- > 0;) {
        const int16_t older = kv::index_prev(index);
        if (i4reindex(index) < 0) {
            discard_index(index);
            result = -1;
        }
        index = older;
    }
    kv::engine().indexes_journaled = false;
    if (journal != nullptr && journal->active()) {
        // The table and its indexes agree again: the journal goes once they
        // are on disk.
        std::vector<int> changed{kv::table_slot(reference)->handle};
        steps = pool == nullptr ? 0 : kv::pool_count(pool);
        for (int16_t index = kv::table_slot(reference)->index_newest; index >= 0 && steps-- > 0;
             index = kv::index_prev(index))
            changed.push_back(kv::index_slot(index)->handle);
        if (!journal->commit(changed)) {
            u4error(160, kv::file_failure(kv::table_slot(reference)->handle,
                                          kv::table_slot(reference)->name, errno)
                             .c_str());
            result = -1;
        }
    }
    table = kv::table_slot(reference);
    table->record_number = 1;
    table->bof = 0;
    table->eof = 1;
    table->changed = 0;
    std::memset(table->record, ' ', static_cast<size_t>(table->record_width));
    if (d4unlock(-1) < 0) result = -1;
    d4select(previous);
    return result;
}

// Pack and zap need the table to themselves: no other handle may hold
// records whose numbers they change.  The open lock is exclusive while they
// run and shared again afterwards.
struct Alone {
    int16_t handle = -1;
    std::string name;
    bool take(const D4TABLE *table) {
        if (kv::open_lock_alone(table->handle, table->name) < 0) return false;
        handle = table->handle;
        name = table->name;
        return true;
    }
    ~Alone() {
        if (handle >= 0) kv::open_lock_share(handle, name.c_str(), 1);
    }
};

}  // namespace

extern "C" {

int16_t d4pack(void) {
    D4TABLE *table = kv::current_table_or_report("d4pack()");
    if (table == nullptr || kv::refuses_foreign_format(table, "d4pack()")) return -1;
    const int16_t reference = kv::table_reference(table);
    Alone alone;
    if (!alone.take(table)) return -1;

    int16_t rc = lock_and_flush(reference);
    if (rc < 0) return rc;
    const int32_t count = d4reccount();
    if (count < 0) return -1;
    if (count == 0) return 0;

    Keep keep;
    kv::Journal journal;
    const int32_t kept = rewrite(reference, count, keep, journal);
    if (kept < 0) return -1;
    return finish_rewrite(kv::table_slot(reference), kept, &journal);
}

int16_t d4zap(int32_t first, int32_t last) {
    D4TABLE *table = kv::current_table_or_report("d4zap()");
    if (table == nullptr || kv::refuses_foreign_format(table, "d4zap()")) return -1;
    const int16_t reference = kv::table_reference(table);
    Alone alone;
    if (!alone.take(table)) return -1;

    int16_t rc = d4lock_all(kv::engine().lock_wait, 1);
    if (rc < 0) return rc;
    kv::read_block_drop(reference);  // the records move
    const int32_t count = d4reccount();
    if (count < 0) return -1;
    if (last > count) last = count;
    if (first < 1) first = 1;
    if (first > last) return 0;
    if (d4buf_clear_base(reference) < 0 || d4buf_clear_lend(0) == -1) return -1;
    d4buf_avail_set();

    Keep keep;
    keep.pack = false;
    keep.first = first;
    keep.last = last;
    kv::Journal journal;
    const int32_t kept = rewrite(reference, count, keep, journal);
    if (kept < 0) return -1;
    return finish_rewrite(kv::table_slot(reference), kept, &journal);
}

int16_t d4adjust(D4TABLE *table, int32_t record_count) {
    if (table == nullptr) {
        u4error(240, "d4adjust()");
        return -1;
    }
    const int64_t length =
        table->header.header_length + static_cast<int64_t>(record_count) * table->record_width;
    if (record_count < 0 || length >= INT32_MAX) {
        u4error(160, table->name);
        return -1;
    }
    if (u4set_length(table->handle, static_cast<int32_t>(length)) < 0 ||
        u4seek(table->handle, static_cast<int32_t>(length)) < 0) {
        u4error(160, table->name);
        return -1;
    }
    const char end_marker = kEndOfFile;
    if (kv::huge_write(table->handle, &end_marker, 1, table->name) < 0) return -1;
    return finish_rewrite(table, record_count, nullptr);
}

}  // extern "C"
