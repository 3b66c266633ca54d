// The field tables of the seven dictionary tables.  Offsets are written out
// rather than computed so that a slip in a width shows up as a mismatch.
#include "dictionary/layout.h"

#include <strings.h>

#include <algorithm>

namespace kv::app::dict {

namespace {

// Defines the fixed record layouts of the dictionary tables once and serves them by enum value or
// by name. make_layouts builds the list, layouts keeps it for the life of the program, and layout,
// table_by_name and the TableLayout methods work on its entries. The position of an entry stands
// for its Table value, so entries must be pushed in the order of the enum. Offsets count from 1
// because byte 0 holds the deletion flag, and each field starts where the one before it ends.
std::vector<TableLayout> make_layouts() {
    std::vector<TableLayout> all;
    all.push_back({Table::files,
                   "kvfiles",
                   "Korvane file directory",
                   {
                       {"FILE_NAME", 'C', 8, 0, 1, "Table name"},
                       {"FILE_DESC", 'C', 48, 0, 9, "Table description"},
                   },
                   "FILE_NAME",
                   {"FILE_NAME"},
                   {"FILE_NAME"}});
    // The table name is stored last, at offset 70, yet it leads the key, so the key is not one
    // slice of the record. FIELD_SEQ is text with leading zeros, which makes a byte comparison put
    // "002" before "010".
    all.push_back({Table::fields,
                   "kvfields",
                   "Korvane field definitions",
                   {
                       {"FIELD_SEQ", 'C', 3, 0, 1, "Sequence"},
                       {"FIELD_NAME", 'C', 10, 0, 4, "Field name"},
                       {"FIELD_TYPE", 'C', 1, 0, 14, "Field type (C, N, D, L, M)"},
                       {"FIELD_LEN", 'N', 4, 0, 15, "Field width"},
                       {"FIELD_DEC", 'N', 3, 0, 19, "Decimals"},
                       {"FIELD_DESC", 'C', 48, 0, 22, "Field description"},
                       {"FILE_NAME", 'C', 8, 0, 70, "Table name"},
                   },
                   "FILE_NAME+FIELD_SEQ",
                   {"FILE_NAME", "FIELD_SEQ"},
                   {"FILE_NAME"}});
    // Both key fields are sentinel fields here, while the other tables overwrite only the leading
    // field of their key.
    all.push_back({Table::index,
                   "kvindex",
                   "Korvane index directory",
                   {
                       {"FILE_NAME", 'C', 8, 0, 1, "Table name"},
                       {"INDEX_NAME", 'C', 8, 0, 9, "Index name"},
                       {"INDEX_EXPR", 'C', 64, 0, 17, "Index key expression"},
                   },
                   "FILE_NAME+INDEX_NAME",
                   {"FILE_NAME", "INDEX_NAME"},
                   {"FILE_NAME", "INDEX_NAME"}});
    all.push_back({Table::tabdef,
                   "kvtabdef",
                   "Korvane view definitions",
                   {
                       {"VIEW_FILE", 'C', 8, 0, 1, "Table name"},
                       {"VIEW_NAME", 'C', 6, 0, 9, "View name"},
                       {"VIEW_DESC", 'C', 30, 0, 15, "View description (window title)"},
                       {"VIEW_INDEX", 'C', 8, 0, 45, "Index of the view"},
                       {"VIEW_COLOR", 'C', 6, 0, 53, "Heading colour"},
                       {"VIEW_BOF", 'C', 64, 0, 59, "Begin condition"},
                       {"VIEW_EOF", 'C', 64, 0, 123, "End condition"},
                       {"VIEW_FILT", 'C', 64, 0, 187, "Filter condition"},
                       {"VIEW_SCOPE", 'N', 2, 0, 251, "Scope length"},
                       {"VIEW_QUICK", 'N', 2, 0, 253, "Quick key position"},
                   },
                   "VIEW_FILE+VIEW_NAME",
                   {"VIEW_FILE", "VIEW_NAME"},
                   {"VIEW_FILE"}});
    // FLD_ID holds the 8 characters of the table name followed by the 6 of the view name, as
    // view_id composes them, so its width of 14 has to follow those two widths.
    all.push_back({Table::tabfld,
                   "kvtabfld",
                   "Korvane view columns",
                   {
                       {"FLD_ID", 'C', 14, 0, 1, "Table and view name"},
                       {"FLD_SEQ", 'C', 3, 0, 15, "Column sequence"},
                       {"FLD_HEAD", 'C', 24, 0, 18, "Column heading"},
                       {"FLD_EXPR", 'C', 64, 0, 42, "Field name or expression"},
                       {"FLD_TYPE", 'C', 1, 0, 106, "Column kind (F field, X expression)"},
                   },
                   "FLD_ID+FLD_SEQ",
                   {"FLD_ID", "FLD_SEQ"},
                   {"FLD_ID"}});
    // One pair of tables can have several rows as long as REL_INDEX differs, since all three names
    // form the key of 8 + 8 + 8 = 24 characters.
    all.push_back({Table::relate,
                   "kvrelate",
                   "Korvane join definitions",
                   {
                       {"REL_FILE", 'C', 8, 0, 1, "Starting table"},
                       {"REL_TO", 'C', 8, 0, 9, "Related table"},
                       {"REL_INDEX", 'C', 8, 0, 17, "Index of the related table"},
                       {"REL_FIELD", 'C', 10, 0, 25, "Field sought in that index"},
                       {"REL_TABLE", 'C', 6, 0, 35, "View of the related rows"},
                   },
                   "REL_FILE+REL_TO+REL_INDEX",
                   {"REL_FILE", "REL_TO", "REL_INDEX"},
                   {"REL_FILE"}});
    // FRM_PIC runs up to the table name, and FRM_SPARE fills the gap before
    // the form name: neither is read, new rows leave them blank.
    all.push_back({Table::forms,
                   "kvforms",
                   "Korvane record forms",
                   {
                       {"FRM_ID", 'C', 4, 0, 1, "Control number"},
                       {"FRM_FIELD", 'C', 10, 0, 5, "Field name"},
                       {"FRM_TYPE", 'C', 1, 0, 15, "Field type"},
                       {"FRM_LEN", 'N', 4, 0, 16, "Field width or control count"},
                       {"FRM_DEC", 'N', 3, 0, 20, "Decimals or label width"},
                       {"FRM_CAP", 'C', 48, 0, 23, "Label or form caption"},
                       {"FRM_X", 'N', 4, 0, 71, "X position"},
                       {"FRM_Y", 'N', 4, 0, 75, "Y position"},
                       {"FRM_CX", 'N', 4, 0, 79, "Width"},
                       {"FRM_CY", 'N', 4, 0, 83, "Height"},
                       {"FRM_STYLE", 'C', 10, 0, 87, "Edit control style"},
                       {"FRM_PIC", 'C', 93, 0, 97, "Picture; last page digit in the header"},
                       {"FRM_DBF", 'C', 8, 0, 190, "Table name"},
                       {"FRM_SPARE", 'C', 8, 0, 198, "Reserved"},
                       {"FRM_NAME", 'C', 10, 0, 206, "Form name and page digit"},
                   },
                   "FRM_DBF+FRM_NAME+FRM_ID",
                   {"FRM_DBF", "FRM_NAME", "FRM_ID"},
                   {"FRM_DBF"}});
    return all;
}

// The list is built on the first call and never changed afterwards, so references and pointers
// into it stay valid until the program ends.
const std::vector<TableLayout> &layouts() {
    static const std::vector<TableLayout> all = make_layouts();
    return all;
}

}  // namespace

// Starts at 1 for the deletion flag and adds the widths without looking at the offsets. For
// kvfiles that gives 1 + 8 + 48 = 57, which equals the last offset plus its width, 9 + 48; a wrong
// offset breaks that match.
int16_t TableLayout::record_width() const {
    int width = 1;
    for (const FieldLayout &f : fields) width += f.width;
    return static_cast<int16_t>(width);
}

// Each name in key_fields must also be in fields, because the result of the lookup is used without
// a null test. For kvforms the sum is 8 + 10 + 4 = 22.
int16_t TableLayout::key_length() const {
    int length = 0;
    for (const char *name : key_fields) length += field(name)->width;
    return static_cast<int16_t>(length);
}

// Apart from letter case the name must match exactly: trailing blanks are not removed here, so a
// blank-padded name finds nothing and gives nullptr. The pointer refers to an element of this
// layout's own vector and lives no longer than that.
const FieldLayout *TableLayout::field(const std::string &name) const {
    for (const FieldLayout &f : fields)
        if (strcasecmp(f.name, name.c_str()) == 0) return &f;
    return nullptr;
}

// Uses the enum value as the index, so Table::files reads entry 0 and Table::forms entry 6. No
// range check is made; a new enum value needs its entry in make_layouts at the same position.
const TableLayout &layout(Table table) {
    return layouts()[static_cast<size_t>(table)];
}

// This list is written out separately from make_layouts, so a new table has to be added in both
// places.
const std::vector<Table> &all_tables() {
    static const std::vector<Table> all = {Table::files,  Table::fields, Table::index,
                                           Table::tabdef, Table::tabfld, Table::relate,
                                           Table::forms};
    return all;
}

// The blanks are cut from a copy, so "KVFILES " finds the entry "kvfiles". When nothing matches,
// as with an empty name, the result is false and out keeps its former value.
bool table_by_name(const std::string &base_name, Table &out) {
    std::string name = base_name;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    for (const TableLayout &l : layouts()) {
        if (strcasecmp(l.base_name, name.c_str()) == 0) {
            out = l.table;
            return true;
        }
    }
    return false;
}

}  // namespace kv::app::dict
