// A data window: the records of one table as rows under a band of column
// headings.  This is the window's logic; its window state lives in the
// registry, and the screen is reached through a DataWindowSurface.
//
// Two groups of handlers take part, as two window procedures would: the
// class handlers (creation, closing, commands, double clicks) and, once the
// window browses, the browse handlers in front of them (initialise, paint,
// size, focus, keys, characters, scroll bars, clicks).  Every handler works
// inside a TableScope of the window's table and index, since other windows
// and dialogs move the engine's selection between messages and even in the
// middle of one (while a box or dialog waits), and goes back to the record
// it found current before it returns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "core/app_state.h"
#include "core/error_box.h"
#include "core/open_table.h"
#include "core/table_scope.h"
#include "core/window_state.h"
#include "windows/data_window_surface.h"
#include "windows/record_changes.h"
#include "windows/record_walk.h"
#include "windows/window_opening.h"

namespace kv::app {

class ColumnCode;
struct ColumnSort;

namespace wcmd {
constexpr int struct_edit = 301, struct_print = 304;
constexpr int update = 321, add = 322, remove = 323, memo = 324;
constexpr int find_next = 331, search = 332;
constexpr int print = 341, filter = 351, join = 361;
constexpr int column_statistics = 371, chart = 372;
constexpr int copy = 325, close_window = 309;
constexpr int show_deleted = 326, recall = 327;
constexpr int export_rows = 380;
constexpr int undo = 328, copy_cell = 329, paste = 335;
constexpr int sort_column = 390, remove_sort = 391;
constexpr int initialise = 888;
}  // namespace wcmd

enum class NavigationKey { page_up, page_down, end, home, left, right, up, down };
enum class ScrollCode {
    line_up,
    line_down,
    page_up,
    page_down,
    thumb_position,
    thumb_track,
    other
};

constexpr int kScrollLimit = 5000;        // the vertical range of a large table
constexpr size_t kQuickSearchLimit = 23;  // characters of the quick-search text
constexpr size_t kQuickPrefixLimit = 15;  // characters kept before it

class DataWindow {
  public:
    // `owner` is the window that opened it (the main window, or a join
    // parent); `in_main_window` marks the directory, which shares the main
    // window's bars and handles Enter and double clicks itself.
    DataWindow(WindowId id, WindowId owner, DataWindowSurface &surface,
               bool in_main_window = false);
    ~DataWindow();
    DataWindow(const DataWindow &) = delete;
    DataWindow &operator=(const DataWindow &) = delete;

    WindowId id() const { return id_; }
    WindowId owner() const { return owner_; }
    DataWindowSurface &surface() { return surface_; }
    bool in_main_window() const { return in_main_window_; }
    // The window's state, nullptr once it is released.
    WindowState *state() const;
    // True once the browse handlers are in front of the class handlers.
    bool browsing() const { return browsing_; }
    // Set after close() has run: the window is gone.
    bool closed() const { return closed_; }

    // ---- class handlers ----
    // The create message: registers the window with the opening's settings
    // and starts it.  False when the window did not come up (no slot, or an
    // empty table not filled).
    bool create(WindowOpening &opening);
    // The system Close: false while a memo editor keeps the window.
    bool request_close();
    // The close message: files closed unless shared, state released, gone.
    void close();
    // Destroyed with its owner without a close of its own (a join child).
    void destroyed();
    // A menu command of the window (also Update for Enter).
    void command(int number);
    void enter_key();
    // F1: the help index; Shift+F1: context-help mode.  Escape leaves the
    // mode (true when it was on).  A click in help mode shows the data
    // window's help page instead (true), except in the directory.
    void key_f1(bool shift);
    bool key_escape();
    bool help_click();
    void double_click(int x, int y);
    // Menu help in the message bar: a popup of the window's menu, an item,
    // the menu closed, the system menu opened.
    void menu_popup_highlighted(const std::string &popup_text);
    void menu_item_highlighted(int command);
    void menu_closed();
    // Places the browse handlers in front and sends the initialise command,
    // which starts at the record (-1 for none).
    void start_browsing(int32_t start_record);

    // ---- browse handlers ----
    void initialise();  // command 888, from the start record
    void paint(PaintList &out);
    void size();
    void focus_gained();
    void focus_lost();
    void non_client_click();
    void key_down(NavigationKey key, bool ctrl);
    // A typed character, as a byte of the table's code page.
    void character(unsigned char c);
    void vscroll(ScrollCode code, int position = 0);
    void hscroll(ScrollCode code, int position = 0);
    void left_click(int x, int y);

    // ---- what assistive technology reads ----
    // The rows the window shows, as a table: the column headings, the
    // cells of each visible row (table bytes, as painted: lower case under
    // the lowercase display), their record numbers and the selected row
    // (-1 when none).
    struct VisibleTable {
        std::vector<std::string> headings;
        std::vector<std::vector<std::string>> cells;
        std::vector<int32_t> records;
        int selected = -1;
        std::vector<bool> in_range;  // per row: inside the Shift-extended range
        int current_column = 0;
    };
    VisibleTable visible_table();

    // ---- copying rows ----
    // A move with Shift held extends the selection to a range of records
    // from the record selected when the extension began; a move without it
    // ends the range.  Called before the move.
    void set_range_anchor(bool extending);
    // The record the range began at, -1 when only the selected row counts.
    int32_t range_anchor() const { return range_anchor_; }
    // The selected row, or the range of records between the anchor and the
    // selected row in the window's order, as tab-separated UTF-8 text: a
    // heading line, then one line per record, each cell as the grid shows
    // it.  Empty when the window shows no record.
    std::string selection_text();
    // The visible rows the range covers, as [first, last] entries; empty
    // (first > last) without a range.
    std::pair<size_t, size_t> range_rows();

    // ---- the current cell ----
    // The column of the selected row that Copy Cell and Paste act on: the
    // column last clicked or moved to with Tab, else the first.
    size_t current_column() const;
    void set_current_column(size_t column);
    // The column under a click at client x.
    void set_column_at(int x);
    // Tab (+1) and Shift+Tab (-1): the next or previous column, scrolled
    // into view.
    void move_current_column(int step);
    // The cell a search found in the record: the first column whose text
    // as shown holds the lower-cased `wanted` (table bytes) becomes the
    // current column and is painted highlighted while the record stays
    // selected.
    void mark_found(int32_t record, const std::string &wanted);
    // The found cell's column while its record is selected, else -1.
    int found_column() const;
    // The current cell as the grid shows it, UTF-8; empty without a record.
    std::string current_cell_text();
    // 0 when a field edit may change this window's records, else the
    // message that refuses it (a join child, not a data window, another
    // field edit active).
    int field_edit_refusal() const;

    // ---- undo ----
    // The record changes this window made, for Undo.
    RecordChanges &changes() { return changes_; }

    // ---- ordering by a column (column_sort.cpp) ----
    // A click in the heading band at x: that column becomes the order
    // (ascending; clicked again, descending; a third time, the window's own
    // order again).
    void heading_click(int x);
    // Orders the window by column c through a temporary index; false when
    // it stays as it was (the user has been told why).
    bool sort_by_column(size_t column, bool descending);
    // Back to the window's own order (its index or record order).
    void remove_sort();
    // The column whose heading lies under x of the client area (the last
    // one right of them).  Sort by Column orders by the current column.
    size_t heading_column_at(int x) const;
    // The order shown, nullptr for the window's own.
    const ColumnSort *column_sort() const { return sort_.get(); }
    // The height of the heading band in pixels.
    int heading_band() const;

    // ---- column widths (column_widths.cpp) ----
    // The column whose right border lies within a few pixels of x, -1 for none.
    int column_border_at(int x) const;
    // Gives column c a width of `cells` character cells (spacing included)
    // while its border is dragged; keep_column_width keeps it when the drag
    // ends: in the view's layout, or for the table while the program runs.
    void resize_column(size_t column, int cells);
    void keep_column_width(size_t column);

    // ---- shared with the record commands ----
    // Selects the window's table and index.
    void select_own() const;
    // Fills the row entries from the engine's current record on and fixes
    // the selection; goes back to that record afterwards.
    void refill();
    // Selects the window's table, fills the rows from the record (0: the
    // first row's record) on, sets the vertical range and repaints.
    void refill_from(int32_t record);
    // After a record of the window's table was written where it lies (a
    // form page, the field edit, Recall, the memo editor, ...): the window's
    // first and last record are taken again where a plain window has them
    // (a scope, a filter or conditions keep the range that initialise
    // found), the rows are filled again from the first one shown, or from
    // the top when every record fits one page (a changed key may have moved
    // the record), and the window is repainted.  The window's table stays
    // selected, with no lock held.
    void record_written();
    // The record that initialise starts at and that a search or quick
    // search found last; -1 for none.
    // The title the window shows: its own, and the filter in force when
    // there is one, so that the user sees which records it leaves out.
    static std::string shown_title(const WindowState &s);
    int32_t start_record() const { return start_record_; }
    void set_start_record(int32_t record) { start_record_ = record; }
    void thumb_position(int p);
    // The index steps back from the record to top_recno (a walk that also
    // stops at the first key); leaves the table wherever it stopped.
    int32_t index_steps_to_top(WindowState &s, int32_t record);
    // Direction 1: the estimated rank of the current record; direction 0:
    // positions on the record for the scroll position.  Index and more than
    // 5000 records only.
    int32_t key_interpolation(int direction);
    // Makes row entry i the selection (it must hold a record): the old band
    // is inverted back, the new one inverted, its status line shown.
    void select_row(size_t i);
    // The selected entry among the first page_rows, else entry 0.
    size_t selected_entry() const;
    void show_status();
    RecordConditions &conditions() { return conditions_; }
    int row_pitch() const;
    int band_height() const;  // of the selection band
    int usable_bottom();
    // Recomputes the vertical range by the scroll range rule and sets the bar.
    void update_vertical_range();

    // The table and index the window shows (empty for the directory, whose
    // table the main window holds).
    const OpenTable &table() const { return table_; }

  private:
    // The scope every handler works in: the window's table and index
    // selected, the engine's selection given back at the end.  The browse
    // handlers, which repeat at every paint, key and scroll, also report
    // engine errors for this window, each shown once; a command the user
    // gives shows every error it meets.
    TableScope own_tables() const;
    struct HandlerScope {
        TableScope tables;
        ReportingWindow errors;
    };
    HandlerScope own() const;
    void set_columns(WindowState &s);
    bool view_columns(WindowState &s);
    void table_columns(WindowState &s);
    void fill_rows(WindowState &s, bool select_first);
    void set_vertical_bar(WindowState &s);
    void set_horizontal_bar(WindowState &s);
    void grow_rows(WindowState &s);
    void invert_row(int y);
    void notify_join_child();
    void close_join_child(WindowState &s);
    int32_t first_after_begin(int32_t start);
    int32_t last_before_end(int32_t top);
    // A scope or a begin or end condition limits the window's records.
    bool bounded(const WindowState &s) const;
    bool count_scope_keys(WindowState &s);

    // The heading of column c as painted.
    std::string heading(const WindowState &s, size_t c) const;
    void line_up(WindowState &s);
    void line_down(WindowState &s);
    void page_up(WindowState &s);
    void page_down(WindowState &s);
    int page_step(const WindowState &s) const;
    bool quick_search(WindowState &s, unsigned char c);
    // The temporary index closed and removed (the window's settings are not
    // given back: the window closes, or another order follows).
    void drop_sort();
    // Builds the order again when another program wrote the table since.
    void refresh_sort_if_stale();
    void note_sort_stamp();
    void paint_sort_mark(PaintList &out, size_t column, int right, int band) const;
    // Widths the user gave the columns, over those set_columns computed.
    void apply_kept_widths(WindowState &s);
    void place_columns(WindowState &s);

    WindowId id_, owner_;
    DataWindowSurface &surface_;
    OpenTable table_;  // the window's table and index, closed with the window
    bool in_main_window_;
    bool browsing_ = false;
    bool closed_ = false;
    RecordConditions conditions_;
    std::unique_ptr<ColumnCode> column_code_;
    std::string join_key_seen_;
    int32_t start_record_ = -1;
    int32_t range_anchor_ = -1;
    int anchor_side_ = 0;  // -1: the anchor comes before the selected row, +1 after
    int last_step_ = 0;    // the direction of the last move by key
    size_t current_column_ = 0;
    int32_t found_record_ = 0;
    size_t found_column_ = 0;
    RecordChanges changes_;
    // The text of column c of the current record, as the grid shows it.
    std::string shown_cell(size_t c);
    std::unique_ptr<ColumnSort> sort_;
    bool in_command_ = false;
};

// The logic of a window by its id, nullptr when it has none.
DataWindow *data_window(WindowId id);

// Edit, Copy: the selected row or range of rows to the clipboard.
Changed copy_rows_command(CommandContext &context);

// Edit, Copy Cell: the current cell to the clipboard, without a heading.
Changed copy_cell_command(CommandContext &context);
// Query, Sort by Column: orders the window by the column last clicked
// (again: descending); Remove Sort: back to the window's own order.
Changed sort_column_command(CommandContext &context);
Changed remove_sort_command(CommandContext &context);

// Edit, Close: closes the window as its close box would.
Changed close_window_command(CommandContext &context);

// How a join child learns of its parent's new key: the join windows set
// the handler; without one a join parent only repaints.
void set_join_follow_handler(JoinFollowHandler handler);

// The field editor that a double click in a data window starts: the field
// edit window sets the handler.
void set_field_edit_handler(FieldEditHandler handler);

}  // namespace kv::app
