// The table of registered command handlers.
#include "shell/commands.h"

#include <map>

#include "platform/platform.h"
#include "shell/app_state.h"
#include "shell/error_box.h"

namespace kv::app {

namespace {

// Reached first from the static registrations of other object files, so it
// is built on first use.
std::map<int, CommandHandler> &handlers() {
    static std::map<int, CommandHandler> table;
    return table;
}

}  // namespace

bool register_command(int number, CommandHandler handler) {
    handlers()[number] = std::move(handler);
    return true;
}

const CommandHandler *find_command(int number) {
    auto it = handlers().find(number);
    return it == handlers().end() || !it->second ? nullptr : &it->second;
}

void say_not_available(const std::string &name) {
    std::string text = name;
    while (!text.empty() && text.back() == '.') text.pop_back();
    platform().message_box(app().main_window, text + " is not available yet.", kCaption,
                           MessageIcon::information, MessageButtons::ok);
}

}  // namespace kv::app
