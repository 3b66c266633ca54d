// The widgets of the table definition dialogs: 130 "File Definition", 135
// "Field Definition" and 163 "Korvane Index Maintenance".  Enter presses
// no button in any of them.
#pragma once

#include "platform/qt/flow_dialog.h"

namespace kv::app {

class FileDefinitionDialog : public FlowDialog {
    Q_OBJECT
  public:
    FileDefinitionDialog(DialogFlow &flow, QWidget *parent);
};

class FieldDefinitionDialog : public FlowDialog {
    Q_OBJECT
  public:
    FieldDefinitionDialog(DialogFlow &flow, QWidget *parent);
};

class IndexMaintenanceDialog : public FlowDialog {
    Q_OBJECT
  public:
    IndexMaintenanceDialog(DialogFlow &flow, QWidget *parent);
};

// Enters the three into the table of dialog widgets.
void add_table_dialogs();

}  // namespace kv::app
