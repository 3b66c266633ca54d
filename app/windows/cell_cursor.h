// Which column of a data window a point means: what a click chooses as the
// current cell and what a double click edits.
#pragma once

#include <cstdint>
#include <vector>

namespace kv::app {

// The column under a click at client x: the last column whose text start
// (col_x, before scrolling) is at or left of x plus the scroll offset; a
// click left of the first column counts as the first.  -1 without columns.
int column_at(const std::vector<int16_t> &col_x, int hscroll_cells, int cell_width, int x);

}  // namespace kv::app
