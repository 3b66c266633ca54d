// Dialog 1: the about box with the program's icons and version.
#pragma once

#include "platform/qt/dialog3d.h"

namespace kv::app {


class AboutBox : public Dialog3D {
    Q_OBJECT
  public:
    explicit AboutBox(QWidget *parent = nullptr);

  protected:
    void showEvent(QShowEvent *event) override;
};

}  // namespace kv::app
