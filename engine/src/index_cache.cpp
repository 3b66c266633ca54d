// The page cache of the open indexes: buffers of the block pool on each
// index's path or saved list, page reads and writes, and round-robin reclaim.
#include <cstring>

#include "file_io.h"
#include "index_internal.h"
#include "table_internal.h"

namespace kv {

namespace {

// The cache's counters live in the engine state.
int16_t &reclaim_cursor = engine_instance.index_cache.reclaim_cursor;
int16_t &buffers_in_use = engine_instance.index_cache.buffers_in_use;
int16_t &cache_limit = engine_instance.index_cache.limit;

// A path deeper than this cannot come from any tree of 2^31 keys; a deeper
// descent means the child offsets of the file form a loop.
constexpr int kMaxDepth = 40;

char *&blocks() {
    return engine().block_pool;
}

// Previous (older) table in the open-table list, -1 at the oldest.
int16_t table_prev(int16_t table) {
    D4TABLE *t = table_slot(table);
    return t ? t->prev : -1;
}

}  // namespace

int16_t index_slot_width() {
    return static_cast<int16_t>(sizeof(IndexSlot));
}
int16_t block_slot_width() {
    return static_cast<int16_t>(sizeof(BlockSlot));
}

IndexSlot *index_slot(int16_t index) {
    char *pool = engine().index_pool;
    if (pool == nullptr || index < 0 || index >= pool_count(pool)) return nullptr;
    IndexSlot *slot = pool_entry<IndexSlot>(pool, index);
    // A slot is in use while it carries a file name; releasing clears it.
    return slot->name[0] != '\0' ? slot : nullptr;
}

std::string index_file_text(const IndexSlot *slot) {
    if (slot == nullptr) return "";
    return file_failure(slot->handle, slot->name, 0);
}

int16_t &index_reclaim_cursor() {
    return reclaim_cursor;
}

void index_cache_limit(int16_t buffers) {
    cache_limit = buffers > 0 ? buffers : 0;
}

// Next index in the round-robin order of reclaim: the next older index of the
// same table, else the newest index of the next older table that has any,
// wrapping from the oldest table to the newest.
static int16_t reclaim_next(int16_t index) {
    int16_t older = index_prev(index);
    if (older >= 0) return older;
    IndexSlot *slot = index_slot(index);
    int16_t table = slot ? slot->table : -1;
    char *tables = engine().table_pool;
    int16_t steps = tables ? pool_count(tables) + 1 : 0;
    for (int16_t t = table; steps-- > 0;) {
        t = table_prev(t);
        if (t < 0) t = engine().newest_table;
        if (t < 0) return index;
        D4TABLE *ts = table_slot(t);
        if (ts && ts->index_newest >= 0) return ts->index_newest;
        if (t == table) break;
    }
    return index;
}

// Releases one buffer to the pool.  The caller has already unlinked it from
// the ends of its index's lists.
void index_release_buffer(int16_t buffer) {
    block_slot(buffer)->file_offset = 0;
    h4free(&blocks(), buffer);
    --buffers_in_use;
}

// Unlinks a buffer from the saved list of its index.
static void saved_unlink(IndexSlot *slot, int16_t buffer) {
    BlockSlot *b = block_slot(buffer);
    if (slot->saved_oldest == buffer) slot->saved_oldest = b->next;
    if (slot->saved_newest == buffer) slot->saved_newest = b->prev;
    h4remove(&blocks(), buffer);
    --slot->saved_count;
}

// Takes the oldest saved buffer of some index, round-robin from the cursor.
// 1 when one was freed, 0 when no index holds saved pages, -1 on a failed
// write of a dirty page.
static int16_t reclaim_one(int16_t index) {
    int16_t start = reclaim_cursor >= 0 && index_slot(reclaim_cursor) ? reclaim_cursor : index;
    int16_t limit = engine().index_pool ? pool_count(engine().index_pool) + 1 : 0;
    int16_t found = -1;
    for (int16_t cur = start; limit-- > 0;) {
        IndexSlot *s = index_slot(cur);
        if (s && s->saved_count > 0) {
            found = cur;
            break;
        }
        cur = reclaim_next(cur);
        if (cur == start) break;
    }
    if (found < 0) return 0;
    IndexSlot *s = index_slot(found);
    int16_t buffer = s->saved_oldest;
    if (block_slot(buffer)->dirty && b4write(found, buffer) < 0) return -1;
    s = index_slot(found);
    saved_unlink(s, buffer);
    index_release_buffer(buffer);
    reclaim_cursor = s->saved_count < s->saved_limit ? reclaim_next(found) : found;
    return 1;
}

// Reads one page into a buffer's image; reports 140 on a short read and 950
// when the page's count or offset table cannot belong to this index.
static int16_t read_page(IndexSlot *slot, int32_t offset, char *image) {
    int32_t got = -1;
    if (u4seek(slot->handle, offset) == offset) {
        got = u4huge_read(slot->handle, image, kPageSize);
        if (got < 0) return -1;  // reported by the read
    }
    if (got != kPageSize) {
        u4error(140, kv::index_file_text(slot).c_str());
        return -1;
    }
    if (!page_sane(image, slot->header)) {
        u4error(950, kv::index_file_text(slot).c_str());
        return -1;
    }
    return 0;
}

}  // namespace kv

using namespace kv;

extern "C" {

int16_t b4get(int16_t index) {
    IndexSlot *slot = index_slot(index);
    if (slot == nullptr || blocks() == nullptr) {
        u4error(950, "b4get");
        return -1;
    }
    char *pool = blocks();
    bool pool_free = pool_header(pool)[0] < pool_count(pool);
    bool under_limit = cache_limit == 0 || buffers_in_use < cache_limit;
    if (!pool_free || !under_limit) {
        if (reclaim_one(index) < 0) return -1;
    }
    slot = index_slot(index);
    int16_t buffer = h4get(&blocks(), slot->path_top);
    if (buffer < 0) return -1;
    ++buffers_in_use;
    slot = index_slot(index);
    slot->path_top = buffer;
    BlockSlot *b = block_slot(buffer);
    b->dirty = 0;
    b->file_offset = 0;
    b->position = 0;
    return buffer;
}

int16_t b4write(int16_t index, int16_t buffer) {
    IndexSlot *slot = index_slot(index);
    if (slot == nullptr) return -1;
    BlockSlot *b = block_slot(buffer);
    // Offset 0 is the header page: a buffer without a page is never written.
    if (b->file_offset < kPageSize) {
        u4error(950, "b4write");
        return -1;
    }
    if (write_journal_note_page(index, b->file_offset) < 0) return -1;
    slot = index_slot(index);
    b = block_slot(buffer);
    if (u4seek(slot->handle, b->file_offset) != b->file_offset) {
        u4error(160, kv::index_file_text(slot).c_str());
        return -1;
    }
    if (huge_write(slot->handle, b->image, kPageSize, slot->name) < 0) return -1;
    block_slot(buffer)->dirty = 0;
    return 0;
}

int16_t b4down(int16_t index, int16_t direction) {
    IndexSlot *slot = index_slot(index);
    if (slot == nullptr) return -1;
    int32_t offset;
    int depth = 0;
    if (slot->path_top < 0) {
        offset = slot->header.root;
    } else {
        BlockSlot *top = block_slot(slot->path_top);
        int16_t count = page_count(top->image);
        if (top->position < 0 || top->position > count) return -1;
        char *item = page_item(top->image, top->position, slot->header.item_size);
        if (item == nullptr || item_child(top->image + page_offset_entry(top->image, 0)) == 0)
            return -1;
        offset = item_child(item);
        if (offset == 0) return -1;
        // A page already on the path means a loop in the file's tree.
        for (int16_t b = slot->path_top; b >= 0; b = block_slot(b)->prev) {
            if (block_slot(b)->file_offset == offset || ++depth > kMaxDepth) {
                u4error(950, kv::index_file_text(slot).c_str());
                return -2;
            }
        }
    }
    if (offset < kPageSize || offset % kPageSize != 0) {
        u4error(950, kv::index_file_text(slot).c_str());
        return -2;
    }

    // A page is cached at most once per index.  The newest saved pages are
    // the ones the last descent passed through, so the search starts there.
    int16_t buffer = -1;
    for (int16_t b = slot->saved_newest; b >= 0;) {
        const BlockSlot *saved = block_slot(b);
        if (saved->file_offset == offset) {
            buffer = b;
            break;
        }
        b = saved->prev;
    }
    if (buffer >= 0) {
        saved_unlink(slot, buffer);
        h4add(&blocks(), slot->path_top, buffer, 0);
        slot->path_top = buffer;
    } else {
        buffer = b4get(index);
        if (buffer < 0) return -3;
        slot = index_slot(index);
        if (read_page(slot, offset, block_slot(buffer)->image) < 0) {
            // The buffer holds no valid page: drop it so that the path ends
            // at the parent again and nothing of it can reach the file.
            slot->path_top = block_slot(buffer)->prev;
            index_release_buffer(buffer);
            return -2;
        }
        block_slot(buffer)->file_offset = offset;
    }
    BlockSlot *b = block_slot(buffer);
    int16_t count = page_count(b->image);
    if (direction < 0) {
        b->position = 0;
    } else {
        bool leaf = item_child(b->image + page_offset_entry(b->image, 0)) == 0;
        b->position = leaf ? static_cast<int16_t>(count - 1) : count;
    }
    return buffer;
}

int16_t b4up(int16_t index) {
    IndexSlot *slot = index_slot(index);
    if (slot == nullptr || slot->path_top < 0) return -2;
    int16_t top = slot->path_top;
    int16_t parent = block_slot(top)->prev;
    if (parent < 0) return -1;
    h4remove(&blocks(), top);
    if (slot->saved_newest >= 0) {
        h4add(&blocks(), slot->saved_newest, top, 0);
    } else {
        slot->saved_oldest = top;
    }
    slot->saved_newest = top;
    ++slot->saved_count;
    slot->path_top = parent;
    return parent;
}

int16_t i4free(int16_t index) {
    IndexSlot *slot = index_slot(index);
    if (slot == nullptr) return -1;
    while (slot->path_top >= 0) {
        int16_t buffer = slot->path_top;
        if (block_slot(buffer)->dirty && b4write(index, buffer) < 0) return -1;
        slot = index_slot(index);
        slot->path_top = block_slot(buffer)->prev;
        index_release_buffer(buffer);
    }
    while (slot->saved_oldest >= 0) {
        int16_t buffer = slot->saved_oldest;
        if (block_slot(buffer)->dirty && b4write(index, buffer) < 0) return -1;
        slot = index_slot(index);
        saved_unlink(slot, buffer);
        index_release_buffer(buffer);
    }
    slot->saved_count = 0;
    return 0;
}

}  // extern "C"

namespace kv {

// Drops every buffer of an index without writing: for an index that is being
// closed after a failed write, or whose file changed under it.
void index_drop_buffers(int16_t index) {
    IndexSlot *slot = index_slot(index);
    if (slot == nullptr) return;
    while (slot->path_top >= 0) {
        int16_t buffer = slot->path_top;
        slot->path_top = block_slot(buffer)->prev;
        index_release_buffer(buffer);
    }
    while (slot->saved_oldest >= 0) {
        int16_t buffer = slot->saved_oldest;
        saved_unlink(slot, buffer);
        index_release_buffer(buffer);
    }
    slot->saved_count = 0;
}

// Writes every dirty buffer of an index (path and saved list), keeping them.
int16_t index_write_dirty(int16_t index) {
    IndexSlot *slot = index_slot(index);
    if (slot == nullptr) return -1;
    for (int16_t b = slot->path_top; b >= 0; b = block_slot(b)->prev)
        if (block_slot(b)->dirty && b4write(index, b) < 0) return -1;
    slot = index_slot(index);
    for (int16_t b = slot->saved_oldest; b >= 0; b = block_slot(b)->next)
        if (block_slot(b)->dirty && b4write(index, b) < 0) return -1;
    return 0;
}

}  // namespace kv
