// Opening, finding, selecting and closing index files, and the index lock
// with its header version protocol that tells when another program changed
// the file.
#include <algorithm>
#include <cstring>
#include <vector>

#include "file_io.h"
#include "file_paths.h"
#include "index_internal.h"
#include "index_stretch.h"
#include "journal.h"
#include "table_internal.h"

namespace kv {
namespace {

// Whether the index is on the list of the table it belongs to.
bool in_table_list(int16_t index, int16_t table) {
    // Asks the table's own list rather than the slot's table field, so the answer holds only while
    // the index is really linked there. A table number that names no table gives false.
    D4TABLE *t = table_slot(table);
    if (t == nullptr) return false;
    // The number of pool entries caps the walk, so a list whose links form a loop still ends.
    int16_t steps = pool_count(engine().index_pool);
    for (int16_t i = t->index_newest; i >= 0 && steps-- > 0; i = index_prev(i))
        if (i == index) return true;
    return false;
}

// Gives back a slot that never reached a table's list.
void release_slot(int16_t index) {
    IndexSlot *slot = pool_entry<IndexSlot>(engine().index_pool, index);
    slot->name[0] = '\0';
    h4free(&engine().index_pool, index);
}

// Reads the 280 header bytes into the slot's image.  140 on a short read.
int16_t read_header(IndexSlot *slot) {
    // Starting at -1 sends a failed seek down the same path as a short read, which reports 140. A
    // negative result of the read itself returns early, so one failure is not reported twice.
    int32_t got = -1;
    if (u4seek(slot->handle, 0) == 0) {
        got = u4huge_read(slot->handle, &slot->header, kHeaderBytes);
        if (got < 0) return -1;  // reported by the read
    }
    if (got != kHeaderBytes) {
        u4error(140, kv::index_file_text(slot).c_str());
        return -1;
    }
    return 0;
}

// The expression is later parsed as a C string, so a field of 256 bytes without a NUL would let
// the parser run past its end. i4open and i4lock both refuse such a header.
bool expression_terminated(const NtxHeader &h) {
    return std::memchr(h.expression, '\0', sizeof h.expression) != nullptr;
}

// Signature 262 marks a unique index whatever the unique field says.
void apply_signature(NtxHeader &h) {
    // insert_item looks only at the unique field, so it has to be set here for duplicates to be
    // refused. The 1 also reaches the file with the next header write.
    if (h.signature == kSignatureUnique) h.unique = 1;
}

// A journal beside the index puts its file back as it was before a build
// whose writer is gone (journal.h).  The caller holds the index lock.
int16_t put_back(IndexSlot *slot) {
    const std::string anchor = journal_anchor(slot->handle);
    if (journal_recover(anchor) >= 0) return 0;
    u4error(160, kv::file_failure(-1, journal_name(anchor).c_str(), errno).c_str());
    return -1;
}

// At open: a journal beside the file means a build is at work or was killed;
// the index lock is waited for, and what the journal saved is put back.
int16_t recover_beside(IndexSlot *slot) {
    if (!journal_present(journal_anchor(slot->handle))) return 0;
    if (u4lock(slot->handle, kIndexLockOffset, 1, 1) != 0) return -1;
    const int16_t rc = put_back(slot);
    u4unlock(slot->handle, kIndexLockOffset, 1);
    return rc;
}

}  // namespace

int16_t index_of_file(int16_t handle) {
    char *tables = engine().table_pool;
    if (tables == nullptr || engine().index_pool == nullptr) return -1;
    int16_t table_steps = pool_count(tables);
    for (int16_t t = engine().newest_table; t >= 0 && table_steps-- > 0;) {
        D4TABLE *ts = table_slot(t);
        if (ts == nullptr) break;
        int16_t steps = pool_count(engine().index_pool);
        for (int16_t i = ts->index_newest; i >= 0 && steps-- > 0; i = index_prev(i)) {
            IndexSlot *slot = index_slot(i);
            if (slot == nullptr) break;
            if (slot->handle != handle && same_file(slot->handle, handle)) return i;
        }
        t = ts->prev;
    }
    return -1;
}

void index_file_name(char (&full)[kFullNameSize], const char *name) {
    char given[81];
    // strncpy leaves no NUL when the name has 80 or more characters, hence the explicit terminator
    // below.
    std::strncpy(given, name, sizeof given - 1);
    given[sizeof given - 1] = '\0';
    u4name_full(full, given, ".NTX");
}

}  // namespace kv

using namespace kv;

extern "C" {

// Searches the lists of all open tables, newest first, and not just the current table's. Returns
// the pool number of the index, or -1 when no open index has the name.
int16_t i4ref(const char *name) {
    if (name == nullptr || engine().index_pool == nullptr) return -1;
    char full[kFullNameSize];
    index_file_name(full, name);
    kv::cut_name_at_blank(full);
    full[77] = '\0';
    // i4open stores names in upper case, so the sought name must be folded too before the byte
    // comparison.
    u4upper(full);
    size_t length = std::strlen(full);
    if (length == 0) return -1;

    char *tables = engine().table_pool;
    if (tables == nullptr) return -1;
    int16_t table_steps = pool_count(tables);
    for (int16_t t = engine().newest_table; t >= 0 && table_steps-- > 0;) {
        D4TABLE *ts = table_slot(t);
        if (ts == nullptr) break;
        int16_t steps = pool_count(engine().index_pool);
        for (int16_t i = ts->index_newest; i >= 0 && steps-- > 0; i = index_prev(i)) {
            IndexSlot *slot = index_slot(i);
            if (slot == nullptr) break;
            // Matching the first length characters alone would accept a longer stored name, such
            // as A.NTXB for A.NTX; the character after them must therefore be a blank or the NUL.
            if (std::strncmp(slot->name, full, length) == 0 &&
                (slot->name[length] == ' ' || slot->name[length] == '\0'))
                return i;
        }
        t = ts->prev;
    }
    return -1;
}

int16_t i4open(const char *name) {
    if (name == nullptr) return -1;
    char full[kFullNameSize];
    index_file_name(full, name);
    int16_t open = i4ref(full);
    if (open >= 0) return open;

    // An index always belongs to a table: its key is evaluated on the table's
    // records and the table's close closes it.
    D4TABLE *table = current_table_or_report(full);
    if (table == nullptr) return -1;
    const int16_t table_ref = engine().current_table;

    int16_t index = h4get(&engine().index_pool, -1);
    if (index < 0) return -1;
    IndexSlot *slot = pool_entry<IndexSlot>(engine().index_pool, index);
    std::memset(reinterpret_cast<char *>(slot) + 4, 0, sizeof(IndexSlot) - 4);
    size_t name_length = strnlen(full, kNameLength - 1);
    std::memcpy(slot->name, full, name_length);
    slot->name[name_length] = '\0';
    u4upper(slot->name);
    slot->table = -1;
    slot->path_top = slot->saved_oldest = slot->saved_newest = -1;

    // The file is opened under the caller's spelling, so that a report about
    // a missing file names it as typed.
    slot->handle = u4open(creation_spelling(name, ".NTX", false).c_str(), 0);
    if (slot->handle < 0) {
        release_slot(index);
        return -1;
    }
    // The same file under another name (a link) is the index already open:
    // a second handle of it would wait on its own lock.
    const int16_t same = index_of_file(slot->handle);
    if (same >= 0) {
        u4close(slot->handle);
        release_slot(index);
        return same;
    }
    slot = pool_entry<IndexSlot>(engine().index_pool, index);
    if (recover_beside(slot) < 0) {
        u4close(slot->handle);
        release_slot(index);
        return -1;
    }
    slot = pool_entry<IndexSlot>(engine().index_pool, index);
    if (read_header(slot) < 0) {
        u4close(slot->handle);
        release_slot(index);
        return -1;
    }
    if (!header_valid(slot->header) || !expression_terminated(slot->header)) {
        u4error(320, kv::index_file_text(slot).c_str());
        u4close(slot->handle);
        release_slot(index);
        return -1;
    }
    slot->table = table_ref;

    char *compiled = nullptr;
    char expression[sizeof slot->header.expression];
    std::memcpy(expression, slot->header.expression, sizeof expression);
    if (e4parse(expression, &compiled) < 0) {
        slot = pool_entry<IndexSlot>(engine().index_pool, index);
        u4close(slot->handle);
        release_slot(index);
        return -1;
    }
    slot = pool_entry<IndexSlot>(engine().index_pool, index);
    slot->expression = compiled;

    // Evaluate the key once on a blank record, keeping the current image in
    // the comparison copy and putting it back afterwards.
    table = table_slot(table_ref);
    int16_t width = table->record_width;
    std::memcpy(table->record_area, table->record, static_cast<size_t>(width));
    d4go(0);
    const char *result = e4exec(compiled);
    char type = e4type();
    size_t result_length = result ? std::strlen(result) : 0;
    table = table_slot(table_ref);
    std::memcpy(table->record, table->record_area, static_cast<size_t>(width));

    slot = pool_entry<IndexSlot>(engine().index_pool, index);
    bool bad = result == nullptr;
    if (!bad && type == 'L') {
        u4error(350, kv::index_file_text(slot).c_str());
        bad = true;
    } else if (!bad && type == 'C' &&
               result_length != static_cast<size_t>(slot->header.key_length)) {
        u4error(360, kv::index_file_text(slot).c_str());
        bad = true;
    }
    if (bad) {
        h4free_memory(slot->expression);
        u4close(slot->handle);
        release_slot(index);
        return -1;
    }

    apply_signature(slot->header);
    slot->saved_count = 0;
    slot->saved_limit = kSavedLimit;
    slot->key_type = type == 'F' ? 'N' : type;
    slot->filter = nullptr;
    slot->lock_state = 0;
    slot->version_at_lock = slot->header.version;
    slot->end_of_file = 0;

    table = table_slot(table_ref);
    h4add(&engine().index_pool, table->index_newest, index, 0);
    table = table_slot(table_ref);
    table->index_newest = index;
    table->index_selected = index;
    return index;
}

int16_t i4close(int16_t index) {
    IndexSlot *slot = index_slot(index);
    if (index_reclaim_cursor() == index) index_reclaim_cursor() = -1;
    if (slot == nullptr || !in_table_list(index, slot->table)) {
        u4error(310, slot ? kv::index_file_text(slot).c_str() : "i4close");
        return -1;
    }
    // However the write-back ends, the index leaves its table: a table's
    // close loops until its list is empty.
    index_stretch_drop(slot->table);
    slot = index_slot(index);
    int16_t result = 0;
    if (i4free(index) < 0) result = -1;
    if (i4unlock(index) < 0) result = -1;
    index_drop_buffers(index);
    write_journal_forget_index(index);
    slot = index_slot(index);
    u4close(slot->handle);
    if (slot->expression) h4free_memory(slot->expression);
    slot->expression = nullptr;

    D4TABLE *table = table_slot(slot->table);
    if (table->index_newest == index) table->index_newest = slot->prev;
    if (table->index_selected == index) table->index_selected = -1;
    slot->name[0] = '\0';
    h4free(&engine().index_pool, index);
    return result;
}

// The selection is cleared even when unlocking fails; the failure shows only in the result.
int16_t i4unselect(void) {
    D4TABLE *table = d4ptr();
    if (table == nullptr) return -1;
    int16_t selected = table->index_selected;
    int16_t result = 0;
    if (selected >= 0) result = i4unlock(selected);
    table = d4ptr();
    table->index_selected = -1;
    return result;
}

// Returns the index selected before, or -1 for none. A negative number, or an index that is not on
// the current table's list, leaves the table with no selection.
int16_t i4select(int16_t index) {
    D4TABLE *table = d4ptr();
    if (table == nullptr) return -1;
    int16_t previous = table->index_selected;
    i4unselect();
    if (index >= 0 && in_table_list(index, engine().current_table)) d4ptr()->index_selected = index;
    return previous;
}

// Without a selection the newest index serves for seeks, so -1 means no current table or a table
// without open indexes.
int16_t i4seek_ref(void) {
    D4TABLE *table = d4ptr();
    if (table == nullptr) return -1;
    return table->index_selected >= 0 ? table->index_selected : table->index_newest;
}

char i4type(int16_t index) {
    IndexSlot *slot = index_slot(index);
    return slot ? slot->key_type : '\0';
}

// The pointer leads into the pool entry, so it is good only until the index is closed or the pool
// grows.
char *i4name(int16_t index) {
    IndexSlot *slot = index_slot(index);
    return slot ? slot->name : nullptr;
}

// Compares exactly key_length bytes and does not stop at a NUL, so both keys must be that long. An
// unknown index compares as equal.
int i4keycmp(int16_t index, const char *a, const char *b) {
    IndexSlot *slot = index_slot(index);
    if (slot == nullptr) return 0;
    return std::memcmp(a, b, static_cast<size_t>(slot->header.key_length));
}

int16_t i4lock(int16_t index, int16_t wait) {
    IndexSlot *slot = index_slot(index);
    if (slot == nullptr) return -1;
    if (slot->lock_state) return 0;
    int16_t rc = u4lock(slot->handle, kIndexLockOffset, 1, wait);
    if (rc == -2) return -2;
    if (rc < 0) return -1;
    slot = index_slot(index);
    bool put_back_done = false;
    if (journal_present(journal_anchor(slot->handle))) {
        // Its writer held this lock: it is gone, and the file goes back to
        // what it was before its build.
        if (put_back(slot) < 0) {
            u4unlock(slot->handle, kIndexLockOffset, 1);
            return -1;
        }
        put_back_done = true;
    }
    int16_t remembered = slot->header.version;
    NtxHeader before = slot->header;
    bool failed = read_header(slot) < 0;
    if (!failed && (!header_valid(slot->header) || !expression_terminated(slot->header))) {
        u4error(320, kv::index_file_text(slot).c_str());
        failed = true;
    }
    if (!failed && (before.key_length != slot->header.key_length ||
                    std::strncmp(before.expression, slot->header.expression,
                                 sizeof before.expression) != 0)) {
        // Another program built the file again over another key: this
        // handle's compiled key would put wrong keys into it.
        u4error(330, (kv::index_file_text(slot) +
                      ": built again over another key by another program; open it again")
                         .c_str());
        failed = true;
    }
    if (failed) {
        slot->header = before;
        u4unlock(slot->handle, kIndexLockOffset, 1);
        return -1;
    }
    apply_signature(slot->header);
    slot->lock_state = -1;
    if (put_back_done || slot->header.version != remembered) {
        // Another program changed the file: nothing cached can be trusted.
        slot->end_of_file = 0;
        index_drop_buffers(index);
        slot = index_slot(index);
    }
    slot->version_at_lock = slot->header.version;
    return 0;
}

int16_t i4unlock(int16_t index) {
    if (index < 0) {
        D4TABLE *table = d4ptr();
        if (table == nullptr) return 0;
        int16_t result = 0;
        int16_t steps = pool_count(engine().index_pool);
        for (int16_t i = table->index_newest; i >= 0 && steps-- > 0; i = index_prev(i))
            if (i4unlock(i) < 0) result = -1;
        return result;
    }
    IndexSlot *slot = index_slot(index);
    if (slot == nullptr) return -1;
    // A journal of record writes ends before any lock it relies on goes.
    if (slot->lock_state && write_journal_commit(table_slot(slot->table)) < 0) return -1;
    slot = index_slot(index);
    if (index_write_dirty(index) < 0) return -1;
    slot = index_slot(index);
    if (!slot->lock_state) return 0;
    if (slot->header.version != slot->version_at_lock) {
        if (write_journal_note_page(index, 0) < 0) return -1;
        slot = index_slot(index);
        // The version counts as written only once the header is: after a
        // failed write the next unlock tries again instead of leaving the
        // file with the old root and free list.
        if (u4seek(slot->handle, 0) != 0) {
            u4error(160, kv::index_file_text(slot).c_str());
            return -1;
        }
        if (huge_write(slot->handle, &slot->header, kHeaderBytes, slot->name) < 0) return -1;
        slot->version_at_lock = slot->header.version;
    }
    slot = index_slot(index);
    if (u4unlock(slot->handle, kIndexLockOffset, 1) < 0) return -1;
    slot->lock_state = 0;
    return 0;
}

// Applies to the selected index, or else the newest, and returns its number. Keys already in the
// index are not looked at again; nullptr removes the filter.
int16_t i4filter(I4FILTER routine) {
    int16_t index = i4seek_ref();
    IndexSlot *slot = index_slot(index);
    if (slot == nullptr) return -1;
    slot->filter = routine;
    return index;
}

// 0 lets the record be indexed. i4add hands any other value straight back to its caller without
// inserting the key.
int16_t i4filter_check(int16_t index) {
    IndexSlot *slot = index_slot(index);
    if (slot == nullptr || slot->filter == nullptr) return 0;
    return slot->filter();
}

}  // extern "C"

int16_t kv::index_reload(int16_t index) {
    index_drop_buffers(index);
    IndexSlot *slot = index_slot(index);
    if (slot == nullptr) return -1;
    if (read_header(slot) < 0) return -1;
    apply_signature(slot->header);
    slot->end_of_file = 0;
    slot->version_at_lock = slot->header.version;
    return 0;
}
