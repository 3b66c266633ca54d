// The menus of the data windows as tables: menu 3 of the structure window,
// menu 4 of tables opened from the directory and menu 5 of join windows,
// with their popups, items and help contexts.
#pragma once

#include <string>
#include <vector>

#include "core/menus.h"

namespace kv::app {

// One entry of a menu bar: a popup with items, or a plain item when
// `items` is empty and `command` is set.
struct WindowMenuEntry {
    const char *text;
    const char *help;  // the message bar text while a popup is highlighted
    int command;       // of a plain item, 0 for a popup
    std::vector<MenuItem> items;
};

// Menu 3, 4 or 5; an empty menu for any other number.
const std::vector<WindowMenuEntry> &window_menu(int number);
// The menu text of a data window command without its '&' ("" when unknown).
std::string window_command_name(int command);
// The help context of a command in context-help mode, 0 when it has none.
int window_command_help_context(int command);
// The key that gives a command from the window ("F7"), "" for none.
std::string window_command_key(int command);
// Every key that gives it, the one the menu shows first.
std::vector<std::string> window_command_keys(int command);
// True for the items that start grayed: Memo, Find Next and Undo.
bool window_item_starts_grayed(int command);

}  // namespace kv::app
