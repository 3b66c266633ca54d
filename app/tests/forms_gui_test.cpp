// The record commands on the real widgets, offscreen: a table opened from
// the directory, a record updated through the form with the keyboard, one
// added, one deleted, a field edited in place, a search, a filter and a
// pack; the table and its indexes are then checked with the engine.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

#include "core/app_state.h"
#include "core/menus.h"
#include "dictionary/dictionary.h"
#include "forms/qt/form_dialogs.h"
#include "forms/record_commands.h"
#include "forms_test_support.h"
#include "gui_test_support.h"
#include "main_window_fixture.h"
#include "platform/ini_file.h"
#include "platform/password_hash.h"
#include "platform/qt/qt_platform.h"
#include "shell/qt/main_window.h"
#include "shell/qt/program.h"
#include "shell/qt/sign_on_dialog.h"
#include "windows/data_window.h"
#include "windows/qt/choice_dialogs.h"
#include "windows/qt/data_window_widget.h"

namespace kv::app {
namespace {

using kvtest::key;
using kvtest::ModalScript;
using kvtest::type_text;

// Replaces the text of a line edit as the keyboard would: select all, type.
void retype(QLineEdit *edit, const QString &text) {
    // A fatal assertion leaves only this helper. The test is marked as failed, but the script that
    // called it runs on with its next line.
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    // The old text goes by key events and not by setText, so whatever listens for typed changes
    // sees the empty text first and then the new text.
    key(edit, Qt::Key_A, {}, Qt::ControlModifier);
    key(edit, Qt::Key_Delete);
    type_text(edit, text);
}

// Finds the button by its object name at any depth below the dialog. The result is null when no
// child has that name, and the callers use it at once, so the name must exist.
QPushButton *button(QWidget *dialog, const char *name) {
    return dialog->findChild<QPushButton *>(name);
}

// Answers a message box with its OK (or Yes) button; its text is kept.
bool answer_box(QWidget *modal, std::vector<std::string> &texts) {
    // False means that the modal is something else and was left untouched. A script can therefore
    // try this first and then look for its own dialog, as the filter script does.
    auto *box = qobject_cast<QMessageBox *>(modal);
    if (!box) return false;
    // The text is taken before the click, because the click closes the box.
    texts.push_back(box->text().toStdString());
    QAbstractButton *ok = box->button(QMessageBox::Ok);
    if (!ok) ok = box->button(QMessageBox::Yes);
    ok->click();
    return true;
}

class FormsGuiTest : public kvtest::MainWindowTest {
  protected:

    void SetUp() override {
        MainWindowTest::SetUp();
        const std::string d = dir.string();
        std::string error;
        ASSERT_TRUE(dict::create_dictionary(d, error)) << error;
        std::vector<kvtest::Row> rows = kvtest::people(40);
        rows[6][0] = "Blacksmith Ann";
        kvtest::make_table(path("PEOPLE.DBF"), kvtest::person_fields(), rows,
                           kvtest::IndexList{{path("PNAME.NTX"), "UPPER(NAME)"},
                                             {path("PCITY.NTX"), "CITY"}});
        {
            dict::Dictionary dictionary;
            ASSERT_TRUE(dictionary.open(d)) << dictionary.error();
            dict::FileRow entry{0, "PEOPLE", "People"};
            ASSERT_TRUE(dictionary.register_table(
                entry, kvtest::field_rows(kvtest::person_fields()),
                {{0, "", "PNAME", "UPPER(NAME)"}, {0, "", "PCITY", "CITY"}}));
        }
        d4close_all();
        write_ini("secret");
        start_main("secret", 1000, 700);
    }

    void select_people() { select_in_directory("PEOPLE"); }
    // Opens PEOPLE with the name index.
    DataWindowFrame *open_people() { return open_with_index("PEOPLE", "pname"); }
    // Both indexes of the open table follow its records; the table is closed.
    void expect_indexes_check() {
        for (const char *index : {"PNAME.NTX", "PCITY.NTX"}) {
            const int16_t i = i4open(path(index).c_str());
            ASSERT_GE(i, 0);
            EXPECT_EQ(i4check(i), 0) << index;
        }
        d4close();
    }
    std::string field(int32_t record, const char *name) {
        const int16_t before = d4select(-1);
        const int16_t table = d4ref(path("PEOPLE.DBF").c_str());
        d4select(table);
        d4go(record);
        std::string text = f4str(f4ref(name));
        text.erase(text.find_last_not_of(' ') + 1);
        d4unlock(-1);
        d4select(before);
        return text;
    }
};

TEST_F(FormsGuiTest, UpdateAddDeleteAndFieldEditThroughTheWidgets) {
    DataWindowFrame *frame = open_people();
    ASSERT_NE(frame, nullptr);
    DataView *view = frame->view();
    DataWindow &w = view->logic();
    const WindowState &s = *w.state();
    const int32_t first = s.rows[0].record;

    // Enter opens the form on the selected record; the keyboard changes it.
    ModalScript update([&](QWidget *modal) {
        if (!qobject_cast<forms::FormPageDialog *>(modal)) return false;
        EXPECT_EQ(modal->windowTitle(), "Field Edit 1 of 1: PEOPLE");
        auto *name = modal->findChild<QLineEdit *>("NAME");
        EXPECT_EQ(name->text().toStdString(), field(first, "NAME"));
        retype(name, "Aaron Able");
        retype(modal->findChild<QLineEdit *>("AMOUNT"), "12.345");
        kvtest::save_screenshot(modal, "forms_update_page");
        button(modal, "ok")->click();
        return true;
    });
    key(view, Qt::Key_Return);
    QApplication::processEvents();
    ASSERT_TRUE(update.done());
    EXPECT_EQ(field(first, "NAME"), "Aaron Able");
    EXPECT_EQ(field(first, "AMOUNT"), "   12.34");

    // Add: a new record through an empty form.
    ModalScript add([&](QWidget *modal) {
        if (!qobject_cast<forms::FormPageDialog *>(modal)) return false;
        EXPECT_EQ(modal->findChild<QLineEdit *>("NAME")->text(), "");
        retype(modal->findChild<QLineEdit *>("NAME"), "Zed Newman");
        retype(modal->findChild<QLineEdit *>("CITY"), "YORK");
        button(modal, "ok")->click();
        return true;
    });
    frame->command_action(wcmd::add)->trigger();
    QApplication::processEvents();
    ASSERT_TRUE(add.done());
    EXPECT_EQ(s.record_count, 41);
    EXPECT_EQ(field(41, "NAME"), "Zed Newman");
    // The new record is selected; Home goes back to the top.
    const RowEntry *added = w.state()->selected_row();
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->record, 41);
    w.key_down(NavigationKey::home, false);
    QApplication::processEvents();
    ASSERT_EQ(s.rows[0].record, first);
    ASSERT_TRUE(s.rows[0].selected);

    // Delete the first row's record: the next one becomes the first row.
    const int32_t second = s.rows[1].record;
    std::vector<std::string> boxes;
    ModalScript confirm([&](QWidget *modal) { return answer_box(modal, boxes); });
    frame->command_action(wcmd::remove)->trigger();
    QApplication::processEvents();
    ASSERT_TRUE(confirm.done());
    EXPECT_EQ(boxes, std::vector<std::string>{forms::kConfirmDelete});
    EXPECT_EQ(s.rows[0].record, second);

    // A double click on the city of the current row edits it in place.
    const int32_t current = s.rows[0].record;
    const int city_x = s.col_x[1] + 4 - s.hscroll_pos * app().cell_width;
    ModalScript edit([&](QWidget *modal) {
        if (!qobject_cast<forms::FieldEditDialog *>(modal)) return false;
        auto *line = modal->findChild<QLineEdit *>("fieldEdit");
        EXPECT_EQ(line->text().toStdString(), field(current, "CITY"));
        retype(line, "PARIS");
        kvtest::save_screenshot(modal, "forms_field_edit");
        for (QAction *a : modal->findChildren<QAction *>())
            if (a->text() == "&Ok") a->trigger();
        return true;
    });
    kvtest::mouse(view, QEvent::MouseButtonPress, city_x, s.rows[0].y + 2);
    kvtest::mouse(view, QEvent::MouseButtonRelease, city_x, s.rows[0].y + 2);
    kvtest::mouse(view, QEvent::MouseButtonDblClick, city_x, s.rows[0].y + 2);
    QApplication::processEvents();
    ASSERT_TRUE(edit.done());
    EXPECT_EQ(field(current, "CITY"), "PARIS");
    EXPECT_FALSE(app().field_edit_active);
    kvtest::save_screenshot(frame, "forms_after_edits");
    frame->close();
    QApplication::processEvents();

    // On disk: the deleted record is marked, every index checks out.
    ASSERT_GE(d4use(path("PEOPLE.DBF").c_str()), 0);
    EXPECT_EQ(d4reccount(), 41);
    d4go(first);
    EXPECT_EQ(d4deleted(), 1);
    expect_indexes_check();
}

// The form has no default button: Enter in an edit leaves it open, Enter
// on the button that has the focus presses that button.
TEST_F(FormsGuiTest, EnterPressesTheFocusedFormButtonOnly) {
    DataWindowFrame *frame = open_people();
    ASSERT_NE(frame, nullptr);
    const WindowState &s = *frame->view()->logic().state();
    const int32_t first = s.rows[0].record;
    const std::string before = field(first, "NAME");

    // Cancel has to come first: it expects the original name, which the OK case then overwrites
    // for good.
    const struct {
        const char *focus;
        const char *stored;
    } cases[] = {{"cancel", nullptr}, {"ok", "Enter Pressed"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.focus);
        bool open_after_edit_enter = false, still_open = false;
        ModalScript update([&](QWidget *modal) {
            if (!qobject_cast<forms::FormPageDialog *>(modal)) return false;
            auto *name = modal->findChild<QLineEdit *>("NAME");
            retype(name, "Enter Pressed");
            key(name, Qt::Key_Return);
            QApplication::processEvents();
            open_after_edit_enter = modal->isVisible();
            QPushButton *target = button(modal, c.focus);
            target->setFocus();
            key(target, Qt::Key_Return);
            QApplication::processEvents();
            still_open = modal->isVisible();
            // If the button did not close the form, it is rejected here, so the modal dialog ends
            // and the test fails instead of hanging.
            if (still_open) qobject_cast<QDialog *>(modal)->reject();
            return true;
        });
        frame->command_action(wcmd::update)->trigger();
        QApplication::processEvents();
        ASSERT_TRUE(update.done());
        EXPECT_TRUE(open_after_edit_enter);
        EXPECT_FALSE(still_open);
        EXPECT_EQ(field(first, "NAME"), c.stored ? c.stored : before);
    }
    frame->close();
    QApplication::processEvents();
}

TEST_F(FormsGuiTest, SearchFilterAndPackThroughTheWidgets) {
    DataWindowFrame *frame = open_people();
    ASSERT_NE(frame, nullptr);
    DataWindow &w = frame->view()->logic();
    const WindowState &s = *w.state();

    // The search finds "Blacksmith Ann" (record 7) for "SMITH" typed.
    ModalScript search([&](QWidget *modal) {
        if (!qobject_cast<forms::SearchDialog *>(modal)) return false;
        auto *edit = modal->findChild<QLineEdit *>("searchText");
        retype(edit, "SMITH");
        // The edit turns typed capitals into small letters, and the search still finds the text in
        // the middle of a name.
        EXPECT_EQ(edit->text(), "smith");
        kvtest::save_screenshot(modal, "forms_search");
        button(modal, "ok")->click();
        return true;
    });
    frame->command_action(wcmd::search)->trigger();
    QApplication::processEvents();
    ASSERT_TRUE(search.done());
    int selected = -1;
    for (size_t i = 0; i < s.rows.size(); ++i)
        if (s.rows[i].selected) selected = static_cast<int>(i);
    // Guards the index below: with no selected row, selected would still be -1.
    ASSERT_GE(selected, 0);
    EXPECT_EQ(s.rows[selected].record, 7);

    // A filter nobody passes: 1144, and the window stays unfiltered.
    std::vector<std::string> boxes;
    ModalScript filter([&](QWidget *modal) {
        // The dialog first, then the error box that ends the script.
        if (answer_box(modal, boxes)) return true;
        if (!qobject_cast<forms::FilterDialog *>(modal)) return false;
        retype(modal->findChild<QLineEdit *>("filterText"), "AMOUNT > 99999");
        kvtest::save_screenshot(modal, "forms_filter");
        button(modal, "setFilter")->click();
        // False keeps the script alive after the filter dialog, so that it also answers the error
        // box that follows.
        return false;
    });
    frame->command_action(wcmd::filter)->trigger();
    QApplication::processEvents();
    ASSERT_TRUE(filter.done());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("1144"), std::string::npos);
    EXPECT_TRUE(s.filter_expr.empty());
    EXPECT_EQ(s.rows[0].record, w.state()->top_recno);

    // Delete one record, close the window and pack the table from the
    // directory through the pack dialog.
    std::vector<std::string> confirm_boxes;
    ModalScript confirm([&](QWidget *modal) { return answer_box(modal, confirm_boxes); });
    frame->command_action(wcmd::remove)->trigger();
    QApplication::processEvents();
    ASSERT_TRUE(confirm.done());
    // The data window is closed first, and PEOPLE is selected again, because the pack command
    // works from the directory's selected row.
    frame->close();
    QApplication::processEvents();
    select_people();
    ModalScript pack([&](QWidget *modal) {
        if (!qobject_cast<forms::PackDialog *>(modal)) return false;
        EXPECT_EQ(modal->findChild<QLabel *>("packName")->text(), "PEOPLE");
        kvtest::save_screenshot(modal, "forms_pack");
        button(modal, "startPack")->click();
        return true;
    });
    main->command_action(cmd::pack)->trigger();
    QApplication::processEvents();
    ASSERT_TRUE(pack.done());
    ASSERT_GE(d4use(path("PEOPLE.DBF").c_str()), 0);
    // The 40 people less the deleted one. Records behind the gap move down by one number, so the
    // indexes pass the check only if their entries follow.
    EXPECT_EQ(d4reccount(), 39);
    expect_indexes_check();
}

// The filter in force is shown in the title and stays when a new one is
// refused (1144), when the dialog is left with Escape, and when Set is
// pressed with nothing typed; Remove Filter drops it.
TEST_F(FormsGuiTest, TheFilterInForceIsShownAndKeptUntilRemoved) {
    DataWindowFrame *frame = open_people();
    ASSERT_NE(frame, nullptr);
    DataWindow &w = frame->view()->logic();
    const std::string plain = frame->windowTitle().toStdString();
    const auto run_filter = [&](std::function<void(QWidget *)> act) {
        std::vector<std::string> boxes;
        bool dialog_seen = false;
        ModalScript script([&](QWidget *modal) {
            if (answer_box(modal, boxes)) return true;
            if (!qobject_cast<forms::FilterDialog *>(modal) || dialog_seen) return false;
            dialog_seen = true;
            act(modal);
            return false;
        });
        frame->command_action(wcmd::filter)->trigger();
        QApplication::processEvents();
        EXPECT_TRUE(dialog_seen);
        return boxes;
    };
    run_filter([](QWidget *modal) {
        retype(modal->findChild<QLineEdit *>("filterText"), "CITY = 'LEEDS'");
        button(modal, "setFilter")->click();
    });
    ASSERT_EQ(w.state()->filter_expr, "CITY = 'LEEDS'");
    const std::vector<int32_t> leeds = [&] {
        std::vector<int32_t> r;
        for (const RowEntry &row : w.state()->rows)
            if (row.record > 0) r.push_back(row.record);
        return r;
    }();
    QApplication::processEvents();
    EXPECT_EQ(frame->windowTitle().toStdString(), plain + " - filter: CITY = 'LEEDS'");

    const std::vector<std::string> refused = run_filter([](QWidget *modal) {
        retype(modal->findChild<QLineEdit *>("filterText"), "AMOUNT > 99999");
        button(modal, "setFilter")->click();
    });
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].find("1144"), std::string::npos);
    EXPECT_EQ(w.state()->filter_expr, "CITY = 'LEEDS'");
    EXPECT_EQ(w.state()->rows[0].record, leeds[0]);

    run_filter([](QWidget *modal) {
        retype(modal->findChild<QLineEdit *>("filterText"), "CITY = ");
        key(modal->findChild<QLineEdit *>("filterText"), Qt::Key_Escape);
    });
    EXPECT_EQ(w.state()->filter_expr, "CITY = 'LEEDS'");
    run_filter([](QWidget *modal) {
        retype(modal->findChild<QLineEdit *>("filterText"), "");
        button(modal, "setFilter")->click();
    });
    EXPECT_EQ(w.state()->filter_expr, "CITY = 'LEEDS'");
    QApplication::processEvents();
    EXPECT_EQ(frame->windowTitle().toStdString(), plain + " - filter: CITY = 'LEEDS'");

    run_filter([](QWidget *modal) { button(modal, "removeFilter")->click(); });
    EXPECT_TRUE(w.state()->filter_expr.empty());
    QApplication::processEvents();
    EXPECT_EQ(frame->windowTitle().toStdString(), plain);
    frame->close();
    QApplication::processEvents();
}

}  // namespace
}  // namespace kv::app
