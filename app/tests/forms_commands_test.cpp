// The record commands of a data window through scripted dialogs: Update and
// Add through the form, Delete, Search and Find Next, Filter, Pack and the
// field edit, checked on the window and on the table and indexes on disk.
#include <gtest/gtest.h>

#include <fstream>

#include "code_page.h"

#include "core/app_state.h"
#include "core/commands.h"
#include "core/error_box.h"
#include "dictionary/dictionary.h"
#include "forms/cell_paste.h"
#include "forms/field_edit_command.h"
#include "forms/field_rules.h"
#include "forms/pack_dialog.h"
#include "forms/program_form_host.h"
#include "forms/record_commands.h"
#include "forms/record_undo.h"
#include "forms/search_commands.h"
#include "forms/record_search.h"
#include "forms_test_support.h"
#include "windows_fixture.h"

namespace {

using namespace kv::app;
using namespace kv::app::forms;

// Runs the commands against real files and scripted dialogs. A test puts a handler under a
// dialog's id before the command that opens it, queues answers for the message boxes, and then
// checks the window, the boxes shown and the table. Handlers stay installed until they are
// replaced.
class RecordCommandTest : public kvtest::WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        std::string error;
        ASSERT_TRUE(dict::create_dictionary(dir.string(), error)) << error;
        // The command table and the search text outlive a single test, so both are reset here.
        // Without that, a search text from an earlier test would show up in the dialog.
        commands().clear();
        register_record_commands(commands());
        search_text().clear();
    }
    void TearDown() override {
        // The handler is dropped before the base fixture takes down what it may refer to.
        set_field_edit_handler({});
        WindowTest::TearDown();
    }

    // The people table with a name and a city index, registered.
    void make_people(const std::vector<kvtest::Row> &rows) {
        // The files must exist before they are registered, and everything is closed at the end, so
        // the window under test opens table and indexes by itself.
        kvtest::make_table(path("people.dbf"), kvtest::person_fields(), rows,
                           kvtest::IndexList{{path("pname.ntx"), "NAME"}, {path("pcity.ntx"), "CITY"}});
        dict::Dictionary dictionary;
        ASSERT_TRUE(dictionary.open(dir.string())) << dictionary.error();
        dict::FileRow entry;
        entry.name = "PEOPLE";
        entry.description = "People";
        // The index rows leave their file name empty; the table they belong to is given by the
        // entry.
        ASSERT_TRUE(dictionary.register_table(entry, kvtest::field_rows(kvtest::person_fields()),
                                              {{0, "", "PNAME", "NAME"}, {0, "", "PCITY", "CITY"}}));
        dictionary.close();
        d4close_all();
    }
    // The error numbers of the error boxes shown so far.
    std::vector<int> error_numbers() {
        std::vector<int> out;
        // Only boxes with the error caption count, so questions such as the delete prompt are
        // passed over. The number starts two characters after the first colon, past the blank:
        // from "Error: 1143" the result would be 1143.
        for (const auto &b : platform.boxes)
            if (b.caption == kErrorCaption) out.push_back(std::stoi(b.text.substr(b.text.find(':') + 2)));
        return out;
    }
    // A form page's user: types into the fields by name and presses OK.
    void script_form(const std::map<std::string, std::string> &values, bool ok = true) {
        // The values are copied into the fixture because the handler runs later, when the command
        // opens the form and the arguments are gone.
        form_values = values;
        form_ok = ok;
        platform.dialogs[kFormPageDialog] = [this](ScriptedDialog &d) {
            // The map hands out the fields in alphabetical order, not in form order, so a script
            // must not depend on the order of typing.
            for (const auto &[field, text] : form_values) d.type(control_of_field(field), text);
            d.click(form_ok ? kOkButton : kCancelButton);
        };
    }
    // Field rows are generated in field order: 2001 NAME, 2002 CITY, ...
    static int control_of_field(const std::string &field) {
        const char *order[] = {"NAME", "CITY", "AMOUNT", "BORN", "ACTIVE"};
        // The control number is one more than the position: NAME at 0 gives the first field
        // control plus 1. An unknown name gives 0.
        for (int i = 0; i < 5; ++i)
            if (field == order[i]) return kFirstFieldControl + i + 1;
        return 0;
    }
    // Checks both indexes whether or not the window has them open. One that is closed is opened
    // for the check and closed again, so the window finds its files as it left them.
    void check_indexes(DataWindow *w) {
        w->select_own();
        for (const char *name : {"pname.ntx", "pcity.ntx"}) {
            int16_t index = i4ref(path(name).c_str());
            const bool here = index < 0;
            if (here) index = i4open(path(name).c_str());
            ASSERT_GE(index, 0);
            EXPECT_EQ(i4check(index), 0) << name;
            if (here) i4close(index);
            // Opening or closing an index may involve the engine's current table, so the window's
            // own is selected again before the next round.
            w->select_own();
        }
    }

    std::map<std::string, std::string> form_values;
    bool form_ok = true;
};

// The form's date edit takes a four-digit year: 07/04/2026 is not cut to
// 07/04/20.
TEST_F(RecordCommandTest, AFormDateTakesAFourDigitYear) {
    make_people(kvtest::people(3));
    DataWindow *w = open("people", "pname");
    ASSERT_TRUE(w);
    const int32_t first = state(w).rows[0].record;
    script_form({{"BORN", "07/04/2026"}});
    w->command(wcmd::update);
    EXPECT_TRUE(error_numbers().empty());
    EXPECT_EQ(field_of(w, first, "BORN"), "20260704");
}

TEST_F(RecordCommandTest, UpdateStoresTheFormAndRefillsTheWindow) {
    make_people(kvtest::people(6));
    DataWindow *w = open("people", "pname");
    ASSERT_TRUE(w);
    // The record number is taken before the edit, since the name that identifies the row is about
    // to change.
    const int32_t first = state(w).rows[0].record;
    // The new name is chosen to stay first in name order, so the row should not move, while the
    // new city has to move in an index that the window was not opened with.
    script_form({{"NAME", "AARON 1"}, {"CITY", "ZURICH"}, {"AMOUNT", "-5"}});
    w->command(wcmd::update);
    EXPECT_TRUE(error_numbers().empty());
    EXPECT_EQ(field_of(w, first, "NAME"), "AARON 1");
    EXPECT_EQ(field_of(w, first, "CITY"), "ZURICH");
    w->select_own();
    d4go(first);
    // The typed "-5" is stored right-aligned with two decimals, filling the 8 characters of the
    // field.
    EXPECT_EQ(std::string(f4str(f4ref("AMOUNT"))), "   -5.00");
    EXPECT_EQ(state(w).rows[0].record, first);  // still first by name
    check_indexes(w);
    // The form has been counted out again and the window is active, so the next command can run.
    EXPECT_EQ(app().open_forms, 0);
    EXPECT_TRUE(state(w).active);
}

TEST_F(RecordCommandTest, ARecordHeldByAnotherProgramIsNotShownForEditing) {
    make_people(kvtest::people(4));
    DataWindow *w = open("people");
    const int32_t record = state(w).rows[0].record;
    const std::string name = field_of(w, record, "NAME");
    // Gives up the locks held by this program, so that the other holder below can take the record.
    d4unlock(-1);
    bool shown = false;
    platform.dialogs[kFormPageDialog] = [&](ScriptedDialog &d) {
        shown = true;
        // Should the dialog open after all, it closes at once and the test fails on the flag
        // instead of waiting.
        d.press_escape();
    };
    platform.dialogs[kFieldEditDialog] = platform.dialogs[kFormPageDialog];
    {
        // The lock lasts as long as this object, so both attempts must stay inside the block.
        kvtest::LockHolder other(path("people.dbf"), record);
        ASSERT_TRUE(other.holding());
        w->command(wcmd::update);
        // The second way to edit: a double click two pixels inside the first cell asks for the
        // field edit, which must be refused in the same way.
        w->double_click(state(w).col_x[0] + 2, state(w).rows[0].y + 2);
    }
    EXPECT_FALSE(shown);
    ASSERT_EQ(platform.boxes.size(), 2u);
    EXPECT_EQ(platform.boxes[0].text, kRecordInUse);
    EXPECT_EQ(platform.boxes[1].text, kRecordInUse);
    EXPECT_EQ(field_of(w, record, "NAME"), name);
}

TEST_F(RecordCommandTest, AddPutsTheNewRecordInTheRangeAndEmptyTableAddOpensTheWindow) {
    make_people(kvtest::people(3));
    DataWindow *w = open("people", "pname");
    // This name sorts behind the other people, so the new record has to appear last in the window
    // as well as in the table.
    script_form({{"NAME", "ZZ TOP"}, {"CITY", "YORK"}});
    w->command(wcmd::add);
    EXPECT_EQ(state(w).record_count, 4);
    w->select_own();
    EXPECT_EQ(d4reccount(), 4);
    EXPECT_EQ(state(w).bottom_recno, 4);
    EXPECT_EQ(records(w).back(), 4);
    check_indexes(w);

    // A table without records: the window's creation runs Add.
    kvtest::make_table(path("empty.dbf"), kvtest::person_fields(), {});
    {
        dict::Dictionary dictionary;
        ASSERT_TRUE(dictionary.open(dir.string()));
        dict::FileRow entry;
        entry.name = "EMPTY";
        ASSERT_TRUE(dictionary.register_table(entry, kvtest::field_rows(kvtest::person_fields()), {}));
    }
    // The script must be in place before the window is opened, because opening an empty table
    // already runs the form.
    script_form({{"NAME", "FIRST"}});
    DataWindow *e = open("empty");
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->closed());
    EXPECT_TRUE(e->browsing());
    EXPECT_EQ(records(e), std::vector<int32_t>{1});
    EXPECT_EQ(field_of(e, 1, "NAME"), "FIRST");

    // Cancelled, the empty table's window closes.
    kvtest::make_table(path("empty2.dbf"), kvtest::person_fields(), {});
    {
        dict::Dictionary dictionary;
        ASSERT_TRUE(dictionary.open(dir.string()));
        dict::FileRow entry;
        entry.name = "EMPTY2";
        ASSERT_TRUE(dictionary.register_table(entry, kvtest::field_rows(kvtest::person_fields()), {}));
    }
    script_form({}, false);
    // With the form cancelled there is still nothing to show, so opening yields no window at all.
    EXPECT_EQ(open("empty2"), nullptr);
}

TEST_F(RecordCommandTest, DeletingTheFirstRowMakesTheNextOneFirst) {
    make_people(kvtest::people(5));
    DataWindow *w = open("people");
    const std::vector<int32_t> before = records(w);
    // The first round answers Cancel and must leave the rows as they were; only the question is
    // shown.
    platform.answers = {MessageResult::cancel};
    w->command(wcmd::remove);
    EXPECT_EQ(records(w), before);
    ASSERT_EQ(platform.boxes.size(), 1u);
    EXPECT_EQ(platform.boxes[0].text, kConfirmDelete);
    EXPECT_EQ(platform.boxes[0].buttons, MessageButtons::ok_cancel);

    platform.answers = {MessageResult::ok};
    w->command(wcmd::remove);
    // The remaining rows move up by one, with no gap where the deleted row was.
    EXPECT_EQ(records(w), std::vector<int32_t>(before.begin() + 1, before.end()));
    // The window was opened without an index, so the rows stand in record order and record 2
    // follows record 1.
    EXPECT_EQ(state(w).top_recno, 2);
    EXPECT_EQ(state(w).record_count, 4);
    w->select_own();
    d4go(1);
    // Deleting only marks the record; it can still be reached by number until a pack.
    EXPECT_EQ(d4deleted(), 1);
}

TEST_F(RecordCommandTest, DeletingTheOnlyRecordClosesTheWindow) {
    make_people(kvtest::people(1));
    DataWindow *w = open("people");
    platform.answers = {MessageResult::ok};
    // No row is left to select or display afterwards, so the window closes itself.
    w->command(wcmd::remove);
    EXPECT_TRUE(w->closed());
}

TEST_F(RecordCommandTest, SearchFindsEveryCaseAndFindNextGoesOn) {
    // Opened without an index, the window shows these in record order. The text occurs in records
    // 2, 4 and 5: in capitals, in mixed case and in the middle of a longer name.
    make_people({{"JONES", "LEEDS"}, {"SMITH", "YORK"}, {"ADAMS", "BATH"}, {"Smith", "YORK"},
                 {"blacksmith", "HULL"}, {"KING", "LEEDS"}});
    DataWindow *w = open("people");
    platform.dialogs[dlg127::id] = [](ScriptedDialog &d) {
        d.type(dlg127::edit, "SMith");
        EXPECT_EQ(d.control(dlg127::edit).text, "smith");  // lower case as typed
        d.press_ok();
    };
    w->command(wcmd::search);
    EXPECT_EQ(search_text(), "smith");
    EXPECT_EQ(state(w).rows[selected(w)].record, 2);
    // Find Next becomes available once a search has been made.
    EXPECT_TRUE(surface().menu_enabled[wcmd::find_next]);
    w->command(wcmd::find_next);
    EXPECT_EQ(state(w).rows[selected(w)].record, 4);
    w->command(wcmd::find_next);
    EXPECT_EQ(state(w).rows[selected(w)].record, 5);
    // Behind record 5 there is only KING, so the search ends with an error and does not start over
    // at record 2.
    w->command(wcmd::find_next);
    EXPECT_EQ(error_numbers(), std::vector<int>{forms::msg::search_not_found});
    EXPECT_EQ(state(w).rows[selected(w)].record, 5);  // the selection stays

    // The dialog shows the text again; Cancel searches nothing.
    platform.dialogs[dlg127::id] = [](ScriptedDialog &d) {
        EXPECT_EQ(d.control(dlg127::edit).text, "smith");
        d.press_escape();
    };
    w->command(wcmd::search);
    EXPECT_EQ(state(w).rows[selected(w)].record, 5);
}

TEST_F(RecordCommandTest, SearchBeyondThePageMovesTheThumb) {
    // 300 rows do not fit on one page, and the wanted name lies far down in name order, so the
    // window has to move to show it.
    make_people(kvtest::people(300));
    DataWindow *w = open("people", "pname");
    platform.dialogs[dlg127::id] = [](ScriptedDialog &d) {
        d.type(dlg127::edit, "zane 00");
        d.press_ok();
    };
    w->command(wcmd::search);
    // Stops the test when nothing is selected, because the result is used as an index into the
    // rows.
    ASSERT_GE(selected(w), 0);
    EXPECT_EQ(field_of(w, state(w).rows[selected(w)].record, "NAME").substr(0, 4), "ZANE");
    EXPECT_GT(state(w).vscroll_pos, 0);
}

TEST_F(RecordCommandTest, FilterThatNobodyPassesLeavesTheWindowUnfiltered) {
    make_people(kvtest::people(8));
    DataWindow *w = open("people");
    const std::vector<int32_t> all = records(w);
    platform.dialogs[dlg201::id] = [&](ScriptedDialog &d) {
        d.type(dlg201::edit, "NAME");
        d.click(dlg201::set);
        EXPECT_FALSE(d.ended());  // 1143, the dialog stays
        d.type(dlg201::edit, "NOSUCH > 1");
        d.click(dlg201::set);
        EXPECT_FALSE(d.ended());  // 1148
        // The same text again (an Enter meant for the boxes) shows nothing.
        const size_t boxes = platform.boxes.size();
        d.click(dlg201::set);
        EXPECT_FALSE(d.ended());
        EXPECT_EQ(platform.boxes.size(), boxes);
        d.type(dlg201::edit, "AMOUNT > 99999");
        d.click(dlg201::set);
    };
    errors.clear();
    w->command(wcmd::filter);
    const std::vector<int> shown = error_numbers();
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown.front(), forms::msg::not_logical);
    EXPECT_EQ(shown.back(), forms::msg::no_record_passes);
    EXPECT_NE(std::find(shown.begin(), shown.end(), forms::msg::cannot_evaluate), shown.end());
    EXPECT_TRUE(state(w).filter_expr.empty());
    EXPECT_EQ(records(w), all);

    // A filter that some pass, then Remove Filter shows all from the top.
    platform.dialogs[dlg201::id] = [](ScriptedDialog &d) {
        d.type(dlg201::edit, "CITY = \"LEEDS\"");
        d.click(dlg201::set);
    };
    w->command(wcmd::filter);
    EXPECT_EQ(state(w).filter_expr, "CITY = \"LEEDS\"");
    EXPECT_EQ(records(w), (std::vector<int32_t>{1, 3, 5, 7}));
    platform.dialogs[dlg201::id] = [](ScriptedDialog &d) {
        EXPECT_EQ(d.control(dlg201::edit).text, "CITY = \"LEEDS\"");
        d.click(dlg201::remove);
    };
    w->command(wcmd::filter);
    EXPECT_TRUE(state(w).filter_expr.empty());
    EXPECT_EQ(records(w), all);
}

// A filter typed in the dialog (UTF-8) reaches the engine in the table's
// code page, here CP866 under KV.INI's Windows-1252: its literal finds the
// record, the dialog shows it again as typed, and a character CP866 cannot
// hold is refused by name with the dialog left open.
TEST_F(RecordCommandTest, FilterLiteralsAreInTheTablesCodePage) {
    const kv::text::CodePage cp866("CP866");
    auto bytes = [&](const char *utf8) { return *cp866.from_utf8(utf8, nullptr); };
    make_people({{bytes("Борис")}, {bytes("Олег")}, {"Smith"}});
    {
        std::fstream dbf(path("people.dbf"), std::ios::binary | std::ios::in | std::ios::out);
        dbf.seekp(29);
        dbf.put(static_cast<char>(0x65));  // the CP866 language driver
    }
    DataWindow *w = open("people");
    ASSERT_TRUE(w);
    platform.dialogs[dlg201::id] = [](ScriptedDialog &d) {
        d.type(dlg201::edit, "NAME = '€'");
        d.click(dlg201::set);
        EXPECT_FALSE(d.ended());
        d.type(dlg201::edit, "NAME = 'Олег'");
        d.click(dlg201::set);
    };
    platform.boxes.clear();
    w->command(wcmd::filter);
    ASSERT_EQ(platform.boxes.size(), 1u);
    EXPECT_NE(platform.boxes[0].text.find("the character '€' (U+20AC) has no place in the code "
                                          "page CP866"),
              std::string::npos)
        << platform.boxes[0].text;
    EXPECT_EQ(state(w).filter_expr, "NAME = '" + bytes("Олег") + "'");
    EXPECT_EQ(records(w), (std::vector<int32_t>{2}));
    platform.dialogs[dlg201::id] = [](ScriptedDialog &d) {
        EXPECT_EQ(d.control(dlg201::edit).text, "NAME = 'Олег'");
        d.click(dlg201::remove);
    };
    w->command(wcmd::filter);
    EXPECT_EQ(records(w), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(RecordCommandTest, PackAsksAgainWhileAnotherProgramHoldsTheTable) {
    make_people(kvtest::people(4));
    ASSERT_GE(d4use(path("people.dbf").c_str()), 0);
    // One deleted record gives the pack something to drop; its lock is released right after, so
    // this program does not stand in its own way.
    d4delete(2);
    d4unlock(-1);
    CommandContext context;
    context.window = kMain;
    // The name is handed over padded to 8 characters, as the dictionary stores it, and the dialog
    // shows it trimmed.
    context.file_name = "PEOPLE  ";
    platform.dialogs[dlg158::id] = [](ScriptedDialog &d) {
        EXPECT_EQ(d.control(dlg158::name).text, "PEOPLE");
        d.click(dlg158::start);
    };
    {
        // A lock on a single record is enough to keep the whole table from being packed.
        kvtest::LockHolder other(path("people.dbf"), 3);
        ASSERT_TRUE(other.holding());
        // Yes tries again and meets the same lock, so the question returns; No gives up. This
        // explains the two boxes, and the count stays at 4 because nothing was packed.
        platform.answers = {MessageResult::yes, MessageResult::no};
        pack_dialog_command(context);
        ASSERT_EQ(platform.boxes.size(), 2u);
        EXPECT_EQ(platform.boxes[0].text, kFileInUseRetry);
        EXPECT_EQ(platform.boxes[1].text, kFileInUseRetry);
        EXPECT_EQ(d4reccount(), 4);
    }
    platform.boxes.clear();
    // With the lock gone the same command runs without a question and drops the deleted record: 4
    // - 1 = 3.
    pack_dialog_command(context);
    EXPECT_TRUE(platform.boxes.empty());
    EXPECT_EQ(d4reccount(), 3);
}

TEST_F(RecordCommandTest, FieldEditOfAnEmptiedDateStoresABlankDate) {
    make_people(kvtest::people(3));
    DataWindow *w = open("people", "pname");
    const WindowState &s = state(w);
    const int32_t record = s.rows[0].record;
    // The click lands in the fourth column (BORN) of the current row.
    const int x = s.col_x[3] + 2;
    platform.dialogs[kFieldEditDialog] = [](ScriptedDialog &d) {
        // The limit equals the 8 characters a date takes in a .DBF record.
        EXPECT_EQ(d.control(kFieldEditControl).limit, 8);
        d.type(kFieldEditControl, "");
        d.click(kFieldEditOk);
    };
    w->double_click(x, s.rows[0].y + 2);
    // The flag must be cleared when the dialog ends, or every later field edit would be refused.
    EXPECT_FALSE(app().field_edit_active);
    w->select_own();
    d4go(record);
    // An empty date is stored as eight blanks, and the emptied text must not be rejected as an
    // invalid date.
    EXPECT_EQ(std::string(f4str(f4ref("BORN"))), "        ");

    // A second edit while one is open is refused by the window.
    platform.dialogs[kFieldEditDialog] = [&](ScriptedDialog &d) {
        // Clicks again from inside the open dialog. If the window let this through, the same
        // handler would be entered once more.
        w->double_click(x, s.rows[0].y + 2);
        d.click(kFieldEditCancel);
    };
    w->double_click(x, s.rows[0].y + 2);
    // Exactly one error: the inner click is refused, while the outer edit is cancelled without
    // complaint.
    EXPECT_EQ(error_numbers(), std::vector<int>{forms::msg::one_field_edit});
}


// A written record whose key moves it within an index shows in its new
// place: a window whose records fit one page is filled again from the top,
// whichever writer wrote the record (the form, then the field edit).
TEST_F(RecordCommandTest, AWrittenKeyMovesTheRecordWithinAWindowOfOnePage) {
    make_people(kvtest::people(3));
    DataWindow *w = open("people", "pname");
    ASSERT_TRUE(w);
    const WindowState &s = state(w);
    ASSERT_EQ(s.vscroll_max, 0);
    auto shown = [&] {
        return std::vector<int32_t>{s.rows[0].record, s.rows[1].record, s.rows[2].record};
    };
    const std::vector<int32_t> before = shown();

    script_form({{"NAME", "ZZZ 1"}});
    w->command(wcmd::update);
    EXPECT_EQ(field_of(w, before[0], "NAME"), "ZZZ 1");
    EXPECT_EQ(shown(), (std::vector<int32_t>{before[1], before[2], before[0]}));

    platform.dialogs[kFieldEditDialog] = [](ScriptedDialog &d) {
        d.type(kFieldEditControl, "ZZZ 2");
        d.click(kFieldEditOk);
    };
    w->double_click(s.col_x[0] + 2, s.rows[0].y + 2);
    EXPECT_EQ(field_of(w, before[1], "NAME"), "ZZZ 2");
    EXPECT_EQ(shown(), (std::vector<int32_t>{before[2], before[0], before[1]}));
    EXPECT_TRUE(error_numbers().empty());
    check_indexes(w);
}

// ---- Undo and Paste ----------------------------------------------------------------

class UndoTest : public RecordCommandTest {
  protected:
    void SetUp() override {
        RecordCommandTest::SetUp();
        commands().add(wcmd::undo, undo_command);
        commands().add(wcmd::paste, paste_command);
        make_people(kvtest::people(6));
    }
    std::string on_disk(int32_t record) { return kvtest::record_on_disk(path("people.dbf"), record); }
    // Pastes `text` into column `column` of the selected row.
    void paste(DataWindow *w, size_t column, const std::string &text) {
        platform.clipboard = text;
        w->set_current_column(column);
        w->command(wcmd::paste);
    }
    size_t row_of(DataWindow *w, int32_t record) {
        for (size_t i = 0; i < state(w).rows.size(); ++i)
            if (state(w).rows[i].record == record) return i;
        return 0;
    }
};

// Every kind of change the window makes is taken back, newest first, on
// disk and in every index: the form's update, a field edit, a paste, a
// delete mark, a recall and an add (which is marked deleted).
TEST_F(UndoTest, TakesBackEveryKindOfChangeNewestFirst) {
    DataWindow *w = open("people", "pname");
    ASSERT_TRUE(w);
    const int32_t first = state(w).rows[0].record;
    const std::string original = on_disk(first);

    script_form({{"CITY", "ZURICH"}});
    w->command(wcmd::update);
    const std::string after_update = on_disk(first);
    platform.dialogs[kFieldEditDialog] = [](ScriptedDialog &d) {
        d.type(kFieldEditControl, "AAA FIRST");
        d.click(kFieldEditOk);
    };
    w->double_click(state(w).col_x[0] + 2, state(w).rows[0].y + 2);
    const std::string after_edit = on_disk(first);
    paste(w, 2, "77.5\tsecond cell\nsecond line");
    EXPECT_EQ(field_of(w, first, "AMOUNT"), "   77.50");
    const std::string after_paste = on_disk(first);
    ASSERT_EQ(selected_name(w), "AAA FIRST");
    w->command(wcmd::remove);
    EXPECT_EQ(on_disk(first)[0], '*');
    w->command(wcmd::show_deleted);
    w->select_row(row_of(w, first));
    w->command(wcmd::recall);
    EXPECT_EQ(on_disk(first), after_paste);
    script_form({{"NAME", "ZZ NEW"}});
    w->command(wcmd::add);
    const int32_t added = 7;
    EXPECT_EQ(on_disk(added)[0], ' ');
    EXPECT_TRUE(error_numbers().empty());
    platform.clear();

    w->command(wcmd::undo);  // the add: marked deleted
    EXPECT_EQ(on_disk(added)[0], '*');
    w->command(wcmd::undo);  // the recall
    EXPECT_EQ(on_disk(first)[0], '*');
    w->command(wcmd::undo);  // the delete
    EXPECT_EQ(on_disk(first), after_paste);
    w->command(wcmd::undo);  // the paste
    EXPECT_EQ(on_disk(first), after_edit);
    w->command(wcmd::undo);  // the field edit
    EXPECT_EQ(on_disk(first), after_update);
    check_indexes(w);
    w->command(wcmd::undo);  // the form's update
    EXPECT_EQ(on_disk(first), original);
    EXPECT_TRUE(platform.boxes.empty());
    // Nothing is left to undo.
    w->command(wcmd::undo);
    EXPECT_EQ(platform.events_starting("beep").size(), 1u);
    EXPECT_EQ(on_disk(first), original);
    w->select_own();
    EXPECT_EQ(d4reccount(), 7);
    check_indexes(w);
    // The window shows the first record by name again, the added one gone.
    w->command(wcmd::show_deleted);
    EXPECT_EQ(state(w).rows[0].record, first);
    const std::vector<int32_t> shown = records(w);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), added), 0);
}

// Undo takes the record's lock without waiting: while another program holds
// it the change stays to be undone; once another program has changed the
// record, the change is refused and the other program's value stays.
TEST_F(UndoTest, WaitsForALockedRecordAndRefusesOneChangedElsewhere) {
    DataWindow *w = open("people", "pname");
    const int32_t first = state(w).rows[0].record;
    const std::string original = on_disk(first);
    paste(w, 1, "PARIS");
    EXPECT_EQ(field_of(w, first, "CITY"), "PARIS");
    d4unlock(-1);
    {
        kvtest::LockHolder other(path("people.dbf"), first);
        ASSERT_TRUE(other.holding());
        w->command(wcmd::undo);
    }
    ASSERT_EQ(platform.boxes.size(), 1u);
    EXPECT_EQ(platform.boxes[0].text, kRecordInUse);
    EXPECT_EQ(field_of(w, first, "CITY"), "PARIS");
    w->command(wcmd::undo);
    EXPECT_EQ(on_disk(first), original);

    paste(w, 1, "ROME");
    d4unlock(-1);
    // CITY starts after the mark and the 20 characters of NAME.
    ASSERT_TRUE(kvtest::write_as_other_program(path("people.dbf"), first, 21, "LIMA        "));
    platform.clear();
    w->command(wcmd::undo);
    ASSERT_EQ(platform.boxes.size(), 1u);
    EXPECT_EQ(platform.boxes[0].text, kChangedElsewhere);
    EXPECT_EQ(field_of(w, first, "CITY"), "LIMA");
    // The refused change is dropped: nothing is left to undo.
    w->command(wcmd::undo);
    EXPECT_EQ(platform.events_starting("beep").size(), 1u);
    EXPECT_EQ(field_of(w, first, "CITY"), "LIMA");
}

// A paste goes through the field edit's checks: what they refuse shows
// their message and leaves the record as it was.
TEST_F(UndoTest, PasteRefusesWhatTheFieldEditRefuses) {
    DataWindow *w = open("people");
    const int32_t first = state(w).rows[0].record;
    const std::string original = on_disk(first);
    struct Case {
        size_t column;
        const char *text;
        int error;          // the numbered message, or 0
        const char *box;    // else the box's text
    };
    const std::string too_long = too_long_text(21, 20);
    const Case cases[] = {
        {2, "12abc", msg::numbers_only, nullptr},
        {2, "longer than the number", msg::numbers_only, nullptr},  // the type before the length
        {2, "1-2", msg::sign_first, nullptr},
        {3, "13/45/99", msg::no_such_date, nullptr},
        {3, "1/2", msg::date_format, nullptr},
        {4, "x", msg::logical_values, nullptr},
        {0, "ABCDEFGHIJKLMNOPQRSTU", 0, too_long.c_str()},
        {2, "123456", 0, kNumberTooLarge},
    };
    for (const Case &c : cases) {
        platform.clear();
        paste(w, c.column, c.text);
        ASSERT_EQ(platform.boxes.size(), 1u) << c.text;
        if (c.error) {
            EXPECT_EQ(error_numbers(), std::vector<int>{c.error}) << c.text;
        } else {
            EXPECT_EQ(platform.boxes[0].text, c.box) << c.text;
        }
        EXPECT_EQ(on_disk(first), original) << c.text;
    }
    // Accepted: a date as typed, a logical, the first cell of the first line.
    platform.clear();
    paste(w, 3, "07/04/26");
    paste(w, 4, "y");
    paste(w, 0, "Bob Smith  \tLEEDS\r\nnext");
    EXPECT_TRUE(platform.boxes.empty());
    EXPECT_EQ(field_of(w, first, "BORN").substr(4), "0704");
    EXPECT_EQ(field_of(w, first, "ACTIVE"), "y");
    EXPECT_EQ(field_of(w, first, "NAME"), "Bob Smith");
    EXPECT_EQ(pasted_cell_text("  12.5 \t9", 'N'), "12.5");
    EXPECT_EQ(pasted_cell_text("  two words\n", 'C'), "  two words");
}

}  // namespace
