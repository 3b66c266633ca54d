// Memo texts read ahead with a block of records.  A dump or a scan that
// reads every record's memo would otherwise read each record again under
// its lock and each entry with a read of its own; here the entries of a
// block's records are read together, while the block's range lock keeps out
// any writer of those records, so each text belongs to the record image
// read with it.
#include "memo_ahead.h"

#include <algorithm>
#include <cstring>

#include "engine_state.h"
#include "file_io.h"
#include "memo_internal.h"

namespace kv::memo {

namespace {

// The memo file is read in stretches of at least this many bytes.
constexpr int32_t kWindowBytes = 65536;

struct Wanted {
    int32_t block;
    int32_t record;
    int16_t field_offset;
};

// The text of the entry starting at `at` of `bytes`, as read_entry would
// find it in a read of `available` bytes there: false when the entry does
// not end within them (or is damaged), which the usual path then reads.
bool entry_text(const char *at, int32_t available, uint32_t &text, uint32_t &length) {
    if (available < kEntryHeader) return false;
    const bool block_header =
        static_cast<uint8_t>(at[0]) == 0xFF && static_cast<uint8_t>(at[1]) == 0xFF;
    if (!block_header) {
        const void *marker = std::memchr(at, kEndMarker, static_cast<size_t>(available));
        if (marker == nullptr) return false;
        text = 0;
        length = static_cast<uint32_t>(static_cast<const char *>(marker) - at);
        return true;
    }
    const int32_t entry_length = get32(at + 4);
    const int32_t text_offset = static_cast<uint16_t>(get16(at + 2));
    if (entry_length < 0 || entry_length > kLongestEntry || text_offset > entry_length ||
        entry_length > available)
        return false;
    text = static_cast<uint32_t>(text_offset);
    length = static_cast<uint32_t>(entry_length - text_offset);
    return true;
}

}  // namespace

void memo_ahead_drop(int16_t reference) {
    MemoAhead &ahead = table_side(reference).memo_ahead;
    ahead.count = 0;
    ahead.entries.clear();
    ahead.texts.clear();
}

void memo_ahead_fill(D4TABLE *table, int32_t first, int32_t count, const char *records) {
    const int16_t reference = table_reference(table);
    memo_ahead_drop(reference);
    MemoAhead &ahead = table_side(reference).memo_ahead;
    if (!ahead.wanted || table->memo_handle < 0 || count <= 0) return;

    std::vector<Wanted> wanted;
    const size_t width = static_cast<size_t>(table->record_width);
    for (int16_t j = 0; j < table->num_fields; ++j) {
        const D4FIELD &field = table->fields[j];
        if (field.type != 'M') continue;
        for (int32_t k = 0; k < count; ++k) {
            const int32_t block = c4atol(records + k * width + field.offset, field.width);
            if (block > 0) wanted.push_back({block, first + k, field.offset});
        }
    }
    std::sort(wanted.begin(), wanted.end(),
              [](const Wanted &a, const Wanted &b) { return a.block < b.block; });

    const int16_t handle = table->memo_handle;
    const int64_t block_size = table->memo_block_size;
    const int16_t wait = engine().lock_wait;
    size_t next = 0;
    while (next < wanted.size()) {
        // One stretch of the memo file from the next entry wanted, locked
        // against writers while it is read, as a single entry's read is.
        const int64_t start = wanted[next].block * block_size;
        if (start > INT32_MAX - kEntryHeader) break;
        const int32_t span =
            static_cast<int32_t>(std::min<int64_t>(kWindowBytes, INT32_MAX - start));
        ahead.window.resize(static_cast<size_t>(span));
        if (u4lock(handle, static_cast<int32_t>(start), span, wait) < 0) break;
        int32_t got = -1;
        if (u4seek(handle, static_cast<int32_t>(start)) == start)
            got = read_some(handle, ahead.window.data(), span);
        if (u4unlock(handle, static_cast<int32_t>(start), span) < 0 || got < 0) break;

        const size_t before = next;
        while (next < wanted.size()) {
            const int64_t at = wanted[next].block * block_size - start;
            if (at >= got) break;
            uint32_t text = 0, length = 0;
            if (entry_text(ahead.window.data() + at, static_cast<int32_t>(got - at), text,
                           length)) {
                const uint32_t place = static_cast<uint32_t>(ahead.texts.size());
                ahead.texts.insert(ahead.texts.end(), ahead.window.data() + at + text,
                                   ahead.window.data() + at + text + length);
                ahead.entries.push_back(
                    {wanted[next].record, wanted[next].field_offset, wanted[next].block, place,
                     length});
            } else if (at == 0 || got < span) {
                // Longer than a stretch, damaged, or cut off by the file's
                // end: left to the usual read.
            } else {
                break;  // read on from this entry
            }
            ++next;
        }
        if (next == before) ++next;  // nothing taken from this stretch
    }
    std::sort(ahead.entries.begin(), ahead.entries.end(),
              [](const MemoAhead::Entry &a, const MemoAhead::Entry &b) {
                  return a.record != b.record ? a.record < b.record
                                              : a.field_offset < b.field_offset;
              });
    ahead.first = first;
    ahead.count = count;
}

bool memo_ahead_text(const Field &field, int32_t record, char *buffer, int16_t size,
                     int16_t &length) {
    D4TABLE *table = field.table;
    const int16_t reference = table_reference(table);
    MemoAhead &ahead = table_side(reference).memo_ahead;
    const ReadBlock &block = table_side(reference).block;
    const bool in_block = block.count > 0 && record >= block.first &&
                          record - block.first < block.count && table->record_number == record;
    if (!in_block || table->changed || size <= 0) return false;
    ahead.wanted = true;
    if (block_of(field) <= 0) {
        buffer[0] = '\0';
        length = 0;
        return true;
    }
    if (ahead.count == 0 || record < ahead.first || record - ahead.first >= ahead.count)
        return false;
    const int16_t offset = static_cast<int16_t>(field.data - table->record);
    auto found = std::lower_bound(ahead.entries.begin(), ahead.entries.end(), record,
                                  [offset](const MemoAhead::Entry &e, int32_t r) {
                                      return e.record != r ? e.record < r : e.field_offset < offset;
                                  });
    if (found == ahead.entries.end() || found->record != record || found->field_offset != offset ||
        found->block != block_of(field))
        return false;
    const uint32_t n = std::min<uint32_t>(found->length, static_cast<uint32_t>(size - 1));
    std::memcpy(buffer, ahead.texts.data() + found->text, n);
    buffer[n] = '\0';
    length = static_cast<int16_t>(n);
    return true;
}

}  // namespace kv::memo
