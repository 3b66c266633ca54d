// The data window's current cell on the real widgets, offscreen: Paste
// (Ctrl+V, Shift+Ins) through the field edit's checks, Undo (Ctrl+Z) on
// disk and refused once another process changed the record, Copy Cell
// (Ctrl+Shift+C) decoded from the table's code page; the found cell, a
// range of rows and a selected deleted record as they are drawn, and the
// same through the accessibility interface.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "core/app_state.h"
#include "dictionary/dictionary.h"
#include "forms/record_undo.h"
#include "forms/search_commands.h"
#include "forms_test_support.h"
#include "main_window_fixture.h"
#include "windows/data_window.h"
#include "windows/paint_list.h"
#include "windows/qt/choice_dialogs.h"
#include "windows/qt/data_view_accessible.h"

namespace kv::app {
namespace {

using kvtest::ModalScript;

constexpr long kCityOffset = 21;  // after the mark and the 20 characters of NAME

// The focus announcements of the accessibility interface: the cell's index.
std::vector<int> focused_cells;
void note_focus(QObject *, int type, int child) {
    if (type == QAccessible::Focus) focused_cells.push_back(child);
}

class CellGuiTest : public kvtest::MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        std::string error;
        ASSERT_TRUE(dict::create_dictionary(dir.string(), error)) << error;
        std::vector<kvtest::Row> rows = kvtest::people(30);
        rows[0][0] = "Aaron Jos\xE9";  // é in Windows-1252, first by name
        kvtest::make_table(path("PEOPLE.DBF"), kvtest::person_fields(), rows,
                           kvtest::IndexList{{path("PNAME.NTX"), "UPPER(NAME)"}});
        {
            dict::Dictionary dictionary;
            ASSERT_TRUE(dictionary.open(dir.string())) << dictionary.error();
            dict::FileRow entry{0, "PEOPLE", "People"};
            ASSERT_TRUE(dictionary.register_table(entry,
                                                  kvtest::field_rows(kvtest::person_fields()),
                                                  {{0, "", "PNAME", "UPPER(NAME)"}}));
        }
        d4close_all();
        write_ini("secret");
        start_main("secret", 1000, 700);
        app().lowercase_display = false;
    }
    void TearDown() override {
        // Deleting a frame may delete others with it: hold them by guards.
        std::vector<QPointer<DataWindowFrame>> guards;
        for (DataWindowFrame *f : frames()) guards.emplace_back(f);
        for (const QPointer<DataWindowFrame> &f : guards) delete f.data();
        MainWindowTest::TearDown();
    }

    // Opens PEOPLE from the directory in the order of its name index, the
    // window's rows focused.
    DataView *open_people() {
        frame = open_with_index("PEOPLE", "pname");
        if (!frame) return nullptr;
        frame->activateWindow();
        frame->view()->setFocus();
        QApplication::processEvents();
        return frame->view();
    }
    void press(QWidget *w, Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QTest::keyClick(w, k, m);
        QApplication::processEvents();
    }
    void click_cell(DataView *view, size_t row, size_t column) {
        const WindowState &s = *view->logic().state();
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier,
                          QPoint(s.col_x[column] + 2, s.rows[row].y + 2));
        QApplication::processEvents();
    }
    // Runs `act` while a message box may come, answering it with OK; the
    // texts of the boxes that came.
    std::vector<std::string> boxes_during(const std::function<void()> &act) {
        std::vector<std::string> texts;
        ModalScript answer([&](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            if (!box) return false;
            texts.push_back(box->text().toStdString());
            box->button(QMessageBox::Ok)->click();
            return false;
        });
        act();
        QApplication::processEvents();
        return texts;
    }
    static std::string clipboard() { return QGuiApplication::clipboard()->text().toStdString(); }
    std::string city_on_disk(int32_t record) {
        return kvtest::record_on_disk(path("PEOPLE.DBF"), record).substr(kCityOffset, 12);
    }

    DataWindowFrame *frame = nullptr;
};

TEST_F(CellGuiTest, PasteUndoAndCopyCellOnTheirKeys) {
    DataView *view = open_people();
    ASSERT_NE(view, nullptr);
    const WindowState &s = *view->logic().state();
    ASSERT_EQ(s.rows[0].record, 1);
    QAction *undo = frame->command_action(wcmd::undo);
    ASSERT_NE(undo, nullptr);
    EXPECT_FALSE(undo->isEnabled());

    // A click makes the CITY cell current; the clipboard's first cell goes in.
    click_cell(view, 0, 1);
    QGuiApplication::clipboard()->setText("PARIS\tsecond\nnext line");
    press(view, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(city_on_disk(1), "PARIS       ");
    EXPECT_TRUE(undo->isEnabled());
    // Copy Cell: that cell alone, as shown; Tab and Shift+Tab move along the row.
    press(view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(clipboard(), "PARIS");
    set_announcement_observer(&note_focus);
    focused_cells.clear();
    press(view, Qt::Key_Tab);
    set_announcement_observer(nullptr);
    // The new current cell is announced: row 0's AMOUNT, after the 5 headings.
    EXPECT_EQ(focused_cells, std::vector<int>{5 + 2});
    press(view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(clipboard(), "37.01");
    press(view, Qt::Key_Backtab, Qt::ShiftModifier);
    press(view, Qt::Key_Backtab, Qt::ShiftModifier);
    frame->command_action(wcmd::copy_cell)->trigger();
    EXPECT_EQ(clipboard(), "Aaron Jos\xC3\xA9");

    // Undo puts the city back and has nothing more to undo.
    press(view, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(city_on_disk(1), "LEEDS       ");
    EXPECT_FALSE(undo->isEnabled());

    // Shift+Ins into a number: refused with the field edit's message.
    const std::string before = kvtest::record_on_disk(path("PEOPLE.DBF"), 1);
    click_cell(view, 0, 2);
    QGuiApplication::clipboard()->setText("12abc");
    const std::vector<std::string> refused =
        boxes_during([&] { press(view, Qt::Key_Insert, Qt::ShiftModifier); });
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].find("Numbers only allowed."), std::string::npos) << refused[0];
    EXPECT_EQ(kvtest::record_on_disk(path("PEOPLE.DBF"), 1), before);
    EXPECT_FALSE(undo->isEnabled());

    // Another process changes the pasted record: Undo refuses and its value stays.
    click_cell(view, 0, 1);
    QGuiApplication::clipboard()->setText("ROME");
    press(view, Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(city_on_disk(1), "ROME        ");
    ASSERT_TRUE(kvtest::write_as_other_program(path("PEOPLE.DBF"), 1, kCityOffset, "LIMA        "));
    const std::vector<std::string> told =
        boxes_during([&] { press(view, Qt::Key_Z, Qt::ControlModifier); });
    EXPECT_EQ(told, std::vector<std::string>{forms::kChangedElsewhere});
    EXPECT_EQ(city_on_disk(1), "LIMA        ");
    EXPECT_FALSE(undo->isEnabled());
}

// The colour of the widget's pixel at (x, y) as drawn.
QColor pixel(DataView *view, int x, int y) {
    return view->grab().toImage().pixelColor(x, y);
}

TEST_F(CellGuiTest, FoundCellRangeAndSelectedDeletedRecordAreDrawnToBeSeen) {
    ASSERT_GE(d4use(path("PEOPLE.DBF").c_str()), 0);
    ASSERT_EQ(d4delete(2), 0);  // second by name
    d4close();
    DataView *view = open_people();
    ASSERT_NE(view, nullptr);
    DataWindow &w = view->logic();
    const WindowState &s = *w.state();
    const int band = w.band_height();

    // F3 finds the next record holding "york" and fills its CITY cell.
    forms::search_text() = "york";
    frame->command_action(wcmd::find_next)->setEnabled(true);
    press(view, Qt::Key_F3);
    const int found_row = view->selected_visible_row();
    ASSERT_GE(found_row, 0);
    EXPECT_EQ(w.found_column(), 1);
    press(view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(clipboard(), "YORK");
    // The right of the cell, past its text.
    const int cell_x = s.col_x[2] - 2 * app().cell_width, cell_y = s.rows[found_row].y + band / 2;
    EXPECT_EQ(pixel(view, cell_x, cell_y), QColor(255, 255, 0));
    kvtest::save_screenshot(frame, "cell_found");

    // Shift+Down twice: three rows selected, the two besides the band tinted.
    press(view, Qt::Key_Home);
    EXPECT_EQ(w.found_column(), -1);
    press(view, Qt::Key_Down, Qt::ShiftModifier);
    press(view, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(view->selected_visible_row(), 2);
    const int right = view->client_width() - 8;
    EXPECT_EQ(pixel(view, right, s.rows[0].y + band / 2), QColor(184, 207, 240));
    EXPECT_EQ(pixel(view, right, s.rows[1].y + band / 2), QColor(184, 207, 240));
    EXPECT_NE(pixel(view, right, s.rows[3].y + band / 2), QColor(184, 207, 240));
    QAccessibleInterface *table = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(table, nullptr);
    ASSERT_NE(table->tableInterface(), nullptr);
    EXPECT_EQ(table->tableInterface()->selectedRows(), (QList<int>{0, 1, 2}));
    kvtest::save_screenshot(frame, "cell_range");

    // A cell's accessible action makes it current: Copy Cell copies it.
    QAccessibleInterface *cell = table->tableInterface()->cellAt(4, 3);
    ASSERT_NE(cell, nullptr);
    ASSERT_NE(cell->actionInterface(), nullptr);
    cell->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
    QApplication::processEvents();
    EXPECT_EQ(view->selected_visible_row(), 4);
    EXPECT_EQ(w.current_column(), 3u);
    EXPECT_EQ(table->tableInterface()->selectedRows(), (QList<int>{4}));
    frame->command_action(wcmd::copy_cell)->trigger();
    EXPECT_EQ(clipboard(), cell->text(QAccessible::Name).toStdString());

    // The deleted record shown and selected: its text is drawn in the row
    // colour, which the band turns light, never in the grey of unselected
    // deleted rows.
    press(view, Qt::Key_D, Qt::ControlModifier);
    press(view, Qt::Key_Home);
    size_t deleted_row = s.rows.size();
    for (size_t i = 0; i < s.rows.size(); ++i)
        if (s.rows[i].record == 2) deleted_row = i;
    ASSERT_LT(deleted_row, s.rows.size());
    click_cell(view, deleted_row, 0);
    PaintList list;
    w.paint(list);
    int texts = 0;
    for (const PaintOp &op : list.ops()) {
        if (op.kind != PaintOp::text_op || op.baseline || op.y1 != s.rows[deleted_row].y) continue;
        ++texts;
        EXPECT_EQ(op.color, s.row_text_color);
    }
    EXPECT_GT(texts, 0);
    kvtest::save_screenshot(frame, "cell_deleted_selected");
}

}  // namespace
}  // namespace kv::app
