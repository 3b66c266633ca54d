// Adding and removing keys: insertion at the leaf position of an item,
// removal from leaves and branch pages, and the freeing of emptied pages.
#include <cstring>

#include "index_internal.h"

namespace kv {
const char *current_key_item(int16_t index);
}

using namespace kv;

namespace {

constexpr int kItemMax = kMaxKeyLength + 8;

// A key of exactly key-length bytes and a NUL.  A caller's shorter text is
// padded with blanks rather than read past its end.
struct Key {
    char text[kMaxKeyLength + 1];
    Key(const char *source, int16_t length) {
        size_t n = strnlen(source, static_cast<size_t>(length));
        std::memcpy(text, source, n);
        std::memset(text + n, ' ', static_cast<size_t>(length) - n);
        text[length] = '\0';
    }
};

BlockSlot *top(int16_t index) {
    return block_slot(index_slot(index)->path_top);
}

bool top_leaf(int16_t index) {
    return b4leaf(index) == 1;
}

void mark_changed(int16_t index) {
    IndexSlot *slot = index_slot(index);
    slot->header.version = static_cast<int16_t>(slot->version_at_lock + 1);
}

// The insertion steps of i4add without the filter: 0 added, 1 the key is in
// a unique index already, 2 the item exists, negative on failure.
int16_t insert_item(int16_t index, const char *key, int32_t record) {
    int16_t r = i4go(index, key, record);
    if (r < 0) return r;
    if (r == 0) return 2;
    IndexSlot *slot = index_slot(index);
    if ((r == 1 || r == 4) && slot->header.unique) return 1;
    if (index_slot(index)->path_top < 0) return -1;

    if (r == 3 || r == 4) {
        if (!top_leaf(index) && i4bottom(index) != 0) return -1;
        top(index)->position = page_count(top(index)->image);
    }
    if (!top_leaf(index)) {
        // Positioned on a separator: the item goes at the end of the leaf
        // that ends the separator's left subtree.
        if (index_skip(index, -1) != -1) return -1;
        top(index)->position = page_count(top(index)->image);
    }
    mark_changed(index);

    slot = index_slot(index);
    char item[kItemMax];
    item_set_child(item, 0);
    item_set_record(item, record);
    std::memcpy(item + 8, key, static_cast<size_t>(slot->header.key_length));
    return b4add(index, item) == 0 ? 0 : -1;
}

int16_t remove_reference(int16_t index);

// Removes the current item of a leaf and repairs the tree above it.
int16_t remove_key(int16_t index) {
    if (page_count(top(index)->image) <= 0) {
        u4error(950, "remove_key");
        return -1;
    }
    int16_t left = b4remove(index);
    if (left < 0) return -1;
    if (left > 0) return 0;
    // An empty index keeps one empty leaf as its root.
    if (top(index)->prev < 0) return 0;
    if (b4free_block(index) < 0) return -1;
    return remove_reference(index);
}

// The path top refers, at its current position, to a page just freed: drop
// the reference, and the page too when it is left without keys.
int16_t remove_reference(int16_t index) {
    BlockSlot *p = top(index);
    IndexSlot *slot = index_slot(index);
    const int16_t item_size = slot->header.item_size;
    const int16_t key_length = slot->header.key_length;
    p->dirty = 1;
    int16_t count = page_count(p->image);
    if (count <= 0) {
        u4error(950, "remove_reference");
        return -1;
    }
    char k[kItemMax];
    int32_t remaining;
    if (p->position < count && p->position >= 0) {
        const char *item = page_item(p->image, p->position, item_size);
        if (item == nullptr) {
            u4error(950, "remove_reference 2");
            return -1;
        }
        std::memcpy(k, item, static_cast<size_t>(item_size));
        if (b4remove(index) < 0) return -1;
        p = top(index);
        const char *now = page_item(p->image, p->position, item_size);
        if (now == nullptr) {
            u4error(950, "remove_reference 2");
            return -1;
        }
        remaining = item_child(now);
    } else if (p->position == count) {
        --p->position;
        char *item = page_item(p->image, p->position, item_size);
        if (item == nullptr) {
            u4error(950, "remove_reference 3");
            return -1;
        }
        std::memcpy(k, item, static_cast<size_t>(item_size));
        remaining = item_child(item);
        page_set_count(p->image, static_cast<int16_t>(count - 1));
        // The last key's slot now holds only the rightmost child.
        item_set_rightmost(item, remaining);
    } else {
        u4error(950, "remove_reference 4");
        return -1;
    }

    if (page_count(top(index)->image) == 0) {
        // A page without keys and one child: the child takes its place.
        bool root = top(index)->prev < 0;
        if (b4free_block(index) < 0) return -1;
        slot = index_slot(index);
        if (root) {
            slot->header.root = remaining;
        } else {
            BlockSlot *parent = top(index);
            char *ref = page_item(parent->image, parent->position, item_size);
            if (ref == nullptr) {
                u4error(950, "remove_reference 4");
                return -1;
            }
            item_set_child(ref, remaining);
            parent->dirty = 1;
        }
    }

    // The separator goes back into the remaining subtree.
    char key[kMaxKeyLength + 1];
    std::memcpy(key, k + 8, static_cast<size_t>(key_length));
    key[key_length] = '\0';
    return insert_item(index, key, item_record(k)) == 0 ? 0 : -1;
}

}  // namespace

extern "C" {

int16_t i4add(int16_t index, const char *key, int32_t record) {
    IndexSlot *slot = index_slot(index);
    if (slot == nullptr || key == nullptr) return -1;
    int16_t filtered = i4filter_check(index);
    if (filtered != 0) return filtered;
    Key k(key, index_slot(index)->header.key_length);
    return insert_item(index, k.text, record);
}

int16_t i4remove(int16_t index, const char *key, int32_t record) {
    IndexSlot *slot = index_slot(index);
    if (slot == nullptr || key == nullptr) return -1;
    Key k(key, slot->header.key_length);
    int16_t r = i4go(index, k.text, record);
    if (r < 0) return r;
    if (r != 0) return 1;
    mark_changed(index);
    if (top_leaf(index)) return remove_key(index);

    // A separator of a branch page: its predecessor, the last key of its
    // left subtree, takes its place and leaves its leaf.
    slot = index_slot(index);
    const int16_t item_size = slot->header.item_size;
    int16_t branch = slot->path_top;
    int16_t position = block_slot(branch)->position;
    if (current_key_item(index) == nullptr) {
        u4error(950, "Routine i4remove");
        return -1;
    }
    if (index_skip(index, -1) != -1 || !top_leaf(index)) {
        u4error(950, "Routine i4remove 2");
        return -1;
    }
    const char *pred = current_key_item(index);
    if (pred == nullptr) {
        u4error(950, "Routine i4remove 2");
        return -1;
    }
    BlockSlot *b = block_slot(branch);
    char *sep = page_item(b->image, position, item_size);
    if (sep == nullptr) {
        u4error(950, "Routine i4remove");
        return -1;
    }
    std::memcpy(sep + 4, pred + 4, static_cast<size_t>(item_size - 4));
    b->dirty = 1;
    return remove_key(index);
}

}  // extern "C"
