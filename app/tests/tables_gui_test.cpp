// A new table defined through the real dialogs, offscreen: four fields and
// two indexes, then opened from the directory and given a record through
// its form.  The files are checked with the engine, python3-dbf and
// dbfread: the header names the code page, the description typed with
// characters outside ASCII is stored in the dictionary's code page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <cstdio>
#include <filesystem>

#include "core/app_state.h"
#include "core/menus.h"
#include "dictionary/dictionary.h"
#include "dictionary/dictionary_file.h"
#include "forms/qt/form_dialogs.h"
#include "gui_test_support.h"
#include "main_window_fixture.h"
#include "kv_test_support.h"
#include "platform/ini_file.h"
#include "platform/password_hash.h"
#include "platform/qt/qt_platform.h"
#include "shell/qt/main_window.h"
#include "shell/qt/program.h"
#include "tables/qt/table_dialogs.h"
#include "tables/table_definition.h"
#include "windows/data_window.h"
#include "windows/qt/choice_dialogs.h"
#include "windows/qt/data_window_widget.h"

namespace kv::app {
namespace {

using kvtest::key;
using kvtest::run_command;
using kvtest::ModalScript;

// Replaces the content of an edit by key events rather than setText, so the widget's own input
// handling runs as it does for a user: Ctrl+A and Delete clear what stands there, then the new
// text is typed. A null edit is a fatal failure, which ends this helper but not the caller.
void retype(QLineEdit *edit, const QString &text) {
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    key(edit, Qt::Key_A, {}, Qt::ControlModifier);
    key(edit, Qt::Key_Delete);
    kvtest::type_text(edit, text);
}

// Finds a widget of the dialog by type and object name. A function with a return value can't use
// ASSERT, so a missing widget is recorded under its name and comes back as null, which retype
// checks before typing.
template <class W>
W *child(QWidget *dialog, const char *name) {
    W *w = dialog->findChild<W *>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Adds an empty dictionary to the main window fixture. The order in SetUp counts: the dictionary
// and the ini file are written first, and the engine's files are closed, so that the main window
// starts on a finished directory with nothing left open.
class TablesGuiTest : public kvtest::MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        std::string error;
        ASSERT_TRUE(dict::create_dictionary(dir.string(), error)) << error;
        d4close_all();
        write_ini("secret");
        start_main("secret", 1000, 700);
    }
};

// A description with characters outside ASCII that Windows-1252 holds.
constexpr const char *kDescription = "Kunden – Adressen & Kreditlimits (€)";

// One row of input for the field dialog. A null length or decimals means that nothing is typed
// into that edit, as for the date and the logical field.
struct FieldTyped {
    const char *name;
    const char *type;  // object name of the type button
    const char *length, *decimals;
};

TEST_F(TablesGuiTest, DefineATableWithFourFieldsAndTwoIndexesThenAddARecord) {
    const FieldTyped fields[] = {{"name", "typeC", "20", nullptr},
                                 {"amount", "typeN", "8", "2"},
                                 {"joined", "typeD", nullptr, nullptr},
                                 {"active", "typeL", nullptr, nullptr}};
    // Both lists are compared as a whole after the run, so a dialog that is missing, extra or out
    // of order fails the test.
    std::vector<std::string> seen;  // the dialogs in the order they came
    std::vector<std::string> boxes;
    // Handles the chain of dialogs by their class. It returns false while more are to come and
    // true from the index dialog, the last one; define.done() is asserted afterwards, so a chain
    // that breaks off early is noticed.
    ModalScript define([&](QWidget *modal) {
        // No box is expected here. One that comes is recorded and answered all the same, since a
        // modal box left open would hold up the run; the check for empty boxes then shows its
        // text.
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            boxes.push_back(box->text().toStdString());
            // button() gives null for a standard button the box doesn't have, so Yes is pressed
            // where there is no Ok.
            box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click()
                                         : box->button(QMessageBox::Yes)->click();
            return false;
        }
        if (qobject_cast<FileDefinitionDialog *>(modal)) {
            seen.push_back(modal->windowTitle().toStdString());
            retype(child<QLineEdit>(modal, "fileName"), "clients");
            retype(child<QLineEdit>(modal, "fileDescription"), kDescription);
            // Typed as "clients": the edit itself turns the name into upper case, and the titles
            // and file names checked later follow from that.
            EXPECT_EQ(child<QLineEdit>(modal, "fileName")->text(), "CLIENTS");
            // Enter presses no button.
            key(child<QLineEdit>(modal, "fileName"), Qt::Key_Return);
            EXPECT_TRUE(modal->isVisible());
            kvtest::save_screenshot(modal, "tables_file_definition");
            child<QPushButton>(modal, "ok")->click();
            return false;
        }
        if (qobject_cast<FieldDefinitionDialog *>(modal)) {
            seen.push_back(modal->windowTitle().toStdString());
            // A name followed by Enter must neither close the dialog nor save a field, hence the
            // count of 0. The text "first" is replaced when the loop types its first name.
            retype(child<QLineEdit>(modal, "fieldName"), "first");
            key(child<QLineEdit>(modal, "fieldName"), Qt::Key_Return);
            EXPECT_TRUE(modal->isVisible());
            EXPECT_EQ(child<QListWidget>(modal, "fieldList")->count(), 0);
            for (const FieldTyped &f : fields) {
                retype(child<QLineEdit>(modal, "fieldName"), f.name);
                child<QRadioButton>(modal, f.type)->click();
                if (f.length) retype(child<QLineEdit>(modal, "length"), f.length);
                if (f.decimals) retype(child<QLineEdit>(modal, "decimals"), f.decimals);
                child<QPushButton>(modal, "save")->click();
            }
            EXPECT_EQ(child<QListWidget>(modal, "fieldList")->count(), 4);
            // The sequence offered for a fifth field. 008 after four saved fields fits steps of
            // two from 000: 000, 002, 004, 006, then 008.
            EXPECT_EQ(child<QLineEdit>(modal, "sequence")->text(), "008");
            kvtest::save_screenshot(modal, "tables_field_definition");
            child<QPushButton>(modal, "exit")->click();
            return false;
        }
        if (qobject_cast<IndexMaintenanceDialog *>(modal)) {
            seen.push_back(modal->windowTitle().toStdString());
            // DTOS turns the date into yyyymmdd text, so the keys sort by time, and UPPER makes
            // the name order independent of case.
            const std::pair<const char *, const char *> indexes[] = {{"cliname", "UPPER(NAME)"},
                                                                     {"clijoin", "DTOS(JOINED)"}};
            for (const auto &[name, expression] : indexes) {
                // Add is pressed only while it is enabled, so the loop works both when the dialog
                // already accepts a new index and when it has to be asked for one.
                if (child<QPushButton>(modal, "add")->isEnabled())
                    child<QPushButton>(modal, "add")->click();
                retype(child<QLineEdit>(modal, "indexName"), name);
                retype(child<QLineEdit>(modal, "indexExpression"), expression);
                child<QPushButton>(modal, "make")->click();
            }
            EXPECT_EQ(child<QListWidget>(modal, "indexList")->count(), 2);
            kvtest::save_screenshot(modal, "tables_index_maintenance");
            child<QPushButton>(modal, "exit")->click();
            return true;
        }
        return false;
    });
    // The script has to exist before the trigger, because the dialogs run their own event loops
    // and must find it waiting.
    main->command_action(cmd::new_file)->trigger();
    QApplication::processEvents();
    ASSERT_TRUE(define.done());
    EXPECT_EQ(boxes, std::vector<std::string>{});
    // The table name appears padded to the dictionary's eight characters, which is where the blank
    // at the end of two titles comes from.
    EXPECT_EQ(seen, (std::vector<std::string>{"File Definition", "Field Definition: CLIENTS ",
                                              "Index Utility: CLIENTS "}));

    // Open it from the directory: choose the name index, say Yes to adding
    // records, and fill the form.
    // The new table sorts first and is shown: every row fits the window.
    ASSERT_TRUE(select_in_directory("CLIENTS"));
    // The form may come up straight after the answer to the empty file question, or only on the
    // add command. The flag tells the two apart, so that exactly one record is added.
    bool form_filled = false;
    ModalScript open([&](QWidget *modal) {
        if (auto *choice = qobject_cast<IndexChoiceDialog *>(modal)) {
            for (int i = 0; i < choice->list()->count(); ++i)
                if (choice->list()->item(i)->text().startsWith("cliname"))
                    choice->list()->setCurrentRow(i);
            // text() includes the ampersand that marks the shortcut key, so the button is compared
            // with "&OK".
            for (QPushButton *b : choice->findChildren<QPushButton *>())
                if (b->text() == "&OK") b->click();
            return false;
        }
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            boxes.push_back(box->text().toStdString());
            // Yes is tried before Ok, the other way round from the first script, because the
            // question about adding records has to be accepted.
            box->button(QMessageBox::Yes) ? box->button(QMessageBox::Yes)->click()
                                          : box->button(QMessageBox::Ok)->click();
            return false;
        }
        if (qobject_cast<forms::FormPageDialog *>(modal)) {
            // The form's edits carry the field names in upper case. The date is typed as month,
            // day and two-digit year: 12/10/85 is stored as 19851210.
            retype(child<QLineEdit>(modal, "NAME"), "Zoë Lovelace");
            retype(child<QLineEdit>(modal, "AMOUNT"), "1234.5");
            retype(child<QLineEdit>(modal, "JOINED"), "12/10/85");
            retype(child<QLineEdit>(modal, "ACTIVE"), "T");
            kvtest::save_screenshot(modal, "tables_new_record");
            child<QPushButton>(modal, "ok")->click();
            form_filled = true;
            return true;
        }
        return false;
    });
    key(directory(), Qt::Key_Return);
    QApplication::processEvents();
    DataWindowFrame *frame = nullptr;
    // The list of top-level widgets holds hidden ones too, so only a visible frame is taken.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *f = qobject_cast<DataWindowFrame *>(w); f && f->isVisible()) frame = f;
    ASSERT_NE(frame, nullptr);
    if (!form_filled) {
        frame->command_action(wcmd::add)->trigger();
        QApplication::processEvents();
    }
    ASSERT_TRUE(open.done());
    // A single entry also shows that saving the record raised no message.
    EXPECT_EQ(boxes, std::vector<std::string>{"File empty. Add records?"});
    // The directory shows the description as it was typed (in lower case).
    EXPECT_EQ(directory_text("clients", 1), QString(kDescription).toLower());
    // The frame, the main window and the engine's files are closed in this order before the test
    // opens the same files itself, so what follows is read from disk and not from a window.
    frame->close();
    QApplication::processEvents();
    main.reset();
    d4close_all();

    // The table on disk, in sequence order, with the record.
    const std::string table = existing_data_file("CLIENTS", ".dbf");
    ASSERT_FALSE(table.empty());
    ASSERT_GE(d4use(table.c_str()), 0);
    ASSERT_EQ(f4num_fields(), 4);
    const char *names[] = {"NAME", "AMOUNT", "JOINED", "ACTIVE"};
    const char types[] = {'C', 'N', 'D', 'L'};
    for (int16_t i = 0; i < 4; ++i) {
        // f4j_ref counts fields from 1, the arrays from 0.
        EXPECT_STREQ(f4name(f4j_ref(i + 1)), names[i]);
        EXPECT_EQ(f4type(f4j_ref(i + 1)), types[i]);
    }
    ASSERT_EQ(d4reccount(), 1);
    d4go(1);
    // The raw field, 20 bytes wide: 12 for the name and 8 blanks. The letter ë is the single byte
    // EB in Windows-1252, where UTF-8 would take two bytes and leave one blank fewer.
    EXPECT_EQ(std::string(f4str(f4ref("NAME"))), "Zo\xEB Lovelace        ");
    // Right-aligned in width 8 with two decimals: 1234.5 becomes 1234.50, seven characters after
    // one blank.
    EXPECT_EQ(std::string(f4str(f4ref("AMOUNT"))), " 1234.50");
    EXPECT_EQ(std::string(f4str(f4ref("JOINED"))), "19851210");
    EXPECT_EQ(std::string(f4str(f4ref("ACTIVE"))), "T");
    for (const char *n : {"CLINAME", "CLIJOIN"}) {
        const std::string file = existing_data_file(n, ".ntx");
        ASSERT_FALSE(file.empty()) << n;
        // Opened while CLIENTS is still in use, so that the index can be checked against its
        // records.
        const int16_t index = i4open(file.c_str());
        ASSERT_GE(index, 0);
        EXPECT_EQ(i4check(index), 0) << n;
    }
    d4close_all();

    // The dictionary rows.
    dict::DictionaryFile files, indexes, field_rows;
    ASSERT_TRUE(files.open(dir.string(), dict::Table::files));
    const auto file_rows = files.rows<dict::FileRow>("CLIENTS ");
    ASSERT_EQ(file_rows.size(), 1u);
    // The dictionary class hands the text back as UTF-8, equal to what was typed. The bytes in the
    // file need the separate look through the engine below.
    EXPECT_EQ(file_rows[0].description, kDescription);
    // Stored in the dictionary's code page (Windows-1252), not as UTF-8.
    ASSERT_GE(d4use(existing_data_file("KVFILES", ".dbf").c_str()), 0);
    bool stored = false;
    for (int32_t r = 1; r <= d4reccount(); ++r) {
        d4go(r);
        // rfind with position 0 is a test for a prefix, so the blanks that pad both fields don't
        // matter. In Windows-1252 the dash is byte 96 and the euro sign byte 80.
        if (std::string(f4str(f4ref("FILE_NAME"))).rfind("CLIENTS", 0) == 0)
            stored = std::string(f4str(f4ref("FILE_DESC"))).rfind(
                         "Kunden \x96 Adressen & Kreditlimits (\x80)", 0) == 0;
    }
    EXPECT_TRUE(stored);
    // Closes just the table opened for this look; the dictionary file opened above is closed at
    // the end with the other two.
    d4close();
    ASSERT_TRUE(indexes.open(dir.string(), dict::Table::index));
    const auto index_rows = indexes.rows<dict::IndexRow>("CLIENTS ");
    ASSERT_EQ(index_rows.size(), 2u);
    // The rows come in order of name, not of creation: CLIJOIN was made second but stands first.
    EXPECT_EQ(index_rows[0].name, "CLIJOIN");
    EXPECT_EQ(index_rows[0].expression, "DTOS(JOINED)");
    EXPECT_EQ(index_rows[1].name, "CLINAME");
    ASSERT_TRUE(field_rows.open(dir.string(), dict::Table::fields));
    const auto defined = field_rows.rows<dict::FieldRow>("CLIENTS ");
    ASSERT_EQ(defined.size(), 4u);
    EXPECT_EQ(defined[1].name, "AMOUNT");
    EXPECT_EQ(defined[1].decimals, 2);
    files.close();
    indexes.close();
    field_rows.close();

    // Another program reads the same table.
    if (run_command("/usr/bin/python3 -c 'import dbf' 2>&1").find("(failed)") != std::string::npos)
        GTEST_SKIP() << "python3-dbf is not installed";
    // The library returns Python values rather than field text: the amount loses its padding, the
    // date prints in ISO form and T becomes True.
    const std::string read = run_command(
        "/usr/bin/python3 -c \"import dbf; t = dbf.Table('" + table +
        "'); t.open(); r = t[0]; print(len(t), r.name.strip(), r.amount, r.joined, r.active)\"");
    EXPECT_EQ(read, "1 Zoë Lovelace 1234.5 1985-12-10 True\n");
    // The header names the code page (byte 29: 0x03, Windows-1252), so
    // dbfread decodes the accented letter without being told.
    if (run_command("/usr/bin/python3 -c 'import dbfread' 2>&1").find("(failed)") != std::string::npos)
        GTEST_SKIP() << "dbfread is not installed";
    // No encoding is passed, so it has to come from the header, and "strict" makes a byte that
    // can't be decoded an error instead of a replacement character.
    EXPECT_EQ(run_command("/usr/bin/python3 -c \"import dbfread; t = dbfread.DBF('" + table +
                  "', char_decode_errors='strict'); print(t.encoding, [r['NAME'] for r in t])\""),
              "cp1252 ['Zoë Lovelace']\n");
    EXPECT_EQ(std::filesystem::path(table).filename(), "CLIENTS.DBF");
}

}  // namespace
}  // namespace kv::app
