// What the program asks of the windowing system, apart from drawing its own
// windows: message boxes, beeps, cursors, timers, clipboard, help and files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv::app {

// A window as the program's logic knows it: an opaque number that the
// windowing layer resolves (0 is no window).
using WindowId = std::uintptr_t;

enum class MessageIcon { none, stop, question, exclamation, information };
enum class MessageButtons { ok, ok_cancel, yes_no, yes_no_cancel, retry_cancel };
// The answers carry the numbers of the classic message box results.
enum class MessageResult { ok = 1, cancel = 2, retry = 4, yes = 6, no = 7 };
enum class CursorKind { arrow, wait, help };

class DialogFlow;

// The help files by their classic names: the program's help and the help on
// using help.
constexpr const char *kHelpFile = "kvhelp.hlp";
constexpr const char *kWinHelpFile = "WINHELP.HLP";

class Platform {
  public:
    virtual ~Platform() = default;

    // A modal message box; texts are UTF-8.
    virtual MessageResult message_box(WindowId owner, const std::string &text,
                                      const std::string &caption, MessageIcon icon,
                                      MessageButtons buttons) = 0;
    virtual void beep() = 0;
    // The cursor of the whole program (help mode shows the help cursor).
    virtual void set_cursor(CursorKind kind) = 0;
    // The window that has the keyboard focus, 0 when none of ours.
    virtual WindowId focus_window() = 0;

    // Periodic timers by number; a timer ticks until stopped.
    virtual void start_timer(int id, int milliseconds, std::function<void()> tick) = 0;
    virtual void stop_timer(int id) = 0;

    virtual void set_clipboard_text(const std::string &text) = 0;
    virtual std::string clipboard_text() = 0;

    // Help files are addressed by their classic names ("kvhelp.hlp",
    // "WINHELP.HLP"): the index, a context number, a key word, and quit.
    virtual void help_index(const std::string &file) = 0;
    virtual void help_context(const std::string &file, int context) = 0;
    virtual void help_key(const std::string &file, const std::string &key) = 0;
    virtual void help_quit(const std::string &file) = 0;

    // Shows the flow's dialog modally and returns the result the flow ended
    // it with; -1 when this platform has no widget for the dialog.
    virtual int run_dialog(WindowId owner, DialogFlow &flow);

    // Inside a long operation: lets the screen repaint what changed (a
    // progress text), holding back the user's input.
    virtual void keep_painting() {}

    // A long operation of the window that reports how far it is (done of
    // total; total 0 when unknown) and can be cancelled: false once the
    // user has cancelled it.  end_progress() closes what progress() showed.
    virtual bool progress(WindowId owner, const std::string &text, int64_t done, int64_t total);
    virtual void end_progress() {}

    // The system's dialog that asks for the name of a file to write: the
    // caption, the name offered (a path), the file types to choose from
    // ("CSV (*.csv)"), `type` the one chosen at first and on return the one
    // the user chose.  "" when the user cancelled (the default: no dialog).
    virtual std::string save_file_name(WindowId owner, const std::string &caption,
                                       const std::string &offered,
                                       const std::vector<std::string> &types, int &type);

    // Files by path; the default implementations work on the file system.
    virtual bool file_exists(const std::string &path);
    virtual bool delete_file(const std::string &path);
    virtual bool rename_file(const std::string &from, const std::string &to);
};

// The path as the file system spells it: each component that does not exist
// in the given spelling is matched without regard to case (the engine keeps
// names upper-cased); what cannot be found stays as given.
std::string on_disk_spelling(const std::string &path);

// The platform in use: the Qt one in the program, a scripted one in tests.
Platform &platform();
void set_platform(Platform *platform);

}  // namespace kv::app
