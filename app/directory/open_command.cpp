// Command 201: from the selected directory row to an open data window.
// The dictionary tables it reads (kvtabdef, kvindex) are opened by name and
// closed again unless another window shares them.
#include "directory/open_command.h"

#include "dictionary/dictionary_file.h"
#include "dictionary/keys.h"
#include "kvengine.h"
#include "core/string_table.h"
#include "core/app_state.h"
#include "core/commands.h"
#include "core/error_box.h"
#include "platform/dialog_surface.h"
#include "core/menus.h"
#include "core/open_by_name.h"
#include "core/open_table.h"
#include "windows/heading_colors.h"
#include "windows/index_choice.h"
#include "windows/record_walk.h"
#include "windows/salvage_offer.h"
#include "windows/view_checks.h"
#include "windows/view_choice.h"
#include "windows/window_opening.h"

namespace kv::app {

namespace {

void directory_active() {
    if (WindowState *dir = app().windows.lock(app().main_window)) dir->active = 1;
}

}  // namespace

void apply_view(const dict::ViewRow &view, const std::string &table, NewWindowSettings &s,
                bool &indexed) {
    s.title = dict::trim_right(view.description);
    s.head_color = color_of_word(view.color);
    s.scope_len = static_cast<int16_t>(view.scope);
    s.quick_mode = static_cast<int16_t>(view.quick);
    // The conditions are stored in kvtabdef's code page; the engine takes
    // them in the table's.
    auto condition = [&](const std::string &stored) {
        return limited_text(stored_expression("kvtabdef", table, dict::trim_right(stored)));
    };
    s.bof_expr = condition(view.begin_condition);
    s.eof_expr = condition(view.end_condition);
    s.filter_expr = condition(view.filter);
    if (!view.index.empty() && view.index[0] != ' ') {
        s.index_name = dict::pad(view.index, 8);
        indexed = true;
    }
}

int32_t first_view_record(const NewWindowSettings &s) {
    WindowState probe;
    probe.filter_expr = s.filter_expr;
    probe.bof_expr = s.bof_expr;
    probe.eof_expr = s.eof_expr;
    RecordConditions conditions;
    conditions.follow(probe);
    while (d4recno() > 0 && !d4eof()) {
        if (conditions.end_reached()) return -1;
        if (conditions.qualifies() && !conditions.begin_reached()) return d4recno();
        if (cursor::skip(1) != 0) break;
    }
    return -1;
}

Changed open_selected_table(CommandContext &context) {
    const WindowId main = app().main_window;
    const std::string name = context.file_name;
    if (name.empty()) return Changed::nothing;
    WindowOpening opening;
    NewWindowSettings &s = opening.settings;
    bool indexed = false;

    // Views of the table, from kvtabdef.
    bool with_view = false, view_chosen = false;
    dict::ViewRow view;
    {
        OpenTable tabdef = OpenTable::dictionary(main, "kvtabdef", true, true);
        if (!tabdef.ok()) return Changed::nothing;
        dict::DictionaryFile views;
        views.attach(dict::Table::tabdef, tabdef.table(), tabdef.index());
        const std::vector<dict::ViewRow> rows = views.rows<dict::ViewRow>(dict::table_key(name));
        if (!rows.empty()) {
            ViewChoice dialog(name, rows);
            if (run_dialog(main, dialog) != 1) {
                tabdef.close();
                directory_active();
                return Changed::nothing;
            }
            view_chosen = dialog.use_view();
            if (view_chosen && views.get(dialog.key(), view)) {
                with_view = true;
                apply_view(view, name, s, indexed);
            }
        }
        tabdef.close();
    }
    if (!view_chosen) {
        // Indexes of the table, from kvindex.
        OpenTable kvindex = OpenTable::dictionary(main, "kvindex", false, true);
        if (!kvindex.ok()) return Changed::nothing;
        dict::DictionaryFile indexes;
        indexes.attach(dict::Table::index, kvindex.table(), kvindex.index());
        const std::vector<dict::IndexRow> rows =
            indexes.rows<dict::IndexRow>(dict::table_key(name));
        if (!rows.empty()) {
            IndexChoice dialog(rows);
            run_dialog(main, dialog);
            if (dialog.chosen()) {
                s.index_name = dialog.index_name();
                indexed = true;
            }
        }
        kvindex.close();
    }

    // The table itself.
    OpenTable table = OpenTable::open(main, name, true, true);
    if (!table.has_table()) {
        // A damaged table: what can be read may be salvaged into a new one.
        offer_salvage(main, name);
        return Changed::nothing;
    }
    // The opening may have shown the engine's error boxes, in whose loop
    // other windows select their own tables: the table is selected again
    // before it is counted and before its index is attached to it.
    table.select();
    warn_if_cut_short(main, name);
    table.select();
    const bool has_records = d4reccount() > 0;
    if (!has_records &&
        platform().message_box(main, text::file_empty_add, kCaption, MessageIcon::question,
                               MessageButtons::yes_no) != MessageResult::yes)
        return Changed::nothing;
    if (indexed) {
        s.index_name = dict::pad(s.index_name, 8);
        if (!table.open_index(s.index_name, true)) return Changed::nothing;
    }
    table.select();
    if (!indexed || has_records) cursor::top();
    if (with_view) {
        // The view's conditions and columns must still fit the table, which
        // may have been restructured since the view was saved.
        const std::vector<ViewColumn> columns =
            stored_view_columns(main, name, dict::view_key(view.name));
        table.select();
        if (report_view_problem(main, view_problem(s.bof_expr, s.eof_expr, s.filter_expr,
                                                   columns))) {
            table.close();
            directory_active();
            return Changed::nothing;
        }
        table.select();
        if (has_records) cursor::top();
    }
    opening.start_record = has_records ? d4recno() : -1;

    // The new window's settings; the window holds the table from here.
    s.table_ref = table.table();
    s.index_ref = table.index();
    table.release();
    s.back_color = kLightGray;
    s.row_text_color = s.head_text_color = kBlack;
    s.window_kind = kDataWindow;
    s.table_name = name;
    s.join_key.clear();
    if (with_view) {
        s.view_name = dict::view_key(view.name);
        if (has_records) opening.start_record = first_view_record(s);
    } else {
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
    open_data_window(kTableWindowClass, kTableCaption, main, opening);
    return Changed::nothing;
}

}  // namespace kv::app
