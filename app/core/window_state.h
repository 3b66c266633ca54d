// The state of one registered window and the settings the next window is
// registered with.  Texts are held as strings; an empty text means none.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/text.h"
#include "platform/platform.h"

namespace kv::app {

// Colours as 0x00BBGGRR, like the engine's drawing colours.
using Rgb = uint32_t;
constexpr Rgb rgb(unsigned r, unsigned g, unsigned b) {
    return r | (g << 8) | (b << 16);
}
constexpr Rgb kLightGray = rgb(192, 192, 192);
constexpr Rgb kBlack = rgb(0, 0, 0);
constexpr Rgb kRed = rgb(255, 0, 0);

constexpr int kRowEntries = 35;
constexpr size_t kExpressionLimit = 255;  // expression and key texts

// Window kinds.
constexpr int16_t kDataWindow = 0, kDirectoryWindow = 1, kStructureWindow = 2;

// What last moved a window's selection.
constexpr uint16_t kMovedByKey = 256, kMovedByCharacter = 258, kMovedByScrollBar = 277,
                   kMovedByClick = 513, kMovedBySearch = 332;

struct RowEntry {
    int32_t record = 0;  // record shown in the row, 0 for an empty row
    int16_t y = 0;       // y of the row's text
    int16_t selected = 0;
};

struct ViewColumn {
    std::string heading;  // at most 24 characters, trailing blanks removed
    std::string content;  // a field name or a character expression, at most 64
    char kind = 'F';      // 'F' field, 'X' expression
};

struct WindowState {
    uintptr_t saved_proc = 0;  // what the window passes its messages on to
    int16_t table_ref = -1;
    int16_t index_ref = -1;  // -1: record order
    // The window's own index while it shows the order of one of its columns
    // (index_ref is then the temporary index of that order); -1 otherwise.
    int16_t held_index_ref = -1;
    // At least kRowEntries entries; a data window taller than that grows it
    // so that it always holds more entries than the rows that fit.
    std::vector<RowEntry> rows = std::vector<RowEntry>(kRowEntries);
    std::vector<int16_t> col_widths;       // character cells, 3 cells of spacing included
    std::vector<int16_t> col_x;            // pixel x where each column's text starts
    std::vector<ViewColumn> view_columns;  // empty when the table's fields are shown
    uint16_t last_action = 0;
    Rgb back_color = 0, row_text_color = 0, head_color = 0, head_text_color = 0;
    std::string filter_expr, bof_expr, eof_expr;
    int32_t current_recno = 0, top_recno = 0, bottom_recno = 0, record_count = 0;
    int16_t scope_len = 0, quick_mode = 0;
    int16_t page_rows = 0, last_row_y = 0, first_row_y = 0;
    int16_t vscroll_max = 0, vscroll_pos = 0, hscroll_max = 0, hscroll_pos = 0;
    int16_t total_width = 0, current_row_y = 0;
    int16_t window_kind = kDataWindow;
    int16_t active = 0;
    int16_t view_col_count = 0;
    std::string win_table_name;  // 8 characters, blank-padded
    std::string win_index_name;  // 8 characters, blank-padded
    std::string win_view_name;   // 6 characters or empty
    std::string form_name;       // at most 10 characters
    char form_last_page = 0;
    int16_t form_mode = 0;  // 1 update, 0 add
    std::string title;      // at most 77 characters
    std::string order_note;  // the column order shown ("sorted by NAME"), "" for the own order
    int16_t memo_open = 0;
    int16_t joined = 0, join_refresh = 0;
    WindowId join_parent = 0, join_child = 0;
    std::string join_key;
    std::string join_field;                         // at most 10 characters
    std::string key_last_prefix, key_first_prefix;  // at most 4 characters each
    int16_t key_prefix_len = 0, key_prefix_bias = 0;

    // The selected row entry, or nullptr when no row is selected.
    RowEntry *selected_row();
};

// The template of the next registered window; also where open-by-name
// leaves the table and index it opened.
struct NewWindowSettings {
    int16_t table_ref = -1, index_ref = -1;
    Rgb back_color = kLightGray, row_text_color = kBlack, head_color = kLightGray,
        head_text_color = kBlack;
    std::string filter_expr, bof_expr, eof_expr, join_key;
    int16_t scope_len = 0, quick_mode = 1, window_kind = kDataWindow;
    std::string table_name, index_name, title, view_name;
};

// An expression or key text cut to the limit of 255 characters.
std::string limited_text(const std::string &text);

}  // namespace kv::app

namespace kv::app {

// The vertical scroll range of a window: 5000 at most, else the records
// that do not fit one page, else 0.
int16_t vertical_scroll_max(int32_t record_count, int16_t page_rows);

}  // namespace kv::app
