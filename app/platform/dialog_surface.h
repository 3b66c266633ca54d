// Modal dialogs as the logic sees them.  A dialog's logic is a DialogFlow:
// it fills the controls when the dialog starts and answers the controls'
// notifications.  It reaches the controls only through a DialogSurface,
// addressed by control id, so that the same flow runs on a Qt dialog in the
// program and on a ScriptedDialog in tests.
#pragma once

#include <span>
#include <string>

#include "platform/platform.h"

namespace kv::app {

// Control ids every dialog shares: OK (Enter on the default button) and
// Cancel (Escape, or the window's close box).
constexpr int kIdOk = 1, kIdCancel = 2;
// The dialog's own title, read and set through text() and set_text() like a
// control's text (dialogs whose title names what they act on).
constexpr int kIdTitle = 0;

enum class Notify {
    clicked,            // a button pressed (also kIdCancel for Escape)
    double_clicked,     // a line of a list box double-clicked
    selection_changed,  // another line of a list or combo box selected
    text_changed,       // the text of an edit changed
    focus_lost,         // the control lost the keyboard focus
};

class DialogSurface {
  public:
    virtual ~DialogSurface() = default;

    // Texts of edits, labels, buttons and the edit part of combo boxes (UTF-8).
    virtual std::string text(int control) = 0;
    virtual void set_text(int control, const std::string &text) = 0;
    virtual void enable(int control, bool enabled) = 0;
    virtual bool enabled(int control) = 0;
    // Check boxes and radio buttons.
    virtual bool checked(int control) = 0;
    virtual void set_checked(int control, bool checked) = 0;
    // The most characters an edit accepts.
    virtual void limit_text(int control, int characters) = 0;

    // List and combo boxes: lines by position from 0; -1 for no selection.
    virtual void list_clear(int control) = 0;
    virtual void list_add(int control, const std::string &line) = 0;
    virtual int list_count(int control) = 0;
    virtual std::string list_line(int control, int index) = 0;
    virtual int list_selection(int control) = 0;
    virtual void list_select(int control, int index) = 0;

    virtual void focus(int control) = 0;
    // Closes the dialog; run_dialog returns the result.
    virtual void end(int result) = 0;
};

class DialogFlow {
  public:
    virtual ~DialogFlow() = default;
    // The dialog's number: which widget shows the flow.
    virtual int dialog_id() const = 0;
    // Every control id of the dialog, its title (kIdTitle) aside: each id
    // the flow reads, sets or hears from.  The dialog's widget has a control
    // under each id; the scripted dialog refuses any other.
    virtual std::span<const int> controls() const = 0;
    // The dialog is about to show: fill and enable its controls.
    virtual void start(DialogSurface &surface) = 0;
    // A control's notification.  A flow that does not end the dialog on
    // kIdCancel keeps it open.
    virtual void notify(DialogSurface &surface, int control, Notify what) = 0;
};

// Runs the flow in a modal dialog owned by the window (0: the main window)
// and returns the result the flow ended it with.  The platform in use finds
// the widget; a dialog that cannot be shown returns -1.
int run_dialog(WindowId owner, DialogFlow &flow);

}  // namespace kv::app
