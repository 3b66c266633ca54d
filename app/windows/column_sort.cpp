// Ordering a data window by a column through a temporary index: the key of
// a column, the range the index keeps to, building it with the hourglass
// and progress, leaving the order, and building again after another
// program wrote the table.
#include "windows/column_sort.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "kvengine.h"
#include "core/app_state.h"
#include "core/error_box.h"
#include "core/status_bars.h"
#include "core/string_table.h"
#include "core/text.h"
#include "windows/column_code.h"
#include "windows/data_window.h"
#include "windows/heading_colors.h"
#include "windows/record_walk.h"
#include "windows/sort_files.h"

namespace kv::app {

namespace {

constexpr int kProgressEvery = 4096;  // records between progress reports
constexpr int kKeyLimit = 254;        // characters of an expression column's key


// Blanks go from both ends here, since names and view contents are set into key expressions.
std::string trim(const std::string &text) {
    const size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : trim_right(text.substr(first));
}

std::string descending_form(const std::string &key, bool descending) {
    return descending ? "DESCEND(" + key + ")" : key;
}

// An unsortable type leaves `expression` empty and fills `refusal`, which is how sort_by_column()
// tells the two apart. Numeric keys stay unsearchable, because they hold shifted values that typed
// digits would not match.
SortKey field_key(F4REF field, const std::string &name, bool descending) {
    SortKey k;
    switch (f4type(field)) {
        case 'C':
            k.expression = descending_form("UPPER(" + name + ")", descending);
            k.searchable = true;
            break;
        case 'D':
            k.expression = descending_form("DTOS(" + name + ")", descending);
            k.searchable = true;
            break;
        case 'L':
            k.expression = descending_form("IIF(" + name + ",\"T\",\"F\")", descending);
            k.searchable = true;
            break;
        case 'N':
        case 'F': {
            // A value of the field has at most `digits` integer digits;
            // adding 10^digits makes every value positive, and positive
            // numbers right-aligned in one width sort as their text does.
            const int width = f4width(field), decimals = f4decimals(field);
            // The decimal point takes one place of the width. A field 6 wide with 2 decimals has 3
            // integer digits, so the offset is 1000; at least one digit is assumed.
            const int digits = std::max(1, decimals > 0 ? width - decimals - 1 : width);
            const std::string offset = "1" + std::string(static_cast<size_t>(digits), '0');
            // One place more than the field's width holds the added leading digit. In the 6,2
            // field -5 becomes " 995.00" and 12.5 becomes "1012.50", which sort in the right order
            // as text.
            k.expression = descending_form("STR(" + name + "+" + offset + "," +
                                               std::to_string(width + 1) + "," +
                                               std::to_string(decimals) + ")",
                                           descending);
            break;
        }
        case 'M':
            k.refusal = "A memo column cannot be sorted.";
            break;
        default:
            k.refusal = "This column cannot be sorted.";
            break;
    }
    return k;
}

// The filter routines of the temporary indexes: the engine calls one
// without context, so each index gets a routine of its own slot.  While an
// index is built the routine also counts the records for the progress
// report, and a cancelled report stops the build.
constexpr int kFilterSlots = 32;
// A null range marks a free slot. The ranges are only pointed to: each belongs to a ColumnSort,
// which must give its slot back before it is destroyed.
struct SortFilters {
    std::array<const SortRange *, kFilterSlots> ranges{};
    // The build in progress.
    int building = -1;
    WindowId owner = 0;
    std::string text;
    int64_t done = 0, total = 0;
    bool cancelled = false;
};

SortFilters &filters() {
    return app().part<SortFilters>();
}

// Returns 1 to leave the current record out of the index, 0 to take it and -1 to stop the build.
// It also runs after the build, when a record is written while the index is open.
template <int N>
int16_t keep_out() {
    SortFilters &f = filters();
    // Only the slot being built counts, so a call for another window's index does not disturb the
    // progress. Counting comes before the range test because the total covers all records of the
    // table.
    if (f.building == N && ++f.done % kProgressEvery == 0) {
        if (!platform().progress(f.owner, f.text, f.done, f.total)) {
            f.cancelled = true;
            return -1;
        }
    }
    const SortRange *range = f.ranges[N];
    return range && !range->contains() ? 1 : 0;
}

// Makes one function per slot at compile time, so that kRoutines[i] reads ranges[i] and no other.
template <int... N>
constexpr std::array<I4FILTER, sizeof...(N)> make_routines(std::integer_sequence<int, N...>) {
    return {&keep_out<N>...};
}
constexpr std::array<I4FILTER, kFilterSlots> kRoutines =
    make_routines(std::make_integer_sequence<int, kFilterSlots>());

// Building an order again needs a second slot for a moment, since the old index keeps its own
// until the new one is ready. Returns -1 when all are taken.
int take_filter_slot(const SortRange *range) {
    SortFilters &f = filters();
    for (int i = 0; i < kFilterSlots; ++i)
        if (!f.ranges[i]) {
            f.ranges[i] = range;
            return i;
        }
    return -1;
}

void give_back_filter_slot(int slot) {
    if (slot >= 0 && slot < kFilterSlots) filters().ranges[slot] = nullptr;
}

// The index is closed before its files are removed and before the slot is freed, because the
// engine may call the routine as long as the index is open. Resetting index, path and slot makes a
// second call do nothing.
void close_temporary(ColumnSort &sort) {
    if (sort.index >= 0) {
        i4select(sort.index);
        i4close(sort.index);
    }
    sort.index = -1;
    if (!sort.path.empty()) {
        ::unlink(sort.path.c_str());
        ::unlink((sort.path + ".kvj").c_str());
    }
    sort.path.clear();
    give_back_filter_slot(sort.filter_slot);
    sort.filter_slot = -1;
}

void tell(WindowId window, const std::string &text) {
    platform().message_box(window, text, kCaption, MessageIcon::information, MessageButtons::ok);
}

}  // namespace

// ---- keys, ranges, stamps --------------------------------------------------------

SortKey column_sort_key(const WindowState &s, size_t column, bool descending) {
    // A view's columns come from its own list, as a field or an expression; otherwise column c is
    // field c + 1 of the table.
    if (!s.win_view_name.empty() && column < s.view_columns.size()) {
        const ViewColumn &vc = s.view_columns[column];
        if (vc.kind == 'F') {
            const F4REF field = field_by_name(vc.content);
            if (field < 0) return SortKey{{}, false, "This column cannot be sorted."};
            return field_key(field, trim(vc.content), descending);
        }
        // The key's length follows the column's width less 3, held between 1 and kKeyLimit: a
        // column 15 cells wide gives 12 characters.
        const int width = column < s.col_widths.size() ? s.col_widths[column] - 3 : 1;
        const int n = std::clamp(width, 1, kKeyLimit);
        SortKey k;
        // Blanks are added before the cut, so that a short result still fills the key and all keys
        // have one length.
        k.expression = descending_form("SUBSTR(UPPER(" + vc.content + ")+SPACE(" +
                                           std::to_string(n) + "),1," + std::to_string(n) + ")",
                                       descending);
        k.searchable = true;
        return k;
    }
    const int16_t count = f4num_fields();
    if (column >= static_cast<size_t>(std::max<int16_t>(count, 0)))
        return SortKey{{}, false, "This column cannot be sorted."};
    const F4REF field = f4j_ref(static_cast<int16_t>(column + 1));
    const char *name = f4name(field);
    return field_key(field, trim(name ? std::string(name, strnlen(name, 11)) : ""), descending);
}

// The table must stand on the record in question, as it does when the engine calls the filter
// routine. Records and keys include both ends: with records 10 to 50, record 50 is in. For a
// prefix only the leading characters count: with "AB", the key "ABC1" is in and "AC" is out.
bool SortRange::contains() const {
    switch (kind) {
        case Kind::all:
            return true;
        case Kind::records: {
            const int32_t r = d4recno();
            return r >= first && r <= last;
        }
        case Kind::keys:
        case Kind::prefix: {
            const std::string key = current_key(own_index);
            if (kind == Kind::prefix) return key.compare(0, low.size(), low) == 0;
            return key.compare(low) >= 0 && key.compare(high) <= 0;
        }
    }
    return true;
}

// Two unknown stamps are equal, so a window whose table file was not found is never held to be
// stale. Device and inode tell a file put in the table's place even when size and time agree.
bool FileStamp::operator==(const FileStamp &o) const {
    return known == o.known && device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
}

FileStamp stamp_of(const std::string &path) {
    FileStamp f;
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return f;
    f.known = true;
    f.device = st.st_dev;
    f.inode = st.st_ino;
    f.size = st.st_size;
    f.modified = st.st_mtim;
    return f;
}

// Complementing the bytes reverses their order: 'A' (65) becomes 190 and 'B' (66) becomes 189, so
// B comes first. Ascending orders and a null `sort` leave the text as typed.
std::string sort_key_text(const ColumnSort *sort, const std::string &typed) {
    if (!sort || !sort->descending) return typed;
    std::string key = typed;
    for (char &c : key) c = static_cast<char>(255 - static_cast<unsigned char>(c));
    return key;
}

std::string sort_typed_text(const ColumnSort *sort, const std::string &key) {
    return sort_key_text(sort, key);  // the complement is its own inverse
}

// ---- the window's side ---------------------------------------------------------

int DataWindow::heading_band() const {
    return static_cast<int>(app().font_height * 1.5);
}

// Measures by the columns' edges, where column_at() goes by text starts. With cells 8 wide, a
// scroll of 2 and widths 10 and 12, the columns end at 64 and 160, so x = 64 is already column 1.
// A point right of the last column counts as the last.
size_t DataWindow::heading_column_at(int x) const {
    const WindowState *s = state();
    if (!s || s->col_widths.empty()) return 0;
    const int cell = std::max(1, app().cell_width);
    int left = -s->hscroll_pos * cell;
    for (size_t c = 0; c < s->col_widths.size(); ++c) {
        left += s->col_widths[c] * cell;
        if (x < left) return c;
    }
    return s->col_widths.size() - 1;
}

// The clicked column becomes current even when the order is then refused. A refused or cancelled
// build leaves sort_ as it was, so the next click tries the same step again.
void DataWindow::heading_click(int x) {
    const WindowState *s = state();
    if (!s || s->col_widths.empty()) return;
    const size_t c = heading_column_at(x);
    set_current_column(c);
    if (sort_ && sort_->column == c) {
        if (!sort_->descending)
            sort_by_column(c, true);
        else
            remove_sort();
    } else {
        sort_by_column(c, false);
    }
}

// Unlike a heading click this only alternates between ascending and descending; on a descending
// column it goes back to ascending and does not leave the order.
Changed sort_column_command(CommandContext &context) {
    DataWindow *w = context.data_window;
    if (!w) return Changed::nothing;
    const ColumnSort *sort = w->column_sort();
    const size_t c = w->current_column();
    w->sort_by_column(c, sort && sort->column == c && !sort->descending);
    return Changed::nothing;
}

Changed remove_sort_command(CommandContext &context) {
    if (context.data_window) context.data_window->remove_sort();
    return Changed::nothing;
}

// The new order is prepared and built beside the present one and takes its place only when the
// index is complete. A refusal, failure or cancellation returns false and leaves the window's
// order and settings alone, though a quick search under way is cleared once the checks are passed.
bool DataWindow::sort_by_column(size_t column, bool descending) {
    const HandlerScope scope = own();
    WindowState *s = state();
    if (!s || !browsing_) return false;
    if (s->window_kind != kDataWindow || in_main_window_ || s->join_parent != 0 ||
        s->top_recno <= 0) {
        platform().beep();
        return false;
    }
    // An open memo edit, or a field edit in this very window, stops the sort with a message; a
    // field edit in another window does not.
    if (s->memo_open) {
        tell(id_, text::terminate_memo_edit);
        return false;
    }
    if (app().field_edit_active && app().field_edit_window == id_) {
        tell(id_, "Finish the field edit first.");
        return false;
    }
    // column_sort_key() looks fields up in the current table, so the window's own must be selected
    // first.
    select_own();
    const SortKey key = column_sort_key(*s, column, descending);
    if (key.expression.empty()) {
        tell(id_, key.refusal);
        return false;
    }
    std::string problem;
    const std::string path = new_sort_index_path(&problem);
    if (path.empty()) {
        tell(id_, "The order cannot be built: " + problem);
        return false;
    }
    clear_quick_search();

    // The object lives on the heap because the filter slot keeps the address of its range, which
    // must not change when ownership passes to sort_.
    auto next = std::make_unique<ColumnSort>();
    ColumnSort &n = *next;
    n.path = path;
    n.column = column;
    n.descending = descending;
    n.searchable = key.searchable;
    n.heading = trim_right(heading(*s, column));
    // The window's state now describes the temporary index. Saving that as its own settings would
    // make remove_sort() return to an index already closed.
    if (sort_) {
        // Another column of a sorted window: its own settings and range stay.
        n.own_index = sort_->own_index;
        n.own_scope = sort_->own_scope;
        n.own_quick = sort_->own_quick;
        n.own_bof = sort_->own_bof;
        n.own_eof = sort_->own_eof;
        n.own_top = sort_->own_top;
        n.range = sort_->range;
        n.table_path = sort_->table_path;
    } else {
        n.own_index = s->index_ref;
        n.own_scope = s->scope_len;
        n.own_quick = s->quick_mode;
        n.own_bof = s->bof_expr;
        n.own_eof = s->eof_expr;
        n.own_top = s->top_recno;
        SortRange &r = n.range;
        r.own_index = s->index_ref;
        const int32_t before = d4recno();
        // The kinds are tried in this order: a scope on an index keeps to the leading characters
        // of the top record's key (length 3 and "ABC12" give "ABC"), conditions keep to the keys
        // of the top and bottom records, or to their record numbers without an index. With none of
        // these the range takes all records.
        if (s->scope_len > 0 && s->index_ref >= 0) {
            cursor::go(s->top_recno);
            r.kind = SortRange::Kind::prefix;
            r.low = current_key(s->index_ref).substr(0, static_cast<size_t>(s->scope_len));
        } else if (!s->bof_expr.empty() || !s->eof_expr.empty()) {
            if (s->index_ref >= 0) {
                r.kind = SortRange::Kind::keys;
                cursor::go(s->top_recno);
                r.low = current_key(s->index_ref);
                cursor::go(s->bottom_recno);
                r.high = current_key(s->index_ref);
            } else {
                r.kind = SortRange::Kind::records;
                r.first = s->top_recno;
                r.last = s->bottom_recno;
            }
        }
        // Reading the keys moved the table; its position is put back.
        if (before > 0) cursor::go(before);
        char found[1024];
        const std::string file = app().data_file(s->win_table_name, ".dbf");
        // If the file is not found the path stays empty, its stamps stay unknown, and the order is
        // not built again by refresh_sort_if_stale().
        if (u4name_on_disk(file.c_str(), found, sizeof found, nullptr) >= 0) n.table_path = found;
    }
    n.filter_slot = take_filter_slot(&n.range);
    if (n.filter_slot < 0) {
        tell(id_, "Too many windows are sorted at once.");
        return false;
    }

    // The build: hourglass, progress past a moment, Cancel stops it.
    SortFilters &f = filters();
    // Names the slot whose calls are counted; it goes back to -1 after the build, or later writes
    // would still report progress.
    f.building = n.filter_slot;
    f.owner = id_;
    f.text = "Sorting by " + n.heading + "...";
    f.done = 0;
    f.cancelled = false;
    platform().set_cursor(CursorKind::wait);
    // Taken before the build, so that a write by another program while it runs leaves the stamp
    // out of date and the next refresh builds again.
    n.stamp = stamp_of(n.table_path);
    select_own();
    f.total = d4reccount();
    const int16_t built =
        i4index_filter(path.c_str(), key.expression.c_str(), 0, 0, kRoutines[n.filter_slot]);
    f.building = -1;
    platform().end_progress();
    d4select(s->table_ref);
    d4unlock(-1);
    platform().set_cursor(CursorKind::arrow);
    // A cancelled build also ends here. The slot must be given back before `next` is destroyed, or
    // it would keep pointing to a range that is gone.
    if (built < 0) {
        give_back_filter_slot(n.filter_slot);
        ::unlink(path.c_str());
        if (f.cancelled) bars().set_message("Sorting cancelled.");
        select_own();
        return false;
    }
    ::chmod(path.c_str(), 0600);
    n.index = built;
    // The stamp after the build: the build itself writes nothing to the table.
    if (sort_) close_temporary(*sort_);
    // Only the pointer moves: `n` below and the range address in the filter slot still refer to
    // the same object.
    sort_ = std::move(next);

    // The scope and the begin and end conditions belong to the own index and mean nothing to the
    // new keys. They are cleared here because the filter routine has already kept the index to
    // their range.
    s->held_index_ref = n.own_index;
    s->index_ref = n.index;
    s->scope_len = 0;
    s->bof_expr.clear();
    s->eof_expr.clear();
    s->quick_mode = n.searchable ? 1 : 0;
    s->key_prefix_len = 0;
    s->vscroll_pos = 0;
    s->order_note = "sorted by " + n.heading + (descending ? ", descending" : "");
    surface_.enable_menu_item(wcmd::remove_sort, true);
    select_own();
    cursor::top();
    const int32_t top = d4recno();
    d4unlock(-1);
    // An order without a record to show passes -1 in place of a top record.
    start_browsing(top > 0 && d4eof() == 0 ? top : -1);
    return true;
}

// Because each new sort carries the own settings over, this returns to the order and top record
// from before the first sort, however many columns were sorted since.
void DataWindow::remove_sort() {
    const HandlerScope scope = own();
    WindowState *s = state();
    if (!s || !sort_) return;
    clear_quick_search();
    // A copy, since drop_sort() destroys the object before the settings are put back.
    const ColumnSort own_settings = *sort_;
    drop_sort();
    s->index_ref = own_settings.own_index;
    s->held_index_ref = -1;
    s->scope_len = own_settings.own_scope;
    s->quick_mode = own_settings.own_quick;
    s->bof_expr = own_settings.own_bof;
    s->eof_expr = own_settings.own_eof;
    s->key_prefix_len = 0;
    s->vscroll_pos = 0;
    s->order_note.clear();
    surface_.enable_menu_item(wcmd::remove_sort, false);
    select_own();
    start_browsing(own_settings.own_top);
}

// Releases the index, files and slot only; the window's state still names the closed index until
// the caller sets another. The table is selected again after the close.
void DataWindow::drop_sort() {
    if (!sort_) return;
    const int16_t table = state() ? state()->table_ref : -1;
    close_temporary(*sort_);
    sort_.reset();
    if (table >= 0) d4select(table);
}

// Does nothing while a command runs. If the build fails or is refused, the old order stays with
// its old stamp, so the next refresh tries again.
void DataWindow::refresh_sort_if_stale() {
    if (!sort_ || in_command_ || !browsing_) return;
    if (stamp_of(sort_->table_path) == sort_->stamp) return;
    // Another program wrote the table: the keys may no longer be those of
    // its records.  The same order is built again.
    const size_t column = sort_->column;
    const bool descending = sort_->descending;
    sort_by_column(column, descending);
}

// Takes the file as it now stands for the known state, so writes made up to this call do not cause
// a new build.
void DataWindow::note_sort_stamp() {
    if (sort_) sort_->stamp = stamp_of(sort_->table_path);
}

void DataWindow::paint_sort_mark(PaintList &out, size_t column, int right, int band) const {
    const WindowState *s = state();
    if (!sort_ || sort_->column != column || !s) return;
    // A triangle at the box's right end, point up ascending, down
    // descending, drawn as the heading text is: in its colour and in white
    // a pixel up and left, the one that reads on the heading on top.
    const int h = std::max(5, band / 2);
    // In a band 24 high the triangle is 12 high, starts 6 from the top and is centred 16 left of
    // the box's right end.
    const int cx = right - h - 4, top = (band - h) / 2;
    std::pair<int, Rgb> layers[] = {{0, s->head_text_color}, {-1, rgb(255, 255, 255)}};
    // The layer drawn last lies on top: white normally, the heading's text colour on a light
    // heading.
    if (light_heading(s->head_color)) std::swap(layers[0], layers[1]);
    for (const auto &[shift, color] : layers) {
        for (int i = 0; i < h; ++i) {
            // Row i widens from the point: ascending it grows from 0 to h - 1, descending it
            // shrinks the same way. Half of it goes to each side of cx.
            const int half = sort_->descending ? h - 1 - i : i;
            out.line(cx - half / 2 + shift, top + i + shift, cx + half / 2 + 1 + shift,
                     top + i + shift, 1, color);
        }
    }
}

}  // namespace kv::app
