// The Import command over a real dictionary: dialogs 189, 190 and 192
// played through scripted surfaces, tables written by this engine and by
// other programs, and the refusals of names, duplicates and indexes.
#include <strings.h>

#include <cstdlib>
#include <filesystem>

#include "core/app_state.h"
#include "core/commands.h"
#include "core/menus.h"
#include "directory/import_table.h"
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

// Runs import_command without widgets. The scripted platform plays the dialogs by their number and
// records boxes and events, which the tests then compare, while the dictionary and the tables are
// real files in `dir`.
class ImportTest : public kvtest::DictionaryTest {
  protected:
    ScriptedPlatform platform;
    std::vector<std::string> descriptions;  // typed into dialog 190 in turn ("" skips)

    void SetUp() override {
        DictionaryTest::SetUp();
        reset_app();
        set_platform(&platform);
        app().data_path = dir.string();
        // The base fixture's dictionary is closed so that the command has to open the tables
        // itself. The later checks that nothing stays open then speak of the command alone.
        dictionary.close();
        // Covers character, numeric with decimals and date fields. The second record has an empty
        // date.
        kvtest::make_table(path("customer.dbf"),
                           {field("CUSTNO", 'C', 6), field("NAME", 'C', 20),
                            field("CREDIT", 'N', 9, 2), field("SINCE", 'D', 8)},
                           {{"000001", "ADAMS", "100.50", "19950101"}, {"000002", "BAKER", "7", ""}});
        kvtest::make_index(path("customer.dbf"), path("custno.ntx"), "CUSTNO");
        kvtest::make_index(path("customer.dbf"), path("custname.ntx"), "UPPER(NAME)+CUSTNO");
        // Forgets whatever the preparation reported, so the tests see only errors of the command.
        errors.clear();
    }
    void TearDown() override {
        // The platform is a member of the fixture, so the global pointer is cleared before the
        // object goes away.
        set_platform(nullptr);
        reset_app();
        DictionaryTest::TearDown();
    }
    // Dialog 189 answered with the name and description; 190 from
    // `descriptions`; 192 adds each index name, then quits.
    void script(const std::string &name, const std::string &description,
                const std::vector<std::string> &indexes) {
        // Captured by copy, because the dialog is played after script() has returned and its
        // arguments may be gone.
        platform.dialogs[dlg189::id] = [=](ScriptedDialog &d) {
            d.type(dlg189::name, name);
            d.type(dlg189::description, description);
            d.press_ok();
            // A refused name leaves the dialog open. Escape then ends it, so the command can
            // return.
            if (!d.ended()) d.press_escape();
        };
        platform.dialogs[dlg190::id] = [this](ScriptedDialog &d) {
            // Takes the next description off the front of the list. Once the list is empty, every
            // further field gets an empty text, so a test may supply fewer descriptions than there
            // are fields.
            const std::string text = descriptions.empty() ? "" : descriptions.front();
            if (!descriptions.empty()) descriptions.erase(descriptions.begin());
            // A marker of these tests, not a text to type: it leaves the field's dialog with
            // Escape instead of OK.
            if (text == "<cancel>") return d.press_escape();
            d.type(dlg190::description, text);
            d.press_ok();
        };
        platform.dialogs[dlg192::id] = [=](ScriptedDialog &d) {
            // A refused index does not stop the loop; the remaining names are still tried before
            // Quit.
            for (const std::string &i : indexes) {
                d.type(dlg192::name, i);
                d.click(dlg192::add);
            }
            d.click(dlg192::quit);
        };
    }
    // True when the import added a table to the directory.
    bool run_import() {
        CommandContext c;
        c.number = cmd::import_dbf;
        return import_command(c) == Changed::table_added;
    }
    template <class Row>
    std::vector<Row> rows(Table t, const std::string &name) {
        // The file is opened for this one reading and closed when the function returns, so that
        // tests can check afterwards that no dictionary table is open.
        dict::DictionaryFile f;
        EXPECT_TRUE(f.open(dir.string(), t)) << f.error();
        return f.rows<Row>(dict::table_key(name));
    }
    std::vector<int> error_numbers() const {
        std::vector<int> out;
        // The number stands after the first 14 characters of the text, and atoi stops at the first
        // character that is not a digit. Boxes with another caption, such as the one explaining
        // the name rule, are not counted.
        for (const auto &b : platform.boxes)
            if (b.caption == "Korvane Error") out.push_back(std::atoi(b.text.c_str() + 14));
        return out;
    }
};

TEST_F(ImportTest, RegistersTheTableItsFieldsInHeaderOrderAndItsIndexes) {
    const auto before = kvtest::read_bytes(path("customer.dbf"));
    // One entry for each field in header order: CUSTNO gets a text, NAME is left with Escape,
    // CREDIT is accepted empty and SINCE gets a text. Escape costs NAME only its description; the
    // field is registered all the same.
    descriptions = {"Customer number", "<cancel>", "", "First order"};
    script("customer.dbf", "Customers", {"custno.ntx", "CUSTNAME.NTX"});
    EXPECT_TRUE(run_import());
    EXPECT_TRUE(platform.boxes.empty()) << platform.boxes.front().text;
    // One table dialog, one field dialog for each of the four fields, then the index dialog. The
    // table dialog does not come back after a successful import.
    EXPECT_EQ(platform.events_starting("dialog"),
              (std::vector<std::string>{"dialog 189", "dialog 190", "dialog 190", "dialog 190",
                                        "dialog 190", "dialog 192"}));

    const auto files = rows<dict::FileRow>(Table::files, "CUSTOMER");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].description, "Customers");
    const auto fields = rows<dict::FieldRow>(Table::fields, "CUSTOMER");
    struct Expected {
        int sequence;
        const char *name;
        char type;
        int length, decimals;
        const char *description;
    } expected[] = {{1, "CUSTNO", 'C', 6, 0, "Customer number"},
                    {2, "NAME", 'C', 20, 0, ""},
                    {3, "CREDIT", 'N', 9, 2, ""},
                    {4, "SINCE", 'D', 8, 0, "First order"}};
    // The loop below indexes both lists together, so unequal sizes must stop the test here.
    ASSERT_EQ(fields.size(), std::size(expected));
    for (size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(fields[i].sequence, expected[i].sequence);
        EXPECT_EQ(fields[i].name, expected[i].name);
        EXPECT_EQ(fields[i].type, expected[i].type);
        EXPECT_EQ(fields[i].length, expected[i].length);
        EXPECT_EQ(fields[i].decimals, expected[i].decimals);
        EXPECT_EQ(fields[i].description, expected[i].description);
    }
    const auto indexes = rows<dict::IndexRow>(Table::index, "CUSTOMER");
    // The rows come back by name, not in the order they were added: CUSTNAME stands before CUSTNO
    // although custno.ntx was entered first.
    ASSERT_EQ(indexes.size(), 2u);
    EXPECT_EQ(indexes[0].name, "CUSTNAME");
    EXPECT_EQ(indexes[0].expression, "UPPER(NAME)+CUSTNO");
    EXPECT_EQ(indexes[1].name, "CUSTNO");
    EXPECT_EQ(indexes[1].expression, "CUSTNO");
    EXPECT_EQ(kvtest::read_bytes(path("customer.dbf")), before);  // nothing copied or changed
    // The command must leave neither the imported table nor the dictionary's tables open.
    EXPECT_EQ(d4ref(path("customer.dbf").c_str()), -1);
    EXPECT_EQ(d4ref(path("kvfields.dbf").c_str()), -1);
    EXPECT_TRUE(errors.numbers.empty());

    // A second import of the same file is refused; the dialog stays open.
    platform.clear();
    // Typed in capitals this time: the duplicate has to be recognised regardless of case.
    script("CUSTOMER.DBF", "Again", {});
    EXPECT_FALSE(run_import());
    EXPECT_EQ(error_numbers(), std::vector<int>{1103});
    // Still the four rows of the first import, so the refusal added no field.
    EXPECT_EQ(rows<dict::FieldRow>(Table::fields, "CUSTOMER").size(), 4u);
}

TEST_F(ImportTest, TypedNamesAreFilesOfTheDataDirectoryOnly) {
    // inner.dbf really exists below the data directory, so its refusal is due to the path and not
    // to a missing file. customers.dbf exists too, but its name has nine letters.
    std::filesystem::create_directory(path("sub"));
    kvtest::make_table(path("sub/inner.dbf"), {field("A", 'C', 2)}, {{"x"}});
    kvtest::make_table(path("customers.dbf"), {field("A", 'C', 2)}, {{"x"}});
    // Two kinds of refusal: a name with a path, with either kind of slash, gets the same error as
    // a missing file, while a name that breaks the naming rule gets an explaining box. The last
    // entry is the pattern the dialog shows when it opens.
    struct Case {
        const char *typed;
        int error;        // error box number, 0 for none
        bool name_text;   // the box that explains the name rule
    } cases[] = {
        {"missing.dbf", 1138, false},   {"sub/inner.dbf", 1138, false},
        {"../x.dbf", 1138, false},      {"..\\x.dbf", 1138, false},
        {"sub\\inner.dbf", 1138, false}, {"customers.dbf", 0, true},
        {"customer.txt", 0, true},      {"*.dbf", 0, true},
    };
    for (const Case &c : cases) {
        platform.clear();
        script(c.typed, "Something", {});
        EXPECT_FALSE(run_import()) << c.typed;
        if (c.error) {
            EXPECT_EQ(error_numbers(), std::vector<int>{c.error}) << c.typed;
        }
        if (c.name_text) {
            ASSERT_EQ(platform.boxes.size(), 1u) << c.typed;
            EXPECT_NE(platform.boxes[0].text.find("1 to 8 characters"), std::string::npos);
        }
    }
    // Neither the existing customer.dbf, whose name was typed with a wrong extension, nor the
    // table in the subdirectory may have been registered on the way.
    EXPECT_EQ(rows<dict::FileRow>(Table::files, "CUSTOMER").size(), 0u);
    EXPECT_EQ(rows<dict::FileRow>(Table::files, "INNER").size(), 0u);
}

TEST_F(ImportTest, DialogControlsAndOkWithoutDescription) {
    dict::DictionaryFile files, fields;
    ASSERT_TRUE(files.open(dir.string(), Table::files));
    ASSERT_TRUE(fields.open(dir.string(), Table::fields));
    // The flow is played directly here, without import_command, so that single controls can be
    // examined between the steps. The test therefore opens the two dictionary files that the flow
    // works on.
    ImportTableFlow flow(0, files, fields);
    ScriptedDialog d(flow);
    d.start();
    EXPECT_EQ(d.control(dlg189::name).text, "*.dbf");
    EXPECT_EQ(d.control(dlg189::directory).text, dir.string());
    EXPECT_FALSE(d.control(dlg189::description).enabled);
    // The file list: the tables of the data directory, the dictionary's too.
    const auto &list = d.lines(dlg189::files);
    EXPECT_NE(std::find(list.begin(), list.end(), "customer.dbf"), list.end());
    EXPECT_EQ(std::find(list.begin(), list.end(), "custno.ntx"), list.end());
    // The position is looked up because the list also holds the dictionary's tables, so no fixed
    // line number can be relied on.
    const int line = static_cast<int>(std::find(list.begin(), list.end(), "customer.dbf") -
                                      list.begin());
    d.double_click(dlg189::files, line);
    EXPECT_EQ(d.control(dlg189::name).text, "customer.dbf");
    EXPECT_TRUE(d.control(dlg189::description).enabled);
    EXPECT_EQ(d.focused(), dlg189::description);
    // The focus is moved away from the description first; otherwise the check below could not tell
    // that OK put it there.
    d.focus(dlg189::name);
    d.press_ok();  // no description: a beep, the focus on it
    EXPECT_FALSE(d.ended());
    EXPECT_EQ(platform.events_starting("beep").size(), 1u);
    EXPECT_EQ(d.focused(), dlg189::description);
    // Emptying the name must gray OK again, even after a file had been chosen.
    d.type(dlg189::name, "");
    EXPECT_FALSE(d.control(dlg189::ok).enabled);
}

TEST_F(ImportTest, IndexesThatDoNotFitOrAreTooLongAreNotRegistered) {
    kvtest::make_table(path("other.dbf"), {field("ZIP", 'C', 5)}, {{"12345"}});
    kvtest::make_index(path("other.dbf"), path("zip.ntx"), "ZIP");
    // Three times the 18 characters of UPPER(NAME)+CUSTNO, three plus signs and another 11
    // characters make 68, just over the 64 asserted below.
    const std::string long_expression = "UPPER(NAME)+CUSTNO+UPPER(NAME)+CUSTNO+UPPER(NAME)+CUSTNO+UPPER(NAME)";
    ASSERT_GT(long_expression.size(), 64u);
    kvtest::make_index(path("customer.dbf"), path("custlong.ntx"), long_expression.c_str());
    descriptions = {};
    // In turn: an index on a field this table lacks (1139), a good one, the same again (1103), a
    // missing file (1138), the long expression (a box of its own) and a path (1138). Six names
    // thus give four error numbers and one registered index.
    script("customer.dbf", "Customers",
           {"zip.ntx", "custno.ntx", "custno.ntx", "none.ntx", "custlong.ntx", "../custno.ntx"});
    // The table counts as added even though most of its indexes were refused.
    EXPECT_TRUE(run_import());
    const std::vector<int> numbers = error_numbers();
    EXPECT_EQ(numbers, (std::vector<int>{1139, 1103, 1138, 1138}));
    bool told_length = false;
    for (const auto &b : platform.boxes)
        if (b.text.find("not registered") != std::string::npos) told_length = true;
    EXPECT_TRUE(told_length);
    const auto indexes = rows<dict::IndexRow>(Table::index, "CUSTOMER");
    ASSERT_EQ(indexes.size(), 1u);
    EXPECT_EQ(indexes[0].name, "CUSTNO");
}

// The tables for fields are needed before anything is registered, so without them the import adds
// nothing. Those for indexes are needed only afterwards: the command reports the error, but the
// table is already in the directory and the result is true.
TEST_F(ImportTest, MissingDictionaryTablesEndTheCommand) {
    struct Case {
        const char *file;
        int error;
        bool registered;
    } cases[] = {{"KVFIELDS.DBF", 1136, false},
                 {"KVFIELDS.NTX", 1137, false},
                 {"KVINDEX.DBF", 1119, true},
                 {"KVINDEX.NTX", 1120, true}};
    // The copy is kept beside the data directory, not in it, because each round deletes that
    // directory completely.
    const std::filesystem::path saved = dir.parent_path() / (dir.filename().string() + ".kept");
    std::filesystem::copy(dir, saved, std::filesystem::copy_options::recursive);
    for (const Case &c : cases) {
        // Every case starts from the same untouched state. Without this, the file removed by the
        // last case would still be missing, and a CUSTOMER registered there would be refused as a
        // duplicate.
        std::filesystem::remove_all(dir);
        std::filesystem::copy(saved, dir, std::filesystem::copy_options::recursive);
        std::filesystem::remove(path(c.file));
        platform.clear();
        errors.clear();
        script("customer.dbf", "Customers", {});
        EXPECT_EQ(run_import(), c.registered) << c.file;
        const std::vector<int> numbers = error_numbers();
        ASSERT_FALSE(numbers.empty()) << c.file;
        // Only the last error is compared, so other messages may come before it.
        EXPECT_EQ(numbers.back(), c.error);
        // The field table must be closed on every way out, also when the command ends early.
        EXPECT_EQ(d4ref(path("kvfields.dbf").c_str()), -1) << c.file;
    }
    std::filesystem::remove_all(saved);
}

// True when the shell command exits with 0; a program that is not installed gives another status.
// Its output is discarded.
bool available(const std::string &check) {
    return std::system((check + " >/dev/null 2>&1").c_str()) == 0;
}

TEST_F(ImportTest, TablesWrittenByOtherProgramsImportAndOpen) {
    // Each program writes the same content, a NAME of ALPHA and a QTY of 1.5, so one set of checks
    // serves them all.
    struct Peer {
        const char *check;
        std::string make;  // shell commands run in the data directory
        const char *file;
    } peers[] = {
        {"/usr/bin/python3 -c 'import dbf'",
         "/usr/bin/python3 -c \"import dbf\nt = dbf.Table('pydbf.dbf', 'NAME C(12); QTY N(6,1)', "
         "dbf_type='db3')\nt.open(dbf.READ_WRITE)\nt.append(('ALPHA', 1.5))\nt.close()\"",
         "pydbf.dbf"},
        {"ogr2ogr --version",
         "printf 'NAME,QTY\\nALPHA,1.5\\n' > in.csv && ogr2ogr -f 'ESRI Shapefile' gdal.dbf "
         "in.csv -oo AUTODETECT_TYPE=YES && rm in.csv",
         "gdal.dbf"},
        {"command -v dbfcreate",
         "dbfcreate shp -s NAME 12 -n QTY 6 1 && dbfadd shp.dbf ALPHA 1.5", "shp.dbf"},
    };
    int tried = 0;
    for (const Peer &p : peers) {
        // A program that is not installed is passed over; the count decides at the end whether
        // anything was tested.
        if (!available(p.check)) continue;
        ++tried;
        SCOPED_TRACE(p.file);
        // The `cd` takes effect only in the shell that is started here; the test's own working
        // directory stays as it was.
        ASSERT_EQ(std::system(("cd '" + dir.string() + "' && " + p.make).c_str()), 0);
        ASSERT_TRUE(std::filesystem::exists(path(p.file)));
        platform.clear();
        script(p.file, "From another program", {});
        EXPECT_TRUE(run_import());
        std::string table = p.file;
        // The dictionary name is the file name without extension in capitals: "pydbf.dbf" becomes
        // "PYDBF".
        table = upper(table.substr(0, table.find('.')));
        const auto fields = rows<dict::FieldRow>(Table::fields, table);
        ASSERT_EQ(fields.size(), 2u);
        EXPECT_EQ(fields[0].name, "NAME");
        EXPECT_EQ(fields[1].name, "QTY");
        // Lengths are not compared, since the ogr2ogr command does not prescribe any.
        EXPECT_EQ(fields[1].type, 'N');
        // The registered table opens by its dictionary name and reads.
        const int16_t t = d4use(app().data_file(table, ".dbf").c_str());
        ASSERT_GE(t, 0);
        ASSERT_EQ(d4top(), 0);
        EXPECT_EQ(trim_right(f4str(f4ref("NAME"))), "ALPHA");
        // 1.5 has an exact binary form and needs just one decimal, so no rounding can disturb the
        // comparison.
        EXPECT_DOUBLE_EQ(f4value(f4ref("QTY")), 1.5);
        d4close();
    }
    // With no program found, nothing was checked, so the test reports itself as skipped and not as
    // passed.
    if (tried == 0) GTEST_SKIP() << "no other program to write a table";
}

}  // namespace
}  // namespace kv::app
