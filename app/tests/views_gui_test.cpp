// Views and joins on the real widgets, offscreen: a view with two columns
// defined through the Tables dialogs, the customer table opened in it and
// joined to its orders through the Join dialog, the customer selection
// moved with the keyboard and the orders window checked as it follows.
// Screenshots are saved in the test output.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <set>

#include "core/app_state.h"
#include "dictionary/dictionary_file.h"
#include "dictionary/setup.h"
#include "platform/ini_file.h"
#include "platform/qt/qt_platform.h"
#include "shell/qt/main_window.h"
#include "shell/qt/program.h"
#include "windows/qt/data_window_widget.h"
#include "gui_test_support.h"
#include "main_window_fixture.h"
#include "windows_fixture.h"

namespace kv::app {
namespace {

using kvtest::key;
using kvtest::ModalScript;
using kvtest::save_screenshot;

// Runs one long scenario against the real main window, where each stage builds on the one before:
// the view defined first is the one then opened, and the join starts from the window it opened.
// Dialogs are modal, so a ModalScript is set up before the key or command that brings them up, and
// it finds their controls by object name. The fixture reads fields through the engine's current
// table, so each read first selects the window's own table and goes to a record. Stages that need
// a window or dialog use ASSERT, since the later ones mean nothing without it.
QPushButton *button(QWidget *dialog, const char *name) {
    return dialog->findChild<QPushButton *>(name);
}
QLineEdit *edit(QWidget *dialog, const char *name) {
    return dialog->findChild<QLineEdit *>(name);
}
// Types into an edit as the keyboard would.
void type_into(QLineEdit *e, const QString &text) {
    // With everything selected, one Backspace clears the old text; without this the typed text
    // would join whatever the edit already held.
    e->setFocus();
    e->selectAll();
    key(e, Qt::Key_Backspace);
    kvtest::type_text(e, text);
}
void choose_line(QListWidget *list, const QString &start) {
    // The loop runs to the end, so the last matching line wins, and with no match the current row
    // stays as it was.
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text().startsWith(start)) list->setCurrentRow(i);
}

class ViewsGuiTest : public kvtest::MainWindowTest {
  protected:
    // Filled by the box script during the keyboard walk and checked after it, so that one odd
    // message does not stop the walk.
    std::vector<std::string> messages;

    void SetUp() override {
        // The demo tables must be on disk before the main window starts on them.
        MainWindowTest::SetUp();
        kvtest::set_up_demo(dir.string(), path("KV.INI"));
        start_main("demo", 900, 640);
    }
    // Moves the directory's selection to the table with the Down key.
    void select_in_directory(const std::string &table) {
        // Compares the FILE_NAME field of the record behind the selected row, not the painted
        // text. It tries up to twelve rows. A failed ASSERT here leaves just this helper, not the
        // test that called it.
        DataView *view = directory();
        for (int i = 0; i < 12; ++i) {
            const WindowState &s = *view->logic().state();
            const RowEntry *row = const_cast<WindowState &>(s).selected_row();
            ASSERT_NE(row, nullptr);
            // d4go and f4ref take no table, they act on the current one, so the directory's table
            // is selected anew in each round.
            view->logic().select_own();
            d4go(row->record);
            if (trim_right(f4str(f4ref("FILE_NAME"))) == table) return;
            key(view, Qt::Key_Down);
            QApplication::processEvents();
        }
        FAIL() << table << " is not in the directory";
    }
    void menu_command(QWidget *window, int command) {
        // Actions are found by number: 221 looks for the object named "command221". The enabled
        // check matters because Qt ignores a trigger on a disabled action, which would show up
        // later as a dialog that did not come.
        auto *action = window->findChild<QAction *>(QString("command%1").arg(command));
        ASSERT_NE(action, nullptr) << command;
        ASSERT_TRUE(action->isEnabled()) << command;
        action->trigger();
        QApplication::processEvents();
    }
    std::string field_of(DataView *view, int32_t record, const char *name) {
        // Leaves the window's table current and standing on this record; the trimming lets
        // fixed-width fields compare equal to plain strings.
        view->logic().select_own();
        d4go(record);
        return trim_right(f4str(f4ref(name)));
    }
    std::string selected(DataView *view, const char *name) {
        const WindowState &s = *view->logic().state();
        return field_of(view, s.rows[view->logic().selected_entry()].record, name);
    }
    std::set<std::string> customers_with_orders() {
        std::set<std::string> out;
        dict::DictionaryFile unused;
        // A negative handle means the table did not open; the loop is then skipped and the set
        // stays empty. A customer with several orders goes into the set once.
        const int16_t t = d4use(path("ORDERS.DBF").c_str());
        for (int32_t r = 1; t >= 0 && r <= d4reccount(); ++r) {
            d4go(r);
            out.insert(trim_right(f4str(f4ref("CUSTNO"))));
        }
        if (t >= 0) {
            // d4close acts on the current table, so the handle is selected again first.
            d4select(t);
            d4close();
        }
        return out;
    }
};

TEST_F(ViewsGuiTest, AViewWithTwoColumnsAndAJoinThatFollowsTheKeyboard) {
    const std::set<std::string> with_orders = customers_with_orders();

    // Tables for CUSTOMER: a new view of two columns.
    select_in_directory("CUSTOMER");
    // Lets each dialog be answered once and in order. Its value is printed on failure, so 2 means
    // the definition was filled in but the layout dialog did not come.
    int step = 0;
    ModalScript define([&](QWidget *modal) {
        const QString name = modal->objectName();
        if (name == "TableSelectDialog" && step == 0) {
            step = 1;
            button(modal, "addNew")->click();
        } else if (name == "TableDefDialog" && step == 1) {
            step = 2;
            type_into(edit(modal, "name"), "twocol");
            type_into(edit(modal, "description"), "Customers in two columns");
            auto *index = modal->findChild<QComboBox *>("index");
            index->setCurrentIndex(index->findText("custno"));
            save_screenshot(modal, "views_table_definition");
            button(modal, "ok")->click();
        } else if (name == "TableFieldsDialog" && step == 2) {
            step = 3;
            auto *fields = modal->findChild<QListWidget *>("fieldList");
            choose_line(fields, "001");
            // Selecting the field fills in the column's text, so the first column needs just a
            // heading; the second column types both.
            button(modal, "selectField")->click();
            type_into(edit(modal, "heading"), "Number");
            button(modal, "save")->click();
            type_into(edit(modal, "heading"), "Name");
            type_into(edit(modal, "text"), "NAME");
            button(modal, "save")->click();
            EXPECT_EQ(modal->findChild<QListWidget *>("layoutList")->count(), 2);
            save_screenshot(modal, "views_table_layout");
            button(modal, "exit")->click();
            return true;
        } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            // An unexpected box is reported with its text and then accepted, since a modal box
            // left open would hold up the test.
            ADD_FAILURE() << box->text().toStdString();
            box->accept();
        }
        return false;
    });
    menu_command(main.get(), 221);
    ASSERT_TRUE(define.done()) << step;

    // Open CUSTOMER in the new view.
    ModalScript open([&](QWidget *modal) {
        if (modal->objectName() != "ViewChoiceDialog") return false;
        choose_line(modal->findChild<QListWidget *>("viewList"), "twocol");
        button(modal, "select")->click();
        return true;
    });
    key(directory(), Qt::Key_Return);
    QApplication::processEvents();
    ASSERT_TRUE(open.done());
    ASSERT_EQ(frames().size(), 1u);
    DataWindowFrame *customers = frames().back();
    DataView *parent = customers->view();
    EXPECT_EQ(customers->windowTitle(), "Customers in two columns");
    EXPECT_EQ(parent->logic().state()->view_columns.size(), 2u);
    // To a customer with orders.
    for (int i = 0; i < 30 && !with_orders.count(selected(parent, "CUSTNO")); ++i) key(parent, Qt::Key_Down);
    QApplication::processEvents();

    // Join to the orders through the customer number.
    ModalScript join([&](QWidget *modal) {
        // Two dialogs come one after the other, the join list and then the view choice, so the
        // script reports itself done at the second.
        if (modal->objectName() == "JoinDefDialog") {
            choose_line(modal->findChild<QListWidget *>("joinList"), "orders");
            save_screenshot(modal, "views_join_definition");
            button(modal, "select")->click();
        } else if (modal->objectName() == "ViewChoiceDialog") {
            button(modal, "rawDisplay")->click();
            return true;
        }
        return false;
    });
    menu_command(customers, 361);
    ASSERT_TRUE(join.done());
    ASSERT_EQ(frames().size(), 2u);
    DataWindowFrame *orders = nullptr;
    // The orders window is found by its object name, so the order of the frames does not matter.
    for (DataWindowFrame *f : frames())
        if (f->objectName() == "PMCLJoin") orders = f;
    ASSERT_NE(orders, nullptr);
    EXPECT_EQ(orders->windowTitle().toStdString(), "Join: ORDERS Index ORDCUST");
    DataView *child = orders->view();
    EXPECT_FALSE(customers->findChild<QAction *>("command361")->isEnabled());

    // Move the customers with the keyboard; the orders follow.  A customer
    // without orders says so in a box, and the orders stay.
    int followed = 0;
    // Returns false each time, so it can go on answering boxes for the whole walk.
    ModalScript boxes([&](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            messages.push_back(box->text().toStdString());
            box->accept();
        }
        return false;
    });
    for (int i = 0; i < 8; ++i) {
        parent->setFocus();
        key(parent, Qt::Key_Down);
        QApplication::processEvents();
        // The forced repaint and the event rounds around it let the orders window catch up before
        // its rows are compared.
        parent->repaint();
        QApplication::processEvents();
        const std::string custno = selected(parent, "CUSTNO");
        if (!with_orders.count(custno)) continue;
        const WindowState &cs = *child->logic().state();
        int shown = 0;
        for (const RowEntry &row : cs.rows) {
            // A record number of zero or less marks the end of the filled rows.
            if (row.record <= 0) break;
            EXPECT_EQ(field_of(child, row.record, "CUSTNO"), custno);
            ++shown;
        }
        EXPECT_GT(shown, 0);
        // Equal counts mean that all the customer's orders fit in the window: with three orders,
        // three rows are filled and the count is three.
        EXPECT_EQ(cs.record_count, shown);
        ++followed;
        if (followed == 2) {
            save_screenshot(customers, "views_join_parent");
            save_screenshot(orders, "views_join_child");
        }
    }
    // Customers without orders are skipped above, so this keeps the test from passing on too few
    // real comparisons.
    EXPECT_GE(followed, 3);
    for (const std::string &m : messages) EXPECT_NE(m.find("1155"), std::string::npos) << m;

    // Closing the customers takes the orders with them.
    customers->close();
    QApplication::processEvents();
    EXPECT_TRUE(frames().empty());
}

}  // namespace
}  // namespace kv::app
