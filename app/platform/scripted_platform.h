// A platform for tests: message boxes are answered from a script, and every
// request is recorded in order as one line of text.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/scripted_dialog.h"

namespace kv::app {

class ScriptedPlatform : public Platform {
  public:
    struct Box {
        WindowId owner;
        std::string text, caption;
        MessageIcon icon;
        MessageButtons buttons;
        MessageResult answer;
    };

    // Answers for the next message boxes, in order; once they run out a box
    // is answered with its first button.
    std::deque<MessageResult> answers;
    // Every request as a line: "box Korvane|question|yes_no|File empty.",
    // "beep", "cursor help", "timer start 1 1000", "help context
    // kvhelp.hlp 305", "delete /path", ...
    std::vector<std::string> events;
    std::vector<Box> boxes;
    // The user of each dialog by its number: called once the flow has
    // started the dialog, it plays the user until the flow ends it.  A
    // dialog without a script is closed with Escape.
    std::map<int, std::function<void(ScriptedDialog &)>> dialogs;
    // Runs at every request that on a real screen can let other windows'
    // messages in (message boxes, dialogs, cursors, beeps, timers): a test
    // puts other windows' events there.  Not run again from inside itself.
    std::function<void()> in_between;
    // progress() answers false (the user cancelled) from this call on,
    // counting from 1; 0 never cancels.  Each call is recorded as
    // "progress <text> <done>/<total>", the end as "progress end".
    int cancel_progress_at = 0;
    // The user of the save-file dialog: gets the caption, the name offered,
    // the types and the type chosen (which it may change) and answers a
    // path, "" to cancel.  Recorded as "save file <caption>|<offered>".
    // Without it the dialog is cancelled.
    std::function<std::string(const std::string &caption, const std::string &offered,
                              const std::vector<std::string> &types, int &type)>
        save_file;
    int progress_calls = 0;
    WindowId focused = 0;
    CursorKind cursor = CursorKind::arrow;
    std::string clipboard;

    MessageResult message_box(WindowId owner, const std::string &text, const std::string &caption,
                              MessageIcon icon, MessageButtons buttons) override;
    void beep() override;
    void set_cursor(CursorKind kind) override;
    WindowId focus_window() override { return focused; }
    void start_timer(int id, int milliseconds, std::function<void()> tick) override;
    void stop_timer(int id) override;
    void set_clipboard_text(const std::string &text) override;
    std::string clipboard_text() override;
    void help_index(const std::string &file) override;
    void help_context(const std::string &file, int context) override;
    void help_key(const std::string &file, const std::string &key) override;
    void help_quit(const std::string &file) override;
    bool file_exists(const std::string &path) override;
    bool delete_file(const std::string &path) override;
    bool rename_file(const std::string &from, const std::string &to) override;
    bool progress(WindowId owner, const std::string &text, int64_t done, int64_t total) override;
    std::string save_file_name(WindowId owner, const std::string &caption,
                               const std::string &offered, const std::vector<std::string> &types,
                               int &type) override;
    void end_progress() override;
    // Records "dialog <number>"; a dialog its script leaves open ends with -1.
    int run_dialog(WindowId owner, DialogFlow &flow) override;

    // The events that begin with the prefix, in order.
    std::vector<std::string> events_starting(const std::string &prefix) const;
    void clear() {
        events.clear();
        boxes.clear();
    }

    static const char *name(MessageIcon icon);
    static const char *name(MessageButtons buttons);

  private:
    void interleave();
    std::map<int, std::function<void()>> timers_;
    bool interleaving_ = false;
};

}  // namespace kv::app
