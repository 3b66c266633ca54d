// Memo fields as expression values: the memo text that the field of the
// current record image names, read without moving or re-reading the record.
#include <cstring>

#include "expr_internal.h"
#include "memo_internal.h"

namespace kv::expr {

// Evaluation must not position the table (that would write back a changed
// record or blank one that is being appended), so the entry is read by the
// block number in the image, under a read lock of the bytes read.
int32_t memo_text(F4REF ref, char *dest, int32_t room) {
    const memo::Field field = memo::field_of(ref);
    if (!field) return -1;
    const int32_t block = memo::block_of(field);
    if (block <= 0) return 0;
    const int16_t handle = memo::open_memo(field.table_ref, true);
    if (handle < 0) return -1;
    D4TABLE *table = table_slot(field.table_ref);
    if (table == nullptr || table->memo_block_size <= 0 || room <= 0) return -1;
    const int64_t offset = static_cast<int64_t>(block) * table->memo_block_size;
    if (offset > INT32_MAX - room) {
        u4error(140, table->name);
        return -1;
    }

    const int16_t locked = u4lock(handle, static_cast<int32_t>(offset), room, engine().lock_wait);
    if (locked < 0) return -1;
    int32_t text_length = -1;
    const int32_t got = memo::read_at(table, offset, dest, room, table->name);
    if (got >= 0) {
        if (got >= memo::kEntryHeader && memo::get16(dest) == -1) {
            // Block-header entry: text offset and entry length in front.
            const int16_t text_offset = memo::get16(dest + 2);
            const int32_t entry_length = memo::get32(dest + 4);
            if (entry_length < 0 || entry_length > memo::kLongestEntry || text_offset < 0 ||
                text_offset > entry_length) {
                u4error(640, table->name);
            } else {
                text_length = entry_length - text_offset;
                if (entry_length > got && got < room) {
                    // The file ends inside the entry: what is there is the text.
                    text_length = got - text_offset;
                }
                if (text_offset + text_length > room) {
                    text_length = room;  // does not fit: the caller reports it
                } else {
                    std::memmove(dest, dest + text_offset, static_cast<size_t>(text_length));
                }
            }
        } else {
            // End-marker entry: the text runs to the first 0x1A.
            const void *end = std::memchr(dest, memo::kEndMarker, static_cast<size_t>(got));
            text_length =
                end != nullptr ? static_cast<int32_t>(static_cast<const char *>(end) - dest) : got;
            if (end == nullptr && got == room) text_length = room;
        }
    }
    u4unlock(handle, static_cast<int32_t>(offset), room);
    return text_length;
}

}  // namespace kv::expr
