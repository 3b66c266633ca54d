// The scripted dialog surface.
#include "platform/scripted_dialog.h"

#include <stdexcept>

namespace kv::app {

// Plays a dialog without a window by keeping each control's text, state and list lines in a map
// filled from the flow's own control list. Calls that act as the user change that state and then
// notify the flow, which answers through the surface calls; those change state silently. Once the
// flow has ended the dialog, notifications are dropped.
ScriptedDialog::ScriptedDialog(DialogFlow &flow) : flow_(flow) {
    controls_[kIdTitle];
    for (int id : flow_.controls()) controls_[id];
}

// An id the flow did not list throws instead of creating an entry, so a wrong id shows at once.
ScriptedDialog::Control &ScriptedDialog::at(int id) {
    auto it = controls_.find(id);
    if (it == controls_.end())
        throw std::invalid_argument("dialog " + std::to_string(flow_.dialog_id()) +
                                    " has no control " + std::to_string(id));
    return it->second;
}

void ScriptedDialog::send(int control, Notify what) {
    if (!ended_) flow_.notify(*this, control, what);
}

void ScriptedDialog::type(int id, const std::string &text) {
    Control &c = at(id);
    if (!c.enabled || ended_) return;
    // Only typing is cut to the limit, counted in bytes: limit 3 turns "abcde" into "abc". A limit
    // of 0 or less means none.
    c.text = c.limit > 0 && text.size() > static_cast<size_t>(c.limit) ? text.substr(0, c.limit)
                                                                       : text;
    focus_ = id;
    send(id, Notify::text_changed);
}

void ScriptedDialog::click(int id) {
    // Escape reaches the flow even without a Cancel button.
    if (id != kIdCancel && !at(id).enabled) return;
    send(id, Notify::clicked);
}

// The flow is notified even if the line does not exist; it then finds no selection.
void ScriptedDialog::choose(int id, int line) {
    list_select(id, line);
    send(id, Notify::selection_changed);
}

void ScriptedDialog::double_click(int id, int line) {
    list_select(id, line);
    send(id, Notify::double_clicked);
}

void ScriptedDialog::leave(int id) {
    // Called only for its check that the control exists.
    at(id);
    if (focus_ == id) focus_ = 0;
    send(id, Notify::focus_lost);
}

std::string ScriptedDialog::text(int id) {
    return at(id).text;
}

void ScriptedDialog::set_text(int id, const std::string &text) {
    at(id).text = text;
}

void ScriptedDialog::enable(int id, bool enabled) {
    at(id).enabled = enabled;
}

bool ScriptedDialog::enabled(int id) {
    return at(id).enabled;
}

bool ScriptedDialog::checked(int id) {
    return at(id).checked;
}

void ScriptedDialog::set_checked(int id, bool checked) {
    at(id).checked = checked;
}

void ScriptedDialog::limit_text(int id, int characters) {
    at(id).limit = characters;
}

void ScriptedDialog::list_clear(int id) {
    at(id).lines.clear();
    at(id).selection = -1;
}

void ScriptedDialog::list_add(int id, const std::string &line) {
    at(id).lines.push_back(line);
}

int ScriptedDialog::list_count(int id) {
    return static_cast<int>(at(id).lines.size());
}

std::string ScriptedDialog::list_line(int id, int index) {
    const Control &c = at(id);
    return index >= 0 && index < static_cast<int>(c.lines.size()) ? c.lines[index] : std::string();
}

int ScriptedDialog::list_selection(int id) {
    return at(id).selection;
}

void ScriptedDialog::list_select(int id, int index) {
    Control &c = at(id);
    // An index outside the list clears the selection: with two lines, 2 gives -1.
    c.selection = index >= 0 && index < static_cast<int>(c.lines.size()) ? index : -1;
}

void ScriptedDialog::focus(int id) {
    at(id);
    focus_ = id;
}

void ScriptedDialog::end(int result) {
    ended_ = true;
    result_ = result;
}

}  // namespace kv::app
