// Undoable runs of appends: what a table, its memo file and its open indexes
// were before the run is noted at its start and put back byte for byte on undo.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine_state.h"
#include "file_io.h"
#include "index_internal.h"
#include "read_block.h"

namespace {

constexpr int32_t kTableHead = 32;  // the header bytes an append run may change
// Copies move in pieces of this size, so memory use stays fixed however long an index file is.
constexpr int32_t kCopyChunk = 65536;

// One journal serves the whole engine and is made on first use. A `table` of 0 or more means a run
// is open, which is what d4append_begin and d4append_end test.
kv::AppendJournal &journal() {
    std::unique_ptr<kv::AppendJournal> &held = kv::engine().journal;
    if (!held) held = std::make_unique<kv::AppendJournal>();
    return *held;
}

// Reads `count` bytes at `offset` into `out`; -1 after a report naming the file.
int16_t read_bytes(int16_t handle, int64_t offset, int32_t count, std::string &out,
                   const char *name) {
    out.assign(static_cast<size_t>(count), '\0');
    if (count == 0) return 0;
    // The result is compared with the full 64-bit offset, so an offset that lost bits in the cast
    // counts as a failed seek.
    if (u4seek(handle, static_cast<int32_t>(offset)) != offset) {
        u4error(150, name);
        return -1;
    }
    int32_t got = kv::read_some(handle, out.data(), count);
    if (got != count) {
        u4error(140, name);
        return -1;
    }
    return 0;
}

int16_t write_bytes(int16_t handle, int64_t offset, const std::string &bytes, const char *name) {
    // Nothing noted means nothing to put back. The return comes before the seek because the offset
    // that goes with an empty tail may be zero or past the end of the file.
    if (bytes.empty()) return 0;
    if (u4seek(handle, static_cast<int32_t>(offset)) != offset) {
        u4error(150, name);
        return -1;
    }
    return kv::huge_write(handle, bytes.data(), static_cast<int32_t>(bytes.size()), name);
}

int16_t set_length(int16_t handle, int32_t length, const char *name) {
    if (u4set_length(handle, length) < 0) {
        u4error(160, name);
        return -1;
    }
    return 0;
}

// Copies the first `length` bytes of one file over another, whose length
// becomes `length`.
int16_t copy_file(int16_t from, const char *from_name, int16_t to, const char *to_name,
                  int32_t length) {
    if (set_length(to, length, to_name) < 0) return -1;
    std::vector<char> buffer(static_cast<size_t>(kCopyChunk));
    // A length of 150000 goes in pieces of 65536, 65536 and 18928. Both files are positioned from
    // `at` for each piece, and a short read is an error.
    for (int32_t at = 0; at < length;) {
        int32_t piece = std::min(kCopyChunk, length - at);
        if (u4seek(from, at) != at) {
            u4error(150, from_name);
            return -1;
        }
        if (kv::read_some(from, buffer.data(), piece) != piece) {
            u4error(140, from_name);
            return -1;
        }
        if (u4seek(to, at) != at) {
            u4error(150, to_name);
            return -1;
        }
        if (kv::huge_write(to, buffer.data(), piece, to_name) < 0) return -1;
        at += piece;
    }
    return 0;
}

// Closes the index copies before the list holding their handles is dropped. The fresh journal also
// marks the run as over, so a new one can begin.
void forget_copies() {
    for (kv::AppendJournal::SavedIndex &saved : journal().indexes) {
        if (saved.copy >= 0) u4close(saved.copy);
    }
    journal() = kv::AppendJournal{};
}

bool has_memo_fields(const D4TABLE *t) {
    for (int16_t j = 0; j < t->num_fields; ++j)
        if (t->fields[j].type == 'M') return true;
    return false;
}

// Lowest byte first: 05 01 00 00 gives 261. Going through uint8_t keeps bytes from 0x80 up from
// being sign-extended.
int32_t get32(const char *p) {
    const auto *u = reinterpret_cast<const uint8_t *>(p);
    return static_cast<int32_t>(u[0] | (u[1] << 8) | (u[2] << 16) |
                                (static_cast<uint32_t>(u[3]) << 24));
}

// Notes the state of the table, its memo file and copies of its indexes.
int16_t note_state(int16_t reference) {
    // The journal counts as open as soon as `table` is set below, so a caller that gets -1 must
    // call forget_copies. The table must be the selected one, since d4reccount takes no argument.
    kv::AppendJournal &j = journal();
    D4TABLE *t = kv::table_slot(reference);
    j.table = reference;
    j.length = u4filelength(t->handle);
    int32_t count = d4reccount();
    if (j.length < 0 || count < 0) {
        u4error(140, t->name);
        return -1;
    }
    t = kv::table_slot(reference);
    // The first append writes over whatever follows the last record, so those bytes are kept as
    // the tail. With a 97-byte header and 10 records of 20 bytes, data ends at 297, and a 298-byte
    // file has a one-byte tail.
    const int64_t data_end =
        t->header.header_length + static_cast<int64_t>(count) * t->record_width;
    if (read_bytes(t->handle, 0, std::min(kTableHead, j.length), j.head, t->name) < 0) return -1;
    if (data_end < j.length &&
        read_bytes(t->handle, data_end, static_cast<int32_t>(j.length - data_end), j.tail,
                   t->name) < 0)
        return -1;

    if (has_memo_fields(t)) {
        if (m4open(reference) < 0) return -1;
        t = kv::table_slot(reference);
        const char *memo = m4name(reference);
        j.memo_length = u4filelength(t->memo_handle);
        if (j.memo_length < 0) {
            u4error(140, memo);
            return -1;
        }
        int32_t head = std::min<int32_t>(j.memo_length, std::max<int16_t>(t->memo_block_size, 24));
        if (read_bytes(t->memo_handle, 0, head, j.memo_head, memo) < 0) return -1;
        // The first four bytes, times the block size, give the offset from which the rest of the
        // file is kept: 5 with blocks of 512 gives 2560. Blocks between the head and that offset
        // are not noted, so undo relies on the run leaving them alone.
        if (head >= 4) {
            j.memo_free_at = static_cast<int64_t>(get32(j.memo_head.data())) * t->memo_block_size;
            if (j.memo_free_at > 0 && j.memo_free_at < j.memo_length &&
                read_bytes(t->memo_handle, j.memo_free_at,
                           static_cast<int32_t>(j.memo_length - j.memo_free_at), j.memo_tail,
                           memo) < 0)
                return -1;
        }
    }

    for (int16_t index = t->index_newest; index >= 0; index = kv::index_prev(index)) {
        kv::AppendJournal::SavedIndex saved;
        saved.index = index;
        saved.copy = kv::temp_create_unnamed(saved.copy_name);
        if (saved.copy < 0) return -1;
        // Listed before its length is known and the copy made, so that forget_copies closes the
        // handle if a later step fails.
        j.indexes.push_back(saved);
        kv::IndexSlot *slot = kv::index_slot(index);
        // Pages changed but not yet written belong to the state noted.
        if (kv::index_write_dirty(index) < 0) return -1;
        slot = kv::index_slot(index);
        saved.length = u4filelength(slot->handle);
        j.indexes.back().length = saved.length;
        if (saved.length < 0 ||
            copy_file(slot->handle, slot->name, saved.copy, saved.copy_name, saved.length) < 0)
            return -1;
    }
    return 0;
}

// Puts the noted state back; every file is tried even when one fails.
int16_t restore_state() {
    kv::AppendJournal &j = journal();
    D4TABLE *t = kv::table_slot(j.table);
    if (t == nullptr) return -1;
    bool failed = false;
    // A failed index only sets the flag, so the memo file and the table still get their turn.
    for (const kv::AppendJournal::SavedIndex &saved : j.indexes) {
        if (kv::index_restore(saved.index, saved.copy, saved.copy_name, saved.length) < 0)
            failed = true;
    }
    // A table or memo file that nothing was written to since it was opened
    // is as it was: it is left alone (one opened for reading could not be
    // put back).
    t = kv::table_slot(j.table);
    if (j.memo_length >= 0 && t->memo_handle >= 0 && kv::handle_written(t->memo_handle)) {
        const char *memo = m4name(j.table);
        t = kv::table_slot(j.table);
        // The length goes first, which cuts off what the run added. The head and the tail then
        // replace what it overwrote.
        if (set_length(t->memo_handle, j.memo_length, memo) < 0 ||
            write_bytes(t->memo_handle, 0, j.memo_head, memo) < 0 ||
            write_bytes(t->memo_handle, j.memo_free_at, j.memo_tail, memo) < 0)
            failed = true;
    }
    t = kv::table_slot(j.table);
    // Length minus tail size is the data end found in note_state, as in 298 - 1 = 297. The header
    // with the old record count is written last, once the length and tail are back.
    if (kv::handle_written(t->handle) &&
        (set_length(t->handle, j.length, t->name) < 0 ||
         write_bytes(t->handle, j.length - static_cast<int64_t>(j.tail.size()), j.tail, t->name) <
             0 ||
         write_bytes(t->handle, 0, j.head, t->name) < 0))
        failed = true;
    t = kv::table_slot(j.table);
    if (j.head.size() >= 4) {
        t->header.year = static_cast<uint8_t>(j.head[1]);
        t->header.month = static_cast<uint8_t>(j.head[2]);
        t->header.day = static_cast<uint8_t>(j.head[3]);
    }
    // The cached count may include undone records; -1 makes d4reccount below work it out again.
    t->header.record_count = -1;
    kv::read_block_drop(j.table);
    kv::table_side(j.table).keep_header = !failed;
    // After the end of what is there again.
    std::memset(t->record, ' ', static_cast<size_t>(t->record_width));
    t->changed = 0;
    int32_t count = d4reccount();
    t = kv::table_slot(j.table);
    // With 10 records left the position is 11; if counting fails it is 1.
    t->record_number = (count < 0 ? 0 : count) + 1;
    t->eof = 1;
    return failed ? -1 : 0;
}

}  // namespace

extern "C" {

// Starts a run on the current table; a nonzero `whole` locks the entire table instead of just
// appending. Locks taken here are not released by d4append_end, nor when a later step fails.
int16_t d4append_begin(int16_t whole) {
    D4TABLE *t = kv::current_table_or_report("d4append_begin()");
    if (t == nullptr) return -1;
    // Only one run can be open at a time, whichever table it is on.
    if (journal().table >= 0) {
        u4error(950, "d4append_begin()");
        return -1;
    }
    const int16_t reference = kv::table_reference(t);
    // Done before anything is noted, so whatever this writes belongs to the state that undo
    // returns to.
    if (d4changed(t) < 0) return -1;
    const int16_t wait = kv::engine().lock_wait;
    int16_t rc;
    if (whole) {
        rc = d4lock(-1, wait);
    } else {
        rc = 0;
        t = kv::table_slot(reference);
        // The same test as in d4append: a lock already held is kept, not dropped and taken again.
        if (t->file_lock < 0) {
            if (d4unlock(-1) < 0) return -1;
            rc = d4lock(0, wait);
        }
    }
    if (rc < 0) return rc;
    t = kv::table_slot(reference);
    // Every open index is locked before the first one is copied, so the copies and the table's
    // noted state belong together.
    for (int16_t index = t->index_newest; index >= 0; index = kv::index_prev(index)) {
        rc = i4lock(index, wait);
        if (rc < 0) return rc;
    }
    d4select(reference);
    if (note_state(reference) < 0) {
        forget_copies();
        return -1;
    }
    return 0;
}

// Zero keeps the appended records, anything else puts the noted state back. The copies are dropped
// either way, so a failed undo cannot be tried again. Without an open run it does nothing and
// returns 0.
int16_t d4append_end(int16_t undo) {
    kv::AppendJournal &j = journal();
    if (j.table < 0) return 0;
    // restore_state counts the records of the selected table, so the journal's table is selected
    // for it and the caller's selection comes back at the end.
    int16_t previous = d4select(j.table);
    int16_t rc = undo ? restore_state() : 0;
    forget_copies();
    d4select(previous);
    return rc;
}

}  // extern "C"
