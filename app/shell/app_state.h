// The values the program keeps once for the whole run: windows, font
// measures, display and help modes, counters, the data path, the new-window
// settings and the three registries.
#pragma once

#include <cstdint>
#include <string>

#include "platform/text_codec.h"
#include "shell/window_registry.h"
#include "shell/window_state.h"

namespace kv::app {

struct AppState {
    WindowId main_window = 0, message_bar = 0, clock_bar = 0;
    WindowId memo_edit_window = 0;  // the memo editor created last, 0 for none

    // Measures of the system font: all column widths, horizontal scrolling
    // and bar widths count in character cells.
    int cell_width = 8;  // average character width x 1.2, truncated
    int font_height = 16;
    int external_leading = 0;
    int menu_height = 20;

    bool lowercase_display = true;
    bool context_help = false;
    int open_forms = 0;
    int open_memo_edits = 0;
    bool field_edit_active = false;
    WindowId field_edit_window = 0;

    std::string selected_file_name;  // base name of the directory row a command acts on
    int32_t start_record = -1;       // where the next data window starts; -1 for none
    NewWindowSettings new_window;

    std::string ini_path;                     // KV.INI in use
    std::string data_path;                    // set by the sign-on, used for every file
    std::string codepage = kDefaultCodepage;  // of tables whose header names none
    std::string quick_search;  // the quick-search text being typed (UTF-8), shown in the clock bar

    WindowRegistry windows;  // data windows, the main window's directory first
    HandleRegistry forms;    // record forms
    HandleRegistry memo_editors;

    // The data directory's path of a file: data path, "/", base name with
    // trailing blanks removed, extension.
    std::string data_file(const std::string &base_name, const std::string &extension) const;
};

AppState &app();
// A fresh state, as at start (tests).
void reset_app();

}  // namespace kv::app
