// Opening and closing tables: a .DBF header becomes a table slot with field
// descriptors and a record area; closing writes the header's date and count.
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "engine_state.h"
#include "journal.h"
#include "file_io.h"
#include "table_internal.h"

namespace {

constexpr int32_t kHeaderLimit = 32767;  // longest header and record accepted
constexpr int32_t kFixedHeader = 32;     // bytes before the first field descriptor
constexpr int32_t kDescriptor = 32;      // bytes of one field descriptor in the file
constexpr uint8_t kTerminator = 0x0D;

uint16_t get16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The caller's spelling of the file, completed with the default extension
// when its last component has none.  The file is opened under this spelling
// (directories as given), while the slot keeps the upper-cased name.
std::string open_spelling(const char *name) {
    std::string text(name);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    size_t component = text.find_last_of("/\\");
    size_t start = component == std::string::npos ? 0 : component + 1;
    if (text.find('.', start) == std::string::npos) text += ".DBF";
    return text;
}

// Everything an open takes before the slot is complete; released as a whole
// when any step fails.
struct PendingOpen {
    int16_t slot = -1;
    int16_t old_newest = -1;
    int16_t handle = -1;
    D4FIELD *fields = nullptr;
    char *record_area = nullptr;

    void abandon() {
        if (record_area != nullptr) h4free_memory(record_area);
        if (fields != nullptr) h4free_memory(fields);
        if (handle >= 0) u4close(handle);
        if (slot >= 0) {
            h4free(&kv::engine().table_pool, slot);
            kv::engine().newest_table = old_newest;
        }
    }
};

int16_t fail(PendingOpen &open) {
    open.abandon();
    return -1;
}

// Fills the pending open's descriptors from the header bytes and returns the
// record length the fields take, or -1 after reporting 200 (a descriptor cut
// off by the header length), 260 or an allocation failure.
int32_t build_fields(PendingOpen &open, const uint8_t *header, int32_t header_length,
                     int16_t &num_fields, const char *name) {
    int32_t count = 0;
    int32_t at = kFixedHeader;
    for (; at + kDescriptor <= header_length; at += kDescriptor) {
        if (header[at] == kTerminator) break;
        ++count;
    }
    // Behind the last whole descriptor comes the terminator or the end of
    // the header; anything else is a descriptor the header length cuts off.
    if (at < header_length && header[at] != kTerminator) {
        u4error(200, name);
        return -1;
    }
    num_fields = static_cast<int16_t>(count);

    // One descriptor at least, so that the array pointer is always valid.
    size_t bytes = sizeof(D4FIELD) * static_cast<size_t>(count > 0 ? count : 1);
    open.fields = static_cast<D4FIELD *>(h4alloc(static_cast<uint16_t>(bytes)));
    if (open.fields == nullptr) return -1;

    int32_t record_length = 1;
    for (int32_t j = 0; j < count; ++j) {
        const uint8_t *d = header + kFixedHeader + j * kDescriptor;
        D4FIELD &field = open.fields[j];
        std::memcpy(field.name, d, 10);
        field.name[10] = '\0';
        u4upper(field.name);
        field.type = static_cast<char>(d[11]);
        int32_t width;
        if (field.type == 'C') {
            width = get16(d + 16);
            field.decimals = 0;
        } else {
            width = d[16];
            field.decimals = d[17];
        }
        field.offset = static_cast<int16_t>(record_length);
        record_length += width;
        if (record_length > kHeaderLimit) {
            u4error(260, name);
            return -1;
        }
        field.width = static_cast<int16_t>(width);
    }
    return record_length;
}

// A journal beside the table means a pack, zap or run of appends is at work
// or was killed: the whole lock range is waited for, and what the journal
// saved is put back before the header is read (journal.h).
int16_t recover_at_open(int16_t handle) {
    const std::string anchor = kv::journal_anchor(handle);
    if (anchor.empty() || !kv::journal_present(anchor)) return 0;
    if (u4lock(handle, kv::kLockBase, kv::kWholeFileLength, 1) != 0) return -1;
    const int recovered = kv::journal_recover(anchor);
    const int error = errno;
    u4unlock(handle, kv::kLockBase, kv::kWholeFileLength);
    if (recovered >= 0) return 0;
    u4error(160, kv::file_failure(-1, kv::journal_name(anchor).c_str(), error).c_str());
    return -1;
}

// The open table whose file `handle` names too, or -1.
int16_t open_under_another_name(int16_t handle, int16_t own_slot) {
    char *pool = kv::engine().table_pool;
    int16_t steps = pool == nullptr ? 0 : kv::pool_count(pool);
    for (int16_t t = kv::engine().newest_table; t >= 0 && steps-- > 0;) {
        const D4TABLE *table = kv::table_slot(t);
        if (table == nullptr) break;
        if (t != own_slot && kv::same_file(table->handle, handle)) return t;
        t = table->prev;
    }
    return -1;
}

int16_t open_table(const char *name, int16_t mode) {
    kv::EngineState &e = kv::engine();
    if (e.init_pending && d4init() < 0) return -1;
    if (name == nullptr) {
        u4error(120, "");
        return -1;
    }
    if (e.table_pool == nullptr) {
        u4error(950, "d4use");
        return -1;
    }

    // A table is never opened twice: the open one is selected instead.
    int16_t existing = d4ref(name);
    if (existing >= 0) {
        d4select(existing);
        return existing;
    }

    char full[96];
    u4name_full(full, name, ".DBF");
    full[79] = '\0';

    PendingOpen open;
    open.old_newest = e.newest_table;
    open.slot = h4get(&e.table_pool, e.newest_table);
    if (open.slot < 0) {
        open.slot = -1;
        return -1;
    }
    e.newest_table = open.slot;

    open.handle = u4open(open_spelling(name).c_str(), mode);
    if (open.handle < 0) return fail(open);
    // The same file under another name (a link) is the table already open.
    existing = open_under_another_name(open.handle, open.slot);
    if (existing >= 0) {
        fail(open);
        d4select(existing);
        return existing;
    }
    if (recover_at_open(open.handle) < 0) return fail(open);
    for (int attempt = 0;; ++attempt) {
        if (kv::open_lock_share(open.handle, full, e.lock_wait) < 0) return fail(open);
        // A table replaced while this open waited (a create over it, a
        // restructure) is opened again under its name.
        struct stat info;
        if (attempt >= 10 || ::fstat(open.handle, &info) != 0 || info.st_nlink > 0) break;
        u4close(open.handle);
        open.handle = u4open(open_spelling(name).c_str(), mode);
        if (open.handle < 0) return fail(open);
    }
    // Reports about the file's contents name it as it is on disk.
    const std::string disk_name = kv::file_failure(open.handle, full, 0);
    const char *const on_disk = disk_name.c_str();

    uint8_t start[10];
    if (u4seek(open.handle, 0) != 0 || u4huge_read(open.handle, start, 10) != 10) {
        u4error(200, on_disk);
        return fail(open);
    }
    int32_t header_length = get16(start + 8);
    // Shorter than the fixed part, the header would share bytes with record 1.
    if (header_length > kHeaderLimit || header_length < kFixedHeader) {
        u4error(200, on_disk);
        return fail(open);
    }

    std::unique_ptr<uint8_t[]> header(new (std::nothrow) uint8_t[header_length]);
    if (header == nullptr) {
        u4error(900, on_disk);
        return fail(open);
    }
    if (u4seek(open.handle, 0) != 0 ||
        u4huge_read(open.handle, header.get(), header_length) != header_length) {
        u4error(200, on_disk);
        return fail(open);
    }

    int16_t num_fields = 0;
    int32_t fields_length = build_fields(open, header.get(), header_length, num_fields, on_disk);
    if (fields_length < 0) return fail(open);
    // Records are addressed with the header's record length, which other
    // writers may make longer than the fields; the fields must fit in it.
    const int32_t record_length = get16(header.get() + 10);
    if (record_length < fields_length) {
        u4error(200, on_disk);
        return fail(open);
    }
    if (record_length > kHeaderLimit) {
        u4error(260, on_disk);
        return fail(open);
    }

    int32_t area_size = 2 * record_length + 1;
    open.record_area = static_cast<char *>(h4alloc(static_cast<uint16_t>(area_size)));
    if (open.record_area == nullptr) return fail(open);
    std::memset(open.record_area, ' ', static_cast<size_t>(area_size - 1));
    open.record_area[area_size - 1] = '\0';

    // The pool does not move after h4get, so the slot address is stable now.
    D4TABLE *t = kv::pool_entry<D4TABLE>(e.table_pool, open.slot);
    std::memset(t->name, 0, sizeof t->name);
    std::memcpy(t->name, full, strnlen(full, sizeof t->name - 1));
    u4upper(t->name);
    t->handle = open.handle;
    t->locked_record = 0;
    t->file_lock = -1;
    t->record_number = 1;
    t->bof = 0;
    t->eof = 1;
    t->memo_handle = -1;
    t->memo_block_size = 0;
    t->record_width = static_cast<int16_t>(record_length);
    t->record_area = open.record_area;
    t->record = open.record_area + record_length;
    t->changed = 0;
    t->num_fields = num_fields;
    t->fields = open.fields;
    t->index_newest = -1;
    t->index_selected = -1;
    t->header.version = start[0];
    t->header.year = start[1];
    t->header.month = start[2];
    t->header.day = start[3];
    t->header.record_count = -1;  // counted on demand from the file length
    t->header.header_length = static_cast<int16_t>(header_length);

    kv::table_side(open.slot) = kv::TableSide{};
    e.current_table = open.slot;
    return open.slot;
}

// Writes today's date and the record count into header bytes 1 to 7.
int16_t write_header_date(D4TABLE *t, int32_t count) {
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    t->header.year = static_cast<uint8_t>(local.tm_year);
    t->header.month = static_cast<uint8_t>(local.tm_mon + 1);
    t->header.day = static_cast<uint8_t>(local.tm_mday);

    uint8_t bytes[7] = {t->header.year, t->header.month, t->header.day};
    uint32_t value = static_cast<uint32_t>(count);
    for (int i = 0; i < 4; ++i) bytes[3 + i] = static_cast<uint8_t>(value >> (8 * i));
    if (u4seek(t->handle, 1) != 1) {
        u4error(160, t->name);
        return -1;
    }
    return kv::huge_write(t->handle, bytes, 7, t->name) < 0 ? -1 : 0;
}

}  // namespace

extern "C" {

int16_t d4use(const char *name) {
    return open_table(name, 0);
}

int16_t d4use_excl(const char *name) {
    int16_t reference = open_table(name, 4);
    if (reference < 0) return -1;
    return d4lock(-1, 1) < 0 ? -1 : reference;
}

int16_t d4close(void) {
    kv::EngineState &e = kv::engine();
    D4TABLE *t = kv::current_table_or_report("d4close");
    if (t == nullptr) return -1;
    int16_t reference = kv::table_reference(t);
    bool failed = false;

    if (d4flush(reference) < 0) failed = true;
    if (d4buf_total(0, 0, 1) < 0) failed = true;

    while (t->index_newest >= 0) {
        int16_t index = t->index_newest;
        if (i4close(index) < 0) failed = true;
        t = kv::table_slot(reference);
        // An index that would not leave the chain would hold the loop forever.
        if (t->index_newest == index) {
            failed = true;
            break;
        }
    }
    d4select(reference);  // the locks and the header below are this table's
    if (t->memo_handle != -1) {
        u4close(t->memo_handle);
        t->memo_handle = -1;
    }

    // A table that was only read is left as it was.  After a change, under
    // the append lock the count comes from the file length, unless an append
    // of ours already knows it.
    if (kv::handle_written(t->handle)) {
        if (d4lock(0, 1) < 0) failed = true;
        int32_t count = d4reccount();
        if (count < 0) {
            failed = true;  // the header keeps its old count rather than a wrong one
        } else if (kv::table_side(reference).keep_header) {
            // Appends that were undone left the header as it was before them.
        } else if (write_header_date(t, count) < 0) {
            failed = true;
        }
    }
    if (d4unlock(-1) < 0) failed = true;

    t = kv::table_slot(reference);
    kv::table_side(reference) = kv::TableSide{};
    int16_t handle = t->handle;
    h4free_memory(t->record_area);
    h4free_memory(t->fields);
    t->record_area = t->record = nullptr;
    t->fields = nullptr;
    t->num_fields = 0;

    int16_t neighbour = h4free(&e.table_pool, reference);
    if (e.newest_table == reference) e.newest_table = neighbour >= 0 ? neighbour : -1;
    e.current_table = e.newest_table;
    u4close(handle);
    return failed ? -1 : 0;
}

int16_t d4close_all(void) {
    while (kv::table_slot(kv::engine().current_table) != nullptr) {
        if (d4close() < 0) return -1;
    }
    return 0;
}

D4FIELD *d4fields(void) {
    D4TABLE *t = kv::current_table_or_report("d4fields");
    return t == nullptr ? nullptr : t->fields;
}

}  // extern "C"
