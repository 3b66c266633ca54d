// The memo editor window on Qt: the editor's accelerators before the edit's
// own keys, Insert Date through the real clipboard, the edit control's
// limit, and closing through the close box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextCursor>

#include "memo/qt/memo_edit_window.h"
#include "platform/qt/qt_platform.h"
#include "windows_fixture.h"

namespace kv::app {
namespace {

class MemoGuiTest : public kvtest::WindowTest {
  protected:
    DataWindow *window = nullptr;

    void SetUp() override {
        WindowTest::SetUp();
        kvtest::make_table(path("notes.dbf"),
                           {kvtest::field("NAME", 'C', 10), kvtest::field("NOTES", 'M', 10)},
                           {{"ALPHA"}});
        d4use(path("notes.dbf").c_str());
        const std::string text = "alpha beta gamma";
        ASSERT_EQ(m3write(f4ref("NOTES"), 1, text.data(), static_cast<int16_t>(text.size())),
                  static_cast<int16_t>(text.size()));
        d4close();
        window = open("NOTES");
        ASSERT_NE(window, nullptr);
    }

    // Sends a key to the edit as a user's key press, shortcuts included.
    static void press(QWidget *w, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent override_event(QEvent::ShortcutOverride, key, mods);
        if (!QApplication::sendEvent(w, &override_event) || !override_event.isAccepted()) {
            // Not taken by the widget: the window's shortcuts may have it.
            QKeySequence seq(QKeyCombination(mods, key));
            for (QAction *a : w->window()->findChildren<QAction *>()) {
                if (a->shortcut() == seq && a->isEnabled()) {
                    a->trigger();
                    return;
                }
            }
        }
        QKeyEvent down(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(w, &down);
    }
};

TEST_F(MemoGuiTest, AcceleratorsLimitAndClose) {
    auto *w = new MemoEditWindow(window->id(), nullptr);
    ASSERT_TRUE(w->logic().create());
    w->show();
    QPlainTextEdit *edit = w->edit();
    EXPECT_EQ(edit->toPlainText(), "alpha beta gamma");
    EXPECT_FALSE(w->logic().modified());

    // Ctrl+Del is the editor's Delete (the selection), not the edit's
    // delete-a-word: with nothing selected nothing goes.
    QTextCursor c = edit->textCursor();
    c.setPosition(0);
    edit->setTextCursor(c);
    press(edit, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(edit->toPlainText(), "alpha beta gamma");
    c.setPosition(6);
    c.setPosition(11, QTextCursor::KeepAnchor);
    edit->setTextCursor(c);
    press(edit, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(edit->toPlainText(), "alpha gamma");
    EXPECT_TRUE(w->logic().modified());

    // F5 types the date in at the caret; the clipboard keeps what it held.
    c.movePosition(QTextCursor::End);
    edit->setTextCursor(c);
    platform.clipboard = "copied before";
    press(edit, Qt::Key_F5);
    EXPECT_EQ(platform.clipboard, "copied before");
    const QString date = edit->toPlainText().mid(QString("alpha gamma").size());
    EXPECT_EQ(date.size(), 24);
    EXPECT_TRUE(edit->toPlainText().startsWith("alpha gamma"));
    EXPECT_TRUE(w->logic().modified());

    // More than the control holds is taken back, with the message.
    platform.boxes.clear();
    edit->insertPlainText(QString(kMemoEditLimit, 'x'));
    EXPECT_EQ(edit->toPlainText(), "alpha gamma" + date);
    ASSERT_EQ(platform.boxes.size(), 1u);
    EXPECT_NE(platform.boxes[0].text.find("Edit control out of space."), std::string::npos);

    // The close box asks; Cancel keeps the window, No closes it.
    platform.boxes.clear();
    platform.answers = {MessageResult::cancel};
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(w->isVisible());
    platform.answers = {MessageResult::no};
    EXPECT_TRUE(w->close());
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(state(window).memo_open, 0);
    EXPECT_EQ(app().open_memo_edits, 0);
}

}  // namespace
}  // namespace kv::app
