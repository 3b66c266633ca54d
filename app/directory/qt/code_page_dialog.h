// The widget of dialog 140 "Korvane Code Page": the ranked code pages, the
// preview of the table's first records in the one selected, and the buttons.
#pragma once

#include "platform/qt/flow_dialog.h"
#include "directory/code_page_choice.h"

class QListWidget;

namespace kv::app {

class CodePageDialog : public FlowDialog {
    Q_OBJECT
  public:
    CodePageDialog(DialogFlow &flow, QWidget *parent);
    QListWidget *candidates() const { return candidates_; }
    QListWidget *preview() const { return preview_; }

  private:
    QListWidget *candidates_ = nullptr;
    QListWidget *preview_ = nullptr;
};

// Enters the widget in the table of dialog widgets.
void add_code_page_dialog();

}  // namespace kv::app
