// Pack and zap: records are moved towards the front of the file in large
// passes through the shared work area, then the file is cut and reindexed.
//
// Records only ever move to a lower position and each pass is read before it
// is written, so a pass that fails halfway leaves every live record intact in
// the file (some possibly twice), the header untouched and the table openable.
#include <cstring>

#include "engine_state.h"
#include "file_io.h"

namespace {

constexpr char kEndOfFile = 0x1A;

// The buffer of one pack or zap: the whole free work area, or the table's
// own two record images when the work area cannot hold one record.
struct PassBuffer {
    char *bytes = nullptr;
    int32_t records = 0;  // records per pass
    bool record_area = false;
};

PassBuffer take_buffer(D4TABLE *table) {
    PassBuffer buffer;
    const int32_t width = table->record_width;
    const int32_t available = d4buf_avail();
    char *area = available >= width ? static_cast<char *>(d4buf_alloc(available, 1)) : nullptr;
    if (area != nullptr) {
        buffer.bytes = area;
        buffer.records = available / width;
    } else {
        buffer.bytes = table->record_area;
        buffer.records = 2;
        buffer.record_area = true;
    }
    return buffer;
}

// Gives the work area back; the record images, when they served as the
// buffer, are blank again.
void release_buffer(const PassBuffer &buffer, int16_t reference) {
    d4buf_reset();
    if (!buffer.record_area) return;
    D4TABLE *table = kv::table_slot(reference);
    if (table == nullptr) return;
    std::memset(table->record_area, ' ', 2 * static_cast<size_t>(table->record_width));
    table->record_area[2 * table->record_width] = '\0';
}

// The common start of pack and zap: the whole file and every index locked,
// changed records written back, the work area free.
int16_t lock_and_flush(int16_t reference) {
    int16_t rc = d4lock_all(kv::engine().lock_wait, 1);
    if (rc < 0) return rc;
    if (d4buf_clear_base(reference) < 0) return -1;
    if (d4buf_clear_lend(0) == -1) return -1;
    d4buf_avail_set();
    return 0;
}

// Reads up to `count` records from record `record` on into the buffer;
// returns the number of whole records read, or -1.
int32_t read_pass(int16_t reference, const PassBuffer &buffer, int32_t record, int32_t count) {
    if (d4lseek(record) < 0) return -1;
    D4TABLE *table = kv::table_slot(reference);
    const int32_t width = table->record_width;
    int32_t got = u4huge_read(table->handle, buffer.bytes, count * width);
    if (got < 0) return -1;
    if (got < width) {
        u4error(140, table->name);
        return -1;
    }
    return got / width;
}

int16_t write_pass(int16_t reference, const PassBuffer &buffer, int32_t record, int32_t count) {
    if (count == 0) return 0;
    if (d4lseek(record) < 0) return -1;
    D4TABLE *table = kv::table_slot(reference);
    return u4huge_write(table->handle, buffer.bytes, count * table->record_width) < 0 ? -1 : 0;
}

int32_t min32(int32_t a, int32_t b) {
    return a < b ? a : b;
}

}  // namespace

extern "C" {

int16_t d4pack(void) {
    D4TABLE *table = kv::current_table_or_report("d4pack()");
    if (table == nullptr) return -1;
    const int16_t reference = kv::table_reference(table);

    int16_t rc = lock_and_flush(reference);
    if (rc < 0) return rc;
    const int32_t count = d4reccount();
    if (count < 0) return -1;
    if (count == 0) return 0;

    table = kv::table_slot(reference);
    const int32_t width = table->record_width;
    const PassBuffer buffer = take_buffer(table);
    int32_t read_at = 1;
    int32_t write_at = 1;
    while (read_at <= count) {
        int32_t got =
            read_pass(reference, buffer, read_at, min32(buffer.records, count - read_at + 1));
        if (got < 0) {
            release_buffer(buffer, reference);
            return -1;
        }
        int32_t kept = 0;
        for (int32_t i = 0; i < got; ++i) {
            const char *from = buffer.bytes + static_cast<size_t>(i) * width;
            if (*from != ' ') continue;
            if (kept != i)
                std::memmove(buffer.bytes + static_cast<size_t>(kept) * width, from, width);
            ++kept;
        }
        // A pass that keeps everything in place needs no write.
        if (!(write_at == read_at && kept == got) &&
            write_pass(reference, buffer, write_at, kept) < 0) {
            release_buffer(buffer, reference);
            return -1;
        }
        write_at += kept;
        read_at += got;
    }
    release_buffer(buffer, reference);
    return d4adjust(kv::table_slot(reference), write_at - 1);
}

int16_t d4zap(int32_t first, int32_t last) {
    D4TABLE *table = kv::current_table_or_report("d4zap()");
    if (table == nullptr) return -1;
    const int16_t reference = kv::table_reference(table);

    int16_t rc = d4lock_all(kv::engine().lock_wait, 1);
    if (rc < 0) return rc;
    const int32_t count = d4reccount();
    if (count < 0) return -1;
    if (last > count) last = count;
    if (first < 1) first = 1;
    if (first > last) return 0;
    if (d4buf_clear_base(reference) < 0 || d4buf_clear_lend(0) == -1) return -1;
    d4buf_avail_set();

    table = kv::table_slot(reference);
    const int32_t removed = last - first + 1;
    const PassBuffer buffer = take_buffer(table);
    for (int32_t read_at = last + 1; read_at <= count;) {
        int32_t got =
            read_pass(reference, buffer, read_at, min32(buffer.records, count - read_at + 1));
        if (got < 0 || write_pass(reference, buffer, read_at - removed, got) < 0) {
            release_buffer(buffer, reference);
            return -1;
        }
        read_at += got;
    }
    release_buffer(buffer, reference);
    return d4adjust(kv::table_slot(reference), count - removed);
}

int16_t d4adjust(D4TABLE *table, int32_t record_count) {
    if (table == nullptr) {
        u4error(240, "d4adjust()");
        return -1;
    }
    const int16_t reference = kv::table_reference(table);
    const int64_t length =
        table->header.header_length + static_cast<int64_t>(record_count) * table->record_width;
    if (record_count < 0 || length >= INT32_MAX) {
        u4error(160, table->name);
        return -1;
    }
    if (u4set_length(table->handle, static_cast<int32_t>(length)) < 0 ||
        u4seek(table->handle, static_cast<int32_t>(length)) < 0) {
        u4error(160, table->name);
        return -1;
    }
    const char end_marker = kEndOfFile;
    if (kv::huge_write(table->handle, &end_marker, 1, table->name) < 0) return -1;
    table->header.record_count = record_count;

    // Reindexing and unlocking act on the current table.
    const int16_t previous = d4select(reference);
    if (i4reindex(-1) < 0) {
        d4select(previous);
        return -1;  // the locks stay held
    }
    int16_t result = 0;
    table = kv::table_slot(reference);
    table->record_number = 1;
    table->bof = 0;
    table->eof = 1;
    table->changed = 0;
    std::memset(table->record, ' ', static_cast<size_t>(table->record_width));
    if (d4unlock(-1) < 0) result = -1;
    d4select(previous);
    return result;
}

}  // extern "C"
