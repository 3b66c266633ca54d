// Walks in index order by stretches.  A run of forward skips takes the keys
// after the current one under one lock of the index, reads their records
// sorted by number under range locks of their lock bytes, and serves them in
// key order from memory; what other programs change meanwhile is checked
// through the index's change counter.
#include "index_stretch.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "index_internal.h"
#include "index_order.h"
#include "table_internal.h"

namespace kv {
const char *current_key_item(int16_t index);
}  // namespace kv

namespace kv {
namespace {

// A stretch starts small (a data window shows a screenful) and doubles
// while the skips go on, up to about 8 MB of images and keys: the more
// records of the table a stretch holds, the more of them lie close enough
// together to come in one read.
constexpr int32_t kFirstEntries = 32;
constexpr int32_t kMostEntries = 65536;
constexpr int32_t kStretchBytes = 8 << 20;
// Records read under one range lock: writers of them wait that long.
constexpr size_t kRecordsPerLock = 128;
// Records this close together come in one read (a read costs more than
// copying this much), up to a read of kSpanBytes.
constexpr int64_t kGapBytes = 4096;
constexpr int64_t kSpanBytes = 65536;

IndexStretch &stretch_of(int16_t reference) {
    return table_side(reference).stretch;
}

int32_t most_entries(const D4TABLE *t, int16_t key_length) {
    const int32_t per_entry = t->record_width + key_length + 16;
    return std::clamp<int32_t>(kStretchBytes / per_entry, kFirstEntries, kMostEntries);
}

void forget_entries(IndexStretch &s) {
    s.index = -1;
    s.count = 0;
    s.at = -1;
}

bool served(const IndexStretch &s, int32_t record) {
    const size_t word = static_cast<size_t>(record) / 64;
    return word < s.served.size() && (s.served[word] >> (record % 64) & 1) != 0;
}

void mark_served(IndexStretch &s, int32_t record) {
    if (record < 0) return;
    const size_t word = static_cast<size_t>(record) / 64;
    if (word >= s.served.size()) s.served.resize(std::max(word + 1, s.served.size() * 2), 0);
    s.served[word] |= uint64_t{1} << (record % 64);
    s.served_any = true;
}

// The key of the current record image in the index, compared with `key`.
// -1 when the key cannot be evaluated (reported).
int key_differs(int16_t index, const char *key, int16_t key_length) {
    const char *now = i4eval(index);
    if (now == nullptr) return -1;
    return std::memcmp(now, key, static_cast<size_t>(key_length)) != 0 ? 1 : 0;
}

// The keys that follow, taken while the index is locked.  `first_current`:
// the index stands on the first key to take, else on the one before it.
// Returns the number taken, or -1.  `on_last` tells whether the index stands
// on the last key taken afterwards.
int32_t take_keys(int16_t index, bool first_current, int32_t want, IndexStretch &s, bool &on_last) {
    const IndexSlot *slot = index_slot(index);
    const int16_t key_length = slot->header.key_length;
    s.records.clear();
    s.keys.clear();
    on_last = false;
    bool take_current = first_current;
    while (static_cast<int32_t>(s.records.size()) < want) {
        if (!take_current) {
            const int32_t moved = index_skip(index, 1);
            if (moved < 0) return -1;
            if (moved == 0) return static_cast<int32_t>(s.records.size());
        }
        take_current = false;
        const char *item = current_key_item(index);
        if (item == nullptr) {
            u4error(950, index_file_text(index_slot(index)).c_str());
            return -1;
        }
        s.records.push_back(item_record(item));
        s.keys.insert(s.keys.end(), item_key(item), item_key(item) + key_length);
    }
    on_last = true;
    return static_cast<int32_t>(s.records.size());
}

// Puts the index on the first key after the stretch's last one (by key,
// then record number: the order of the index).  The index is locked.
// Returns 0 standing on the last key itself, 1 standing on a later key, 3 at
// the end, -1 on failure.
int16_t place_after_last(int16_t index, const IndexStretch &s) {
    const int32_t last = s.count - 1;
    const int16_t key_length = s.key_length;
    const char *last_key = s.keys.data() + static_cast<size_t>(last) * key_length;
    const char *item = current_key_item(index);
    if (item != nullptr && item_record(item) == s.records[last] &&
        index_slot(index)->header.key_length == key_length &&
        std::memcmp(item_key(item), last_key, static_cast<size_t>(key_length)) == 0)
        return 0;
    // Others changed the index, or the index was moved: the last key is
    // looked for again.
    char key[kMaxKeyLength + 1];
    std::memcpy(key, last_key, static_cast<size_t>(key_length));
    key[key_length] = '\0';
    const int16_t r = i4go(index, key, s.records[last]);
    if (r < 0) return -1;
    if (r == 0) return 0;
    if (r == 1 || r == 2) return 1;
    return 3;
}

// The record number and the entry of an element of `order`.
int32_t order_record(uint64_t element) {
    return static_cast<int32_t>(element >> 32);
}
int32_t order_entry(uint64_t element) {
    return static_cast<int32_t>(element & 0xFFFFFFFFu);
}

// Reads the records of the entries order[from, to) (sorted by record
// number) into their images, runs of records close together in one read.
// Entries not read whole stay unread.
int16_t read_images(D4TABLE *t, IndexStretch &s, size_t from, size_t to) {
    const int64_t width = t->record_width;
    const int64_t base = t->header.header_length;
    size_t k = from;
    while (k < to) {
        const int32_t first = order_record(s.order[k]);
        size_t end = k + 1;
        while (end < to) {
            const int32_t next = order_record(s.order[end]);
            const int64_t previous = order_record(s.order[end - 1]);
            if ((next - previous - 1) * width > kGapBytes ||
                (next - first + 1) * width > kSpanBytes)
                break;
            ++end;
        }
        const int32_t last = order_record(s.order[end - 1]);
        const int64_t bytes = (static_cast<int64_t>(last) - first + 1) * width;
        s.span.resize(static_cast<size_t>(bytes));
        const int64_t offset = base + (static_cast<int64_t>(first) - 1) * width;
        if (offset + bytes > INT32_MAX) return 0;  // beyond 32-bit offsets: read one by one
        int32_t got = -1;
        if (u4seek(t->handle, static_cast<int32_t>(offset)) == offset)
            got = u4huge_read(t->handle, s.span.data(), static_cast<int32_t>(bytes));
        if (got < 0) return -1;
        for (size_t j = k; j < end; ++j) {
            const int32_t entry = order_entry(s.order[j]);
            const int64_t at = (static_cast<int64_t>(order_record(s.order[j])) - first) * width;
            if (at + width > got) continue;  // past the end of the file
            std::memcpy(s.images.data() + static_cast<size_t>(entry) * width, s.span.data() + at,
                        static_cast<size_t>(width));
            s.state[entry] = IndexStretch::kRead;
        }
        k = end;
    }
    return 0;
}

// Reads the records of the stretch sorted by number.  With record locks
// (`locks`), each run of records is read under one lock of its range, not
// waiting; a range a writer holds part of is read record by record, and a
// record still held is left unread, to be read (and waited for) when the
// walk reaches it.  Returns 0, -1, or kStretchNotServed when the first lock
// found a journal and put the table back.
int16_t read_stretch(D4TABLE *t, int16_t reference, IndexStretch &s, bool locks) {
    s.order.clear();
    for (int32_t j = 0; j < s.count; ++j)
        if (s.records[j] >= 1 && s.records[j] <= kLockMaxRecord)
            s.order.push_back(static_cast<uint64_t>(s.records[j]) << 32 | static_cast<uint32_t>(j));
    std::sort(s.order.begin(), s.order.end());
    bool checked = !locks;
    const uint32_t generation = s.generation;
    for (size_t k = 0; k < s.order.size(); k += kRecordsPerLock) {
        const size_t end = std::min(s.order.size(), k + kRecordsPerLock);
        if (!locks) {
            if (read_images(t, s, k, end) < 0) return -1;
            continue;
        }
        const int32_t first = order_record(s.order[k]);
        const int32_t length = order_record(s.order[end - 1]) - first + 1;
        int16_t rc = u4lock(t->handle, kLockBase + first, length, 0);
        if (rc == 0 && !checked) {
            checked = true;
            rc = first_lock_checks(t, kLockBase + first, length);
            t = table_slot(reference);
            if (stretch_of(reference).generation != generation) {
                if (rc == 0) u4unlock(t->handle, kLockBase + first, length);
                return kStretchNotServed;
            }
        }
        if (rc == 0) {
            const int16_t read = read_images(t, s, k, end);
            if (u4unlock(t->handle, kLockBase + first, length) < 0 || read < 0) return -1;
            continue;
        }
        if (rc != -2) return -1;
        for (size_t j = k; j < end; ++j) {
            const int32_t record = order_record(s.order[j]);
            rc = u4lock(t->handle, kLockBase + record, 1, 0);
            if (rc == -2) continue;
            if (rc < 0) return -1;
            const int16_t read = read_images(t, s, j, j + 1);
            if (u4unlock(t->handle, kLockBase + record, 1) < 0 || read < 0) return -1;
        }
    }
    return 0;
}

// Takes the next stretch and reads its records.  `from_walk`: the first
// stretch of a walk, which starts behind the current record; else behind the
// last key of the stretch used up.  Returns 0 (entries in place), 3 (no key
// follows), a negative result, or kStretchNotServed.
int16_t fill(D4TABLE *t, bool from_walk) {
    const int16_t reference = table_reference(t);
    const int16_t index = t->index_selected;
    const int16_t rc = i4lock(index, engine().lock_wait);
    if (rc < 0) return rc;
    t = table_slot(reference);
    IndexStretch &s = stretch_of(reference);
    const int16_t key_length = index_slot(index)->header.key_length;

    bool first_current = false;
    int32_t want;
    if (from_walk) {
        const char *item = current_key_item(index);
        if (item == nullptr || item_record(item) != t->record_number) return kStretchNotServed;
        want = kFirstEntries;
    } else {
        const int16_t placed = place_after_last(index, s);
        if (placed < 0) return -1;
        if (placed == 3) return 3;
        first_current = placed == 1;
        want = std::min(s.next_count * 2, most_entries(t, key_length));
    }
    bool on_last = false;
    const int32_t taken = take_keys(index, first_current, want, s, on_last);
    if (taken < 0) return -1;
    t = table_slot(reference);
    s.index = index;
    s.count = taken;
    s.at = -1;
    s.before = t->record_number;
    s.next_count = want;
    s.key_length = key_length;
    s.version = index_slot(index)->header.version;
    if (taken == 0) return 3;

    // The index is let go before any record is locked, as every reader and
    // writer does, unless the whole file is ours.
    const bool covered = t->file_lock == 1;
    const bool locks = !covered && engine().read_lock == 1;
    if (!covered) {
        if (index_release_locks(t) < 0) return -1;
        t = table_slot(reference);
        if (locks && t->locked_record != 0 && d4unlock(1) < 0) return -1;
        t = table_slot(reference);
    }
    s.images.resize(static_cast<size_t>(taken) * static_cast<size_t>(t->record_width));
    s.state.assign(static_cast<size_t>(taken), IndexStretch::kUnread);
    const int16_t read = read_stretch(t, reference, s, locks);
    if (read != 0) return read;
    if (covered) return 0;

    // A writer that moved a key of the stretch changed the index under its
    // lock before it wrote the record, and counts the change when it lets
    // the index go: an unchanged counter now means every image read belongs
    // under its key.  Otherwise each key is compared with its image, and an
    // entry whose record no longer has it is passed over (the record now
    // stands elsewhere in the index).
    const int16_t again = i4lock(index, engine().lock_wait);
    if (again == -1) return -1;
    bool changed = again != 0 || index_slot(index)->header.version != s.version ||
                   index_slot(index)->path_top < 0;
    if (again == 0) {
        t = table_slot(reference);
        if (index_release_locks(t) < 0) return -1;
    }
    if (!changed) return 0;
    t = table_slot(reference);
    const size_t width = static_cast<size_t>(t->record_width);
    for (int32_t j = 0; j < s.count; ++j) {
        if (s.state[j] != IndexStretch::kRead) continue;
        t = table_slot(reference);
        std::memcpy(t->record, s.images.data() + j * width, width);
        const int differs =
            key_differs(index, s.keys.data() + static_cast<size_t>(j) * key_length, key_length);
        if (differs < 0) return -1;
        if (differs) s.state[j] = IndexStretch::kMoved;
    }
    return 0;
}

// Serves entry j: 0 served, 1 passed over (its record stands elsewhere or
// was served already), or a negative result with the position unchanged.
int16_t serve(D4TABLE *t, int16_t reference, int32_t j) {
    IndexStretch &s = stretch_of(reference);
    const int32_t record = s.records[j];
    if (s.state[j] == IndexStretch::kMoved || served(s, record)) return 1;
    if (s.state[j] == IndexStretch::kUnread) {
        // Held by a writer while the stretch was read, beyond the end of the
        // file, or a record number that names none: read now, as a skip key
        // by key would, waiting or failing as the lock settings say.
        const int32_t previous = t->record_number;
        const uint32_t generation = s.generation;
        const int16_t index = s.index;
        const int16_t key_length = s.key_length;
        const std::string key(s.keys.data() + static_cast<size_t>(j) * key_length,
                              static_cast<size_t>(key_length));
        const int16_t rc = read_record(t, record);
        t = table_slot(reference);
        if (rc < 0) {
            t->record_number = previous;
            return rc;
        }
        if (stretch_of(reference).generation != generation) {
            // A plain read now; the walk goes on key by key.
            mark_served(stretch_of(reference), record);
            return 0;
        }
        const int differs = key_differs(index, key.data(), key_length);
        if (differs < 0) return -1;
        t = table_slot(reference);
        IndexStretch &after = stretch_of(reference);
        if (differs) {
            t->record_number = previous;
            after.state[j] = IndexStretch::kMoved;
            return 1;
        }
        after.at = j;
        mark_served(after, record);
        t->bof = 0;
        t->eof = 0;
        return 0;
    }
    const size_t width = static_cast<size_t>(t->record_width);
    std::memcpy(t->record, s.images.data() + static_cast<size_t>(j) * width, width);
    t->record_number = record;
    t->bof = 0;
    t->eof = 0;
    s.at = j;
    mark_served(s, record);
    return 0;
}

// The position after the last key: as the key-by-key skip leaves it.
int16_t at_end(D4TABLE *t) {
    const int16_t reference = table_reference(t);
    index_stretch_drop(reference);
    if (t->file_lock != 1 && index_release_locks(t) < 0) return -1;
    const int32_t count = d4reccount();
    d4blank();
    t = table_slot(reference);
    t->record_number = count + 1;
    t->eof = 1;
    return 3;
}

}  // namespace

int16_t index_stretch_skip(D4TABLE *t) {
    const int16_t reference = table_reference(t);
    const int16_t index = t->index_selected;
    if (t->eof || index < 0) return kStretchNotServed;
    if (engine().read_lock == -1 && t->file_lock != 1) return kStretchNotServed;
    IndexStretch &s = stretch_of(reference);
    bool from_walk;
    if (s.index == index && s.count > 0 &&
        (s.at >= 0 ? s.records[s.at] : s.before) == t->record_number) {
        for (int32_t j = s.at + 1; j < s.count; ++j) {
            const int16_t r = serve(t, reference, j);
            t = table_slot(reference);
            if (r != 1) return r;
        }
        from_walk = false;
    } else if (s.count == 0 && s.run && s.run_index == index && s.run_record == t->record_number) {
        from_walk = true;
    } else {
        return kStretchNotServed;
    }
    // Entries passed over (served already, or moved) are at most one for
    // each record the table holds and each key that moved meanwhile; an
    // index that keeps giving entries beyond that runs in a circle.
    int64_t passed_over = 0;
    const int64_t passing_limit = 2 * static_cast<int64_t>(std::max<int32_t>(d4reccount(), 0)) +
                                  2 * static_cast<int64_t>(kMostEntries);
    for (;;) {
        stretch_of(reference).filling = true;
        const int16_t r = fill(t, from_walk);
        stretch_of(reference).filling = false;
        t = table_slot(reference);
        if (r == 3) return at_end(t);
        if (r == kStretchNotServed) {
            index_stretch_drop(reference);
            return r;
        }
        // A failed fill leaves no stretch: the next skip goes key by key
        // from the current record.
        if (r < 0) {
            forget_entries(stretch_of(reference));
            return r;
        }
        for (int32_t j = 0; j < stretch_of(reference).count; ++j) {
            const int16_t served_rc = serve(t, reference, j);
            t = table_slot(reference);
            if (served_rc != 1) return served_rc;
        }
        passed_over += stretch_of(reference).count;
        if (passed_over > passing_limit) {
            u4error(950, index_file_text(index_slot(index)).c_str());
            forget_entries(stretch_of(reference));
            return -1;
        }
        // Every entry was passed over: the walk goes on after the last one.
        from_walk = false;
    }
}

void index_stretch_mark_run(D4TABLE *t) {
    IndexStretch &s = stretch_of(table_reference(t));
    forget_entries(s);
    // The records served so far belong to a walk through this index.
    if (s.served_index != t->index_selected) index_stretch_new_walk(table_reference(t));
    s.served_index = t->index_selected;
    s.run = true;
    s.run_index = t->index_selected;
    s.run_record = t->record_number;
    mark_served(s, t->record_number);
}

void index_stretch_new_walk(int16_t reference) {
    IndexStretch &s = stretch_of(reference);
    if (s.served_any) std::fill(s.served.begin(), s.served.end(), 0);
    s.served_any = false;
}

void index_stretch_drop(int16_t reference) {
    IndexStretch &s = stretch_of(reference);
    if (s.count == 0 && !s.run) return;
    forget_entries(s);
    s.run = false;
    ++s.generation;
}

void index_stretch_written(int16_t reference, int32_t record) {
    IndexStretch &s = stretch_of(reference);
    if (s.count == 0) return;
    int32_t j = s.at >= 0 && s.records[s.at] == record ? s.at : -1;
    for (int32_t k = 0; j < 0 && k < s.count; ++k)
        if (s.records[k] == record) j = k;
    if (j < 0) return;
    const int16_t key_length = s.key_length;
    const std::string key(s.keys.data() + static_cast<size_t>(j) * key_length,
                          static_cast<size_t>(key_length));
    const int differs = key_differs(s.index, key.data(), key_length);
    IndexStretch &after = stretch_of(reference);
    if (differs != 0) {
        // The record moved in the walk's index: the walk goes on as the
        // key-by-key skip goes on from a moved record.
        index_stretch_drop(reference);
        return;
    }
    const D4TABLE *t = table_slot(reference);
    const size_t width = static_cast<size_t>(t->record_width);
    std::memcpy(after.images.data() + static_cast<size_t>(j) * width, t->record, width);
    after.state[j] = IndexStretch::kRead;
}

char *index_stretch_item(int16_t index) {
    const IndexSlot *slot = index_slot(index);
    if (slot == nullptr || slot->table < 0) return nullptr;
    IndexStretch &s = stretch_of(slot->table);
    if (s.filling || s.index != index || s.count == 0 || s.at < 0) return nullptr;
    // The item as the page held it when the stretch was taken: no child,
    // the record number, the key.
    const size_t key_length = static_cast<size_t>(s.key_length);
    s.item.assign(8 + key_length + 1, '\0');
    const uint32_t record = static_cast<uint32_t>(s.records[s.at]);
    for (int b = 0; b < 4; ++b) s.item[4 + b] = static_cast<char>(record >> (8 * b) & 0xFF);
    std::memcpy(s.item.data() + 8, s.keys.data() + static_cast<size_t>(s.at) * key_length,
                key_length);
    return s.item.data();
}

void index_stretch_settle(int16_t index) {
    const IndexSlot *slot = index_slot(index);
    if (slot == nullptr || slot->table < 0) return;
    const int16_t reference = slot->table;
    IndexStretch &s = stretch_of(reference);
    if (s.filling || s.index != index || s.count == 0) return;
    if (s.at < 0) {
        index_stretch_drop(reference);
        return;
    }
    const int16_t key_length = s.key_length;
    char key[kMaxKeyLength + 1];
    std::memcpy(key, s.keys.data() + static_cast<size_t>(s.at) * key_length,
                static_cast<size_t>(key_length));
    key[key_length] = '\0';
    const int32_t record = s.records[s.at];
    index_stretch_drop(reference);
    // Where the key-by-key skip would have left it: on the current record's
    // item.  When that item is gone the next skip finds its place again.
    i4go(index, key, record);
}

}  // namespace kv
