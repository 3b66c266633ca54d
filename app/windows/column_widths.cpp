// Column widths the user drags: a border of the heading band moves, the
// columns right of it follow, and the width is kept — in the view's layout
// when the window shows a view, else for the table while the program runs.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "kvengine.h"
#include "core/app_state.h"
#include "core/text.h"
#include "dictionary/column_widths.h"
#include "windows/data_window.h"

namespace kv::app {

namespace {

constexpr int kBorderReach = 3;        // pixels either side of a border
constexpr int kNarrowestColumn = 4;    // cells: one character and the spacing
constexpr int kWidestColumnCells = 259;

// Widths of table windows by table, for the run.  A view's widths are
// read from its layout in the dictionary whenever its columns are set, so
// that what is on disk is what the window shows.
struct KeptWidths {
    std::map<std::string, std::map<std::string, int>> by_table;
};

KeptWidths &kept() {
    return app().part<KeptWidths>();
}

std::string window_key(const WindowState &s) {
    return upper(trim_right(s.win_table_name)) + "|" + upper(trim_right(s.win_view_name));
}

bool shows_view(const WindowState &s) {
    return !s.win_view_name.empty() && !s.view_columns.empty();
}

// A column by what it shows: a view's by its place, a table's by its field.
std::string column_key(const WindowState &s, size_t c) {
    if (shows_view(s)) return std::to_string(c + 1);
    const char *name = f4name(f4j_ref(static_cast<int16_t>(c + 1)));
    return upper(trim_right(name ? std::string(name, strnlen(name, 11)) : ""));
}

}  // namespace

void DataWindow::place_columns(WindowState &s) {
    const int cell = app().cell_width;
    int running = 0;
    s.total_width = 0;
    s.col_x.resize(s.col_widths.size());
    for (size_t c = 0; c < s.col_widths.size(); ++c) {
        s.col_x[c] = static_cast<int16_t>(running + cell);
        running += s.col_widths[c] * cell;
        s.total_width = static_cast<int16_t>(std::min(32767, s.total_width + s.col_widths[c]));
    }
}

void DataWindow::apply_kept_widths(WindowState &s) {
    if (s.window_kind != kDataWindow || in_main_window_) return;
    std::map<std::string, int> widths;
    if (shows_view(s)) {
        for (const auto &[place, cells] : dict::load_view_widths(s.win_table_name, s.win_view_name))
            widths[std::to_string(place)] = cells;
        select_own();
    } else if (const auto found = kept().by_table.find(window_key(s));
               found != kept().by_table.end()) {
        widths = found->second;
    }
    if (widths.empty()) return;
    for (size_t c = 0; c < s.col_widths.size(); ++c) {
        const auto width = widths.find(column_key(s, c));
        if (width != widths.end())
            s.col_widths[c] =
                static_cast<int16_t>(std::clamp(width->second, kNarrowestColumn, kWidestColumnCells));
    }
    place_columns(s);
}

int DataWindow::column_border_at(int x) const {
    const WindowState *s = state();
    if (!s || !browsing_ || s->window_kind != kDataWindow || in_main_window_) return -1;
    const int cell = std::max(1, app().cell_width);
    int right = -s->hscroll_pos * cell;
    for (size_t c = 0; c < s->col_widths.size(); ++c) {
        right += s->col_widths[c] * cell;
        if (std::abs(x - right) <= kBorderReach) return static_cast<int>(c);
    }
    return -1;
}

void DataWindow::resize_column(size_t column, int cells) {
    WindowState *s = state();
    if (!s || column >= s->col_widths.size()) return;
    const int16_t width = static_cast<int16_t>(std::clamp(cells, kNarrowestColumn, kWidestColumnCells));
    if (s->col_widths[column] == width) return;
    s->col_widths[column] = width;
    place_columns(*s);
    set_horizontal_bar(*s);
    surface_.invalidate();
}

void DataWindow::keep_column_width(size_t column) {
    const HandlerScope scope = own();
    WindowState *s = state();
    if (!s || column >= s->col_widths.size()) return;
    select_own();
    if (shows_view(*s)) {
        dict::save_view_width(s->win_table_name, s->win_view_name, static_cast<int>(column + 1),
                              s->col_widths[column]);
        select_own();
    } else {
        kept().by_table[window_key(*s)][column_key(*s, column)] = s->col_widths[column];
    }
}

}  // namespace kv::app
