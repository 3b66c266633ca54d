// The per-table code page rows of kvtabfld, and the program's copy of them.
#include "dictionary/code_page_override.h"

#include <unistd.h>

#include "core/app_state.h"
#include "core/open_by_name.h"
#include "core/open_table.h"
#include "dictionary/dictionary_file.h"
#include "dictionary/keys.h"
#include "kvengine.h"

namespace kv::app::dict {

namespace {

// Both objects belong to the caller: columns works on the table and index references that pair
// holds. The callers declare pair before columns, so columns is destroyed first.
bool open_columns(OpenTable &pair, DictionaryFile &columns) {
    pair = OpenTable::dictionary(app().main_window, "kvtabfld", true, false);
    if (!pair.ok()) return false;
    columns.attach(Table::tabfld, pair.table(), pair.index());
    return true;
}

}  // namespace

bool load_code_page_overrides() {
    AppState &a = app();
    a.codepage_overrides.clear();
    // Clearing and counting up come before kvtabfld is looked for, so a missing or unreadable file
    // also drops the old choices and shows a new generation.
    ++a.codepage_generation;
    // A data directory of older programs may lack kvtabfld: nothing chosen.
    const std::string file = a.data_file("kvtabfld", kTableExtension);
    char found[1024];
    if (u4name_on_disk(file.c_str(), found, sizeof found, nullptr) < 0 || ::access(found, F_OK) != 0)
        return true;
    OpenTable pair;
    DictionaryFile columns;
    if (!open_columns(pair, columns)) return false;
    const TableScope scope = pair.scope();
    columns.select();
    for (int16_t rc = d4top(); rc == 0; rc = d4skip(1)) {
        ColumnRow row;
        // Deleted records are passed over before they are read; a row that cannot be read is
        // passed over too.
        if (d4deleted() == 1 || !columns.at(d4recno(), row)) continue;
        columns.select();
        if (upper(row.view) != kCodePageView || row.expression.empty()) continue;
        // The key is trimmed and upper case, the form set_code_page_override uses as well, so
        // "orders  " and "ORDERS" meet in one entry.
        a.codepage_overrides[upper(trim_right(row.file))] = trim_right(row.expression);
    }
    columns.close();
    return true;
}

bool set_code_page_override(const std::string &table, const std::string &code_page) {
    OpenTable pair;
    DictionaryFile columns;
    if (!open_columns(pair, columns)) return false;
    const TableScope scope = pair.scope();
    ColumnRow row;
    row.file = trim_right(table);
    row.view = kCodePageView;
    row.sequence = 1;
    // When the row exists, get fills it with the stored values, among them the record number that
    // remove and change work on.
    const bool exists = columns.get(row.key(), row);
    bool ok = true;
    if (code_page.empty()) {
        // Going back to the table's own code page without a stored row is no failure: nothing is
        // written and ok stays true.
        if (exists) ok = columns.remove(row.record);
    } else {
        row.heading = "Code page";
        row.expression = code_page;
        row.kind = 'C';
        ok = exists ? columns.change(row) : columns.add(row) > 0;
    }
    columns.close();
    AppState &a = app();
    // The copy in memory changes only after the write has succeeded, so it does not run ahead of
    // the file.
    if (ok) {
        if (code_page.empty())
            a.codepage_overrides.erase(upper(trim_right(table)));
        else
            a.codepage_overrides[upper(trim_right(table))] = code_page;
        ++a.codepage_generation;
    }
    return ok;
}

}  // namespace kv::app::dict
