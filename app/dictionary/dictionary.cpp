// Creation of a data directory's dictionary and the registration of tables
// in it.  Each table is created empty with its index, then filled through
// the same row writes that the program's dialogs use.
#include "dictionary/dictionary.h"

#include <cstring>

#include "core/app_state.h"
#include "core/new_files.h"
#include "dictionary/keys.h"
#include "kvengine.h"

namespace kv::app::dict {

namespace {

// Names are built by new_file_path, so the table and its index follow the same naming rule for a
// new file.
std::string path_in(const std::string &dir, const char *base, const char *extension) {
    return new_file_path(dir, base, extension);
}

// Turns a layout into the field list that d4create takes, in the same order, because check_layout
// later compares the fields position by position.
std::vector<D4FIELD> descriptors(const TableLayout &l) {
    std::vector<D4FIELD> out;
    for (const FieldLayout &f : l.fields) {
        // Zeroing the descriptor and copying at most size minus one characters keeps the name
        // terminated. The offset is not filled in here, yet check_layout compares it once the
        // table is opened.
        D4FIELD d{};
        std::strncpy(d.name, f.name, sizeof d.name - 1);
        d.type = f.type;
        d.width = f.width;
        d.decimals = f.decimals;
        out.push_back(d);
    }
    return out;
}

// Creates one empty table with its index; both are closed again.
bool create_pair(const std::string &dir, const TableLayout &l, std::string &error) {
    const std::string table = path_in(dir, l.base_name, ".dbf");
    const std::vector<D4FIELD> fields = descriptors(l);
    if (d4create(table.c_str(), static_cast<int16_t>(fields.size()), fields.data(), 0) < 0) {
        error = "cannot create " + table;
        return false;
    }
    // d4create has left the table open, so a failure from here on must close it before returning.
    if (!mark_new_table(table, app().codepage, &error)) {
        d4close();
        return false;
    }
    const std::string index = path_in(dir, l.base_name, ".ntx");
    // The result is kept in a flag because the table has to be closed whether or not the index
    // could be made.
    const bool indexed = i4index(index.c_str(), l.key_expression, 0, 0) >= 0;
    d4close();
    if (!indexed) error = "cannot create " + index;
    return indexed;
}

}  // namespace

std::vector<std::string> dictionary_file_names() {
    std::vector<std::string> names;
    for (Table t : all_tables()) {
        const std::string base = upper(layout(t).base_name);
        names.push_back(base + ".DBF");
        names.push_back(base + ".NTX");
    }
    return names;
}

std::vector<FieldRow> own_field_rows(Table table) {
    const TableLayout &l = layout(table);
    std::vector<FieldRow> rows;
    for (const FieldLayout &f : l.fields) {
        FieldRow row;
        row.file = upper(l.base_name);
        // The size is taken before the push, so the first field gets sequence 1, the second 2.
        row.sequence = static_cast<int>(rows.size()) + 1;
        row.name = f.name;
        row.type = f.type;
        row.length = f.width;
        row.decimals = f.decimals;
        row.description = f.description;
        rows.push_back(row);
    }
    return rows;
}

bool create_dictionary(const std::string &dir, std::string &error) {
    // All seven pairs must exist before the first row is written, since Dictionary::open fails if
    // one of them is missing.
    for (Table t : all_tables())
        if (!create_pair(dir, layout(t), error)) return false;

    Dictionary dictionary;
    if (!dictionary.open(dir)) {
        error = dictionary.error();
        return false;
    }
    // Each table is described by three kinds of rows: one directory entry, one row per field and a
    // single index row named like the table itself.
    for (Table t : all_tables()) {
        const TableLayout &l = layout(t);
        FileRow entry;
        entry.name = l.base_name;
        entry.description = l.description;
        IndexRow index;
        index.file = l.base_name;
        index.name = l.base_name;
        index.expression = l.key_expression;
        if (!dictionary.register_table(entry, own_field_rows(t), {index})) {
            error = dictionary.error();
            return false;
        }
    }
    // The early returns above need no close, because the destructor of each DictionaryFile closes
    // what it opened.
    dictionary.close();
    return true;
}

bool Dictionary::open(const std::string &dir) {
    close();
    for (Table t : all_tables()) {
        // It is all or nothing: when one pair fails, its message is kept and the pairs opened
        // before it are closed again.
        if (!file(t).open(dir, t)) {
            error_ = file(t).error();
            close();
            return false;
        }
    }
    return true;
}

void Dictionary::close() {
    for (DictionaryFile &f : files_) f.close();
}

bool Dictionary::register_table(const FileRow &entry, const std::vector<FieldRow> &fields,
                                const std::vector<IndexRow> &indexes) {
    // The message names the dictionary table that refused the row, not the table being registered.
    auto failed = [&](Table t) {
        error_ = std::string("cannot write to ") + layout(t).base_name + ".dbf";
        return false;
    };
    // The rows go in as entry, fields, indexes, and the first failure stops the work. Rows already
    // added are not taken back.
    if (file(Table::files).add(entry) < 0) return failed(Table::files);
    int sequence = 0;
    for (FieldRow row : fields) {
        // File name and sequence are set on a copy of the row, so whatever the caller put there is
        // ignored. Three fields get 1, 2 and 3 in the order given.
        row.file = entry.name;
        row.sequence = ++sequence;
        if (file(Table::fields).add(row) < 0) return failed(Table::fields);
    }
    for (IndexRow row : indexes) {
        row.file = entry.name;
        if (file(Table::index).add(row) < 0) return failed(Table::index);
    }
    return true;
}

}  // namespace kv::app::dict
