// The real program on an offscreen display: a table opened from the
// directory with the keyboard and with the mouse, paged through, its
// pixels checked against the heading and selection colours, and
// screenshots saved in the test output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QScreen>
#include <QCursor>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <filesystem>
#include <map>
#include <iostream>

#include "core/error_box.h"
#include "core/string_table.h"
#include "platform/ini_file.h"
#include "platform/password_hash.h"
#include "platform/qt/qt_platform.h"
#include "shell/qt/bar_widgets.h"
#include "shell/qt/main_window.h"
#include "shell/qt/program.h"
#include "shell/qt/sign_on_dialog.h"
#include "core/status_bars.h"
#include "windows/qt/data_window_widget.h"
#include "directory/qt/file_statistics_dialog.h"
#include "windows/qt/choice_dialogs.h"
#include "windows/qt/data_view_accessible.h"
#include "windows/window_menus.h"
#include "windows/window_places.h"
#include "gui_test_support.h"
#include "main_window_fixture.h"
#include "windows_fixture.h"

namespace kv::app {
namespace {

using dict::Table;

using kvtest::key;
using kvtest::ModalScript;
using kvtest::mouse;
using kvtest::save_screenshot;

QColor pixel(QWidget *view, int x, int y) {
    return view->grab().toImage().pixelColor(x, y);
}

class WindowsGuiTest : public kvtest::MainWindowTest {
  protected:

    void SetUp() override {
        MainWindowTest::SetUp();
        const std::string d = dir.string();
        kvtest::make_table(path("PEOPLE.DBF"), kvtest::person_fields(), kvtest::people(200),
                           path("PNAME.NTX"), "UPPER(NAME)");
        kvtest::make_dictionary_table(d, Table::files,
                                      {{"KVFILES", "File directory"}, {"PEOPLE", "People"}});
        kvtest::make_dictionary_table(d, Table::index, {{"PEOPLE", "PNAME", "UPPER(NAME)"}});
        kvtest::make_dictionary_table(d, Table::tabdef, {});
        kvtest::make_dictionary_table(d, Table::tabfld, {});
        write_ini("secret");
        start_main("secret", 900, 640);
    }
    // Opens PEOPLE from the directory: Down to its row, then Enter (or a
    // double click on the row); the index choice takes the line given, or
    // "No Index" for -1.
    DataWindowFrame *open_people(bool with_mouse, int index_line) {
        DataView *dir_view = directory();
        const WindowState &s = *dir_view->logic().state();
        ModalScript choose([&](QWidget *modal) {
            auto *dialog = qobject_cast<IndexChoiceDialog *>(modal);
            if (!dialog) return false;
            if (index_line >= 0) dialog->list()->setCurrentRow(index_line);
            const QString button = index_line < 0 ? "&No Index" : "&OK";
            for (QPushButton *b : dialog->findChildren<QPushButton *>())
                if (b->text() == button) b->click();
            return true;
        });
        if (with_mouse) {
            const int y = s.rows[1].y + 2;
            mouse(dir_view, QEvent::MouseButtonPress, 20, y);
            mouse(dir_view, QEvent::MouseButtonRelease, 20, y);
            mouse(dir_view, QEvent::MouseButtonDblClick, 20, y);
        } else {
            key(dir_view, Qt::Key_Down);
            key(dir_view, Qt::Key_Return);
        }
        QApplication::processEvents();
        EXPECT_TRUE(choose.done());
        const auto open = frames();
        return open.empty() ? nullptr : open.back();
    }
};

TEST_F(WindowsGuiTest, TheDirectoryIsADataWindow) {
    DataView *view = directory();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(main->windowTitle(), "Korvane File Directory");
    const WindowState &s = *view->logic().state();
    ASSERT_GE(s.rows.size(), 35u);
    EXPECT_GT(s.rows[0].record, 0);
    EXPECT_GT(s.rows[1].record, 0);
    EXPECT_EQ(s.rows[2].record, 0);
    save_screenshot(main.get(), "windows_directory");
    // The directory's headings are light grey; its selected row is inverted.
    const int h = app().font_height;
    EXPECT_EQ(pixel(view, view->client_width() - 8, h * 3 / 4), QColor(192, 192, 192));
    EXPECT_EQ(pixel(view, view->client_width() - 8, s.rows[0].y + h / 2), QColor(63, 63, 63));
    EXPECT_EQ(pixel(view, view->client_width() - 8, s.rows[1].y + h / 2), QColor(192, 192, 192));
}

TEST_F(WindowsGuiTest, OpenWithTheKeyboardAndPageThrough) {
    DataWindowFrame *frame = open_people(false, 0);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->windowTitle(), "File: PEOPLE   Index pname");
    DataView *view = frame->view();
    QApplication::processEvents();
    const WindowState &s = *view->logic().state();
    const int h = app().font_height;
    const int first = s.rows[0].record;
    // Heading boxes in red, the selection band inverted grey, other rows grey.
    EXPECT_EQ(pixel(view, s.col_x[0] + 20 * app().cell_width, h / 2), QColor(255, 0, 0));
    EXPECT_EQ(pixel(view, view->client_width() - 8, s.rows[0].y + h / 2), QColor(63, 63, 63));
    EXPECT_EQ(pixel(view, view->client_width() - 8, s.rows[1].y + h / 2), QColor(192, 192, 192));
    save_screenshot(frame, "windows_people_top");
    key(view, Qt::Key_PageDown);
    key(view, Qt::Key_PageDown);
    QApplication::processEvents();
    EXPECT_NE(s.rows[0].record, first);
    EXPECT_EQ(s.vscroll_pos, 2 * (s.page_rows - 1));
    EXPECT_EQ(view->vertical_bar()->value(), s.vscroll_pos);
    key(view, Qt::Key_End);
    QApplication::processEvents();
    EXPECT_EQ(s.vscroll_pos, s.vscroll_max);
    save_screenshot(frame, "windows_people_end");
    // Typing seeks the name index; the clock bar shows the text.
    key(view, Qt::Key_S, "s");
    key(view, Qt::Key_M, "m");
    EXPECT_EQ(app().quick_search_text(), "SM");
    frame->close();
    QApplication::processEvents();
    EXPECT_LT(d4ref(path("PEOPLE.DBF").c_str()), 0);
}

TEST_F(WindowsGuiTest, OpenWithTheMouseAndUseTheScrollBar) {
    DataWindowFrame *frame = open_people(true, -1);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->windowTitle(), "File: PEOPLE  ");
    DataView *view = frame->view();
    QApplication::processEvents();
    const WindowState &s = *view->logic().state();
    EXPECT_EQ(s.rows[0].record, 1);  // record order
    // A click on the fourth row selects it.
    mouse(view, QEvent::MouseButtonPress, 30, s.rows[3].y + 3);
    int selected = -1;
    for (size_t i = 0; i < s.rows.size(); ++i)
        if (s.rows[i].selected) selected = static_cast<int>(i);
    EXPECT_EQ(selected, 3);
    // The scroll bar's page and arrow.
    view->vertical_bar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(s.rows[0].record, s.page_rows);
    EXPECT_EQ(view->vertical_bar()->value(), s.vscroll_pos);
    view->vertical_bar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(s.rows[0].record, s.page_rows + 1);
    view->vertical_bar()->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(s.rows[0].record, 1);
    EXPECT_EQ(view->vertical_bar()->value(), 0);
    QApplication::processEvents();
    save_screenshot(frame, "windows_people_record_order");
}

TEST_F(WindowsGuiTest, ATableWindowStaysAboveTheMainWindowAndLeavesItsBarsInSight) {
    DataWindowFrame *frame = open_people(false, -1);
    ASSERT_NE(frame, nullptr);
    QApplication::processEvents();
    // The window ends above the strip of the message and clock bars, so the
    // status line of its selected row stays readable.
    const int bars_top = main->message_bar()->mapToGlobal(QPoint(0, 0)).y();
    EXPECT_LT(frame->frameGeometry().bottom(), bars_top);
    EXPECT_GT(frame->frameGeometry().top(), main->frameGeometry().top());
    // It is owned by the main window: the window system keeps it above its
    // owner (a transient window), and it keeps its minimize and maximize boxes.
    ASSERT_NE(frame->windowHandle(), nullptr);
    EXPECT_EQ(frame->windowHandle()->transientParent(), main->windowHandle());
    EXPECT_EQ(frame->windowType(), Qt::Dialog);
    EXPECT_TRUE(
        frame->windowFlags().testFlags(Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint));
}

TEST_F(WindowsGuiTest, ActivationByTheCaptionLetsTheFirstClickSelect) {
    DataWindowFrame *frame = open_people(false, -1);
    ASSERT_NE(frame, nullptr);
    DataView *view = frame->view();
    QApplication::processEvents();
    const WindowState &s = *view->logic().state();
    const int row3 = s.rows[3].y + 3;
    // The window comes back to the front with the mouse on the caption (or
    // the frame): a click there counts as made, so the next click selects.
    // With the mouse in the rows, that click is the activating one.
    struct Case {
        QPoint pointer;
        int selected;
    };
    const Case cases[] = {{view->mapToGlobal(QPoint(20, -10)), 3},
                          {view->mapToGlobal(QPoint(20, row3)), 0}};
    for (const Case &c : cases) {
        key(view, Qt::Key_Home);
        QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
        QApplication::sendEvent(view, &out);
        ASSERT_EQ(s.active, 0);
        QCursor::setPos(c.pointer);
        QFocusEvent in(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
        QApplication::sendEvent(view, &in);
        mouse(view, QEvent::MouseButtonPress, 30, row3);
        int selected = -1;
        for (size_t i = 0; i < s.rows.size(); ++i)
            if (s.rows[i].selected) selected = static_cast<int>(i);
        EXPECT_EQ(selected, c.selected) << c.pointer.y();
    }
}

TEST_F(WindowsGuiTest, MenuHelpGivesWayToTheStatusLineWhenTheMouseLeavesTheMenuBar) {
    DataWindowFrame *frame = open_people(false, -1);
    ASSERT_NE(frame, nullptr);
    QApplication::processEvents();
    const std::string status = bars().message();
    ASSERT_NE(status.find("Database  PEOPLE"), std::string::npos);
    struct Case {
        QMenuBar *bar;
        QAction *item;
        const char *help;
    };
    const Case cases[] = {
        {frame->menuBar(), frame->command_action(341), "Print this file"},
        {main->menuBar(), main->menuBar()->actions().value(0), "File operations..."},
    };
    for (const Case &c : cases) {
        ASSERT_NE(c.item, nullptr);
        emit c.bar->hovered(c.item);
        c.item->hover();
        EXPECT_EQ(bars().message(), c.help);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(c.bar, &leave);
        EXPECT_NE(bars().message().find("Database  "), std::string::npos) << c.help;
    }
}

TEST_F(WindowsGuiTest, EveryDataWindowHelpContextHasItsPlaceInTheHelpPages) {
    QFile page(":/help/kvhelp.html");
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(page.readAll());
    auto has_place = [&](const QString &anchor) {
        return html.contains(QString("name=\"%1\"").arg(anchor));
    };
    // Every command of the structure, table and join window menus.
    for (int menu : {3, 4, 5}) {
        for (const WindowMenuEntry &entry : window_menu(menu)) {
            std::vector<int> commands{entry.command};
            for (const MenuItem &item : entry.items) commands.push_back(item.command);
            for (int command : commands) {
                if (command == 0) continue;
                const int context = window_command_help_context(command);
                EXPECT_NE(context, 0) << command;
                EXPECT_TRUE(has_place(QString("c%1").arg(context))) << command;
            }
        }
    }
    // Help mode in a table window: a command and a click in the rows open
    // the help page at their places.
    DataWindowFrame *frame = open_people(false, -1);
    ASSERT_NE(frame, nullptr);
    DataView *view = frame->view();
    const std::vector<std::function<void()>> choices = {
        [&] { frame->command_action(321)->trigger(); },
        [&] { mouse(view, QEvent::MouseButtonPress, 30, view->logic().state()->rows[2].y + 2); },
    };
    for (const auto &choose : choices) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F1, Qt::ShiftModifier);
        QApplication::sendEvent(view, &press);
        ASSERT_TRUE(app().context_help);
        choose();
        EXPECT_FALSE(app().context_help);
        ASSERT_NE(qt.help_window(), nullptr);
        const QString anchor = QUrl(qt.help_window()->current_source()).fragment();
        EXPECT_FALSE(anchor.isEmpty());
        EXPECT_TRUE(has_place(anchor)) << anchor.toStdString();
    }
}

// A box raised from a data window gives the keys back to that window: the
// next Enter acts on the data window, not on the directory.
TEST_F(WindowsGuiTest, AfterAMessageBoxTheDataWindowHasTheKeysAgain) {
    DataWindowFrame *frame = open_people(false, 0);
    ASSERT_NE(frame, nullptr);
    DataView *view = frame->view();
    frame->activateWindow();
    view->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), view);
    QString caption;
    int caption_room = 0;
    ModalScript close_box([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box) return false;
        caption = box->windowTitle();
        caption_room = box->width() - QFontMetrics(box->font()).horizontalAdvance(caption);
        box->button(QMessageBox::Ok)->click();
        return true;
    });
    // A box owned by the main window, as boxes of commands are.
    error_box(app().main_window, msg::help_not_available);
    QApplication::processEvents();
    ASSERT_TRUE(close_box.done());
    EXPECT_EQ(caption, kErrorCaption);
    EXPECT_GT(caption_room, 0);
    EXPECT_EQ(QApplication::focusWidget(), view);
    EXPECT_EQ(QApplication::activeWindow(), frame);
}

// The help window lies wholly on the screen, beside the window that asked.
TEST_F(WindowsGuiTest, TheHelpWindowIsPlacedOnTheScreen) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The main window low and right on the screen.
    main->move(area.right() - 300, area.bottom() - 200);
    main->activateWindow();
    QApplication::processEvents();
    platform().help_index(kHelpFile);
    QApplication::processEvents();
    ASSERT_NE(qt.help_window(), nullptr);
    const QRect help = qt.help_window()->frameGeometry();
    EXPECT_TRUE(area.contains(help)) << help.x() << "," << help.y() << " " << help.width() << "x"
                                     << help.height();
    qt.help_window()->close();
}

// The rows, headings and selected row of a data window, and the bars'
// texts, as a screen reader reads them through Qt's accessibility interface;
// a move of the selection is announced.
struct Announcement {
    QObject *object;
    int type, child;
};
std::vector<Announcement> announcements;
void record_announcement(QObject *object, int type, int child) {
    announcements.push_back({object, type, child});
}

TEST_F(WindowsGuiTest, RowsHeadingsAndSelectionThroughTheAccessibilityInterface) {
    set_announcement_observer(&record_announcement);
    DataWindowFrame *frame = open_people(false, 0);
    ASSERT_NE(frame, nullptr);
    DataView *view = frame->view();
    QApplication::processEvents();
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Table);
    EXPECT_EQ(iface->text(QAccessible::Name), frame->windowTitle());
    QAccessibleTableInterface *table = iface->tableInterface();
    ASSERT_NE(table, nullptr);
    const WindowState &s = *view->logic().state();
    ASSERT_EQ(table->columnCount(), 5);
    EXPECT_EQ(table->columnDescription(0), "name");
    EXPECT_EQ(table->columnDescription(1), "city");
    EXPECT_EQ(table->rowCount(), s.page_rows);
    // The cells hold what the rows show: the first row's name, in lower case.
    d4select(s.table_ref);
    d4go(s.rows[0].record);
    const QString name = QString(f4str(f4ref("NAME"))).trimmed().toLower();
    QAccessibleInterface *first = table->cellAt(0, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->role(), QAccessible::Cell);
    EXPECT_EQ(first->text(QAccessible::Name), name);
    EXPECT_EQ(table->rowDescription(0), QString("Record %1").arg(s.rows[0].record));
    EXPECT_EQ(iface->child(0)->role(), QAccessible::ColumnHeader);
    EXPECT_EQ(iface->child(0)->text(QAccessible::Name), "name");
    EXPECT_EQ(table->selectedRows(), QList<int>{0});
    EXPECT_TRUE(first->state().selected);
    // Down: the selection moves to the second row, and is announced.
    announcements.clear();
    view->setFocus();
    key(view, Qt::Key_Down);
    QApplication::processEvents();
    EXPECT_EQ(table->selectedRows(), QList<int>{1});
    EXPECT_FALSE(first->state().selected);
    EXPECT_TRUE(table->cellAt(1, 0)->state().selected);
    bool focus_announced = false;
    for (const Announcement &a : announcements)
        if (a.object == view && a.type == QAccessible::Focus && a.child == 2 * 5)
            focus_announced = true;  // the second row's first cell, after the headings
    EXPECT_TRUE(focus_announced);
    // The message bar reads the status line of the selected row.
    QAccessibleInterface *bar = QAccessible::queryAccessibleInterface(main->message_bar());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->role(), QAccessible::StatusBar);
    EXPECT_EQ(bar->text(QAccessible::Name), QString::fromStdString(bars().message()).trimmed());
    EXPECT_TRUE(bar->text(QAccessible::Name).startsWith("Database  PEOPLE")) << bar->text(QAccessible::Name).toStdString();
    QAccessibleInterface *clock = QAccessible::queryAccessibleInterface(main->clock_bar());
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(clock->text(QAccessible::Name).size(), 8);  // HH:MM:SS
    set_announcement_observer(nullptr);
}

// File, About... on the directory's PEOPLE row shows the file statistics
// dialog with the table's figures; OK gives the keys back to the directory.
TEST_F(WindowsGuiTest, AboutShowsTheFileStatisticsDialog) {
    DataView *dir_view = directory();
    key(dir_view, Qt::Key_Down);  // PEOPLE
    QApplication::processEvents();
    std::map<int, QString> shown;
    QString title;
    ModalScript read([&](QWidget *modal) {
        auto *dialog = qobject_cast<FileStatisticsDialog *>(modal);
        if (!dialog) return false;
        title = dialog->windowTitle();
        for (int control : {dlg126::name, dlg126::records, dlg126::fields, dlg126::size_k})
            if (auto *label = qobject_cast<QLabel *>(dialog->control(control)))
                shown[control] = label->text();
        for (QPushButton *b : dialog->findChildren<QPushButton *>())
            if (b->text() == "&OK") b->click();
        return true;
    });
    main->command_action(cmd::file_about)->trigger();
    QApplication::processEvents();
    ASSERT_TRUE(read.done());
    EXPECT_EQ(title, "Korvane About File");
    EXPECT_EQ(shown[dlg126::name].trimmed(), "PEOPLE");
    EXPECT_EQ(shown[dlg126::records], "200");
    EXPECT_EQ(shown[dlg126::fields], "5");
    EXPECT_FALSE(shown[dlg126::size_k].isEmpty());
    EXPECT_EQ(QApplication::focusWidget(), dir_view);
}

// A table's window opens where it was last: its place and size go into
// KV.INI when it closes, and come back at the next open; a place that is
// off the screen is brought back onto it.
TEST_F(WindowsGuiTest, ATableWindowOpensWhereItWasLast) {
    DataWindowFrame *frame = open_people(false, 0);
    ASSERT_NE(frame, nullptr);
    const QRect area = frame->screen()->availableGeometry();
    const QPoint at(area.x() + 70, area.y() + 40);
    frame->move(at);
    frame->resize(430, 270);
    QApplication::processEvents();
    frame->close();
    QApplication::processEvents();
    ASSERT_TRUE(frames().empty());
    const std::string key = dir.string() + "/PEOPLE";
    EXPECT_EQ(IniFile(path("KV.INI")).get(kWindowPlacesSection, key, ""),
              std::to_string(at.x()) + "," + std::to_string(at.y()) + ",430,270");

    frame = open_people(false, 0);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->pos(), at);
    EXPECT_EQ(frame->size(), QSize(430, 270));
    frame->close();
    QApplication::processEvents();

    // Kept by another, larger screen: the window comes back onto this one.
    keep_window_place(*ini, key, {area.right() + 3000, area.bottom() + 2000, 400, 300});
    frame = open_people(false, 0);
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(area.contains(frame->frameGeometry()))
        << frame->x() << "," << frame->y() << " " << frame->width() << "x" << frame->height();
    EXPECT_EQ(frame->size(), QSize(400, 300));
}

namespace {

// The menu item of that name under the accessible object, depth first.
QAccessibleInterface *menu_item(QAccessibleInterface *at, const QString &name, int depth = 0) {
    if (!at || depth > 8) return nullptr;
    if (at->role() == QAccessible::MenuItem && at->text(QAccessible::Name) == name) return at;
    for (int i = 0; i < at->childCount(); ++i)
        if (QAccessibleInterface *found = menu_item(at->child(i), name, depth + 1)) return found;
    return nullptr;
}

}  // namespace

// Every command of a table window's menus is reachable over the
// accessibility interface: a menu item with its name and key that a press
// runs.  Copy, Show Deleted Records, Delete and Recall, and Close are
// pressed and their results checked on the clipboard, the menu and disk.
TEST_F(WindowsGuiTest, EveryTableWindowCommandIsReachableOverTheAccessibilityInterface) {
    DataWindowFrame *frame = open_people(false, 0);
    ASSERT_NE(frame, nullptr);
    QAccessibleInterface *root = QAccessible::queryAccessibleInterface(frame);
    ASSERT_NE(root, nullptr);
    std::map<int, QAccessibleInterface *> items;
    for (const WindowMenuEntry &entry : window_menu(frame->window_class().menu)) {
        std::vector<int> commands{entry.command};
        for (const MenuItem &item : entry.items) commands.push_back(item.command);
        for (int command : commands) {
            if (command == 0) continue;
            const QString name = QString::fromStdString(window_command_name(command));
            QAccessibleInterface *item = menu_item(root, name);
            ASSERT_NE(item, nullptr) << name.toStdString();
            QAccessibleActionInterface *actions = item->actionInterface();
            ASSERT_NE(actions, nullptr) << name.toStdString();
            EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()))
                << name.toStdString();
            // The key the menu shows is the item's accelerator.
            const std::vector<std::string> keys = window_command_keys(command);
            if (!keys.empty()) {
                EXPECT_EQ(item->text(QAccessible::Accelerator),
                          QKeySequence(QString::fromStdString(keys.front())).toString())
                    << name.toStdString();
            }
            items[command] = item;
        }
    }
    const auto press = [&](int command) {
        items.at(command)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QApplication::processEvents();
    };
    DataView *view = frame->view();
    const WindowState &s = *view->logic().state();
    const int32_t record = s.rows[0].record;

    press(wcmd::copy);
    d4select(s.table_ref);
    d4go(record);
    const QString name = QString(f4str(f4ref("NAME"))).trimmed().toLower();
    EXPECT_TRUE(QApplication::clipboard()->text().contains(name)) << name.toStdString();

    EXPECT_TRUE(items.at(wcmd::find_next)->state().disabled);  // no search yet

    press(wcmd::show_deleted);
    EXPECT_TRUE(frame->command_action(wcmd::show_deleted)->isChecked());
    ModalScript confirm([](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box) return false;
        box->button(QMessageBox::Ok)->click();
        return true;
    });
    view->logic().select_row(2);
    const int32_t marked = s.rows[2].record;
    press(wcmd::remove);
    ASSERT_TRUE(confirm.done());
    d4select(s.table_ref);
    d4go(marked);
    EXPECT_EQ(d4deleted(), 1);
    // The deleted record, shown among the others, selected again.
    size_t row = 0;
    while (row < s.rows.size() && s.rows[row].record != marked) ++row;
    ASSERT_LT(row, s.rows.size());
    view->logic().select_row(row);
    press(wcmd::recall);
    d4select(s.table_ref);
    d4go(marked);
    EXPECT_EQ(d4deleted(), 0);
    press(wcmd::show_deleted);
    EXPECT_FALSE(frame->command_action(wcmd::show_deleted)->isChecked());

    press(wcmd::close_window);
    EXPECT_TRUE(frames().empty());
}

}  // namespace
}  // namespace kv::app
