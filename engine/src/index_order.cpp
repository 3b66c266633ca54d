// Record positioning in index order, key seeks on a table, and the upkeep of
// every open index when a record is written.
#include "index_order.h"

#include <cstring>
#include <vector>

#include "index_internal.h"
#include "index_stretch.h"
#include "table_internal.h"

namespace kv {
const char *current_key_item(int16_t index);
void numeric_key(const IndexSlot *slot, double value, char *out);
}  // namespace kv

using namespace kv;

namespace {

// c4dtok refuses key lengths of 32 and more, so a buffer of kNumericSeekMax + 1 bytes holds the
// longest key it writes, 31 bytes, and the terminator its callers add.
constexpr int16_t kNumericSeekMax = 32;

// Puts the table after its last record, as an empty position.
void after_end(D4TABLE *table) {
    int32_t count = d4reccount();
    d4blank();
    table = d4ptr();
    // A table of 10 records ends up at number 11 and an empty one at 1, which is how d4seek_key
    // recognises an empty table.
    table->record_number = count + 1;
    table->eof = 1;
}

// The record of the index's current key, read into the image.
int16_t read_current(int16_t index) {
    const char *item = current_key_item(index);
    if (item == nullptr) {
        u4error(950, kv::index_file_text(kv::index_slot(index)).c_str());
        return -1;
    }
    return d4read(item_record(item));
}

// Copies the key of the current record into out (key length bytes).
bool eval_key(int16_t index, char *out) {
    const char *key = i4eval(index);
    if (key == nullptr) return false;
    std::memcpy(out, key, static_cast<size_t>(index_slot(index)->header.key_length));
    // The terminator makes out one byte longer than the key, hence the kMaxKeyLength + 1 buffers
    // of the callers.
    out[index_slot(index)->header.key_length] = '\0';
    return true;
}

// The seek index of the current table, or -1 after reporting 380.
int16_t seek_index(const char *context) {
    D4TABLE *table = current_table_or_report(context);
    if (table == nullptr) return -1;
    int16_t index = i4seek_ref();
    if (index < 0) u4error(380, table->name);
    return index;
}

}  // namespace

namespace kv {

int16_t index_release_locks(D4TABLE *table) {
    int16_t result = 0;
    // The step count bounds the walk, so a damaged list that loops still ends. A failed unlock is
    // remembered but does not keep the later indexes from being released.
    int16_t steps = pool_count(engine().index_pool);
    for (int16_t i = table->index_newest; i >= 0 && steps-- > 0; i = index_prev(i))
        if (i4unlock(i) < 0) result = -1;
    return result;
}

int16_t index_order_top(D4TABLE *table, bool bottom) {
    const int16_t index = table->index_selected;
    int16_t r = bottom ? i4bottom(index) : i4top(index);
    if (r < 0) return r;
    if (r == 0) {
        const char *item = current_key_item(index);
        if (item == nullptr) return -1;
        int16_t go = d4go(item_record(item));
        // A 1 must not reach the caller as it is, because index_order_skip uses 1 for running off
        // the beginning. Here it means the index named a record d4go did not settle on.
        if (go == 1) {
            u4error(335, kv::index_file_text(kv::index_slot(index)).c_str());
            return -1;
        }
        // Only the top starts a run, since stretches serve single steps forward.
        if (go == 0 && !bottom) index_stretch_mark_run(d4ptr());
        return go;
    }
    // With no key in the index the position is both before the first and after the last record, so
    // both flags are set, for the bottom as well.
    after_end(table);
    d4ptr()->bof = 1;
    return 3;
}

int16_t index_order_skip(D4TABLE *table, int32_t count) {
    const int16_t index = table->index_selected;
    if (table->eof) {
        if (count >= 0) {
            d4blank();
            return 3;
        }
        // Going from the end to the last record uses up one step: a skip of -3 becomes d4bottom
        // and -2 more, and a skip of -1 is finished by d4bottom alone. A 3 from d4bottom means
        // there is no record to go back to.
        table->eof = 0;
        int16_t r = d4bottom();
        if (r < 0) return r;
        if (r == 3) return 1;
        ++count;
    }
    if (count == 0) return 0;
    // Any step other than one forward breaks the run a stretch builds on.
    if (count != 1) index_stretch_new_walk(table_reference(d4ptr()));
    if (count == 1) {
        // A walk forward goes by stretches of keys once it is on its way.
        const int16_t served = index_stretch_skip(d4ptr());
        if (served != kStretchNotServed) return served;
    }
    table = d4ptr();
    table->bof = 0;

    // The index's position must be the current record's key.
    const int32_t record = table->record_number;
    const char *item = current_key_item(index);
    bool in_step = item != nullptr && item_record(item) == record;
    if (in_step) {
        int16_t rc = i4lock(index, engine().lock_wait);
        if (rc < 0) return rc;
        // Looked up again because i4lock drops the cached pages when another program changed the
        // file, and the position found before the lock may be gone with them.
        item = current_key_item(index);
        in_step = item != nullptr && item_record(item) == record;
    }
    if (!in_step) {
        // The position is rebuilt from the record itself: it is read again, its key evaluated, and
        // that key and record number searched in the index. -3 tells that the pair was not found
        // there.
        if (d4read(record) < 0) return -1;
        char key[kMaxKeyLength + 1];
        if (!eval_key(index, key)) return -1;
        int16_t r = i4go(index, key, record);
        if (r < 0) return -1;
        if (r != 0) return -3;
    }

    // The steps really made are compared with those asked. For a count of 5, 5 is success, 3 means
    // the keys ran out, and -5, the opposite sign, is a failure.
    int32_t k = index_skip(index, count);
    if (k == count) {
        const int16_t read = read_current(index);
        if (read == 0 && count == 1) index_stretch_mark_run(d4ptr());
        return read;
    }
    if (k == -count) return -1;
    if (count > 0) {
        after_end(d4ptr());
        return 3;
    }
    int16_t r = d4top();
    // Set after d4top, which clears both flags before it positions.
    d4ptr()->bof = 1;
    return r < 0 ? r : 1;
}

int16_t index_write_upkeep(D4TABLE *table, int32_t record) {
    const int16_t width = table->record_width;
    if (d4lseek(record) < 0) return -1;
    table = d4ptr();
    int32_t got = u4huge_read(table->handle, table->record_area, width);
    if (got < 0) return -1;
    if (got != width) return d4go_error(record);
    table = d4ptr();
    if (std::memcmp(table->record_area, table->record, static_cast<size_t>(width)) == 0) return 1;

    // The new image needs a copy of its own, because table->record is overwritten with the stored
    // record while each old key is evaluated and record_area holds that stored record.
    std::vector<char> image(table->record, table->record + width);
    const int16_t reference = table_reference(table);
    // Records count from 1: with a header of 130 bytes and a width of 20, record 3 starts at 130 +
    // 2 * 20 = 170. The product is taken in 64 bits so large files do not overflow it.
    const int64_t offset =
        table->header.header_length + (static_cast<int64_t>(record) - 1) * width;
    bool noted = false;
    char new_key[kMaxKeyLength + 1];
    char old_key[kMaxKeyLength + 1];
    int16_t steps = pool_count(engine().index_pool);
    for (int16_t index = table->index_newest; index >= 0 && steps-- > 0;
         index = index_prev(index)) {
        if (!eval_key(index, new_key)) return -1;
        // The old key is the key of the stored record, evaluated in place of
        // the image.
        table = d4ptr();
        std::memcpy(table->record, table->record_area, static_cast<size_t>(width));
        bool ok = eval_key(index, old_key);
        table = d4ptr();
        // Restored before ok is tested, so that a failed evaluation also leaves the caller's new
        // record in the image.
        std::memcpy(table->record, image.data(), static_cast<size_t>(width));
        if (!ok) return -1;

        IndexSlot *slot = index_slot(index);
        size_t key_length = static_cast<size_t>(slot->header.key_length);
        // An equal key may be skipped only without a filter, whose answer can depend on fields
        // outside the key.
        if (std::memcmp(new_key, old_key, key_length) == 0 && slot->filter == nullptr) continue;
        // Keys move: record and pages are journaled before the first change.
        if (!noted) {
            const int16_t rc = write_journal_note(table_slot(reference), offset, width, false);
            if (rc < 0) return rc;
            noted = true;
        }
        int16_t r = i4remove(index, old_key, record);
        if (r < 0) return r;
        r = i4add(index, new_key, record);
        if (r == 2) {
            u4error(330, kv::index_file_text(kv::index_slot(index)).c_str());
            return -1;
        }
        if (r < 0) return -1;
    }
    return 0;
}

}  // namespace kv

extern "C" {

int16_t c4dtok(int16_t index, double number, char *out) {
    IndexSlot *slot = index_slot(index);
    if (slot == nullptr || out == nullptr || slot->header.key_length >= kNumericSeekMax) return -1;
    numeric_key(slot, number, out);
    return 0;
}

int16_t d4seek_key(int16_t index, const char *key) {
    D4TABLE *table = current_table_or_report("d4seek");
    if (table == nullptr) return -1;
    if (d4changed(table) < 0) return -1;
    table = d4ptr();
    table->bof = 0;
    table->eof = 0;
    index_stretch_new_walk(table_reference(table));
    int16_t r = i4seek(index, key);
    if (r < 0) return r;
    if (r == 3) {
        table = d4ptr();
        after_end(table);
        table = d4ptr();
        // Record number 1 here means a count of 0, so an empty table gets both flags.
        if (table->record_number == 1) table->bof = 1;
        return 3;
    }
    int16_t read = read_current(index);
    // A failed read outranks the seek result; otherwise r goes back unchanged to tell how the key
    // matched.
    return read < 0 ? read : r;
}

int16_t d4seek(const void *key) {
    int16_t index = seek_index("d4seek");
    if (index < 0 || key == nullptr) return -1;
    char type = i4type(index);
    if (type == 'N' || type == 'F') {
        char text[kNumericSeekMax + 1];
        double value;
        // For a numeric index key points to a double, copied bytewise so it needs no alignment;
        // for other types it is text.
        std::memcpy(&value, key, sizeof value);
        if (c4dtok(index, value, text) < 0) return -1;
        text[index_slot(index)->header.key_length] = '\0';
        return d4seek_key(index, text);
    }
    return d4seek_key(index, static_cast<const char *>(key));
}

int16_t d4seek_double(double value) {
    int16_t index = seek_index("d4seek_double");
    if (index < 0) return -1;
    char type = i4type(index);
    char text[kNumericSeekMax + 1];
    if (type == 'N' || type == 'F') {
        if (c4dtok(index, value, text) < 0) return -1;
        text[index_slot(index)->header.key_length] = '\0';
        return d4seek_key(index, text);
    }
    if (type == 'D') {
        c4dt_str(text, &value);
        text[8] = '\0';
        return d4seek_key(index, text);
    }
    // Other key types have no numeric form, so the answer is 3 without a search, and the table's
    // position and flags stay as they were.
    return 3;
}

int16_t d4seek_str(const char *text) {
    int16_t index = seek_index("d4seek_str");
    if (index < 0 || text == nullptr) return -1;
    if (i4type(index) == 'N') {
        char key[kNumericSeekMax + 1];
        int16_t length = static_cast<int16_t>(strnlen(text, kNumericSeekMax));
        std::memcpy(key, text, static_cast<size_t>(length));
        key[length] = '\0';
        // Clipping works on the copy, so the caller's text is not altered.
        c4clip(key, length);
        return d4seek_key(index, key);
    }
    return d4seek_key(index, text);
}

}  // extern "C"
