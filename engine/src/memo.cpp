// Memo files: the .DBT file beside a table, its header, reading entries of
// both layouts, and the end-marker writer m3write with its in-place rewrite.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "file_io.h"
#include "file_paths.h"
#include "memo_ahead.h"
#include "memo_internal.h"

namespace kv::memo {

namespace {

// Where the last full stop of the final path component starts, or the end
// of the name when the component has no extension.
size_t extension_start(const char *name) {
    size_t length = std::strlen(name);
    for (size_t k = length; k > 0; --k) {
        char c = name[k - 1];
        if (c == '.') return k - 1;
        if (c == '/' || c == '\\' || c == ':') break;
    }
    return length;
}

// The memo file name for a table file name: the name without its extension
// and ".DBT", upper case.  `out` holds at least 96 bytes.
void memo_file_name(char *out, const char *table_name) {
    char full[96];
    u4name_full(full, table_name, ".DBF");
    size_t cut = std::min<size_t>(extension_start(full), 90);
    std::memcpy(out, full, cut);
    std::memcpy(out + cut, ".DBT", 5);
    u4upper(out);
}

// The base name as a memo header holds it: at most 8 characters, upper case.
void base_name(char *out, const char *table_name) {
    char full[96];
    u4name_full(full, table_name, ".DBF");
    u4name_part(out, full, 0, 0);
    out[8] = '\0';
    u4upper(out);
}

// The header's name against the table's upper-case base name, at most 8
// characters, case ignored: other programs write the name as the file has it.
// An empty name (NUL-filled, as python-dbf and dBASE III leave it) names no
// other table and is taken.
bool same_base_name(const char *base, const char *stored) {
    if (stored[0] == '\0') return true;
    for (int k = 0; k < 8; ++k) {
        const char c = static_cast<char>(u4toupper(static_cast<unsigned char>(stored[k])));
        if (base[k] != c) return false;
        if (base[k] == '\0') return true;
    }
    return true;
}

char *name_of(D4TABLE *table) {
    char *name = engine().memo_name;
    memo_file_name(name, table->name);
    return name;
}

// The memo file to open: beside the table as it is spelled on disk, with the
// memo extension in the same case ("cust.dbf" gives "cust.dbt"), so that a
// missing memo file is named as other programs would look for it.  It is
// still found in any case.
std::string open_spelling(D4TABLE *table) {
    const std::string table_file = file_failure(table->handle, table->name, 0);
    return creation_spelling(table_file.c_str(), ".DBT", true);
}

// The block size a header gives, when this engine can address it: a size of
// 0 or less, or one so small that block 1 would overlap the header, falls
// back to the one size it writes.
int16_t usable_block_size(int16_t header_value) {
    return header_value >= kHeaderBytes ? header_value : kBlockSize;
}

// Bytes the old end-marker entry at block `block` offers for a rewrite in
// place: whole blocks up to and including the first one holding the end
// marker; a last block cut short by the end of the file counts only with
// the bytes it has.  A block-header entry offers the blocks its length
// covers, since its text need not hold any end marker.  The blocks are
// looked at only until `needed` bytes are found: an entry whose end marker
// lies further (or a memo field pointing into a stretch without one, a
// damaged file) offers at least that much, and the look stays short
// however long the stretch is.  -1 on failure.
int64_t room_in_place(D4TABLE *table, int32_t block, int64_t needed, const char *context) {
    const int32_t block_size = table->memo_block_size;
    std::vector<char> buffer(static_cast<size_t>(block_size));
    int64_t offset = static_cast<int64_t>(block) * block_size;
    int64_t room = 0;
    for (bool first = true;; first = false) {
        int32_t got = read_at(table, offset + room, buffer.data(), block_size, context);
        if (got < 0) return -1;
        if (first && got >= kEntryHeader && static_cast<uint8_t>(buffer[0]) == 0xFF &&
            static_cast<uint8_t>(buffer[1]) == 0xFF) {
            int32_t length = get32(buffer.data() + 4);
            if (length < kEntryHeader || length > kLongestEntry) return 0;
            return static_cast<int64_t>(blocks_for(length, block_size)) * block_size;
        }
        if (std::memchr(buffer.data(), kEndMarker, static_cast<size_t>(got)) != nullptr)
            return room + block_size;
        if (got < block_size) return room + got;
        room += block_size;
        if (room >= needed) return room;
    }
}

// Places an end-marker entry of the text: over the entry at `block` when it
// has room, else at the next free block.  The entry's block, or -1
// (reported).  Runs under the memo file lock.
int32_t place_entry(D4TABLE *table, int32_t block, const char *text, int16_t length) {
    const char *name = name_of(table);
    // Entries are placed in the blocks the readers address: those of the
    // open memo file (512 unless its header says otherwise).
    const int32_t block_size = table->memo_block_size;
    const int64_t entry_bytes = static_cast<int64_t>(length) + kEndMarkerBytes;
    if (block > 0 && entry_bytes > block_size) {
        int64_t room = room_in_place(table, block, entry_bytes, name);
        if (room < 0) return -1;
        if (entry_bytes > room) block = 0;
    }
    if (block <= 0) {
        if (read_first_word(table, name, block) < 0) return -1;
        if (block < 1) {
            // A header without a next free block: append behind the file.
            int32_t file_length = u4filelength(table->memo_handle);
            block = std::max<int32_t>(1, blocks_for(std::max(file_length, 0), block_size));
        }
        // A next free block near the end of the 32-bit range (a damaged
        // header) leaves no room for the entry.
        const int64_t next = static_cast<int64_t>(block) + blocks_for(entry_bytes, block_size);
        if (next > INT32_MAX || next * block_size > INT32_MAX) {
            u4error(160, name);
            return -1;
        }
        char head[5];
        put32(head, static_cast<uint32_t>(next));
        head[4] = static_cast<char>(kEndMarker);
        if (write_at(table, 0, head, 5) < 0) return -1;
    }
    const int64_t offset = static_cast<int64_t>(block) * block_size;
    const char markers[kEndMarkerBytes] = {static_cast<char>(kEndMarker),
                                           static_cast<char>(kEndMarker)};
    if (length > 0 && write_at(table, offset, text, length) < 0) return -1;
    if (write_at(table, offset + length, markers, kEndMarkerBytes) < 0) return -1;
    return block;
}

// m3write's steps in the file's layout.
int16_t write_as_m3(const Field &field, int32_t record, bool exists, const char *text,
                    int16_t length) {
    return block_header_layout(field.table)
               ? write_block_header(field, record, exists, text, length)
               : write_end_marker(field, record, exists, text, length);
}

}  // namespace

// Steps of m3write under the memo file lock: place the entry, write it and
// the record.  0 or -1 (reported).
int16_t write_end_marker(const Field &field, int32_t record, bool exists, const char *text,
                         int16_t length) {
    int32_t block = place_entry(field.table, block_of(field), text, length);
    if (block < 0) return -1;
    c4ltoa(block, field.data, field.width);
    return store_record(record, exists) < 0 ? -1 : 0;
}

bool block_header_layout(const D4TABLE *table) {
    const uint8_t version = table->header.version;
    if ((version & 0x08) != 0 || (version & 0x07) >= 4) return true;
    return table->memo_block_size != kBlockSize;
}

Field field_of(F4REF ref) {
    Field field;
    if (ref < 0) return field;
    field.table_ref = static_cast<int16_t>(static_cast<uint32_t>(ref) >> 16);
    field.table = table_slot(field.table_ref);
    field.data = f4ptr(ref);
    field.width = f4width(ref);
    return field;
}

int32_t block_of(const Field &field) {
    return c4atol(field.data, field.width);
}

int16_t open_memo(int16_t table_ref, bool check_header) {
    if (check_header) return m4open(table_ref);
    D4TABLE *table = table_slot(table_ref);
    if (table == nullptr) {
        u4error(240, "MEMO File: ");
        return -1;
    }
    if (kv::refuses_foreign_format(table, "MEMO File")) return -1;
    if (table->memo_handle >= 0) return table->memo_handle;
    int16_t handle = u4open(open_spelling(table).c_str(), 0);
    if (handle < 0) return -1;
    table->memo_handle = handle;
    // Without the name check the block size still comes from the header, so
    // that every open of one file addresses the same blocks.
    char header[kHeaderBytes];
    const bool read =
        u4seek(handle, 0) == 0 && u4huge_read(handle, header, kHeaderBytes) == kHeaderBytes;
    table->memo_block_size = read ? usable_block_size(get16(header + 20)) : kBlockSize;
    return handle;
}

int32_t read_at(D4TABLE *table, int64_t offset, void *buffer, int32_t count, const char *context) {
    if (offset < 0 || offset > INT32_MAX ||
        u4seek(table->memo_handle, static_cast<int32_t>(offset)) < 0) {
        u4error(140, context);
        return -1;
    }
    return u4huge_read(table->memo_handle, buffer, count);
}

int16_t write_at(D4TABLE *table, int64_t offset, const void *buffer, int32_t count) {
    if (offset < 0 || offset + count > INT32_MAX ||
        u4seek(table->memo_handle, static_cast<int32_t>(offset)) < 0) {
        u4error(160, name_of(table));
        return -1;
    }
    return u4huge_write(table->memo_handle, buffer, count);
}

int16_t position_for_write(int32_t record, bool &exists) {
    exists = record >= 1 && record <= d4reccount();
    if (!exists) {
        d4blank();
        return 0;
    }
    int16_t rc = d4go(record);
    return rc < 0 ? rc : 0;
}

int16_t store_record(int32_t record, bool exists) {
    return exists ? d4write(record) : d4append();
}

int16_t write_memo(const char *routine, F4REF ref, int32_t record, const char *text, int16_t length,
                   bool check_header, Writer write) {
    if (length < 0) length = 0;
    Field f = field_of(ref);
    if (!f || (text == nullptr && length > 0)) {
        u4error(270, routine);
        return -1;
    }
    if (open_memo(f.table_ref, check_header) < 0) return -1;
    memo_ahead_drop(f.table_ref);
    Selection selection(f.table_ref);
    bool exists = false;
    int16_t rc = position_for_write(record, exists);
    if (rc < 0) return rc;
    const int16_t handle = f.table->memo_handle;
    rc = u4lock(handle, 0, kWholeFile, kv::engine().lock_wait);
    if (rc < 0) return rc;
    rc = write(f, record, exists, text, length);
    if (u4unlock(handle, 0, kWholeFile) < 0) return -1;
    return rc < 0 ? -1 : length;
}

int16_t read_first_word(D4TABLE *table, const char *name, int32_t &value) {
    char head[4];
    const int32_t got = read_at(table, 0, head, 4, name);
    if (got < 0) return -1;
    if (got < 4) {
        u4error(140, name);
        return -1;
    }
    value = get32(head);
    return 0;
}

int32_t read_entry(D4TABLE *table, int32_t block, char *buffer, int32_t size, bool *cut) {
    if (cut != nullptr) *cut = false;
    const char *name = name_of(table);
    const int16_t handle = table->memo_handle;
    const int64_t offset = static_cast<int64_t>(block) * table->memo_block_size;
    if (size < 1 || handle < 0) return -1;
    if (offset > INT32_MAX - kEntryHeader) {
        u4error(140, name);
        return -1;
    }
    // An entry near the end of the 32-bit offsets is read (and locked) up to
    // that end only, which is as far as any entry can reach.
    const int32_t span = static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX - offset));
    int16_t rc = u4lock(handle, static_cast<int32_t>(offset), span, kv::engine().lock_wait);
    if (rc < 0) return rc;
    auto fail = [&]() -> int32_t {
        u4unlock(handle, static_cast<int32_t>(offset), span);
        return -1;
    };

    // At least the 8 bytes of an entry header are read; a smaller buffer
    // gets them through a scratch copy so nothing is written past its end.
    char scratch[kEntryHeader];
    char *target = size >= kEntryHeader ? buffer : scratch;
    const int32_t want = std::max<int32_t>(span, kEntryHeader);
    int32_t got = read_at(table, offset, target, want, name);
    if (got < 0) return fail();
    if (target == scratch)
        std::memcpy(buffer, scratch, static_cast<size_t>(std::min<int32_t>(got, size)));

    const bool block_header = got >= kEntryHeader && static_cast<uint8_t>(target[0]) == 0xFF &&
                              static_cast<uint8_t>(target[1]) == 0xFF;
    if (!block_header) {
        // The text ends at the first end marker, or with the bytes read.
        u4unlock(handle, static_cast<int32_t>(offset), span);
        const void *marker = std::memchr(target, kEndMarker, static_cast<size_t>(got));
        int32_t length = marker != nullptr
                             ? static_cast<int32_t>(static_cast<const char *>(marker) - target)
                             : got;
        if (length > size - 1) {
            if (cut != nullptr) *cut = true;
            length = size - 1;
        }
        buffer[length] = '\0';
        return length;
    }

    const int32_t entry_length = get32(target + 4);
    const int32_t text_offset = static_cast<uint16_t>(get16(target + 2));
    if (entry_length < 0 || entry_length > kLongestEntry || text_offset > entry_length) {
        u4error(640, name);
        return fail();
    }
    int32_t text_length = entry_length - text_offset;
    if (text_length > size - 1) {
        if (cut != nullptr) *cut = true;
        text_length = size - 1;
    }
    // Text already in the buffer behind the entry header.
    int32_t have = std::clamp<int32_t>(got - text_offset, 0, text_length);
    if (target == buffer && have > 0)
        std::memmove(buffer, buffer + text_offset, static_cast<size_t>(have));
    else
        have = 0;  // a scratch read held no more than the header
    if (have < text_length) {
        int32_t more =
            read_at(table, offset + text_offset + have, buffer + have, text_length - have, name);
        if (more < 0) return fail();
        have += more;
    }
    u4unlock(handle, static_cast<int32_t>(offset), span);
    buffer[have] = '\0';
    return have;
}

}  // namespace kv::memo

using namespace kv::memo;

extern "C" {

char *m4name(int16_t table) {
    // The result buffer handed to the caller, overwritten by the next call;
    // it stays here rather than in EngineState, as callers hold the pointer.
    static char name[96];
    D4TABLE *slot = kv::table_slot(table);
    if (slot == nullptr) {
        name[0] = '\0';
        return name;
    }
    memo_file_name(name, slot->name);
    return name;
}

int16_t m4open(int16_t table) {
    D4TABLE *slot = kv::table_slot(table);
    if (slot == nullptr) {
        u4error(240, "MEMO File: ");
        return -1;
    }
    if (slot->memo_handle >= 0) return slot->memo_handle;
    if (kv::refuses_foreign_format(slot, "MEMO File")) return -1;
    int16_t handle = u4open(open_spelling(slot).c_str(), 0);
    if (handle < 0) return -1;

    // Reports name the memo file as it is spelled on disk.
    char header[kHeaderBytes];
    if (u4seek(handle, 0) != 0 || u4huge_read(handle, header, kHeaderBytes) != kHeaderBytes) {
        u4error(140, kv::file_failure(handle, name_of(slot), 0).c_str());
        u4close(handle);
        return -1;
    }
    char base[96];
    base_name(base, slot->name);
    if (!same_base_name(base, header + 8)) {
        u4error(620, ("File Name: " + kv::file_failure(handle, name_of(slot), 0)).c_str());
        u4close(handle);
        return -1;
    }
    int16_t block_size = get16(header + 20);
    slot->memo_handle = handle;
    slot->memo_block_size = usable_block_size(block_size);
    return handle;
}

int16_t m4layout(int16_t table) {
    if (kv::table_slot(table) == nullptr) {
        u4error(240, "m4layout");
        return -1;
    }
    if (open_memo(table, false) < 0) return -1;
    return block_header_layout(kv::table_slot(table)) ? 1 : 0;
}

int16_t m3exist(F4REF field) {
    return m4exist(field);
}

int16_t m4exist(F4REF field) {
    Field f = field_of(field);
    return f && block_of(f) > 0 ? 1 : 0;
}

int16_t m3read(F4REF field, int32_t record, char *buffer, int16_t size) {
    Field f = field_of(field);
    if (!f) {
        u4error(270, "m3read");
        return -1;
    }
    if (open_memo(f.table_ref, false) < 0) return -1;
    return m4read(field, record, buffer, size);
}

int16_t m4read(F4REF field, int32_t record, char *buffer, int16_t size) {
    if (size < 0 || buffer == nullptr) return -1;
    Field f = field_of(field);
    if (!f) {
        u4error(270, "m4read");
        return -1;
    }
    Selection selection(f.table_ref);
    // A record of the block read ahead has its memo read with it.
    int16_t ahead = 0;
    if (memo_ahead_text(f, record, buffer, size, ahead)) return ahead;
    if (record > d4reccount()) {
        d4blank();
        if (size > 0) buffer[0] = '\0';
        return 0;
    }
    int16_t rc = d4go(record);
    if (rc < 0) return rc;
    int32_t block = block_of(f);
    if (block <= 0 || size == 0) {
        if (size > 0) buffer[0] = '\0';
        return 0;
    }
    if (m4open(f.table_ref) < 0) return -1;
    return static_cast<int16_t>(read_entry(f.table, block, buffer, size, nullptr));
}

int16_t m3write(F4REF field, int32_t record, const char *text, int16_t length) {
    return write_memo("m3write", field, record, text, length, false, write_as_m3);
}

int16_t m3place(F4REF field, const char *text, int16_t length) {
    if (length < 0) length = 0;
    Field f = field_of(field);
    if (!f || (text == nullptr && length > 0)) {
        u4error(270, "m3place");
        return -1;
    }
    if (length == 0) {
        std::memset(f.data, ' ', static_cast<size_t>(f.width));
        return 0;
    }
    if (open_memo(f.table_ref, false) < 0) return -1;
    memo_ahead_drop(f.table_ref);
    const int16_t handle = f.table->memo_handle;
    int16_t rc = u4lock(handle, 0, kWholeFile, kv::engine().lock_wait);
    if (rc < 0) return rc;
    f = field_of(field);
    const bool block_header = block_header_layout(f.table);
    int32_t block = block_header ? place_block_header_entry(f.table, 0, text, length)
                                 : place_entry(f.table, 0, text, length);
    if (u4unlock(handle, 0, kWholeFile) < 0) return -1;
    if (block < 0) return -1;
    c4ltoa(block, f.data, static_cast<int16_t>(block_header ? -f.width : f.width));
    return length;
}

int16_t m3place_texts(F4REF field, int32_t count, const char *const *texts,
                      const int16_t *lengths, char *const *fields) {
    Field f = field_of(field);
    if (!f || count < 0 ||
        (count > 0 && (texts == nullptr || lengths == nullptr || fields == nullptr))) {
        u4error(270, "m3place_texts");
        return -1;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (lengths[i] < 0 || fields[i] == nullptr || (texts[i] == nullptr && lengths[i] > 0)) {
            u4error(270, "m3place_texts");
            return -1;
        }
        if (lengths[i] == 0) std::memset(fields[i], ' ', static_cast<size_t>(f.width));
    }
    if (open_memo(f.table_ref, false) < 0) return -1;
    memo_ahead_drop(f.table_ref);
    const int16_t handle = f.table->memo_handle;
    int16_t rc = u4lock(handle, 0, kWholeFile, kv::engine().lock_wait);
    if (rc < 0) return rc;
    f = field_of(field);
    D4TABLE *table = f.table;
    const bool block_header = block_header_layout(table);
    const int16_t width = static_cast<int16_t>(block_header ? -f.width : f.width);
    int16_t result = 0;
    if (block_header) {
        for (int32_t i = 0; i < count && result == 0; ++i) {
            if (lengths[i] == 0) continue;
            const int32_t block = place_block_header_entry(table, 0, texts[i], lengths[i]);
            if (block < 0)
                result = -1;
            else
                c4ltoa(block, fields[i], width);
        }
    } else {
        // End-marker entries from the next free block on, each starting on
        // a block of its own, written in one piece after the header names
        // the block behind the last of them.
        const char *name = name_of(table);
        const int32_t block_size = table->memo_block_size;
        int32_t first = 0;
        result = read_first_word(table, name, first);
        if (result == 0 && first < 1) {
            const int32_t file_length = u4filelength(handle);
            first = std::max<int32_t>(1, blocks_for(std::max(file_length, 0), block_size));
        }
        int64_t next = first;
        std::vector<int32_t> blocks(static_cast<size_t>(count), 0);
        for (int32_t i = 0; i < count && result == 0; ++i) {
            if (lengths[i] == 0) continue;
            blocks[static_cast<size_t>(i)] = static_cast<int32_t>(next);
            next += blocks_for(static_cast<int64_t>(lengths[i]) + kEndMarkerBytes, block_size);
            if (next > INT32_MAX || next * block_size > INT32_MAX) {
                u4error(160, name);
                result = -1;
            }
        }
        if (result == 0 && next > first) {
            std::vector<char> entries;
            int64_t end = 0;
            for (int32_t i = 0; i < count; ++i) {
                if (lengths[i] == 0) continue;
                const size_t at = static_cast<size_t>(
                    (static_cast<int64_t>(blocks[static_cast<size_t>(i)]) - first) * block_size);
                end = static_cast<int64_t>(at) + lengths[i] + kEndMarkerBytes;
                entries.resize(static_cast<size_t>(end), '\0');
                std::memcpy(entries.data() + at, texts[i], static_cast<size_t>(lengths[i]));
                entries[at + static_cast<size_t>(lengths[i])] = static_cast<char>(kEndMarker);
                entries[at + static_cast<size_t>(lengths[i]) + 1] = static_cast<char>(kEndMarker);
            }
            char head[5];
            put32(head, static_cast<uint32_t>(next));
            head[4] = static_cast<char>(kEndMarker);
            if (write_at(table, 0, head, 5) < 0 ||
                write_at(table, static_cast<int64_t>(first) * block_size, entries.data(),
                         static_cast<int32_t>(entries.size())) < 0)
                result = -1;
        }
        for (int32_t i = 0; i < count && result == 0; ++i)
            if (lengths[i] > 0) c4ltoa(blocks[static_cast<size_t>(i)], fields[i], width);
    }
    if (u4unlock(handle, 0, kWholeFile) < 0) return -1;
    return result;
}

int16_t m4convert(const char *table_name) {
    if (table_name == nullptr) return -1;
    char name[96];
    memo_file_name(name, table_name);
    int16_t handle = u4open(name, 0);
    if (handle < 0) return -1;
    int32_t file_length = u4filelength(handle);
    char header[kHeaderBytes] = {};
    put32(header, std::max<int32_t>(1, blocks_for(std::max(file_length, 0), kBlockSize)));
    base_name(header + 8, table_name);
    put16(header + 18, 258);
    put16(header + 20, kBlockSize);
    int16_t rc = file_length < 0 || u4seek(handle, 0) != 0 ? -1 : 0;
    if (rc < 0)
        u4error(160, name);
    else
        rc = u4huge_write(handle, header, kHeaderBytes);
    u4close(handle);
    return rc < 0 ? -1 : 0;
}

int16_t m4renamed(const char *table_name) {
    if (table_name == nullptr) return -1;
    char name[96];
    memo_file_name(name, table_name);
    int16_t handle = u4open(name, 0);
    if (handle < 0) return -1;
    char field[10] = {};
    base_name(field, table_name);
    int16_t rc = u4seek(handle, 8) != 8 ? -1 : 0;
    if (rc < 0)
        u4error(160, name);
    else
        rc = u4huge_write(handle, field, sizeof field);
    u4close(handle);
    return rc < 0 ? -1 : 0;
}

int16_t m3edit(void) {
    return 0;
}
int16_t m4edit(void) {
    return 0;
}

}  // extern "C"
