// The numbered error box of the program's messages, and the box that shows
// the engine's own errors.
#pragma once

#include <cstdint>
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
// same box: the engine's number and text, and on a further line what it
// concerns (the file, with the system's reason, or the expression), when
// the engine names it.  The box is owned by the window whose handler is
// running (see ReportingWindow), else by the window that has the focus.
void install_engine_error_handler();
// The text of the box for an engine error.
// Characters of an expression on one line of an error box.
constexpr size_t kErrorLineWidth = 60;
// UTF-8 text in lines of at most `width` characters, broken after a blank
// where the line has one.
std::string wrapped(const std::string &text, size_t width);
std::string engine_error_text(const std::string &engine_text, const std::string &context);

// While one lives, engine errors come from reading the window: an error
// that the window has shown already (the same number about the same thing)
// is not shown again, so that a damaged table does not raise the same box
// at every paint and key.
class ReportingWindow {
  public:
    explicit ReportingWindow(WindowId window);
    ~ReportingWindow();
    ReportingWindow(const ReportingWindow &) = delete;
    ReportingWindow &operator=(const ReportingWindow &) = delete;

  private:
    WindowId previous_;
};
// The window closes: what it has shown is forgotten.
void forget_window_errors(WindowId window);

}  // namespace kv::app
