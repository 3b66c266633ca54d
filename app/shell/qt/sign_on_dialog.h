// Dialog 104 "Korvane Sign On": the password, then the data path, typed or
// picked from the recent data directories.  It has
// no way out but the sign-on's own end.
#pragma once

#include "platform/qt/dialog3d.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace kv::app {

class SignOn;

class SignOnDialog : public Dialog3D {
    Q_OBJECT
  public:
    SignOnDialog(SignOn &sign_on, QWidget *parent = nullptr);

    QLineEdit *password_edit() const { return password_; }
    QLineEdit *path_edit() const { return path_; }
    // The data path with the recent data directories to pick from.
    QComboBox *path_list() const { return path_list_; }
    QPushButton *ok_button() const { return ok_; }

  public slots:
    void reject() override;  // Escape and the window's close are ignored

  private:
    void ok();

    SignOn &sign_on_;
    QLineEdit *password_;
    QComboBox *path_list_;
    QLineEdit *path_;  // the list's edit
    QPushButton *ok_;
};

}  // namespace kv::app
