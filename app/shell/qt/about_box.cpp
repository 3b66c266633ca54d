// The about box, centred on the screen when it fits.
#include "shell/qt/about_box.h"

#include "shell/program_options.h"

#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "platform/qt/icons.h"

namespace kv::app {

// Lays out a fixed-size box by hand, with the version line between two icons above an OK button
// that accepts the dialog, and leaves the centring to each show event.
AboutBox::AboutBox(QWidget *parent) : Dialog3D(parent) {
    setWindowTitle("About Korvane");
    setObjectName("AboutBox");
    auto *left_icon = new QLabel;
    auto *right_icon = new QLabel;
    left_icon->setPixmap(korvane_pixmap(32));
    right_icon->setPixmap(korvane_pixmap(32));
    // The one version of the build, as --version prints it.
    auto *text = new QLabel(QString::fromStdString(version_text()).trimmed());
    text->setObjectName("version");
    text->setAlignment(Qt::AlignCenter);
    auto *ok = new QPushButton("OK");
    ok->setDefault(true);
    add_control(282, left_icon);
    add_control(283, right_icon);
    add_control(284, text);
    add_control(1, ok);
    // The right-hand places derive from these: the right icon starts at 260 - 48 = 212, keeping
    // the left icon's 16-pixel margin, and the text spans 56 to 204, 8 pixels clear of both icons.
    const int width = 260, height = 130;
    left_icon->setGeometry(16, 16, 32, 32);
    right_icon->setGeometry(width - 48, 16, 32, 32);
    text->setGeometry(56, 20, width - 112, 24);
    ok->setGeometry((width - 80) / 2, height - 46, 80, 28);
    setFixedSize(width, height);
    add_shadow(1);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void AboutBox::showEvent(QShowEvent *event) {
    Dialog3D::showEvent(event);
    const QScreen *screen = this->screen();
    if (!screen) return;
    const QRect area = screen->geometry();
    // A screen at 0,0 of 1024 x 768 has its centre at 511,383, which puts the box at 381,318.
    if (width() < area.width() && height() < area.height())
        move(area.center() - QPoint(width() / 2, height() / 2));
}

}  // namespace kv::app
