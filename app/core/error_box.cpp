// The error box: two beeps and a stop box with the message and its number.
#include "core/error_box.h"

#include <cstdio>

#include "kvengine.h"
#include "core/string_table.h"

namespace kv::app {

std::string error_box_text(int number) {
    if (number == 0) return "Error Number: 0\nUndefined.";
    const char *text = load_string(number);
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "Error Number: %d\n%.80s", number, text ? text : "");
    return buffer;
}

int error_box(WindowId owner, int number) {
    Platform &p = platform();
    p.beep();
    p.beep();
    p.message_box(owner, error_box_text(number), kErrorCaption, MessageIcon::stop,
                  MessageButtons::ok);
    return 1;
}

namespace {

void show_engine_error(int16_t, const char *text, const char *, void *) {
    Platform &p = platform();
    p.message_box(p.focus_window(), text ? text : "", kErrorCaption, MessageIcon::stop,
                  MessageButtons::ok);
}

}  // namespace

void install_engine_error_handler() {
    u4error_set_handler(&show_engine_error, nullptr);
}

}  // namespace kv::app
