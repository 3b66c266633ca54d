// The two bars as widgets: each paints what StatusBars says it shows.
#pragma once

#include <QWidget>

namespace kv::app {

class MessageBarWidget : public QWidget {
    Q_OBJECT
  public:
    explicit MessageBarWidget(QWidget *parent);

  protected:
    void paintEvent(QPaintEvent *event) override;
};

class ClockBarWidget : public QWidget {
    Q_OBJECT
  public:
    explicit ClockBarWidget(QWidget *parent);

  protected:
    void paintEvent(QPaintEvent *event) override;
};

// "Helv" of height 8: the system's sans-serif face.
QFont bar_font();

}  // namespace kv::app
