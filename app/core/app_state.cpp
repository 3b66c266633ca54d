// The one application state of the run.
#include "core/app_state.h"

#include <algorithm>

namespace kv::app {

// Keeps the one AppState in a function-local static, built at the first call, and hands out
// references to it. The platform and help-mode functions act on its services and flags; the member
// functions derive texts and paths from its settings.
AppState &app() {
    static AppState state;
    return state;
}

Platform &platform() {
    AppServices &services = app().services;
    return services.platform ? *services.platform : services.silent;
}

void set_platform(Platform *p) {
    app().services.platform = p;
}

void enter_help_mode() {
    app().context_help = true;
    platform().set_cursor(CursorKind::help);
}

void leave_help_mode() {
    app().context_help = false;
    platform().set_cursor(CursorKind::arrow);
}

// Assigns in place, so references from app() stay valid, while those from part() dangle once the
// old parts are dropped.
void reset_app() {
    app() = AppState();
}

std::string AppState::quick_search_text() const {
    const std::string &bytes = quick_search.typed;
    const bool ascii = std::all_of(bytes.begin(), bytes.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? bytes
                 : TextCodec(quick_search.codepage.empty() ? codepage : quick_search.codepage)
                       .decode(bytes);
}

std::string AppState::data_file(const std::string &base_name, const std::string &extension) const {
    std::string path = data_path;
    if (!path.empty() && path.back() != '/') path += '/';
    path += base_name;
    const auto end = path.find_last_not_of(' ');
    // Trims before the extension is added: "STOCK   " with ".DBF" ends in "STOCK.DBF".
    path.erase(end == std::string::npos ? 0 : end + 1);
    return path + extension;
}

}  // namespace kv::app
