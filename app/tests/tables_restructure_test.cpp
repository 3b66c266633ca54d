// The restructure over real files: the field copy rules, records, memos and
// indexes carried into the new structure, and a copy that fails part-way
// (a file size limit in a child process) leaving every file as it was.
#include <gtest/gtest.h>

#include "code_page.h"
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "kv_test_support.h"
#include "kvengine.h"
#include "shell_test_support.h"
#include "tables/restructure.h"

namespace kv::app {
namespace {

using kvtest::field;

// Runs copy_field over single values, without a table. For a number the old decimals locate the
// point: "   12.34" in width 8 with three decimals gets a zero and moves left to "  12.340", while
// text starts at the left and is padded or cut at the right.
TEST(FieldCopy, NumbersAlignOnTheDecimalPointOtherTextsFromTheLeft) {
    // One copy: the old field's raw text with its decimals, then the type, width and decimals of
    // the new field. fits is false when significant digits would be lost: 12345.00 needs 8
    // characters and a width of 6 would drop "12".
    struct Case {
        const char *old_text;
        int old_decimals;
        char type;
        int width, decimals;
        const char *expected;
        bool fits;
    } cases[] = {
        {"   12.34", 2, 'N', 8, 1, "    12.3", true},
        {"   12.34", 2, 'N', 8, 3, "  12.340", true},
        {"   12.39", 2, 'N', 8, 0, "      12", true},  // cut, not rounded
        {"   12", 0, 'N', 8, 2, "   12.00", true},
        {"  -7.5", 1, 'N', 6, 1, "  -7.5", true},
        {"  -7.5", 1, 'N', 9, 2, "    -7.50", true},
        {"   12.34", 2, 'N', 5, 2, "12.34", true},     // leading blanks may go
        {"12345.00", 2, 'N', 6, 2, "345.00", false},  // digits may not
        {"        ", 2, 'N', 8, 3, "        ", true},  // blank stays blank
        {"SMITH     ", 0, 'C', 12, 0, "SMITH       ", true},
        {"SMITHSON  ", 0, 'C', 5, 0, "SMITH", true},
        {"19960101", 0, 'D', 8, 0, "19960101", true},
    };
    for (const Case &c : cases) {
        const FieldCopy out = copy_field(c.old_text, c.old_decimals, c.type, c.width, c.decimals);
        EXPECT_EQ(out.fits, c.fits) << c.old_text << " -> " << c.width << "," << c.decimals;
        // The text is compared only where the value fits, so the result of a refused copy is left
        // open.
        if (c.fits) {
            EXPECT_EQ(out.text, c.expected) << c.old_text << " -> " << c.width << "," << c.decimals;
        }
    }
}

// Gives each test a small table with a memo field, two indexes and one deleted record, plus the
// structure it is to be changed into. SetUp ends with the files closed and the error list empty,
// so a test sees only the errors it causes.
class RestructureTest : public kvtest::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        kvtest::make_table(path("stock.dbf"),
                           {field("NAME", 'C', 10), field("AMOUNT", 'N', 8, 2),
                            field("QTY", 'N', 5), field("CITY", 'C', 8), field("NOTES", 'M', 10)},
                           {});
        ASSERT_GE(d4use(path("stock.dbf").c_str()), 0);
        // An empty string means that the number is not written and the field stays blank, which
        // gives WASHER a blank QTY to carry over.
        const char *rows[][4] = {{"BOLT", "12.34", "12", "LEEDS"},
                                 {"NUT", "-7.50", "300", "YORK"},
                                 {"WASHER", "0.05", "", "HULL"}};
        // rows_count counts passes over the rows above, not records: 1 gives three records.
        for (int r = 0; r < rows_count; ++r) {
            for (const auto &row : rows) {
                ASSERT_EQ(d4append_blank(), 0);
                // Numbers are stored right-aligned, as every writer stores them.
                f4r_str(f4ref("NAME"), row[0]);
                if (*row[1]) f4r_double(f4ref("AMOUNT"), std::atof(row[1]));
                if (*row[2]) f4r_double(f4ref("QTY"), std::atof(row[2]));
                f4r_str(f4ref("CITY"), row[3]);
                // The record is stored before its memo, which is written under the same record
                // number.
                ASSERT_EQ(d4write(d4recno()), 0);
                // The text holds both the name and the record number, such as "note of BOLT 1", so
                // a memo attached to the wrong record shows up.
                const std::string note = std::string("note of ") + row[0] + " " +
                                         std::to_string(d4recno());
                ASSERT_GT(m3write(f4ref("NOTES"), d4recno(), note.c_str(),
                                  static_cast<int16_t>(note.size())), 0);
            }
        }
        // Marks NUT as deleted but leaves it in the file; the restructure is expected to copy it
        // as a live record.
        ASSERT_EQ(d4delete(2), 0);
        // The indexes are built after the records and the deletion, so they start out in step with
        // the table.
        ASSERT_GE(i4index(path("stname.ntx").c_str(), "NAME", 0, 0), 0);
        ASSERT_GE(i4index(path("stamt.ntx").c_str(), "STR(AMOUNT,8,2)+NAME", 0, 0), 0);
        d4close_all();
        errors.clear();
    }
    // One change of each kind against the table above: NAME grows, AMOUNT gains a decimal within
    // the same width, QTY gains width and decimals, CITY gives way to TOWN, NOTES stays and EXTRA
    // is new. Fields are matched by name, so TOWN starts out blank.
    std::vector<D4FIELD> widened() const {
        return {field("NAME", 'C', 15), field("AMOUNT", 'N', 8, 3), field("QTY", 'N', 8, 2),
                field("TOWN", 'C', 8), field("NOTES", 'M', 10), field("EXTRA", 'C', 4)};
    }
    // Name without extension, then key expression. STR(AMOUNT,8,2) sets its own width and
    // decimals, so the expression still holds when AMOUNT goes to three decimals.
    const std::vector<std::pair<std::string, std::string>> indexes = {
        {"STNAME", "NAME"}, {"STAMT", "STR(AMOUNT,8,2)+NAME"}};
    int rows_count = 1;

    // Maps each file name in the directory to its bytes. Comparing two snapshots shows a changed,
    // a missing and an additional file in a single check.
    std::map<std::string, std::vector<uint8_t>> snapshot() const {
        std::map<std::string, std::vector<uint8_t>> files;
        for (const auto &e : std::filesystem::directory_iterator(dir))
            files[e.path().filename().string()] = kvtest::read_bytes(e.path().string());
        return files;
    }
};

TEST_F(RestructureTest, RecordsKeepTheirValuesByNameDeletedOnesLiveMemosAndIndexes) {
    // Another program holds the table open by a plain descriptor: it sees
    // the new structure, as the table and its indexes keep their files.
    auto inode_of = [this](const char *name) {
        struct stat info {};
        return ::stat(path(name).c_str(), &info) == 0 ? info.st_ino : 0;
    };
    std::map<std::string, ino_t> inodes;
    for (const char *name : {"stock.dbf", "stock.dbt", "stname.ntx", "stamt.ntx"})
        inodes[name] = inode_of(name);
    // Opened before the restructure: a descriptor follows the file and not the name, so if a new
    // file were put in its place, this one would still read the old header.
    const int held = ::open(path("stock.dbf").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    // The last argument is false for a table that exists; the test that creates EMPTY passes true.
    const RestructureResult r = restructure_table(dir.string(), "STOCK", widened(), indexes, false);
    ASSERT_TRUE(r.ok) << r.problem;
    EXPECT_TRUE(r.unindexed.empty());
    uint8_t width[2] = {};
    // Bytes 10 and 11 of a dbf header hold the record length, low byte first.
    EXPECT_EQ(::pread(held, width, 2, 10), 2);
    ::close(held);
    // One byte for the deletion mark plus the six new widths: 54 in place of the old 42.
    EXPECT_EQ(width[0] | width[1] << 8, 1 + 15 + 8 + 8 + 8 + 10 + 4);
    for (const auto &[name, inode] : inodes) {
        // The lambda gives 0 for a file it can't find, so without this check a file missing both
        // before and after would count as unchanged.
        EXPECT_NE(inode, 0u) << name;
        EXPECT_EQ(inode_of(name.c_str()), inode) << name;
    }
    ASSERT_GE(d4use(path("stock.dbf").c_str()), 0);
    ASSERT_EQ(d4reccount(), 3);
    // The raw number fields show the alignment: -7.50 with three decimals is "  -7.500" and 300
    // with two is "  300.00". The blank QTY of WASHER stays blank and does not become 0.00.
    const char *expected[][5] = {{"BOLT", "  12.340", "   12.00", "", "note of BOLT 1"},
                                 {"NUT", "  -7.500", "  300.00", "", "note of NUT 2"},
                                 {"WASHER", "   0.050", "        ", "", "note of WASHER 3"}};
    for (int32_t record = 1; record <= 3; ++record) {
        ASSERT_EQ(d4go(record), 0);
        EXPECT_EQ(d4deleted(), 0) << record;  // copied live
        // Records count from 1, the array from 0.
        const auto &e = expected[record - 1];
        EXPECT_EQ(trim_right(f4str(f4ref("NAME"))), e[0]);
        EXPECT_EQ(std::string(f4str(f4ref("AMOUNT"))), e[1]);
        EXPECT_EQ(std::string(f4str(f4ref("QTY"))), e[2]);
        EXPECT_EQ(trim_right(f4str(f4ref("TOWN"))), e[3]);  // renamed: its values are gone
        EXPECT_EQ(trim_right(f4str(f4ref("EXTRA"))), "");
        // Zeroed first, so that the memo's bytes are followed by a terminator for the string
        // comparison.
        char memo[64] = {};
        ASSERT_GT(m3read(f4ref("NOTES"), record, memo, sizeof memo), 0);
        EXPECT_STREQ(memo, e[4]);
    }
    for (const char *index : {"stname.ntx", "stamt.ntx"}) {
        const int16_t i = i4open(path(index).c_str());
        ASSERT_GE(i, 0) << index;
        EXPECT_EQ(i4check(i), 0) << index;
    }
    d4close_all();
    // No temporary file is left behind, and nothing beside the table's own.
    std::set<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename().string());
    // The table was passed as STOCK, yet the files keep the lower case names they had.
    EXPECT_EQ(names, (std::set<std::string>{"stock.dbf", "stock.dbt", "stname.ntx", "stamt.ntx"}));
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(RestructureTest, AValueThatDoesNotFitStopsItAndLeavesEveryFile) {
    const auto before = snapshot();
    std::vector<D4FIELD> narrow = widened();
    // BOLT fits as 12.00, five characters, so the refusal comes only at the second record. That
    // one is marked deleted, but deleted records are copied too, so its value has to fit as well.
    narrow[2] = field("QTY", 'N', 5, 2);  // 300 needs 6 characters with two decimals
    const RestructureResult r = restructure_table(dir.string(), "STOCK", narrow, indexes, false);
    EXPECT_FALSE(r.ok);
    // The message has to contain the value that didn't fit, so the user can find it.
    EXPECT_NE(r.problem.find("300"), std::string::npos) << r.problem;
    EXPECT_EQ(snapshot(), before);
}

TEST_F(RestructureTest, ACopyThatFailsPartWayLeavesTableMemoAndIndexesByteForByte) {
    // Enough records that the new file passes the limit set below.
    d4close_all();
    ASSERT_GE(d4use(path("stock.dbf").c_str()), 0);
    for (int i = 0; i < 400; ++i) {
        ASSERT_EQ(d4append_blank(), 0);
        f4r_str(f4ref("NAME"), ("ITEM" + std::to_string(i)).c_str());
        ASSERT_EQ(d4write(d4recno()), 0);
    }
    ASSERT_EQ(i4reindex(-1), 0);
    d4close_all();
    const auto before = snapshot();
    // Half the old file's size. The 403 records take 16926 bytes at 42 each and would take 21762
    // at 54, so the new table can't be finished under this limit.
    const int64_t limit = static_cast<int64_t>(before.at("stock.dbf").size()) / 2;
    // The limit holds for a whole process, so the copy runs in a child and the test itself can
    // still write. The exit code is turned round: 0 says that the restructure reported a failure,
    // 1 that it went through.
    EXPECT_EQ(kvtest::exit_code_under_file_size_limit(static_cast<rlim_t>(limit), [&] {
                  return restructure_table(dir.string(), "STOCK", widened(), indexes, false).ok
                             ? 1
                             : 0;
              }),
              0)
        << "the copy should have failed under the limit";
    EXPECT_EQ(snapshot(), before);  // no temporary file left, every byte as it was
}

TEST_F(RestructureTest, ATableWithoutRecordsIsCreatedAnew) {
    // No EMPTY table exists beforehand, so there are no records or indexes to carry over; the file
    // comes from the list of fields alone.
    const RestructureResult r = restructure_table(dir.string(), "EMPTY", widened(), {}, true);
    ASSERT_TRUE(r.ok) << r.problem;
    ASSERT_GE(d4use(path("EMPTY.DBF").c_str()), 0);
    EXPECT_EQ(d4reccount(), 0);
    EXPECT_EQ(f4num_fields(), 6);
    d4close_all();
    // Byte 29 of the header names the code page. With no old table to take it from, the new one
    // gets the default.
    EXPECT_EQ(kvtest::read_bytes(path("EMPTY.DBF"))[29],
              kv::text::driver_of_code_page(kDefaultCodepage));
}

// The new structure keeps the code page the table names; a table that names
// none is marked with the one its texts were read in.
TEST_F(RestructureTest, TheTablesCodePageByteIsKept) {
    // Both passes work on the same file. The second starts from the structure the first one left,
    // where the old and the new fields are equal, so only the code page byte matters.
    for (const uint8_t driver : {uint8_t{0x02}, uint8_t{0}}) {
        SCOPED_TRACE(int(driver));
        std::vector<uint8_t> bytes = kvtest::read_bytes(path("stock.dbf"));
        bytes[29] = driver;
        // The byte is changed directly in the file, while the engine has it closed.
        kvtest::write_bytes(path("stock.dbf"), bytes);
        const RestructureResult r =
            restructure_table(dir.string(), "STOCK", widened(), indexes, false);
        ASSERT_TRUE(r.ok) << r.problem;
        // A byte of 0x02 comes back as it was, while 0 is replaced by the mark of the default code
        // page.
        EXPECT_EQ(kvtest::read_bytes(path("stock.dbf"))[29],
                  driver ? driver : kv::text::driver_of_code_page(kDefaultCodepage));
    }
}

}  // namespace
}  // namespace kv::app
