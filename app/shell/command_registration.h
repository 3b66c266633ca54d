// The one place where the program's commands enter the command table.
#pragma once

namespace kv::app {

class CommandTable;

// Fills the table with the handler of every command and dialog the program
// has; the start-up calls it once, before the directory opens.
void register_commands(CommandTable &table);

}  // namespace kv::app
