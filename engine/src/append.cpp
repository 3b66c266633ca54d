// Appending records: under the append lock the current image becomes the new
// last record, its keys go into every open index, and the end marker follows.
#include <cstring>

#include "engine_state.h"
#include "file_io.h"
#include "index_internal.h"
#include "table_internal.h"

namespace {

constexpr char kEndOfFile = 0x1A;

// Adds the image's key to every open index of the table, newest first.
int16_t add_keys(const D4TABLE *table, int32_t record) {
    for (int16_t index = table->index_newest; index >= 0; index = kv::index_prev(index)) {
        const char *key = i4eval(index);
        if (key == nullptr) return -1;
        int16_t rc = i4add(index, key, record);
        if (rc == 2) {
            u4error(330, kv::index_file_text(kv::index_slot(index)).c_str());
            return -1;
        }
        // 0 added, 3 added at the end; other positive results are a key
        // already present in a unique index, which is accepted as it is.
        if (rc < 0) return rc;
    }
    return 0;
}

// Writes the record count into the header as soon as the records are in the
// file, so that a program that trusts the header sees every record whose
// append returned, even if this one is killed before it closes the table.
// The date waits for the close.
int16_t write_count(D4TABLE *table, int32_t count) {
    uint8_t stored[4];
    for (int i = 0; i < 4; ++i)
        stored[i] = static_cast<uint8_t>(static_cast<uint32_t>(count) >> (8 * i));
    if (u4seek(table->handle, 4) != 4) {
        u4error(150, table->name);
        return -1;
    }
    return kv::huge_write(table->handle, stored, 4, table->name) < 0 ? -1 : 0;
}

// An append that returns is stored with its keys: the index pages go now,
// and the journal of the write with them.
int16_t finish_append(int16_t reference, int16_t rc) {
    if (rc < 0 || !kv::engine().write_journal) return rc;
    return kv::write_journal_commit(kv::table_slot(reference));
}

}  // namespace

extern "C" {

int16_t d4append(void) {
    D4TABLE *table = kv::current_table_or_report("d4append()");
    if (table == nullptr || kv::refuses_foreign_format(table, "d4append()")) return -1;
    const int16_t reference = kv::table_reference(table);

    table->bof = 0;
    table->eof = 0;
    table->changed = 0;

    // The append lock (or the whole file) keeps other appenders from counting
    // the same record number.
    if (table->file_lock < 0) {
        if (d4unlock(-1) < 0) return -1;
        int16_t rc = d4lock(0, kv::engine().lock_wait);
        if (rc < 0) return rc;
    }

    int32_t count = d4reccount();
    if (count < 0) return -1;
    table = kv::table_slot(reference);
    const int32_t width = table->record_width;
    // The new record and its end marker must stay inside 32-bit file offsets.
    const int64_t end = table->header.header_length + (static_cast<int64_t>(count) + 1) * width + 1;
    if (end > INT32_MAX) {
        u4error(160, table->name);
        return -1;
    }
    const int32_t record = count + 1;
    table->record_number = record;

    // The record and its keys go in together or not at all.
    if (table->index_newest >= 0) {
        const int16_t noted = kv::write_journal_note(table, end - 1 - width, width + 1, true);
        if (noted < 0) return noted;
    }
    table = kv::table_slot(reference);
    int16_t rc = add_keys(table, record);
    if (rc < 0) return rc;
    table = kv::table_slot(reference);

    if (d4lseek(record) < 0) return -1;
    table = kv::table_slot(reference);
    // The byte after the current image is the record area's closing NUL; it
    // carries the end marker for the one write and is put back afterwards.
    char *image = table->record;
    image[width] = kEndOfFile;
    rc = kv::huge_write(table->handle, image, width + 1, table->name);
    image[width] = '\0';
    // The count is cached only for a record that is really there; after a
    // failed write it is counted again from the file length.
    table->header.record_count = rc < 0 ? -1 : record;
    kv::table_side(reference).keep_header = false;
    if (rc < 0) return -1;
    return finish_append(reference, write_count(table, record));
}

int16_t d4append_records(const char *images, int32_t count, int16_t keys) {
    D4TABLE *table = kv::current_table_or_report("d4append_records()");
    if (table == nullptr) return -1;
    if (count <= 0) return 0;
    const int16_t reference = kv::table_reference(table);
    const int16_t wait = kv::engine().lock_wait;
    table->bof = 0;
    table->eof = 0;
    table->changed = 0;
    if (table->file_lock < 0) {
        if (d4unlock(-1) < 0) return -1;
        int16_t rc = d4lock(0, wait);
        if (rc < 0) return rc;
    }
    const int32_t old_count = d4reccount();
    if (old_count < 0) return -1;
    table = kv::table_slot(reference);
    const int32_t width = table->record_width;
    const int64_t bytes = static_cast<int64_t>(count) * width;
    const int64_t end =
        table->header.header_length + static_cast<int64_t>(old_count) * width + bytes + 1;
    if (end > INT32_MAX || static_cast<int64_t>(old_count) + count > kv::kLockMaxRecord) {
        u4error(160, table->name);
        return -1;
    }
    // The new records' own locks are held while they are written, so that a
    // reader of any of them waits for the whole block.
    const bool lock_records = table->file_lock != 1;
    if (lock_records) {
        int16_t rc = u4lock(table->handle, kv::kLockBase + old_count + 1, count, wait);
        if (rc < 0) return rc;
    }
    auto unlock_records = [&]() -> int16_t {
        D4TABLE *t = kv::table_slot(reference);
        return lock_records ? u4unlock(t->handle, kv::kLockBase + old_count + 1, count) : 0;
    };

    if (keys && table->index_newest >= 0) {
        const int16_t noted = kv::write_journal_note(table, end - 1 - bytes, bytes + 1, true);
        if (noted < 0) {
            unlock_records();
            return noted;
        }
    }
    if (keys) {
        for (int32_t k = 0; k < count; ++k) {
            table = kv::table_slot(reference);
            std::memcpy(table->record, images + static_cast<int64_t>(k) * width,
                        static_cast<size_t>(width));
            table->record_number = old_count + 1 + k;
            int16_t rc = add_keys(table, old_count + 1 + k);
            if (rc < 0) {
                unlock_records();
                return rc;
            }
        }
    }

    table = kv::table_slot(reference);
    int16_t rc = d4lseek(old_count + 1);
    table = kv::table_slot(reference);
    const char end_marker = kEndOfFile;
    if (rc == 0)
        rc = kv::huge_write(table->handle, images, static_cast<int32_t>(bytes), table->name);
    if (rc == 0) rc = kv::huge_write(table->handle, &end_marker, 1, table->name);
    if (unlock_records() < 0) rc = -1;
    table = kv::table_slot(reference);
    table->header.record_count = rc < 0 ? -1 : old_count + count;
    table->record_number = old_count + count;
    std::memcpy(table->record, images + bytes - width, static_cast<size_t>(width));
    kv::table_side(reference).keep_header = false;
    if (rc < 0) return -1;
    return finish_append(reference, write_count(table, old_count + count));
}

int16_t d4append_blank(void) {
    D4TABLE *table = kv::current_table_or_report("d4append_blank()");
    if (table == nullptr) return -1;
    if (d4changed(table) < 0) return -1;
    d4blank();
    return d4append();
}

}  // extern "C"
