// The column statistics dialog: the figures in a fixed-pitch text box,
// Copy and OK.
#pragma once

#include "analysis/column_statistics.h"
#include "platform/qt/flow_dialog.h"

namespace kv::app {

class StatisticsDialog : public FlowDialog {
    Q_OBJECT
  public:
    StatisticsDialog(DialogFlow &flow, QWidget *parent);
};

}  // namespace kv::app
