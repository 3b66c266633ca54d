// A dialog surface for tests: the controls are plain values, a test plays
// the user (types, clicks, chooses lines) and reads what the flow did.
// The controls are those the flow names (DialogFlow::controls(), and the
// title): touching any other id, from the flow or the test, throws
// std::invalid_argument naming the dialog and the id, so that a flow cannot
// use a control its dialog lacks without a test failing.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/dialog_surface.h"

namespace kv::app {

class ScriptedDialog : public DialogSurface {
  public:
    struct Control {
        std::string text;
        bool enabled = true, checked = false;
        int limit = 0;  // 0: no limit
        std::vector<std::string> lines;
        int selection = -1;
    };

    explicit ScriptedDialog(DialogFlow &flow);

    // The dialog shows: the flow fills its controls.
    void start() { flow_.start(*this); }

    // ---- the user ----
    // Types into an edit: the text replaces the old (cut to the limit), the
    // flow hears of the change.
    void type(int control, const std::string &text);
    // Presses a button; a disabled button does nothing.
    void click(int control);
    void press_ok() { click(kIdOk); }
    void press_escape() { click(kIdCancel); }
    // Selects line i of a list or combo box, or double-clicks it.
    void choose(int control, int line);
    void double_click(int control, int line);
    // Moves the focus away from the control.
    void leave(int control);

    // ---- what the flow did ----
    bool ended() const { return ended_; }
    int result() const { return result_; }
    int focused() const { return focus_; }
    Control &control(int id) { return at(id); }
    const std::vector<std::string> &lines(int id) { return at(id).lines; }

    // DialogSurface
    std::string text(int control) override;
    void set_text(int control, const std::string &text) override;
    void enable(int control, bool enabled) override;
    bool enabled(int control) override;
    bool checked(int control) override;
    void set_checked(int control, bool checked) override;
    void limit_text(int control, int characters) override;
    void list_clear(int control) override;
    void list_add(int control, const std::string &line) override;
    int list_count(int control) override;
    std::string list_line(int control, int index) override;
    int list_selection(int control) override;
    void list_select(int control, int index) override;
    void focus(int control) override;
    void end(int result) override;

  private:
    void send(int control, Notify what);
    // The control under the id; throws for an id the dialog does not have.
    Control &at(int id);

    DialogFlow &flow_;
    std::map<int, Control> controls_;
    int focus_ = 0;
    bool ended_ = false;
    int result_ = -1;
};

}  // namespace kv::app
