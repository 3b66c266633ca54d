// Helpers of the tests that drive the real Qt widgets offscreen: a script
// for the modal windows that appear, key and mouse events, screenshots.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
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

inline void key(QWidget *w, int code, const QString &text = {},
                Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, code, modifiers, text);
    QApplication::sendEvent(w, &press);
}

// Types the text into the widget one key at a time, as the keyboard would.
inline void type_text(QWidget *w, const QString &text) {
    for (const QChar c : text) key(w, c.toUpper().unicode(), QString(c));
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
