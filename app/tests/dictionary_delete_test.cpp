// The Delete command's dialog 199 and what each of its boxes removes, over a
// real dictionary holding two tables whose names share a prefix.
#include <strings.h>

#include <filesystem>
#include <set>

#include "core/app_state.h"
#include "directory/delete_database.h"
#include "dictionary/keys.h"
#include "dictionary_test_support.h"
#include "kvengine.h"
#include "platform/scripted_dialog.h"
#include "platform/scripted_platform.h"
#include "shell_test_support.h"

namespace kv::app {
namespace {

using dict::Table;
using kvtest::field;

// Which parts of a table are there, in the order of dialog 199's boxes.
struct Parts {
    // The member order is a contract: kAll is initialized by position, and the first test pairs
    // its list of boxes with these flags by index. A new part has to go in at the same place in
    // all of them.
    bool directory_entry, field_structure, user_forms, relationships, user_tables, index_files,
        index_directory, database_file;
    bool operator==(const Parts &) const = default;
};

// Prints one digit per part in declaration order, so a failed comparison shows, for example,
// 11111110 when only the table file is gone.
std::ostream &operator<<(std::ostream &out, const Parts &p) {
    return out << p.directory_entry << p.field_structure << p.user_forms << p.relationships
               << p.user_tables << p.index_files << p.index_directory << p.database_file;
}

class DeleteDatabaseTest : public kvtest::DictionaryTest {
  protected:
    ScriptedPlatform platform;

    // Runs after the base fixture has made the directory and opened the dictionary, which
    // register_table writes through. The data path is set after reset_app so that the reset cannot
    // undo it.
    void SetUp() override {
        DictionaryTest::SetUp();
        reset_app();
        set_platform(&platform);
        app().data_path = dir.string();
        register_table("PART", true);
        register_table("PARTS", false);
        dictionary.close();  // the command opens what it needs by name
        errors.clear();
    }
    void TearDown() override {
        // The scripted platform is a member of this fixture, so the global pointer to it is
        // cleared before the object is destroyed.
        set_platform(nullptr);
        reset_app();
        DictionaryTest::TearDown();
    }

    // A table with rows in all seven dictionary tables, two indexes and,
    // when asked, a memo file.
    void register_table(const std::string &name, bool memo) {
        // The dictionary holds the name in upper case while the files on disk get lower case
        // names, so a delete has to find files whose case differs from the registered name.
        std::string lower = name;
        for (char &c : lower) c = static_cast<char>(tolower(c));
        std::vector<D4FIELD> fields = {field("NO", 'C', 4), field("NAME", 'C', 12)};
        if (memo) fields.push_back(field("NOTES", 'M', 10));
        kvtest::make_table(path(lower + ".dbf"), fields, {{"0001", "BOLT"}, {"0002", "NUT"}});
        kvtest::make_index(path(lower + ".dbf"), path(lower + "no.ntx"), "NO");
        kvtest::make_index(path(lower + ".dbf"), path(lower + "nm.ntx"), "NAME");
        if (memo) {
            // The table is opened only to put a text in the memo field of record 1, and f4ref
            // looks the field up in the table just selected. It is closed again so that no work
            // area stays in use when the tests delete the file.
            ASSERT_GE(d4use(path(lower + ".dbf").c_str()), 0);
            ASSERT_GT(m3write(f4ref("NOTES"), 1, "a note", 6), 0);
            d4close();
        }
        dict::FileRow entry{0, name, "Table " + name};
        std::vector<dict::FieldRow> rows;
        for (const D4FIELD &f : fields)
            rows.push_back({0, name, 0, f.name, f.type, f.width, f.decimals, ""});
        ASSERT_TRUE(dictionary.register_table(entry, rows,
                                              {{0, name, name + "NO", "NO"},
                                               {0, name, name + "NM", "NAME"}}));
        dict::ViewRow view;
        view.file = name;
        view.name = "ALL";
        ASSERT_GT(file(Table::tabdef).add(view), 0);
        // Two columns, one join and two form rows are the counts that parts() compares against;
        // changing a number here means changing it there.
        for (int i = 1; i <= 2; ++i) {
            dict::ColumnRow column;
            column.file = name;
            column.view = "ALL";
            column.sequence = i;
            column.expression = i == 1 ? "NO" : "NAME";
            ASSERT_GT(file(Table::tabfld).add(column), 0);
        }
        dict::JoinRow join{0, name, "KVFILES", "KVFILES", "NO", ""};
        ASSERT_GT(file(Table::relate).add(join), 0);
        for (int id : {0, 2001}) {
            dict::FormRow form;
            form.file = name;
            form.form = "GENERIC  1";
            form.id = id;
            ASSERT_GT(file(Table::forms).add(form), 0);
        }
    }

    bool exists_any_case(const std::string &name) const {
        for (const auto &e : std::filesystem::directory_iterator(dir))
            if (strcasecmp(e.path().filename().c_str(), name.c_str()) == 0) return true;
        return false;
    }
    // Opens the dictionary table afresh on each call, because SetUp closed the shared dictionary
    // and the rows must be read as the command left them. The key has to match the whole name: if
    // PART also found the rows of PARTS, counts such as == 1 in parts() would fail.
    size_t rows_of(Table t, const std::string &name) {
        dict::DictionaryFile f;
        EXPECT_TRUE(f.open(dir.string(), t)) << f.error();
        return f.scan(dict::table_key(name)).size();
    }
    // A part counts as present only when it is complete: with one of the two index files gone,
    // index_files is false. Field rows are tested with > 0 because the number differs, three for
    // the table with a memo and two for the other.
    Parts parts(const std::string &name) {
        std::string lower = name;
        for (char &c : lower) c = static_cast<char>(tolower(c));
        Parts p{};
        p.directory_entry = rows_of(Table::files, name) == 1;
        p.field_structure = rows_of(Table::fields, name) > 0;
        p.user_forms = rows_of(Table::forms, name) == 2;
        p.relationships = rows_of(Table::relate, name) == 1;
        p.user_tables = rows_of(Table::tabdef, name) == 1 && rows_of(Table::tabfld, name) == 2;
        p.index_files = exists_any_case(lower + "no.ntx") && exists_any_case(lower + "nm.ntx");
        p.index_directory = rows_of(Table::index, name) == 2;
        p.database_file = exists_any_case(lower + ".dbf");
        return p;
    }
    // File names exactly as spelled on disk; as a set, two listings compare equal whatever order
    // the directory iterator returns.
    std::set<std::string> files() const {
        std::set<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(dir))
            names.insert(e.path().filename().string());
        return names;
    }
};

constexpr Parts kAll{true, true, true, true, true, true, true, true};

TEST_F(DeleteDatabaseTest, EachUncheckedBoxKeepsItsPartAndNothingElse) {
    // Same order as the members of Parts, since the index of the unchecked box also picks the flag
    // expected to survive.
    const int boxes[] = {dlg199::directory_entry, dlg199::field_structure, dlg199::user_forms,
                         dlg199::relationships,   dlg199::user_tables,     dlg199::index_files,
                         dlg199::index_directory, dlg199::database_file};
    ASSERT_EQ(parts("PART"), kAll);
    // The copy lies beside the test directory, not inside it, so it outlives the remove_all of
    // each pass and is not copied into itself.
    const std::filesystem::path saved = dir.parent_path() / (dir.filename().string() + ".saved");
    std::filesystem::copy(dir, saved, std::filesystem::copy_options::recursive);
    // Nine passes for eight boxes: 0 to 7 leave one box unchecked, and 8 leaves all checked, which
    // is why boxes and flags are indexed only after a bounds check.
    for (size_t kept = 0; kept <= std::size(boxes); ++kept) {  // the last case keeps nothing
        // Each pass deletes real files and rows, so the whole directory is put back first.
        std::filesystem::remove_all(dir);
        std::filesystem::copy(saved, dir, std::filesystem::copy_options::recursive);
        DeleteDatabaseFlow flow(0, "PART");
        ScriptedDialog d(flow);
        d.start();
        EXPECT_EQ(d.control(kIdTitle).text, "Delete Database: PART    ");
        for (int box : boxes) EXPECT_TRUE(d.control(box).checked) << box;
        if (kept < std::size(boxes)) d.control(boxes[kept]).checked = false;
        // The answer is queued before OK is pressed, because the confirmation is asked and
        // answered inside press_ok.
        platform.answers.push_back(MessageResult::ok);
        d.press_ok();
        ASSERT_TRUE(d.ended());
        EXPECT_EQ(d.result(), 1);
        EXPECT_EQ(platform.boxes.back().text, "Confirm delete.");

        // Starts with every part gone. With kept = 5, only index_files is set, so the expected
        // value prints as 00000100.
        Parts expected{};
        if (kept < std::size(boxes)) {
            bool *flags[] = {&expected.directory_entry, &expected.field_structure,
                             &expected.user_forms,      &expected.relationships,
                             &expected.user_tables,     &expected.index_files,
                             &expected.index_directory, &expected.database_file};
            *flags[kept] = true;
        }
        EXPECT_EQ(parts("PART"), expected) << "box " << kept << " unchecked";
        EXPECT_EQ(parts("PARTS"), kAll) << "box " << kept << " unchecked";
        // The memo file goes with the table file.
        EXPECT_EQ(exists_any_case("part.dbt"), expected.database_file);
        EXPECT_TRUE(errors.numbers.empty());
        EXPECT_EQ(d4ref(path("kvfiles.dbf").c_str()), -1);  // nothing left open
    }
    // The copy is outside the fixture's directory, so the test removes it itself.
    std::filesystem::remove_all(saved);
}

TEST_F(DeleteDatabaseTest, FullDeleteLeavesExactlyTheOtherFilesAndAMissingMemoIsIgnored) {
    const std::set<std::string> before = files();
    // PARTS has no memo file: its absence is no error.
    DeleteChoice all;
    // The name is passed padded with blanks to eight characters here and unpadded further down;
    // both forms must find the table.
    EXPECT_TRUE(delete_database("PARTS   ", all));
    std::set<std::string> expected = before;
    // Just three files disappear. The dictionary's own files stay, having lost only their rows for
    // PARTS.
    for (const char *gone : {"parts.dbf", "partsno.ntx", "partsnm.ntx"}) expected.erase(gone);
    EXPECT_EQ(files(), expected);
    EXPECT_EQ(parts("PART"), kAll);
    for (Table t : dict::all_tables()) EXPECT_EQ(rows_of(t, "PARTS"), 0u);
    EXPECT_TRUE(errors.numbers.empty());

    // Only the index files: the kvindex rows stay for index maintenance.
    DeleteChoice only_files{false, false, false, false, false, true, false, false};
    EXPECT_TRUE(delete_database("PART", only_files));
    EXPECT_EQ(rows_of(Table::index, "PART"), 2u);
    EXPECT_FALSE(exists_any_case("partno.ntx"));
    EXPECT_TRUE(exists_any_case("part.dbf"));
}

TEST_F(DeleteDatabaseTest, NoBoxCheckedOrNoConfirmationChangesNothing) {
    const std::set<std::string> before = files();
    {
        DeleteDatabaseFlow flow(0, "PART");
        ScriptedDialog d(flow);
        d.start();
        for (int box : {194, 195, 196, 197, 198, 287, 288, 289}) d.control(box).checked = false;
        // With nothing checked the dialog ends with result 0 without asking, so no answer is
        // queued for it.
        d.press_ok();
        EXPECT_EQ(d.result(), 0);
        EXPECT_TRUE(platform.boxes.empty());  // not even the question
    }
    // Two ways to back out: pass 0 presses OK and answers the question with Cancel, pass 1 leaves
    // the dialog with Escape and needs no answer.
    for (int press : {0, 1}) {
        DeleteDatabaseFlow flow(0, "PART");
        ScriptedDialog d(flow);
        d.start();
        if (press == 0) {
            platform.answers.push_back(MessageResult::cancel);
            d.press_ok();
        } else {
            d.press_escape();
        }
        EXPECT_TRUE(d.ended());
        EXPECT_EQ(d.result(), 0);
    }
    // Compared once after all three dialogs, so a change made by any one of them shows up here.
    EXPECT_EQ(files(), before);
    EXPECT_EQ(parts("PART"), kAll);
}

}  // namespace
}  // namespace kv::app
