// The program's command table: every command of the main window's menu, of
// the data windows' menus and the dialogs that commands end in, by number.
// The table is filled once at start-up by register_commands(); a handler
// gets what it acts on in its context.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/platform.h"

namespace kv::app {

class DataWindow;

// What a command acts on.
struct CommandContext {
    int number = 0;
    // The window whose menu, key or click gave the command.
    WindowId window = 0;
    // That window's logic, for the commands of a data window's menu.
    DataWindow *data_window = nullptr;
    // The directory row a command of menu 1 acts on: its record in kvfiles,
    // its file name (padded to 8 characters) and its description.  0 and ""
    // when none.
    int32_t file_record = 0;
    std::string file_name;
    std::string file_description;
};

// What a command changed that the window which gave it must show anew: a
// table added to the directory (204 New, 206 Import), removed from it (205
// Delete) or described anew (213 Description).  Every other command changes
// nothing the window does not bring up to date itself.
enum class Changed { nothing, table_added, table_removed, description };

using CommandHandler = std::function<Changed(CommandContext &)>;

class CommandTable {
  public:
    // A later handler for a number replaces the earlier one; an empty
    // handler removes it.
    void add(int number, CommandHandler handler);
    void remove(int number) { handlers_.erase(number); }
    // The handler, or nullptr when the number has none.
    const CommandHandler *find(int number) const;
    void clear() { handlers_.clear(); }

  private:
    std::map<int, CommandHandler> handlers_;
};

// The program's table (part of the application state).
CommandTable &commands();

// The dialogs that the shell's Pack and Delete commands end in.
constexpr int kPackDialog = 158, kDeleteDialog = 199;

// "<name> is not available yet." in a box captioned "Korvane".
void say_not_available(const std::string &name);

}  // namespace kv::app
