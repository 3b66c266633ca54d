// The widget of dialog 126 "Korvane About File".
#pragma once

#include "directory/file_statistics.h"
#include "platform/qt/flow_dialog.h"

namespace kv::app {

class FileStatisticsDialog : public FlowDialog {
    Q_OBJECT
  public:
    FileStatisticsDialog(DialogFlow &flow, QWidget *parent);
};

// Enters the widget in the table of dialog widgets.
void add_file_statistics_dialog();

}  // namespace kv::app
