// A data window's creation, initialisation, columns, size, focus, commands
// and closing.  Painting is in data_window_paint.cpp, moving through the
// records in navigation.cpp and quick_search.cpp.
#include "windows/data_window.h"

#include <algorithm>
#include <cstring>
#include <map>

#include <unistd.h>

#include "dictionary/dictionary_file.h"
#include "dictionary/keys.h"
#include "kvengine.h"
#include "core/string_table.h"
#include "core/app_state.h"
#include "core/commands.h"
#include "core/date_text.h"
#include "core/error_box.h"
#include "core/menus.h"
#include "core/open_by_name.h"
#include "core/open_table.h"
#include "core/status_bars.h"
#include "windows/column_code.h"
#include "windows/column_sort.h"
#include "windows/window_menus.h"

namespace kv::app {

namespace {

constexpr int kColumnSpacing = 3;   // cells added to every column
// Limits the text part alone; the spacing is added afterwards, so the widest column takes 259
// cells.
constexpr int kWidestColumn = 256;  // cells of text a column can show
constexpr int kMsgOutOfMemory = 1150;
constexpr int kHelpDataWindowClick = 306;

// The logic of every data window by its id (a window has it before it is
// registered with its state).
struct DataWindowLogic {
    // Plain pointers that own nothing: the DataWindow constructor enters itself and the destructor
    // takes its entry out.
    std::map<WindowId, DataWindow *> by_id;
};

std::map<WindowId, DataWindow *> &windows_by_id() {
    return app().part<DataWindowLogic>().by_id;
}

// Returned by reference so that the setter below can assign through it; an empty handler means
// that no field editor is installed, which double_click tests for.
FieldEditHandler &field_edit_starter() {
    return app().services.field_edit;
}

JoinFollowHandler &join_follow() {
    return app().services.join_follow;
}

}  // namespace

// ---- registries --------------------------------------------------------------

DataWindow *data_window(WindowId id) {
    auto it = windows_by_id().find(id);
    return it == windows_by_id().end() ? nullptr : it->second;
}

void set_join_follow_handler(JoinFollowHandler handler) {
    join_follow() = std::move(handler);
}

void set_field_edit_handler(FieldEditHandler handler) {
    field_edit_starter() = std::move(handler);
}

// Does nothing when no handler is set, so a join parent can call it without asking first.
void follow_join(DataWindow &parent, const std::string &key) {
    if (join_follow()) join_follow()(parent, key);
}

// ---- the window --------------------------------------------------------------

DataWindow::DataWindow(WindowId id, WindowId owner, DataWindowSurface &surface, bool in_main_window)
    : id_(id),
      owner_(owner),
      surface_(surface),
      in_main_window_(in_main_window),
      column_code_(std::make_unique<ColumnCode>()) {
    windows_by_id()[id_] = this;
}

DataWindow::~DataWindow() {
    // A window closes its table in close() or destroyed(); a logic object
    // dropped without either (the engine reset under it) touches no handle.
    table_.release();
    // The temporary index still on disk goes with the object, for the case where drop_sort never
    // ran.
    if (sort_ && !sort_->path.empty()) ::unlink(sort_->path.c_str());
    auto it = windows_by_id().find(id_);
    // The entry is erased only if it still points here: a later window created under the same id
    // has overwritten it and must stay findable.
    if (it != windows_by_id().end() && it->second == this) windows_by_id().erase(it);
}

// The answer is nullptr once closed_ is set, so a handler has to ask again, or test closed_, after
// any step that can close the window.
WindowState *DataWindow::state() const {
    return closed_ ? nullptr : app().windows.lock(id_);
}

TableScope DataWindow::own_tables() const {
    const WindowState *s = state();
    return TableScope(s ? s->table_ref : -1, s ? s->index_ref : -1);
}

DataWindow::HandlerScope DataWindow::own() const {
    const WindowState *s = state();
    return HandlerScope{TableScope(s ? s->table_ref : -1, s ? s->index_ref : -1),
                        ReportingWindow(id_)};
}

void DataWindow::select_own() const {
    if (const WindowState *s = state()) {
        d4select(s->table_ref);
        i4select(s->index_ref);
    }
}

// Never below 1, because size() divides the client height by it.
int DataWindow::row_pitch() const {
    return std::max(1, app().font_height + app().external_leading);
}

// One external leading more than a row's pitch: with a font height of 16 and a leading of 2, rows
// are 18 pixels apart and the band is 20 high.
int DataWindow::band_height() const {
    return app().font_height + 2 * app().external_leading;
}

int DataWindow::usable_bottom() {
    return surface_.client_height() - (in_main_window_ ? app().menu_height : 0);
}

size_t DataWindow::selected_entry() const {
    const WindowState *s = state();
    if (!s) return 0;
    // Before the first size() page_rows can be 0, so at least one entry is looked at. The limit
    // also matters after the window shrinks, since grow_rows never removes entries and a selected
    // one may lie below the page.
    const size_t page =
        std::min(s->rows.size(), static_cast<size_t>(std::max<int>(s->page_rows, 1)));
    for (size_t i = 0; i < page; ++i)
        if (s->rows[i].selected) return i;
    return 0;
}

void DataWindow::show_status() {
    WindowState *s = state();
    if (!s) return;
    const size_t i = selected_entry();
    // Entry 0 is also what selected_entry() gives when nothing is selected, so the flag is tested
    // again before a record's line is shown.
    if (s->rows[i].selected) show_status_line(*s, s->rows[i]);
}

// ---- creation ----------------------------------------------------------------

bool DataWindow::create(WindowOpening &opening) {
    AppState &a = app();
    // The window takes over the table and index before it is registered, so that a failed
    // registration can close them through table_.
    table_ = OpenTable(id_, opening.settings.table_name, opening.settings.table_ref,
                       opening.settings.index_ref);
    if (!a.windows.register_window(id_, opening.settings)) {
        error_box(id_, kMsgOutOfMemory);
        table_.close();
        // Set before the surface is destroyed, so that a destroyed() call arriving from there
        // returns at once.
        closed_ = true;
        surface_.destroy();
        return false;
    }
    WindowState *s = state();
    if (opening.join()) {
        s->joined = 1;
        s->join_parent = opening.join_parent;
        // Links both ends of the join: the child has noted its parent above, and the parent now
        // learns the child's id and at most 10 characters of the join field's name.
        if (WindowState *parent = a.windows.lock(opening.join_parent)) {
            parent->joined = 1;
            parent->join_child = id_;
            parent->join_field = opening.join_field.substr(0, 10);
        }
    }
    if (s->window_kind == kDataWindow) surface_.enable_menu_item(wcmd::find_next, false);
    a.context_help = false;
    // Taken only after registration, since own() reads the table and index from the window's
    // state.
    const HandlerScope scope = own();
    if (d4reccount() > 0 || s->window_kind != kDataWindow) {
        start_browsing(opening.start_record);
        return true;
    }
    // A table without records: Add either stores a first record and starts
    // browsing, or closes the window.
    start_record_ = -1;
    command(wcmd::add);
    // browsing_ tells the two outcomes apart: it is still false if Add stored nothing and did not
    // close the window itself.
    if (!closed_ && !browsing_) close();
    return !closed_;
}

// browsing_ must be set before the first initialise, as command() ignores the initialise command
// while it is false.
void DataWindow::start_browsing(int32_t start_record) {
    start_record_ = start_record;
    browsing_ = true;
    initialise();
}

// ---- initialise (command 888) ----------------------------------------------------

void DataWindow::initialise() {
    const HandlerScope scope = own();
    WindowState *s = state();
    if (!s) return;
    select_own();
    // A scope is a number of leading key characters, so without an index there is nothing to
    // compare and the window is treated as unscoped.
    if (s->index_ref < 0) s->scope_len = 0;
    platform().set_cursor(CursorKind::wait);
    conditions_.follow(*s);
    RecordWalk walk(*s, conditions_);
    const int32_t start = start_record_;
    if (start <= 0 || start > d4reccount()) {
        // No record belongs to the window (a view that excludes them all):
        // an empty window, which no key or click can move.
        s->top_recno = s->bottom_recno = 0;
        s->record_count = 0;
        for (RowEntry &row : s->rows) row = RowEntry();
        // One entry stays selected even with no record, so selected_entry() and show_status()
        // still find their entry 0.
        s->rows[0].selected = 1;
    } else {
        // Top.
        if (s->scope_len > 0) {
            // In a scoped window the start record is taken as the first of its range; nothing
            // before it is looked at.
            s->top_recno = start;
        } else if (conditions_.has_begin()) {
            s->top_recno = first_after_begin(start);
        } else {
            cursor::top();
            s->top_recno = d4recno();
        }
        cursor::go(start);
        d4unlock(-1);
        // This count stands for a window without bounds, filtered or not; a scoped or bounded one
        // replaces it below.
        s->record_count = d4reccount();
        // Bottom.
        if (s->scope_len > 0) {
            // The last key with the start record's leading characters lies
            // just before the first key that is greater in them.
            std::string prefix = current_key(s->index_ref);
            prefix.resize(std::min(prefix.size(), static_cast<size_t>(s->scope_len)));
            // An empty prefix has no last byte to raise, and 0xFF would wrap round to 0, so in
            // both cases no seek is made and the result 3 leads to the bottom of the table.
            const bool last_possible =
                prefix.empty() || static_cast<unsigned char>(prefix.back()) == 0xFF;
            // With a scope of 3 and the key "ABCDEF", the prefix "ABC" becomes "ABD"; the seek
            // stops at the first key not below "ABD", and one step back is the last key that
            // begins with "ABC".
            if (!last_possible) prefix.back() = static_cast<char>(prefix.back() + 1);
            const int16_t rc = last_possible ? int16_t(3) : cursor::seek(prefix);
            if (rc == 3 || rc < 0)
                cursor::bottom();
            else
                cursor::skip(-1);
            s->bottom_recno = d4recno();
        } else if (conditions_.has_end()) {
            s->bottom_recno = last_before_end(s->top_recno);
        } else if (conditions_.has_filter()) {
            // The plain bottom may be a record the filter leaves out, so the walk goes backwards
            // until one qualifies or no record is left.
            cursor::bottom();
            for (;;) {
                if (d4recno() > 0 && !d4eof() && conditions_.qualifies()) {
                    s->bottom_recno = d4recno();
                    break;
                }
                if (cursor::skip(-1) != 0) break;
            }
        } else {
            cursor::bottom();
            s->bottom_recno = d4recno();
        }
        // Count a scoped or bounded window's records: deleted and filtered
        // ones too.
        cursor::go(s->scope_len > 0 ? start : s->top_recno);
        // If the index cannot be counted, the call returns false and the record walk below does
        // the counting, since a scoped child is also bounded.
        if (s->join_parent != 0 && count_scope_keys(*s)) {
            // A join child counts its keys in the index: no record is read.
        } else if (bounded(*s)) {
            s->record_count = 0;
            for (;;) {
                if (d4eof() || conditions_.end_reached()) break;
                ++s->record_count;
                // Tested after the increment so that the bottom record itself is counted: for
                // records 4, 7 and 9 with bottom 9 the count is 3.
                if (d4recno() == s->bottom_recno) break;
                if (cursor::skip(1) != 0) break;
            }
        }
        // Rows.
        cursor::go(start);
        fill_rows(*s, true);
        cursor::go(start);
        d4unlock(-1);
    }
    show_status();
    // During a join refresh the columns already set up are kept, and with them their widths and
    // compiled code.
    if (!s->join_refresh) set_columns(*s);
    d4unlock(-1);
    platform().set_cursor(CursorKind::arrow);
    // Until the first size() the page has no rows and the scroll ranges cannot be worked out;
    // size() then sets both bars itself.
    if (s->page_rows > 0) {
        update_vertical_range();
        set_horizontal_bar(*s);
    }
    surface_.invalidate();
}

// The first record from `start` on, or back from it, for which the begin
// condition is false: the top of a window whose view begins there.
int32_t DataWindow::first_after_begin(int32_t start) {
    cursor::go(start);
    // Say the condition is true for records 1 and 2 of 6. From start 1 the walk goes forward and
    // returns 3; from start 5 it goes back over 4 and 3, stops at 2 and also returns 3. If no
    // later record is past the begin, start itself is returned.
    if (conditions_.begin_reached()) {
        while (cursor::skip(1) == 0 && !d4eof())
            if (!conditions_.begin_reached()) return d4recno();
        return start;
    }
    int32_t top = start;
    while (cursor::skip(-1) == 0 && !d4bof()) {
        if (conditions_.begin_reached()) break;
        top = d4recno();
    }
    return top;
}

// The last record from `top` on before the end condition turns true.
int32_t DataWindow::last_before_end(int32_t top) {
    cursor::go(top);
    // The top record is not tested against the end condition, so the result is at least top, even
    // if the condition is already true there.
    int32_t bottom = top;
    while (cursor::skip(1) == 0 && !d4eof()) {
        if (conditions_.end_reached()) break;
        bottom = d4recno();
    }
    return bottom;
}

// The keys that begin with the current record's first scope_len key
// characters, counted in the index alone (a join child's range, whose
// conditions are those keys).  False when the index cannot be walked; the
// table stays on its record, and the next skip finds its place again.
bool DataWindow::count_scope_keys(WindowState &s) {
    const std::string key = current_key(s.index_ref);
    const size_t length = static_cast<size_t>(s.scope_len);
    // The key must be at least as long as the scope, or the comparison below would have too few
    // characters to match.
    if (s.index_ref < 0 || key.size() < length) return false;
    const std::string prefix = key.substr(0, length);
    const int16_t rc = i4seek(s.index_ref, prefix.c_str());
    if (rc != 0 && rc != 1) return false;
    int32_t count = 0;
    for (;;) {
        const char *item = i4key(s.index_ref);
        // The key's characters are compared from byte 8 of the entry that i4key returns. The first
        // key with another prefix ends the count, as equal prefixes lie together in the index.
        if (!item || std::memcmp(item + 8, prefix.data(), length) != 0) break;
        ++count;
        // Here 1 means that the step succeeded, unlike cursor::skip, where the callers in this
        // code go on at 0.
        if (i4skip(s.index_ref, 1) != 1) break;
    }
    s.record_count = count;
    // A count of 0 is reported as a failure, so that the caller counts by reading records instead.
    return count > 0;
}

bool DataWindow::bounded(const WindowState &s) const {
    return s.scope_len > 0 || conditions_.has_begin() || conditions_.has_end();
}

// ---- columns -------------------------------------------------------------------

namespace {

int16_t clamp_width(int width) {
    // A width of 10 gives 13 cells, 0 gives 3 and 400 gives 259, so even a column without a known
    // width keeps some room.
    return static_cast<int16_t>(std::clamp(width, 0, kWidestColumn) + kColumnSpacing);
}

// The characters a field's values take on the screen: a date may show a
// four-digit year.
int shown_width(F4REF field) {
    return f4type(field) == 'D' ? kShownDateWidth : f4width(field);
}

}  // namespace

std::string DataWindow::shown_title(const WindowState &s) {
    std::string title = s.title;
    // The order note comes before the filter, giving "title - order note - filter: expression";
    // empty parts are left out together with their dash.
    if (!s.order_note.empty()) title += " - " + s.order_note;
    if (!s.filter_expr.empty()) title += " - filter: " + s.filter_expr;
    return title;
}

void DataWindow::set_columns(WindowState &s) {
    s.col_widths.clear();
    s.col_x.clear();
    s.total_width = 0;
    // A view whose columns cannot be read falls back to all the table's fields, and the view name
    // is cleared so the window no longer counts as showing that view. view_columns adds no width
    // before it can fail, so table_columns starts from empty lists.
    if (s.win_view_name.empty() || !view_columns(s)) {
        s.win_view_name.clear();
        table_columns(s);
    }
    // The kept widths have to follow the computed ones, which they replace.
    apply_kept_widths(s);
    column_code_->compile(s);
    clear_quick_search();
}

bool DataWindow::view_columns(WindowState &s) {
    OpenTable tabfld = OpenTable::dictionary(id_, "kvtabfld", true, false);
    if (!tabfld.ok()) {
        select_own();
        return false;
    }
    std::vector<dict::ColumnRow> rows;
    {
        // The inner block ends this object's life before tabfld, whose table and index it uses, is
        // closed.
        dict::DictionaryFile columns;
        if (columns.attach(dict::Table::tabfld, tabfld.table(), tabfld.index()))
            rows = columns.rows<dict::ColumnRow>(dict::view_id(s.win_table_name, s.win_view_name));
    }
    tabfld.close();
    // The dictionary table was opened in between, and the field lookups and e4eval below need the
    // window's own table selected.
    select_own();
    if (rows.empty()) return false;

    // Decided before the loop, because the first entry added would already make the list
    // non-empty. On a later call the stored definitions are kept and not added twice.
    const bool store = s.view_columns.empty();
    const TextCodec codec(table_codepage(s.win_table_name));
    s.view_col_count = static_cast<int16_t>(rows.size());
    int running = 0;
    const int cell = app().cell_width;
    for (const dict::ColumnRow &row : rows) {
        // A column's expression is stored in kvtabfld's code page; the
        // engine evaluates it in the table's.
        const std::string stored = dict::trim_right(row.expression).substr(0, 64);
        const std::string content =
            row.kind == 'F' ? stored : stored_expression("kvtabfld", s.win_table_name, stored);
        // Headings are painted as the table's own texts are: in its code page.
        const std::string heading = dict::trim_right(codec.encode(row.heading)).substr(0, 24);
        // Stays 0 for an unknown field or an expression that does not evaluate; the heading alone
        // then sets the width. An expression's width is the length of its value for the current
        // record.
        int width = 0;
        if (row.kind == 'F') {
            const F4REF field = field_by_name(content);
            width = field >= 0 ? shown_width(field) : 0;
        } else if (e4eval(content.c_str())) {
            width = e4length();
        }
        const int16_t cells = clamp_width(std::max<int>(width, static_cast<int>(heading.size())));
        s.col_widths.push_back(cells);
        // Positions are in pixels and start one cell in. With 8-pixel cells, a first column of 14
        // cells begins at 8 and the second at 14 * 8 + 8 = 120.
        s.col_x.push_back(static_cast<int16_t>(running + cell));
        running += cells * cell;
        // Held at 32767, the largest value the 16-bit total can take, so that many wide columns do
        // not turn it negative.
        s.total_width = static_cast<int16_t>(std::min(32767, s.total_width + cells));
        if (store) s.view_columns.push_back({heading, content, row.kind == 'F' ? 'F' : 'X'});
    }
    return true;
}

void DataWindow::table_columns(WindowState &s) {
    const int16_t count = f4num_fields();
    int running = 0;
    const int cell = app().cell_width;
    // Field numbers start at 1 in f4j_ref, so the loop includes count.
    for (int16_t j = 1; j <= count; ++j) {
        const F4REF field = f4j_ref(j);
        const char *name = f4name(field);
        const std::string heading =
            dict::trim_right(name ? std::string(name, strnlen(name, 11)) : "");
        const int16_t cells =
            clamp_width(std::max<int>(shown_width(field), static_cast<int>(heading.size())));
        s.col_widths.push_back(cells);
        s.col_x.push_back(static_cast<int16_t>(running + cell));
        running += cells * cell;
        s.total_width = static_cast<int16_t>(std::min(32767, s.total_width + cells));
        // The Memo command becomes available only when the table has a memo field, and not while a
        // memo is open in this window.
        if (f4type(field) == 'M' && s.memo_open == 0) surface_.enable_menu_item(wcmd::memo, true);
    }
}

// ---- size and scroll ranges ------------------------------------------------------

void DataWindow::size() {
    const HandlerScope scope = own();
    WindowState *s = state();
    if (!s) return;
    const int menus = in_main_window_ ? 2 : 1;
    // With a client height of 420, a menu height of 20 and a pitch of 18, a window of its own gets
    // 400 / 18 = 22 rows and the one in the main window 380 / 18 = 21.
    const int rows = (surface_.client_height() - menus * app().menu_height) / row_pitch();
    s->page_rows = static_cast<int16_t>(std::clamp(rows, 1, 32000));
    grow_rows(*s);
    update_vertical_range();
    set_horizontal_bar(*s);
}

void DataWindow::grow_rows(WindowState &s) {
    // One entry more than the full rows of the page: 22 rows need 23 entries.
    const size_t needed = static_cast<size_t>(s.page_rows) + 1;
    if (s.rows.size() >= needed) return;
    s.rows.resize(needed);
    // Before browsing starts, or when the first row holds no record, there is nothing to fill the
    // new entries from.
    if (!browsing_ || s.rows[0].record <= 0) return;
    select_own();
    const int32_t current = d4recno();
    // refill() reads from the current record on, so the table is moved to the first row's record
    // and afterwards put back where it was.
    cursor::go(s.rows[0].record);
    refill();
    cursor::go(current);
    surface_.invalidate();
}

void DataWindow::update_vertical_range() {
    WindowState *s = state();
    if (!s) return;
    s->vscroll_max = vertical_scroll_max(s->record_count, s->page_rows);
    // A shorter range can leave the old position beyond its end, so the position is pulled back
    // before the bar is set.
    s->vscroll_pos = std::clamp<int16_t>(s->vscroll_pos, 0, s->vscroll_max);
    set_vertical_bar(*s);
}

void DataWindow::set_vertical_bar(WindowState &s) {
    surface_.set_scroll_range(ScrollBar::vertical, s.vscroll_max);
    surface_.set_scroll_pos(ScrollBar::vertical, s.vscroll_pos);
}

void DataWindow::set_horizontal_bar(WindowState &s) {
    const int visible = surface_.client_width() / std::max(1, app().cell_width);
    // Counted in cells: a total of 120 with 640 pixels of 8-pixel cells shows 80 and can scroll by
    // 40. When everything fits, the range is 0 and the position returns to 0.
    s.hscroll_max = static_cast<int16_t>(std::max(0, s.total_width - visible));
    s.hscroll_pos = std::clamp<int16_t>(s.hscroll_pos, 0, s.hscroll_max);
    surface_.set_scroll_range(ScrollBar::horizontal, s.hscroll_max);
    surface_.set_scroll_pos(ScrollBar::horizontal, s.hscroll_pos);
}

// ---- focus -----------------------------------------------------------------------

void DataWindow::focus_gained() {
    const HandlerScope scope = own();
    // Done before the status line is shown, as a rebuilt order can change the rows that line
    // describes.
    refresh_sort_if_stale();
    show_status();
}

void DataWindow::focus_lost() {
    const HandlerScope scope = own();
    clear_quick_search();
    if (WindowState *s = state()) s->active = 0;
}

void DataWindow::non_client_click() {
    const TableScope scope = own_tables();
    select_own();
    if (WindowState *s = state()) s->active = 1;
}

// ---- commands and other class messages -------------------------------------------

void DataWindow::command(int number) {
    const TableScope scope = own_tables();
    // Handled ahead of help mode and the quick search, so initialising neither ends the mode nor
    // opens a help page.
    if (number == wcmd::initialise) {
        if (browsing_) initialise();
        return;
    }
    AppState &a = app();
    // In context-help mode a command is explained instead of run, and the mode ends with that one
    // command.
    if (a.context_help) {
        leave_help_mode();
        if (const int context = window_command_help_context(number))
            platform().help_context(kHelpFile, context);
        else
            error_box(id_, msg::help_not_available);
        return;
    }
    clear_quick_search();
    refresh_sort_if_stale();
    if (closed_) return;
    if (const CommandHandler *handler = commands().find(number)) {
        CommandContext context;
        context.number = number;
        context.window = id_;
        context.data_window = this;
        // What the command writes through the window keeps its order's
        // index current: the table's new stamp is its own.
        in_command_ = true;
        (*handler)(context);
        // The command may have closed the window, after which no state or table is left to update.
        // The object itself must outlive the handler, since closed_ is read here.
        if (closed_) return;
        in_command_ = false;
        note_sort_stamp();
    } else {
        const std::string name = window_command_name(number);
        // A number with neither a handler nor a name is ignored without a message.
        if (!name.empty()) say_not_available(name);
    }
    if (closed_) return;
    if (WindowState *s = state()) {
        s->active = 1;
        // The command may have left another table selected.
        select_own();
    }
}

void DataWindow::key_f1(bool shift) {
    if (shift)
        enter_help_mode();
    else
        platform().help_index(kHelpFile);
}

bool DataWindow::key_escape() {
    if (!app().context_help) return false;
    leave_help_mode();
    return true;
}

bool DataWindow::help_click() {
    if (in_main_window_ || !app().context_help) return false;
    leave_help_mode();
    platform().help_context(kHelpFile, kHelpDataWindowClick);
    return true;
}

void DataWindow::enter_key() {
    const WindowState *s = state();
    if (s && s->window_kind == kDataWindow && !in_main_window_) command(wcmd::update);
}

void DataWindow::double_click(int x, int y) {
    const TableScope scope = own_tables();
    if (!state()) return;
    // Asked first, so that a refused edit leaves the quick search and the column order as they
    // were.
    if (const int refused = field_edit_refusal()) {
        error_box(id_, refused);
        return;
    }
    clear_quick_search();
    refresh_sort_if_stale();
    if (field_edit_starter())
        field_edit_starter()(*this, x, y);
    else
        say_not_available("Field Edit");
}

void DataWindow::menu_popup_highlighted(const std::string &popup_text) {
    for (const WindowMenuEntry &entry : window_menu(4))
        if (entry.help && popup_text == entry.text) bars().set_message(entry.help);
}

void DataWindow::menu_item_highlighted(int command) {
    bars().set_message(menu_item_help(command));
}

void DataWindow::menu_closed() {
    const HandlerScope scope = own();
    show_status();
}

// ---- closing ---------------------------------------------------------------------

Changed close_window_command(CommandContext &context) {
    if (context.data_window) context.data_window->request_close();
    return Changed::nothing;
}

bool DataWindow::request_close() {
    const WindowState *s = state();
    // Only this path asks about an open memo; close() does not, so code that calls it directly has
    // to be sure that none is open.
    if (s && s->memo_open) {
        platform().message_box(id_, text::terminate_memo_edit, kCaption, MessageIcon::stop,
                               MessageButtons::ok);
        return false;
    }
    close();
    return true;
}

void DataWindow::close() {
    const TableScope scope = own_tables();
    if (closed_) return;
    AppState &a = app();
    clear_quick_search();
    // A field edit that belongs to this window ends with it, so that it no longer counts as active
    // for other windows.
    if (a.field_edit_window == id_) {
        a.field_edit_active = false;
        a.field_edit_window = 0;
    }
    if (WindowState *s = state()) {
        // The child, the temporary index and the table go while the state still exists; s must not
        // be used after the release below.
        close_join_child(*s);
        drop_sort();
        table_.close();
        if (s->window_kind != kStructureWindow && s->join_parent != 0) {
            if (WindowState *parent = a.windows.lock(s->join_parent)) {
                parent->join_child = 0;
                // A parent that is itself the child of another join stays marked as joined.
                if (parent->join_parent == 0) parent->joined = 0;
                if (DataWindow *w = data_window(s->join_parent))
                    w->surface().enable_menu_item(wcmd::join, true);
            }
        }
        a.windows.release(id_);
    }
    if (WindowState *main = a.windows.lock(a.main_window)) main->active = 1;
    forget_window_errors(id_);
    // Set before the surface is destroyed: if that leads to destroyed() being called, it finds the
    // work done and returns.
    closed_ = true;
    browsing_ = false;
    surface_.destroy();
}

// Differs from close() in leaving the surface and the parent's join fields alone:
// close_join_child, which calls it for a child, deals with both.
void DataWindow::destroyed() {
    const TableScope scope = own_tables();
    if (closed_) return;
    if (WindowState *s = state()) {
        close_join_child(*s);
        drop_sort();
        table_.close();
        app().windows.release(id_);
    }
    forget_window_errors(id_);
    closed_ = true;
    browsing_ = false;
}

// A join child goes with its parent, and its own child with it.
void DataWindow::close_join_child(WindowState &s) {
    const WindowId child_id = s.join_child;
    if (child_id == 0) return;
    // Cleared first, so the parent no longer names a child that is being taken down.
    s.join_child = 0;
    if (DataWindow *child = data_window(child_id); child && !child->closed()) {
        // For a chain A, B, C, closing A calls this for B, whose own destroyed() takes down C
        // first; C's surface is destroyed before B's. The child object must still exist after the
        // call, as its surface is used next.
        child->destroyed();
        child->surface().destroy();
    }
}

// ---- the join child follows the parent's selection --------------------------------

void DataWindow::notify_join_child() {
    const WindowState *s = state();
    if (!s || s->join_child == 0) return;
    // No key is handed over here; the window is only made to repaint, and only when it has a join
    // child.
    surface_.invalidate();
    surface_.update();
}

}  // namespace kv::app
