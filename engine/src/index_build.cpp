// Index creation and rebuild: the table is read sequentially, its keys are
// sorted externally, and full B-tree pages are written bottom-up in one pass.
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "file_io.h"
#include "file_paths.h"
#include "file_replace.h"
#include "index_internal.h"
#include "journal.h"
#include "table_internal.h"

namespace kv {
namespace {

constexpr int32_t kLevelBufferBytes = 1036;  // a page and room to spare
constexpr uint16_t kLargeReadBuffer = 63488;
constexpr uint16_t kSmallReadBuffer = 8192;
constexpr int32_t kFirstPage = 1024;
constexpr int kItemMax = kMaxKeyLength + 8;

// Finds a field of the table by a bare field name (blanks around it allowed).
D4FIELD *bare_field(D4TABLE *table, const char *expression) {
    while (*expression == ' ') ++expression;
    size_t length = std::strlen(expression);
    while (length > 0 && expression[length - 1] == ' ') --length;
    if (length == 0 || length > 10) return nullptr;
    char name[11] = {};
    for (size_t i = 0; i < length; ++i)
        name[i] = static_cast<char>(u4toupper(static_cast<unsigned char>(expression[i])));
    for (int16_t i = 0; i < table->num_fields; ++i)
        if (std::strncmp(table->fields[i].name, name, 11) == 0) return &table->fields[i];
    return nullptr;
}

// State of one build: the index, its geometry, one page buffer per tree
// level, and where the next page goes.  Pages are filled completely; every
// (max_keys + 1)-th item of a level goes up one level as a separator.
struct Build {
    int16_t index = -1;
    int16_t key_length = 0;
    int16_t item_size = 0;
    int16_t max_keys = 0;
    bool unique = false;
    char *levels = nullptr;  // level buffers, kLevelBufferBytes apart
    int16_t level_count = 0;
    int16_t highest = -1;  // highest level started
    int32_t next_page = kFirstPage;
    int32_t last_written = 0;
    const char *name = "";

    char *page(int16_t level) const {
        return levels + static_cast<size_t>(level) * kLevelBufferBytes;
    }
    bool started(int16_t level) const { return level <= highest; }

    void start(int16_t level) {
        page_format(page(level), max_keys, item_size);
        if (level > highest) highest = level;
    }

    int16_t write_page(int16_t level) {
        if (u4write(page(level), kPageSize) < 0) return -1;
        last_written = next_page;
        next_page += kPageSize;
        return 0;
    }

    // Places an item (child, record number, key) at a level.
    int16_t place(char *item, int16_t level) {
        for (;; ++level) {
            if (level >= level_count) {
                u4error(950, name);
                return -1;
            }
            if (!started(level)) start(level);
            char *p = page(level);
            int16_t count = page_count(p);
            char *slot = page_item(p, count, item_size);
            if (slot == nullptr) {
                u4error(950, name);
                return -1;
            }
            if (count < max_keys) {
                std::memcpy(slot, item, static_cast<size_t>(item_size));
                page_set_count(p, static_cast<int16_t>(count + 1));
                return 0;
            }
            // Full: the item's child closes the page as its rightmost child,
            // the page is written, and the item goes up pointing at it.
            item_set_rightmost(slot, item_child(item));
            int32_t offset = next_page;
            if (write_page(level) < 0) return -1;
            item_set_child(item, offset);
            start(level);
        }
    }

    // Writes what the levels still hold once the elements are placed.  A
    // last element that went up as a separator leaves level 0 empty: its key
    // is taken back out of the page that holds it and returned in `leftover`
    // (has_leftover set), to be added to the finished tree like any key.
    int16_t finish(char *leftover, bool &has_leftover) {
        has_leftover = false;
        if (highest < 0) {
            start(0);
            return write_page(0);
        }
        int16_t from = 0;
        if (page_count(page(0)) == 0) {
            int16_t level = 1;
            while (level <= highest && page_count(page(level)) == 0) ++level;
            if (level > highest) {  // cannot happen: the separator is somewhere
                u4error(950, name);
                return -1;
            }
            char *p = page(level);
            int16_t count = static_cast<int16_t>(page_count(p) - 1);
            char *last = page_item(p, count, item_size);
            if (last == nullptr) {
                u4error(950, name);
                return -1;
            }
            std::memcpy(leftover, last, static_cast<size_t>(item_size));
            has_leftover = true;
            page_set_count(p, count);  // its child becomes the rightmost child
            item_set_rightmost(last, item_child(last));
            from = count > 0 ? level : static_cast<int16_t>(level + 1);
        }
        for (int16_t level = from; level <= highest; ++level) {
            char *p = page(level);
            int16_t count = page_count(p);
            if (count == 0) continue;
            if (level > 0) {
                char *rightmost = page_item(p, count, item_size);
                if (rightmost == nullptr) {
                    u4error(950, name);
                    return -1;
                }
                item_set_rightmost(rightmost, last_written);
            }
            if (write_page(level) < 0) return -1;
        }
        return 0;
    }
};

// Header fields of the rebuilt index from its key expression evaluated on a
// blank record.  Sets `use_eval` when the key text must come from i4eval
// because e4string gives it in another length than the key has, and for
// every numeric key: those are made from the value, as key upkeep, checks
// and seeks make them, whatever form the field text has (left-aligned,
// without decimals, or stars for a value that did not fit).
int16_t set_geometry(int16_t index, D4TABLE *table, int16_t &sort_key_length, bool &use_eval) {
    IndexSlot *slot = index_slot(index);
    d4blank();
    if (e4vary(slot->expression) == nullptr) return -1;
    char type = e4type();
    int32_t length = e4length();
    int16_t decimals = 0;
    slot = index_slot(index);
    if (type == 'n' || type == 'N' || type == 'F') {
        D4FIELD *field = type == 'n' ? bare_field(table, slot->header.expression) : nullptr;
        if (field != nullptr) {
            length = field->width;
            decimals = field->decimals;
        } else {
            length = 17;
            decimals = 2;
        }
        type = 'N';
    } else if (type == 'd' || type == 'D') {
        length = 8;
        type = 'D';
    } else if (type == 'L') {
        // Opening refuses an index whose key is logical, so building one
        // would only leave a file that cannot be used.
        u4error(350, kv::index_file_text(slot).c_str());
        return -1;
    }
    slot->key_type = type;
    if (length > kMaxKeyLength || length < 1) {
        u4error(370, "Expression:");
        return -1;
    }
    NtxHeader &h = slot->header;
    h.version = static_cast<int16_t>(slot->version_at_lock + 1);
    h.signature = kSignature;
    h.key_length = static_cast<int16_t>(length);
    h.key_decimals = decimals;
    h.item_size = static_cast<int16_t>(length + 8);
    h.half = ntx_half(h.key_length);
    h.max_keys = static_cast<int16_t>(2 * h.half);
    if (h.max_keys < 2) {
        u4error(320, kv::index_file_text(slot).c_str());
        return -1;
    }
    if (e4string(slot->expression) == nullptr) return -1;
    int32_t text_length = std::min<int32_t>(e4length(), kMaxKeyLength);
    slot = index_slot(index);
    use_eval = text_length != slot->header.key_length || slot->key_type == 'N';
    sort_key_length = slot->header.key_length;
    return 0;
}

// Takes the level buffers, a read buffer and the sort from the shared work
// area.  The large read buffer is kept only when the sort then holds every
// key in memory; otherwise its room goes to the sort.
int16_t take_memory(const char *name, int16_t levels, int32_t records, int16_t key_length,
                    char *&level_area, char *&read_buffer, uint16_t &read_size) {
    d4buf_avail_set();
    level_area = static_cast<char *>(d4buf_alloc(kLevelBufferBytes, levels));
    if (level_area == nullptr) {
        u4error(1000, name);
        return -1;
    }
    d4buf_sub_set();
    const uint16_t sizes[] = {kLargeReadBuffer, kSmallReadBuffer, 0};
    for (uint16_t size : sizes) {
        read_buffer = size > 0 ? static_cast<char *>(d4buf_alloc(size, 1)) : nullptr;
        if (size == 0 || read_buffer != nullptr) {
            int16_t plan = u4sort_init(records, key_length, 4);
            if (plan == 0 || (plan > 0 && size != kLargeReadBuffer)) {
                read_size = size;
                return 0;
            }
            if (plan > 0) u4sort_free();
        }
        d4buf_avail_set();
    }
    u4error(1000, name);
    return -1;
}

// Rebuilds one index from the table's first `records` records.
int16_t rebuild(int16_t index, int32_t records) {
    IndexSlot *slot = index_slot(index);
    const int16_t table_ref = engine().current_table;
    D4TABLE *table = table_slot(table_ref);

    // The file is rewritten underneath any cached page of it.
    index_drop_buffers(index);
    slot = index_slot(index);
    if (slot->expression != nullptr) h4free_memory(slot->expression);
    slot->expression = nullptr;
    char expression[sizeof slot->header.expression];
    std::memcpy(expression, slot->header.expression, sizeof expression);
    expression[sizeof expression - 1] = '\0';
    char *compiled = nullptr;
    if (e4parse(expression, &compiled) < 0) return -1;
    slot = index_slot(index);
    slot->expression = compiled;

    int16_t sort_key_length = 0;
    bool use_eval = false;
    if (set_geometry(index, table, sort_key_length, use_eval) < 0) return -1;

    slot = index_slot(index);
    char name[kNameLength];
    std::memcpy(name, slot->name, sizeof name);
    Build build;
    build.index = index;
    build.name = name;
    build.key_length = slot->header.key_length;
    build.item_size = slot->header.item_size;
    build.max_keys = slot->header.max_keys;
    build.unique = slot->header.unique != 0;
    build.level_count = 1;
    for (int32_t n = records;;) {
        n /= build.max_keys;
        ++build.level_count;
        if (n == 0) break;
    }

    char *read_buffer = nullptr;
    uint16_t read_size = 0;
    if (take_memory(name, build.level_count, records, sort_key_length, build.levels, read_buffer,
                    read_size) < 0)
        return -1;

    // When the sort took all of the shared work area, the scan and the page
    // writer get a buffer of their own instead of none, so that a large
    // table is still read and its pages written in large pieces.  It is
    // taken once and kept, as the sequential reader and writer keep pointing
    // at their last buffer.
    if (read_size == 0) {
        char *&own_buffer = engine().index_scan_buffer;
        if (own_buffer == nullptr) own_buffer = new (std::nothrow) char[kLargeReadBuffer];
        if (own_buffer != nullptr) {
            read_buffer = own_buffer;
            read_size = kLargeReadBuffer;
        }
    }

    // Scan: every record in file order, deleted ones too.
    table = table_slot(table_ref);
    if (u4read_init(table->handle, read_buffer, read_size, table->header.header_length) < 0)
        return -1;
    char key[kMaxKeyLength + 1];
    for (int32_t record = 1; record <= records; ++record) {
        table = table_slot(table_ref);
        table->record_number = record;
        if (u4read(table->record, static_cast<uint16_t>(table->record_width)) < 0) return -1;
        int16_t filtered = i4filter_check(index);
        if (filtered < 0) return -1;
        if (filtered > 0) continue;
        const char *text = use_eval ? i4eval(index) : e4string(index_slot(index)->expression);
        if (text == nullptr) return -1;
        // A key whose length depends on the record cannot be kept in an
        // index of one key length: seeks and checks would find other keys
        // than the build made.
        if (index_slot(index)->key_type == 'C' && e4length() != sort_key_length) {
            u4error(360, name);
            return -1;
        }
        // The key text up to a NUL byte, filled with blanks, as i4eval
        // makes it for key upkeep and checks.
        size_t n = strnlen(text, static_cast<size_t>(sort_key_length));
        std::memcpy(key, text, n);
        std::memset(key + n, ' ', static_cast<size_t>(sort_key_length) - n);
        if (u4sort_add(key, &record) < 0) return -1;
    }

    // Build the tree bottom-up behind the header page.
    slot = index_slot(index);
    if (u4write_init(slot->handle, read_buffer, read_size, kFirstPage) < 0) return -1;
    char item[kItemMax];
    char previous[kMaxKeyLength];
    bool first = true;
    for (;;) {
        char *element = nullptr;
        if (u4sort_get(&element) < 0) return -1;
        if (element == nullptr) break;
        if (build.unique) {
            if (!first && std::memcmp(previous, element, static_cast<size_t>(sort_key_length)) == 0)
                continue;
            std::memcpy(previous, element, static_cast<size_t>(sort_key_length));
        }
        first = false;
        item_set_child(item, 0);
        std::memcpy(item + 4, element + sort_key_length, 4);
        std::memcpy(item + 8, element, static_cast<size_t>(build.key_length));
        if (build.place(item, 0) < 0) return -1;
    }
    char leftover[kItemMax];
    bool has_leftover = false;
    if (build.finish(leftover, has_leftover) < 0) return -1;
    if (u4write_flush() < 0) return -1;

    // The header page last: the root is the last page of the file.
    slot = index_slot(index);
    slot->header.root = build.last_written;
    slot->header.free_list = 0;
    slot->end_of_file = 0;
    char header_page[kPageSize] = {};
    std::memcpy(header_page, &slot->header, kHeaderBytes);
    if (u4set_length(slot->handle, build.last_written + kPageSize) < 0 ||
        u4seek(slot->handle, 0) != 0) {
        u4error(160, name);
        return -1;
    }
    if (huge_write(slot->handle, header_page, kPageSize, slot->name) < 0) return -1;

    if (has_leftover) {
        // Its record passed the filter during the scan; the current record
        // is another one now, so the filter must not judge it again.
        slot = index_slot(index);
        I4FILTER filter = slot->filter;
        slot->filter = nullptr;
        int16_t rc = i4add(index, item_key(leftover), item_record(leftover));
        slot = index_slot(index);
        slot->filter = filter;
        if (rc < 0) return -1;
    }
    return 0;
}


// Starts a journal beside the file.  One found there was left by a writer
// that is gone (the caller holds the lock it held): it is applied first.
bool begin_journal(Journal &journal, const std::string &anchor) {
    return journal_begin_after_any(journal, anchor);
}

// The version in the header of an index file about to be rebuilt (0 when it
// has none), so that the new index carries a later one and every other
// handle drops what it cached of the old.
int16_t old_version(int16_t handle) {
    uint8_t bytes[2] = {0, 0};
    if (::pread(handle, bytes, 2, 2) != 2) return 0;
    return static_cast<int16_t>(bytes[0] | (bytes[1] << 8));
}

// Takes the lock of an existing index file that is built again in place,
// and journals the file whole.
int16_t lock_for_build(int16_t handle, const std::string &target, Journal &journal) {
    int16_t rc = u4lock(handle, kIndexLockOffset, 1, engine().lock_wait);
    if (rc != 0) return rc;
    const std::string anchor = journal_anchor(handle);
    if (begin_journal(journal, anchor) && journal.save_tail(handle, anchor, 0) && journal.seal())
        return 0;
    journal.report_failure(anchor.empty() ? target : anchor);
    journal.discard();
    u4unlock(handle, kIndexLockOffset, 1);
    return -1;
}

// Rebuilds one open index in its own file under its lock.  Unless the
// caller's journal saves it already, a journal of its own saves the file
// first, and a build that fails puts it back.
int16_t rebuild_in_place(int16_t index, int32_t records) {
    int16_t rc = i4lock(index, engine().lock_wait);
    if (rc < 0) return rc;
    // Record writes journaled page by page end before the whole index is
    // written anew.
    if (write_journal_commit(table_slot(index_slot(index)->table)) < 0) return -1;
    Journal journal;
    const AppendJournal *run = engine().journal.get();
    const bool saved_already =
        engine().indexes_journaled || (run != nullptr && run->table == index_slot(index)->table);
    if (!saved_already) {
        const int16_t handle = index_slot(index)->handle;
        const std::string anchor = journal_anchor(handle);
        if (!begin_journal(journal, anchor) || !journal.save_tail(handle, anchor, 0) ||
            !journal.seal()) {
            journal.report_failure(anchor);
            journal.discard();
            return -1;
        }
    }
    rc = rebuild(index, records);
    if (!journal.active()) return rc;
    IndexSlot *slot = index_slot(index);
    if (rc == 0 && index_write_dirty(index) == 0) {
        // The header goes now, not at the unlock: the journal must be gone
        // before the lock is, and the index whole before the journal.
        slot = index_slot(index);
        if (u4seek(slot->handle, 0) == 0 &&
            huge_write(slot->handle, &slot->header, kHeaderBytes, slot->name) == 0) {
            slot = index_slot(index);
            slot->version_at_lock = slot->header.version;
            if (journal.commit({slot->handle})) return 0;
            u4error(160, file_failure(slot->handle, slot->name, errno).c_str());
        }
    }
    index_drop_buffers(index);
    journal.rollback();
    index_reload(index);
    return -1;
}

}  // namespace
}  // namespace kv

using namespace kv;

extern "C" {

int16_t i4reindex(int16_t index) {
    int16_t table_ref = engine().current_table;
    if (index >= 0) {
        IndexSlot *slot = index_slot(index);
        if (slot == nullptr || table_slot(slot->table) == nullptr) {
            u4error(950, "i4reindex");
            return -1;
        }
        table_ref = slot->table;
    }
    const int16_t previous = d4select(table_ref);
    int16_t rc = d4lock(-1, engine().lock_wait);
    if (rc < 0) {
        d4select(previous);
        return rc;
    }
    if (d4flush(table_ref) < 0 || d4buf_clear_lend(1) == -1) {
        d4select(previous);
        return -1;
    }
    char status[16];
    d4buf_save_status(status);
    const int32_t records = d4reccount();
    int16_t result = records < 0 ? -1 : 0;
    if (result == 0) {
        if (index >= 0) {
            result = rebuild_in_place(index, records);
            u4sort_free();
            if (i4unlock(index) < 0) result = -1;
        } else {
            int16_t steps = pool_count(engine().index_pool);
            for (int16_t i = table_slot(table_ref)->index_newest; i >= 0 && steps-- > 0;
                 i = index_prev(i)) {
                result = rebuild_in_place(i, records);
                u4sort_free();
                // Each build takes its level buffers above the mark it finds;
                // giving them back here lets every build have the same room.
                d4buf_restore_status(status);
                if (i4unlock(i) < 0) result = -1;
                if (result < 0) break;
            }
        }
    }
    d4blank();
    d4select(previous);
    d4buf_restore_status(status);
    return result;
}

int16_t i4index(const char *name, const char *expression, int16_t unique, int16_t safety) {
    return i4index_filter(name, expression, unique, safety, nullptr);
}

int16_t i4index_filter(const char *name, const char *expression, int16_t unique, int16_t safety,
                       I4FILTER filter) {
    if (name == nullptr || expression == nullptr) {
        u4error(100, "i4index");
        return -1;
    }
    char full[kFullNameSize];
    index_file_name(full, name);
    int16_t open = i4ref(full);
    if (open >= 0) {
        if (safety) {
            u4error(100, full);
            return -1;
        }
        if (i4close(open) < 0) return -1;
    }
    D4TABLE *table = d4ptr();
    if (table == nullptr) {
        u4error(100, full);
        return -1;
    }
    const int16_t table_ref = engine().current_table;
    int16_t rc = d4lock_all(engine().lock_wait, 1);
    if (rc < 0) return rc;
    if (write_journal_commit(table_slot(table_ref)) < 0) return -1;

    int16_t index = h4get(&engine().index_pool, -1);
    if (index < 0) return -1;
    IndexSlot *slot = pool_entry<IndexSlot>(engine().index_pool, index);
    std::memset(reinterpret_cast<char *>(slot) + 4, 0, sizeof(IndexSlot) - 4);
    slot->table = table_ref;
    slot->handle = -1;
    slot->path_top = slot->saved_oldest = slot->saved_newest = -1;
    slot->saved_limit = kSavedLimit;
    size_t name_length = strnlen(full, kNameLength - 1);
    std::memcpy(slot->name, full, name_length);
    u4upper(slot->name);
    slot->header.unique = unique ? 1 : 0;
    std::strncpy(slot->header.expression, expression, sizeof slot->header.expression - 1);
    table = table_slot(table_ref);
    h4add(&engine().index_pool, table->index_newest, index, 0);
    table = table_slot(table_ref);
    table->index_newest = index;

    // The index is built in its own file under its lock, so that another
    // program that holds it open finds the new index at its next lock.  A
    // journal beside it saves the file as it was (or that there was none):
    // a build that fails puts it back, and one that is killed is put back
    // by the next handle that locks or opens the index.  With `safety` an
    // index that exists is never replaced.
    // The file takes the caller's spelling of its name (or the spelling of
    // the file it replaces); the slot keeps the upper-cased name.
    const std::string target = resolve_path(creation_spelling(name, ".NTX", false).c_str(), true);
    Journal journal;
    int16_t handle = -1;
    const bool exists = ::access(target.c_str(), F_OK) == 0;
    if (safety && exists) {
        u4error(100, file_failure(-1, target.c_str(), EEXIST).c_str());
    } else if (exists) {
        handle = u4open(target.c_str(), 0);
        // The file open already under another name (a link) is replaced as
        // when it is named alike.
        const int16_t same = handle >= 0 ? index_of_file(handle) : -1;
        if (same >= 0 && i4close(same) < 0) {
            u4close(handle);
            handle = -1;
        }
        if (handle >= 0 && lock_for_build(handle, target, journal) < 0) {
            u4close(handle);
            handle = -1;
        }
    } else if (!begin_journal(journal, beside_path(target)) ||
               !journal.save_absent(beside_path(target)) || !journal.seal()) {
        journal.report_failure(beside_path(target));
        journal.discard();
    } else {
        handle = u4open(target.c_str(), 1);
        if (handle >= 0 && u4lock(handle, kIndexLockOffset, 1, engine().lock_wait) != 0) {
            u4close(handle);
            handle = -1;
        }
    }
    slot = index_slot(index);
    slot->handle = handle;
    rc = -1;
    if (handle >= 0) {
        slot->filter = filter;
        slot->lock_state = -1;
        slot->version_at_lock = old_version(handle);
        engine().indexes_journaled = true;
        rc = i4reindex(index);
        engine().indexes_journaled = false;
    }
    if (rc == 0 && !journal.commit({index_slot(index)->handle})) {
        u4error(160, file_failure(index_slot(index)->handle, target.c_str(), errno).c_str());
        rc = -1;
    }
    if (rc < 0) {
        if (index_slot(index)->handle >= 0) index_drop_buffers(index);
        if (journal.active()) journal.rollback();
        // Nothing of the failed build is written back by the close.
        slot = index_slot(index);
        slot->header.version = slot->version_at_lock;
        i4close(index);
        return rc;
    }
    i4select(index);
    return index;
}

}  // extern "C"
