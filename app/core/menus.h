// Menu 1 of the main window as a table: its popups, their help texts and
// their commands, with the command numbers the program answers to.
#pragma once

#include <string>
#include <vector>

namespace kv::app {

namespace cmd {
constexpr int open = 201, structure = 202, file_about = 203, new_file = 204, delete_file = 205,
              import_dbf = 206, print = 207, code_page = 208,
              exit = 209;
constexpr int index = 211, pack = 212, description = 213;
constexpr int tables = 221;
constexpr int lowercase = 231, print_config = 232;
constexpr int help_index = 241, help_keyboard = 242, help_using = 243, about = 244;
constexpr int initialise = 888;  // a data window fills and shows itself
}  // namespace cmd

struct MenuItem {
    int command;       // 0 for a separator
    const char *text;  // with '&' before the mnemonic
};

struct MenuPopup {
    const char *text;
    const char *help;  // the message bar text while the popup is highlighted
    std::vector<MenuItem> items;
};

const std::vector<MenuPopup> &main_menu();
// The item text of a command of menu 1 without its '&', or "" when unknown.
std::string command_name(int command);

// The message bar text for a highlighted menu item: the string-table text
// under its command number (at most 80 characters), else a single blank.
std::string menu_item_help(int command);

constexpr const char *kSystemMenuText = "System Menu Selections...";

}  // namespace kv::app
