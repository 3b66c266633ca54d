// The index check: walks every item in key order and compares it with the
// record it names, under the table lock so that records cannot change.
#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>
#include <random>
#include <vector>

#include "file_io.h"
#include "index_internal.h"
#include "read_block.h"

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

// The walk gathers items in batches of about this many key bytes; the
// records of a batch are then read in record-number order, many per read.
constexpr size_t kBatchKeyBytes = size_t{1} << 22;
// The most one read of records spans.
constexpr int64_t kSpanBytes = 65536;

// Items of the walk whose keys are still to be compared with their records.
struct Batch {
    std::vector<int32_t> records;
    std::vector<char> keys;  // key_length bytes per item, in walk order
};

// Evaluates the key of the record image now in the table's record buffer
// and compares it with `key`: 0 equal, -5 different, -1 failure.
int32_t compare_key(int16_t index, const char *key, int16_t key_length) {
    const char *computed = i4eval(index);
    if (computed == nullptr) return -1;
    return std::memcmp(computed, key, static_cast<size_t>(key_length)) == 0 ? 0 : -5;
}

// Compares every item of the batch with its record: 0 when all keys agree,
// -5 when one differs, -1 on a failure.  The records are read in
// record-number order, those close together in one read; the table is
// locked whole, so that they cannot change meanwhile.  A read that comes
// short falls back to reading the records one by one, which reports it.
int32_t compare_batch(int16_t index, int16_t reference, const Batch &batch, int16_t key_length) {
    const size_t n = batch.records.size();
    if (n == 0) return 0;
    std::vector<uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return batch.records[a] < batch.records[b]; });
    D4TABLE *t = table_slot(reference);
    const int64_t width = t->record_width;
    const int64_t span_records = std::max<int64_t>(1, kSpanBytes / width);
    std::vector<char> span;
    for (size_t i = 0; i < n;) {
        const int32_t first = batch.records[order[i]];
        size_t j = i;
        while (j + 1 < n && batch.records[order[j + 1]] - first < span_records) ++j;
        const int32_t last = batch.records[order[j]];
        const int64_t length = (static_cast<int64_t>(last) - first + 1) * width;
        t = table_slot(reference);
        const int64_t offset = t->header.header_length + (static_cast<int64_t>(first) - 1) * width;
        span.resize(static_cast<size_t>(length));
        bool whole = offset <= INT32_MAX &&
                     u4seek(t->handle, static_cast<int32_t>(offset)) == offset &&
                     read_some(t->handle, span.data(), static_cast<int32_t>(length)) == length;
        for (size_t k = i; k <= j; ++k) {
            const uint32_t item = order[k];
            const int32_t record = batch.records[item];
            if (whole) {
                t = table_slot(reference);
                std::memcpy(t->record, span.data() + (record - first) * width,
                            static_cast<size_t>(width));
                t->record_number = record;
            } else if (d4go(record) < 0) {
                return -1;
            }
            int32_t rc = compare_key(
                index, batch.keys.data() + item * static_cast<size_t>(key_length), key_length);
            if (rc != 0) return rc;
        }
        i = j + 1;
    }
    return 0;
}


// The fast path of the check compares the index with its table as two
// multisets of (record, key) pairs: a sum of a seeded 128-bit hash of each
// item, walked in key order, against the same sum over every record's
// computed key, read in record order in large sequential reads.  Its cost
// grows with the table, not with the table times the number of batches,
// and it holds no keys in memory.  Any fault, or sums that differ, sends
// the check through the walk that compares batches, which names the fault
// first in key order.
struct PairSum {
    uint64_t seed[2];
    uint64_t lane[2] = {0, 0};
    static uint64_t mix(uint64_t x) {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ULL;
        x ^= x >> 33;
        return x;
    }
    void add(int32_t record, const char *key, int16_t key_length) {
        for (int l = 0; l < 2; ++l) {
            uint64_t h = mix(seed[l] ^ (static_cast<uint64_t>(static_cast<uint32_t>(record)) *
                                        0x9e3779b97f4a7c15ULL));
            int16_t i = 0;
            for (; i + 8 <= key_length; i += 8) {
                uint64_t chunk;
                std::memcpy(&chunk, key + i, 8);
                h = mix(h ^ chunk) * 0x9e3779b97f4a7c15ULL;
            }
            uint64_t tail = 0;
            std::memcpy(&tail, key + i, static_cast<size_t>(key_length - i));
            lane[l] += mix(h ^ tail ^ (static_cast<uint64_t>(key_length) << 56));
        }
    }
    bool operator==(const PairSum &other) const {
        return lane[0] == other.lane[0] && lane[1] == other.lane[1];
    }
};

PairSum seeded_sum() {
    PairSum sum{};
    std::random_device device;
    for (uint64_t &s : sum.seed) s = (static_cast<uint64_t>(device()) << 32) ^ device();
    return sum;
}

// Adds every record's computed key to `sum`, the records read in order,
// up to 1 MB in one read: true when all were read and evaluated.
bool sum_table_keys(int16_t index, int16_t reference, int32_t count, PairSum &sum) {
    D4TABLE *t = table_slot(reference);
    const int64_t width = t->record_width;
    const int64_t per_read = std::max<int64_t>(1, (int64_t{1} << 20) / width);
    std::vector<char> span;
    const int16_t key_length = index_slot(index)->header.key_length;
    for (int64_t first = 1; first <= count; first += per_read) {
        const int64_t n = std::min<int64_t>(per_read, count - first + 1);
        t = table_slot(reference);
        const int64_t offset = t->header.header_length + (first - 1) * width;
        const int64_t length = n * width;
        span.resize(static_cast<size_t>(length));
        if (offset > INT32_MAX || u4seek(t->handle, static_cast<int32_t>(offset)) != offset ||
            read_some(t->handle, span.data(), static_cast<int32_t>(length)) != length)
            return false;
        for (int64_t k = 0; k < n; ++k) {
            t = table_slot(reference);
            std::memcpy(t->record, span.data() + k * width, static_cast<size_t>(width));
            t->record_number = static_cast<int32_t>(first + k);
            const char *computed = i4eval(index);
            if (computed == nullptr) return false;
            sum.add(static_cast<int32_t>(first + k), computed, key_length);
        }
    }
    return true;
}

// The walk of the fast path: order, duplicates and record numbers checked
// item by item, the items summed.  True when the walk met no fault and
// every record has an item; `last` is the record of the last item.
bool walk_and_sum(int16_t index, int32_t count, PairSum &sum, int32_t &last) {
    Bitmap map;
    if (!map.allocate(count)) return false;
    const int16_t key_length = index_slot(index)->header.key_length;
    char previous[kMaxKeyLength];
    int32_t previous_record = 0;
    int32_t seen = 0;
    int32_t moved = i4top(index) == 3 ? 0 : 1;
    while (moved == 1) {
        const char *item = current_key_item(index);
        if (item == nullptr) return false;
        const int32_t record = item_record(item);
        const char *key = item_key(item);
        if (record < 1 || record > count || map.test_and_set(record)) return false;
        if (seen > 0) {
            int order = std::memcmp(previous, key, static_cast<size_t>(key_length));
            if (order > 0 || (order == 0 && previous_record >= record)) return false;
        }
        std::memcpy(previous, key, static_cast<size_t>(key_length));
        previous_record = record;
        ++seen;
        sum.add(record, key, key_length);
        moved = index_skip(index, 1);
    }
    last = previous_record;
    return moved == 0 && seen == count;
}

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

    {
        PairSum walked = seeded_sum();
        PairSum computed = walked;
        int32_t last = 0;
        read_block_drop(slot->table);
        if (walk_and_sum(index, count, walked, last) &&
            sum_table_keys(index, slot->table, count, computed) && walked == computed) {
            // The table is left on the record of the last item, as a walk
            // that reads each record in turn leaves it.
            return d4go(last) < 0 ? -1 : 0;
        }
        top = i4top(index);
        if (top < 0) return -1;
    }

    Bitmap map;
    if (!map.allocate(count)) return -2;

    // Order, duplicates and record numbers are checked as the walk goes; the
    // keys are compared with their records a batch at a time.  A fault found
    // in the walk counts only after the items before it: a key that differs
    // among them is the first fault.
    const int16_t reference = slot->table;
    read_block_drop(reference);
    const int16_t key_length = index_slot(index)->header.key_length;
    const size_t batch_limit =
        std::max<size_t>(1, kBatchKeyBytes / static_cast<size_t>(key_length));
    Batch batch;
    batch.records.reserve(std::min<size_t>(batch_limit, static_cast<size_t>(count)));
    char previous[kMaxKeyLength];
    int32_t previous_record = 0;
    bool first = true;
    int32_t fault = 0;
    int32_t moved = top == 3 ? 0 : 1;
    while (moved == 1) {
        const char *item = current_key_item(index);
        if (item == nullptr) return -1;
        int32_t record = item_record(item);
        const char *key = item_key(item);
        if (record < 1 || record > count) {
            fault = -3;
            break;
        }
        if (map.test_and_set(record)) {
            fault = -4;
            break;
        }
        if (!first) {
            int order = std::memcmp(previous, key, static_cast<size_t>(key_length));
            if (order > 0 || (order == 0 && previous_record >= record)) {
                // The item's own key is compared before its order.
                batch.records.push_back(record);
                batch.keys.insert(batch.keys.end(), key, key + key_length);
                fault = -6;
                break;
            }
        }
        first = false;
        std::memcpy(previous, key, static_cast<size_t>(key_length));
        previous_record = record;
        batch.records.push_back(record);
        batch.keys.insert(batch.keys.end(), key, key + key_length);
        if (batch.records.size() >= batch_limit) {
            int32_t compared = compare_batch(index, reference, batch, key_length);
            if (compared != 0) return compared;
            batch.records.clear();
            batch.keys.clear();
        }
        moved = index_skip(index, 1);
    }
    if (fault == 0 && moved < 0) return -1;
    int32_t compared = compare_batch(index, reference, batch, key_length);
    if (compared != 0) return compared;
    if (fault != 0) return fault;
    // The table is left on the record of the last item, as a walk that
    // reads each record in turn leaves it.
    if (previous_record > 0 && d4go(previous_record) < 0) return -1;
    for (int32_t r = 1; r <= count; ++r)
        if (!map.test(r)) return r;
    return 0;
}

}  // extern "C"
