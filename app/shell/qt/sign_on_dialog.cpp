// The sign-on dialog on Qt; the decisions are the SignOn's.
#include "shell/qt/sign_on_dialog.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "core/error_box.h"
#include "platform/platform.h"
#include "platform/qt/flow_dialog.h"
#include "shell/sign_on.h"

namespace kv::app {

// Asks for the password and then the data path in one modal dialog with a single button. The
// constructor lays out the controls and fills the path from the SignOn; each press of OK hands the
// current step's text to the SignOn, whose outcome moves the focus, selects the field again or
// ends the dialog. The SignOn is held by reference and must outlive the dialog.
SignOnDialog::SignOnDialog(SignOn &sign_on, QWidget *parent) : Dialog3D(parent), sign_on_(sign_on) {
    setWindowTitle("Korvane Sign On");
    setObjectName("SignOnDialog");
    set_help_topic(dialog_help_topic(kSignOnDialog));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);
    const int row = fontMetrics().height() + 10;
    const int label_width = fontMetrics().horizontalAdvance("Data Path: ") + 12;
    // Room for a data path of some depth, as picked from the recent ones.
    const int edit_width = 40 * fontMetrics().averageCharWidth();

    auto *password_label = new QLabel("Password: ");
    auto *path_label = new QLabel("Data Path: ");
    password_ = new QLineEdit;
    path_list_ = new QComboBox;
    // Must come before lineEdit() is taken below: a combo box that is not editable has none.
    path_list_->setEditable(true);
    // Without this, Enter would add the typed text to the list, even a path that is then refused.
    path_list_->setInsertPolicy(QComboBox::NoInsert);
    path_list_->setObjectName("pathList");
    for (const std::string &recent : sign_on.recent_paths())
        path_list_->addItem(QString::fromStdString(recent));
    path_ = path_list_->lineEdit();
    ok_ = new QPushButton("OK");
    add_control(kPasswordLabel, password_label);
    add_control(kPathLabel, path_label);
    add_control(kPasswordEdit, password_);
    add_control(kPathEdit, path_list_);
    add_control(1, ok_);

    const int left = 16, top = 16;
    password_label->setGeometry(left, top, label_width, row - 6);
    password_->setGeometry(left + label_width, top, edit_width, row - 6);
    path_label->setGeometry(left, top + row, label_width, row - 6);
    path_list_->setGeometry(left + label_width, top + row, edit_width, row - 6);
    // With a font 16 high, row is 26: OK spans 72 to 98 in a dialog 118 high, its right edge in
    // line with the edits.
    ok_->setGeometry(left + label_width + edit_width - 80, top + 2 * row + 4, 80, row);
    setFixedSize(left * 2 + label_width + edit_width, top * 2 + 3 * row + 8);

    password_->setObjectName("password");
    password_->setEchoMode(QLineEdit::Password);
    password_->setStyleSheet("lineedit-password-character: 42");
    password_->setMaxLength(kPasswordLimit);
    path_->setObjectName("path");
    path_->setMaxLength(kPathLimit);
    // Set after the list is filled, since the first item added to an empty list puts its own text
    // into the edit.
    path_->setText(QString::fromStdString(sign_on.data_path()));
    ok_->setDefault(true);
    ok_->setAutoDefault(true);
    add_border(kPasswordEdit, 1, 1);
    add_border(kPathEdit, 1, 1);
    connect(ok_, &QPushButton::clicked, this, &SignOnDialog::ok);
    password_->setFocus();
}

// QDialog would hide itself here. done() does not come this way, so ok() can still end the dialog.
void SignOnDialog::reject() {}

// One press handles one step: after a matching password the path is read only at the next press.
void SignOnDialog::ok() {
    if (sign_on_.step() == SignOn::Step::password) {
        switch (sign_on_.submit_password(password_->text().toStdString())) {
            case SignOn::Outcome::path_next:
                path_->setFocus();
                break;
            case SignOn::Outcome::failed:
                done(0);
                break;
            default:
                password_->selectAll();
                password_->setFocus();
                break;
        }
        return;
    }
    switch (sign_on_.submit_path(path_->text().toStdString())) {
        case SignOn::Outcome::signed_on:
            done(1);
            break;
        case SignOn::Outcome::path_refused:
            platform().message_box(0, sign_on_.path_problem(), kCaption, MessageIcon::exclamation,
                                   MessageButtons::ok);
            path_->setFocus();
            path_->selectAll();
            break;
        default:
            break;
    }
}

}  // namespace kv::app
