// The main window's logic.  Every command selects the directory's table and
// index itself before it works and again afterwards, since any dialog may
// change the engine's selection.
#include "shell/shell.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "dictionary/code_page_override.h"
#include "dictionary/dictionary_file.h"
#include "dictionary/keys.h"
#include "kvengine.h"
#include "platform/ini_file.h"
#include "core/string_table.h"
#include "core/app_state.h"
#include "core/date_text.h"
#include "core/commands.h"
#include "shell/command_registration.h"
#include "core/error_box.h"
#include "core/menus.h"
#include "core/open_by_name.h"
#include "core/open_table.h"
#include "shell/placement.h"
#include "shell/sign_on.h"
#include "windows/sort_files.h"
#include "core/status_bars.h"

namespace kv::app {

namespace {

// Help contexts of the directory commands in context-help mode.
constexpr std::pair<int, int> kCommandContexts[] = {
    {cmd::open, 100},         {cmd::structure, 101},   {cmd::file_about, 102},
    {cmd::new_file, 103},     {cmd::delete_file, 104}, {cmd::import_dbf, 105},
    {cmd::print, 106},        {cmd::index, 120},       {cmd::pack, 121},
    {cmd::description, 122},  {cmd::tables, 140},      {cmd::lowercase, 160},
    {cmd::print_config, 161},
};


}  // namespace

// Only keeps the two references, so the surface and the IniFile must outlive the Shell. start_up()
// must follow before any command: it sets main_, by which directory() finds the window state,
// fills the command table and opens the directory's table. From then on command() runs the
// handlers, and shut_down() gives the table back and ends the engine.
Shell::Shell(MainSurface &surface, IniFile &ini) : surface_(surface), ini_(ini) {}

bool Shell::help_mode() const {
    return app().context_help;
}

// Each failure posts the quit message and returns false, so the caller has nothing more to end.
// The order matters: the sign-on supplies the data path before the dictionary is opened, and the
// window is registered before its state can be locked and given the table.
bool Shell::start_up(WindowId main_window) {
    AppState &a = app();
    main_ = main_window;
    a.main_window = main_window;
    a.lowercase_display = true;
    a.field_edit_active = false;
    a.field_edit_window = 0;
    a.open_forms = 0;
    // Sort indexes of earlier runs that were killed.
    clear_stale_sort_directories();

    // Lives to the end of start_up(), because its path is saved only after the directory's table
    // has opened.
    SignOn sign_on(ini_);
    surface_.run_sign_on(sign_on);
    // A result of 0, a sign-on that ended undecided, quits as well but without a message.
    if (sign_on.result() != 1) {
        if (sign_on.result() == -1) error_box(main_window, msg::password_not_on_file);
        surface_.post_quit();
        return false;
    }
    a.data_path = sign_on.data_path();
    a.codepage = configured_codepage(ini_);
    a.year_window_end = configured_year_window(ini_);

    a.windows.clear();
    a.memo_editors.clear();
    a.commands.clear();
    register_commands(a.commands);
    // These handlers capture this Shell, so the command table must not be used once the Shell is
    // gone.
    register_own_commands(a.commands);

    NewWindowSettings s;
    s.back_color = s.head_color = kLightGray;
    s.row_text_color = s.head_text_color = kBlack;
    s.scope_len = 0;
    s.quick_mode = 1;
    s.window_kind = kDirectoryWindow;
    // Placeholders: the real references are filled in once the table is open.
    s.table_ref = s.index_ref = 0;
    s.table_name = "kvfiles ";
    s.index_name = "kvfiles ";
    s.title = kDirectoryTitle;
    if (!a.windows.register_window(main_window, s)) {
        error_box(main_window, msg::out_of_memory);
        surface_.post_quit();
        return false;
    }

    OpenTable files = OpenTable::dictionary(main_window, kDirectoryTable, false, false);
    if (!files.ok()) {
        surface_.post_quit();
        return false;
    }
    sign_on.remember_path();
    WindowState *state = a.windows.lock(main_window);
    state->table_ref = files.table();
    state->index_ref = files.index();
    // The directory's rows are read through the dictionary file class.
    directory_file_.attach(dict::Table::files, files.table(), files.index());
    d4select(files.table());
    i4select(files.index());
    files.release();  // the directory window holds them from here
    // The code pages chosen for tables whose headers name a wrong one.
    dict::load_code_page_overrides();
    // The record the index puts first becomes the first row shown.
    d4top();
    surface_.initialise_directory(d4recno());
    return true;
}

WindowState *Shell::directory() {
    return app().windows.lock(main_);
}

// The context is cleared first, so after a failure it holds record 0 and empty texts, never those
// of an earlier row. The row supplies only the record number; name and description are read afresh
// through directory_file_.
bool Shell::take_selected_row(CommandContext &context, bool padded) {
    context.file_record = 0;
    context.file_name.clear();
    context.file_description.clear();
    WindowState *state = directory();
    if (!state) return false;
    const RowEntry *row = state->selected_row();
    if (!row || row->record <= 0) return false;
    state->current_recno = row->record;
    dict::FileRow file;
    if (!directory_file_.at(row->record, file)) return false;
    std::string selected = file.name;
    // Padding only lengthens: "abc" gets five blanks, while a name of 8 or more characters stays
    // as it is.
    if (padded && selected.size() < 8) selected.resize(8, ' ');
    context.file_record = row->record;
    context.file_name = selected;
    context.file_description = file.description;
    d4unlock(-1);
    return true;
}

// Needed because a handler or its dialogs may leave another table selected; without it later
// engine calls would work on that table.
void Shell::reselect_directory() {
    WindowState *state = directory();
    if (!state) return;
    state->active = 1;
    d4select(state->table_ref);
    i4select(state->index_ref);
    d4unlock(-1);
}

// In help mode the command is explained instead of run. Otherwise the handler gets the selected
// row, its result tells show_change() what to redraw, and the directory is selected again last,
// after everything that could move the selection.
void Shell::command(int number) {
    if (help_mode()) {
        help_for_command(number);
        return;
    }
    // A range test, so it relies on the numbers of the directory commands lying between these two.
    if (number >= cmd::open && number <= cmd::tables) clear_quick_search();
    const CommandHandler *handler = commands().find(number);
    if (!handler) {
        const std::string name = command_name(number);
        // A number without a handler is reported only if it has a name; others are ignored.
        if (!name.empty()) say_not_available(name);
        return;
    }
    CommandContext context;
    context.number = number;
    context.window = main_;
    // The result is not checked: commands that need no row run too, and the others can tell by
    // file_record being 0.
    take_selected_row(context, true);
    show_change((*handler)(context));
    reselect_directory();
}

void Shell::register_own_commands(CommandTable &table) {
    table.add(cmd::exit, [this](CommandContext &) {
        surface_.close_main();
        return Changed::nothing;
    });
    table.add(cmd::lowercase, [this](CommandContext &) {
        app().lowercase_display = !app().lowercase_display;
        surface_.check_menu_item(cmd::lowercase, app().lowercase_display);
        return Changed::nothing;
    });
    // Builds a handler from a Platform method and a help file. Both are captured by value, since
    // the handler outlives this function; the file name is kept as a pointer and so must be a
    // lasting constant.
    auto help = [](void (Platform::*call)(const std::string &), const char *file) {
        return [call, file](CommandContext &) {
            (platform().*call)(file);
            return Changed::nothing;
        };
    };
    table.add(cmd::help_index, help(&Platform::help_index, kHelpFile));
    table.add(cmd::help_using, help(&Platform::help_index, kWinHelpFile));
    table.add(cmd::help_keyboard, [](CommandContext &) {
        platform().help_key(kHelpFile, "keys");
        return Changed::nothing;
    });
    table.add(cmd::about, [this](CommandContext &) {
        surface_.show_about();
        return Changed::nothing;
    });
}

void Shell::show_change(Changed changed) {
    switch (changed) {
        case Changed::nothing:
            return;
        case Changed::table_added:
            refresh_after_add();
            return;
        case Changed::table_removed:
            refresh_after_delete();
            return;
        case Changed::description:
            // A changed description is shown from the same first row.
            if (WindowState *s = directory(); s && s->rows[0].record > 0)
                surface_.refill_directory(s->rows[0].record);
            return;
    }
}

// Reads the first and last records anew, as the added table may sort before or after all others,
// then adjusts the scroll range and refills the rows from the first one shown.
void Shell::refresh_after_add() {
    WindowState *s = directory();
    if (!s) return;
    d4select(s->table_ref);
    i4select(s->index_ref);
    d4top();
    if (d4recno() != s->top_recno) s->top_recno = d4recno();
    d4bottom();
    if (d4recno() != s->bottom_recno) s->bottom_recno = d4recno();
    s->record_count += 1;
    const int16_t old_max = s->vscroll_max, old_pos = s->vscroll_pos;
    s->vscroll_max = vertical_scroll_max(s->record_count, s->page_rows);
    // A thumb at the end stays at the end: with position and maximum both 5 and a new maximum of 6
    // it moves to 6, while position 3 stays 3.
    s->vscroll_pos = old_pos == old_max ? s->vscroll_max : std::min(old_pos, s->vscroll_max);
    // When every row fits, the rows start at the top, so that a new table that
    // sorts before the first row shown is not left above it.
    const int32_t from = s->vscroll_max == 0 ? s->top_recno : s->rows[0].record;
    // An empty first row has no record to start from, so the top record is used.
    surface_.refill_directory(from > 0 ? from : s->top_recno);
}

// Unlike after an addition, the view goes back to the top, since the first row shown may be the
// very record that was deleted.
void Shell::refresh_after_delete() {
    WindowState *s = directory();
    if (!s) return;
    d4select(s->table_ref);
    i4select(s->index_ref);
    s->record_count -= 1;
    d4top();
    s->top_recno = d4recno();
    d4bottom();
    s->bottom_recno = d4recno();
    // d4bottom() left the last record current; this makes the first one current again.
    d4go(s->top_recno);
    s->vscroll_max = vertical_scroll_max(s->record_count, s->page_rows);
    s->vscroll_pos = 0;
    surface_.refill_directory(s->top_recno);
}

// Help mode ends before the lookup, so it serves one choice, whether or not a topic is found.
void Shell::help_for_command(int number) {
    leave_help_mode();
    for (const auto &[command, context] : kCommandContexts) {
        if (command == number) {
            platform().help_context(kHelpFile, context);
            return;
        }
    }
    error_box(main_, msg::help_not_available);
}

void Shell::key_f1(bool shift) {
    if (!shift) {
        platform().help_index(kHelpFile);
        return;
    }
    enter_help_mode();
}

void Shell::key_escape() {
    if (help_mode()) leave_help_mode();
}

void Shell::client_click() {
    if (!help_mode()) return;
    leave_help_mode();
    platform().help_context(kHelpFile, kHelpClientClick);
}

// Any click outside the client area ends help mode, but one on an unlisted part opens no topic.
void Shell::non_client_click(NonClientArea area) {
    if (!help_mode()) return;
    leave_help_mode();
    int context = 0;
    switch (area) {
        case NonClientArea::caption:
            context = 303;
            break;
        case NonClientArea::system_menu:
            context = 302;
            break;
        case NonClientArea::minimize_box:
            context = 301;
            break;
        case NonClientArea::maximize_box:
            context = 300;
            break;
        case NonClientArea::sizing_border:
            context = 304;
            break;
        case NonClientArea::other:
            return;
    }
    platform().help_context(kHelpFile, context);
}

void Shell::menu_f1() {
    enter_help_mode();
}

void Shell::menu_popup_highlighted(int popup) {
    const auto &menu = main_menu();
    // Popups outside the main menu leave the message as it is.
    if (popup >= 0 && popup < static_cast<int>(menu.size())) bars().set_message(menu[popup].help);
}

void Shell::menu_item_highlighted(int command) {
    bars().set_message(menu_item_help(command));
}

void Shell::menu_closed() {
    bars().set_message(" ");
    // Brings back the selected row's status line, which the menu help had replaced.
    focus_gained();
}

void Shell::system_menu_opened() {
    bars().set_message(kSystemMenuText);
}

void Shell::focus_gained() {
    WindowState *s = directory();
    if (!s) return;
    if (const RowEntry *row = s->selected_row()) show_status_line(*s, *row);
}

// Open forms and memo edits each refuse the close before the user is asked anything. A true result
// has already stopped the clock, so call this only when the window will really close.
bool Shell::may_close() {
    AppState &a = app();
    Platform &p = platform();
    if (a.open_forms > 0) {
        p.message_box(main_, text::terminate_forms, kCaption, MessageIcon::stop,
                      MessageButtons::ok);
        return false;
    }
    if (a.open_memo_edits > 0) {
        p.message_box(main_, text::terminate_memo_edit, kCaption, MessageIcon::stop,
                      MessageButtons::ok);
        return false;
    }
    if (p.message_box(main_, text::exit_question, text::exit_caption, MessageIcon::question,
                      MessageButtons::ok_cancel) != MessageResult::ok)
        return false;
    // Stopped only after the user agrees, so a cancelled close leaves the clock running.
    p.stop_timer(kClockTimer);
    return true;
}

// May be called twice: the references become -1, so a second call closes nothing.
void Shell::release_directory() {
    directory_file_.close();
    if (WindowState *s = directory()) {
        d4select(s->table_ref);
        // d4select(-1) returns the current selection without changing it. The comparison makes
        // sure that d4close() hits the directory's table and not another one left selected.
        if (s->table_ref >= 0 && d4select(-1) == s->table_ref) d4close();
        s->table_ref = s->index_ref = -1;
    }
}

// The order counts: the placement is saved first, the directory's table is released while the
// engine still runs, and KVEXIT() comes after the last table work. The quit message is posted
// last.
void Shell::shut_down(const MainGeometry &g) {
    write_placement(ini_, g.x, g.y, g.cx, g.cy, g.maximized, g.minimized);
    if (ini_.save() && !ini_.permissions_note().empty())
        std::fprintf(stderr, "Korvane: %s\n", ini_.permissions_note().c_str());
    release_directory();
    remove_sort_directory();
    surface_.restore_grayed_text_color();
    platform().help_quit(kHelpFile);
    KVEXIT();
    surface_.post_quit();
}

}  // namespace kv::app
