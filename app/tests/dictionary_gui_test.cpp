// The directory's Import and Delete commands on the real widgets, offscreen:
// a table written by another program is imported with two indexes through
// dialogs 189, 190 and 192, then deleted with every box of dialog 199; the
// data directory and the dictionary are checked afterwards.
#include <gtest/gtest.h>
#include <strings.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "core/app_state.h"
#include "core/menus.h"
#include "dictionary/demo_data.h"
#include "dictionary/dictionary.h"
#include "dictionary/keys.h"
#include "directory/qt/maintenance_dialogs.h"
#include "forms_test_support.h"
#include "gui_test_support.h"
#include "main_window_fixture.h"
#include "platform/ini_file.h"
#include "platform/password_hash.h"
#include "platform/qt/qt_platform.h"
#include "shell/qt/main_window.h"
#include "shell/qt/program.h"
#include "tables/qt/table_dialogs.h"
#include "directory/structure_window.h"
#include "windows/data_window.h"
#include "windows/qt/data_window_widget.h"

namespace kv::app {
namespace {

using kvtest::ModalScript;

// Each test starts from a newly created dictionary in `dir` with no table open in the engine.
// SetUp does not open the main window: a test first writes its tables, closes them and only then
// calls start(), so the program meets them as finished files. write_ini here and start_main in
// start() are given the same word, so the two change together.
class DictionaryGuiTest : public kvtest::MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        std::string error;
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // half-made dictionary.
        ASSERT_TRUE(dict::create_dictionary(dir.string(), error)) << error;
        d4close_all();
        write_ini("secret");
    }
    void start() { start_main("secret", 1000, 700); }
    // Selects the directory row of the table; false when it is not shown.
    bool select(const std::string &name) {
        // Walks the rows the directory shows now and ends at the first one without a record
        // number, so a table outside the visible rows is not found. The name must match in case
        // too: "PARTS", not "parts".
        DataView *view = directory();
        const WindowState &s = *view->logic().state();
        for (size_t i = 0; i < s.rows.size() && s.rows[i].record > 0; ++i) {
            // The d4 and f4 calls work on the selected table. The directory's own table is
            // therefore selected before each move and read, whatever was selected earlier.
            view->logic().select_own();
            d4go(s.rows[i].record);
            if (dict::trim_right(f4str(f4ref("FILE_NAME"))) == name) {
                view->logic().select_row(i);
                return true;
            }
        }
        // After a failed search the directory's table stands on the last row looked at, not on the
        // row it had before.
        return false;
    }
    // Snapshot of the data directory by name only: contents are not compared and subdirectories
    // are not entered. The sorted set makes two snapshots comparable whatever order the file
    // system lists them in.
    std::set<std::string> files() const {
        std::set<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(dir))
            names.insert(e.path().filename().string());
        return names;
    }
    // Rows of the table in a dictionary table; one the program holds open
    // (the directory's kvfiles) is read through its own pair and left open.
    size_t rows_of(dict::Table t, const std::string &name) {
        const std::string base = path(dict::layout(t).base_name);
        // Only asks for the current selection, which is put back at the end so that a count in the
        // middle of a test does not disturb the program's own selection.
        const int16_t before = d4select(-1);
        const int16_t table = d4ref((base + ".dbf").c_str());
        const int16_t index = i4ref((base + ".ntx").c_str());
        dict::DictionaryFile f;
        // Both numbers must be valid to attach. When the table or its index is not open, the pair
        // is opened afresh from the directory.
        if (table >= 0 && index >= 0) {
            EXPECT_TRUE(f.attach(t, table, index)) << f.error();
        } else {
            EXPECT_TRUE(f.open(dir.string(), t)) << f.error();
        }
        const size_t n = f.scan(dict::table_key(name)).size();
        f.close();
        // Restored last, since opening and closing files may move the selection. A negative number
        // means that nothing was selected, so there is nothing to restore.
        if (before >= 0) d4select(before);
        return n;
    }
};

// Clicks once the script's own turn is over: the click may open a nested
// modal dialog, which the script must be free to act on.
void click_later(QAbstractButton *button) {
    // A fatal assertion leaves only this helper. The calling script goes on, and a missing button
    // is reported instead of being dereferenced.
    ASSERT_NE(button, nullptr);
    // The click is posted to the event loop and this call returns at once, before the button
    // reacts.
    QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
}

// Works through focus, selection and the Delete key instead of setText, so the dialog sees an edit
// made by a user. Old text is removed first; otherwise the new text would be added to it.
void retype(QLineEdit *edit, const QString &text) {
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    edit->selectAll();
    kvtest::key(edit, Qt::Key_Delete);
    kvtest::type_text(edit, text);
}

TEST_F(DictionaryGuiTest, ImportATableOfAnotherProgramWithTwoIndexesThenDeleteItWholly) {
    // The table comes from python3-dbf when it is installed, else from the
    // byte-level fixture writer, which writes headers as other programs do.
    const bool peer = std::system("/usr/bin/python3 -c 'import dbf' >/dev/null 2>&1") == 0;
    if (peer) {
        // The script keeps real line breaks inside the quotes because a Python `for` cannot follow
        // a semicolon on the same line. The directory stands in single quotes for the shell, so
        // its path must not contain one.
        const std::string script =
            "cd '" + dir.string() +
            "' && /usr/bin/python3 -c \"import dbf\nt = dbf.Table('parts.dbf', "
            "'PARTNO C(6); DESCR C(20); PRICE N(8,2)', dbf_type='db3')\n"
            "t.open(dbf.READ_WRITE)\nfor r in [('P1', 'Bolt', 1.25), ('P2', 'Nut', 0.5)]: "
            "t.append(r)\nt.close()\"";
        ASSERT_EQ(std::system(script.c_str()), 0);
    } else {
        // Same three fields and two records as in the Python branch, since the checks below do not
        // ask which of them wrote the table.
        kvtest::make_table(path("parts.dbf"),
                           {kvtest::field("PARTNO", 'C', 6), kvtest::field("DESCR", 'C', 20),
                            kvtest::field("PRICE", 'N', 8, 2)},
                           {{"P1", "Bolt", "1.25"}, {"P2", "Nut", "0.50"}});
    }
    ASSERT_GE(d4use(path("parts.dbf").c_str()), 0);
    // Both indexes are built on the table just opened, one on a plain field and one on an
    // expression, and then closed, so the import has to find and open them itself.
    ASSERT_GE(i4index(path("partno.ntx").c_str(), "PARTNO", 0, 0), 0);
    ASSERT_GE(i4index(path("partdesc.ntx").c_str(), "UPPER(DESCR)", 0, 0), 0);
    d4close_all();
    // Taken after the indexes are built, so it holds parts.dbf and both .ntx files. The import
    // must leave this set as it is; the deletion must leave it less those three.
    const std::set<std::string> before = files();
    start();

    int field_dialogs = 0;
    bool indexes_done = false;
    std::vector<std::string> added;
    int table_dialogs = 0;
    // Called for each modal dialog that comes up and chooses its answer by the dialog's type. It
    // returns false while more dialogs are expected and true once the index dialog has been left,
    // which ends the import.
    ModalScript import([&](QWidget *modal) {
        if (auto *d = qobject_cast<ImportTableDialog *>(modal)) {
            // Between two field dialogs the table dialog is active again for a
            // moment: it is filled in once only.
            if (table_dialogs++ > 0) return false;
            auto *list = d->findChild<QListWidget *>("importFiles");
            // Choosing the row is what fills the name field, as the next check shows; nothing is
            // typed there.
            for (int i = 0; i < list->count(); ++i)
                if (list->item(i)->text() == "parts.dbf") list->setCurrentRow(i);
            EXPECT_EQ(d->findChild<QLineEdit *>("importName")->text(), "parts.dbf");
            retype(d->findChild<QLineEdit *>("importDescription"), "Spare parts – prices in €");
            kvtest::save_screenshot(d, "import_table");
            click_later(d->findChild<QPushButton *>("ok"));
            return false;
        }
        if (auto *d = qobject_cast<ImportFieldDialog *>(modal)) {
            // Only the first field, PARTNO, gets a description. The other two are accepted as they
            // come, and the count must end at three, one dialog for each field of the table.
            if (field_dialogs++ == 0) {
                EXPECT_EQ(d->windowTitle(), "Import Field Definition: PARTS");
                retype(d->findChild<QLineEdit *>("field151"), "Part number");
                kvtest::save_screenshot(d, "import_field");
            }
            click_later(d->findChild<QPushButton *>("ok"));
            return false;
        }
        if (auto *d = qobject_cast<ImportIndexDialog *>(modal)) {
            EXPECT_EQ(d->windowTitle(), "Select Import Ntx for PARTS");
            // The second name is typed in capitals although the file on disk is in small letters,
            // so the import must find it regardless of case. Both appear in the list as upper-case
            // names without extension.
            for (const char *name : {"partno.ntx", "PARTDESC.NTX"}) {
                retype(d->findChild<QLineEdit *>("importName"), name);
                // Clicked directly, not queued, because the next name can only be typed once this
                // one has been taken.
                d->findChild<QPushButton *>("add")->click();
            }
            auto *list = d->findChild<QListWidget *>("importAdded");
            // The texts are copied out now because the dialog is gone by the time they are
            // compared.
            for (int i = 0; i < list->count(); ++i) added.push_back(list->item(i)->text().toStdString());
            kvtest::save_screenshot(d, "import_index");
            d->findChild<QPushButton *>("quit")->click();
            indexes_done = true;
            return true;
        }
        // No message is expected during this import. The box is still answered, otherwise the test
        // would hang in it instead of failing.
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            ADD_FAILURE() << box->text().toStdString();
            box->button(QMessageBox::Ok)->click();
        }
        return false;
    });
    main->command_action(cmd::import_dbf)->trigger();
    QApplication::processEvents();
    ASSERT_TRUE(indexes_done);
    EXPECT_EQ(field_dialogs, 3);
    EXPECT_EQ(added, (std::vector<std::string>{"PARTNO", "PARTDESC"}));
    EXPECT_EQ(files(), before);  // registration writes no file of the table
    ASSERT_TRUE(select("PARTS"));  // the directory shows the new row
    // The description is stored in the dictionary's code page
    // (Windows-1252) and shown as it was typed.
    directory()->logic().select_own();
    // The field is padded with blanks, so only the typed part is compared: 12 characters up to the
    // dash, the dash itself, 11 up to the euro sign and the sign make 25. Each of the two signs is
    // one byte here, though three in the UTF-8 source.
    EXPECT_EQ(std::string(f4str(f4ref("FILE_DESC"))).substr(0, 25), "Spare parts \x96 prices in \x80");
    EXPECT_EQ(directory_text("parts", 1), "spare parts – prices in €");
    {
        // The inner block closes this handle before the deletion starts.
        dict::DictionaryFile fields;
        ASSERT_TRUE(fields.open(dir.string(), dict::Table::fields));
        const auto rows = fields.rows<dict::FieldRow>(dict::table_key("PARTS"));
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].description, "Part number");
        // Rows come back in the order of the table's header, so the third one is PRICE, declared
        // as N(8,2).
        EXPECT_EQ(rows[2].name, "PRICE");
        EXPECT_EQ(rows[2].decimals, 2);
    }
    EXPECT_EQ(rows_of(dict::Table::index, "PARTS"), 2u);

    // Delete with every box.
    bool confirmed = false;
    ModalScript remove([&](QWidget *modal) {
        if (auto *d = qobject_cast<DeleteDatabaseDialog *>(modal)) {
            // The title carries the name at the full width of its field: five letters and three
            // blanks make eight.
            EXPECT_EQ(d->windowTitle(), "Delete Database: PARTS   ");
            // The boxes are expected to be ticked when the dialog opens, so OK alone asks for the
            // complete deletion.
            for (QCheckBox *box : d->findChildren<QCheckBox *>()) EXPECT_TRUE(box->isChecked());
            kvtest::save_screenshot(d, "delete_database");
            // The button is found by its caption, and the ampersand that marks the shortcut is
            // part of that text.
            for (QPushButton *b : d->findChildren<QPushButton *>())
                if (b->text() == "&OK") click_later(b);
            return false;
        }
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            EXPECT_EQ(box->text().toStdString(), "Confirm delete.");
            box->button(QMessageBox::Ok)->click();
            // Set only in the answer to the confirmation, so the assertion after the command also
            // proves that the user was asked.
            confirmed = true;
            return true;
        }
        return false;
    });
    ASSERT_TRUE(select("PARTS"));
    main->command_action(cmd::delete_file)->trigger();
    QApplication::processEvents();
    ASSERT_TRUE(confirmed);
    // The whole directory is compared, so a file left behind shows up as well as one deleted by
    // mistake.
    std::set<std::string> expected = before;
    for (const char *gone : {"parts.dbf", "partno.ntx", "partdesc.ntx"}) expected.erase(gone);
    EXPECT_EQ(files(), expected);
    for (dict::Table t : dict::all_tables()) EXPECT_EQ(rows_of(t, "PARTS"), 0u);
    EXPECT_FALSE(select("PARTS"));
    // The rest of the dictionary is whole: its own rows are all there.
    EXPECT_EQ(rows_of(dict::Table::files, "KVFILES"), 1u);
    // The dictionary describes its own tables too. These rows have other keys than PARTS and must
    // survive its removal.
    EXPECT_EQ(rows_of(dict::Table::fields, "KVFIELDS"), 7u);
}

// Every field of every record of the demo's customers, memo texts included.
std::vector<std::vector<std::string>> customer_values(const std::string &path,
                                                      const std::vector<std::string> &names) {
    // Reads in record order, starting at 1, and looks the fields up by name. Two results are
    // therefore comparable even when a field was added or moved between the readings, while a
    // changed record order shows as a difference.
    std::vector<std::vector<std::string>> out;
    const int16_t t = d4use(path.c_str());
    EXPECT_GE(t, 0);
    for (int32_t r = 1; r <= d4reccount(); ++r) {
        d4go(r);
        std::vector<std::string> row;
        for (const std::string &n : names) {
            const F4REF f = f4ref(n.c_str());
            if (f4type(f) == 'M') {
                // Cleared for each record, so an empty memo gives an empty string and not the text
                // of the record before.
                char memo[4096] = {};
                m3read(f, r, memo, sizeof memo);
                row.push_back(memo);
            } else {
                // Without trimming, CITY would differ after the restructure merely because it is
                // padded to a greater width.
                row.push_back(dict::trim_right(f4str(f)));
            }
        }
        out.push_back(row);
    }
    // d4close closes the selected table, so this one is selected first.
    d4select(t);
    d4close();
    return out;
}

TEST_F(DictionaryGuiTest, RestructureADemoTableAddingAFieldAndWideningAnother) {
    {
        // The dictionary lives only in this block, so it is gone before the engine's files are
        // closed and the program starts.
        dict::Dictionary dictionary;
        ASSERT_TRUE(dictionary.open(dir.string())) << dictionary.error();
        std::string error;
        ASSERT_TRUE(dict::create_demo(dir.string(), dictionary, error)) << error;
    }
    d4close_all();
    const std::string table = path("CUSTOMER.DBF");
    // Lists the ten fields that exist before the change. REGION is left out on purpose, so the
    // same list serves for the reading before and the one after.
    const std::vector<std::string> names = {"CUSTNO", "NAME",   "STREET", "ZIP",   "CITY",
                                            "PHONE",  "SINCE",  "CREDIT", "ACTIVE", "NOTES"};
    const auto before = customer_values(table, names);
    // Two empty readings would compare equal and prove nothing.
    ASSERT_FALSE(before.empty());
    start();
    ASSERT_TRUE(select("CUSTOMER"));
    main->command_action(cmd::structure)->trigger();
    QApplication::processEvents();
    DataWindowFrame *frame = nullptr;
    // The structure window is a top-level widget of its own, so it is searched for among all of
    // them by type; hidden frames are passed over.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *f = qobject_cast<DataWindowFrame *>(w); f && f->isVisible()) frame = f;
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->view()->logic().state()->window_kind, kStructureWindow);
    kvtest::save_screenshot(frame, "structure_window");

    std::vector<std::string> boxes;
    bool exited = false;
    // The contrast of a control's label against the dialog: a radio
    // button's text beside its indicator, a push button's inside its frame.
    const auto label_contrast = [](QAbstractButton *b) {
        // The lambda returns a value, so ASSERT cannot be used in it. For a missing button it
        // reports the failure and returns a contrast of 0, which the limits below reject as well.
        EXPECT_NE(b, nullptr);
        if (!b) return std::make_pair(false, 0.0);
        QStyleOptionButton option;
        option.initFrom(b);
        option.text = b->text();
        const QRect text = qobject_cast<QRadioButton *>(b)
                               ? b->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, b)
                               : b->rect().adjusted(6, 4, -6, -4);
        return std::make_pair(b->isEnabled(), kvtest::text_contrast(b, text));
    };
    std::vector<std::pair<bool, double>> disabled_contrast, enabled_contrast;
    ModalScript script([&](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            boxes.push_back(box->text().toStdString());
            // Qt returns null for a button the box does not have, so a question is answered with
            // Yes and a plain notice with OK.
            QAbstractButton *b = box->button(QMessageBox::Yes);
            if (!b) b = box->button(QMessageBox::Ok);
            click_later(b);
            // A box that comes before the field dialog keeps the script going; one that comes
            // after Exit ends it.
            return exited;
        }
        // The click on Exit is queued, so the dialog can be met once more before it closes. The
        // flag stops a second round of edits.
        if (qobject_cast<FieldDefinitionDialog *>(modal) && !exited) {
            auto *list = modal->findChild<QListWidget *>("fieldList");
            for (int i = 0; i < list->count(); ++i)
                if (list->item(i)->text().contains("CITY")) list->setCurrentRow(i);
            modal->findChild<QPushButton *>("edit")->click();
            // An existing field keeps its type: the type buttons, and Edit
            // and Delete of the list, are grayed, and still read.
            disabled_contrast = {label_contrast(modal->findChild<QRadioButton *>("typeN")),
                                 label_contrast(modal->findChild<QPushButton *>("delete"))};
            kvtest::save_screenshot(modal, "structure_field_grayed_types");
            retype(modal->findChild<QLineEdit *>("length"), "24");
            modal->findChild<QPushButton *>("save")->click();
            retype(modal->findChild<QLineEdit *>("fieldName"), "REGION");
            modal->findChild<QRadioButton *>("typeC")->click();
            retype(modal->findChild<QLineEdit *>("length"), "6");
            // The same two controls in the same order as for the grayed state, so that entry i of
            // both lists compares a control with itself. They can be measured now because a new
            // field may still choose its type.
            enabled_contrast = {label_contrast(modal->findChild<QRadioButton *>("typeN")),
                                label_contrast(modal->findChild<QPushButton *>("delete"))};
            modal->findChild<QPushButton *>("save")->click();
            kvtest::save_screenshot(modal, "structure_field_definition");
            // Set before the click is queued, so that whatever comes up next is already treated as
            // following the exit.
            exited = true;
            click_later(modal->findChild<QPushButton *>("exit"));
            return false;
        }
        return false;
    });
    frame->command_action(wcmd::struct_edit)->trigger();
    QApplication::processEvents();
    ASSERT_TRUE(script.done());
    // The exact list is compared, so an additional box, such as an error, fails the test too.
    EXPECT_EQ(boxes, (std::vector<std::string>{kRestructureQuestion, kRestructuring}));
    // Grayed labels read against the dialog's grey (the look's dark grey on
    // light grey is 2.2:1) and still look grayed beside enabled ones.
    ASSERT_EQ(disabled_contrast.size(), 2u);
    ASSERT_EQ(enabled_contrast.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(disabled_contrast[i].first);
        EXPECT_TRUE(enabled_contrast[i].first);
        EXPECT_GE(disabled_contrast[i].second, 2.0);
        // With 2.2 measured for a grayed label, the enabled one has to exceed 4.4.
        EXPECT_GT(enabled_contrast[i].second, disabled_contrast[i].second * 2);
    }
    kvtest::save_screenshot(frame, "structure_window_after");

    // Every record keeps its values; the new field is blank; every index checks.
    EXPECT_EQ(customer_values(table, names), before);
    ASSERT_GE(d4use(table.c_str()), 0);
    // These widths come from the table file itself; the dictionary's view of the change is checked
    // separately below.
    EXPECT_EQ(f4width(f4ref("CITY")), 24);
    EXPECT_EQ(f4width(f4ref("REGION")), 6);
    for (int32_t r = 1; r <= d4reccount(); ++r) {
        d4go(r);
        EXPECT_EQ(dict::trim_right(f4str(f4ref("REGION"))), "");
    }
    for (const char *index : {"CUSTNO.NTX", "CUSTNAME.NTX", "CUSTCITY.NTX"}) {
        const int16_t i = i4open(path(index).c_str());
        ASSERT_GE(i, 0) << index;
        EXPECT_EQ(i4check(i), 0) << index;
    }
    d4close();
    // Ten fields before and REGION now: the dictionary must list eleven.
    EXPECT_EQ(rows_of(dict::Table::fields, "CUSTOMER"), names.size() + 1);
    frame->close();
    QApplication::processEvents();
}

}  // namespace
}  // namespace kv::app
