// The numbered error box of the program's messages, and the box that shows
// the engine's own errors.
#pragma once

#include <string>

#include "platform/platform.h"

namespace kv::app {

constexpr const char *kErrorCaption = "Korvane Error";
constexpr const char *kCaption = "Korvane";

// "Error Number: %d\n<text of the string table>", or "...\nUndefined." for 0.
std::string error_box_text(int number);
// Beeps twice and shows the text of message `number` in the modal error box
// owned by the window.  Returns 1.
int error_box(WindowId owner, int number);
// Installs the engine's error handler: each engine error is shown in the
// same box, owned by the window that has the focus.
void install_engine_error_handler();

}  // namespace kv::app
