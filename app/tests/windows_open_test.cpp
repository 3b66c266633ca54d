// The directory's Open command over a real data directory: the view
// choice, the index choice, raw display, empty tables and empty views.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/commands.h"
#include "core/menus.h"
#include "core/open_by_name.h"
#include "core/string_table.h"
#include "shell/command_registration.h"
#include "dictionary/keys.h"
#include "windows/index_choice.h"
#include "directory/open_command.h"
#include "windows/view_choice.h"
#include "windows/salvage_offer.h"
#include "windows_fixture.h"

namespace kv::app {
namespace {

using dict::Table;

// Runs the Open command end to end, with scripted dialogs and message boxes standing in for the
// user, then checks the window, its state and the tables left open. SetUp builds the tables and a
// directory window, and installs dialog handlers that note the list lines and then call
// index_answer or view_answer, which a test replaces before it opens anything. open_entry runs the
// command and gives back the new window, or null when none stayed open. The directory window must
// go before the base fixture is torn down.
class OpenTest : public kvtest::WindowTest {
  protected:
    ScriptedDataSurface main_surface;
    std::unique_ptr<DataWindow> directory;
    std::vector<std::string> index_lines, view_lines;
    // The user of the two dialogs: the first line double-clicked.
    std::function<void(ScriptedDialog &)> index_answer = [](ScriptedDialog &d) {
        d.double_click(dlg109::list, 0);
    };
    std::function<void(ScriptedDialog &)> view_answer = [](ScriptedDialog &d) {
        d.double_click(dlg230::list, 0);
    };

    void SetUp() override {
        WindowTest::SetUp();
        register_commands(commands());
        // The handler looks up index_answer when the dialog opens, so a test can assign a new
        // answer after SetUp has run.
        platform.dialogs[dlg109::id] = [this](ScriptedDialog &d) {
            index_lines = d.lines(dlg109::list);
            index_answer(d);
        };
        platform.dialogs[dlg230::id] = [this](ScriptedDialog &d) {
            view_lines = d.lines(dlg230::list);
            view_answer(d);
        };
        const std::string d = dir.string();
        kvtest::make_table(
            path("PEOPLE.DBF"), kvtest::person_fields(), kvtest::people(40),
            kvtest::IndexList{{path("PNAME.NTX"), "UPPER(NAME)"}, {path("PCITY.NTX"), "CITY"}});
        kvtest::make_table(path("EMPTY.DBF"), kvtest::person_fields(), {});
        // The names listed here get a row in the directory window; the cut table made later has
        // none and is opened by its name alone.
        kvtest::make_dictionary_table(d, Table::files,
                                      {{"EMPTY", "Nothing yet"}, {"PEOPLE", "People"}});
        kvtest::make_dictionary_table(
            d, Table::index, {{"PEOPLE", "PNAME", "UPPER(NAME)"}, {"PEOPLE", "PCITY", "CITY"}});
        // LEEDS names an index, a colour and a filter; NOBODY names no index and filters on an
        // amount no record reaches, so it gives the empty view.
        kvtest::make_dictionary_table(
            d, Table::tabdef,
            {{"PEOPLE", "LEEDS", "People of Leeds", "pname", "blue", "", "", "CITY = 'LEEDS'", "0",
              "1"},
             {"PEOPLE", "NOBODY", "Nobody at all", "", "", "", "", "AMOUNT > 5000", "0", "0"}});
        kvtest::make_dictionary_table(d, Table::tabfld, {});
        // The directory in the main window, browsing kvfiles in index order.
        NewWindowSettings s;
        s.window_kind = kDirectoryWindow;
        s.table_name = s.index_name = "kvfiles ";
        s.title = "Korvane File Directory";
        ASSERT_TRUE(app().windows.register_window(kMain, s));
        WindowState *st = app().windows.lock(kMain);
        st->table_ref = open_by_name("kvfiles", kTableExtension, false, false);
        st->index_ref = open_by_name("kvfiles", kIndexExtension, true, true);
        ASSERT_GE(st->index_ref, 0);
        // The index was opened last, so this moves to the first key in index order; the record
        // number found here is where browsing starts.
        d4top();
        const int32_t first = d4recno();
        directory = std::make_unique<DataWindow>(kMain, 0, main_surface, true);
        main_surface.window = directory.get();
        directory->size();
        directory->start_browsing(first);
        main_surface.pump();
    }
    void TearDown() override {
        directory.reset();
        WindowTest::TearDown();
    }
    // Selects the directory row of the table and runs command 201.
    DataWindow *open_entry(const std::string &name) {
        // select_row takes a position in the window's rows, not a record number. A name without a
        // row selects nothing, and the command still gets it through file_name.
        const std::vector<int32_t> rows = records(directory.get());
        for (size_t i = 0; i < rows.size(); ++i)
            if (field_of(directory.get(), rows[i], "FILE_NAME") == name) directory->select_row(i);
        // The count tells a window opened by this call from one left by an earlier call, since
        // last() would return either.
        const size_t before = opener.opened.size();
        const CommandHandler *open = commands().find(cmd::open);
        EXPECT_NE(open, nullptr);
        CommandContext context;
        context.number = cmd::open;
        context.window = kMain;
        context.file_name = dict::pad(name, 8);
        if (open) (*open)(context);
        // A window that opened and closed again within the command also counts as none, which the
        // empty-table test relies on.
        if (opener.opened.size() == before || opener.last()->window->closed()) return nullptr;
        return opener.last()->window.get();
    }
    bool is_open(const std::string &base) {
        return d4ref(app().data_file(base, ".dbf").c_str()) >= 0;
    }
};

TEST_F(OpenTest, AViewIsOfferedAndApplied) {
    DataWindow *w = open_entry("PEOPLE");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(view_lines,
              (std::vector<std::string>{"leeds   people of leeds", "nobody  nobody at all"}));
    EXPECT_TRUE(index_lines.empty());  // a view brings its own index
    const WindowState &s = state(w);
    EXPECT_EQ(s.title, "People of Leeds");
    EXPECT_EQ(s.head_color, rgb(0, 0, 255));
    EXPECT_EQ(s.filter_expr, "CITY = 'LEEDS'");
    EXPECT_EQ(s.win_view_name, "");  // no column rows: the table's fields
    EXPECT_GE(s.index_ref, 0);
    // Leeds people only, in name order.
    std::vector<std::string> names;
    for (int32_t r : records(w)) {
        EXPECT_EQ(field_of(w, r, "CITY"), "LEEDS");
        names.push_back(field_of(w, r, "NAME"));
    }
    EXPECT_EQ(names.size(), 20u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(opener.last()->class_name, "PMCLTedit");
    EXPECT_EQ(opener.last()->caption, "File Display");
    EXPECT_EQ(opener.last()->menu, 4);
    EXPECT_EQ(opener.last()->owner, kMain);
    EXPECT_FALSE(is_open("kvtabdef"));
    EXPECT_FALSE(is_open("kvindex"));
}

TEST_F(OpenTest, AViewThatExcludesEveryRecordOpensEmpty) {
    view_answer = [](ScriptedDialog &d) {
        d.choose(dlg230::list, 1);
        d.press_ok();
    };
    DataWindow *w = open_entry("PEOPLE");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(state(w).title, "Nobody at all");
    EXPECT_EQ(state(w).index_ref, -1);
    EXPECT_TRUE(records(w).empty());
    w->key_down(NavigationKey::end, false);
    w->key_down(NavigationKey::page_down, false);
    EXPECT_TRUE(records(w).empty());
}

TEST_F(OpenTest, RawDisplayGoesOnToTheIndexChoice) {
    view_answer = [](ScriptedDialog &d) { d.click(dlg230::raw_display); };
    index_answer = [](ScriptedDialog &d) {
        d.choose(dlg109::list, 1);
        d.press_ok();
    };
    DataWindow *w = open_entry("PEOPLE");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(index_lines, (std::vector<std::string>{"pcity     city", "pname     upper(name)"}));
    const WindowState &s = state(w);
    EXPECT_EQ(s.title, "File: PEOPLE   Index pname");
    EXPECT_EQ(s.head_color, kRed);
    EXPECT_EQ(s.quick_mode, 1);
    EXPECT_EQ(s.filter_expr, "");
    EXPECT_EQ(records(w).size(), 35u);
    EXPECT_TRUE(is_open("PEOPLE"));
    EXPECT_FALSE(is_open("kvindex"));
}

TEST_F(OpenTest, NoIndexOpensInRecordOrder) {
    view_answer = [](ScriptedDialog &d) { d.click(dlg230::raw_display); };
    index_answer = [](ScriptedDialog &d) { d.click(dlg109::no_index); };
    DataWindow *w = open_entry("PEOPLE");
    ASSERT_NE(w, nullptr);
    // The table name stays padded to 8 characters, which leaves two blanks after PEOPLE; the raw
    // title with an index has a third blank before its Index word.
    EXPECT_EQ(state(w).title, "File: PEOPLE  ");
    EXPECT_EQ(state(w).index_ref, -1);
    EXPECT_EQ(records(w).front(), 1);
    EXPECT_EQ(records(w)[1], 2);
}

TEST_F(OpenTest, CancellingTheViewChoiceOpensNothing) {
    view_answer = [](ScriptedDialog &d) { d.press_escape(); };
    EXPECT_EQ(open_entry("PEOPLE"), nullptr);
    EXPECT_TRUE(opener.opened.empty());
    EXPECT_FALSE(is_open("kvtabdef"));
    EXPECT_FALSE(is_open("PEOPLE"));
    EXPECT_EQ(app().windows.lock(kMain)->active, 1);
}

TEST_F(OpenTest, AnEmptyTableAsksWhetherToAddRecords) {
    platform.answers = {MessageResult::no};
    EXPECT_EQ(open_entry("EMPTY"), nullptr);
    ASSERT_FALSE(platform.boxes.empty());
    EXPECT_EQ(platform.boxes.back().text, "File empty. Add records?");
    EXPECT_EQ(platform.boxes.back().caption, "Korvane");
    EXPECT_EQ(platform.boxes.back().buttons, MessageButtons::yes_no);
    EXPECT_FALSE(is_open("EMPTY"));
    EXPECT_TRUE(view_lines.empty());
    EXPECT_TRUE(index_lines.empty());  // EMPTY has no kvindex rows
    // Yes opens the window, which asks for a first record.
    platform.answers = {MessageResult::yes};
    int adds = 0;
    commands().add(wcmd::add, [&](CommandContext &c) {
        ++adds;
        c.data_window->close();
        return Changed::nothing;
    });
    EXPECT_EQ(open_entry("EMPTY"), nullptr);
    EXPECT_EQ(adds, 1);
    EXPECT_FALSE(is_open("EMPTY"));
}

// Whatever another window does between the steps of an open (here the
// directory scrolls and paints at every box, dialog and cursor change), the
// new window shows its own table's rows, now and when it is opened again.
TEST_F(OpenTest, TheDirectorysMessagesInTheMiddleOfAnOpenChangeNothing) {
    view_answer = [](ScriptedDialog &d) { d.click(dlg230::raw_display); };
    index_answer = [](ScriptedDialog &d) {
        d.choose(dlg109::list, 1);
        d.press_ok();
    };
    int interleaved = 0;
    // Each call scrolls down and back up, so the directory ends where it began, but the engine's
    // current table and record may have moved under the open in progress.
    platform.in_between = [&] {
        ++interleaved;
        directory->vscroll(ScrollCode::line_down);
        directory->vscroll(ScrollCode::line_up);
        main_surface.invalidate();
        main_surface.pump();
    };
    // The texts a paint of the window shows in its rows.
    auto painted_texts = [](const ScriptedDataSurface &surface) {
        std::vector<std::string> texts;
        for (const PaintOp &op : surface.painted.ops())
            if (op.kind == PaintOp::text_op) texts.push_back(dict::upper(dict::trim_right(op.text)));
        return texts;
    };
    for (int round = 0; round < 2; ++round) {
        DataWindow *w = open_entry("PEOPLE");
        ASSERT_NE(w, nullptr);
        // Without this check the test would pass even if the hook were never called.
        EXPECT_GT(interleaved, 0);
        ScriptedDataSurface &surface = *opener.last()->surface;
        w->paint(surface.painted);
        const std::vector<std::string> texts = painted_texts(surface);
        // In name order: the first person by name, never a directory entry.
        const std::vector<int32_t> rows = records(w);
        ASSERT_EQ(rows.size(), 35u);
        const std::string first = field_of(w, rows[0], "NAME");
        EXPECT_EQ(state(w).win_table_name, "PEOPLE  ");
        EXPECT_NE(std::find(texts.begin(), texts.end(), dict::upper(first)), texts.end())
            << "round " << round;
        // PEOPLE is a name in the directory's own rows; seeing it here would mean the window
        // painted from the wrong table.
        for (const std::string &t : texts) EXPECT_NE(t, "PEOPLE") << "round " << round;
        // The index orders by UPPER(NAME), so the names are compared in upper case.
        for (size_t i = 1; i < rows.size(); ++i)
            EXPECT_LE(dict::upper(field_of(w, rows[i - 1], "NAME")),
                      dict::upper(field_of(w, rows[i], "NAME")));
        // The status line counts the table's records.
        EXPECT_NE(bars().message().find("of 40"), std::string::npos) << bars().message();
        w->close();
    }
    // And the directory still shows its own rows.
    EXPECT_EQ(field_of(directory.get(), records(directory.get())[0], "FILE_NAME"), "EMPTY");
}

// A table whose file holds fewer records than its header counts opens as
// it is, with a warning that gives both numbers; closing writes nothing.
TEST_F(OpenTest, ACutTableIsShownAsItIsWithAWarningAndLeftUnwritten) {
    kvtest::make_table(path("CUT.DBF"), kvtest::person_fields(), kvtest::people(40));
    std::filesystem::path cut_file = path("CUT.DBF");
    // Records of 50 bytes: 21 whole ones and part of the 22nd stay.
    const auto header = std::filesystem::file_size(cut_file) - 40 * 50 - 1;
    // Keeps 1050 + 20 bytes of records: 21 whole ones and 20 bytes of the next, while the header
    // still counts 40.
    std::filesystem::resize_file(cut_file, header + 21 * 50 + 20);
    // Read after the cut, so the comparison at the end shows that neither opening nor closing
    // changed the file.
    const std::vector<uint8_t> before = kvtest::read_bytes(cut_file.string());
    view_answer = [](ScriptedDialog &d) { d.click(dlg230::raw_display); };
    DataWindow *w = open_entry("CUT");
    ASSERT_NE(w, nullptr);
    ASSERT_FALSE(platform.boxes.empty());
    const auto &box = platform.boxes.front();
    EXPECT_EQ(box.caption, "Korvane");
    EXPECT_EQ(box.icon, MessageIcon::exclamation);
    // This check ties the box to the shared text function; the next one pins the opening words
    // themselves, since rfind from 0 matches just at the start.
    EXPECT_EQ(box.text, cut_short_text("CUT", 40, 21));
    EXPECT_EQ(box.text.rfind("CUT is damaged or cut short: its header counts 40 records, the file "
                             "holds 21.",
                             0),
              0u);
    EXPECT_EQ(state(w).record_count, 21);
    EXPECT_EQ(records(w).size(), 21u);
    w->close();
    EXPECT_FALSE(is_open("CUT"));
    EXPECT_EQ(kvtest::read_bytes(cut_file.string()), before);
}

// Both windows share one engine reference for the table and one for the index. Closing the first
// must leave the table open for the second; the last close releases it.
TEST_F(OpenTest, TheSameTableInTwoWindowsIsOpenedOnce) {
    view_answer = [](ScriptedDialog &d) { d.click(dlg230::raw_display); };
    DataWindow *first = open_entry("PEOPLE");
    DataWindow *second = open_entry("PEOPLE");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(state(first).table_ref, state(second).table_ref);
    EXPECT_EQ(state(first).index_ref, state(second).index_ref);
    first->close();
    EXPECT_TRUE(is_open("PEOPLE"));
    second->close();
    EXPECT_FALSE(is_open("PEOPLE"));
}

// A table the engine refuses (its header's record length is shorter than
// its fields): the open offers the salvage into a new table of the data
// directory, which then opens with every record; the damaged file is kept.
TEST_F(OpenTest, ADamagedTableIsOfferedForSalvage) {
    kvtest::make_table(path("BROKEN.DBF"), kvtest::person_fields(), kvtest::people(3));
    std::vector<uint8_t> bytes = kvtest::read_bytes(path("BROKEN.DBF"));
    bytes[10] = 5;  // record length
    bytes[11] = 0;
    {
        std::ofstream out(path("BROKEN.DBF"), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Every box takes its first button: OK for the engine's report, Yes for
    // the salvage.
    EXPECT_EQ(open_entry("BROKEN"), nullptr);
    std::vector<std::string> texts;
    for (const auto &b : platform.boxes) texts.push_back(b.text);
    ASSERT_GE(texts.size(), 2u) << testing::PrintToString(texts);
    const auto question = std::find_if(texts.begin(), texts.end(), [](const std::string &t) {
        return t.rfind("BROKEN is damaged: the record length 5 is shorter than the fields, which "
                       "take 50 bytes.\n\nSalvage",
                       0) == 0;
    });
    ASSERT_NE(question, texts.end()) << testing::PrintToString(texts);
    EXPECT_NE(question->find("a new table BROKENS1 in the data directory"), std::string::npos);
    EXPECT_EQ(texts.back().rfind("Salvaged 3 records into BROKENS1.DBF", 0), 0u) << texts.back();
    EXPECT_EQ(kvtest::read_bytes(path("BROKEN.DBF")), bytes) << "the damaged file is kept";
    EXPECT_TRUE(std::filesystem::exists(path("BROKENS1.TXT")));

    const int16_t salvaged = d4use(path("BROKENS1.DBF").c_str());
    ASSERT_GE(salvaged, 0);
    EXPECT_EQ(d4reccount(), 3);
    d4go(2);
    EXPECT_EQ(std::string(f4str(f4ref("NAME"))).substr(0, 11), kvtest::person(2)[0].substr(0, 11));
    d4close();
    // The next salvage takes the next free name.
    EXPECT_EQ(salvage_name("BROKEN"), "BROKENS2");
}

}  // namespace
}  // namespace kv::app
