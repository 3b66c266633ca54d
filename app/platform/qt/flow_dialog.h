// A dialog flow on Qt: the widgets of one dialog, named by their control
// ids, with the surface operations on them and their signals turned into
// the flow's notifications.  Each dialog's widget derives from FlowDialog,
// lays out its controls and is entered in the table of dialog widgets by
// its number.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/dialog_surface.h"
#include "platform/qt/dialog3d.h"

namespace kv::app {

class FlowDialog : public Dialog3D, public DialogSurface {
    Q_OBJECT
  public:
    FlowDialog(DialogFlow &flow, QWidget *parent);

    // Starts the flow, shows the dialog modally and returns its result.
    int run();
    DialogFlow &flow() { return flow_; }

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

  protected:
    // Escape and the close box: the flow hears Cancel and decides.
    void reject() override;
    // Placed wholly on the screen.
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void connect_controls();
    void send(int control, Notify what);
    // The widget under a control id; in a build with invariant checks, an
    // id the widget lacks (but the title) stops the program naming it.
    QWidget *widget_of(int id) const;

    DialogFlow &flow_;
    bool ended_ = false;
    bool filling_ = false;  // the flow itself changes a control: no notification
};

// The widget of a dialog number, made for a flow.
using DialogWidgetFactory = std::function<std::unique_ptr<FlowDialog>(DialogFlow &, QWidget *)>;
void add_dialog_widget(int dialog_id, DialogWidgetFactory factory);
// nullptr when the number has no widget.
std::unique_ptr<FlowDialog> make_dialog_widget(DialogFlow &flow, QWidget *parent);
// The dialog numbers that have a widget, in order.
std::vector<int> dialog_widget_numbers();
// The help pages' key word of a dialog's own topic ("dlg203"): F1 in the
// dialog opens it.
QString dialog_help_topic(int dialog_id);

}  // namespace kv::app
