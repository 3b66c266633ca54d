// The column widths a user gave a view's columns by dragging their heading
// borders, kept in the data dictionary beside the view's layout: kvtabfld
// rows of the table under the view name "#W", one per view column, the
// heading holding the view's name and the column's place ("CUSTV 003"),
// the expression the width in character cells.  No kvtabdef row names that
// view, so nothing that lists or opens views meets the rows; they go with
// the table's other kvtabfld rows when its definitions are deleted.
#pragma once

#include <map>
#include <string>

namespace kv::app::dict {

constexpr const char *kWidthsView = "#W";

// The kept widths of the view's columns: place (from 1) -> cells.  Empty
// when none are kept or kvtabfld cannot be read.
std::map<int, int> load_view_widths(const std::string &table, const std::string &view);
// Keeps the width of the view's column at `place`; false on a failed write
// (the user has been told).
bool save_view_width(const std::string &table, const std::string &view, int place, int cells);

}  // namespace kv::app::dict
