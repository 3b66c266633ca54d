// The data window's record commands, their dialog flows and the field edit.
#include "forms/record_commands.h"

#include <algorithm>

#include "core/app_state.h"
#include "core/date_text.h"
#include "core/error_box.h"
#include "core/open_by_name.h"
#include "core/open_table.h"
#include "core/table_scope.h"
#include "core/string_table.h"
#include "core/text.h"
#include "dictionary/dictionary_file.h"
#include "dictionary/keys.h"
#include "dictionary/rows.h"
#include "forms/record_search.h"
#include "forms/record_write.h"
#include "kvengine.h"
#include "platform/text_codec.h"
#include "windows/data_window.h"
#include "windows/record_walk.h"

namespace kv::app::forms {

namespace {

// What Search (332) looked for last, whether it found it, and the screen's
// measures that the form layout uses.
struct RecordCommandState {
    std::string search_text;
    bool search_found = false;
    ScreenMetrics screen;
};

RecordCommandState &command_state() {
    return app().part<RecordCommandState>();
}

bool &search_found() {
    return command_state().search_found;
}

// The form page's edit fields through the dialog's surface.
class PageControls : public FormPageSurface {
  public:
    explicit PageControls(DialogSurface &surface) : surface_(surface) {}
    std::string text(int control) override { return surface_.text(control); }
    void set_text(int control, const std::string &text) override {
        surface_.set_text(control, text);
    }
    void set_focus(int control) override { surface_.focus(control); }

  private:
    DialogSurface &surface_;
};

class EditControl : public FieldEditSurface {
  public:
    explicit EditControl(DialogSurface &surface) : surface_(surface) {}
    std::string text() override { return surface_.text(kFieldEditControl); }
    void set_text(const std::string &text) override { surface_.set_text(kFieldEditControl, text); }
    void set_focus() override { surface_.focus(kFieldEditControl); }

  private:
    DialogSurface &surface_;
};

EditTarget target_of(const WindowState &s) {
    EditTarget t;
    t.table_ref = s.table_ref;
    t.index_ref = s.index_ref;
    t.table_name = pad(s.win_table_name, 8);
    return t;
}

// The record of the selected row among the first page_rows (row 0 when none).
int32_t selected_record(DataWindow &w, WindowState &s) {
    const int32_t record = s.rows[w.selected_entry()].record;
    s.current_recno = record;
    return record;
}

// The window's first and last record again, where a plain window has them.
// A window with a scope, a filter or conditions keeps the range that its
// initialise found.
void retake_range(WindowState &s) {
    if (s.scope_len > 0 || !s.filter_expr.empty() || !s.bof_expr.empty() ||
        !s.eof_expr.empty())
        return;
    if (cursor::top() == 0 && d4recno() != s.top_recno) s.top_recno = d4recno();
    if (cursor::bottom() == 0 && d4recno() != s.bottom_recno) s.bottom_recno = d4recno();
}

// Runs the form of the window's table; the mode the form ended in tells
// whether a record was stored (an add turns into an update once stored).
int run_form(DataWindow &w, WindowState &s, int16_t mode, bool &stored) {
    ProgramFormHost host(w.id(), s.win_table_name);
    FormWindow fw;
    fw.target = target_of(s);
    fw.form_name = s.form_name;
    fw.form_last_page = s.form_last_page ? s.form_last_page : '1';
    fw.form_mode = mode;
    s.form_mode = mode;
    const int result = show_form(host, fw, [&](FormPage &page) {
        FormPageFlow flow(page);
        return run_dialog(w.id(), flow) == 1 ? 1 : 0;
    });
    if (WindowState *after = w.state()) {
        after->form_name = fw.form_name;
        after->form_last_page = fw.form_last_page;
        after->form_mode = fw.form_mode;
    }
    stored = mode == kModeUpdate ? result == 1 : fw.form_mode == kModeUpdate;
    return result;
}

// Reads the record without waiting for another program's lock; false (the
// user told) when another program holds it, so that nothing is shown or
// edited from an image that is not the record's.
bool read_record(WindowId owner, int32_t record) {
    int16_t rc;
    {
        NoLockWait no_wait;
        rc = cursor::go(record);
    }
    d4unlock(-1);
    if (rc != -2) return rc == 0;
    platform().message_box(owner, kRecordInUse, kCaption, MessageIcon::exclamation,
                           MessageButtons::ok);
    return false;
}

}  // namespace

ScreenMetrics &form_screen() {
    return command_state().screen;
}

std::string &search_text() {
    return command_state().search_text;
}

// ---- the program's host ----------------------------------------------------------

ProgramFormHost::ProgramFormHost(WindowId owner, const std::string &table_name)
    : owner_(owner), codepage_(table_codepage(table_name)) {}

bool ProgramFormHost::open_pair(dict::Table table, int16_t &table_ref, int16_t &index_ref) {
    const bool check_empty = table == dict::Table::fields || table == dict::Table::index;
    OpenTable pair = OpenTable::dictionary(owner_, dict::layout(table).base_name, !check_empty, false);
    table_ref = pair.table();
    index_ref = pair.index();
    pair.release();  // the form closes them through close_pair
    return table_ref >= 0;
}

void ProgramFormHost::close_pair(int16_t table_ref, int16_t index_ref) {
    OpenTable(owner_, "", table_ref, index_ref).close();
}

std::string ProgramFormHost::index_path(const std::string &base_name) {
    return app().data_file(trim_right(base_name), kIndexExtension);
}

void ProgramFormHost::error(int number) {
    error_box(owner_, number);
}

void ProgramFormHost::tell(const std::string &text) {
    platform().message_box(owner_, text, kCaption, MessageIcon::exclamation, MessageButtons::ok);
}

void ProgramFormHost::busy(bool on) {
    platform().set_cursor(on ? CursorKind::wait : CursorKind::arrow);
}

ScreenMetrics ProgramFormHost::screen() {
    ScreenMetrics m = form_screen();
    m.cell_width = app().cell_width;
    m.char_height = app().font_height;
    return m;
}

int ProgramFormHost::count_form(int delta) {
    app().open_forms = std::max(0, app().open_forms + delta);
    return app().open_forms;
}

std::string ProgramFormHost::decode(std::string_view stored) {
    return TextCodec(codepage_).decode(stored);
}

bool ProgramFormHost::encode(std::string_view text, std::string &stored) {
    std::optional<std::string> bytes = TextCodec(codepage_).encode_exactly(text, nullptr);
    if (!bytes) return false;
    stored = *bytes;
    return true;
}

// ---- flows -------------------------------------------------------------------------

void FormPageFlow::start(DialogSurface &surface) {
    // A date's edit takes a four-digit year ("MM/DD/YYYY").
    for (const FormControl *edit : page_.layout().edits())
        surface.limit_text(edit->id, edit->type == 'D' ? std::max<int>(edit->length, kShownDateWidth)
                                                       : edit->length);
    PageControls controls(surface);
    page_.opened(controls);
}

void FormPageFlow::notify(DialogSurface &surface, int control, Notify what) {
    PageControls controls(surface);
    if (what == Notify::text_changed) {
        page_.changed(controls, control);
    } else if (what == Notify::clicked && control == kOkButton) {
        if (page_.ok(controls)) {
            surface.end(1);
        }
    } else if (what == Notify::clicked && control == kCancelButton) {
        surface.end(0);
    }
}

void SearchFlow::start(DialogSurface &surface) {
    surface.limit_text(dlg127::edit, static_cast<int>(kSearchLimit));
    surface.set_text(dlg127::edit, text_);
    surface.focus(dlg127::edit);
}

void SearchFlow::notify(DialogSurface &surface, int control, Notify what) {
    if (control == dlg127::edit && what == Notify::text_changed) {
        // The edit field turns what is typed into lower case.
        const std::string typed = surface.text(dlg127::edit);
        const std::string lower = utf8_lower(typed);
        if (lower != typed) surface.set_text(dlg127::edit, lower);
    } else if (what == Notify::clicked && control == kIdOk) {
        text_ = utf8_lower(surface.text(dlg127::edit));
        const std::u32string chars = utf8_to_chars(text_);
        if (chars.size() > kSearchLimit) text_ = chars_to_utf8(chars.substr(0, kSearchLimit));
        surface.end(1);
    } else if (what == Notify::clicked && control == kIdCancel) {
        surface.end(0);
    }
}

FilterFlow::FilterFlow(WindowId owner, int16_t table, int16_t index, std::string text,
                       std::string table_name)
    : owner_(owner),
      table_(table),
      index_(index),
      text_(std::move(text)),
      table_name_(std::move(table_name)) {}

void FilterFlow::start(DialogSurface &surface) {
    surface.limit_text(dlg201::edit, static_cast<int>(kFilterLimit));
    surface.set_text(dlg201::edit, expression_text(table_name_, text_));
    surface.focus(dlg201::edit);
}

void FilterFlow::notify(DialogSurface &surface, int control, Notify what) {
    if (what != Notify::clicked) return;
    if (control == dlg201::set) {
        std::string text = surface.text(dlg201::edit).substr(0, kFilterLimit);
        // Setting nothing changes nothing: Remove Filter is the way to drop one.
        if (trim_right(text).empty()) {
            surface.end(0);
            return;
        }
        // The text just refused, submitted again unchanged (an Enter meant
        // for the error box), only gets the focus back: no box again.
        if (!refused_.empty() && text == refused_) {
            surface.focus(dlg201::edit);
            return;
        }
        // The condition's literals meet the table's bytes: it goes to the
        // engine in the table's code page.
        std::string problem;
        const std::optional<std::string> bytes = table_expression(table_name_, text, &problem);
        if (!bytes) {
            platform().message_box(owner_, "The filter cannot be used: " + problem + ".",
                                   kCaption, MessageIcon::exclamation, MessageButtons::ok);
            surface.focus(dlg201::edit);
            return;
        }
        const TableScope scope(table_, index_);
        const int message = filter_check(*bytes);
        if (message != 0) {
            refused_ = text;
            error_box(owner_, message);
            surface.focus(dlg201::edit);
            return;
        }
        text_ = *bytes;
        surface.end(dlg201::set);
    } else if (control == dlg201::remove) {
        text_.clear();
        surface.end(dlg201::remove);
    }
}

PackFlow::PackFlow(WindowId owner, std::string shown_name)
    : owner_(owner), name_(std::move(shown_name)), table_(d4select(-1)) {}

void PackFlow::start(DialogSurface &surface) {
    surface.set_text(dlg158::name, name_);
    surface.set_text(dlg158::status, "");
}

void PackFlow::notify(DialogSurface &surface, int control, Notify what) {
    if (what != Notify::clicked) return;
    if (control == dlg158::cancel) {
        surface.end(0);
        return;
    }
    if (control != dlg158::start) return;
    for (;;) {
        d4select(table_);
        const int16_t locked = d4lock_all(0, 1);
        if (locked == 0) {
            surface.set_text(dlg158::status, kPackingText);
            platform().set_cursor(CursorKind::wait);
            d4select(table_);
            const int16_t packed = d4pack();
            d4select(table_);
            d4unlock(-1);
            platform().set_cursor(CursorKind::arrow);
            surface.end(packed == 0 ? 1 : 0);
            return;
        }
        if (locked != -2) break;  // reported by the engine
        d4unlock(-1);
        if (platform().message_box(owner_, kFileInUseRetry, kCaption, MessageIcon::question,
                                   MessageButtons::yes_no) != MessageResult::yes)
            break;
    }
    surface.end(0);
}

void FieldEditFlow::start(DialogSurface &surface) {
    surface.limit_text(kFieldEditControl, edit_.field().width);
    surface.set_text(kFieldEditControl, edit_.starting_text());
    surface.focus(kFieldEditControl);
}

void FieldEditFlow::notify(DialogSurface &surface, int control, Notify what) {
    EditControl edit(surface);
    if (control == kFieldEditControl && what == Notify::text_changed) {
        edit_.changed(edit);
    } else if (what == Notify::clicked && control == kFieldEditOk) {
        if (edit_.ok(edit)) surface.end(1);
    } else if (what == Notify::clicked && control == kFieldEditCancel) {
        surface.end(0);
    }
}

// ---- Update, Add, Delete --------------------------------------------------------------

Changed update_command(CommandContext &context) {
    DataWindow *w = context.data_window;
    WindowState *s = w ? w->state() : nullptr;
    if (!s) return Changed::nothing;
    const int32_t record = selected_record(*w, *s);
    if (record <= 0 || !read_record(w->id(), record)) return Changed::nothing;
    bool stored = false;
    run_form(*w, *s, kModeUpdate, stored);
    if (w->closed() || !(s = w->state())) return Changed::nothing;
    w->select_own();
    retake_range(*s);
    cursor::go(s->rows[0].record > 0 ? s->rows[0].record : s->top_recno);
    d4unlock(-1);
    if (stored) {
        if (s->vscroll_max == 0 && s->top_recno > 0) cursor::go(s->top_recno);
        w->refill();
        w->surface().invalidate();
    }
    return Changed::nothing;
}

// Sets or takes off the delete mark of a record with its lock taken without
// waiting; a record another program holds gets the "in use" box.  True
// when the mark changed.
static bool change_mark(DataWindow &w, int32_t record, int16_t (*change)(int32_t)) {
    int16_t rc;
    {
        NoLockWait no_wait;
        rc = change(record);
    }
    d4unlock(-1);
    if (rc == -2)
        platform().message_box(w.id(), kRecordInUse, kCaption, MessageIcon::exclamation,
                               MessageButtons::ok);
    return rc == 0;
}

Changed add_command(CommandContext &context) {
    DataWindow *w = context.data_window;
    WindowState *s = w ? w->state() : nullptr;
    if (!s) return Changed::nothing;
    const bool empty_table = w->start_record() < 0;
    bool stored = false;
    run_form(*w, *s, kModeAdd, stored);
    if (w->closed() || !(s = w->state())) return Changed::nothing;
    w->select_own();
    const int32_t added = stored ? d4recno() : 0;  // the form leaves the table on it
    if (empty_table) {
        if (!stored) {
            w->close();
            return Changed::nothing;
        }
        cursor::top();
        const int32_t top = d4recno();
        d4unlock(-1);
        if (w->browsing()) {
            w->set_start_record(top);
            w->initialise();
        } else {
            w->start_browsing(top);
        }
        w->surface().invalidate();
        return Changed::nothing;
    }
    if (!stored) return Changed::nothing;
    // The range grows by the new record.
    if (s->scope_len == 0) {
        if (cursor::top() == 0 && d4recno() != s->top_recno) s->top_recno = d4recno();
        if (cursor::bottom() == 0 && d4recno() != s->bottom_recno) s->bottom_recno = d4recno();
    }
    ++s->record_count;
    const int16_t old_max = s->vscroll_max;
    const int16_t new_max = vertical_scroll_max(s->record_count, s->page_rows);
    const bool at_end = s->vscroll_pos == old_max;
    s->vscroll_pos = std::min(s->vscroll_pos, new_max);
    if (at_end) s->vscroll_pos = new_max;
    w->update_vertical_range();
    d4unlock(-1);
    // The new record is selected: on its page when every record fits one,
    // else at the top of the window.
    for (RowEntry &row : s->rows) row.selected = 0;
    w->set_start_record(s->vscroll_max == 0 || added <= 0 ? s->top_recno : added);
    w->initialise();
    if (WindowState *now = w->state())
        for (size_t i = 0; i < now->rows.size(); ++i)
            if (now->rows[i].record == added) w->select_row(i);
    w->surface().invalidate();
    return Changed::nothing;
}

Changed delete_command(CommandContext &context) {
    DataWindow *w = context.data_window;
    WindowState *s = w ? w->state() : nullptr;
    if (!s) return Changed::nothing;
    if (s->memo_open) {
        platform().message_box(w->id(), kTerminateMemoEdit, kCaption, MessageIcon::stop,
                               MessageButtons::ok);
        return Changed::nothing;
    }
    const int32_t record = selected_record(*w, *s);
    if (record <= 0 || !read_record(w->id(), record)) return Changed::nothing;
    if (platform().message_box(w->id(), kConfirmDelete, kCaption, MessageIcon::question,
                               MessageButtons::ok_cancel) != MessageResult::ok)
        return Changed::nothing;
    w->select_own();
    if (!change_mark(*w, record, d4delete)) return Changed::nothing;
    int32_t refill = s->rows[0].record == record ? s->rows[1].record : s->rows[0].record;
    --s->record_count;
    if (s->record_count <= 0) {
        w->close();
        return Changed::nothing;
    }
    RecordWalk walk(*s, w->conditions());
    if (cursor::top() == 0 && d4recno() == record && walk.forward(false))
        s->top_recno = d4recno();
    if (cursor::bottom() == 0 && d4recno() == record && walk.backward())
        s->bottom_recno = d4recno();
    if (refill <= 0) {
        // The deleted record was the only one shown: start at the one before.
        cursor::go(record);
        refill = walk.backward() ? d4recno() : s->top_recno;
    }
    cursor::go(refill);
    w->update_vertical_range();
    cursor::go(refill);
    w->refill();
    d4unlock(-1);
    w->surface().invalidate();
    return Changed::nothing;
}

// Show Deleted Records: deleted records become rows of the window (grey and
// struck through) or leave it again; the rows start where they started.
Changed show_deleted_command(CommandContext &context) {
    DataWindow *w = context.data_window;
    WindowState *s = w ? w->state() : nullptr;
    if (!s) return Changed::nothing;
    RecordConditions &conditions = w->conditions();
    const bool on = !conditions.showing_deleted();
    conditions.show_deleted(on);
    w->surface().check_menu_item(wcmd::show_deleted, on);
    w->select_own();
    const int32_t first = s->rows[0].record > 0 ? s->rows[0].record : s->top_recno;
    if (first > 0) {
        RecordWalk walk(*s, conditions);
        int32_t start = first;
        // Deleted records just before the first row become rows above it.
        cursor::go(first);
        if (on)
            while (walk.backward() && d4deleted() == 1) start = d4recno();
        cursor::go(start);
        // The first row may be a deleted record that no longer qualifies.
        if (walk.forward(true) || walk.backward()) w->refill();
    }
    d4unlock(-1);
    w->show_status();
    w->surface().invalidate();
    return Changed::nothing;
}

// Recall: takes the delete mark off the selected record, under its lock
// taken without waiting.
Changed recall_command(CommandContext &context) {
    DataWindow *w = context.data_window;
    WindowState *s = w ? w->state() : nullptr;
    if (!s) return Changed::nothing;
    const int32_t record = selected_record(*w, *s);
    if (record <= 0 || !read_record(w->id(), record)) return Changed::nothing;
    w->select_own();
    if (d4deleted() != 1) {
        d4unlock(-1);
        platform().beep();
        return Changed::nothing;
    }
    if (!change_mark(*w, record, d4recall)) return Changed::nothing;
    cursor::go(s->rows[0].record > 0 ? s->rows[0].record : record);
    w->refill();
    d4unlock(-1);
    w->surface().invalidate();
    return Changed::nothing;
}

// ---- Search and Find Next ------------------------------------------------------------

Changed search_command(CommandContext &context) {
    DataWindow *w = context.data_window;
    WindowState *s = w ? w->state() : nullptr;
    if (!s) return Changed::nothing;
    bool &found_flag = search_found();
    found_flag = true;
    if (context.number == wcmd::search) {
        SearchFlow flow(search_text());
        if (run_dialog(w->id(), flow) == 1) {
            search_text() = flow.text();
            found_flag = !search_text().empty();
        } else {
            found_flag = false;
        }
        if (w->closed() || !(s = w->state())) return Changed::nothing;
    }
    if (search_text().empty()) w->surface().enable_menu_item(wcmd::find_next, false);
    if (!found_flag) return Changed::nothing;
    w->surface().enable_menu_item(wcmd::find_next, true);
    w->select_own();
    const std::string wanted =
        lower_text(TextCodec(table_codepage(s->win_table_name)).encode(search_text()));
    const int32_t before = d4recno();
    const int32_t selected = selected_record(*w, *s);
    if (selected <= 0) return Changed::nothing;
    cursor::go(selected);
    d4unlock(-1);
    RecordConditions &conditions = w->conditions();
    if (context.number == wcmd::find_next) {
        if (cursor::skip(1) != 0 || d4eof()) {
            cursor::go(before);
            d4unlock(-1);
            error_box(w->id(), msg::search_not_found);
            return Changed::nothing;
        }
        if (conditions.end_reached()) return Changed::nothing;
    }
    platform().set_cursor(CursorKind::wait);
    int32_t found = 0;
    while (!d4eof() && d4recno() > 0 && !conditions.end_reached()) {
        if (conditions.qualifies() && current_record_contains(wanted)) {
            found = d4recno();
            break;
        }
        if (cursor::skip(1) != 0) break;
    }
    platform().set_cursor(CursorKind::arrow);
    if (found == 0) {
        cursor::go(before);
        d4unlock(-1);
        error_box(w->id(), msg::search_not_found);
        return Changed::nothing;
    }
    const size_t page = std::min(s->rows.size(), static_cast<size_t>(std::max<int>(s->page_rows, 1)));
    for (size_t i = 0; i < page; ++i) {
        if (s->rows[i].record == found) {
            w->select_row(i);
            cursor::go(found);
            d4unlock(-1);
            return Changed::nothing;
        }
    }
    if (found == s->top_recno) {
        w->thumb_position(0);
    } else if (found == s->bottom_recno) {
        w->thumb_position(s->vscroll_max);
    } else {
        s->last_action = kMovedBySearch;
        w->set_start_record(found);
        int32_t q = found;
        if (s->index_ref < 0) {
            if (s->vscroll_max == kScrollLimit)
                q = static_cast<int32_t>(found / (static_cast<double>(s->record_count) / kScrollLimit));
        } else if (s->vscroll_max < kScrollLimit) {
            q = w->index_steps_to_top(*s, found);
        } else {
            cursor::go(found);
            q = w->key_interpolation(1) / std::max<int32_t>(1, s->record_count / kScrollLimit);
        }
        // A record that is not the top one never lands on position 0.
        w->thumb_position(std::clamp<int32_t>(q, 1, std::max<int16_t>(1, s->vscroll_max)));
    }
    d4unlock(-1);
    return Changed::nothing;
}

// ---- Filter -------------------------------------------------------------------------

Changed filter_command(CommandContext &context) {
    DataWindow *w = context.data_window;
    WindowState *s = w ? w->state() : nullptr;
    if (!s) return Changed::nothing;
    FilterFlow flow(w->id(), s->table_ref, s->index_ref, s->filter_expr, s->win_table_name);
    const int result = run_dialog(w->id(), flow);
    // Escape (the widget ends the dialog with 0) or an empty text leave the
    // window as it was.
    if (result != dlg201::set && result != dlg201::remove) return Changed::nothing;
    if (w->closed() || !(s = w->state())) return Changed::nothing;
    w->select_own();
    int32_t start = 0;
    if (result == dlg201::set) {
        const std::string in_force = s->filter_expr;
        s->filter_expr = limited_text(flow.text());
        RecordConditions &conditions = w->conditions();
        conditions.follow(*s);
        RecordWalk walk(*s, conditions);
        cursor::top();
        if (!walk.forward(true)) {
            // A filter that no record passes is refused; the one in force
            // (the view's own, say) stays, and so does the window.
            s->filter_expr = in_force;
            conditions.follow(*s);
            d4unlock(-1);
            error_box(w->id(), msg::no_record_passes);
            if (!w->closed()) w->surface().invalidate();
            return Changed::nothing;
        }
        start = d4recno();
    } else {
        s->filter_expr.clear();
        w->conditions().follow(*s);
        cursor::top();
        start = d4recno();
    }
    d4unlock(-1);
    s->vscroll_pos = 0;
    for (RowEntry &row : s->rows) row.selected = 0;
    w->set_start_record(start > 0 ? start : -1);
    w->initialise();
    w->surface().invalidate();
    w->surface().update();
    return Changed::nothing;
}

// ---- Pack ---------------------------------------------------------------------------

Changed pack_dialog_command(CommandContext &context) {
    PackFlow flow(context.window, trim_right(context.file_name));
    run_dialog(context.window, flow);
    return Changed::nothing;
}

// ---- Field edit ------------------------------------------------------------------------

void start_field_edit(DataWindow &w, int x, int y) {
    (void)y;  // the edit always works on the current row
    WindowState *s = w.state();
    if (!s) return;
    const TableScope scope(s->table_ref, s->index_ref);
    const size_t row = w.selected_entry();
    const int32_t record = s->rows[row].record;
    if (record <= 0 || !read_record(w.id(), record)) return;
    const int cell = std::max(1, app().cell_width);
    const int column = column_at(s->col_x, s->hscroll_pos, cell, x);
    std::vector<EditColumn> view;
    for (const ViewColumn &c : s->view_columns) view.push_back({c.kind, c.content});
    EditField field;
    const int refused = resolve_edit_field(column, view, field);
    if (refused > 0) error_box(w.id(), refused);
    if (refused != 0) return;

    PlacementInput place;
    place.column_x = s->col_x[static_cast<size_t>(column)];
    place.column_cells = s->col_widths[static_cast<size_t>(column)];
    place.scroll_pixels = s->hscroll_pos * cell;
    place.row_top = s->rows[row].y;
    place.cell_width = cell;
    place.char_height = app().font_height;
    place.menu_height = app().menu_height;

    AppState &a = app();
    a.field_edit_active = true;
    a.field_edit_window = w.id();
    ProgramFormHost host(w.id(), s->win_table_name);
    FieldEdit edit(host, target_of(*s), field);
    FieldEditFlow flow(edit, place);
    const int result = run_dialog(w.id(), flow);
    a.field_edit_active = false;
    a.field_edit_window = 0;
    if (w.closed() || !(s = w.state())) return;
    w.select_own();
    retake_range(*s);
    if (result == 1) w.refill_from(s->rows[0].record > 0 ? s->rows[0].record : s->top_recno);
    d4unlock(-1);
    w.surface().invalidate();
}

// ---- registration -------------------------------------------------------------------

void register_record_commands(CommandTable &table) {
    table.add(wcmd::update, update_command);
    table.add(wcmd::add, add_command);
    table.add(wcmd::remove, delete_command);
    table.add(wcmd::show_deleted, show_deleted_command);
    table.add(wcmd::recall, recall_command);
    table.add(wcmd::find_next, search_command);
    table.add(wcmd::search, search_command);
    table.add(wcmd::filter, filter_command);
    table.add(kPackDialog, pack_dialog_command);
    set_field_edit_handler(start_field_edit);
}

}  // namespace kv::app::forms
