// Keys of records, and positioning within an index: seek, go to an exact
// item, top, bottom and stepping key by key across pages.
#include <algorithm>
#include <cstring>

#include "index_internal.h"
#include "index_stretch.h"

namespace kv {

void numeric_key(const IndexSlot *slot, double value, char *out) {
    const int16_t length = slot->header.key_length;
    // The number text is at most 128 characters; a longer key gets leading
    // blanks, which the clip turns into zeros like any others.
    int16_t width = std::min<int16_t>(length, 128);
    const char *text = c4dtoa(value, width, slot->header.key_decimals);
    std::memset(out, ' ', static_cast<size_t>(length - width));
    std::memcpy(out + (length - width), text, static_cast<size_t>(width));
    c4clip(out, length);
}

const char *current_key_item(int16_t index) {
    IndexSlot *slot = index_slot(index);
    if (slot == nullptr || slot->path_top < 0) return nullptr;
    BlockSlot *b = block_slot(slot->path_top);
    if (b->position < 0 || b->position >= page_count(b->image)) return nullptr;
    return page_item(b->image, b->position, slot->header.item_size);
}

}  // namespace kv

using namespace kv;

namespace {

// i4eval's result buffer for numeric keys, overwritten by the next call; it
// stays here rather than in EngineState, as callers hold the pointer.
char key_buffer[kMaxKeyLength + 1];

int16_t lock_for_positioning(int16_t index) {
    return i4lock(index, engine().lock_wait);
}

bool top_is_leaf(int16_t index) {
    return b4leaf(index) == 1;
}

int16_t top_count(int16_t index) {
    IndexSlot *slot = index_slot(index);
    return page_count(block_slot(slot->path_top)->image);
}

int16_t &top_position(int16_t index) {
    IndexSlot *slot = index_slot(index);
    return block_slot(slot->path_top)->position;
}

bool path_empty(int16_t index) {
    return index_slot(index)->path_top < 0;
}

// First or last key (i4top, i4bottom) once the index is locked.
int16_t to_end(int16_t index, bool bottom) {
    if (!path_empty(index)) {
        while (b4up(index) >= 0) {
        }
        b4skip(index, bottom ? 9999 : -9999);
    }
    int16_t r;
    while ((r = b4down(index, bottom ? 1 : -1)) >= 0) {
    }
    if (r < -1 || path_empty(index)) return -1;
    int16_t count = top_count(index);
    if (count == 0) return 3;
    if (bottom) top_position(index) = static_cast<int16_t>(count - 1);
    return 0;
}

}  // namespace

extern "C" {

char *i4eval(int16_t index) {
    IndexSlot *slot = index_slot(index);
    if (slot == nullptr || slot->expression == nullptr) return nullptr;
    char *result = e4exec(slot->expression);
    if (result == nullptr) return nullptr;
    char type = e4type();
    if (type == 'C' || type == 'D') {
        // The key of a record is its text up to the first NUL byte, filled
        // with blanks to the key length: key upkeep, builds and checks all
        // take it from here, so that they never disagree about a text that
        // holds a NUL or is shorter than the key.
        slot = index_slot(index);
        const size_t key_length = static_cast<size_t>(slot->header.key_length);
        const size_t text_length = static_cast<size_t>(std::max<int16_t>(e4length(), 0));
        size_t n = strnlen(result, std::min(key_length, text_length));
        std::memcpy(key_buffer, result, n);
        std::memset(key_buffer + n, ' ', key_length - n);
        key_buffer[key_length] = '\0';
        return key_buffer;
    }
    if (type != 'N' && type != 'F') return result;
    double value;
    std::memcpy(&value, result, sizeof value);
    slot = index_slot(index);
    numeric_key(slot, value, key_buffer);
    key_buffer[slot->header.key_length] = '\0';
    return key_buffer;
}

int16_t i4seek(int16_t index, const char *key) {
    IndexSlot *slot = index_slot(index);
    if (slot == nullptr || key == nullptr) return -1;
    int16_t rc = lock_for_positioning(index);
    if (rc < 0) return rc;
    while (b4up(index) >= 0) {
    }
    if (path_empty(index) && b4down(index, -1) < 0) return -1;
    slot = index_slot(index);
    const size_t key_length = static_cast<size_t>(slot->header.key_length);
    const size_t search_length = std::strlen(key);
    const size_t g = std::min(search_length, key_length);
    for (;;) {
        int16_t r = b4search(index, key);
        if (r < 0) return -1;
        if (!top_is_leaf(index)) {
            if (b4down(index, -1) < 0) return -1;
            continue;
        }
        if (r != 3) return r;
        // Every key of the leaf is less: the next key is the separator of
        // the first ancestor that has one at its position.
        for (;;) {
            if (b4up(index) < 0) return 3;
            if (top_position(index) < top_count(index)) break;
        }
        const char *item = current_key_item(index);
        if (item == nullptr) return -1;
        if (std::memcmp(key, item_key(item), g) != 0) return 2;
        return search_length >= key_length ? 0 : 1;
    }
}

int16_t i4go(int16_t index, const char *key, int32_t record) {
    int16_t r = i4seek(index, key);
    if (r == 2 || r == 3) return r;
    if (r < 0) return -1;
    IndexSlot *slot = index_slot(index);
    size_t g = static_cast<size_t>(slot->header.key_length);
    if (r == 1) g = std::min(g, std::strlen(key));
    for (;;) {
        const char *item = current_key_item(index);
        if (item == nullptr) return -1;
        int32_t current = item_record(item);
        if (current == record) return 0;
        if (current > record) return 1;
        int32_t moved = index_skip(index, 1);
        if (moved == 0) return 4;
        if (moved != 1) return -1;
        item = current_key_item(index);
        if (item == nullptr) return -1;
        if (std::memcmp(item_key(item), key, g) != 0) return 1;
    }
}

int16_t i4top(int16_t index) {
    if (index_slot(index) == nullptr) return -1;
    int16_t rc = lock_for_positioning(index);
    if (rc < 0) return rc;
    return to_end(index, false);
}

int16_t i4bottom(int16_t index) {
    if (index_slot(index) == nullptr) return -1;
    int16_t rc = lock_for_positioning(index);
    if (rc < 0) return rc;
    return to_end(index, true);
}

int32_t i4skip(int16_t index, int32_t n) {
    index_stretch_settle(index);
    return index_skip(index, n);
}

}  // extern "C"

int32_t kv::index_skip(int16_t index, int32_t n) {
    if (index_slot(index) == nullptr) return -n;
    if (lock_for_positioning(index) < 0) return -n;
    const int32_t d = n < 0 ? -1 : 1;

    int16_t start = 0;
    if (path_empty(index))
        start = to_end(index, false);
    else if (top_position(index) >= top_count(index))
        start = to_end(index, true);
    if (start < 0) return -n;
    if (start == 3) return 0;

    int32_t r = n;
    while (r != 0) {
        if (!top_is_leaf(index)) {
            // On a separator key: the neighbour is the first key of the
            // right subtree, or the last key of the left one.
            if (d > 0) {
                int16_t &pos = top_position(index);
                if (pos + 1 > top_count(index)) return n - r;
                ++pos;
            }
            int16_t x;
            while ((x = b4down(index, static_cast<int16_t>(-d))) >= 0) {
            }
            if (x < -1) return -n;
            r -= d;
            continue;
        }
        int32_t moved = b4skip(index, r);
        if (moved == r) return n;
        r -= moved;
        for (;;) {
            int16_t up = b4up(index);
            if (up == -2) {
                u4error(950, "i4skip");
                return -n;
            }
            if (up == -1) {
                // Past the root: the end of the index in this direction.
                // Forward, the root's position moves past its last item
                // (after the last key).  Backward, the index goes back onto
                // the first key: the root's position 0 would be a separator
                // in the middle of the index when the root is a branch page.
                if (d < 0) return to_end(index, false) < 0 ? -n : n - r;
                top_position(index) = static_cast<int16_t>(top_position(index) + 1);
                return n - r;
            }
            int16_t &pos = top_position(index);
            if (d > 0 && pos < top_count(index)) break;
            if (d < 0 && pos > 0) {
                --pos;
                break;
            }
        }
        r -= d;
    }
    return n;
}


