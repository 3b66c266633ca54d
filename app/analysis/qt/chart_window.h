// The chart window of a data window: what to chart (a column against the
// window's order, a number per day, month or year of a date column, or a
// histogram), the chart drawn with Qt Charts, and Save As (PNG or SVG) and
// Print through the printer chosen for the program's prints.
#pragma once

#include <QWidget>

#include "analysis/chart_data.h"

class QChartView;
class QComboBox;
class QLabel;

namespace kv::app {

class ChartWindow : public QWidget {
    Q_OBJECT
  public:
    ChartWindow(WindowId data_window, QWidget *parent);

    // What is charted: the choosers set to the request, and the chart
    // drawn anew (false when it could not be: the reason was shown).
    bool show_request(const ChartRequest &request);
    ChartRequest request() const;
    const ChartData &data() const { return data_; }
    // Writes the chart as PNG or SVG, by the file's extension.
    bool save(const QString &path);
    // Prints on the printer in use.
    bool print();
    WindowId data_window() const { return data_window_; }

  private:
    void redraw();
    void draw(const ChartData &data);
    void choosers_changed();
    void save_as();

    WindowId data_window_;
    QComboBox *kind_, *field_, *date_, *period_, *measure_;
    QChartView *view_;
    QLabel *note_;
    ChartData data_;
    bool filling_ = false;
};

// The chart window for a data window: an existing one is brought to the
// front (nullptr when the window has no table any more).
ChartWindow *open_chart_window(WindowId data_window);

// Enters the statistics dialog and the chart window opener.
void add_analysis_windows();

}  // namespace kv::app
