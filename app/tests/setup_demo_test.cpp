// The demo data: tables registered in the dictionary with their fields and
// indexes, views and joins that work on them, memos, and the same records
// from every run.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "code_page.h"
#include "dictionary/demo_data.h"
#include "dictionary/keys.h"
#include "dictionary/setup.h"
#include "dictionary_test_support.h"
#include "kvengine.h"

namespace {

namespace fs = std::filesystem;
using namespace kv::app;
using namespace kv::app::dict;

// Only A to Z are changed, so other bytes, such as accented letters in a code page, pass through
// as they are.
std::string lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// These upper-case spellings are matched exactly against the names listed in the dictionary, and
// they count towards the total of registered tables.
const char *const kDemoTables[] = {"CUSTOMER", "ORDERS", "PRODUCTS"};

// SetUp makes the demo data and opens its dictionary before a test body runs. A fatal failure
// there skips the body but not TearDown, so close() can meet a dictionary that was not opened.
class SetupDemoTest : public kvtest::EngineTest {
  protected:
    Dictionary d;

    void SetUp() override {
        EngineTest::SetUp();
        setup::Options o;
        o.dir = data();
        o.ini = path("KV.INI");
        o.demo = true;
        std::string error;
        ASSERT_TRUE(setup::set_up(o, "demo", error)) << error;
        ASSERT_TRUE(d.open(data())) << d.error();
        // Errors recorded while the data was being made are dropped, so that later checks on
        // errors.numbers count only what follows.
        errors.clear();
    }
    void TearDown() override {
        d.close();
        EngineTest::TearDown();
    }
    std::string data() const { return path("data"); }
    std::string in_data(const std::string &name, const char *ext) const {
        return data() + "/" + name + ext;
    }
    // An index row is found by its table's key followed by its own, in that order; a positive
    // result is a hit.
    bool index_registered(const std::string &table, const std::string &index) {
        return d.file(Table::index).find(table_key(table) + table_key(index)) > 0;
    }
    // Runs fn with the table open (and current), then closes it.
    template <class Fn>
    void with_table(const std::string &name, Fn fn) {
        // If the open fails, only this helper returns: fn is not run and the calling test goes on.
        // An ASSERT inside fn likewise ends just fn, so the table is still closed below.
        const int16_t t = d4use(in_data(name, ".dbf").c_str());
        ASSERT_GE(t, 0) << name;
        fn(t);
        // d4close() works on the current file, and fn may have made another one current, so the
        // table is selected again first.
        d4select(t);
        d4close();
    }
};

TEST_F(SetupDemoTest, TablesAreRegisteredWithTheirFieldsAndIndexes) {
    std::set<std::string> listed;
    d.file(Table::files).select();
    for (int16_t r = d4top(); r == 0 && !d4eof(); r = d4skip(1)) {
        FileRow row;
        // read() is given no record number: it takes the record the walk stands on, so it must
        // come before the next d4skip().
        row.read(kv::app::dict::RowText(d.file(Table::files).codec()));
        listed.insert(row.name);
    }
    for (const char *name : kDemoTables) {
        SCOPED_TRACE(name);
        EXPECT_EQ(listed.count(name), 1u);
        // Both lists are read before the demo table is opened, so no dictionary call comes between
        // the open and the calls that rely on the current file.
        const std::vector<FieldRow> fields = d.file(Table::fields).rows<FieldRow>(table_key(name));
        const std::vector<IndexRow> indexes = d.file(Table::index).rows<IndexRow>(table_key(name));
        EXPECT_GE(indexes.size(), 1u);
        with_table(name, [&](int16_t) {
            EXPECT_GE(d4reccount(), 40);
            // This has to be an ASSERT, because the loop below indexes the stored fields by the
            // number of registered ones.
            ASSERT_EQ(static_cast<size_t>(f4num_fields()), fields.size());
            const D4FIELD *stored = d4fields();
            for (size_t i = 0; i < fields.size(); ++i) {
                EXPECT_EQ(fields[i].name, stored[i].name);
                EXPECT_EQ(fields[i].type, stored[i].type);
                EXPECT_EQ(fields[i].length, stored[i].width);
                EXPECT_EQ(fields[i].decimals, stored[i].decimals);
            }
            for (const IndexRow &row : indexes) {
                SCOPED_TRACE(row.name);
                const int16_t i = i4open(in_data(row.name, ".ntx").c_str());
                ASSERT_GE(i, 0);
                EXPECT_EQ(i4check(i), 0);
                // The registered expression is the one the file was built on.
                ASSERT_EQ(d4top(), 0);
                char *compiled = nullptr;
                ASSERT_GT(e4parse(row.expression.c_str(), &compiled), 0);
                // The value is copied into a string while the compiled expression still exists;
                // i4eval() below must then work on the same record for the two to be comparable.
                const std::string value = e4string(compiled);
                h4free_memory(compiled);
                EXPECT_EQ(std::string(i4eval(i)), value);
                i4close(i);
            }
        });
    }
    // The exact total catches stray entries too: the dictionary lists its own seven tables besides
    // the three demo ones, which makes ten.
    EXPECT_EQ(listed.size(), all_tables().size() + std::size(kDemoTables));
    EXPECT_EQ(errors.numbers.size(), 0u);
}

TEST_F(SetupDemoTest, ViewsNameRegisteredIndexesAndValidColumns) {
    size_t views = 0;
    for (const char *name : kDemoTables) {
        for (const ViewRow &view : d.file(Table::tabdef).rows<ViewRow>(table_key(name))) {
            SCOPED_TRACE(view.name);
            ++views;
            EXPECT_FALSE(view.description.empty());
            EXPECT_TRUE(view.index.empty() || index_registered(name, view.index)) << view.index;
            EXPECT_EQ(view.index, lower(view.index));  // kept as chosen from the list
            // The column rows are fetched here, before with_table() makes the demo table current.
            const std::vector<ColumnRow> columns =
                d.file(Table::tabfld).rows<ColumnRow>(view_id(name, view.name));
            with_table(name, [&](int16_t) {
                ASSERT_EQ(d4top(), 0);
                for (const std::string *condition :
                     {&view.begin_condition, &view.end_condition, &view.filter}) {
                    if (condition->empty()) continue;
                    // e4type() takes no argument and tells the type of the expression just
                    // evaluated, so it must directly follow e4eval(). A condition has to be
                    // logical, 'L'.
                    EXPECT_NE(e4eval(condition->c_str()), nullptr) << *condition;
                    EXPECT_EQ(e4type(), 'L') << *condition;
                }
                for (const ColumnRow &c : columns) {
                    SCOPED_TRACE(c.expression);
                    EXPECT_FALSE(c.heading.empty());
                    // An 'F' column holds a plain field name that must resolve in the table. An
                    // 'X' column holds an expression that must give text, so a number or date has
                    // to be converted within it.
                    if (c.kind == 'F') {
                        EXPECT_GE(f4ref(c.expression.c_str()), 0);
                    } else {
                        ASSERT_EQ(c.kind, 'X');
                        EXPECT_NE(e4eval(c.expression.c_str()), nullptr);
                        EXPECT_EQ(e4type(), 'C');
                    }
                }
            });
        }
    }
    // Without this, a dictionary with no view rows would pass, as the loops would check nothing.
    EXPECT_GE(views, 1u);
    EXPECT_EQ(errors.numbers.size(), 0u);
}

TEST_F(SetupDemoTest, JoinsFindTheRelatedRecords) {
    size_t joins = 0;
    for (const char *name : kDemoTables) {
        for (const JoinRow &join : d.file(Table::relate).rows<JoinRow>(table_key(name))) {
            SCOPED_TRACE(join.file + " -> " + join.to);
            ++joins;
            EXPECT_TRUE(join.view.empty());  // chosen when the join window first opens
            ASSERT_TRUE(index_registered(join.to, join.index));
            // The first starting record's field value, sought in the related
            // index, meets related records carrying the same value.
            std::string value;
            // The value is copied out because the starting table is closed again before the
            // related one is opened.
            with_table(join.file, [&](int16_t) {
                ASSERT_EQ(d4top(), 0);
                const F4REF f = f4ref(join.field.c_str());
                ASSERT_GE(f, 0);
                value = f4str(f);
            });
            with_table(join.to, [&](int16_t) {
                const int16_t i = i4open(in_data(join.index, ".ntx").c_str());
                ASSERT_GE(i, 0);
                // Both results are accepted as a landing place; the comparison after it proves
                // that the record reached carries the value. The field has the same name in both
                // tables.
                const int16_t found = d4seek_str(value.c_str());
                ASSERT_TRUE(found == 0 || found == 1) << value;
                EXPECT_EQ(std::string(f4str(f4ref(join.field.c_str()))), value);
            });
        }
    }
    EXPECT_GE(joins, 1u);
}

TEST_F(SetupDemoTest, CustomerNotesAreMemos) {
    with_table("CUSTOMER", [&](int16_t) {
        const F4REF notes = f4ref("NOTES");
        ASSERT_GE(notes, 0);
        EXPECT_EQ(f4type(notes), 'M');
        int with_memo = 0;
        for (int32_t r = 1; r <= d4reccount(); ++r) {
            // m3exist() gets only the field and so depends on the current record, while m3read()
            // is told the record number.
            ASSERT_EQ(d4go(r), 0);
            if (m3exist(notes) != 1) continue;
            ++with_memo;
            char text[1024];
            const int16_t n = m3read(notes, r, text, sizeof text);
            ASSERT_GT(n, 0);
            // The text is built from the n bytes read, not up to a terminator.
            EXPECT_NE(std::string(text, n).find("\r\n"), std::string::npos);
        }
        EXPECT_GT(with_memo, 0);
        EXPECT_LT(with_memo, d4reccount());  // not every customer has notes
    });
    EXPECT_TRUE(fs::exists(in_data("CUSTOMER", ".DBT")));
}

TEST_F(SetupDemoTest, EveryRunMakesTheSameRecords) {
    d.close();
    setup::Options o;
    o.dir = path("again");
    o.ini = path("KV2.INI");
    o.demo = true;
    std::string error;
    ASSERT_TRUE(setup::set_up(o, "demo", error)) << error;
    for (const char *file : {"CUSTOMER.DBF", "ORDERS.DBF", "PRODUCTS.DBF", "CUSTOMER.DBT"}) {
        SCOPED_TRACE(file);
        const std::vector<uint8_t> a = kvtest::read_bytes(data() + "/" + file);
        const std::vector<uint8_t> b = kvtest::read_bytes(o.dir + "/" + file);
        // std::equal() below takes its length from the first file alone, so the sizes must agree
        // before it runs.
        ASSERT_EQ(a.size(), b.size());
        // This keeps the offset of 4 in range; in a table those bytes are the type byte and three
        // date bytes.
        ASSERT_GT(a.size(), 32u);
        // Past the header's date of last update, the files are the same.
        EXPECT_TRUE(std::equal(a.begin() + 4, a.end(), b.begin() + 4));
    }
}

// Every table of the set-up names its code page, so that other readers
// decode its letters without guessing; dbfread reads each one whole.
TEST_F(SetupDemoTest, EveryTableCarriesTheCodePageByteAndOtherReadersReadIt) {
    d.close();
    const uint8_t driver = kv::text::driver_of_code_page(kv::app::kDefaultCodepage);
    // A driver of 0 would let tables with an unset byte pass the comparison below.
    ASSERT_NE(driver, 0);
    std::vector<std::string> tables;
    for (const auto &entry : fs::directory_iterator(data()))
        if (entry.path().extension() == ".DBF") tables.push_back(entry.path().filename().string());
    EXPECT_EQ(tables.size(), 10u);
    for (const std::string &file : tables) {
        const std::vector<uint8_t> bytes = kvtest::read_bytes(data() + "/" + file);
        ASSERT_GT(bytes.size(), 32u) << file;
        // Byte 29 of a dBASE header is the language driver, which names the code page.
        EXPECT_EQ(bytes[29], driver) << file;
    }
    // The skip comes after the byte checks, so those run even where Python or dbfread is absent.
    if (std::system("/usr/bin/python3 -c 'import dbfread' 2>/dev/null") != 0)
        GTEST_SKIP() << "dbfread is not installed";
    // Wrapping the reader in list() forces it through all records, and strict decoding turns a bad
    // byte into an exception and a non-zero exit status.
    const std::string script = "cd '" + data() +
                               "' && /usr/bin/python3 -c \"import dbfread, glob\n"
                               "for f in glob.glob('*.DBF'):\n"
                               "    list(dbfread.DBF(f, char_decode_errors='strict'))\"";
    EXPECT_EQ(std::system(script.c_str()), 0);
}

TEST_F(SetupDemoTest, DemoFilesCountAsExisting) {
    d.close();
    // With true the demo's files are looked for as well as the dictionary's.
    const std::vector<std::string> existing = setup::existing_files(data(), true);
    for (const std::string &name : demo_file_names())
        EXPECT_NE(std::find(existing.begin(), existing.end(), name), existing.end()) << name;
    fs::remove(data() + "/KVFILES.DBF");
    // Without the dictionary's files the demo's own still block a set-up.
    setup::Options o;
    o.dir = data();
    o.ini = path("KV.INI");
    o.demo = true;
    std::string error;
    EXPECT_FALSE(setup::set_up(o, "demo", error));
    EXPECT_NE(error.find("CUSTOMER.DBF"), std::string::npos) << error;
}

}  // namespace
