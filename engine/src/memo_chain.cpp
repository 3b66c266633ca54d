// The block-header memo writer m4write with its chain of free areas, and
// m4check, which accounts for every block of a memo file in _MDATA.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "memo_internal.h"

// Exported data of the public interface (m4check's block accounting), so it
// lives under its own name rather than in EngineState.
M4DATA _MDATA = {};

namespace kv::memo {

namespace {

// The chain of free areas runs from header bytes 0-3 in increasing block
// order; each area's first 8 bytes hold the next area and its own size in
// blocks.  Past the end of the file lies the last area, of unlimited size.
struct Area {
    int32_t block = 0;
    int32_t next = 0;
    int32_t size = 0;
    bool unlimited = false;
};

// Reads the area that starts at `block`.  0, or -1 after reporting a read
// failure or a damaged chain (an area that is empty or whose successor does
// not lie behind it).
int16_t read_area(D4TABLE *table, int32_t block, Area &area, const char *name) {
    area = Area{};
    area.block = block;
    const int32_t block_size = table->memo_block_size;
    char bytes[8];
    int32_t got = read_at(table, static_cast<int64_t>(block) * block_size, bytes, 8, name);
    if (got < 0) return -1;
    if (got < 8) {
        area.unlimited = true;
        return 0;
    }
    area.next = get32(bytes);
    area.size = get32(bytes + 4);
    if (area.size < 1 ||
        static_cast<int64_t>(area.next) < static_cast<int64_t>(block) + area.size) {
        u4error(950, name);
        return -1;
    }
    return 0;
}

// Writes a chain link: the header's first 4 bytes (block 0), or an area's
// next block and size.
int16_t write_link(D4TABLE *table, int32_t at_block, int32_t next, int32_t size) {
    char bytes[8];
    put32(bytes, next);
    put32(bytes + 4, size);
    return write_at(table, static_cast<int64_t>(at_block) * table->memo_block_size, bytes,
                    at_block == 0 ? 4 : 8);
}

// Blocks the entry at `block` occupies: a block-header entry by its length,
// an end-marker entry (or a damaged header) as one block.  -1 on failure.
int32_t old_entry_blocks(D4TABLE *table, int32_t block) {
    char bytes[8];
    int32_t got = read_at(table, static_cast<int64_t>(block) * table->memo_block_size, bytes, 8,
                          "Reading Memo File:");
    if (got < 0) return -1;
    if (got < 8) {
        u4error(140, "Reading Memo File:");
        return -1;
    }
    if (static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xFF) {
        int32_t length = get32(bytes + 4);
        if (length >= 1 && length <= kLongestEntry)
            return blocks_for(length, table->memo_block_size);
    }
    return 1;
}

// Finds room for an entry of `needed` blocks on the free chain and writes
// it there.  The old entry's blocks join the chain where the walk passes
// them.  Returns the entry's block, or -1.
// With `dry_run` nothing is written: the walk only finds the entry's block.
int32_t place_entry(D4TABLE *table, int32_t old_block, int32_t old_blocks, int32_t needed,
                    const char *entry, int32_t entry_length, const char *name, bool dry_run) {
    // The link that leads to the area looked at: the header's, or the
    // previous area's (with that area's size, written along with it).
    int32_t link_block = 0, link_size = 0, link_next = 0;
    if (read_first_word(table, name, link_next) < 0) return -1;
    int32_t current = link_next;
    bool insert_old = old_block > 0 && old_blocks > 0;
    for (;;) {
        if (current < 1 || current <= link_block) {
            u4error(950, name);
            return -1;
        }
        Area area;
        bool written = true;  // the area's own link is on the file
        if (insert_old && old_block < current && old_block > link_block &&
            static_cast<int64_t>(old_block) + old_blocks <= current) {
            area.block = old_block;
            area.next = current;
            area.size = old_blocks;
            written = false;
            insert_old = false;
            link_next = old_block;
        } else {
            if (insert_old && old_block < current) insert_old = false;  // overlaps: keep out
            if (read_area(table, current, area, name) < 0) return -1;
        }
        if (area.unlimited || area.size >= needed) {
            if (dry_run) return area.block;
            int32_t after = area.block + needed;
            if (area.unlimited) {
                link_next = after;
            } else if (area.size > needed) {
                if (write_link(table, after, area.next, area.size - needed) < 0) return -1;
                link_next = after;
            } else {
                link_next = area.next;
            }
            if (write_link(table, link_block, link_next, link_size) < 0) return -1;
            if (write_at(table, static_cast<int64_t>(area.block) * table->memo_block_size, entry,
                         entry_length) < 0)
                return -1;
            return area.block;
        }
        if (!written && !dry_run) {
            if (write_link(table, area.block, area.next, area.size) < 0) return -1;
            if (write_link(table, link_block, link_next, link_size) < 0) return -1;
        }
        link_block = area.block;
        link_size = area.size;
        link_next = area.next;
        current = area.next;
    }
}

// m4write's steps in the file's layout: an end-marker memo file gets an
// end-marker entry, since the programs that share it read no other; an
// empty text removes the memo in either layout.
int16_t write_in_layout(const Field &f, int32_t record, bool exists, const char *text,
                        int16_t length) {
    if (length > 0 && !block_header_layout(f.table))
        return write_end_marker(f, record, exists, text, length);
    return write_block_header(f, record, exists, text, length);
}

}  // namespace

int32_t place_block_header_entry(D4TABLE *table, int32_t old_block, const char *text,
                                 int16_t length) {
    const char *name = m4name(table_reference(table));
    int32_t old_blocks = 0;
    if (old_block > 0) old_blocks = old_entry_blocks(table, old_block);
    if (old_blocks < 0) return -1;
    std::vector<char> entry(static_cast<size_t>(length) + kEntryHeader);
    entry[0] = entry[1] = static_cast<char>(0xFF);
    put16(entry.data() + 2, kEntryHeader);
    put32(entry.data() + 4, length + kEntryHeader);
    std::memcpy(entry.data() + kEntryHeader, text, static_cast<size_t>(length));
    const int32_t needed = blocks_for(length + kEntryHeader, table->memo_block_size);
    // The walk is made once without writing: an entry that would reach past
    // the 32-bit offsets of the file is refused before any link changes.
    const int32_t block = place_entry(table, old_block, old_blocks, needed, entry.data(),
                                      static_cast<int32_t>(entry.size()), name, true);
    if (block < 0) return -1;
    if (static_cast<int64_t>(block) * table->memo_block_size +
            static_cast<int64_t>(entry.size()) > INT32_MAX) {
        u4error(160, name);
        return -1;
    }
    return place_entry(table, old_block, old_blocks, needed, entry.data(),
                       static_cast<int32_t>(entry.size()), name, false);
}

// Steps of m4write under the memo file lock: place the entry on the free
// chain (an empty text places none), write the block number with leading
// zeros (or blanks) and store the record.  0 or -1 (reported).
int16_t write_block_header(const Field &f, int32_t record, bool exists, const char *text,
                           int16_t length) {
    if (length > 0) {
        const int32_t block = place_block_header_entry(f.table, block_of(f), text, length);
        if (block < 0) return -1;
        c4ltoa(block, f.data, static_cast<int16_t>(-f.width));
    } else {
        std::memset(f.data, ' ', static_cast<size_t>(f.width));
    }
    return store_record(record, exists) < 0 ? -1 : 0;
}

}  // namespace kv::memo

using namespace kv::memo;

extern "C" {

int16_t m4write(F4REF field, int32_t record, const char *text, int16_t length) {
    return write_memo("m4write", field, record, text, length, true, write_in_layout);
}

M4DATA *m4check(F4REF field) {
    _MDATA = M4DATA{};
    Field f = field_of(field);
    if (!f) {
        u4error(270, "m4check");
        return nullptr;
    }
    if (m4open(f.table_ref) < 0) return nullptr;
    Selection selection(f.table_ref);
    D4TABLE *table = f.table;
    const char *name = m4name(f.table_ref);
    const int32_t block_size = table->memo_block_size;
    const int32_t file_length = u4filelength(table->memo_handle);
    if (file_length < 0) {
        u4error(140, name);
        return nullptr;
    }
    const int32_t file_blocks = blocks_for(file_length, block_size);

    int32_t first = 0;
    if (read_first_word(table, name, first) < 0) return nullptr;
    int32_t previous = 0;
    for (int32_t current = first;;) {
        if (current < 1 || current <= previous) {
            u4error(950, name);
            return nullptr;
        }
        Area area;
        if (read_area(table, current, area, name) < 0) return nullptr;
        if (area.unlimited) break;
        ++_MDATA.free_areas;
        _MDATA.free_blocks += area.size;
        if (area.block + area.size == area.next) ++_MDATA.touching_areas;
        previous = current;
        current = area.next;
    }

    const int32_t count = d4reccount();
    if (count < 0) return nullptr;
    std::vector<char> work(static_cast<size_t>(kLongestEntry));
    for (int32_t record = 1; record <= count; ++record) {
        if (d4go(record) < 0) return nullptr;
        const int32_t block = block_of(f);
        if (block <= 0) continue;
        char bytes[8];
        int32_t got = read_at(table, static_cast<int64_t>(block) * block_size, bytes, 8, name);
        if (got < 0) return nullptr;
        if (got >= 8 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
            static_cast<uint8_t>(bytes[1]) == 0xFF) {
            _MDATA.used_blocks += blocks_for(std::max(get32(bytes + 4), 0), block_size);
            continue;
        }
        int16_t length = m4read(field, record, work.data(), static_cast<int16_t>(kLongestEntry));
        if (length < 0) return nullptr;
        _MDATA.used_blocks +=
            blocks_for(static_cast<int64_t>(length) + kEndMarkerBytes, block_size);
    }
    _MDATA.unaccounted_blocks = file_blocks - _MDATA.used_blocks - _MDATA.free_blocks - 1;
    return &_MDATA;
}

}  // extern "C"
