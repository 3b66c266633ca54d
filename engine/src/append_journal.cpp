// Undoable runs of appends and of rewrites in place: what a table, its memo
// file and its open indexes
// were before the run is saved in a journal beside the table at its start and
// put back byte for byte on undo, or by the next handle that locks the table
// when the run was killed.
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine_state.h"
#include "file_io.h"
#include "index_internal.h"
#include "table_internal.h"
#include "read_block.h"

namespace {

constexpr int32_t kTableHead = 32;  // the header bytes an append run may change

// One journal serves the whole engine and is made on first use. A `table` of 0 or more means a run
// is open, which is what d4append_begin and d4append_end test.
kv::AppendJournal &journal() {
    std::unique_ptr<kv::AppendJournal> &held = kv::engine().journal;
    if (!held) held = std::make_unique<kv::AppendJournal>();
    return *held;
}

void forget_run() {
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

// Saves in the journal beside the table what the run may change: the
// table's header bytes and what lies behind its last whole record, the memo
// file's first block and what lies behind its next free block, and every
// open index whole.  A file opened for reading only cannot change and is not
// saved.
int16_t note_state(int16_t reference) {
    kv::AppendJournal &j = journal();
    D4TABLE *t = kv::table_slot(reference);
    j.table = reference;
    const int32_t count = d4reccount();
    if (count < 0) return -1;
    t = kv::table_slot(reference);
    j.head.assign(kTableHead, '\0');
    const ssize_t got = ::pread(t->handle, j.head.data(), j.head.size(), 0);
    j.head.resize(got > 0 ? static_cast<size_t>(got) : 0);
    // Nothing can be appended to a table opened for reading: its first
    // write fails and reports why, and there is nothing to put back.
    if (kv::handle_read_only(t->handle)) return 0;
    const std::string anchor = kv::journal_anchor(t->handle);
    j.file = std::make_unique<kv::Journal>();
    kv::Journal &file = *j.file;
    bool ok = kv::journal_begin_after_any(file, anchor);
    if (!ok) {
        file.report_failure(anchor);
        return -1;
    }
    const int64_t data_end =
        t->header.header_length + static_cast<int64_t>(count) * t->record_width;
    ok = j.in_place ? file.save_tail(t->handle, anchor, 0)
                    : file.save_range(t->handle, anchor, 0, kTableHead) &&
                          file.save_tail(t->handle, anchor, data_end);

    if (ok && has_memo_fields(t)) {
        if (m4open(reference) < 0) return -1;
        t = kv::table_slot(reference);
        const int16_t memo = t->memo_handle;
        if (!kv::handle_read_only(memo)) {
            const std::string memo_path = kv::journal_anchor(memo);
            const int32_t block = std::max<int16_t>(t->memo_block_size, 24);
            char first[4] = {};
            if (j.in_place) {
                ok = file.save_tail(memo, memo_path, 0);
            } else {
                ok = file.save_range(memo, memo_path, 0, block);
            if (ok && ::pread(memo, first, 4, 0) == 4) {
                const int64_t free_at = static_cast<int64_t>(get32(first)) * t->memo_block_size;
                if (free_at > 0) ok = file.save_tail(memo, memo_path, free_at);
                }
            }
        }
    }

    for (int16_t index = t->index_newest; ok && index >= 0; index = kv::index_prev(index)) {
        // Pages changed but not yet written belong to the state noted.
        if (kv::index_write_dirty(index) < 0) return -1;
        j.indexes.push_back(index);
        const int16_t handle = kv::index_slot(index)->handle;
        ok = file.save_tail(handle, kv::journal_anchor(handle), 0);
    }
    if (ok) ok = file.seal();
    if (!ok) {
        file.report_failure(anchor);
        return -1;
    }
    return 0;
}

// Writes what the indexes hold in memory (pages and headers) without giving
// up their locks, so that the files are whole before the journal goes.
int16_t write_indexes() {
    int16_t result = 0;
    for (int16_t index : journal().indexes) {
        if (kv::index_write_dirty(index) < 0) {
            result = -1;
            continue;
        }
        kv::IndexSlot *slot = kv::index_slot(index);
        if (slot->lock_state && slot->header.version != slot->version_at_lock) {
            if (u4seek(slot->handle, 0) != 0 ||
                kv::huge_write(slot->handle, &slot->header, kv::kHeaderBytes, slot->name) < 0) {
                result = -1;
                continue;
            }
            slot = kv::index_slot(index);
            slot->version_at_lock = slot->header.version;
        }
    }
    return result;
}

// The run is kept: the files are flushed and the journal removed.
int16_t keep_state() {
    kv::AppendJournal &j = journal();
    if (!j.file) return 0;
    D4TABLE *t = kv::table_slot(j.table);
    std::vector<int> changed{t->handle, t->memo_handle};
    for (int16_t index : j.indexes) changed.push_back(kv::index_slot(index)->handle);
    if (j.file->commit(changed)) return 0;
    u4error(160, kv::file_failure(t->handle, t->name, errno).c_str());
    return -1;
}

// Puts the noted state back through the journal, and what the engine holds
// of the files (index headers, the table's image and header) with it.
int16_t restore_state() {
    kv::AppendJournal &j = journal();
    D4TABLE *t = kv::table_slot(j.table);
    if (t == nullptr) return -1;
    for (int16_t index : j.indexes) kv::index_drop_buffers(index);
    bool failed = false;
    if (j.file && !j.file->rollback()) {
        failed = true;
        u4error(160, kv::file_failure(-1, j.file->path().c_str(), errno).c_str());
    }
    for (int16_t index : j.indexes)
        if (kv::index_reload(index) < 0) failed = true;
    t = kv::table_slot(j.table);
    if (j.head.size() >= 4) {
        t->header.year = static_cast<uint8_t>(j.head[1]);
        t->header.month = static_cast<uint8_t>(j.head[2]);
        t->header.day = static_cast<uint8_t>(j.head[3]);
    }
    t->header.record_count = -1;
    kv::read_block_drop(j.table);
    kv::table_side(j.table).keep_header = !failed;
    // After the end of what is there again.
    std::memset(t->record, ' ', static_cast<size_t>(t->record_width));
    t->changed = 0;
    int32_t count = d4reccount();
    t = kv::table_slot(j.table);
    t->record_number = (count < 0 ? 0 : count) + 1;
    t->eof = 1;
    return failed ? -1 : 0;
}

}  // namespace

namespace {

int16_t begin_run(const char *routine, int16_t whole, bool in_place) {
    D4TABLE *t = kv::current_table_or_report(routine);
    if (t == nullptr) return -1;
    if (journal().table >= 0) {
        u4error(950, routine);
        return -1;
    }
    journal().in_place = in_place;
    const int16_t reference = kv::table_reference(t);
    if (d4changed(t) < 0) return -1;
    const int16_t wait = kv::engine().lock_wait;
    int16_t rc;
    if (whole) {
        rc = d4lock(-1, wait);
    } else {
        rc = 0;
        t = kv::table_slot(reference);
        if (t->file_lock < 0) {
            if (d4unlock(-1) < 0) return -1;
            rc = d4lock(0, wait);
        }
    }
    if (rc < 0) return rc;
    t = kv::table_slot(reference);
    for (int16_t index = t->index_newest; index >= 0; index = kv::index_prev(index)) {
        rc = i4lock(index, wait);
        if (rc < 0) return rc;
    }
    d4select(reference);
    // Record writes journaled beside the table end before the run's journal
    // takes the name.
    if (kv::write_journal_commit(kv::table_slot(reference)) < 0) {
        forget_run();
        return -1;
    }
    if (note_state(reference) < 0) {
        if (journal().file) journal().file->discard();
        forget_run();
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" {

int16_t d4append_begin(int16_t whole) {
    return begin_run("d4append_begin()", whole, false);
}

int16_t d4rewrite_begin(void) {
    return begin_run("d4rewrite_begin()", 1, true);
}

int16_t d4append_end(int16_t undo) {
    kv::AppendJournal &j = journal();
    if (j.table < 0) return 0;
    int16_t previous = d4select(j.table);
    int16_t rc;
    if (undo) {
        rc = restore_state();
    } else if (write_indexes() == 0 && keep_state() == 0) {
        rc = 0;
    } else {
        // What was appended cannot be made whole on disk: the run is undone,
        // so that the caller can report that nothing was stored.
        restore_state();
        rc = -1;
    }
    forget_run();
    d4select(previous);
    return rc;
}

}  // extern "C"
