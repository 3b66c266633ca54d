// The data window's keyboard commands on the real widgets, offscreen: the
// selected row and ranges of rows copied to the clipboard with Ctrl+C and
// Ctrl+Ins (Shift+arrows and Shift+click extend the selection), decoded
// from the table's code page; Ctrl+W and Ctrl+F4 close the window, File,
// Exit closes the main window; deleted records shown and recalled.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <fstream>

#include "core/app_state.h"
#include "core/menus.h"
#include "dictionary/dictionary.h"
#include "forms_test_support.h"
#include "gui_test_support.h"
#include "main_window_fixture.h"
#include "platform/ini_file.h"
#include "platform/password_hash.h"
#include "platform/qt/qt_platform.h"
#include "shell/qt/main_window.h"
#include "shell/qt/program.h"
#include "windows/data_window.h"
#include "windows/qt/choice_dialogs.h"
#include "windows/qt/data_window_widget.h"

namespace kv::app {
namespace {

using kvtest::ModalScript;

class WindowKeysGuiTest : public kvtest::MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        const std::string d = dir.string();
        std::string error;
        ASSERT_TRUE(dict::create_dictionary(d, error)) << error;
        std::vector<kvtest::Row> rows = kvtest::people(30);
        rows[0][0] = "Aaron Jos\xE9";  // é in Windows-1252, first by name
        rows[1][0] = "Ab\tTab";        // a tab inside a cell stays one cell
        kvtest::make_table(path("PEOPLE.DBF"), kvtest::person_fields(), rows,
                           kvtest::IndexList{{path("PNAME.NTX"), "UPPER(NAME)"}});
        {
            dict::Dictionary dictionary;
            ASSERT_TRUE(dictionary.open(d)) << dictionary.error();
            dict::FileRow entry{0, "PEOPLE", "People"};
            ASSERT_TRUE(dictionary.register_table(entry,
                                                  kvtest::field_rows(kvtest::person_fields()),
                                                  {{0, "", "PNAME", "UPPER(NAME)"}}));
        }
        d4close_all();
        write_ini("secret");
        start_main("secret", 1000, 700);
    }

    // Opens PEOPLE from the directory in the order of its name index.
    DataWindowFrame *open_people() { return open_with_index("PEOPLE", "pname"); }
    // The line of person n (1-based) as the grid shows it: numbers and
    // names without their padding, dates as MM/DD/YY.
    static std::string line_of(const kvtest::Row &r) {
        std::string amount = r[2];
        const std::string born = r[3];
        std::string name = r[0];
        for (char &c : name)
            if (c == '\t') c = ' ';
        if (name.find('\xE9') != std::string::npos) name.replace(name.find('\xE9'), 1, "\xC3\xA9");
        return name + "\t" + r[1] + "\t" + amount + "\t" + born.substr(4, 2) + "/" +
               born.substr(6, 2) + "/" + born.substr(2, 2) + "\t" + r[4] + "\n";
    }
    static std::string clipboard() { return QGuiApplication::clipboard()->text().toStdString(); }
    void press(QWidget *w, Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QTest::keyClick(w, k, m);
        QApplication::processEvents();
    }
};

TEST_F(WindowKeysGuiTest, CopyGivesTheSelectedRowOrRangeAsTabSeparatedText) {
    DataWindowFrame *frame = open_people();
    ASSERT_NE(frame, nullptr);
    frame->activateWindow();
    DataView *view = frame->view();
    view->setFocus();
    QApplication::processEvents();
    std::vector<kvtest::Row> rows = kvtest::people(30);
    rows[0][0] = "Aaron Jos\xE9";
    rows[1][0] = "Ab\tTab";
    // The rows in the window's order, by record number.
    const WindowState &s = *view->logic().state();
    auto row_line = [&](size_t i) { return line_of(rows[s.rows[i].record - 1]); };
    const std::string heading = "NAME\tCITY\tAMOUNT\tBORN\tACTIVE\n";
    ASSERT_EQ(s.rows[0].record, 1);
    ASSERT_EQ(s.rows[1].record, 2);

    app().lowercase_display = false;
    QGuiApplication::clipboard()->clear();
    press(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard(), heading + "Aaron Jos\xC3\xA9\tLEEDS\t37.01\t02/02/41\tT\n");
    EXPECT_EQ(clipboard(), heading + row_line(0));

    // Shift+Down twice: three rows, in the window's order, by Ctrl+Ins.
    press(view, Qt::Key_Down, Qt::ShiftModifier);
    press(view, Qt::Key_Down, Qt::ShiftModifier);
    press(view, Qt::Key_Insert, Qt::ControlModifier);
    EXPECT_EQ(clipboard(), heading + row_line(0) + row_line(1) + row_line(2));

    // A plain move ends the range; Shift+Up from there runs backward.
    press(view, Qt::Key_Down);
    press(view, Qt::Key_Down);
    press(view, Qt::Key_Up, Qt::ShiftModifier);
    press(view, Qt::Key_Up, Qt::ShiftModifier);
    press(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard(), heading + row_line(2) + row_line(3) + row_line(4));

    // Shift+click extends from the anchor to the row clicked.
    const int y = s.rows[6].y + 2;
    QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, QPoint(20, y));
    QApplication::processEvents();
    press(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard(), heading + row_line(4) + row_line(5) + row_line(6));

    // A plain click: that row alone; under the lowercase display as shown.
    app().lowercase_display = true;
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(20, s.rows[1].y + 2));
    QApplication::processEvents();
    frame->command_action(wcmd::copy)->trigger();
    EXPECT_EQ(clipboard(), "name\tcity\tamount\tborn\tactive\nab tab\tyork\t74.02\t03/03/42\tT\n");
}

// The delete mark of a record as it lies in the file.
char mark_on_disk(const std::string &file, int32_t record) {
    std::ifstream in(file, std::ios::binary);
    unsigned char header[12] = {};
    in.read(reinterpret_cast<char *>(header), sizeof header);
    const long header_len = header[8] | header[9] << 8, record_len = header[10] | header[11] << 8;
    in.seekg(header_len + (record - 1) * record_len);
    return static_cast<char>(in.get());
}

TEST_F(WindowKeysGuiTest, DeletedRecordsAreShownOnCtrlDAndRecalledOnCtrlR) {
    // Record 1 comes first by name; it carries a delete mark.
    ASSERT_GE(d4use(path("PEOPLE.DBF").c_str()), 0);
    ASSERT_EQ(d4delete(1), 0);
    d4close();
    ASSERT_EQ(mark_on_disk(path("PEOPLE.DBF"), 1), '*');
    DataWindowFrame *frame = open_people();
    ASSERT_NE(frame, nullptr);
    DataView *view = frame->view();
    const WindowState &s = *view->logic().state();
    EXPECT_EQ(s.rows[0].record, 2);
    QAction *show = frame->command_action(wcmd::show_deleted);
    ASSERT_NE(show, nullptr);
    EXPECT_FALSE(show->isChecked());

    press(view, Qt::Key_D, Qt::ControlModifier);
    EXPECT_TRUE(show->isChecked());
    EXPECT_EQ(s.rows[0].record, 1);
    EXPECT_EQ(s.rows[1].record, 2);
    // The first row is the selected one: Ctrl+R recalls it on disk.
    press(view, Qt::Key_Home);
    press(view, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(mark_on_disk(path("PEOPLE.DBF"), 1), ' ');
    // Recalled, it stays when deleted records are left out again.
    press(view, Qt::Key_D, Qt::ControlModifier);
    EXPECT_FALSE(show->isChecked());
    EXPECT_EQ(s.rows[0].record, 1);
    // Recall on a record without a mark changes nothing.
    press(view, Qt::Key_Down);
    press(view, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(mark_on_disk(path("PEOPLE.DBF"), 2), ' ');

    // Deleting the first record while deleted records are shown keeps it the
    // first row: Home still reaches it and Recall takes the mark off again.
    press(view, Qt::Key_D, Qt::ControlModifier);
    ASSERT_TRUE(show->isChecked());
    press(view, Qt::Key_Home);
    ASSERT_EQ(s.rows[0].record, 1);
    ModalScript confirm([](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box) return false;
        box->button(QMessageBox::Ok)->click();
        return true;
    });
    frame->command_action(wcmd::remove)->trigger();
    QApplication::processEvents();
    EXPECT_TRUE(confirm.done());
    EXPECT_EQ(mark_on_disk(path("PEOPLE.DBF"), 1), '*');
    EXPECT_EQ(s.rows[0].record, 1);
    EXPECT_EQ(s.top_recno, 1);
    press(view, Qt::Key_Down);
    press(view, Qt::Key_Home);
    EXPECT_EQ(s.rows[0].record, 1);
    EXPECT_EQ(s.rows[0].selected, 1);
    press(view, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(mark_on_disk(path("PEOPLE.DBF"), 1), ' ');
}

// Last: File, Exit ends the program's engine for the rest of the run.
TEST_F(WindowKeysGuiTest, CtrlWAndCtrlF4CloseTheWindowAndFileExitTheProgram) {
    for (const QKeyCombination keys : {QKeyCombination(Qt::ControlModifier, Qt::Key_W),
                                       QKeyCombination(Qt::ControlModifier, Qt::Key_F4)}) {
        DataWindowFrame *frame = open_people();
        ASSERT_NE(frame, nullptr);
        const WindowId id = id_of(frame);
        ASSERT_NE(app().windows.lock(id), nullptr);
        ASSERT_GE(d4ref(path("PEOPLE.DBF").c_str()), 0);
        // Closing may delete the frame while the key is handled.
        const QPointer<DataWindowFrame> guard(frame);
        press(frame->view(), keys.key(), keys.keyboardModifiers());
        EXPECT_TRUE(guard.isNull() || !guard->isVisible());
        EXPECT_EQ(app().windows.lock(id), nullptr);
        // The window's table is closed with it.
        EXPECT_LT(d4ref(path("PEOPLE.DBF").c_str()), 0);
        QApplication::processEvents();
    }

    // File, Exit asks as the close box does and ends the program, which
    // writes the main window's place into KV.INI.
    std::vector<std::string> asked;
    ModalScript confirm([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box) return false;
        asked.push_back(box->text().toStdString());
        box->button(QMessageBox::Ok)->click();
        return true;
    });
    ASSERT_TRUE(IniFile(path("KV.INI")).get("KVSIZE", "cx", "").empty());
    ASSERT_NE(main->command_action(cmd::exit), nullptr);
    EXPECT_EQ(main->command_action(cmd::exit)->text(), "E&xit");
    main->command_action(cmd::exit)->trigger();
    QApplication::processEvents();
    EXPECT_TRUE(confirm.done());
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_FALSE(main->isVisible());
    IniFile written(path("KV.INI"));
    EXPECT_FALSE(written.get("KVSIZE", "cx", "").empty());
}

}  // namespace
}  // namespace kv::app
