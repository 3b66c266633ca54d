// The real main window on an offscreen display: sign-on, title, menus, the
// directory, the bars, the about box, the look of a dialog, and closing.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "dictionary/setup.h"
#include "platform/ini_file.h"
#include "platform/password_hash.h"
#include "platform/qt/qt_platform.h"
#include "shell/qt/about_box.h"
#include "shell/qt/bar_widgets.h"
#include "shell/qt/main_window.h"
#include "core/menus.h"
#include "shell/qt/program.h"
#include "shell/recent_paths.h"
#include "shell/sign_on.h"
#include "shell/qt/sign_on_dialog.h"
#include "gui_test_support.h"
#include "main_window_fixture.h"
#include "shell_test_support.h"

namespace kv::app {
namespace {

using kvtest::ModalScript;

class GuiTest : public kvtest::MainWindowTest {
  protected:
    std::vector<std::string> messages;  // texts of the message boxes answered

    void SetUp() override {
        MainWindowTest::SetUp();
        // A description in the default code page, with a byte above 127.
        kvtest::make_directory(
            dir.string(),
            {{"ORDERS", "Orders"}, {"KVFILES", "File directory"}, {"CAFE", "Caf\xE9 menu"}});
        write_ini("Secret");
        ini = std::make_unique<IniFile>(path("KV.INI"));
        errors.clear();
    }
    // Types the passwords into the sign-on dialog and confirms the path;
    // message boxes are answered with OK and their texts kept.
    bool sign_on_action(QWidget *modal, std::vector<QString> &passwords, QString *title_seen) {
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            messages.push_back(box->text().toStdString());
            box->button(QMessageBox::Ok)->click();
            return false;
        }
        auto *dialog = qobject_cast<SignOnDialog *>(modal);
        if (!dialog) return false;
        if (title_seen) {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (qobject_cast<MainWindow *>(w)) *title_seen = w->windowTitle();
        }
        if (dialog->path_edit()->hasFocus() || passwords.empty()) {
            dialog->ok_button()->click();
            return true;
        }
        dialog->password_edit()->setText(passwords.front());
        passwords.erase(passwords.begin());
        dialog->ok_button()->click();
        return false;
    }
    std::unique_ptr<MainWindow> start(std::vector<QString> passwords,
                                      QString *title_seen = nullptr) {
        ModalScript script([&](QWidget *m) { return sign_on_action(m, passwords, title_seen); });
        return start_main_window(*ini);
    }
};

TEST_F(GuiTest, SignsOnAndShowsTheDirectory) {
    QString title_during_sign_on;
    auto window = start({"wrong", "SECRET"}, &title_during_sign_on);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(title_during_sign_on, "Korvane/X");
    EXPECT_EQ(window->windowTitle(), "Korvane File Directory");
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(messages.empty());

    // Menu 1: five popups with their commands in order.
    QStringList popups;
    for (QAction *a : window->menuBar()->actions()) popups << a->text();
    EXPECT_EQ(popups, (QStringList{"&File", "&Edit", "&Tools", "&Settings", "&Help"}));
    for (const MenuPopup &popup : main_menu()) {
        for (const MenuItem &item : popup.items) {
            if (!item.command) continue;
            QAction *action = window->command_action(item.command);
            ASSERT_NE(action, nullptr) << item.command;
            EXPECT_EQ(action->text(), item.text);
        }
    }
    EXPECT_TRUE(window->command_action(cmd::lowercase)->isChecked());

    // The status line of the selected row (the first in index order), and
    // the two bars along the bottom.
    EXPECT_EQ(bars().message(), "Database  kvfiles    Index  kvfiles    Record 3 of 3          ");
    const QRect message = window->message_bar()->geometry();
    const QRect clock = window->clock_bar()->geometry();
    EXPECT_EQ(clock.width(), kClockCells * app().cell_width);
    EXPECT_EQ(message.right() + 1, clock.left());
    EXPECT_EQ(message.bottom(), window->centralWidget()->height() - 1);
    EXPECT_NE(bars().clock_display(), "HH:MM:SS");
    // Menu help.
    window->command_action(cmd::pack)->hover();
    EXPECT_EQ(bars().message(), "Remove records with delete flags");
}

TEST_F(GuiTest, TheBarsDrawTheirEdgesInsideTheirBorder) {
    // The message bar: a one-pixel black border, and inside it two white
    // pixels along the top and left edges and three dark grey ones along the
    // bottom and right edges, around light grey.  The clock bar is white.
    const QColor black(0, 0, 0), white(255, 255, 255), dark(128, 128, 128), grey(192, 192, 192);
    MessageBarWidget message(nullptr);
    message.resize(200, 24);
    const QImage m = message.grab().toImage();
    const int x = 100, y = 12;
    const std::vector<std::pair<QPoint, QColor>> expected = {
        {{x, 0}, black},  {{x, 1}, white},   {{x, 2}, white}, {{x, 3}, grey},   {{x, 19}, grey},
        {{x, 20}, dark},  {{x, 21}, dark},   {{x, 22}, dark}, {{x, 23}, black}, {{0, y}, black},
        {{1, y}, white},  {{2, y}, white},   {{3, y}, grey},  {{195, y}, grey}, {{196, y}, dark},
        {{198, y}, dark}, {{199, y}, black},
    };
    for (const auto &[at, color] : expected)
        EXPECT_EQ(m.pixelColor(at), color) << at.x() << "," << at.y();
    ClockBarWidget clock(nullptr);
    clock.resize(100, 24);
    const QImage c = clock.grab().toImage();
    EXPECT_EQ(c.pixelColor(0, 12), black);
    EXPECT_EQ(c.pixelColor(2, 2), white);
}

TEST_F(GuiTest, StartsOnADirectorySetUpWithTheDemo) {
    setup::Options options;
    options.dir = path("demo");
    options.ini = path("demo.ini");
    options.demo = true;
    std::string error;
    ASSERT_TRUE(setup::set_up(options, "Demo", error)) << error;
    ini = std::make_unique<IniFile>(options.ini);
    auto window = start({"demo"});
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(app().data_path, options.dir);
    // The directory's rows as the engine reads them in its index order.
    QStringList names;
    const WindowState *state = app().windows.lock(id_of(window.get()));
    ASSERT_NE(state, nullptr);
    d4select(state->table_ref);
    i4select(state->index_ref);
    for (int16_t rc = d4top(); rc == 0; rc = d4skip(1))
        names << QString(f4str(f4ref("FILE_NAME"))).trimmed().toLower();
    // The directory window shows them from the first on.
    QStringList shown;
    for (const RowEntry &row : state->rows) {
        if (row.record <= 0) break;
        d4go(row.record);
        shown << QString(f4str(f4ref("FILE_NAME"))).trimmed().toLower();
    }
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown, names.mid(0, shown.size()));
    for (const char *dictionary :
         {"kvfields", "kvfiles", "kvforms", "kvindex", "kvrelate", "kvtabdef", "kvtabfld"})
        EXPECT_TRUE(names.contains(dictionary)) << dictionary;
    EXPECT_GT(names.size(), 7);  // and the demo tables
    QStringList sorted = names;
    sorted.sort();
    EXPECT_EQ(names, sorted);  // in index order
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(GuiTest, FourWrongPasswordsEndTheProgram) {
    auto window = start({"a", "b", "c", "d"});
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(messages,
              std::vector<std::string>{"Error Number: 1110\nPasssword not on file. Aborting."});
    EXPECT_EQ(d4ref(path("kvfiles.dbf").c_str()), -1);
}

TEST_F(GuiTest, TheSignOnDialogHasNoOtherWayOut) {
    IniFile ini_copy(path("KV.INI"));
    SignOn sign_on(ini_copy);
    SignOnDialog dialog(sign_on);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Korvane Sign On");
    EXPECT_EQ(dialog.password_edit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog.password_edit()->maxLength(), kPasswordLimit);
    EXPECT_EQ(dialog.path_edit()->text().toStdString(), dir.string());
    EXPECT_EQ(qobject_cast<QLabel *>(dialog.control(kPasswordLabel))->text(), "Password: ");
    EXPECT_EQ(qobject_cast<QLabel *>(dialog.control(kPathLabel))->text(), "Data Path: ");
    dialog.reject();
    EXPECT_TRUE(dialog.isVisible());
    dialog.close();
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(GuiTest, DialogsDrawTheLookAroundTheirControls) {
    install_drawing_host();
    IniFile ini_copy(path("KV.INI"));
    SignOn sign_on(ini_copy);
    SignOnDialog dialog(sign_on);
    dialog.show();
    const QImage image = dialog.grab().toImage();
    const QRect edit = dialog.password_edit()->geometry();
    // A recessed ring: shadow along the top and left, white along the bottom
    // and right, around the field moved out by 2 on the left and 1 on top.
    const QColor shadow(128, 128, 128), white(255, 255, 255), face(192, 192, 192);
    const int left = edit.left() - 3, top = edit.top() - 2;
    const int right = edit.right() + 1, bottom = edit.bottom() + 1;
    EXPECT_EQ(image.pixelColor(left + 5, top), shadow);
    EXPECT_EQ(image.pixelColor(left, top + 5), shadow);
    EXPECT_EQ(image.pixelColor(left + 5, bottom), white);
    EXPECT_EQ(image.pixelColor(right, top + 5), white);
    // The dialog's background is the face colour; its frame raised outside.
    EXPECT_EQ(image.pixelColor(10, image.height() / 2), face);
    EXPECT_EQ(image.pixelColor(0, image.height() / 2), white);
    EXPECT_EQ(image.pixelColor(image.width() - 1, image.height() / 2), shadow);
}

TEST_F(GuiTest, AboutBox) {
    auto window = start({"secret"});
    ASSERT_NE(window, nullptr);
    QString version;
    ModalScript script([&](QWidget *modal) {
        auto *about = qobject_cast<AboutBox *>(modal);
        if (!about) return false;
        version = qobject_cast<QLabel *>(about->control(284))->text();
        EXPECT_NE(qobject_cast<QLabel *>(about->control(282)), nullptr);
        EXPECT_NE(qobject_cast<QLabel *>(about->control(283)), nullptr);
        qobject_cast<QPushButton *>(about->control(1))->click();
        return true;
    });
    window->command_action(cmd::about)->trigger();
    EXPECT_TRUE(script.done());
    EXPECT_EQ(version, "Korvane 1.29");
}

TEST_F(GuiTest, HelpOpensItsPagesAtTheirPlaces) {
    struct Case {
        std::function<void()> ask;
        const char *source;
    } cases[] = {
        {[&] { qt.help_index("kvhelp.hlp"); }, "qrc:/help/kvhelp.html"},
        {[&] { qt.help_context("kvhelp.hlp", 160); }, "qrc:/help/kvhelp.html#c160"},
        {[&] { qt.help_key("kvhelp.hlp", "keys"); }, "qrc:/help/keyboard.html#keys"},
        {[&] { qt.help_index("WINHELP.HLP"); }, "qrc:/help/winhelp.html"},
    };
    for (const Case &c : cases) {
        c.ask();
        ASSERT_NE(qt.help_window(), nullptr);
        EXPECT_TRUE(qt.help_window()->isVisible());
        EXPECT_EQ(qt.help_window()->current_source(), c.source);
    }
    qt.help_quit("kvhelp.hlp");
    EXPECT_FALSE(qt.help_window()->isVisible());
    qt.help_context("other.hlp", 1);  // an unknown file opens nothing
    EXPECT_FALSE(qt.help_window()->isVisible());
}

// The sign-on offers the data directories that worked before, newest
// first, without the ones that are gone; picking one with the keyboard
// signs on there, and KV.INI on disk then names it first.
TEST_F(GuiTest, TheSignOnOffersTheRecentDataDirectories) {
    const std::string other = path("other");
    std::filesystem::create_directories(other);
    kvtest::make_directory(other, {{"KVFILES", "File directory"}, {"OTHER", "Other"}});
    {
        IniFile setup(path("KV.INI"));
        setup.set(kRecentPathsSection, "path1", dir.string());
        setup.set(kRecentPathsSection, "path2", path("gone"));
        setup.set(kRecentPathsSection, "path3", other);
        ASSERT_TRUE(setup.save());
    }
    ini = std::make_unique<IniFile>(path("KV.INI"));
    QStringList offered;
    QString shown;
    ModalScript script([&](QWidget *m) {
        if (auto *box = qobject_cast<QMessageBox *>(m)) {
            messages.push_back(box->text().toStdString());
            box->button(QMessageBox::Ok)->click();
            return false;
        }
        auto *dialog = qobject_cast<SignOnDialog *>(m);
        if (!dialog) return false;
        if (!dialog->path_edit()->hasFocus()) {
            dialog->password_edit()->setText("secret");
            dialog->ok_button()->click();
            return false;
        }
        for (int i = 0; i < dialog->path_list()->count(); ++i)
            offered << dialog->path_list()->itemText(i);
        shown = dialog->path_edit()->text();
        kvtest::key(dialog->path_list(), Qt::Key_Down);  // the next one down the list
        dialog->ok_button()->click();
        return true;
    });
    auto window = start_main_window(*ini);
    EXPECT_TRUE(messages.empty()) << messages.front();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(shown, QString::fromStdString(dir.string()));
    EXPECT_EQ(offered, (QStringList{QString::fromStdString(dir.string()), QString::fromStdString(other)}));
    EXPECT_EQ(app().data_path, other);
    const IniFile saved(path("KV.INI"));
    EXPECT_EQ(saved.get("KVPATH", "path", ""), other);
    EXPECT_EQ(recent_data_paths(saved), (std::vector<std::string>{other, dir.string()}));
}

// Last: closing calls KVEXIT, after which no dialog of this process draws
// its look any more.
TEST_F(GuiTest, ClosingAsksThenWritesThePlacement) {
    auto window = start({"secret"});
    ASSERT_NE(window, nullptr);
    std::vector<std::string> asked;
    int answers = 0;
    ModalScript script([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box) return false;
        asked.push_back(box->windowTitle().toStdString() + "|" + box->text().toStdString());
        box->button(answers++ == 0 ? QMessageBox::Cancel : QMessageBox::Ok)->click();
        return answers == 2;
    });
    window->close();
    EXPECT_TRUE(window->isVisible());  // Cancel keeps it
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(asked, (std::vector<std::string>{"Korvane Exit |Exit... Are You Sure?",
                                               "Korvane Exit |Exit... Are You Sure?"}));
    const IniFile saved(path("KV.INI"));
    EXPECT_EQ(saved.get("KVSIZE", "Reopen", "?"), "0");
    EXPECT_EQ(saved.get_int("KVSIZE", "cx", 0), window->frameGeometry().width());
    EXPECT_EQ(saved.get_int("KVSIZE", "cy", 0), window->frameGeometry().height());
    EXPECT_EQ(d4ref(path("kvfiles.dbf").c_str()), -1);
    EXPECT_EQ(KVEXIT(), 0);  // already done by the shutdown
}

}  // namespace
}  // namespace kv::app
