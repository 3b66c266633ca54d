// The texts of menu 1 and its help in the message bar.
#include "core/menus.h"

#include "core/string_table.h"

namespace kv::app {

// Holds menu 1 as one static table and answers lookups by command number. command_name searches
// that table, so an item's name follows its menu text, while menu_item_help takes its text from
// the string table under the same number. The table is built at the first call and lives to the
// end of the run, so the reference may be kept.
const std::vector<MenuPopup> &main_menu() {
    static const std::vector<MenuPopup> menu = {
        {"&File",
         "File operations...",
         {{cmd::open, "&Open"},
          {cmd::structure, "&Structure"},
          {cmd::file_about, "&About..."},
          {cmd::code_page, "&Code Page..."},
          {0, ""},
          {cmd::new_file, "&New..."},
          {cmd::delete_file, "&Delete..."},
          {cmd::import_dbf, "&Import dbf..."},
          {0, ""},
          {cmd::print, "&Print..."},
          {0, ""},
          {cmd::exit, "E&xit"}}},
        {"&Edit",
         "Edit dictionary...",
         {{cmd::index, "&Index..."},
          {cmd::pack, "&Pack..."},
          {cmd::description, "&Description..."}}},
        {"&Tools", "Build Table...", {{cmd::tables, "&Tables"}}},
        {"&Settings",
         "System settings...",
         {{cmd::lowercase, "&Lowercase"}, {cmd::print_config, "&Print Config..."}}},
        {"&Help",
         "Help Options...",
         {{cmd::help_index, "&Index"},
          {cmd::help_keyboard, "&Keyboard"},
          {cmd::help_using, "Using &Help"},
          {0, ""},
          {cmd::about, "&About..."}}},
    };
    return menu;
}

std::string command_name(int command) {
    for (const MenuPopup &popup : main_menu()) {
        for (const MenuItem &item : popup.items) {
            // Separators carry command 0, so 0 is refused here and ends in the empty name.
            if (item.command != command || command == 0) continue;
            std::string name;
            // Drops the mnemonic mark wherever it stands: "E&xit" gives "Exit".
            for (const char *c = item.text; *c; ++c)
                if (*c != '&') name += *c;
            return name;
        }
    }
    return {};
}

std::string menu_item_help(int command) {
    const char *text = load_string(command);
    // The limit counts bytes, and a command without a string gives one blank, not an empty text.
    return text ? std::string(text).substr(0, 80) : std::string(" ");
}

}  // namespace kv::app
