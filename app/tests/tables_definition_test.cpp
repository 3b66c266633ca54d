// New tables, field definitions, index maintenance and descriptions through
// scripted dialogs over a real dictionary in the test's directory.
#include <gtest/gtest.h>

#include "code_page.h"

#include <filesystem>
#include <fstream>
#include <functional>

#include "core/app_state.h"
#include "core/error_box.h"
#include "core/open_by_name.h"
#include "core/open_table.h"
#include "core/string_table.h"
#include "dictionary/dictionary.h"
#include "dictionary/keys.h"
#include "dictionary_test_support.h"
#include "directory/table_commands.h"
#include "forms/pack_dialog.h"
#include "shell_test_support.h"
#include "tables/index_maintenance.h"
#include "tables/table_definition.h"

namespace kv::app {
namespace {

// Plays the user in the dialogs that define tables, fields and indexes, then compares three
// results: the error boxes shown, the rows stored in the dictionary and the files on disk. A test
// starts from a new dictionary in its own directory, with kvfiles already open for a registered
// window. Command tests install handlers in platform.dialogs, which run when the command shows the
// dialog of that id; flow tests wrap a flow in ScriptedDialog, call start() and then click and
// type themselves. Answers to questions are queued in platform.answers before the click that asks.
// The engine's selected table is shared state, so helpers that read a table select it first and
// restore the selection where the program relies on it.
constexpr WindowId kMain = 1000;

// Registers kMain as the directory window and leaves the kvfiles table and index open in its
// state, so that commands given context() work as they would behind a real window. Derived
// fixtures add their own tables through fill().
class TablesTest : public kvtest::ShellTest {
  protected:
    // What a test adds to the directory before the program opens it.
    virtual void fill() {}
    void SetUp() override {
        ShellTest::SetUp();
        std::string error;
        ASSERT_TRUE(dict::create_dictionary(dir.string(), error)) << error;
        // The dictionary exists at this point but the window has not opened kvfiles yet, so fill()
        // can open and close dictionary files without meeting an open pair.
        fill();
        NewWindowSettings s;
        s.window_kind = kDirectoryWindow;
        s.table_name = s.index_name = "kvfiles ";
        ASSERT_TRUE(app().windows.register_window(kMain, s));
        OpenTable files = OpenTable::dictionary(kMain, "kvfiles", false, false);
        ASSERT_TRUE(files.ok());
        WindowState *state = app().windows.lock(kMain);
        state->table_ref = files.table();
        state->index_ref = files.index();
        // The window state now holds the table and index references, and release() gives them up
        // here, so the pair stays open after this local object is gone.
        files.release();
        // The pack dialog packs when it is shown.
        platform.dialogs[forms::dlg158::id] = [](ScriptedDialog &d) { d.click(forms::dlg158::start); };
        // Setting up may have recorded engine errors. Starting from an empty record lets a test
        // take a recorded number as its own.
        errors.clear();
    }

    // The numbers of the error boxes shown so far.
    std::vector<int> shown() const {
        std::vector<int> out;
        for (const auto &b : platform.boxes) {
            if (b.caption != kErrorCaption) continue;
            // The label is 14 characters long, so at + 14 is the first digit and stoi stops after
            // the last one: "Error Number: 1100" gives 1100. Boxes under another caption, such as
            // questions, are skipped.
            const auto at = b.text.find("Error Number: ");
            if (at != std::string::npos) out.push_back(std::stoi(b.text.substr(at + 14)));
        }
        return out;
    }
    // Names the window and leaves the fields about a chosen file at their defaults. That is enough
    // for making a new file; a command on an existing row needs the record, name and description
    // filled in as well.
    CommandContext context() const {
        CommandContext c;
        c.window = kMain;
        return c;
    }
    // The rows on disk; a pair the program holds open is read through it
    // and left open.
    template <class Row>
    std::vector<Row> rows(dict::Table table, const std::string &prefix) {
        const std::string base = path(dict::layout(table).base_name);
        const int16_t open_table = d4ref((base + ".dbf").c_str());
        // The argument -1 asks for the current selection without changing it. It is put back at
        // the end, so a test can read rows in the middle of a dialog without moving the program to
        // another table.
        const int16_t saved = d4select(-1);
        dict::DictionaryFile file;
        if (open_table >= 0) {
            d4select(open_table);
            // An open pair is attached by its references instead of being opened a second time;
            // the branch below opens the files from disk when d4ref finds no open table.
            EXPECT_TRUE(file.attach(table, open_table, i4ref((base + ".ntx").c_str())));
        } else {
            EXPECT_TRUE(file.open(dir.string(), table)) << file.error();
        }
        std::vector<Row> out = file.rows<Row>(prefix);
        file.close();
        // A negative value means that no table was selected before, and there is nothing to
        // restore.
        if (saved >= 0) d4select(saved);
        return out;
    }
    // The name already carries its extension, so the second argument is empty. The lookup accepts
    // another spelling of the case: "abc.dbt" finds ABC.DBT.
    bool exists(const std::string &name) { return !existing_data_file(name, "").empty(); }

    // Types a field into dialog 135 and saves it.
    static void add_field(ScriptedDialog &d, const std::string &seq, const std::string &name,
                          int type_button, const std::string &length = {},
                          const std::string &decimals = {}) {
        // An empty argument leaves what the dialog shows, so the offered sequence and the length
        // and decimals set by the type button can be tested as they come.
        if (!seq.empty()) d.type(dlg135::sequence, seq);
        d.type(dlg135::name, name);
        // The type button comes before length and decimals because it sets both itself: Numeric
        // puts in 10 and 2, which would overwrite values typed earlier.
        d.click(type_button);
        if (!length.empty()) d.type(dlg135::length, length);
        if (!decimals.empty()) d.type(dlg135::decimals, decimals);
        d.click(dlg135::save);
    }
    static std::function<void(ScriptedDialog &)> define(std::string name, std::string text) {
        // The texts are captured by value, since the handler runs later, when the command opens
        // dialog 130 and the parameters of define() are gone.
        return [=](ScriptedDialog &d) {
            d.type(dlg130::name, name);
            d.type(dlg130::description, text);
            d.press_ok();
        };
    }
};

// Follows a new table through the whole command: dialog 130 names it, 135 collects its fields, the
// table is created, and 163 builds its indexes. The fields are saved out of order on purpose, to
// show that the sequence decides the column order.
TEST_F(TablesTest, NewTableIsCreatedFromItsRowsInSequenceOrderThenIndexedThenEntered) {
    platform.dialogs[dlg130::id] = define("abc", "Alphabet");
    std::vector<std::string> offered;
    platform.dialogs[dlg135::id] = [&](ScriptedDialog &d) {
        EXPECT_EQ(d.text(kIdTitle), "Field Definition: ABC     ");
        // The offered sequence is the highest one saved plus two. It is 000 with no rows, 012
        // after 010, 022 for NOTES after 020, and 024 at the end.
        offered.push_back(d.text(dlg135::sequence));
        add_field(d, "010", "name", dlg135::character, "20");
        offered.push_back(d.text(dlg135::sequence));
        add_field(d, "000", "AGE", dlg135::numeric, "3", "0");
        add_field(d, "020", "BORN", dlg135::date);
        add_field(d, "", "NOTES", dlg135::memo);
        offered.push_back(d.text(dlg135::sequence));
        // The rows are sorted by sequence although NAME was saved first, and the name typed in
        // lower case is stored in capitals. Date and memo get their fixed lengths of 8 and 10 from
        // their buttons.
        EXPECT_EQ(d.lines(dlg135::list),
                  (std::vector<std::string>{"000\tAGE\tN\t3\t0\t", "010\tNAME\tC\t20\t0\t",
                                            "020\tBORN\tD\t8\t0\t", "022\tNOTES\tM\t10\t0\t"}));
        d.press_escape();
    };
    platform.dialogs[dlg163::id] = [&](ScriptedDialog &d) {
        EXPECT_EQ(d.text(kIdTitle), "Index Utility: ABC     ");
        EXPECT_EQ(d.lines(dlg163::fields).size(), 4u);
        EXPECT_FALSE(d.control(dlg163::list).enabled);  // no index yet: adding
        d.type(dlg163::name, "abcname");
        EXPECT_EQ(d.text(dlg163::name), "ABCNAME");
        d.type(dlg163::expression, "UPPER(NAME)");
        d.click(dlg163::make);
        // A successful Make leaves the adding state, in which the name can be typed. Add brings it
        // back for the second index.
        d.click(dlg163::add);
        d.type(dlg163::name, "ABCAGE");
        d.type(dlg163::expression, "STR(AGE,3)");
        d.click(dlg163::make);
        // The list shows names in lower case, filled with blanks to nine characters, and sorted by
        // name, so ABCAGE comes first although it was made second. The stored rows keep their
        // capitals.
        EXPECT_EQ(d.lines(dlg163::list),
                  (std::vector<std::string>{"abcage   \tstr(age,3)", "abcname  \tupper(name)"}));
        d.press_escape();
    };
    CommandContext c = context();
    EXPECT_EQ(new_file_command(c), Changed::table_added);
    EXPECT_EQ(shown(), std::vector<int>{});
    EXPECT_EQ(offered, (std::vector<std::string>{"000", "012", "024"}));
    // The pack dialog 158 would appear in this list too; it is absent because no row was deleted
    // on the way.
    EXPECT_EQ(platform.events_starting("dialog"),
              (std::vector<std::string>{"dialog 130", "dialog 135", "dialog 163"}));

    // Reads the stored header of the file itself, so the column order is proved on disk and not
    // just in the dictionary.
    const kvtest::StoredHeader h = kvtest::stored_header(existing_data_file("ABC", ".dbf"));
    ASSERT_EQ(h.fields.size(), 4u);
    const std::vector<std::pair<std::string, char>> expected = {
        {"AGE", 'N'}, {"NAME", 'C'}, {"BORN", 'D'}, {"NOTES", 'M'}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(h.fields[i].name, expected[i].first);
        EXPECT_EQ(h.fields[i].type, expected[i].second);
    }
    EXPECT_EQ(h.fields[1].width, 20);
    EXPECT_TRUE(exists("abc.dbt"));
    // The program's new files are spelled as the demo's, and the table
    // names the code page its texts are written in.
    for (const char *file : {"ABC.DBF", "ABC.DBT", "ABCAGE.NTX", "ABCNAME.NTX"})
        EXPECT_TRUE(std::filesystem::exists(dir / file)) << file;
    // Byte 29 of a DBF header is the language driver, which tells a reader the code page of the
    // character data.
    EXPECT_EQ(kvtest::read_bytes((dir / "ABC.DBF").string())[29],
              kv::text::driver_of_code_page(kv::app::kDefaultCodepage));

    // File names are padded to eight characters in the dictionary keys. The blanks matter in a
    // prefix search: "ABC" alone would also match a table called ABCD.
    const auto files = rows<dict::FileRow>(dict::Table::files, "ABC     ");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].description, "Alphabet");
    const auto indexes = rows<dict::IndexRow>(dict::Table::index, "ABC     ");
    ASSERT_EQ(indexes.size(), 2u);
    EXPECT_EQ(indexes[0].name, "ABCAGE");
    EXPECT_EQ(indexes[1].expression, "UPPER(NAME)");
    ASSERT_GE(d4use(existing_data_file("ABC", ".dbf").c_str()), 0);
    // The table is open and selected before its indexes are opened, because i4check compares an
    // index with the records of its table; 0 means that they agree.
    for (const char *n : {"ABCAGE", "ABCNAME"}) {
        const int16_t i = i4open(existing_data_file(n, ".ntx").c_str());
        ASSERT_GE(i, 0) << n;
        EXPECT_EQ(i4check(i), 0) << n;
    }
}

// Covers two ways for a definition to come to nothing: the user leaves without a field, or the
// name is taken on disk. In both, the directory must stay without a row for the name.
TEST_F(TablesTest, NothingIsMadeWithoutFieldsOrOverAnExistingFile) {
    // Leaving the fields without saving one: no table, no directory row.
    platform.dialogs[dlg130::id] = define("EMPTY", "Nothing");
    platform.dialogs[dlg135::id] = [](ScriptedDialog &d) { d.press_escape(); };
    CommandContext c = context();
    EXPECT_EQ(new_file_command(c), Changed::nothing);
    EXPECT_FALSE(exists("EMPTY.dbf"));
    EXPECT_TRUE(rows<dict::FileRow>(dict::Table::files, "EMPTY   ").empty());
    EXPECT_EQ(platform.events_starting("dialog 163"), std::vector<std::string>{});

    // A file on disk that the directory does not know: 1100, no field dialog.
    kvtest::make_table(path("ABC.DBF"), {kvtest::field("X", 'C', 4)}, {});
    // The bytes are kept before the command runs, so the comparison at the end catches a file that
    // was replaced or rewritten, not just one that was removed.
    const auto before = kvtest::read_bytes(path("ABC.DBF"));
    // Drops the boxes and events of the first run, so the checks below see the second run alone.
    platform.clear();
    platform.dialogs[dlg130::id] = define("ABC", "Taken");
    EXPECT_EQ(new_file_command(c), Changed::nothing);
    EXPECT_EQ(shown(), std::vector<int>{msg::physical_file_exists});
    EXPECT_EQ(platform.events_starting("dialog"), std::vector<std::string>{"dialog 130"});
    EXPECT_EQ(kvtest::read_bytes(path("ABC.DBF")), before);
    EXPECT_TRUE(rows<dict::FileRow>(dict::Table::files, "ABC     ").empty());
}

TEST_F(TablesTest, AFailedCreateLeavesNeitherTableNorDirectoryRow) {
    // Rows left from an earlier definition are offered again; together they
    // make a record longer than a table can hold.
    {
        dict::DictionaryFile fields;
        ASSERT_TRUE(fields.open(dir.string(), dict::Table::fields));
        // Sixty-four texts of 1024 bytes make 65,536, one more than the 16-bit record length in a
        // DBF header can express, even before the deletion mark and the extra field are counted.
        for (int i = 0; i < 64; ++i) {
            dict::FieldRow text;
            text.file = "ABC";
            text.sequence = i;
            text.name = "TEXT" + std::to_string(i);
            text.length = 1024;
            ASSERT_GT(fields.add(text), 0);
        }
    }
    platform.dialogs[dlg130::id] = define("ABC", "Cannot be made");
    platform.dialogs[dlg135::id] = [](ScriptedDialog &d) {
        EXPECT_EQ(d.lines(dlg135::list).size(), 64u);
        // The highest stored sequence is 63, and 63 + 2 gives 065.
        EXPECT_EQ(d.text(dlg135::sequence), "065");
        add_field(d, "", "ONEMORE", dlg135::character);
        d.press_escape();
    };
    CommandContext c = context();
    EXPECT_EQ(new_file_command(c), Changed::nothing);
    EXPECT_EQ(shown(), std::vector<int>{msg::file_creation_error});
    EXPECT_TRUE(existing_data_file("ABC", ".dbf").empty());
    EXPECT_TRUE(rows<dict::FileRow>(dict::Table::files, "ABC     ").empty());
    // The index dialog must not follow a failed create, as there would be no table to index.
    EXPECT_EQ(platform.events_starting("dialog 163"), std::vector<std::string>{});

    // A memo file left without its table is not taken over.
    std::ofstream(path("OLD.DBT")) << "someone's memos";
    platform.clear();
    platform.dialogs[dlg130::id] = define("OLD", "Old memos");
    EXPECT_EQ(new_file_command(c), Changed::nothing);
    EXPECT_EQ(shown(), std::vector<int>{msg::physical_file_exists});
}

TEST_F(TablesTest, FileDefinitionRefusesNamesOutsideTheDirectoryDuplicatesAndGaps) {
    dict::DictionaryFile files;
    const WindowState *s = app().windows.lock(kMain);
    // Attaches to the pair the window holds open, and the flow looks up names that are already
    // defined through it.
    ASSERT_TRUE(files.attach(dict::Table::files, s->table_ref, s->index_ref));
    // The expected errors are listed in the order shown. A bad name that is typed appears twice,
    // once on typing and once more on OK; a missing name or description is noticed on OK alone.
    struct Case {
        const char *name, *description;
        std::vector<int> errors;
        bool ends;
    } cases[] = {
        {"A/B", "x", {msg::file_name_character, msg::file_name_character}, false},
        {"..", "x", {msg::file_name_character, msg::file_name_character}, false},
        {"A\\B", "x", {msg::file_name_character, msg::file_name_character}, false},
        {"C:X", "x", {msg::file_name_character, msg::file_name_character}, false},
        {"kvfiles", "x", {msg::file_already_defined, msg::file_already_defined}, false},
        {"", "x", {msg::file_name_missing}, false},
        {"NEW", "", {msg::file_not_described}, false},
        {"new_1", "A table", {}, true},
    };
    for (const Case &k : cases) {
        platform.clear();
        // A new flow for each case keeps the text and state of the previous one out of it.
        FileDefinitionFlow flow(kMain, FileDefinitionFlow::Mode::create, &files);
        ScriptedDialog d(flow);
        d.start();
        // Leaving the control untouched for an empty name means that the typing check does not
        // run, so one error is expected where the other bad names give two.
        if (*k.name) d.type(dlg130::name, k.name);
        d.type(dlg130::description, k.description);
        d.press_ok();
        EXPECT_EQ(shown(), k.errors) << k.name;
        EXPECT_EQ(d.ended(), k.ends) << k.name;
        if (k.ends) EXPECT_EQ(flow.name(), "NEW_1");
    }
}

// Tries the checks made on Save one at a time. A refused entry shows one error, moves the focus to
// the field at fault and may put a usable value there, as when a length of 1025 becomes 1024.
TEST_F(TablesTest, FieldSaveChecks) {
    dict::DictionaryFile fields;
    ASSERT_TRUE(fields.open(dir.string(), dict::Table::fields));
    FieldDefinitionFlow flow(kMain, fields, "T", true);
    ScriptedDialog d(flow);
    d.start();
    // Puts sequence 000 and the name FIRST on file, which the two duplicate cases below need.
    add_field(d, "000", "FIRST", dlg135::character);
    ASSERT_EQ(shown(), std::vector<int>{});
    struct Case {
        const char *seq, *name;
        int type;
        const char *length, *decimals;
        int error, control;
        const char *left;  // the text the field is set to
    } cases[] = {
        {"000", "OTHER", dlg135::character, "10", "0", msg::sequence_on_file, dlg135::sequence, "000"},
        {"004", "", dlg135::character, "10", "0", msg::field_name_required, dlg135::name, ""},
        {"004", "9LIVES", dlg135::character, "10", "0", msg::first_letter_alphabetic, dlg135::name, ""},
        {"004", "A-B", dlg135::character, "10", "0", msg::field_name_character, dlg135::name, ""},
        {"004", "first", dlg135::character, "10", "0", msg::duplicate_field_name, dlg135::name, ""},
        {"004", "X", dlg135::character, "0", "0", msg::field_needs_length, dlg135::length, "10"},
        {"004", "X", dlg135::numeric, "20", "0", msg::numeric_too_long, dlg135::length, "10"},
        {"004", "X", dlg135::character, "1025", "0", msg::field_too_long, dlg135::length, "1024"},
        {"004", "X", dlg135::numeric, "5", "4", msg::too_many_decimals, dlg135::decimals, "2"},
        {"004", "X", dlg135::numeric, "1", "0", msg::too_many_decimals, dlg135::decimals, "2"},
    };
    for (const Case &k : cases) {
        platform.clear();
        // Comes before the texts are set, because the type button writes its own length and
        // decimals over them.
        d.click(k.type);
        // Set without the typing checks, as text left in a field would be.
        d.control(dlg135::sequence).text = k.seq;
        d.control(dlg135::name).text = k.name;
        d.control(dlg135::length).text = k.length;
        d.control(dlg135::decimals).text = k.decimals;
        d.click(dlg135::save);
        EXPECT_EQ(shown(), std::vector<int>{k.error}) << k.name << " " << k.length;
        EXPECT_EQ(d.text(k.control), k.left) << k.name;
        EXPECT_EQ(d.focused(), k.control) << k.name;
    }
    // FIRST is still the one row, so none of the refused entries was written.
    EXPECT_EQ(fields.rows<dict::FieldRow>("T       ").size(), 1u);

    // Editing a row keeps its own name; another row's name is a duplicate.
    platform.clear();
    // The last case leaves a refused entry in the controls; Cancel abandons it before the next
    // entry starts.
    d.click(dlg135::cancel);
    add_field(d, "002", "SECOND", dlg135::numeric, "8", "2");
    d.choose(dlg135::list, 0);
    d.click(dlg135::edit);
    EXPECT_EQ(d.text(dlg135::name), "FIRST");
    EXPECT_FALSE(d.control(dlg135::edit).enabled);
    // Nothing was changed, yet FIRST is found among the stored names. No error may follow, which
    // shows that the duplicate check passes over the row being edited.
    d.click(dlg135::save);
    EXPECT_EQ(shown(), std::vector<int>{});
    // Saving ended the edit, so the row has to be chosen and opened again. Index 0 is still FIRST,
    // as its sequence 000 sorts before 002.
    d.choose(dlg135::list, 0);
    d.click(dlg135::edit);
    d.type(dlg135::name, "SECOND");
    d.click(dlg135::save);
    EXPECT_EQ(shown(), std::vector<int>{msg::duplicate_field_name});
}

// Checks what each type button puts into length and decimals, and which of the two the user may
// then change.
TEST_F(TablesTest, TypeButtonsSetLengthAndDecimals) {
    dict::DictionaryFile fields;
    ASSERT_TRUE(fields.open(dir.string(), dict::Table::fields));
    FieldDefinitionFlow flow(kMain, fields, "T", true);
    ScriptedDialog d(flow);
    d.start();
    EXPECT_EQ(d.text(dlg135::length), "10");
    EXPECT_FALSE(d.control(dlg135::decimals).enabled);
    EXPECT_FALSE(d.control(dlg135::edit).enabled);
    d.type(dlg135::length, "30");
    // The steps depend on their order, since a button may keep what the one before it left. Date
    // replaces the typed 30 with 8, Character keeps that 8 and opens the length again, and Numeric
    // then sets 10 and 2.
    struct Step {
        int button;
        const char *length, *decimals;
        bool length_on, decimals_on;
    } steps[] = {
        {dlg135::date, "8", "0", false, false},   {dlg135::character, "8", "0", true, false},
        {dlg135::logical, "1", "0", false, false}, {dlg135::numeric, "10", "2", true, true},
        {dlg135::memo, "10", "0", false, false},
    };
    for (const Step &s : steps) {
        d.click(s.button);
        EXPECT_EQ(d.text(dlg135::length), s.length) << s.button;
        EXPECT_EQ(d.text(dlg135::decimals), s.decimals) << s.button;
        EXPECT_EQ(d.control(dlg135::length).enabled, s.length_on) << s.button;
        EXPECT_EQ(d.control(dlg135::decimals).enabled, s.decimals_on) << s.button;
        EXPECT_TRUE(d.checked(s.button));
    }
    // Typing that is not a number is refused as it comes.
    d.click(dlg135::numeric);
    // Numeric has just set 10 and 2 and enabled both fields. The refused text is taken back whole:
    // "1x" leaves 10, not 1.
    d.type(dlg135::length, "1x");
    d.type(dlg135::decimals, "y");
    d.type(dlg135::sequence, "0a");
    EXPECT_EQ(shown(), (std::vector<int>{msg::numbers_only, msg::numbers_only, msg::numbers_only}));
    EXPECT_EQ(d.text(dlg135::length), "10");
    EXPECT_EQ(d.text(dlg135::decimals), "2");
    EXPECT_EQ(d.text(dlg135::sequence), "000");
}

// Deleting takes two stages: the row is first marked and hidden, and its record leaves the file
// when the dialog ends and the pack dialog runs.
TEST_F(TablesTest, DeletedFieldRowsAreHiddenThenPackedAndExitAsksAboutTyping) {
    dict::DictionaryFile fields;
    ASSERT_TRUE(fields.open(dir.string(), dict::Table::fields));
    FieldDefinitionFlow flow(kMain, fields, "T", true);
    ScriptedDialog d(flow);
    d.start();
    add_field(d, "", "ONE", dlg135::character);
    add_field(d, "", "TWO", dlg135::character);
    // d4reccount works on the selected table, hence select() first, and it counts records marked
    // as deleted too. The later check compares with this count, so rows of other tables in the
    // file do not matter.
    const int32_t before = [&] { fields.select(); return d4reccount(); }();
    platform.answers = {MessageResult::ok};
    d.choose(dlg135::list, 0);
    d.click(dlg135::remove);
    EXPECT_EQ(d.lines(dlg135::list), std::vector<std::string>{"002\tTWO\tC\t10\t0\t"});
    EXPECT_EQ(fields.rows<dict::FieldRow>("T       ").size(), 1u);
    // This state is what the exit goes by: with a row removed, it goes through the pack dialog.
    EXPECT_TRUE(flow.removed_rows());
    // A typed but unsaved entry: Cancel keeps the dialog open on Save.
    d.type(dlg135::name, "THREE");
    platform.answers = {MessageResult::cancel};
    d.click(dlg135::exit);
    EXPECT_FALSE(d.ended());
    EXPECT_EQ(d.focused(), dlg135::save);
    EXPECT_EQ(platform.boxes.back().text, kFieldDescriptorChanged);
    // OK gives up the unsaved THREE and lets the dialog end. The count below confirms it: one
    // record fewer for ONE, and none added.
    platform.answers = {MessageResult::ok};
    d.click(dlg135::exit);
    EXPECT_TRUE(d.ended());
    // The handler installed in SetUp clicks Start in dialog 158; without that click the deleted
    // record would stay in the file.
    EXPECT_EQ(platform.events_starting("dialog"), std::vector<std::string>{"dialog 158"});
    fields.select();
    EXPECT_EQ(d4reccount(), before - 1);  // packed
    // The last row deleted: Edit and Delete are off.
    FieldDefinitionFlow again(kMain, fields, "T", true);
    ScriptedDialog e(again);
    e.start();
    EXPECT_EQ(e.text(dlg135::sequence), "004");
    e.choose(dlg135::list, 0);
    platform.answers = {MessageResult::ok};
    e.click(dlg135::remove);
    EXPECT_FALSE(e.control(dlg135::edit).enabled);
    EXPECT_FALSE(e.control(dlg135::remove).enabled);
}

// Adds PEOPLE, a table with one field and three records that is both registered and present on
// disk, but has no index yet.
class IndexMaintenanceTest : public TablesTest {
  protected:
    void fill() override {
        dict::Dictionary dictionary;
        ASSERT_TRUE(dictionary.open(dir.string())) << dictionary.error();
        dict::FieldRow name;
        name.name = "NAME";
        name.type = 'C';
        name.length = 12;
        dict::FileRow entry;
        entry.name = "PEOPLE";
        entry.description = "People";
        // The field is passed without a file name or sequence; registering supplies them, and the
        // index dialog later lists the row under PEOPLE as 001.
        ASSERT_TRUE(dictionary.register_table(entry, {name}, {}));
        dictionary.close();
        kvtest::make_table(path("people.dbf"), {kvtest::field("NAME", 'C', 12)},
                           {{"Ann"}, {"Bob"}, {"Cy"}});
        errors.clear();
    }
    std::vector<dict::IndexRow> people_indexes() {
        return rows<dict::IndexRow>(dict::Table::index, "PEOPLE  ");
    }
};

TEST_F(IndexMaintenanceTest, MakeChecksAndAFailedBuildLeavesNothing) {
    // Registered but missing on disk; on disk but not registered.
    {
        // The inner block closes this file before the dialog opens kvindex for itself.
        dict::DictionaryFile index;
        ASSERT_TRUE(index.open(dir.string(), dict::Table::index));
        dict::IndexRow row;
        row.file = "PEOPLE";
        row.name = "GONE";
        row.expression = "NAME";
        ASSERT_GT(index.add(row), 0);
    }
    std::ofstream(path("stray.ntx")) << "not mine";
    const auto stray = kvtest::read_bytes(path("stray.ntx"));
    IndexMaintenanceFlow flow(kMain, "PEOPLE");
    ScriptedDialog d(flow);
    d.start();
    EXPECT_EQ(d.lines(dlg163::list), std::vector<std::string>{"gone     \tname"});
    // With an index already listed the dialog does not start in the adding state, so Add is needed
    // before a name can be given.
    d.click(dlg163::add);
    // The cases cover both sources of a clash: GONE is known to the dictionary but has no file,
    // and STRAY has a file the dictionary does not know. Either one is enough to refuse the name.
    struct Case {
        const char *name, *expression;
        int error, focus;
    } cases[] = {
        {"", "NAME", msg::index_name_required, dlg163::name},
        {"GONE", "NAME", msg::index_already_defined, dlg163::name},
        {"STRAY", "NAME", msg::index_file_exists, dlg163::name},
        {"PNAME", "", msg::index_expression_required, dlg163::expression},
        {"A/B", "NAME", msg::field_name_character, dlg163::name},
    };
    for (const Case &k : cases) {
        platform.clear();
        d.control(dlg163::name).text = k.name;
        d.control(dlg163::expression).text = k.expression;
        d.click(dlg163::make);
        EXPECT_EQ(shown(), std::vector<int>{k.error}) << k.name;
        EXPECT_EQ(d.focused(), k.focus) << k.name;
    }
    EXPECT_EQ(kvtest::read_bytes(path("stray.ntx")), stray);
    // An expression the engine cannot evaluate: its error, then 1124.
    platform.clear();
    errors.clear();
    d.control(dlg163::name).text = "BAD";
    d.control(dlg163::expression).text = "NOSUCH+1";
    d.click(dlg163::make);
    EXPECT_FALSE(errors.numbers.empty());
    // back() is used because the engine's own error may show a box first; the failure to make the
    // index has to be the last one.
    EXPECT_EQ(shown().back(), msg::index_make_error);
    EXPECT_FALSE(exists("BAD.ntx"));
    // The one row left is GONE from the start of the test; BAD added none.
    EXPECT_EQ(people_indexes().size(), 1u);
    d.press_escape();
    EXPECT_TRUE(d.ended());
}

// Takes one index through its whole life: made, rebuilt with another expression, and deleted. The
// enabled controls show which state the dialog is in after each step.
TEST_F(IndexMaintenanceTest, SelectRebuildsDeleteRemovesAndTheLastReturnsToAdding) {
    IndexMaintenanceFlow flow(kMain, "people");
    ScriptedDialog d(flow);
    d.start();
    EXPECT_EQ(d.lines(dlg163::fields), std::vector<std::string>{"001\tNAME\tC\t12\t0\t"});
    EXPECT_FALSE(d.control(dlg163::select).enabled);
    EXPECT_EQ(d.focused(), dlg163::name);
    d.type(dlg163::name, "PNAME");
    d.type(dlg163::expression, "NAME");
    d.click(dlg163::make);
    ASSERT_EQ(shown(), std::vector<int>{});
    EXPECT_TRUE(d.control(dlg163::select).enabled);
    EXPECT_FALSE(d.control(dlg163::name).enabled);
    // Select and Make with a changed expression rebuilds the file.
    d.choose(dlg163::list, 0);
    d.click(dlg163::select);
    EXPECT_EQ(d.text(dlg163::expression), "NAME");
    EXPECT_FALSE(d.control(dlg163::name).enabled);
    d.type(dlg163::expression, "UPPER(NAME)");
    d.click(dlg163::make);
    EXPECT_EQ(shown(), std::vector<int>{});
    EXPECT_EQ(d.lines(dlg163::list), std::vector<std::string>{"pname    \tupper(name)"});
    // Still one row: rebuilding changes the stored expression in place and does not add a second
    // entry for the name.
    ASSERT_EQ(people_indexes().size(), 1u);
    EXPECT_EQ(people_indexes()[0].expression, "UPPER(NAME)");
    {
        ASSERT_GE(d4use(path("people.dbf").c_str()), 0);
        const int16_t i = i4open(existing_data_file("PNAME", ".ntx").c_str());
        ASSERT_GE(i, 0);
        EXPECT_EQ(i4check(i), 0);
        // Reads the expression from the index file itself, so the file was really rebuilt and not
        // just its dictionary row changed.
        EXPECT_STREQ(INDEXEXPRESS(i), "UPPER(NAME)");
        // Closes the table and index opened for this check before the dialog deletes the index
        // file.
        d4close();
    }
    // Deleting the last index: file and row gone, adding again.
    platform.answers = {MessageResult::ok};
    d.choose(dlg163::list, 0);
    d.click(dlg163::remove);
    EXPECT_FALSE(exists("PNAME.ntx"));
    EXPECT_TRUE(people_indexes().empty());
    EXPECT_FALSE(d.control(dlg163::list).enabled);
    EXPECT_TRUE(d.control(dlg163::name).enabled);
    EXPECT_EQ(d.focused(), dlg163::name);
    d.press_escape();
    // Leaving packs away the deleted index row. The maintenance dialog itself is not listed
    // because the test drives its flow directly, not through the platform.
    EXPECT_EQ(platform.events_starting("dialog"), std::vector<std::string>{"dialog 158"});
}

// Counts the repaints a long build asks for and what the dialog showed then.
struct PaintCounter : ScriptedPlatform {
    // Must be set before a build starts, since keep_painting() reads the progress text through it
    // without a test for null.
    ScriptedDialog *dialog = nullptr;
    std::vector<std::string> progress;
    void keep_painting() override { progress.push_back(dialog->text(dlg163::progress)); }
};

TEST_F(IndexMaintenanceTest, ALongBuildShowsTheHourglassAndHowFarItHasCome) {
    std::vector<std::vector<std::string>> many;
    for (int i = 0; i < 600; ++i) many.push_back({"N" + std::to_string(i)});
    // Replaces the three-record table from fill() with 600 records, enough to pass the progress
    // interval twice.
    kvtest::make_table(path("people.dbf"), {kvtest::field("NAME", 'C', 12)}, many);
    PaintCounter counter;
    set_platform(&counter);
    IndexMaintenanceFlow flow(kMain, "PEOPLE");
    // With both times at zero the clock no longer holds back the hourglass or the progress text,
    // so the result does not depend on the speed of the machine.
    flow.set_progress_timing(0, 0);  // as if every record took long
    ScriptedDialog d(flow);
    counter.dialog = &d;
    d.start();
    d.type(dlg163::name, "PNAME");
    d.type(dlg163::expression, "NAME");
    d.click(dlg163::make);
    // The counter is local to this test, so the fixture's platform is put back before it goes. Its
    // recorded events are read from the counter itself below.
    set_platform(&platform);
    // Progress is reported at every 256th record: 256 and 512 fall within 600, while the next,
    // 768, lies past the end.
    EXPECT_EQ(counter.progress, (std::vector<std::string>{"Indexing record 256 of 600...",
                                                          "Indexing record 512 of 600..."}));
    EXPECT_EQ(d.text(dlg163::progress), "");
    EXPECT_EQ(counter.events_starting("cursor"),
              (std::vector<std::string>{"cursor wait", "cursor arrow"}));
    EXPECT_EQ(people_indexes().size(), 1u);
    d.press_escape();
}

// Three reasons to refuse the dialog at the start. In each, start() ends it at once with a single
// error, before anything can be typed.
TEST_F(IndexMaintenanceTest, RefusedWhileTheTableIsOpenOrWithoutFields) {
    ASSERT_GE(d4use(path("people.dbf").c_str()), 0);
    {
        IndexMaintenanceFlow flow(kMain, "PEOPLE");
        ScriptedDialog d(flow);
        d.start();
        EXPECT_TRUE(d.ended());
        EXPECT_EQ(shown(), std::vector<int>{msg::file_open_elsewhere});
    }
    // Closes the table so that the next refusals come from their own cause and not from this open
    // file.
    d4close();
    platform.clear();
    {
        // The dialog's own kvindex cannot be rebuilt under it.
        IndexMaintenanceFlow flow(kMain, "kvindex");
        ScriptedDialog d(flow);
        d.start();
        EXPECT_TRUE(d.ended());
        EXPECT_EQ(shown(), std::vector<int>{msg::file_open_elsewhere});
    }
    platform.clear();
    IndexMaintenanceFlow flow(kMain, "NOFIELDS");
    ScriptedDialog d(flow);
    d.start();
    EXPECT_TRUE(d.ended());
    EXPECT_EQ(shown(), std::vector<int>{msg::fields_not_found});
}

TEST_F(TablesTest, DescriptionModeWritesTheDescriptionOnly) {
    // The dictionary lists its own tables as well, so kvindex has a directory row that can be
    // edited without making a table first.
    const auto found = rows<dict::FileRow>(dict::Table::files, dict::table_key("kvindex"));
    ASSERT_EQ(found.size(), 1u);
    const dict::FileRow row = found[0];
    platform.dialogs[dlg130::id] = [](ScriptedDialog &d) {
        EXPECT_FALSE(d.control(dlg130::name).enabled);
        EXPECT_EQ(d.text(dlg130::name), "KVINDEX");
        EXPECT_EQ(d.focused(), dlg130::description);
        d.type(dlg130::description, "Indexes of every table");
        d.press_ok();
    };
    CommandContext c = context();
    // Stands in for the row chosen in the directory window: the record says which row to write,
    // and the name is padded to eight characters as it is stored, while the dialog shows it
    // without the blanks.
    c.file_record = row.record;
    c.file_name = pad(row.name, 8);
    c.file_description = row.description;
    EXPECT_EQ(description_command(c), Changed::description);
    const auto after = rows<dict::FileRow>(dict::Table::files, dict::table_key("kvindex"));
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].description, "Indexes of every table");
}

}  // namespace
}  // namespace kv::app
