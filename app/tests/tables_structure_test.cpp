// The structure window over kvfields and its Edit: the window's settings,
// the checks before the dialog, and a restructure through dialog 135 that
// adds a field and widens another, keeping every record, rebuilding the
// indexes and removing the generated forms.
#include <gtest/gtest.h>

#include "core/menus.h"
#include "forms/pack_dialog.h"
#include "dictionary/dictionary.h"
#include "dictionary/keys.h"
#include "forms_test_support.h"
#include "platform/scripted_dialog.h"
#include "directory/structure_window.h"
#include "tables/table_definition.h"
#include "windows/data_window.h"
#include "windows_fixture.h"

namespace kv::app {
namespace {

// Sets up the table PEOPLE both on disk and in the dictionary: 30 records, two indexes, and rows
// for its fields, indexes and forms. The tests open the structure window through its command and
// drive the dialogs by scripts stored under the dialog's id.
class StructureTest : public kvtest::WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        std::string error;
        ASSERT_TRUE(dict::create_dictionary(dir.string(), error)) << error;
        kvtest::make_table(path("PEOPLE.DBF"), kvtest::person_fields(), kvtest::people(30),
                           kvtest::IndexList{{path("PNAME.NTX"), "UPPER(NAME)"},
                                             {path("PCITY.NTX"), "CITY+NAME"}});
        // Record 5 is deleted: it is copied as a live record.
        ASSERT_GE(d4use(path("PEOPLE.DBF").c_str()), 0);
        ASSERT_EQ(d4delete(5), 0);
        d4close_all();
        dict::Dictionary d;
        ASSERT_TRUE(d.open(dir.string())) << d.error();
        dict::FileRow entry{0, "PEOPLE", "People"};
        ASSERT_TRUE(d.register_table(entry, kvtest::field_rows(kvtest::person_fields()),
                                     {{0, "", "PNAME", "UPPER(NAME)"},
                                      {0, "", "PCITY", "CITY+NAME"}}));
        // The form name is padded to nine characters and followed by a number. The two GENERIC
        // rows stand for generated forms and MYFORM for one the user made; a restructure removes
        // only the former.
        for (const char *form : {"GENERIC  1", "GENERIC  2", "MYFORM   1"}) {
            dict::FormRow row;
            row.file = "PEOPLE";
            row.form = form;
            ASSERT_GT(d.file(dict::Table::forms).add(row), 0);
        }
        d.close();
        d4close_all();
        // Connects the command number to its handler, so that edit() can go through the window's
        // command as the menu does.
        commands().add(wcmd::struct_edit, structure_edit_command);
        errors.clear();
    }
    // Returns the window opened last, or null if none was ever opened. A test that expects no
    // window therefore has to empty opener.opened first, or it gets the earlier one. The name is
    // passed padded to eight characters.
    DataWindow *open_structure(const std::string &name = "PEOPLE  ") {
        CommandContext c;
        c.number = cmd::structure;
        c.file_name = name;
        structure_command(c);
        return opener.last() ? opener.last()->window.get() : nullptr;
    }
    void edit(DataWindow *w) { w->command(wcmd::struct_edit); }
    // Collects the numbers of the error boxes and passes over the others, such as questions. The
    // number begins after the first 14 characters of the text, and atoi stops at the first
    // character that isn't a digit.
    std::vector<int> error_numbers() const {
        std::vector<int> out;
        for (const auto &b : platform.boxes)
            if (b.caption == "Korvane Error") out.push_back(std::atoi(b.text.c_str() + 14));
        return out;
    }
    // Enters one new field in the open dialog and saves it. Empty decimals leave that control
    // untouched, as for a character field.
    static void add_field(ScriptedDialog &d, const std::string &name, int type_button,
                          const std::string &length, const std::string &decimals = {}) {
        d.type(dlg135::name, name);
        d.click(type_button);
        d.type(dlg135::length, length);
        if (!decimals.empty()) d.type(dlg135::decimals, decimals);
        d.click(dlg135::save);
    }
};

TEST_F(StructureTest, TheWindowShowsTheTablesFieldRowsOnly) {
    DataWindow *w = open_structure();
    ASSERT_NE(w, nullptr);
    const WindowState &s = *w->state();
    EXPECT_EQ(s.window_kind, kStructureWindow);
    EXPECT_EQ(s.scope_len, 8);
    EXPECT_EQ(s.quick_mode, 9);
    // The two expressions enclose the table's rows: a row that sorts before or after the padded
    // name lies outside the window. The name is padded to 8 characters, the same as scope_len.
    EXPECT_EQ(s.bof_expr, "FILE_NAME < \"PEOPLE  \"");
    EXPECT_EQ(s.eof_expr, "FILE_NAME > \"PEOPLE  \"");
    EXPECT_EQ(opener.last()->caption, "Field Structure");
    EXPECT_EQ(opener.last()->menu, 3);
    EXPECT_EQ(surface().title, "File Structure: PEOPLE");
    EXPECT_EQ(records(w).size(), kvtest::person_fields().size());
    for (int32_t r : records(w)) EXPECT_EQ(field_of(w, r, "FILE_NAME"), "PEOPLE");

    // A table without field rows: 1111, no window.
    platform.clear();
    // Without this, open_structure would return the first window. That window may go with the
    // entry, so w isn't used from here on.
    opener.opened.clear();
    EXPECT_EQ(open_structure("NOSUCH  "), nullptr);
    EXPECT_EQ(error_numbers(), std::vector<int>{1111});
}

TEST_F(StructureTest, EditIsRefusedWhileFormsOrTheTableAreOpenAndStopsOnNo) {
    DataWindow *w = open_structure();
    ASSERT_NE(w, nullptr);
    const auto before = kvtest::read_bytes(path("PEOPLE.DBF"));
    // An open forms file alone is enough to refuse the edit. No answer is queued here, as error
    // 1133 is expected rather than the question.
    ASSERT_GE(d4use(path("kvforms.dbf").c_str()), 0);
    edit(w);
    EXPECT_EQ(error_numbers(), std::vector<int>{1133});
    d4close();
    // Forgets the earlier boxes and events, so the next check sees only its own case.
    platform.clear();
    platform.answers.push_back(MessageResult::no);
    edit(w);
    // After No the field dialog must not even open.
    EXPECT_TRUE(platform.events_starting("dialog").empty());
    platform.clear();
    const int16_t people = d4use(path("PEOPLE.DBF").c_str());
    ASSERT_GE(people, 0);
    // Yes is queued so that the question can't be what stops the edit; the open table has to be
    // the reason, with error 1118.
    platform.answers.push_back(MessageResult::yes);
    edit(w);
    EXPECT_EQ(error_numbers(), std::vector<int>{1118});
    // d4close acts on the selected file, and the edit may have changed the selection, so PEOPLE is
    // selected again first.
    d4select(people);
    d4close();
    EXPECT_EQ(kvtest::read_bytes(path("PEOPLE.DBF")), before);
}

TEST_F(StructureTest, AddingAFieldAndWideningAnotherKeepsEveryRecord) {
    // What each record holds before.
    std::vector<std::vector<std::string>> before;
    ASSERT_GE(d4use(path("PEOPLE.DBF").c_str()), 0);
    for (int32_t r = 1; r <= d4reccount(); ++r) {
        d4go(r);
        // NAME and CITY are kept without trailing blanks, since CITY gets wider and its padding
        // changes. AMOUNT and BORN keep their widths and are compared as raw text.
        before.push_back({trim_right(f4str(f4ref("NAME"))), trim_right(f4str(f4ref("CITY"))),
                          f4str(f4ref("AMOUNT")), f4str(f4ref("BORN"))});
    }
    // The table has to be closed again, or the edit would be refused with error 1118.
    d4close_all();

    DataWindow *w = open_structure();
    ASSERT_NE(w, nullptr);
    bool kinds_locked = false;
    // Only stored here; it runs while edit(w) has the dialog open, which is why kinds_locked is
    // checked after that call.
    platform.dialogs[dlg135::id] = [&](ScriptedDialog &d) {
        // CITY (sequence 002) from 12 to 20 characters.
        const auto &lines = d.lines(dlg135::list);
        // The line is found by its text, so the test doesn't depend on how the list lays out its
        // columns.
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find("CITY") != std::string::npos) d.choose(dlg135::list, static_cast<int>(i));
        d.click(dlg135::edit);
        // The table has records: an existing field keeps its type.
        kinds_locked = !d.control(dlg135::numeric).enabled;
        d.type(dlg135::length, "20");
        // Saves the changed CITY before the controls are used again for the new field.
        d.click(dlg135::save);
        add_field(d, "ZONE", dlg135::character, "4");
        d.click(dlg135::exit);
    };
    // Answers are used in order: Yes to the restructure question, then OK to the notice that
    // follows it.
    platform.answers = {MessageResult::yes, MessageResult::ok};
    edit(w);
    EXPECT_TRUE(kinds_locked);
    std::vector<std::string> texts;
    for (const auto &b : platform.boxes) texts.push_back(b.text);
    // Exactly these two boxes in this order, so an error box in between would fail the test too.
    EXPECT_EQ(texts, (std::vector<std::string>{kRestructureQuestion, kRestructuring}));

    ASSERT_GE(d4use(path("PEOPLE.DBF").c_str()), 0);
    ASSERT_EQ(d4reccount(), static_cast<int32_t>(before.size()));
    EXPECT_EQ(f4width(f4ref("CITY")), 20);
    EXPECT_EQ(f4width(f4ref("ZONE")), 4);
    for (int32_t r = 1; r <= d4reccount(); ++r) {
        // d4go reaches a record by number even if it is marked deleted, so record 5 is compared
        // like the others and must now be live.
        ASSERT_EQ(d4go(r), 0);
        EXPECT_EQ(d4deleted(), 0) << r;
        EXPECT_EQ(trim_right(f4str(f4ref("NAME"))), before[r - 1][0]) << r;
        EXPECT_EQ(trim_right(f4str(f4ref("CITY"))), before[r - 1][1]) << r;
        EXPECT_EQ(std::string(f4str(f4ref("AMOUNT"))), before[r - 1][2]) << r;
        EXPECT_EQ(std::string(f4str(f4ref("BORN"))), before[r - 1][3]) << r;
        EXPECT_EQ(trim_right(f4str(f4ref("ZONE"))), "") << r;
    }
    // The key CITY+NAME grows by 8 characters when CITY goes from 12 to 20, so PCITY can't be kept
    // as it was and has to be built anew.
    for (const char *index : {"PNAME.NTX", "PCITY.NTX"}) {
        const int16_t i = i4open(path(index).c_str());
        ASSERT_GE(i, 0) << index;
        EXPECT_EQ(i4check(i), 0) << index;
    }
    d4close_all();
    // The generated forms are gone, the user's own form stays.
    dict::DictionaryFile forms;
    ASSERT_TRUE(forms.open(dir.string(), dict::Table::forms));
    // table_key gives the name in the form the dictionary rows are looked up by.
    const auto rows = forms.rows<dict::FormRow>(dict::table_key("PEOPLE"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].form, "MYFORM   1");
    // The window shows the new rows.
    EXPECT_EQ(records(w).size(), kvtest::person_fields().size() + 1);
}

TEST_F(StructureTest, TheWindowClosesWhenNoFieldRowIsLeft) {
    DataWindow *w = open_structure();
    ASSERT_NE(w, nullptr);
    const auto before = kvtest::read_bytes(path("PEOPLE.DBF"));
    platform.dialogs[dlg135::id] = [&](ScriptedDialog &d) {
        // Removes the first field until the list is empty. Each removal asks for confirmation, so
        // an OK is queued before the click.
        while (!d.lines(dlg135::list).empty()) {
            const size_t left = d.lines(dlg135::list).size();
            d.choose(dlg135::list, 0);
            platform.answers.push_back(MessageResult::ok);
            d.click(dlg135::remove);
            // A fatal failure returns from the script, so a removal that does nothing ends the
            // loop instead of repeating it without end.
            ASSERT_LT(d.lines(dlg135::list).size(), left);
        }
        d.click(dlg135::exit);
    };
    // Dialog 158 gets a script too, so that the run doesn't stop at it.
    platform.dialogs[forms::dlg158::id] = [](ScriptedDialog &d) { d.click(forms::dlg158::start); };
    // Queued before the edit starts, so this Yes goes to the restructure question, ahead of the
    // OKs the script adds later.
    platform.answers.push_back(MessageResult::yes);
    edit(w);
    // The opener's entry keeps the surface, so its state can still be read after the window has
    // closed.
    EXPECT_TRUE(opener.last()->surface->destroyed);
    // Without field rows nothing is restructured: the file stays as it was.
    EXPECT_EQ(kvtest::read_bytes(path("PEOPLE.DBF")), before);
}

}  // namespace
}  // namespace kv::app
