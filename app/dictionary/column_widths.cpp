// The kept column widths of views in kvtabfld.
#include "dictionary/column_widths.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/app_state.h"
#include "core/open_table.h"
#include "dictionary/dictionary_file.h"
#include "dictionary/keys.h"
#include "kvengine.h"

namespace kv::app::dict {

namespace {


// The name is padded to a fixed width and the place has leading zeros, so load_view_widths can
// split the heading by position: view "custv", place 3 gives "CUSTV 003".
std::string place_heading(const std::string &view, int place) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03d", place);
    return pad(upper(trim_right(view)), kViewNameWidth) + digits;
}

// The width rows of the table, read with kvtabfld open.
std::vector<ColumnRow> width_rows(DictionaryFile &columns, const std::string &table) {
    // The rows are found by table and "#W" alone, so those of the table's other views come along;
    // the callers pick theirs by the heading.
    return columns.rows<ColumnRow>(view_id(trim_right(table), kWidthsView));
}

}  // namespace

std::map<int, int> load_view_widths(const std::string &table, const std::string &view) {
    std::map<int, int> widths;
    OpenTable pair = OpenTable::dictionary(app().main_window, "kvtabfld", true, false);
    if (!pair.ok()) return widths;
    const TableScope scope = pair.scope();
    DictionaryFile columns;
    if (!columns.attach(Table::tabfld, pair.table(), pair.index())) return widths;
    const std::string wanted = pad(upper(trim_right(view)), kViewNameWidth);
    for (const ColumnRow &row : width_rows(columns, table)) {
        // Padding the heading first gives even a short one enough characters for the substr below,
        // which would throw if it began past the end.
        const std::string heading = pad(upper(row.heading), kViewNameWidth + 3);
        if (heading.compare(0, kViewNameWidth, wanted) != 0) continue;
        const int place = std::atoi(heading.substr(kViewNameWidth, 3).c_str());
        const int cells = std::atoi(row.expression.c_str());
        // atoi gives 0 for text without a number, so a blank or unreadable place or width is left
        // out here. If two rows name one place, the later one counts.
        if (place > 0 && cells > 0) widths[place] = cells;
    }
    columns.close();
    return widths;
}

bool save_view_width(const std::string &table, const std::string &view, int place, int cells) {
    OpenTable pair = OpenTable::dictionary(app().main_window, "kvtabfld", true, false);
    if (!pair.ok()) return false;
    const TableScope scope = pair.scope();
    DictionaryFile columns;
    if (!columns.attach(Table::tabfld, pair.table(), pair.index())) return false;
    const std::string heading = place_heading(view, place);
    ColumnRow found;
    int last_sequence = 0;
    for (const ColumnRow &row : width_rows(columns, table)) {
        // The sequence is shared by the width rows of the table's views, so the highest is taken
        // before the heading is compared, and the loop runs to the end even after a match.
        last_sequence = std::max(last_sequence, row.sequence);
        if (upper(trim_right(row.heading)) == heading) found = row;
    }
    bool ok;
    if (found.record > 0) {
        // Only the width changes; the row keeps its sequence and heading.
        found.expression = std::to_string(cells);
        ok = columns.change(found);
    } else {
        ColumnRow row;
        row.file = trim_right(table);
        row.view = kWidthsView;
        // One past the highest in use: after 1, 2 and 5 comes 6, and gaps are not filled.
        row.sequence = last_sequence + 1;
        row.heading = heading;
        row.expression = std::to_string(cells);
        row.kind = 'W';
        // Beyond sequence 999 nothing is added and the result is false.
        ok = row.sequence <= 999 && columns.add(row) > 0;
    }
    columns.close();
    return ok;
}

}  // namespace kv::app::dict
