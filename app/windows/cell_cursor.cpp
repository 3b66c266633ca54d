// The current cell of a data window: the column of the selected row that
// Copy Cell and Paste act on, chosen by a click or by Tab, and the cell a
// search found, which is painted highlighted.
#include "windows/cell_cursor.h"

#include <algorithm>

#include "kvengine.h"
#include "core/app_state.h"
#include "core/commands.h"
#include "core/text.h"
#include "windows/column_code.h"
#include "windows/data_window.h"

namespace kv::app {

namespace {

// field_edit_refusal() returns these as message numbers, and its 0 for "editing is allowed" must
// not collide with one of them.
constexpr int kMsgFieldEditDataOnly = 1164, kMsgFieldEditJoined = 1165, kMsgOneFieldEdit = 1166;

}  // namespace

// The starts must ascend, since the last match wins. With starts 8 and 88, cells 8 wide and a
// scroll of 2 cells, x = 71 gives point 87 and column 0, while x = 72 gives 88 and column 1.
int column_at(const std::vector<int16_t> &col_x, int hscroll_cells, int cell_width, int x) {
    if (col_x.empty()) return -1;
    const int point = x + hscroll_cells * cell_width;
    int column = 0;
    for (size_t i = 0; i < col_x.size(); ++i)
        if (col_x[i] <= point) column = static_cast<int>(i);
    return column;
}

// The stored column is clamped on reading, so it may outlive a change to fewer columns without any
// index running past col_x. The 0 returned without columns is not a usable index, so callers test
// for that case themselves.
size_t DataWindow::current_column() const {
    const WindowState *s = state();
    if (!s || s->col_x.empty()) return 0;
    return std::min(current_column_, s->col_x.size() - 1);
}

void DataWindow::set_current_column(size_t column) {
    if (current_column_ == column) return;
    current_column_ = column;
    surface_.invalidate();
}

// Without columns column_at() gives -1 and the current column stays as it was.
void DataWindow::set_column_at(int x) {
    const WindowState *s = state();
    if (!s) return;
    const int column = column_at(s->col_x, s->hscroll_pos, std::max(1, app().cell_width), x);
    if (column >= 0) set_current_column(static_cast<size_t>(column));
}

// The step stops at the first and last column and does not wrap round.
void DataWindow::move_current_column(int step) {
    WindowState *s = state();
    if (!s || !browsing_ || s->col_x.empty()) return;
    const int last = static_cast<int>(s->col_x.size()) - 1;
    const int column = std::clamp(static_cast<int>(current_column()) + step, 0, last);
    set_current_column(static_cast<size_t>(column));
    // The column comes into sight: its start at the left edge when it lies
    // left of the window or its end beyond the right edge.
    const int cell = std::max(1, app().cell_width);
    const size_t c = static_cast<size_t>(column);
    // place_columns() puts the text start one cell right of the column's left edge, hence the - 1.
    // With cells 8 wide and widths 10 and 12, col_x[1] is 88, so column 1 starts at cell 10 and
    // its end is taken as 23, one cell to spare.
    const int start = s->col_x[c] / cell - 1;
    const int end = start + s->col_widths[c] + 1;
    const int shown = surface_.client_width() / cell;
    // In a window 20 cells wide at scroll 0, that end of 23 moves the scroll to 3. A column wider
    // than the window would lose its start this way, so the smaller of start and end - shown is
    // used.
    int target = s->hscroll_pos;
    if (start < target)
        target = start;
    else if (end > target + shown)
        target = std::min(start, end - shown);
    target = std::clamp(target, 0, static_cast<int>(s->hscroll_max));
    if (target != s->hscroll_pos) hscroll(ScrollCode::thumb_position, target);
    surface_.invalidate();
}

// `wanted` must come in lower case, because only the cell text is lowered before the comparison.
// The first matching column wins and also becomes the current cell. The old mark is dropped before
// any test, so a search without a result leaves no highlight.
void DataWindow::mark_found(int32_t record, const std::string &wanted) {
    found_record_ = 0;
    WindowState *s = state();
    if (!s || record <= 0 || wanted.empty()) return;
    const TableScope scope = own_tables();
    const int32_t before = d4recno();
    if (cursor::go(record) == 0) {
        // The widths and the compiled columns are separate lists, so only columns present in both
        // are searched.
        const size_t columns = std::min(s->col_widths.size(), column_code_->count());
        for (size_t c = 0; c < columns; ++c) {
            std::string text = column_code_->value(c).text;
            for (char &ch : text) ch = static_cast<char>(u4tolower(static_cast<unsigned char>(ch)));
            if (text.find(wanted) == std::string::npos) continue;
            found_record_ = record;
            found_column_ = c;
            current_column_ = c;
            break;
        }
    }
    // The search moved the table to the found record; whoever was reading the table gets its
    // position back.
    if (before > 0) cursor::go(before);
    d4unlock(-1);
    surface_.invalidate();
}

// The mark shows only while the selected row is the found record. Moving the selection away hides
// it and coming back shows it again, since found_record_ is kept.
int DataWindow::found_column() const {
    const WindowState *s = state();
    if (!s || found_record_ <= 0 || s->rows.empty()) return -1;
    if (s->rows[selected_entry()].record != found_record_) return -1;
    return static_cast<int>(found_column_);
}

// The text is read from the table again and not taken from the painted rows. An empty result can
// mean an empty cell, no record or a failed move, so a caller that must tell them apart checks for
// a record first, as copy_cell_command() does.
std::string DataWindow::current_cell_text() {
    const HandlerScope scope = own();
    WindowState *s = state();
    if (!s || !browsing_ || s->rows.empty()) return {};
    const int32_t record = s->rows[selected_entry()].record;
    const size_t column = current_column();
    if (record <= 0 || column >= std::min(s->col_widths.size(), column_code_->count())) return {};
    select_own();
    const int32_t before = d4recno();
    std::string text;
    if (cursor::go(record) == 0) text = shown_cell(column);
    if (before > 0) cursor::go(before);
    d4unlock(-1);
    return text;
}

// Returns 0 when an edit may start. The join is tested before the window kind, so a joined window
// gets the message about the join whatever its kind.
int DataWindow::field_edit_refusal() const {
    const WindowState *s = state();
    if (!s) return kMsgFieldEditDataOnly;
    if (s->join_parent != 0) return kMsgFieldEditJoined;
    if (s->window_kind != kDataWindow) return kMsgFieldEditDataOnly;
    // The flag belongs to the whole program, so an edit in one window refuses a second in any
    // other.
    if (app().field_edit_active) return kMsgOneFieldEdit;
    return 0;
}

Changed copy_cell_command(CommandContext &context) {
    if (!context.data_window) return Changed::nothing;
    const WindowState *s = context.data_window->state();
    const bool has_record = s && !s->rows.empty() &&
                            s->rows[context.data_window->selected_entry()].record > 0;
    // Without a record the clipboard keeps what it held.
    if (!has_record) {
        platform().beep();
        return Changed::nothing;
    }
    // An empty cell copies as empty text: the clipboard then holds nothing
    // stale from before.
    platform().set_clipboard_text(context.data_window->current_cell_text());
    return Changed::nothing;
}

}  // namespace kv::app
