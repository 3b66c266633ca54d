// The error box: two beeps and a stop box with the message and its number.
#include "core/error_box.h"

#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include "core/app_state.h"
#include "core/string_table.h"
#include "kvengine.h"

namespace kv::app {

namespace {

// The window whose browse handler runs, and the engine errors each window
// has shown already.
struct ErrorReports {
    WindowId reporting = 0;
    std::map<WindowId, std::set<std::pair<int, std::string>>> shown;
};

ErrorReports &reports() {
    return app().part<ErrorReports>();
}

}  // namespace

std::string error_box_text(int number) {
    if (number == 0) return "Error Number: 0\nUndefined.";
    const char *text = load_string(number);
    char buffer[128];
    // The text is cut at 80 characters, which with the number fits the 128-byte buffer.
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

std::string wrapped(const std::string &text, size_t width) {
    std::string out, line;
    size_t count = 0;  // characters of `line`
    for (size_t i = 0; i < text.size();) {
        size_t n = 1;
        while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
        line += text.substr(i, n);
        i += n;
        if (++count < width || i >= text.size()) continue;
        // Break after the last blank when there is one, else where the line is full.
        const size_t blank = line.find_last_of(' ');
        const size_t cut = blank != std::string::npos && blank > 0 ? blank + 1 : line.size();
        out += line.substr(0, cut) + "\n";
        line.erase(0, cut);
        count = 0;
        for (size_t k = 0; k < line.size(); ++k)
            if ((static_cast<unsigned char>(line[k]) & 0xC0) != 0x80) ++count;
    }
    return out + line;
}

std::string engine_error_text(const std::string &engine_text, const std::string &context) {
    if (context.empty()) return engine_text;
    // An expression is broken into lines the box can show whole.
    if (context[0] != '/') return engine_text + "\n" + wrapped(context, kErrorLineWidth);
    // A file's path (perhaps followed by ": <the system's reason>") is shown
    // as the file system spells it.
    std::string about = context;
    if (about[0] == '/') {
        const size_t reason = about.find(": ");
        about = on_disk_spelling(about.substr(0, reason)) +
                (reason == std::string::npos ? std::string() : about.substr(reason));
    }
    return engine_text + "\n" + about;
}

ReportingWindow::ReportingWindow(WindowId window) : previous_(reports().reporting) {
    reports().reporting = window;
}

ReportingWindow::~ReportingWindow() {
    reports().reporting = previous_;
}

void forget_window_errors(WindowId window) {
    reports().shown.erase(window);
}

namespace {

void show_engine_error(int16_t number, const char *text, const char *context, void *) {
    Platform &p = platform();
    const std::string about = context ? context : "";
    const WindowId reporting = reports().reporting;
    if (reporting != 0 && !reports().shown[reporting].insert({number, about}).second) return;
    const WindowId owner = reporting != 0 ? reporting : p.focus_window();
    p.message_box(owner, engine_error_text(text ? text : "", about), kErrorCaption,
                  MessageIcon::stop, MessageButtons::ok);
}

}  // namespace

void install_engine_error_handler() {
    u4error_set_handler(&show_engine_error, nullptr);
}

}  // namespace kv::app
