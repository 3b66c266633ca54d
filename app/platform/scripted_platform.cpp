// The scripted platform: answers from a queue, a log of every request, and
// real file operations so that tests can work in temporary directories.
#include "platform/scripted_platform.h"

namespace kv::app {

// Stands in for the screen while a test runs: a request leaves a line in events and takes its
// answer from what the test set up beforehand. Message boxes, dialogs, the save-file question,
// beeps, cursors and timer starts also pass through interleave(), which gives in_between its turn.
// Requests made from in_between share the same log and answer queue, so the place of the
// interleave() call in a method decides what that nested code sees and where its lines fall.
const char *ScriptedPlatform::name(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::none:
            return "none";
        case MessageIcon::stop:
            return "stop";
        case MessageIcon::question:
            return "question";
        case MessageIcon::exclamation:
            return "exclamation";
        case MessageIcon::information:
            return "information";
    }
    return "?";
}

const char *ScriptedPlatform::name(MessageButtons buttons) {
    switch (buttons) {
        case MessageButtons::ok:
            return "ok";
        case MessageButtons::ok_cancel:
            return "ok_cancel";
        case MessageButtons::yes_no:
            return "yes_no";
        case MessageButtons::yes_no_cancel:
            return "yes_no_cancel";
        case MessageButtons::retry_cancel:
            return "retry_cancel";
    }
    return "?";
}

void ScriptedPlatform::interleave() {
    // in_between usually makes requests of its own, and those come back here. The flag stops them
    // from starting it again, which would recurse without end; their lines are still logged.
    if (!in_between || interleaving_) return;
    interleaving_ = true;
    in_between();
    interleaving_ = false;
}

// The dialog lives on this stack frame, so a script must not keep the reference it is given. The
// line is logged before start(), which puts whatever the flow requests while starting after it.
int ScriptedPlatform::run_dialog(WindowId, DialogFlow &flow) {
    events.push_back("dialog " + std::to_string(flow.dialog_id()));
    ScriptedDialog dialog(flow);
    dialog.start();
    interleave();
    // A flow may end its dialog while it starts; its script is then never called and in_between
    // has run once instead of twice.
    if (dialog.ended()) return dialog.result();
    auto script = dialogs.find(flow.dialog_id());
    // An empty function stored under the number counts as no script, since calling it would throw
    // std::bad_function_call.
    if (script != dialogs.end() && script->second)
        script->second(dialog);
    else
        dialog.press_escape();
    interleave();
    return dialog.ended() ? dialog.result() : -1;
}

MessageResult ScriptedPlatform::message_box(WindowId owner, const std::string &text,
                                            const std::string &caption, MessageIcon icon,
                                            MessageButtons buttons) {
    MessageResult answer;
    if (!answers.empty()) {
        // A queued answer is returned as it stands, whatever buttons the box shows. It leaves the
        // queue before interleave() runs, so a box raised from in_between takes the next one.
        answer = answers.front();
        answers.pop_front();
    } else {
        switch (buttons) {
            case MessageButtons::yes_no:
            case MessageButtons::yes_no_cancel:
                answer = MessageResult::yes;
                break;
            case MessageButtons::retry_cancel:
                answer = MessageResult::retry;
                break;
            default:
                answer = MessageResult::ok;
                break;
        }
    }
    // Both records are made before interleave(), so boxes raised by in_between follow this one in
    // boxes and in events.
    boxes.push_back({owner, text, caption, icon, buttons, answer});
    events.push_back("box " + caption + "|" + name(icon) + "|" + name(buttons) + "|" + text);
    interleave();
    return answer;
}

bool ScriptedPlatform::progress(WindowId, const std::string &text, int64_t done, int64_t total) {
    events.push_back("progress " + text + " " + std::to_string(done) + "/" +
                     std::to_string(total));
    ++progress_calls;
    // The call is counted before the comparison: with cancel_progress_at = 3, calls 1 and 2 answer
    // true, call 3 and later ones false. Neither end_progress() nor clear() resets the count, so
    // it runs on into the next operation.
    return cancel_progress_at == 0 || progress_calls < cancel_progress_at;
}

std::string ScriptedPlatform::save_file_name(WindowId, const std::string &caption,
                                             const std::string &offered,
                                             const std::vector<std::string> &types, int &type) {
    // Here in_between runs before the line is logged, so its events stand ahead of "save file",
    // unlike those of a message box.
    interleave();
    events.push_back("save file " + caption + "|" + offered);
    return save_file ? save_file(caption, offered, types, type) : std::string();
}

void ScriptedPlatform::end_progress() {
    events.push_back("progress end");
}

void ScriptedPlatform::beep() {
    events.push_back("beep");
    interleave();
}

void ScriptedPlatform::set_cursor(CursorKind kind) {
    cursor = kind;
    events.push_back(std::string("cursor ") + (kind == CursorKind::help   ? "help"
                                               : kind == CursorKind::wait ? "wait"
                                                                          : "arrow"));
    interleave();
}

void ScriptedPlatform::start_timer(int id, int milliseconds, std::function<void()> tick) {
    // Starting an id that is already held replaces its tick. The tick is stored before
    // interleave(), so in_between can already stop this timer.
    timers_[id] = std::move(tick);
    events.push_back("timer start " + std::to_string(id) + " " + std::to_string(milliseconds));
    interleave();
}

void ScriptedPlatform::stop_timer(int id) {
    // Stopping an id that is not held changes nothing in the map, but the request is logged all
    // the same.
    timers_.erase(id);
    events.push_back("timer stop " + std::to_string(id));
}

void ScriptedPlatform::set_clipboard_text(const std::string &text) {
    clipboard = text;
    events.push_back("clipboard set " + text);
}

std::string ScriptedPlatform::clipboard_text() {
    events.push_back("clipboard get");
    return clipboard;
}

void ScriptedPlatform::help_index(const std::string &file) {
    events.push_back("help index " + file);
}

void ScriptedPlatform::help_context(const std::string &file, int context) {
    events.push_back("help context " + file + " " + std::to_string(context));
}

void ScriptedPlatform::help_key(const std::string &file, const std::string &key) {
    events.push_back("help key " + file + " " + key);
}

void ScriptedPlatform::help_quit(const std::string &file) {
    events.push_back("help quit " + file);
}

bool ScriptedPlatform::file_exists(const std::string &path) {
    // The request is logged before the base class carries it out, so the line is there whatever
    // the outcome; the same holds for deleting and renaming.
    events.push_back("exists " + path);
    return Platform::file_exists(path);
}

bool ScriptedPlatform::delete_file(const std::string &path) {
    events.push_back("delete " + path);
    return Platform::delete_file(path);
}

bool ScriptedPlatform::rename_file(const std::string &from, const std::string &to) {
    events.push_back("rename " + from + " " + to);
    return Platform::rename_file(from, to);
}

std::vector<std::string> ScriptedPlatform::events_starting(const std::string &prefix) const {
    std::vector<std::string> found;
    for (const std::string &e : events)
        if (e.rfind(prefix, 0) == 0) found.push_back(e);
    return found;
}

}  // namespace kv::app
