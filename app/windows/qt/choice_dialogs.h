// The widgets of the index choice (109) and the view choice (230) that the
// Open command shows.
#pragma once

#include "platform/qt/flow_dialog.h"
#include "windows/index_choice.h"
#include "windows/view_choice.h"

class QListWidget;

namespace kv::app {

class IndexChoiceDialog : public FlowDialog {
    Q_OBJECT
  public:
    IndexChoiceDialog(DialogFlow &flow, QWidget *parent);
    QListWidget *list() const { return list_; }

  private:
    QListWidget *list_;
};

class ViewChoiceDialog : public FlowDialog {
    Q_OBJECT
  public:
    ViewChoiceDialog(DialogFlow &flow, QWidget *parent);
    QListWidget *list() const { return list_; }

  private:
    QListWidget *list_;
};

// Enters both in the table of dialog widgets.
void add_choice_dialogs();

}  // namespace kv::app
