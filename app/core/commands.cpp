// The command table.
#include "core/string_table.h"
#include "core/commands.h"

#include "core/app_state.h"
#include "core/error_box.h"
#include "platform/platform.h"

namespace kv::app {

// Keeps the handlers in a map by command number, inside the application state, and shows the box
// for commands that have none to offer.
void CommandTable::add(int number, CommandHandler handler) {
    if (!handler) {
        handlers_.erase(number);
        return;
    }
    handlers_[number] = std::move(handler);
}

// The pointer stays good while other numbers are added, but not once this number is removed.
const CommandHandler *CommandTable::find(int number) const {
    auto it = handlers_.find(number);
    return it == handlers_.end() ? nullptr : &it->second;
}

CommandTable &commands() {
    return app().commands;
}

void say_not_available(const std::string &name) {
    // "Print..." is shown as "Print".
    std::string shown = name;
    while (!shown.empty() && shown.back() == '.') shown.pop_back();
    platform().message_box(app().main_window, shown + text::not_available_yet, kCaption,
                           MessageIcon::information, MessageButtons::ok);
}

}  // namespace kv::app
