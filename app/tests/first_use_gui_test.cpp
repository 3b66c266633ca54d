// The everyday paths a new user takes, on the real widgets offscreen over
// the demo directory: dates another program wrote kept through an untouched
// form and typed in any century, quick search and filters in a view, boxes
// answered with Enter, a mistyped data path at sign-on, where data windows
// open, and the memo editor's Insert Date and save.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QApplication>
#include <QClipboard>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "core/app_state.h"
#include "core/menus.h"
#include "dictionary/dictionary.h"
#include "forms/qt/form_dialogs.h"
#include "forms_test_support.h"
#include "gui_test_support.h"
#include "main_window_fixture.h"
#include "memo/memo_editor.h"
#include "memo/qt/memo_edit_window.h"
#include "print/print_job.h"
#include "print/qt/qt_print_platform.h"
#include "shell/qt/bar_widgets.h"
#include "windows/data_window.h"
#include "windows/qt/choice_dialogs.h"
#include "windows/qt/data_window_widget.h"

namespace kv::app {
namespace {

using kvtest::key;
using kvtest::run_command;
using kvtest::ModalScript;
using kvtest::retype;

constexpr const char *kPython = "/usr/bin/python3";

QPushButton *button(QWidget *dialog, const char *name) {
    QPushButton *b = dialog->findChild<QPushButton *>(name);
    EXPECT_NE(b, nullptr) << name;
    return b;
}

std::string file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class FirstUseGuiTest : public kvtest::MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        kvtest::set_up_demo(dir.string(), path("KV.INI"));
        d4close_all();
    }
    void start() { start_main("demo", 1000, 700); }

    // Opens the table from the directory with Enter: in the view whose line
    // starts with `view`, or raw with its first index when `view` is empty.
    DataWindowFrame *open_table(const std::string &table, const QString &view = {}) {
        select_in_directory(table);
        const size_t before = frames().size();
        ModalScript choose([&](QWidget *modal) {
            if (modal->objectName() == "ViewChoiceDialog") {
                if (view.isEmpty()) {
                    button(modal, "rawDisplay")->click();
                    return false;
                }
                auto *list = modal->findChild<QListWidget *>("viewList");
                for (int i = 0; i < list->count(); ++i)
                    if (list->item(i)->text().startsWith(view)) list->setCurrentRow(i);
                button(modal, "select")->click();
                return true;
            }
            if (auto *choice = qobject_cast<IndexChoiceDialog *>(modal)) {
                choice->list()->setCurrentRow(0);
                for (QPushButton *b : choice->findChildren<QPushButton *>())
                    if (b->text() == "&OK") b->click();
                return true;
            }
            return false;
        });
        key(directory(), Qt::Key_Return);
        QApplication::processEvents();
        const std::vector<DataWindowFrame *> now = frames();
        EXPECT_EQ(now.size(), before + 1) << table;
        return now.size() == before + 1 ? newest_frame(now) : nullptr;
    }
    // The data window shown last (frames() comes in no particular order).
    DataWindowFrame *newest_frame(const std::vector<DataWindowFrame *> &now) {
        for (DataWindowFrame *f : now)
            if (std::find(known_.begin(), known_.end(), f) == known_.end()) {
                known_.push_back(f);
                return f;
            }
        return nullptr;
    }
    // The named field of the window's selected record, without trailing blanks.
    static std::string selected_field(DataView *view, const char *name) {
        const WindowState &s = *view->logic().state();
        view->logic().select_own();
        d4go(s.rows[view->logic().selected_entry()].record);
        return dict::trim_right(f4str(f4ref(name)));
    }

  private:
    std::vector<DataWindowFrame *> known_;
};

// A logical field's value as the engine reads it.
bool is_true(char c) {
    return std::string_view("TtYy").find(c) != std::string_view::npos;
}

// A message box's text; the box is answered with Enter, as a user clears it.
bool enter_on_box(QWidget *modal, std::vector<std::string> &texts) {
    auto *box = qobject_cast<QMessageBox *>(modal);
    if (!box) return false;
    texts.push_back(box->text().toStdString());
    QMetaObject::invokeMethod(
        box, [box] { key(box, Qt::Key_Return); }, Qt::QueuedConnection);
    return true;
}

// Dates of four centuries as python3-dbf writes them are shown with their
// year whole where two digits would mislead (form, grid and printout),
// come back byte for byte from
// an untouched OK, take the century of the date held when two digits are
// typed, and an impossible day gets its own message with the text at
// fault selected for the next keys.
TEST_F(FirstUseGuiTest, DatesOfAnotherProgramThroughTheForm) {
    if (access(kPython, X_OK) != 0 || run_command(std::string(kPython) + " -c 'import dbf' 2>&1") != "")
        GTEST_SKIP() << "python3-dbf is not installed";
    ASSERT_EQ(run_command("cd '" + dir.string() + "' && " + kPython +
                  " -c \"import dbf, datetime\n"
                  "t = dbf.Table('PDATES.DBF', 'NAME C(10); BORN D; QTY N(6,1)', dbf_type='db3')\n"
                  "t.open(dbf.READ_WRITE)\n"
                  "for n, y, m, d in (('ann', 1218, 1, 1), ('bob', 1924, 3, 15),"
                  " ('cy', 2024, 3, 15), ('di', 2099, 12, 31)):\n"
                  "    t.append((n, datetime.date(y, m, d), 1.5))\n"
                  "t.close()\""),
              "");
    {
        dict::Dictionary dictionary;
        ASSERT_TRUE(dictionary.open(dir.string())) << dictionary.error();
        dict::FileRow entry{0, "PDATES", "Dates of another program"};
        ASSERT_TRUE(dictionary.register_table(
            entry,
            kvtest::field_rows({kvtest::field("NAME", 'C', 10), kvtest::field("BORN", 'D', 8),
                                kvtest::field("QTY", 'N', 6, 1)}),
            {}));
    }
    d4close_all();
    const std::string table = path("PDATES.DBF");
    const std::string before = file_bytes(table);
    start();
    DataWindowFrame *frame = open_table("PDATES");
    ASSERT_NE(frame, nullptr);
    DataView *view = frame->view();
    // Runs the form on the row with `act`; the boxes it met are returned.
    const auto form_on = [&](size_t row, std::function<void(QWidget *)> act) {
        view->logic().select_row(row);
        std::vector<std::string> boxes;
        bool seen = false;
        ModalScript form([&](QWidget *modal) {
            if (enter_on_box(modal, boxes)) return false;
            if (!qobject_cast<forms::FormPageDialog *>(modal) || seen) return false;
            seen = true;
            act(modal);
            return false;
        });
        view->setFocus();
        key(view, Qt::Key_Return);
        QApplication::processEvents();
        EXPECT_TRUE(seen);
        return boxes;
    };
    const char *shown[] = {"01/01/1218", "03/15/24", "03/15/2024", "12/31/2099"};
    for (size_t row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        const auto boxes = form_on(row, [&](QWidget *modal) {
            EXPECT_EQ(modal->findChild<QLineEdit *>("BORN")->text().toStdString(), shown[row]);
            button(modal, "ok")->click();
        });
        EXPECT_TRUE(boxes.empty());
    }
    EXPECT_EQ(file_bytes(table), before);

    // The grid and the printout show the same texts.
    QAccessibleInterface *grid = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(grid, nullptr);
    ASSERT_NE(grid->tableInterface(), nullptr);
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(grid->tableInterface()->cellAt(row, 1)->text(QAccessible::Name).toStdString(),
                  shown[row]);
    if (!run_command("command -v pdftotext").empty()) {
        const std::string pdf = path("dates.pdf");
        qt_print_platform().set_pdf_file_chooser([pdf] { return pdf; });
        printer_choice().printer = {kPdfPrinterName, kPdfPrinterPort};
        frame->command_action(wcmd::print)->trigger();
        QApplication::processEvents();
        qt_print_platform().set_pdf_file_chooser({});
        printer_choice() = {};
        const std::string printed = run_command("pdftotext -layout '" + pdf + "' -");
        for (const char *date : shown) EXPECT_NE(printed.find(date), std::string::npos) << date;
    }

    struct Typed {
        size_t row;
        const char *text;
    } typed[] = {{0, "01/02/18"}, {1, "03/16/24"}, {2, "07/04/2026"}, {3, "01/01/99"}};
    for (const Typed &c : typed) {
        SCOPED_TRACE(c.text);
        const auto boxes = form_on(c.row, [&](QWidget *modal) {
            retype(modal->findChild<QLineEdit *>("BORN"), c.text);
            button(modal, "ok")->click();
        });
        EXPECT_TRUE(boxes.empty());
    }

    // 02/30/99 is well formed but names no day: the box says so, Enter
    // clears it, and the date is selected, so the next keys replace it.
    bool selected_after = false;
    const auto refused = form_on(0, [&](QWidget *modal) {
        auto *born = modal->findChild<QLineEdit *>("BORN");
        retype(born, "02/30/99");
        QMetaObject::invokeMethod(
            modal,
            [modal, born, &selected_after] {
                button(modal, "ok")->click();
                selected_after = modal->focusWidget() == born && born->selectedText() == "02/30/99";
                button(modal, "cancel")->click();
            },
            Qt::QueuedConnection);
    });
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].find("No such date. Check the month and day."), std::string::npos)
        << refused[0];
    EXPECT_TRUE(selected_after);
    frame->close();
    QApplication::processEvents();
    main.reset();
    d4close_all();
    EXPECT_EQ(run_command("cd '" + dir.string() + "' && " + kPython +
                  " -c \"import dbf\n"
                  "t = dbf.Table('PDATES.DBF')\n"
                  "t.open()\n"
                  "print(' '.join(str(r.born) for r in t), ' '.join(str(r.qty) for r in t))\""),
              "1218-01-02 1924-03-16 2026-07-04 2099-01-01 1.5 1.5 1.5 1.5\n");
}

// In "Active customers by name" quick search finds the first active
// customer of each letter, although the index's first entry of the letter
// is an inactive one.  A refused filter and a filter typo leave the view's
// own filter in force, shown in the title; the typo's boxes cleared with
// Enter leave the text selected and one more Enter does not check it again.
TEST_F(FirstUseGuiTest, QuickSearchAndFiltersInAFilteredView) {
    // The customers in name order: the first of each letter, and the first
    // active one.
    std::map<char, std::pair<std::string, bool>> first_of;
    std::map<char, std::string> first_active;
    {
        ASSERT_GE(d4use(path("CUSTOMER.DBF").c_str()), 0);
        std::vector<std::pair<std::string, bool>> customers;
        for (int32_t r = 1; r <= d4reccount(); ++r) {
            d4go(r);
            customers.emplace_back(dict::trim_right(f4str(f4ref("NAME"))),
                                   is_true(f4str(f4ref("ACTIVE"))[0]));
        }
        d4close();
        std::stable_sort(customers.begin(), customers.end(), [](const auto &a, const auto &b) {
            return QString::fromStdString(a.first).toUpper() < QString::fromStdString(b.first).toUpper();
        });
        for (const auto &[name, active] : customers) {
            const char letter = static_cast<char>(std::tolower(name[0]));
            first_of.emplace(letter, std::make_pair(name, active));
            if (active) first_active.emplace(letter, name);
        }
    }
    start();
    DataWindowFrame *frame = open_table("CUSTOMER", "active");
    ASSERT_NE(frame, nullptr);
    DataView *view = frame->view();
    const WindowState &s = *view->logic().state();
    const std::string filter = s.filter_expr;
    ASSERT_FALSE(filter.empty());
    const QString title = frame->windowTitle();
    EXPECT_TRUE(title.endsWith(QString::fromStdString(" - filter: " + filter))) << title.toStdString();

    int behind_inactive = 0;
    for (const char letter : std::string("eftuvz")) {
        SCOPED_TRACE(letter);
        ASSERT_TRUE(first_active.count(letter));
        if (!first_of[letter].second) ++behind_inactive;
        view->setFocus();
        key(view, QChar(letter).toUpper().unicode(), QString(QChar(letter)));
        QApplication::processEvents();
        EXPECT_EQ(selected_field(view, "NAME"), first_active[letter]);
        key(view, Qt::Key_Backspace, "\b");
        QApplication::processEvents();
    }
    EXPECT_GT(behind_inactive, 0);  // the demo holds the case searched for

    const auto only_active = [&] {
        int shown = 0;
        for (const RowEntry &row : s.rows) {
            if (row.record <= 0) break;
            view->logic().select_own();
            d4go(row.record);
            EXPECT_TRUE(is_true(f4str(f4ref("ACTIVE"))[0])) << row.record;
            ++shown;
        }
        return shown;
    };
    ASSERT_GT(only_active(), 0);
    // A filter no record passes is refused once the dialog is gone; a typo
    // while it is still open.
    struct Case {
        const char *typed;
        std::vector<const char *> numbers;  // of the boxes, in order
        bool dialog_stays;
    } cases[] = {{"CITY = \"Atlantis\"", {"1144"}, false},
                 {"CITY = ", {"580", "1148"}, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        std::vector<std::string> boxes;
        bool stayed = false, selected_after = false, submitted_again = true;
        ModalScript script([&](QWidget *modal) {
            if (enter_on_box(modal, boxes)) return false;
            if (!qobject_cast<forms::FilterDialog *>(modal) || !boxes.empty()) return false;
            auto *text = modal->findChild<QLineEdit *>("filterText");
            if (text->text() == c.typed) return false;
            retype(text, c.typed);
            QMetaObject::invokeMethod(
                modal,
                [&, modal, text] {
                    key(text, Qt::Key_Return);
                    stayed = modal->isVisible();
                    if (!stayed) return;
                    selected_after = modal->focusWidget() == text && text->selectedText() == c.typed;
                    const size_t met = boxes.size();
                    key(text, Qt::Key_Return);
                    submitted_again = boxes.size() != met;
                    key(text, Qt::Key_Escape);
                },
                Qt::QueuedConnection);
            return false;
        });
        frame->command_action(wcmd::filter)->trigger();
        QApplication::processEvents();
        ASSERT_EQ(boxes.size(), c.numbers.size());
        for (size_t i = 0; i < boxes.size(); ++i)
            EXPECT_NE(boxes[i].find(c.numbers[i]), std::string::npos) << boxes[i];
        EXPECT_EQ(stayed, c.dialog_stays);
        if (c.dialog_stays) {
            EXPECT_TRUE(selected_after);
            EXPECT_FALSE(submitted_again);
        }
        EXPECT_EQ(s.filter_expr, filter);
        EXPECT_GT(only_active(), 0);
        EXPECT_EQ(frame->windowTitle(), title);
    }
    frame->close();
    QApplication::processEvents();
}

// Data windows open a step down and right of the one opened last, and
// like the first one end above the main window's bars; a join window opens
// clear of its parent's rows and of the bars too.
TEST_F(FirstUseGuiTest, DataWindowsCascadeAndAJoinOpensClearOfItsParent) {
    start_main("demo", 720, 520);
    const int bars_top = main->message_bar()->mapToGlobal(QPoint(0, 0)).y();
    DataWindowFrame *customers = open_table("CUSTOMER");
    ASSERT_NE(customers, nullptr);
    std::vector<DataWindowFrame *> opened{customers};
    for (const char *table : {"ORDERS", "PRODUCTS"}) {
        opened.push_back(open_table(table));
        ASSERT_NE(opened.back(), nullptr) << table;
    }
    for (size_t i = 0; i < opened.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(opened[i]->frameGeometry().bottom(), bars_top);
        if (i == 0) continue;
        const QRect before = opened[i - 1]->geometry(), now = opened[i]->geometry();
        EXPECT_GT(now.x(), before.x());
        EXPECT_GT(now.y(), before.y());
        EXPECT_LT(now.x() - before.x(), before.width() / 4);
        EXPECT_LT(now.y() - before.y(), before.height() / 4);
    }
    for (size_t i = 1; i < opened.size(); ++i) opened[i]->close();
    QApplication::processEvents();

    // To a customer with orders.
    std::set<std::string> with_orders;
    {
        const int16_t selected = d4select(-1);
        const int16_t t = d4use(path("ORDERS.DBF").c_str());
        ASSERT_GE(t, 0);
        for (int32_t r = 1; r <= d4reccount(); ++r) {
            d4go(r);
            with_orders.insert(dict::trim_right(f4str(f4ref("CUSTNO"))));
        }
        d4close();
        d4select(selected);
    }
    DataView *parent = customers->view();
    parent->setFocus();
    for (int i = 0; i < 30 && !with_orders.count(selected_field(parent, "CUSTNO")); ++i) {
        key(parent, Qt::Key_Down);
        QApplication::processEvents();
    }
    ASSERT_TRUE(with_orders.count(selected_field(parent, "CUSTNO")));
    std::vector<std::string> boxes;
    ModalScript join([&](QWidget *modal) {
        if (enter_on_box(modal, boxes)) return false;
        if (modal->objectName() == "JoinDefDialog") {
            auto *list = modal->findChild<QListWidget *>("joinList");
            for (int i = 0; i < list->count(); ++i)
                if (list->item(i)->text().startsWith("orders")) list->setCurrentRow(i);
            button(modal, "select")->click();
        } else if (modal->objectName() == "ViewChoiceDialog") {
            button(modal, "rawDisplay")->click();
        }
        return false;
    });
    customers->command_action(wcmd::join)->trigger();
    QApplication::processEvents();
    DataWindowFrame *child = nullptr;
    for (DataWindowFrame *f : frames())
        if (f->objectName() == "PMCLJoin") child = f;
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(boxes.empty());
    QApplication::processEvents();
    const QRect parent_rows(customers->view()->mapToGlobal(QPoint(0, 0)), customers->view()->size());
    EXPECT_FALSE(child->frameGeometry().intersects(parent_rows));
    EXPECT_LT(child->frameGeometry().bottom(), bars_top);
    EXPECT_GT(customers->view()->logic().state()->page_rows, 0);
    kvtest::save_screenshot(customers, "first_use_join_parent");
    customers->close();
    QApplication::processEvents();
}

// Insert Date (F5) in the memo editor leaves the system clipboard as it
// was; a save paints the owner's row again.
TEST_F(FirstUseGuiTest, TheMemoEditorKeepsTheClipboardAndASaveRepaintsTheRow) {
    start();
    DataWindowFrame *frame = open_table("CUSTOMER");
    ASSERT_NE(frame, nullptr);
    frame->command_action(wcmd::memo)->trigger();
    QApplication::processEvents();
    MemoEditWindow *memo = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *m = qobject_cast<MemoEditWindow *>(w); m && m->isVisible()) memo = m;
    ASSERT_NE(memo, nullptr);
    QApplication::clipboard()->setText("copied before");
    QPlainTextEdit *edit = memo->edit();
    edit->moveCursor(QTextCursor::End);
    const QString text = edit->toPlainText();
    QAction *insert_date = nullptr;
    for (QAction *a : memo->findChildren<QAction *>())
        if (a->shortcut() == QKeySequence(Qt::Key_F5)) insert_date = a;
    ASSERT_NE(insert_date, nullptr);
    insert_date->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), "copied before");
    EXPECT_EQ(edit->toPlainText().size(), text.size() + 24);  // "Sat Jan 02 05:30:00 2027"

    // The owner's rows are painted again after the save.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *e) override {
            if (e->type() == QEvent::Paint) ++paints;
            return false;
        }
    } counter;
    QApplication::processEvents();
    frame->view()->installEventFilter(&counter);
    auto *save = memo->findChild<QAction *>(QString("command%1").arg(memocmd::save));
    ASSERT_NE(save, nullptr);
    save->trigger();
    QApplication::processEvents();
    EXPECT_GT(counter.paints, 0);
    frame->view()->removeEventFilter(&counter);
    EXPECT_FALSE(memo->logic().modified());
    memo->close();
    QApplication::processEvents();
    frame->close();
    QApplication::processEvents();
}

// A data path that is no data directory is refused at sign-on, naming it,
// with the path selected for the next keys; the path typed next signs on
// and KV.INI keeps it.
TEST_F(FirstUseGuiTest, AMistypedDataPathIsRefusedAndTheLastGoodOneKept) {
    const std::string plain = path("plain");
    std::filesystem::create_directories(plain);
    std::ofstream(plain + "/notes.txt") << "x";
    ini = std::make_unique<IniFile>(path("KV.INI"));
    std::vector<std::string> boxes;
    bool selected_after = false;
    int step = 0;
    ModalScript sign_on([&](QWidget *modal) {
        if (enter_on_box(modal, boxes)) return false;
        auto *dialog = qobject_cast<SignOnDialog *>(modal);
        if (!dialog) return false;
        if (step == 0) {
            dialog->password_edit()->setText("demo");
            dialog->ok_button()->click();
            step = 1;
        } else if (step == 1 && dialog->path_edit()->hasFocus()) {
            retype(dialog->path_edit(), QString::fromStdString(plain));
            step = 2;
            QMetaObject::invokeMethod(
                dialog,
                [&, dialog] {
                    dialog->ok_button()->click();
                    selected_after = dialog->focusWidget() == dialog->path_list() &&
                                     dialog->path_edit()->selectedText().toStdString() == plain;
                    retype(dialog->path_edit(), QString::fromStdString(dir.string()));
                    dialog->ok_button()->click();
                },
                Qt::QueuedConnection);
        }
        return false;
    });
    main = start_main_window(*ini);
    ASSERT_NE(main, nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("\"" + plain + "\""), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find("is not a data directory"), std::string::npos) << boxes[0];
    EXPECT_TRUE(selected_after);
    EXPECT_EQ(app().data_path, dir.string());
    EXPECT_EQ(IniFile(path("KV.INI")).get("KVPATH", "path", ""), dir.string());
}

}  // namespace
}  // namespace kv::app
