// The index check: walks every item in key order and compares it with the
// record it names, under the table lock so that records cannot change.
#include <cstring>
#include <new>
#include <vector>

#include "index_internal.h"

namespace kv {
const char *current_key_item(int16_t index);
}

using namespace kv;

namespace {

// The check bitmap: one bit per record, as large as the table needs (a
// table of 2^31 records takes 256 MB), freed on every return.
struct Bitmap {
    std::vector<uint8_t> store;
    uint8_t *bits = nullptr;
    bool allocate(int32_t count) {
        try {
            store.assign(static_cast<size_t>(count - 1) / 8 + 2, 0);
        } catch (const std::bad_alloc &) {
            return false;
        }
        bits = store.data();
        return true;
    }
    bool test_and_set(int32_t record) {
        uint8_t mask = static_cast<uint8_t>(1u << ((record - 1) % 8));
        uint8_t &byte = bits[(record - 1) / 8];
        bool was = (byte & mask) != 0;
        byte |= mask;
        return was;
    }
    bool test(int32_t record) const { return (bits[(record - 1) / 8] >> ((record - 1) % 8)) & 1; }
};

}  // namespace

extern "C" {

int32_t i4check(int16_t index) {
    IndexSlot *slot = index_slot(index);
    if (slot == nullptr) return -1;
    d4select(slot->table);
    D4TABLE *table = d4ptr();
    if (table == nullptr) return -1;
    i4select(index);
    int16_t rc = d4lock(-1, engine().lock_wait);
    if (rc < 0) return rc;
    rc = i4lock(index, engine().lock_wait);
    if (rc < 0) return rc;

    int32_t count = d4reccount();
    if (count < 0) return -1;
    // A changed record goes to the file before the walk, so that reading
    // records does not write one and move keys under the walk.
    if (d4changed(d4ptr()) < 0) return -1;
    // The walk starts on the index's first item rather than on its record:
    // an item naming a record outside the table must give -3 (and keys of an
    // empty table too), not a failed read.
    int16_t top = i4top(index);
    if (top < 0) return -1;
    if (count == 0) return top == 3 ? 0 : -3;

    Bitmap map;
    if (!map.allocate(count)) return -2;

    const int16_t key_length = index_slot(index)->header.key_length;
    char previous[kMaxKeyLength];
    int32_t previous_record = 0;
    bool first = true;
    int32_t moved = top == 3 ? 0 : 1;
    while (moved == 1) {
        const char *item = current_key_item(index);
        if (item == nullptr) return -1;
        int32_t record = item_record(item);
        char key[kMaxKeyLength];
        std::memcpy(key, item_key(item), static_cast<size_t>(key_length));
        if (record < 1 || record > count) return -3;
        if (d4go(record) < 0) return -1;
        if (map.test_and_set(record)) return -4;
        const char *computed = i4eval(index);
        if (computed == nullptr) return -1;
        if (std::memcmp(computed, key, static_cast<size_t>(key_length)) != 0) return -5;
        if (!first) {
            int order = std::memcmp(previous, key, static_cast<size_t>(key_length));
            if (order > 0 || (order == 0 && previous_record >= record)) return -6;
        }
        first = false;
        std::memcpy(previous, key, static_cast<size_t>(key_length));
        previous_record = record;
        moved = i4skip(index, 1);
    }
    if (moved < 0) return -1;
    for (int32_t r = 1; r <= count; ++r)
        if (!map.test(r)) return r;
    return 0;
}

}  // extern "C"
