// The record layouts and index keys of the seven dictionary tables, kept in
// one place so that set-up, checks and every reader agree on them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv::app::dict {

enum class Table { files, fields, index, tabdef, tabfld, relate, forms };

// One field as it is stored: upper-case name, type letter, width, decimals
// and the offset in the record (the deletion flag is byte 0).
struct FieldLayout {
    const char *name;
    char type;
    int16_t width;
    int16_t decimals;
    int16_t offset;
    const char *description;  // the text of the field's own kvfields row
};

struct TableLayout {
    Table table;
    const char *base_name;    // lower case, as the program addresses it ("kvfiles")
    const char *description;  // the text of the table's own kvfiles row
    std::vector<FieldLayout> fields;
    const char *key_expression;
    // The leading fields of the key, in key order; their widths add up to
    // the key length.
    std::vector<const char *> key_fields;
    // The fields that a removal overwrites with the sentinel "zzz...".
    std::vector<const char *> sentinel_fields;

    int16_t record_width() const;  // deletion flag included
    int16_t key_length() const;
    const FieldLayout *field(const std::string &name) const;  // case-insensitive
};

const TableLayout &layout(Table table);
// The seven tables in directory order.
const std::vector<Table> &all_tables();
// The table whose base name this is (any case, trailing blanks ignored).
bool table_by_name(const std::string &base_name, Table &out);

}  // namespace kv::app::dict
