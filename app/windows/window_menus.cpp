// The data window menus and the help contexts of their commands.
#include "windows/window_menus.h"

#include <utility>

#include "windows/data_window.h"

namespace kv::app {

namespace {

// Holds the data window menus as constant tables and answers lookups by command number: menu text,
// help context, shortcut keys and initial graying. The table and join menus build their popups
// from the same two item lists, so a change there reaches both. Name lookups walk the menus
// themselves, while help contexts, keys and graying are kept apart from them. A new command
// therefore has to be entered in each place that applies to it; where it is left out, the lookups
// answer with 0, an empty result or false.
constexpr std::pair<int, int> kHelpContexts[] = {
    {wcmd::struct_edit, 400}, {wcmd::struct_print, 401}, {wcmd::update, 200},
    {wcmd::add, 201},         {wcmd::remove, 202},       {wcmd::memo, 203},
    {wcmd::find_next, 220},   {wcmd::search, 221},       {wcmd::print, 402},
    {wcmd::filter, 403},      {wcmd::join, 240},         {wcmd::column_statistics, 222},
    {wcmd::chart, 223},       {wcmd::copy, 224},         {wcmd::close_window, 225},
    {wcmd::show_deleted, 226}, {wcmd::recall, 227},       {wcmd::undo, 228},
    {wcmd::copy_cell, 229},   {wcmd::paste, 230},
    {wcmd::export_rows, 380},
    {wcmd::sort_column, 390}, {wcmd::remove_sort, 391},
};

// Entries with command 0 and no text only divide the groups; window_command_name has to pass over
// them.
std::vector<MenuItem> edit_items() {
    return {{wcmd::undo, "&Undo"},         {0, ""},
            {wcmd::update, "&Update..."},  {wcmd::add, "&Add..."},
            {wcmd::remove, "&Delete"},
            {wcmd::recall, "&Recall"},
            {wcmd::show_deleted, "Show Deleted &Records"},     {0, ""},
            {wcmd::copy, "&Copy"},         {wcmd::copy_cell, "Copy C&ell"},
            {wcmd::paste, "&Paste"},       {0, ""},
            {wcmd::memo, "&Memo"},         {0, ""},
            {wcmd::close_window, "C&lose"}};
}

// The letters after '&' differ within this popup (F, S, R, O, T, C, X), so a new item needs one
// that is still free.
std::vector<MenuItem> query_items() {
    return {{wcmd::find_next, "&Find Next"},
            {wcmd::search, "&Search..."},
            {0, ""},
            {wcmd::sort_column, "So&rt by Column"},
            {wcmd::remove_sort, "Remove S&ort"},
            {0, ""},
            {wcmd::column_statistics, "Column S&tatistics..."},
            {wcmd::chart, "&Chart..."},
            {0, ""},
            {wcmd::export_rows, "E&xport..."}};
}

}  // namespace

// The tables are built on the first call and live until the program ends, so a returned reference
// stays valid and repeated calls cost no rebuilding.
const std::vector<WindowMenuEntry> &window_menu(int number) {
    static const std::vector<WindowMenuEntry> structure = {
        {"&Edit...", nullptr, wcmd::struct_edit, {}},
        {"&Print...", nullptr, wcmd::struct_print, {}},
    };
    static const std::vector<WindowMenuEntry> table = {
        {"&Edit", "Record operations...", 0, edit_items()},
        {"&Query", "Commands and searches...", 0, query_items()},
        {"&Print...", nullptr, wcmd::print, {}},
        {"&Filter...", nullptr, wcmd::filter, {}},
        {"&Join...", nullptr, wcmd::join, {}},
    };
    // Differs from menu 4 only in having no filter entry.
    static const std::vector<WindowMenuEntry> join = {
        {"&Edit", "Record operations...", 0, edit_items()},
        {"&Query", "Commands and searches...", 0, query_items()},
        {"&Print...", nullptr, wcmd::print, {}},
        {"&Join...", nullptr, wcmd::join, {}},
    };
    // Unknown numbers get a real empty vector, so a caller can loop over the result without a
    // check.
    static const std::vector<WindowMenuEntry> none;
    switch (number) {
        case 3:
            return structure;
        case 4:
            return table;
        case 5:
            return join;
        default:
            return none;
    }
}

std::string window_command_name(int command) {
    // Drops only the '&': "Copy C&ell" becomes "Copy Cell", while "&Search..." keeps its dots.
    auto without_mnemonic = [](const char *text) {
        std::string name;
        for (const char *c = text; *c; ++c)
            if (*c != '&') name += *c;
        return name;
    };
    // Menus are searched in this order and the first match gives the name, so a command found in
    // both 4 and 5 takes its text from 4.
    for (int menu : {3, 4, 5}) {
        for (const WindowMenuEntry &entry : window_menu(menu)) {
            // Command 0 is ruled out because popups carry it too; without the test, asking for 0
            // would return "Edit", the first popup of menu 4.
            if (entry.command == command && command != 0) return without_mnemonic(entry.text);
            for (const MenuItem &item : entry.items)
                if (item.command == command && command != 0) return without_mnemonic(item.text);
        }
    }
    return {};
}

int window_command_help_context(int command) {
    for (const auto &[number, context] : kHelpContexts)
        if (number == command) return context;
    return 0;
}

std::string window_command_key(int command) {
    const std::vector<std::string> keys = window_command_keys(command);
    // Takes the first key of the list, so copy gives "Ctrl+C" and a command without keys gives "".
    return keys.empty() ? std::string() : keys.front();
}

// The order inside each list matters: window_command_key returns the front one, so the key to be
// displayed must stay first.
std::vector<std::string> window_command_keys(int command) {
    switch (command) {
        case wcmd::copy:
            return {"Ctrl+C", "Ctrl+Ins"};
        case wcmd::undo:
            return {"Ctrl+Z", "Alt+Backspace"};
        case wcmd::copy_cell:
            return {"Ctrl+Shift+C"};
        case wcmd::paste:
            return {"Ctrl+V", "Shift+Ins"};
        case wcmd::show_deleted:
            return {"Ctrl+D"};
        case wcmd::recall:
            return {"Ctrl+R"};
        case wcmd::close_window:
            return {"Ctrl+W", "Ctrl+F4"};
        case wcmd::find_next:
            return {"F3"};
        case wcmd::sort_column:
            return {"F6"};
        case wcmd::remove_sort:
            return {"Shift+F6"};
        case wcmd::column_statistics:
            return {"F7"};
        case wcmd::chart:
            return {"F8"};
        case wcmd::export_rows:
            return {"Ctrl+E"};
        default:
            return {};
    }
}

// Remove Sort starts grayed along with Memo, Find Next and Undo; for other commands the answer is
// false.
bool window_item_starts_grayed(int command) {
    return command == wcmd::memo || command == wcmd::find_next || command == wcmd::undo ||
           command == wcmd::remove_sort;
}

}  // namespace kv::app
