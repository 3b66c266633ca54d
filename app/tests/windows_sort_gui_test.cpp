// Ordering by a heading and dragging heading borders on the real widgets,
// offscreen, over the demo data: clicks on a view's heading order its rows
// ascending, descending and back, quick search follows the sorted column,
// the temporary index lives only in the private folder and only while the
// order is shown; a dragged border's width is kept in the view's layout on
// disk, and for a table window while the program runs.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "core/app_state.h"
#include "dictionary/column_widths.h"
#include "dictionary/dictionary_file.h"
#include "dictionary/keys.h"
#include "dictionary/setup.h"
#include "windows/column_sort.h"
#include "windows/qt/data_window_widget.h"
#include "windows/sort_files.h"
#include "gui_test_support.h"
#include "main_window_fixture.h"

namespace kv::app {
namespace {

namespace fs = std::filesystem;
using kvtest::key;
using kvtest::ModalScript;

class SortGuiTest : public kvtest::MainWindowTest {
  protected:
    std::string runtime;

    void SetUp() override {
        char templ[] = "/tmp/kvsortgui-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        runtime = templ;
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        MainWindowTest::SetUp();
        setup::Options o;
        o.dir = dir.string();
        o.ini = path("KV.INI");
        o.demo = true;
        std::string error;
        ASSERT_TRUE(setup::set_up(o, "demo", error)) << error;
        start_main("demo", 900, 640);
    }
    void TearDown() override {
        MainWindowTest::TearDown();
        std::error_code ec;
        fs::remove_all(runtime, ec);
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    void select_in_directory(const std::string &table) {
        DataView *view = directory();
        for (int i = 0; i < 20; ++i) {
            WindowState &s = *view->logic().state();
            const RowEntry *row = s.selected_row();
            ASSERT_NE(row, nullptr);
            view->logic().select_own();
            d4go(row->record);
            if (trim_right(f4str(f4ref("FILE_NAME"))) == table) return;
            key(view, Qt::Key_Down);
            QApplication::processEvents();
        }
        FAIL() << table << " is not in the directory";
    }
    // Opens CUSTOMER in the view whose list line starts with `view` ("" for
    // the table itself).
    DataView *open_customers(const QString &view) {
        select_in_directory("CUSTOMER");
        ModalScript open([&](QWidget *modal) {
            // The table itself goes on to the choice of its index.
            if (modal->inherits("kv::app::IndexChoiceDialog")) {
                for (QPushButton *b : modal->findChildren<QPushButton *>())
                    if (b->text() == "&OK") b->click();
                return true;
            }
            if (modal->objectName() != "ViewChoiceDialog") return false;
            auto *list = modal->findChild<QListWidget *>("viewList");
            for (int i = 0; i < list->count(); ++i)
                if (list->item(i)->text().startsWith(view, Qt::CaseInsensitive))
                    list->setCurrentRow(i);
            modal->findChild<QPushButton *>(view.isEmpty() ? "rawDisplay" : "select")->click();
            return !view.isEmpty();
        });
        key(directory(), Qt::Key_Return);
        QApplication::processEvents();
        EXPECT_TRUE(open.done());
        return frames().empty() ? nullptr : frames().back()->view();
    }
    // Left of column c's heading box, in the view's pixels.
    static int left_of(DataView *view, size_t c) {
        const WindowState &s = *view->logic().state();
        int left = -s.hscroll_pos * app().cell_width;
        for (size_t i = 0; i < c; ++i) left += s.col_widths[i] * app().cell_width;
        return left;
    }
    void click_heading(DataView *view, size_t c) {
        view->logic().state()->active = 1;
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(left_of(view, c) + 6, 4));
        QApplication::processEvents();
    }
    std::vector<std::string> shown(DataView *view, const char *field) {
        std::vector<std::string> out;
        const WindowState &s = *view->logic().state();
        for (const RowEntry &row : s.rows) {
            if (row.record <= 0) break;
            view->logic().select_own();
            d4go(row.record);
            std::string text = trim_right(f4str(f4ref(field)));
            for (char &ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            out.push_back(text);
        }
        return out;
    }
    std::vector<std::string> index_files() {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto &e : fs::recursive_directory_iterator(runtime, ec))
            if (e.is_regular_file() && e.path().extension() == ".NTX")
                out.push_back(e.path().string());
        return out;
    }
    std::set<std::string> data_folder() {
        std::set<std::string> out;
        for (const auto &e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
        return out;
    }
    // Drags the right border of column c by `cells` character cells.
    void drag_border(DataView *view, size_t c, int cells) {
        const int border = left_of(view, c + 1);
        QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(border, 4));
        QTest::mouseMove(view, QPoint(border + cells * app().cell_width / 2, 4));
        QTest::mouseMove(view, QPoint(border + cells * app().cell_width, 4));
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier,
                            QPoint(border + cells * app().cell_width, 4));
        QApplication::processEvents();
    }
};

TEST_F(SortGuiTest, HeadingClicksOrderTheViewAndQuickSearchFollows) {
    const std::set<std::string> files_before = data_folder();
    DataView *view = open_customers("bycity");
    ASSERT_NE(view, nullptr);
    const std::vector<std::string> own = shown(view, "CITY");
    ASSERT_FALSE(own.empty());
    EXPECT_TRUE(std::is_sorted(own.begin(), own.end()));

    // Column 1 of the view is the customer's name.
    click_heading(view, 1);
    std::vector<std::string> names = shown(view, "NAME");
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_NE(view->window()->windowTitle().indexOf("sorted by customer"), -1)
        << view->window()->windowTitle().toStdString();
    ASSERT_EQ(index_files().size(), 1u);
    EXPECT_EQ(fs::status(index_files()[0]).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    click_heading(view, 1);
    names = shown(view, "NAME");
    EXPECT_TRUE(std::is_sorted(names.rbegin(), names.rend()));
    EXPECT_NE(view->window()->windowTitle().indexOf("descending"), -1);
    // Quick search in the descending order: the greatest name beginning
    // with the letter typed.
    const std::string last_b = [&] {
        std::string best;
        view->logic().select_own();
        for (int16_t rc = d4top(); rc == 0; rc = d4skip(1)) {
            std::string n = trim_right(f4str(f4ref("NAME")));
            for (char &ch : n) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (n.rfind("B", 0) == 0) best = std::max(best, n);
        }
        return best;
    }();
    ASSERT_FALSE(last_b.empty());
    key(view, Qt::Key_B, "b");
    QApplication::processEvents();
    {
        WindowState &s = *view->logic().state();
        view->logic().select_own();
        d4go(s.rows[view->logic().selected_entry()].record);
        std::string n = trim_right(f4str(f4ref("NAME")));
        for (char &ch : n) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(n, last_b);
    }

    auto *remove = view->window()->findChild<QAction *>("command391");
    ASSERT_NE(remove, nullptr);
    EXPECT_TRUE(remove->isEnabled());
    // The third click: the view's own order, and no index left.
    click_heading(view, 1);
    EXPECT_EQ(shown(view, "CITY"), own);
    EXPECT_TRUE(index_files().empty());
    EXPECT_FALSE(remove->isEnabled());

    // Over the accessibility interface a heading's press action orders by
    // its column, and the heading tells the order.
    {
        QAccessibleInterface *table = QAccessible::queryAccessibleInterface(view);
        ASSERT_NE(table, nullptr);
        QAccessibleInterface *heading = table->child(2);
        ASSERT_NE(heading, nullptr);
        ASSERT_NE(heading->actionInterface(), nullptr);
        heading->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QApplication::processEvents();
        ASSERT_NE(view->logic().column_sort(), nullptr);
        EXPECT_EQ(view->logic().column_sort()->column, 2u);
        EXPECT_EQ(heading->text(QAccessible::Description), "sorted ascending");
        std::vector<std::string> numbers = shown(view, "CUSTNO");
        EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
        view->logic().remove_sort();
        EXPECT_EQ(shown(view, "CITY"), own);
    }

    // The menu's Sort by Column orders by the column clicked last; closing
    // the window (Ctrl+W) removes the index.
    auto *sort = view->window()->findChild<QAction *>("command390");
    ASSERT_NE(sort, nullptr);
    sort->trigger();
    QApplication::processEvents();
    EXPECT_TRUE(view->logic().column_sort() != nullptr);
    EXPECT_EQ(index_files().size(), 1u);
    QTest::keyClick(view, Qt::Key_W, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_TRUE(frames().empty());
    EXPECT_TRUE(index_files().empty());
    EXPECT_EQ(data_folder(), files_before);
}

TEST_F(SortGuiTest, ADraggedBorderIsKeptInTheViewAndForTheRun) {
    DataView *view = open_customers("bycity");
    ASSERT_NE(view, nullptr);
    const int16_t before = view->logic().state()->col_widths[0];
    drag_border(view, 0, 6);
    EXPECT_EQ(view->logic().state()->col_widths[0], before + 6);
    // On disk in kvtabfld, as the view's own.
    EXPECT_EQ(dict::load_view_widths("CUSTOMER", "BYCITY"),
              (std::map<int, int>{{1, before + 6}}));
    QTest::keyClick(view, Qt::Key_W, Qt::ControlModifier);
    QApplication::processEvents();
    // The window takes the width from the view's layout on disk.
    ASSERT_TRUE(dict::save_view_width("CUSTOMER", "BYCITY", 1, before + 9));
    view = open_customers("bycity");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->logic().state()->col_widths[0], before + 9);
    QTest::keyClick(view, Qt::Key_W, Qt::ControlModifier);
    QApplication::processEvents();

    // The table itself: kept for the run, nothing written.
    view = open_customers("");
    ASSERT_NE(view, nullptr);
    const int16_t name_width = view->logic().state()->col_widths[1];
    drag_border(view, 1, -4);
    EXPECT_EQ(view->logic().state()->col_widths[1], name_width - 4);
    QTest::keyClick(view, Qt::Key_W, Qt::ControlModifier);
    QApplication::processEvents();
    view = open_customers("");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->logic().state()->col_widths[1], name_width - 4);
    EXPECT_EQ(dict::load_view_widths("CUSTOMER", ""), (std::map<int, int>{}));
}

}  // namespace
}  // namespace kv::app
