// Copying a data window's selected rows to the clipboard: the selected row,
// or the range of records a Shift move extended the selection over, as
// tab-separated text with a heading line.
#include <algorithm>

#include "kvengine.h"
#include "core/app_state.h"
#include "core/commands.h"
#include "core/text.h"
#include "windows/column_code.h"
#include "windows/data_window.h"
#include "windows/record_walk.h"

namespace kv::app {

namespace {

// A cell's text with tabs and line breaks made spaces, so that every cell
// stays one field of one line.
std::string one_field(std::string text) {
    for (char &c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

}  // namespace

void DataWindow::set_range_anchor(bool extending) {
    if (!extending) {
        range_anchor_ = -1;
        anchor_side_ = 0;
        return;
    }
    if (range_anchor_ > 0) return;
    anchor_side_ = 0;
    const WindowState *s = state();
    if (!s || s->rows.empty()) return;
    const int32_t record = s->rows[selected_entry()].record;
    if (record > 0) range_anchor_ = record;
}

std::pair<size_t, size_t> DataWindow::range_rows() {
    constexpr std::pair<size_t, size_t> none{1, 0};
    const WindowState *s = state();
    if (!s || range_anchor_ <= 0 || s->rows.empty()) return none;
    const size_t page = std::min(s->rows.size(), static_cast<size_t>(std::max<int>(s->page_rows, 1)));
    size_t shown = 0;
    while (shown < page && s->rows[shown].record > 0) ++shown;
    const size_t selected = selected_entry();
    if (shown == 0 || selected >= shown) return none;
    for (size_t i = 0; i < shown; ++i) {
        if (s->rows[i].record != range_anchor_) continue;
        anchor_side_ = i < selected ? -1 : i > selected ? 1 : 0;
        return {std::min(i, selected), std::max(i, selected)};
    }
    // The anchor has scrolled out of sight: the range runs from the selected
    // row towards the side it lies on, which the last move tells when the
    // anchor was never seen on another row.
    const int side = anchor_side_ != 0 ? anchor_side_ : -last_step_;
    if (side < 0) return {0, selected};
    if (side > 0) return {selected, shown - 1};
    return none;
}

std::string DataWindow::shown_cell(size_t c) {
    const ColumnCode::Value v = column_code_->value(c);
    std::string text = trim_right(v.text);
    text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
    if (app().lowercase_display && v.character && !text.empty()) u4lower(text.data());
    return one_field(table_.codec().decode(text));
}

std::string DataWindow::selection_text() {
    const HandlerScope scope = own();
    WindowState *s = state();
    if (!s || !browsing_ || s->rows.empty()) return {};
    select_own();
    const int32_t selected = s->rows[selected_entry()].record;
    if (selected <= 0) return {};
    const int32_t before = d4recno();
    conditions_.follow(*s);

    // The records from `first` forward to `last` in the window's order;
    // empty when the walk ends before it meets `last`.
    auto records_between = [&](int32_t first, int32_t last) {
        std::vector<int32_t> records;
        if (cursor::go(first) != 0) return records;
        RecordWalk walk(*s, conditions_);
        bool more = walk.forward(true);
        while (more) {
            records.push_back(d4recno());
            if (d4recno() == last) return records;
            more = walk.forward(false);
        }
        records.clear();
        return records;
    };
    std::vector<int32_t> records;
    const int32_t anchor = range_anchor_;
    if (anchor > 0 && anchor != selected) {
        records = records_between(anchor, selected);
        if (records.empty()) records = records_between(selected, anchor);
    }
    if (records.empty()) records.push_back(selected);

    const TextCodec &codec = table_.codec();
    const size_t columns = std::min(s->col_widths.size(), column_code_->count());
    std::string out;
    for (size_t c = 0; c < columns; ++c) {
        if (c) out += '\t';
        out += one_field(codec.decode(heading(*s, c)));
    }
    out += '\n';
    for (const int32_t record : records) {
        if (cursor::go(record) != 0) continue;
        for (size_t c = 0; c < columns; ++c) {
            if (c) out += '\t';
            out += shown_cell(c);
        }
        out += '\n';
    }
    if (before > 0) cursor::go(before);
    d4unlock(-1);
    return out;
}

Changed copy_rows_command(CommandContext &context) {
    if (!context.data_window) return Changed::nothing;
    const std::string text = context.data_window->selection_text();
    if (text.empty())
        platform().beep();
    else
        platform().set_clipboard_text(text);
    return Changed::nothing;
}

}  // namespace kv::app
