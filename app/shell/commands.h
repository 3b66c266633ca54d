// The commands and dialogs that later parts of the program add to the main
// window: each registers its handler under its number from its own source
// file, and until one is registered the command says it is not available yet.
//
//     static const bool registered = kv::app::register_command(201, [] { ...; return false; });
#pragma once

#include <functional>
#include <string>

namespace kv::app {

// True when the command or dialog changed the directory: a table added
// (204 new, 206 import) or deleted (199); other handlers return false.
using CommandHandler = std::function<bool()>;

// Handlers by number: directory commands of menu 1 (201 to 244) and the
// dialogs that commands of the shell end in (158 pack, 199 delete).  A later
// registration replaces an earlier one.  Returns true.
bool register_command(int number, CommandHandler handler);
// The registered handler, or nullptr.
const CommandHandler *find_command(int number);

constexpr int kPackDialog = 158, kDeleteDialog = 199;

// "<name> is not available yet." in a box captioned "Korvane".
void say_not_available(const std::string &name);

}  // namespace kv::app
