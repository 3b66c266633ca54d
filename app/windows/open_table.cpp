// Command 201: from the selected directory row to an open data window.
// The dictionary tables it reads (kvtabdef, kvindex) are opened by name and
// closed again unless another window shares them.
#include "windows/open_table.h"

#include "dictionary/keys.h"
#include "kvengine.h"
#include "shell/app_state.h"
#include "shell/commands.h"
#include "shell/error_box.h"
#include "shell/menus.h"
#include "shell/open_by_name.h"
#include "windows/heading_colors.h"
#include "windows/index_choice_dialog.h"
#include "windows/record_walk.h"
#include "windows/view_choice_dialog.h"
#include "windows/window_opening.h"

namespace kv::app {

namespace {

// Turns the selected row of the directory window into an open data window. The table's views are
// looked up first; a chosen view fills the shared new_window settings, otherwise the table's
// indexes are offered, and open_data_window then runs with those settings in place. start_record
// changes meaning on the way: at first a positive value only says that an index is to be opened,
// later it is the first record to show, or -1. Database calls act on the table and index selected
// last, so each step selects its own before it seeks or moves.
constexpr size_t kFileNameLimit = 127;

// The selected directory row's file name, padded to 8 characters; false
// when the directory has no selected row.
bool selected_file_name(std::string &name) {
    AppState &a = app();
    WindowState *dir = a.windows.lock(a.main_window);
    if (!dir) return false;
    const RowEntry *row = dir->selected_row();
    if (!row || row->record <= 0) return false;
    dir->current_recno = row->record;
    // The move to the record and the field lookup use the current selection, so the directory's
    // own table and index come first.
    d4select(dir->table_ref);
    i4select(dir->index_ref);
    if (cursor::go(row->record) != 0) return false;
    const F4REF field = f4ref("FILE_NAME");
    char text[kFileNameLimit + 1] = {};
    if (field >= 0) f4ncpy(field, text, kFileNameLimit);
    d4unlock(-1);
    name = text;
    // A three-letter name gains five blanks; a name of 8 or more characters stays whole.
    if (name.size() < 8) name.resize(8, ' ');
    a.selected_file_name = name;
    return true;
}

void directory_active() {
    if (WindowState *dir = app().windows.lock(app().main_window)) dir->active = 1;
}

}  // namespace

// A view without an index leaves index_name and start_record as the caller cleared them, so its
// table is read without an index.
void apply_view(const dict::ViewRow &view, NewWindowSettings &s) {
    s.title = dict::trim_right(view.description);
    s.head_color = color_of_word(view.color);
    s.scope_len = static_cast<int16_t>(view.scope);
    s.quick_mode = static_cast<int16_t>(view.quick);
    s.bof_expr = limited_text(dict::trim_right(view.begin_condition));
    s.eof_expr = limited_text(dict::trim_right(view.end_condition));
    s.filter_expr = limited_text(dict::trim_right(view.filter));
    if (!view.index.empty() && view.index[0] != ' ') {
        s.index_name = dict::pad(view.index, 8);
        // Any positive number would do: the caller tests only for greater than 0 and later
        // overwrites it.
        app().start_record = 1;
    }
}

// Walks forward from the current record, so the caller must have selected the table and index and
// gone to the top. Returns -1 when the end condition holds or the records run out before a match.
int32_t first_view_record(const NewWindowSettings &s) {
    WindowState probe;
    probe.filter_expr = s.filter_expr;
    probe.bof_expr = s.bof_expr;
    probe.eof_expr = s.eof_expr;
    RecordConditions conditions;
    conditions.follow(probe);
    while (d4recno() > 0 && !d4eof()) {
        // Tested before the filter, so a record that meets the end condition is not returned even
        // if it qualifies.
        if (conditions.end_reached()) return -1;
        if (conditions.qualifies() && !conditions.begin_reached()) return d4recno();
        if (cursor::skip(1) != 0) break;
    }
    return -1;
}

// Returns false on every path, also after opening the window, so the result does not tell success
// from cancelling.
bool open_selected_table() {
    AppState &a = app();
    const WindowId main = a.main_window;
    std::string name;
    if (!selected_file_name(name)) return false;
    NewWindowSettings &s = a.new_window;
    SharedViewChoice &choice = view_choice();

    // Views of the table, from kvtabdef.
    const int16_t tabdef = open_by_name_window("kvtabdef", kTableExtension, false, true);
    if (tabdef < 0) return false;
    const int16_t tabdef_index = open_by_name_window("kvtabdef", kIndexExtension, true, true);
    if (tabdef_index < 0) {
        close_unless_shared(main, tabdef, -1);
        return false;
    }
    d4select(tabdef);
    i4select(tabdef_index);
    cursor::top();
    choice.use_view = false;
    choice.key = dict::table_key(name);
    s.index_name.clear();
    const int16_t found = cursor::seek(dict::table_key(name));
    // Results 0 and 1 both count as a hit. With any other result the dialog is skipped, use_view
    // stays false and the index branch below runs.
    if (found == 0 || found == 1) {
        ViewChoice dialog(name);
        const int result = run_view_choice(dialog);
        // The seek on choice.key below needs kvtabdef selected, whatever was selected while the
        // dialog ran.
        d4select(tabdef);
        i4select(tabdef_index);
        if (result == 0) {
            close_unless_shared(main, tabdef, tabdef_index);
            directory_active();
            return false;
        }
    }
    // Cleared after the dialog, so that only a view's index or a kvindex hit can make it positive.
    a.start_record = 0;

    bool with_view = false;
    dict::ViewRow view;
    if (choice.use_view) {
        // Only an exact match is taken here. Otherwise with_view stays false and the table opens
        // without an index under the plain file settings.
        if (cursor::seek(choice.key) == 0) {
            view.read();
            with_view = true;
            apply_view(view, s);
        }
        close_unless_shared(main, tabdef, tabdef_index);
    } else {
        close_unless_shared(main, tabdef, tabdef_index);
        // Indexes of the table, from kvindex.
        const int16_t kvindex = open_by_name_window("kvindex", kTableExtension, false, false);
        if (kvindex < 0) return false;
        const int16_t kvindex_index = open_by_name_window("kvindex", kIndexExtension, true, true);
        if (kvindex_index < 0) {
            close_unless_shared(main, kvindex, -1);
            return false;
        }
        d4select(kvindex);
        i4select(kvindex_index);
        const int16_t rc = cursor::seek(dict::table_key(name));
        if (rc == 0 || rc == 1) {
            // The record number serves only as a positive mark that makes indexed true below.
            a.start_record = d4recno();
            IndexChoice dialog(name);
            run_index_choice(dialog);
            if (dialog.chosen()) s.index_name = dialog.index_name();
        }
        close_unless_shared(main, kvindex, kvindex_index);
    }

    // The table itself.
    const int16_t table = open_by_name_window(name, kTableExtension, false, true);
    if (table < 0) return false;
    const bool has_records = d4reccount() > 0;
    if (!has_records &&
        platform().message_box(main, "File empty. Add records?", kCaption, MessageIcon::question,
                               MessageButtons::yes_no) != MessageResult::yes) {
        close_unless_shared(main, table, -1);
        return false;
    }
    // Must be read before start_record is overwritten with a record number.
    const bool indexed = a.start_record > 0;
    if (!indexed) {
        s.index_ref = -1;
        d4select(table);
        i4select(-1);
        cursor::top();
    } else {
        s.index_name = dict::pad(s.index_name, 8);
        const int16_t index = open_by_name_window(s.index_name, kIndexExtension, true, true);
        if (index < 0) {
            close_unless_shared(main, table, -1);
            return false;
        }
        d4select(table);
        i4select(index);
        if (has_records) cursor::top();
    }
    a.start_record = has_records ? d4recno() : -1;

    // The new window's settings.
    s.table_ref = table;
    s.back_color = kLightGray;
    s.row_text_color = s.head_text_color = kBlack;
    s.window_kind = kDataWindow;
    s.table_name = name;
    s.join_key.clear();
    if (with_view) {
        s.view_name = dict::view_key(view.name);
        if (has_records) a.start_record = first_view_record(s);
    } else {
        // new_window is shared and may still hold an earlier window's view, so each view setting
        // is reset here.
        s.head_color = kRed;
        s.filter_expr.clear();
        s.bof_expr.clear();
        s.eof_expr.clear();
        s.scope_len = 0;
        s.quick_mode = 1;
        s.view_name.clear();
        s.title = "File: " + dict::pad(name, 8);
        if (indexed) s.title += " Index " + dict::trim_right(s.index_name);
    }
    if (!indexed) s.index_name.clear();
    open_data_window(kTableWindowClass, kTableCaption, main);
    return false;
}

namespace {
// Exists for its side effect: initializing the constant registers the command at program start.
const bool registered = register_command(cmd::open, [] { return open_selected_table(); });
}  // namespace

}  // namespace kv::app
