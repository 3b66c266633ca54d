// The journal of record writes that move keys: a record rewritten or
// appended with its keys changed in the open indexes is kept whole against
// a kill by a journal beside the table that saves, before each first write,
// the record's bytes, the table's header and length and, page by page, what
// the index files held; the pages and headers are written before the
// table's lock goes, and only then the journal.  The next handle that gets
// the whole lock after a kill puts record and pages back.
//
// Unlike the journals of pack, zap and runs, this one is not flushed: a kill
// leaves the kernel's copy of every file whole, and a record save costs no
// flush; after a power loss a journal that did not reach the disk whole is
// dropped (journal.h, light journals), which leaves what such a loss left
// before.
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine_state.h"
#include "file_io.h"
#include "index_internal.h"
#include "journal.h"
#include "table_internal.h"

namespace kv {

namespace {

WriteJournal *active() {
    WriteJournal *j = engine().write_journal.get();
    return j != nullptr && j->table >= 0 ? j : nullptr;
}

// Whether another journal already saves what the table's writes change: a
// run of appends or rewrites, a pack's rebuild.
bool covered_elsewhere(int16_t reference) {
    const AppendJournal *run = engine().journal.get();
    return engine().indexes_journaled || (run != nullptr && run->table == reference);
}

// Notes an index of the journal's table before its first write, under the
// index's lock: its header page and its length.
bool note_index(WriteJournal &j, int16_t index) {
    if (std::find(j.indexes.begin(), j.indexes.end(), index) != j.indexes.end()) return true;
    IndexSlot *slot = index_slot(index);
    if (slot == nullptr) return false;
    if (handle_read_only(slot->handle)) return true;
    j.indexes.push_back(index);
    return j.file.save_range(slot->handle, journal_anchor(slot->handle), 0, kPageSize);
}

// Begins the journal for the table: for appends (under the append lock) its
// header and length.  A journal of rewrites alone saves no length of the
// table, which other programs may append to meanwhile.  An index is noted
// at its first write, under its own lock (write_journal_note_page).
bool begin(D4TABLE *t, bool append) {
    std::unique_ptr<WriteJournal> &held = engine().write_journal;
    held = std::make_unique<WriteJournal>();
    WriteJournal &j = *held;
    j.append = append;
    const std::string anchor = journal_anchor(t->handle);
    bool ok = j.file.begin_light(anchor);
    if (!ok && errno == EEXIST) {
        // Another writer's journal (one at work on another record, or one
        // gone that the next whole-file lock applies): this write goes
        // without one, as it would have without journals.
        held.reset();
        return true;
    }
    if (ok && append) ok = j.file.save_range(t->handle, anchor, 0, 32);
    if (ok) ok = j.file.seal();
    if (!ok) {
        j.file.report_failure(anchor);
        j.file.discard();
        held.reset();
        return false;
    }
    j.table = table_reference(t);
    return true;
}

// Writes every open index of the table: pages noted as they go.
int16_t flush_indexes(WriteJournal &j) {
    int16_t result = 0;
    std::vector<int16_t> all;
    for (int16_t index = table_slot(j.table)->index_newest; index >= 0; index = index_prev(index))
        all.push_back(index);
    for (int16_t index : all) {
        IndexSlot *slot = index_slot(index);
        if (slot == nullptr) continue;
        if (index_write_dirty(index) < 0) {
            result = -1;
            continue;
        }
        slot = index_slot(index);
        if (slot->lock_state && slot->header.version != slot->version_at_lock) {
            if (u4seek(slot->handle, 0) != 0 ||
                huge_write(slot->handle, &slot->header, kHeaderBytes, slot->name) < 0) {
                result = -1;
                continue;
            }
            index_slot(index)->version_at_lock = index_slot(index)->header.version;
        }
    }
    return result;
}

}  // namespace

int16_t write_journal_note(D4TABLE *t, int64_t offset, int64_t count, bool append) {
    const int16_t reference = table_reference(t);
    if (t->index_newest < 0 || covered_elsewhere(reference) || handle_read_only(t->handle))
        return 0;
    WriteJournal *j = active();
    // Another table's journal, or one of rewrites where an append begins,
    // is finished first (its locks are still held).
    if (j != nullptr && (j->table != reference || (append && !j->append))) {
        if (write_journal_commit(table_slot(j->table)) < 0) return -1;
        j = nullptr;
    }
    if (j == nullptr) {
        // Every lock the write needs is held before its journal exists, so
        // that no other writer ever waits for this journal while holding
        // one of them (a run of appends holds the index locks).
        const int16_t wait = engine().lock_wait;
        for (int16_t index = table_slot(reference)->index_newest; index >= 0;
             index = index_prev(index)) {
            const int16_t locked = i4lock(index, wait);
            if (locked != 0) return locked;
        }
        if (!begin(table_slot(reference), append)) return -1;
        j = active();
        if (j == nullptr) return 0;
    }
    t = table_slot(reference);
    if (std::find(j->ranges.begin(), j->ranges.end(), offset) != j->ranges.end()) return 0;
    j->ranges.push_back(offset);
    const std::string anchor = journal_anchor(t->handle);
    // An append overwrites what follows the last record (the end mark); the
    // rest lies behind the length noted.
    if (j->file.extend([&] {
            return append     ? j->file.save_tail(t->handle, anchor, offset)
                   : j->append ? j->file.save_range(t->handle, anchor, offset, count)
                               : j->file.save_range_only(t->handle, anchor, offset, count);
        }))
        return 0;
    j->file.report_failure(anchor);
    return -1;
}

int16_t write_journal_note_page(int16_t index, int32_t offset) {
    WriteJournal *j = active();
    if (j == nullptr) return 0;
    IndexSlot *slot = index_slot(index);
    if (slot == nullptr || slot->table != j->table || handle_read_only(slot->handle)) return 0;
    const int64_t page = static_cast<int64_t>(index) << 32 | static_cast<uint32_t>(offset);
    if (std::find(j->pages.begin(), j->pages.end(), page) != j->pages.end()) return 0;
    j->pages.push_back(page);
    const std::string anchor = journal_anchor(slot->handle);
    const bool ok = j->file.extend([&] {
        return note_index(*j, index) &&
               j->file.save_range(index_slot(index)->handle, anchor, offset, kPageSize);
    });
    if (ok) return 0;
    j->file.report_failure(anchor);
    return -1;
}

int16_t write_journal_commit(D4TABLE *t) {
    WriteJournal *j = active();
    if (j == nullptr || t == nullptr || j->table != table_reference(t)) return 0;
    int16_t rc = flush_indexes(*j);
    if (rc == 0 && !j->file.commit({})) {
        rc = -1;
        u4error(160, file_failure(-1, j->file.path().c_str(), errno).c_str());
    }
    if (rc < 0) {
        // What was written cannot be made whole: it is put back, and the
        // indexes read again as they were.
        std::vector<int16_t> all;
        for (int16_t index = t->index_newest; index >= 0; index = index_prev(index))
            all.push_back(index);
        for (int16_t index : all) index_drop_buffers(index);
        if (j->file.active()) j->file.rollback();
        for (int16_t index : all) index_reload(index);
    }
    engine().write_journal.reset();
    return rc;
}

void write_journal_forget_index(int16_t index) {
    WriteJournal *j = active();
    if (j == nullptr) return;
    j->indexes.erase(std::remove(j->indexes.begin(), j->indexes.end(), index), j->indexes.end());
}

}  // namespace kv
