// Helpers of the tests that drive the real Qt widgets offscreen: a script
// for the modal windows that appear, key and mouse events, screenshots.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

#include "shell/qt/sign_on_dialog.h"

namespace kvtest {

// Acts on each modal window as it appears, until the action says it is done.
class ModalScript {
  public:
    explicit ModalScript(std::function<bool(QWidget *)> act) : act_(std::move(act)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (QWidget *modal = QApplication::activeModalWidget(); modal && !done_)
                done_ = act_(modal);
        });
        timer_.start();
    }
    bool done() const { return done_; }

  private:
    std::function<bool(QWidget *)> act_;
    QTimer timer_;
    bool done_ = false;
};

// Where screenshots go: $KV_TEST_OUTPUT_DIR, else test-output beside bin/.
inline std::filesystem::path output_dir() {
    if (const char *env = std::getenv("KV_TEST_OUTPUT_DIR")) return env;
    char exe[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    const std::filesystem::path bin = n > 0 ? std::filesystem::path(exe).parent_path() : ".";
    return bin.parent_path() / "test-output";
}

inline void save_screenshot(QWidget *widget, const std::string &name) {
    const std::filesystem::path dir = output_dir();
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / (name + ".png");
    ASSERT_TRUE(widget->grab().save(QString::fromStdString(file.string())));
    std::cout << "screenshot: " << file.string() << std::endl;
    ::testing::Test::RecordProperty(name, file.string());
}

// The contrast ratio (relative luminance, 1 to 21) between the commonest
// colour of the widget's area, its background, and the colour farthest
// from it there, the darkest or lightest stroke of its text.
inline double text_contrast(QWidget *widget, const QRect &area) {
    const QImage image = widget->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    const auto luminance = [](QRgb c) {
        const auto channel = [](int v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
    if (counts.empty()) return 1.0;
    QRgb back = counts.begin()->first;
    for (const auto &[colour, n] : counts)
        if (n > counts[back]) back = colour;
    const double lb = luminance(back);
    double stroke = lb;
    for (const auto &entry : counts)
        if (std::abs(luminance(entry.first) - lb) > std::abs(stroke - lb)) stroke = luminance(entry.first);
    return (std::max(lb, stroke) + 0.05) / (std::min(lb, stroke) + 0.05);
}

inline void key(QWidget *w, int code, const QString &text = {},
                Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, code, modifiers, text);
    QApplication::sendEvent(w, &press);
}

// Types the text into the widget one key at a time, as the keyboard would.
inline void type_text(QWidget *w, const QString &text) {
    for (const QChar c : text) key(w, c.toUpper().unicode(), QString(c));
}

// Replaces the text of a line edit as the keyboard would: select all,
// delete, type.
inline void retype(QLineEdit *edit, const QString &text) {
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    key(edit, Qt::Key_A, {}, Qt::ControlModifier);
    key(edit, Qt::Key_Delete);
    type_text(edit, text);
}

// What the shell command writes on its standard output, with "(failed)"
// after it when it does not end with status 0.
inline std::string run_command(const std::string &command) {
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, p)) out += buffer;
        if (pclose(p) != 0) out += "(failed)";
    }
    return out;
}

// Signs on with the password: the first OK moves on to the data path, the
// second one signs on.
inline ModalScript sign_on_script(const QString &password) {
    return ModalScript([password](QWidget *modal) {
        auto *dialog = qobject_cast<kv::app::SignOnDialog *>(modal);
        if (!dialog) return false;
        if (dialog->path_edit()->hasFocus()) {
            dialog->ok_button()->click();
            return true;
        }
        dialog->password_edit()->setText(password);
        dialog->ok_button()->click();
        return false;
    });
}

inline void mouse(QWidget *w, QEvent::Type type, int x, int y) {
    const QPointF at(x, y);
    QMouseEvent event(type, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

}  // namespace kvtest
