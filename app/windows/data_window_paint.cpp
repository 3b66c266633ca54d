// Painting a data window: the heading band of shadowed boxes, the grid,
// the rows of the row table and the inverted selection band.
#include <algorithm>
#include <cstring>

#include "kvengine.h"
#include "core/app_state.h"
#include "windows/column_code.h"
#include "windows/data_window.h"
#include "windows/heading_colors.h"
#include "windows/record_walk.h"

namespace kv::app {

// Draws the window from its row entries: heading boxes first, then the grid, then the rows, with
// the selected band inverted over its finished text. Painting reads the records through the engine
// and writes the row positions it used back into the window state. visible_table() walks the same
// entries but hands back text instead of drawing. Both return to the record they found current,
// because reading a row moves the engine. For a join parent, painting ends by comparing the
// selected row's key with the child's and passing it on when the child has to follow.
void follow_join(DataWindow &parent, const std::string &key);

namespace {

constexpr Rgb kWhite = rgb(255, 255, 255);
constexpr Rgb kGray = rgb(128, 128, 128);
constexpr Rgb kDarkGray = rgb(72, 72, 72);       // a deleted record inside the range
constexpr Rgb kRangeColor = rgb(184, 207, 240);  // the rows of a Shift-extended range
constexpr Rgb kCellMark = rgb(255, 255, 0);      // the current cell's frame, the found cell
constexpr size_t kJoinKeyLimit = 126;

// Takes the text by value because u4lower changes the bytes in place.
std::string shown(std::string text, bool lower) {
    if (lower && !text.empty()) u4lower(text.data());
    return text;
}

}  // namespace

// A named view supplies the heading for the columns it covers; otherwise it is the field name.
// Fields count from 1, so column 0 asks for field 1 of the selected table, which callers must have
// selected first.
std::string DataWindow::heading(const WindowState &s, size_t c) const {
    std::string text;
    if (c < s.view_columns.size() && !s.win_view_name.empty()) {
        text = s.view_columns[c].heading;
    } else {
        const char *name = f4name(f4j_ref(static_cast<int16_t>(c + 1)));
        text = name ? std::string(name, strnlen(name, 11)) : std::string();
    }
    return shown(trim_right(text), app().lowercase_display);
}

DataWindow::VisibleTable DataWindow::visible_table() {
    const HandlerScope scope = own();
    VisibleTable t;
    WindowState *s = state();
    if (!s || !browsing_) return t;
    const size_t columns = std::min(s->col_widths.size(), column_code_->count());
    for (size_t c = 0; c < columns; ++c) t.headings.push_back(heading(*s, c));
    const bool lower = app().lowercase_display;
    const int32_t before = d4recno();
    const size_t page = std::min(s->rows.size(), static_cast<size_t>(std::max<int>(s->page_rows, 1)));
    for (size_t i = 0; i < page; ++i) {
        const RowEntry &row = s->rows[i];
        if (row.record <= 0) break;
        if (cursor::go(row.record) != 0) break;
        std::vector<std::string> cells;
        for (size_t c = 0; c < columns; ++c) {
            const ColumnCode::Value v = column_code_->value(c);
            std::string text = trim_right(v.text);
            text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
            cells.push_back(shown(text, lower && v.character));
        }
        t.cells.push_back(std::move(cells));
        t.records.push_back(row.record);
        if (row.selected) t.selected = static_cast<int>(i);
    }
    const std::pair<size_t, size_t> range = range_rows();
    for (size_t i = 0; i < t.records.size(); ++i)
        t.in_range.push_back(static_cast<int>(i) == t.selected ||
                             (i >= range.first && i <= range.second));
    t.current_column = static_cast<int>(current_column());
    if (before > 0) cursor::go(before);
    d4unlock(-1);
    return t;
}

void DataWindow::paint(PaintList &out) {
    const HandlerScope scope = own();
    WindowState *s = state();
    if (!s || !browsing_) return;
    select_own();
    const int32_t before = d4recno();
    const AppState &a = app();
    const int width = surface_.client_width();
    const int bottom = usable_bottom();
    const int h = a.font_height, cell = std::max(1, a.cell_width);
    const bool lower = a.lowercase_display;
    const int shift = s->hscroll_pos * cell;
    const size_t columns = s->col_widths.size();

    const std::string title = shown_title(*s);
    surface_.set_title(title);
    out.title(title);
    if (s->back_color != kLightGray) out.fill({0, 0, width, bottom}, s->back_color);

    // Heading band: one shadowed box per column, the last one reaching the
    // right edge.
    const int band = static_cast<int>(h * 1.5);
    const int baseline = band - h / 2;
    const Rgb shade = heading_shade(s->head_color);
    int left = -shift;
    for (size_t c = 0; c < columns; ++c) {
        const int natural_right = left + s->col_widths[c] * cell;
        const int right = c + 1 == columns ? std::max(natural_right, width) : natural_right;
        out.box({left, 0, right, band}, s->head_color);
        out.line(left + 2, band - 2, right - 2, band - 2, 2, shade);
        out.line(right - 2, band - 2, right - 2, -1, 2, shade);
        out.line(right - 2, 1, left + 1, 1, 1, kWhite);
        out.line(left + 1, 1, left + 1, band - 1, 1, kWhite);
        const std::string heading = this->heading(*s, c);
        const int x = s->col_x[c] - shift;
        // White over the text colour one pixel down and right reads on a
        // dark heading; on a light one white text would not, and the text
        // colour goes on top of the white instead.
        if (light_heading(s->head_color)) {
            out.text_on_baseline(x - 1, baseline - 1, heading, kWhite);
            out.text_on_baseline(x, baseline, heading, s->head_text_color);
        } else {
            out.text_on_baseline(x, baseline, heading, s->head_text_color);
            out.text_on_baseline(x - 1, baseline - 1, heading, kWhite);
        }
        paint_sort_mark(out, c, natural_right, band);
        left = natural_right;
    }

    // Grid: white below the band, grey and white lines between the columns.
    out.line(0, band, width, band, 1, kWhite);
    if (s->hscroll_max == 0) out.line(0, band, 0, bottom, 1, kWhite);
    for (size_t c = 0; c < columns; ++c) {
        const int x = s->col_x[c] - shift - cell / 2;
        const bool last = c + 1 == columns;
        const int end = !last ? s->col_x[c + 1] - shift - cell * 3 / 2
                              : (s->hscroll_max == 0 ? width - 3 : width);
        out.line(x, band + 2, x, bottom, 2, kGray);
        out.line(x, band + 2, end, band + 2, 2, kGray);
        if (!(last && s->hscroll_max != 0)) out.line(end, band + 2, end, bottom, 1, kWhite);
    }

    // Rows.  Only the rows above the usable bottom are read, and the
    // selected one for its band; a row past the table's end ends the rows.
    int y = static_cast<int>(h * 1.8);
    s->first_row_y = static_cast<int16_t>(y);
    s->last_row_y = static_cast<int16_t>(y);
    std::string join_key;
    const bool join_parent = s->join_child != 0;
    bool moved = false;
    const std::pair<size_t, size_t> range = range_rows();
    const size_t shown_columns = std::min(columns, column_code_->count());
    // Where column c's cell lies across a row: from its grid line to the next.
    auto cell_left = [&](size_t c) { return s->col_x[c] - shift - cell / 2 + 2; };
    auto cell_right = [&](size_t c) {
        return c + 1 < columns ? s->col_x[c + 1] - shift - cell * 3 / 2 : width - 3;
    };
    auto paint_cell = [&](size_t c, int y, Rgb color) {
        ColumnCode::Value v = column_code_->value(c);
        const int x = s->col_x[c] - shift;
        if (v.numeric)
            out.text(x + v.aligned_width * cell, y, v.text, color, true);
        else
            out.text(x, y, shown(v.text, lower && v.character), color);
    };
    size_t entry = 0;
    for (RowEntry &row : s->rows) {
        if (row.record <= 0) break;
        const bool visible = y < bottom;
        const int row_bottom = std::min(y + band_height(), bottom);
        if (visible || row.selected) {
            moved = true;
            if (cursor::go(row.record) != 0) break;
        }
        if (visible) {
            // The rows of a range are tinted, its column lines kept.
            const bool in_range = !row.selected && entry >= range.first && entry <= range.second;
            if (in_range) {
                out.fill({0, y, width, row_bottom}, kRangeColor);
                for (size_t c = 0; c < columns; ++c)
                    out.line(cell_left(c) - 2, y, cell_left(c) - 2, row_bottom, 2, kGray);
            }
            // A deleted record (shown while the window shows them) is
            // grey and struck through; selected or in a range, it stays dark
            // enough to read on the band.
            const bool deleted = conditions_.showing_deleted() && d4deleted() == 1;
            const Rgb color = !deleted      ? s->row_text_color
                              : row.selected ? s->row_text_color
                              : in_range     ? kDarkGray
                                             : kGray;
            for (size_t c = 0; c < shown_columns; ++c) paint_cell(c, y, color);
            if (deleted) out.line(0, y + h / 2, width, y + h / 2, 1, color);
            if (10 * (bottom - y) >= 7 * h) s->last_row_y = static_cast<int16_t>(y);
        }
        ++entry;
        if (row.selected) {
            s->current_row_y = static_cast<int16_t>(y);
            // Nothing is drawn below the usable bottom (in the directory,
            // the bars' strip).
            if (visible) out.invert({0, y, width, row_bottom});
            // The current cell is framed on the band; the cell a search
            // found is filled, its text dark.
            const size_t c = current_column();
            if (visible && c < shown_columns && !in_main_window_) {
                const int l = cell_left(c), r = cell_right(c);
                if (found_column() == static_cast<int>(c)) {
                    out.fill({l, y, r, row_bottom}, kCellMark);
                    paint_cell(c, y, kBlack);
                }
                out.line(l, y + 1, r, y + 1, 2, kCellMark);
                out.line(l, row_bottom - 1, r, row_bottom - 1, 2, kCellMark);
                out.line(l + 1, y, l + 1, row_bottom, 2, kCellMark);
                out.line(r - 1, y, r - 1, row_bottom, 2, kCellMark);
            }
            if (join_parent) {
                const F4REF field = field_by_name(s->join_field);
                const char *value = field >= 0 ? f4str(field) : nullptr;
                if (value) join_key.assign(value, strnlen(value, kJoinKeyLimit));
            }
        }
        row.y = static_cast<int16_t>(y);
        y += row_pitch();
    }
    if (moved && before > 0) cursor::go(before);
    d4unlock(-1);

    if (join_parent) {
        const WindowState *child = app().windows.lock(s->join_child);
        // A parent's own join_key holds the key that found no child rows.
        if (child && (child->join_key != join_key || !s->join_key.empty()))
            follow_join(*this, join_key);
    }
}

}  // namespace kv::app
