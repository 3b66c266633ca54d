// The widgets of the directory's maintenance dialogs: 199 "Delete Database",
// the import dialogs 189 "Import Dbf", 190 "Import Field Definition" and
// 192 "Select Import Ntx".
#pragma once

#include "platform/qt/flow_dialog.h"

namespace kv::app {

class DeleteDatabaseDialog : public FlowDialog {
    Q_OBJECT
  public:
    DeleteDatabaseDialog(DialogFlow &flow, QWidget *parent);
};

class ImportTableDialog : public FlowDialog {
    Q_OBJECT
  public:
    ImportTableDialog(DialogFlow &flow, QWidget *parent);
};

class ImportFieldDialog : public FlowDialog {
    Q_OBJECT
  public:
    ImportFieldDialog(DialogFlow &flow, QWidget *parent);
};

class ImportIndexDialog : public FlowDialog {
    Q_OBJECT
  public:
    ImportIndexDialog(DialogFlow &flow, QWidget *parent);
};

// Enters the widgets in the table of dialog widgets.
void add_maintenance_dialogs();

}  // namespace kv::app
