// The main window's logic: start-up, the directory commands of menu 1,
// context help, menu help in the message bar, the closing checks and the
// shutdown.  The window itself is reached through MainSurface.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "core/commands.h"
#include "core/window_state.h"
#include "dictionary/dictionary_file.h"

namespace kv::app {

class IniFile;
class SignOn;

constexpr int kHelpClientClick = 305;

// What the shell asks of the main window.
class MainSurface {
  public:
    virtual ~MainSurface() = default;
    // Shows the sign-on dialog until the sign-on is done.
    virtual void run_sign_on(SignOn &sign_on) = 0;
    virtual void show_about() = 0;
    virtual void check_menu_item(int command, bool checked) = 0;
    // The initialise command 888 of the directory: fill its rows from the
    // record on, show it.
    virtual void initialise_directory(int32_t start_record) = 0;
    // Re-reads the directory's rows from the record on and repaints.
    virtual void refill_directory(int32_t from_record) = 0;
    virtual void restore_grayed_text_color() = 0;
    virtual void post_quit() = 0;
    // File, Exit: closes the main window as its close box would, with the
    // closing checks.
    virtual void close_main() = 0;
};

enum class NonClientArea { caption, system_menu, minimize_box, maximize_box, sizing_border, other };

// Where the main window is as it closes.
struct MainGeometry {
    int x = 0, y = 0, cx = 0, cy = 0;  // last unmaximized outer origin and size
    bool maximized = false, minimized = false;
};

class Shell {
  public:
    Shell(MainSurface &surface, IniFile &ini);

    // The start-up of the main window: sign-on, registries, the directory.
    // False when it ended in the quit message.
    bool start_up(WindowId main_window);

    // A command of menu 1 (also Enter and double click: 201).
    void command(int number);

    // Keys and clicks of the main window.
    void key_f1(bool shift);
    void key_escape();
    void client_click();  // a left click in the client area while in help mode
    void non_client_click(NonClientArea area);
    void menu_f1();  // F1 while a menu is open: help for the highlighted item
    bool help_mode() const;

    // Menu help in the message bar.
    void menu_popup_highlighted(int popup);
    void menu_item_highlighted(int command);
    void menu_closed();
    void system_menu_opened();
    void focus_gained();

    // The closing checks: true when the window may close.
    bool may_close();
    void shut_down(const MainGeometry &geometry);
    // Gives the directory's table back to the engine (also when the window
    // goes without a close).
    void release_directory();

    // The directory's state (the main window's), nullptr before start-up.
    WindowState *directory();
    // The common first step of the directory commands: the selected row's
    // record becomes current, and it and its file_name (padded to 8
    // characters when asked) go into the context.  False when no row is
    // selected.
    bool take_selected_row(CommandContext &context, bool padded);
    // After a command: the directory is active and selected again, locks released.
    void reselect_directory();
    // Brings the directory up to date after a command changed it.
    void show_change(Changed changed);
    // The directory's rows, range and scroll state after a table was added
    // (starting at the top when every row fits) or removed.
    void refresh_after_add();
    void refresh_after_delete();

  private:
    void help_for_command(int number);
    // The commands that act on the main window itself: lowercase display,
    // help and About.
    void register_own_commands(CommandTable &table);

    MainSurface &surface_;
    IniFile &ini_;
    dict::DictionaryFile directory_file_;  // kvfiles, attached at start-up
    WindowId main_ = 0;
};

}  // namespace kv::app
