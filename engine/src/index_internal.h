// Layouts of the index engine: the .NTX header image, the open-index slot of
// the index pool, the page buffer of the block pool and the page accessors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "byte_order.h"
#include "engine_state.h"
#include "kvengine.h"

namespace kv {

constexpr int32_t kPageSize = 1024;               // every page of an index file
constexpr int32_t kHeaderBytes = 280;             // meaningful part of the header page
constexpr int16_t kMaxKeyLength = 338;            // longest key an index may have
constexpr int16_t kSignature = 6;                 // plain index
constexpr int16_t kSignatureUnique = 262;         // accepted as well; means unique
constexpr int32_t kIndexLockOffset = 1000000000;  // the one byte that is the index lock
constexpr int16_t kSavedLimit = 20;               // saved-list limit set at open and creation
constexpr int16_t kNameLength = 64;               // 63 characters and the NUL

// The first 280 bytes of the header page, byte for byte as in the file.
struct NtxHeader {
    int16_t signature;     // 6, or 262 (unique)
    int16_t version;       // change counter
    int32_t root;          // file offset of the root page
    int32_t free_list;     // file offset of the first free page, 0 for none
    int16_t item_size;     // key length + 8
    int16_t key_length;    // 1 to 338
    int16_t key_decimals;  // decimals of a numeric key
    int16_t max_keys;      // keys per page, 2 * half
    int16_t half;          // > 0
    char expression[256];  // key expression text, NUL-terminated
    int16_t unique;        // non-zero: each key value at most once
};
static_assert(offsetof(NtxHeader, root) == 4 && offsetof(NtxHeader, free_list) == 8 &&
                  offsetof(NtxHeader, item_size) == 12 && offsetof(NtxHeader, half) == 20 &&
                  offsetof(NtxHeader, expression) == 22 && offsetof(NtxHeader, unique) == 278 &&
                  sizeof(NtxHeader) == kHeaderBytes,
              "NtxHeader must match the file layout");

// half of a new index: the keys of one page are 2 * half.
constexpr int16_t ntx_half(int16_t key_length) {
    return static_cast<int16_t>(((1020 / (key_length + 10)) - 1) / 2);
}

// One open index: an entry of the index pool.  The first two members are the
// pool links; the indexes of one table form one list (newest: the table's
// index_newest, older ones through prev).
struct IndexSlot {
    int16_t next;
    int16_t prev;
    char name[kNameLength];  // upper case, NUL-terminated
    int16_t handle;          // file handle
    int16_t lock_state;      // 0 not locked, -1 locked by this program
    int16_t table;           // reference number of the owning table, -1 none
    char *expression;        // compiled key expression, owned (h4free_memory)
    int16_t path_top;        // buffer of the current page, -1 when the path is empty
    int16_t saved_oldest;    // ends of the saved list of cached pages, -1 when empty
    int16_t saved_newest;
    int16_t saved_count;
    int16_t saved_limit;
    char key_type;            // 'C', 'N' or 'D'
    I4FILTER filter;          // decides whether a record is indexed, or nullptr
    int16_t version_at_lock;  // header version seen at the last lock or write
    int32_t end_of_file;      // offset of the next page placed at the end; 0 unknown
    NtxHeader header;         // image of the header bytes, kept current in memory
};

// One cached page: an entry of the block pool.  A buffer is either on the path
// of its index (prev is the parent page) or on the index's saved list.
struct BlockSlot {
    int16_t next;
    int16_t prev;
    int16_t dirty;        // image differs from the file
    int32_t file_offset;  // page offset; 0 while the buffer holds no valid page
    int16_t position;     // current item position within the page
    char image[kPageSize];
};

// The name of an index file as a caller gives it (its first 80 characters),
// completed with the default extension ".NTX".
constexpr size_t kFullNameSize = 100;
void index_file_name(char (&full)[kFullNameSize], const char *name);

// Widths of the pool entries; d4initialize creates the pools with them.
int16_t index_slot_width();
int16_t block_slot_width();

// Slot of an open index, or nullptr when the number names none.  Valid only
// until the next call that may grow the index pool.
IndexSlot *index_slot(int16_t index);

// The index file as reports name it: as it is spelled on disk once open (a
// build names the file it puts in place), else the stored name.
std::string index_file_text(const IndexSlot *slot);
// Buffer of the block pool; valid until the next call that may grow the pool.
inline BlockSlot *block_slot(int16_t buffer) {
    return pool_entry<BlockSlot>(engine().block_pool, buffer);
}

// The engine-wide reclaim cursor of the page cache (-1 when unset).
int16_t &index_reclaim_cursor();

// The number of page buffers the cache may hold before it reclaims saved
// pages instead of taking more from the block pool.  0 (the default) means
// the pool's own size.  Tests shrink it to exercise reclaim and re-reads.
void index_cache_limit(int16_t buffers);

// Returns one buffer to the block pool (unlinking it from the list it is on);
// the caller keeps the ends of its index's lists right.
void index_release_buffer(int16_t buffer);
// Drops every buffer of an index without writing it.
void index_drop_buffers(int16_t index);
// Writes every dirty buffer of an index (path and saved list), keeping them
// cached; 0 or -1.
int16_t index_write_dirty(int16_t index);

// i4skip without giving up a walk's stretch first: the engine's own moves
// of the index (key upkeep, checks, the stretch's own fills).
int32_t index_skip(int16_t index, int32_t n);

// The open index whose file `handle` names too (another name, a link), or -1.
int16_t index_of_file(int16_t handle);

// Reads the index's header again after its file was put back as a journal
// saved it; nothing cached of it is kept.
int16_t index_reload(int16_t index);

// ---- page image accessors -------------------------------------------------
// Page: count (2 bytes), item offset table of max_keys + 1 entries, slots.
// Item: child offset (4), record number (4), key (key length).

inline int16_t page_count(const char *page) {
    return get16(page);
}
inline void page_set_count(char *page, int16_t count) {
    KV_ASSERT(count >= 0 && 2 + 2 * count <= kPageSize);
    put16(page, count);
}
inline int16_t page_offset_entry(const char *page, int16_t i) {
    KV_ASSERT(i >= 0 && 2 + 2 * i + 2 <= kPageSize);
    return get16(page + 2 + 2 * i);
}
inline void page_set_offset_entry(char *page, int16_t i, int16_t offset) {
    KV_ASSERT(i >= 0 && 2 + 2 * i + 2 <= kPageSize && offset >= 0 && offset < kPageSize);
    put16(page + 2 + 2 * i, offset);
}
inline int32_t item_child(const char *item) {
    return get32(item);
}
inline void item_set_child(char *item, int32_t child) {
    put32(item, child);
}
inline int32_t item_record(const char *item) {
    return get32(item + 4);
}
inline void item_set_record(char *item, int32_t record) {
    put32(item + 4, record);
}
// The last slot of a branch page holds only the child after the last key;
// its record number is 0, as readers of the format expect.
inline void item_set_rightmost(char *item, int32_t child) {
    put32(item, child);
    put32(item + 4, 0);
}
inline const char *item_key(const char *item) {
    return item + 8;
}

// Item in position i of a page, or nullptr when its offset entry points
// outside the page (a damaged page).  item_size bounds the slot.
inline char *page_item(char *page, int16_t i, int16_t item_size) {
    int16_t off = page_offset_entry(page, i);
    if (off < 0 || off + item_size > kPageSize) return nullptr;
    return page + off;
}

// Formats a fresh page: count 0 and offset entry i = 2 * max_keys + 4 +
// i * item_size for i = 0 to max_keys; the slots are zeroed.
inline void page_format(char *page, int16_t max_keys, int16_t item_size) {
    std::memset(page, 0, kPageSize);
    for (int16_t i = 0; i <= max_keys; ++i)
        page_set_offset_entry(page, i, static_cast<int16_t>(2 * max_keys + 4 + i * item_size));
}

// True when a page's count and offset table fit the index's geometry: count
// 0 to max_keys and every entry 0 to count names a slot inside the page.
bool page_sane(const char *page, const NtxHeader &header);

// Whether a header describes a usable index: key length 1 to 338, half > 0,
// max_keys = 2 * half, item size = key length + 8, signature 6 or 262, and
// the offset table and slots of a page fit in 1024 bytes.
bool header_valid(const NtxHeader &header);

}  // namespace kv
