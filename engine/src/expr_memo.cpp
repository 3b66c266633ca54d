// Memo fields as expression values: the memo text that the field of the
// current record image names, read without moving or re-reading the record.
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
    if (memo::open_memo(field.table_ref, true) < 0) return -1;
    D4TABLE *table = table_slot(field.table_ref);
    if (table == nullptr) return -1;
    if (room <= 0) return room;  // no room at all: the caller reports it
    bool cut = false;
    const int32_t length = memo::read_entry(table, block, dest, room, &cut);
    if (length < 0) return -1;
    return cut ? room : length;  // a text that does not fit: the caller reports it
}

}  // namespace kv::expr
