// The widgets of the record commands' dialogs: the form pages laid out at
// run time from their rows, the search, filter and pack dialogs, and the
// field edit popup.
#pragma once

#include "platform/qt/flow_dialog.h"

namespace kv::app::forms {

// A form page: labels, edit fields and the two buttons placed from the
// page's dialog units in the font of the dialog.
class FormPageDialog : public FlowDialog {
    Q_OBJECT
  public:
    FormPageDialog(DialogFlow &flow, QWidget *parent);
};

class SearchDialog : public FlowDialog {
    Q_OBJECT
  public:
    SearchDialog(DialogFlow &flow, QWidget *parent);
};

class FilterDialog : public FlowDialog {
    Q_OBJECT
  public:
    FilterDialog(DialogFlow &flow, QWidget *parent);
    // Escape and the close box leave the filter in force: Remove Filter
    // shares the number of Cancel, so they do not go to the flow.
    void reject() override { end(0); }
};

class PackDialog : public FlowDialog {
    Q_OBJECT
  public:
    PackDialog(DialogFlow &flow, QWidget *parent);
};

// "Field Edit": one edit filling the client area under a menu bar with
// "&Ok" and "&Cancel", placed over the clicked column of the current row.
class FieldEditDialog : public FlowDialog {
    Q_OBJECT
  public:
    FieldEditDialog(DialogFlow &flow, QWidget *parent);
};

// Enters the widgets into the dialog table and takes the screen's measures
// for generated forms.
void add_form_dialogs();

}  // namespace kv::app::forms
