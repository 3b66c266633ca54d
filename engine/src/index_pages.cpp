// Operations on the current page of an index: search, stepping, inserting
// and removing items, splitting full pages up to a new root, freeing pages.
#include <cstring>

#include "index_internal.h"
#include "index_stretch.h"

namespace kv {

bool header_valid(const NtxHeader &h) {
    return h.key_length >= 1 && h.key_length <= kMaxKeyLength && h.half > 0 &&
           h.max_keys == 2 * h.half && h.item_size == h.key_length + 8 &&
           (h.signature == kSignature || h.signature == kSignatureUnique) &&
           // the offset table and max_keys + 1 slots must fit one page
           2 * h.max_keys + 4 + (h.max_keys + 1) * h.item_size <= kPageSize;
}

namespace {

// Slot numbers by offset for one page geometry: slot_of[off] is the slot
// whose item starts at byte off of a page, or kNoSlot.  Every page read
// checks its whole offset table, so the maps of the last few geometries are
// kept (in the engine state) instead of dividing each entry by the item size.
constexpr uint8_t kNoSlot = 0xFF;
static_assert(sizeof(SlotMap::slot_of) == kPageSize);
SlotMap (&slot_maps)[4] = engine_instance.page_geometry.maps;
int &next_slot_map = engine_instance.page_geometry.next;

const SlotMap &slot_map(int base, int size) {
    for (const SlotMap &m : slot_maps)
        if (m.base == base && m.size == size) return m;
    SlotMap &m = slot_maps[next_slot_map];
    next_slot_map = (next_slot_map + 1) % 4;
    m.base = base;
    m.size = size;
    std::memset(m.slot_of, kNoSlot, sizeof m.slot_of);
    uint8_t slot = 0;
    for (int off = base; off + size <= kPageSize; off += size) m.slot_of[off] = slot++;
    return m;
}

}  // namespace

bool page_sane(const char *page, const NtxHeader &h) {
    int16_t count = page_count(page);
    if (count < 0 || count > h.max_keys || h.item_size <= 0) return false;
    // Entries must name distinct slots: offsets base + k * item size whose
    // item ends inside the page.
    const SlotMap &map = slot_map(2 * h.max_keys + 4, h.item_size);
    uint64_t used[(kPageSize / 9 + 64) / 64] = {};  // one bit per slot
    for (int16_t i = 0; i <= count; ++i) {
        const int off = page_offset_entry(page, i);
        if (off < 0 || off >= kPageSize) return false;
        const uint8_t slot = map.slot_of[off];
        if (slot == kNoSlot) return false;
        const uint64_t bit = uint64_t{1} << (slot % 64);
        if ((used[slot / 64] & bit) != 0) return false;
        used[slot / 64] |= bit;
    }
    return true;
}

namespace {

constexpr int kItemMax = kMaxKeyLength + 8;

struct Current {
    IndexSlot *slot;
    BlockSlot *page;
};

// The index and its current page; page is nullptr when the path is empty.
Current current(int16_t index) {
    IndexSlot *slot = index_slot(index);
    if (slot == nullptr || slot->path_top < 0) return {slot, nullptr};
    return {slot, block_slot(slot->path_top)};
}

bool is_leaf(const char *page) {
    return item_child(page + page_offset_entry(page, 0)) == 0;
}

// A page offset for a new page: the head of the free list, else the end of
// the file.  0 after a reported failure.
int32_t place_page(int16_t index) {
    IndexSlot *slot = index_slot(index);
    int32_t offset = slot->header.free_list;
    if (offset != 0) {
        int32_t next = 0;
        int32_t length = u4filelength(slot->handle);
        if (offset < kPageSize || offset % kPageSize != 0 || offset >= length) {
            u4error(950, kv::index_file_text(slot).c_str());
            return 0;
        }
        if (u4seek(slot->handle, offset) != offset || u4huge_read(slot->handle, &next, 4) != 4) {
            u4error(140, kv::index_file_text(slot).c_str());
            return 0;
        }
        // The next link must name another whole page inside the file; a link
        // back to the page itself or past the end is a damaged free list.
        if (next != 0 &&
            (next < kPageSize || next % kPageSize != 0 || next >= length || next == offset)) {
            u4error(950, kv::index_file_text(slot).c_str());
            return 0;
        }
        slot->header.free_list = next;
        return offset;
    }
    if (slot->end_of_file == 0) {
        int32_t length = u4filelength(slot->handle);
        if (length < 0) {
            u4error(950, kv::index_file_text(slot).c_str());
            return 0;
        }
        // A file that does not end on a page boundary still gets whole pages.
        length = (length + kPageSize - 1) / kPageSize * kPageSize;
        slot->end_of_file = length < kPageSize ? kPageSize : length;
    }
    offset = slot->end_of_file;
    slot->end_of_file += kPageSize;
    return offset;
}

}  // namespace
}  // namespace kv

using namespace kv;

extern "C" {

int16_t b4leaf(int16_t index) {
    Current c = current(index);
    if (c.page == nullptr) return 0;
    return is_leaf(c.page->image) ? 1 : 0;
}

char *i4key(int16_t index) {
    if (char *served = index_stretch_item(index)) return served;
    Current c = current(index);
    if (c.page == nullptr) return nullptr;
    int16_t pos = c.page->position;
    if (pos < 0 || pos > page_count(c.page->image)) return nullptr;
    return page_item(c.page->image, pos, c.slot->header.item_size);
}

int16_t b4search(int16_t index, const char *key) {
    IndexSlot *slot = index_slot(index);
    if (slot == nullptr) return -1;
    if (slot->path_top < 0 && b4down(index, -1) < 0) return -1;
    Current c = current(index);
    const int16_t key_length = c.slot->header.key_length;
    const int16_t item_size = c.slot->header.item_size;
    size_t g = strnlen(key, static_cast<size_t>(key_length));
    char *page = c.page->image;
    int16_t count = page_count(page);
    int16_t lo = -1, hi = count;
    if (count == 0) {
        c.page->position = 0;
        return 3;
    }
    // Each round narrows (lo, hi); a page holds fewer than 128 items, so the
    // bound only guards against a damaged page.
    for (int rounds = 0; rounds < 4 * kPageSize; ++rounds) {
        int16_t mid = static_cast<int16_t>((lo + hi) / 2);
        const char *item = page_item(page, mid, item_size);
        if (item == nullptr) break;
        int cmp = std::memcmp(key, item_key(item), g);
        if (cmp == 0) {
            if (lo + 1 >= mid) {
                c.page->position = mid;
                return g == static_cast<size_t>(key_length) ? 0 : 1;
            }
            hi = static_cast<int16_t>(mid + 1);
            continue;
        }
        if (cmp < 0)
            hi = mid;
        else
            lo = mid;
        if (hi - 1 > lo) continue;
        if (lo < count - 1) {
            c.page->position = hi;
            return 2;
        }
        c.page->position = count;
        return 3;
    }
    u4error(950, "b4search");
    return -1;
}

int32_t b4skip(int16_t index, int32_t n) {
    Current c = current(index);
    if (c.page == nullptr) return -n;
    int32_t count = page_count(c.page->image);
    int32_t pos = c.page->position;
    int32_t room;
    if (n > 0) {
        room = count - pos;
        if (room != 0 && is_leaf(c.page->image)) --room;
        if (room >= n) room = n;
    } else {
        room = -pos;
        if (room <= n) room = n;
    }
    c.page->position = static_cast<int16_t>(pos + room);
    return room;
}

int16_t b4insert(int16_t index, const char *item, int16_t position) {
    Current c = current(index);
    if (c.page == nullptr) return -1;
    const NtxHeader &h = c.slot->header;
    char *page = c.page->image;
    int16_t count = page_count(page);
    if (count < 0 || count >= h.max_keys || position < 0 || position > count) {
        u4error(950, "b4insert");
        return -1;
    }
    int16_t slot_offset = page_offset_entry(page, static_cast<int16_t>(count + 1));
    const int base = 2 * h.max_keys + 4;
    bool bad = slot_offset < base || slot_offset + h.item_size > kPageSize ||
               (slot_offset - base) % h.item_size != 0;
    for (int16_t i = 0; !bad && i <= count; ++i) bad = page_offset_entry(page, i) == slot_offset;
    if (bad) {
        u4error(950, "b4insert");
        return -1;
    }
    for (int16_t i = static_cast<int16_t>(count + 1); i > position; --i)
        page_set_offset_entry(page, i, page_offset_entry(page, static_cast<int16_t>(i - 1)));
    page_set_offset_entry(page, position, slot_offset);
    std::memcpy(page + slot_offset, item, static_cast<size_t>(h.item_size));
    page_set_count(page, static_cast<int16_t>(count + 1));
    c.page->dirty = 1;
    return 0;
}

int16_t b4remove(int16_t index) {
    Current c = current(index);
    if (c.page == nullptr) return -1;
    const NtxHeader &h = c.slot->header;
    char *page = c.page->image;
    int16_t pos = c.page->position;
    int16_t count = static_cast<int16_t>(page_count(page) - 1);
    if (pos < 0 || pos > h.max_keys || count < 0) {
        u4error(950, "b4remove");
        return -1;
    }
    page_set_count(page, count);
    c.page->dirty = 1;
    int16_t removed = page_offset_entry(page, pos);
    bool had_child = item_child(page + removed) != 0;
    for (int16_t i = pos; i < h.max_keys; ++i)
        page_set_offset_entry(page, i, page_offset_entry(page, static_cast<int16_t>(i + 1)));
    page_set_offset_entry(page, h.max_keys, removed);
    return static_cast<int16_t>(count + (had_child ? 1 : 0));
}

int16_t b4add(int16_t index, const char *item) {
    Current c = current(index);
    if (c.page == nullptr) return -1;
    const int16_t item_size = c.slot->header.item_size;
    const int16_t max_keys = c.slot->header.max_keys;
    const int16_t h = c.slot->header.half;
    if (page_count(c.page->image) < max_keys) return b4insert(index, item, c.page->position);

    // B is full: choose the median and leave B with max_keys keys again.
    char median[kItemMax];
    int16_t p = c.page->position;
    int16_t b_buffer = c.slot->path_top;
    if (p == h) {
        std::memcpy(median, item, static_cast<size_t>(item_size));
    } else {
        int16_t m = p < h ? static_cast<int16_t>(h - 1) : h;
        const char *mi = page_item(c.page->image, m, item_size);
        if (mi == nullptr) {
            u4error(950, "b4add");
            return -1;
        }
        std::memcpy(median, mi, static_cast<size_t>(item_size));
        c.page->position = m;
        if (b4remove(index) < 0) return -1;
        if (b4insert(index, item, p < h ? p : static_cast<int16_t>(p - 1)) < 0) return -1;
    }

    // N, a copy of B, becomes the left half on a new page.
    int16_t n_buffer = b4get(index);
    if (n_buffer < 0) return -1;
    BlockSlot *b = block_slot(b_buffer);
    BlockSlot *n = block_slot(n_buffer);
    std::memcpy(n->image, b->image, kPageSize);
    n->position = b->position;
    n->dirty = 1;
    b->dirty = 1;
    int32_t n_offset = place_page(index);
    if (n_offset == 0) return -1;
    n = block_slot(n_buffer);
    n->file_offset = n_offset;
    page_set_count(n->image, h);
    char *n_right = page_item(n->image, h, item_size);
    item_set_rightmost(n_right, item_child(median));
    item_set_child(median, n_offset);

    // Back to B, which keeps the right half: entries 0..h trade with h..2h.
    if (b4up(index) < 0) {
        u4error(950, "b4add 2");
        return -1;
    }
    b = block_slot(b_buffer);
    if (page_count(b->image) > max_keys) {
        u4error(950, "b4add 3");
        return -1;
    }
    for (int16_t i = 0; i <= h; ++i) {
        int16_t a = page_offset_entry(b->image, i);
        int16_t z = page_offset_entry(b->image, static_cast<int16_t>(h + i));
        page_set_offset_entry(b->image, i, z);
        page_set_offset_entry(b->image, static_cast<int16_t>(h + i), a);
    }
    page_set_count(b->image, h);

    if (b4up(index) >= 0) return b4add(index, median);

    // B was the root: a new root R above it holds only the median.
    int16_t r_buffer = b4get(index);
    if (r_buffer < 0) return -1;
    h4remove(&engine().block_pool, r_buffer);
    h4add(&engine().block_pool, b_buffer, r_buffer, 1);
    IndexSlot *slot = index_slot(index);
    slot->path_top = b_buffer;
    if (b4up(index) != r_buffer) {
        u4error(950, "b4add");
        return -1;
    }
    slot = index_slot(index);
    BlockSlot *r = block_slot(r_buffer);
    page_format(r->image, max_keys, item_size);
    r->position = 0;
    int32_t r_offset = place_page(index);
    if (r_offset == 0) return -1;
    slot = index_slot(index);
    r = block_slot(r_buffer);
    r->file_offset = r_offset;
    slot->header.root = r_offset;
    if (b4insert(index, median, 0) < 0) return -1;
    item_set_rightmost(median, block_slot(b_buffer)->file_offset);
    if (b4insert(index, median, 1) < 0) return -1;
    r = block_slot(r_buffer);
    page_set_count(r->image, 1);
    r->dirty = 1;
    return 0;
}

int16_t b4free_block(int16_t index) {
    Current c = current(index);
    if (c.page == nullptr) return -1;
    int16_t buffer = c.slot->path_top;
    int32_t old_head = c.slot->header.free_list;
    std::memcpy(c.page->image, &old_head, 4);
    c.slot->header.free_list = c.page->file_offset;
    if (b4write(index, buffer) < 0) {
        index_slot(index)->header.free_list = old_head;
        return -1;
    }
    IndexSlot *slot = index_slot(index);
    slot->path_top = block_slot(buffer)->prev;
    index_release_buffer(buffer);
    return 0;
}

}  // extern "C"
