// The values the program keeps once for the whole run: windows, font
// measures, display and help modes, counters, the data path, the quick
// search, the three registries and the command table.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>

#include "platform/silent_platform.h"
#include "platform/text_codec.h"
#include "core/commands.h"
#include "core/window_registry.h"
#include "core/window_state.h"

namespace kv::app {

class IniFile;

// The main window's caption, the directory's title and table (the help
// files are named in platform/platform.h).
constexpr const char *kMainCaption = "Korvane/X";
constexpr const char *kDirectoryTitle = "Korvane File Directory";
constexpr const char *kDirectoryTable = "kvfiles";

// The quick-search text being typed in a data window, as table bytes, and
// the prefix of the current key that the search keeps before it.  Clearing
// it clears both; the clock bar shows its text while there is one.
struct QuickSearch {
    std::string typed, prefix;  // in the code page of the table searched
    std::string codepage;       // that table's code page ("": KV.INI's)
    bool empty() const { return typed.empty(); }
    void clear() { typed.clear(), prefix.clear(), codepage.clear(); }
};

class DataWindow;
class DataWindowOpener;
class MemoWindowOpener;
class PrintPlatform;

// How a join child learns of its parent's new key, and the field editor
// that a double click in a data window starts.
using JoinFollowHandler = std::function<void(DataWindow &parent, const std::string &key)>;
using FieldEditHandler = std::function<void(DataWindow &, int x, int y)>;

// What the program is run with: the windowing and printing services, the
// openers of the windows the logic asks for, the hooks the later layers set
// and the clocks (tests install their own).  Null or empty for what is not
// installed.
struct AppServices {
    Platform *platform = nullptr;  // nullptr: `silent`
    SilentPlatform silent;
    PrintPlatform *print_platform = nullptr;
    DataWindowOpener *window_opener = nullptr;
    MemoWindowOpener *memo_opener = nullptr;
    // Opens the chart window of a data window (set by the Qt side).
    std::function<void(WindowId data_window)> chart_window_opener;
    JoinFollowHandler join_follow;
    FieldEditHandler field_edit;
    std::function<std::time_t()> memo_clock, print_clock;  // empty: the system's
    // How long a memo save or load waits for another program's lock.
    std::chrono::milliseconds memo_patience{3000};
    // KV.INI as the program holds it (the shell saves it at the end); what
    // windows keep in it between runs goes here.  nullptr: nothing is kept.
    IniFile *settings = nullptr;
};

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

    std::string ini_path;                     // KV.INI in use
    std::string data_path;                    // set by the sign-on, used for every file
    std::string codepage = kDefaultCodepage;  // of tables whose header names none
    // Code pages the user chose for tables whose header names a wrong one
    // (upper-cased base name -> iconv name), from the data dictionary;
    // table_codepage() applies them.  Every change counts the generation
    // up, so that what holds a codec of a table makes it afresh.
    std::map<std::string, std::string> codepage_overrides;
    int codepage_generation = 0;
    int year_window_end = 0;  // last year of the two-digit year window; 0: the default
    QuickSearch quick_search;  // the one quick-search state of the program

    WindowRegistry windows;       // data windows, the main window's directory first
    HandleRegistry memo_editors;  // memo editor windows and their MemoEditor
    CommandTable commands;        // filled at start-up by register_commands()
    AppServices services;

    // The working state of a subsystem above this layer (print job, record
    // search, window logic, ...): a struct of that subsystem's own, made on
    // first use and dropped with the rest of the state.
    template <class Part>
    Part &part() {
        std::shared_ptr<void> &slot = parts_[std::type_index(typeid(Part))];
        if (!slot) slot = std::make_shared<Part>();
        return *static_cast<Part *>(slot.get());
    }

    // The quick-search text for the screen (UTF-8).
    std::string quick_search_text() const;

    // The data directory's path of a file: data path, "/", base name with
    // trailing blanks removed, extension.
    std::string data_file(const std::string &base_name, const std::string &extension) const;

  private:
    std::map<std::type_index, std::shared_ptr<void>> parts_;
};

AppState &app();

// Context-help mode (Shift+F1): the flag and the help cursor together.
void enter_help_mode();
void leave_help_mode();
// A fresh state, as at start, services and subsystem states included: the
// one reset there is (tests).
void reset_app();

}  // namespace kv::app
