// Tests of the kvdb program: each runs the real binary in a fresh directory
// and looks at its output, its exit status and the files it leaves.
#include <algorithm>
#include <chrono>
#include <map>

#include "kv_fixtures.h"
#include "kvdb_run.h"

namespace {

using namespace kvdb_test;

// Fixture for the tests that work on one shared table, "cust". Several tests count bytes against
// this layout: the header takes 32 * 7 + 33 = 257 bytes, and a record 1 + 6 + 20 + 12 + 10 + 8 + 1
// + 10 = 68, with the deletion flag first and the memo reference last. Adding a column or changing
// a width here means changing those offsets and sizes too.
class Kvdb : public KvdbRun {
  protected:
    // A customer table with a memo field and the given CSV rows imported.
    void make_customers(const std::string &rows) {
        Outcome c = run({"create", "cust", "CUSTNO:C:6", "NAME:C:20", "CITY:C:12", "BALANCE:N:10:2",
                         "SINCE:D", "ACTIVE:L", "NOTES:M"});
        // A failed ASSERT in a helper returns from the helper alone, so the test that called it
        // goes on running. When a test shows a run of failures, look at the first one: the later
        // ones may follow from a table that was not set up.
        ASSERT_EQ(c.status, 0) << c.err;
        // The CSV file stays in the directory beside the table and its memo file. A test that
        // lists the directory has to expect it or pass over it. With empty rows the file holds
        // just the header line, and the import then leaves an empty table.
        write_file(dir / "rows.csv", "CUSTNO,NAME,CITY,BALANCE,SINCE,ACTIVE,NOTES\n" + rows);
        Outcome i = run({"import", "cust", "rows.csv"});
        ASSERT_EQ(i.status, 0) << i.err;
    }

    // Dumps "cust" as CSV, with the extra arguments placed after the format, so a caller can add
    // --fields, --index, --filter or --deleted. The status is checked with EXPECT because ASSERT
    // cannot be used in a function that returns a value; on failure the text written so far is
    // still returned. Lines in the result end in CR LF.
    std::string dump_csv(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"dump", "cust", "--format", "csv"};
        args.insert(args.end(), extra.begin(), extra.end());
        Outcome r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
};

// Four rows chosen for their differences. The city Paris comes in three spellings of case, for
// filters that do or do not fold case; C2 has a negative balance and no memo; C3 has no date; C4
// has a memo with a line break, so its quoted value covers two lines of the file. Name order is
// C4, C1, C2, C3, unlike record order.
const char *const kRows =
    "C1,Keller,Paris,1500.00,20010203,T,first note\n"
    "C2,Moreau,Lyon,-12.50,19991231,F,\n"
    "C3,Novak,paris,800.00,,Y,\n"
    "C4,Abel,PARIS,2500.75,20200229,N,\"two\nlines\"\n";

// ---- usage -----------------------------------------------------------------

TEST_F(Kvdb, WrongUsageExitsTwoWithAReason) {
    // No table named here exists. A missing table gives exit 1 in the next test, so exit 2 shows
    // that the command line is judged before a file is opened. Some limits follow from sums: two
    // fields of 20000 make 40000, above 32767, and a numeric width of 5 leaves at most 3 decimals
    // beside a digit and the point.
    struct Case {
        std::vector<std::string> args;
        const char *reason;
    } cases[] = {
        {{}, "no command"},
        {{"frobnicate", "t"}, "unknown command"},
        {{"dump"}, "missing arguments"},
        {{"info", "a", "b"}, "too many arguments"},
        {{"info", "t", "--format", "csv"}, "unknown option --format"},
        {{"dump", "t", "--filter"}, "needs a value"},
        {{"dump", "t", "--deleted=yes"}, "takes no value"},
        {{"memo", "list", "t"}, "'get' or 'set'"},
        {{"eval", "t", "x1", "1"}, "RECNO must be a whole number"},
        {{"zap", "t", "3", "2"}, "FIRST must not be above LAST"},
        {{"create", "t", "NAME"}, "NAME:TYPE"},
        {{"create", "t", "1AB:C:5"}, "starts with a letter"},
        {{"create", "t", "CUST-NO:C:5"}, "letters, digits and _"},
        {{"create", "t", "ELEVENCHARS:C:5"}, "1 to 10 characters"},
        {{"create", "t", "A:X:5"}, "type is one of"},
        {{"create", "t", "A:C"}, "needs a width"},
        {{"create", "t", "A:C:0"}, "the width must lie from 1"},
        {{"create", "t", "A:N:20"}, "the width must lie from 1 to 19"},
        {{"create", "t", "A:N:5:4"}, "the decimals must lie from 0 to 3"},
        {{"create", "t", "A:D:10"}, "has the width 8"},
        {{"create", "t", "A:C:5:1"}, "only numeric fields"},
        {{"create", "t", "A:C:5", "a:N:3"}, "given twice"},
        {{"create", "t", "A:C:20000", "B:C:20000"}, "above 32767"},
    };
    for (const Case &c : cases) {
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, 2) << testing::PrintToString(c.args);
        // The reason is looked for as a part of standard error, so the words around it may change
        // without breaking the test.
        EXPECT_NE(r.err.find(c.reason), std::string::npos)
            << testing::PrintToString(c.args) << ": " << r.err;
    }
    // One look after the loop covers the create cases together, since they name the same table:
    // had one of them made the file before refusing, it would still be here.
    EXPECT_FALSE(fs::exists(dir / "t.dbf"));
}

TEST_F(Kvdb, EngineErrorsExitOneWithNumberAndText) {
    Outcome r = run({"info", "missing.dbf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("kvdb: error 120: Opening File"), std::string::npos) << r.err;

    // Three bytes are too few for a table header, but the file can be opened. That is what
    // separates error 200 here from error 120 above, where there is nothing to open.
    write_file(dir / "short.dbf", "abc");
    r = run({"dump", "short.dbf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("kvdb: error 200: File is not an xBase Database"), std::string::npos)
        << r.err;
}

// ---- create and info -------------------------------------------------------

std::vector<std::string> directory_names(const fs::path &where) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(where))
        names.push_back(entry.path().filename().string());
    // A directory iterator returns entries in no set order, so the names are sorted to let callers
    // compare the result with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// A memo file already beside a new table becomes the table's own, so create
// refuses one that is no memo file of this table, naming it, unless
// --replace; a memo file that names the table, or no table, is taken.
TEST_F(Kvdb, CreateRefusesAStrayMemoFileUnlessReplace) {
    // The memo headers contain zero bytes, so they are built with an explicit length of 24;
    // without it the string would end at the first zero. The table name sits from byte 8 on: the
    // second case has OTHER there, while the third has zeros, names no table and is therefore
    // taken.
    struct Case {
        std::string memo;
        const char *reason;  // nullptr: taken
    } cases[] = {
        {"ORPHAN MEMO\n", "is too short (12 bytes) to be a memo file"},
        {std::string("\x01\0\0\0\0\0\0\0OTHER\0\0\0\0\0\x02\x01\0\x02\0\0", 24),
         "is the memo file of another table (its header names OTHER)"},
        {std::string("\x01\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 24), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.memo);
        // The case before leaves a table behind, whether it was taken or made again with
        // --replace. Without this removal the next create would be refused because of the table
        // and would not get as far as the memo file. Removing a file that is not there, as in the
        // first round, is no error.
        fs::remove(dir / "ORPH.DBF");
        write_file(dir / "ORPH.DBT", c.memo);
        Outcome r = run({"create", "ORPH", "A:C:5", "M:M"});
        if (c.reason == nullptr) {
            EXPECT_EQ(r.status, 0) << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 1);
        // The message is expected to give the whole path, although the command named just ORPH and
        // ran inside the directory.
        EXPECT_NE(r.err.find("'" + (dir / "ORPH.DBT").string() + "' " + c.reason),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(dir / "ORPH.DBF"));
        // After the refusal, --replace has to give a memo file that works, not merely exit 0. A
        // memo is therefore imported and read back through the new table.
        ASSERT_EQ(run({"create", "ORPH", "A:C:5", "M:M", "--replace"}).status, 0);
        write_file(dir / "in.csv", "A,M\nx,a memo\n");
        EXPECT_EQ(run({"import", "ORPH", "in.csv"}).status, 0);
        EXPECT_EQ(run({"memo", "get", "ORPH", "1", "M"}).out, "a memo");
    }
}

TEST_F(Kvdb, CreateWritesTheHeaderAndInfoReadsItBack) {
    Outcome c = run({"create", "parts.dbf", "code:c:300", "QTY:N:7:2", "DUE:D", "OK:L", "TEXT:M"});
    ASSERT_EQ(c.status, 0) << c.err;
    // The files are named as the user typed the name.
    EXPECT_EQ(directory_names(dir), (std::vector<std::string>{"parts.dbf", "parts.dbt"}));
    std::vector<uint8_t> b = file_bytes(dir / "parts.dbf");
    // Five field descriptors of 32 bytes follow the 32-byte file header, then one terminator byte
    // and the end-of-file mark: 160 + 33 + 1 = 194 bytes for a table without records. The
    // terminator is checked further down, at offset 192.
    ASSERT_EQ(b.size(), 32u * 5 + 33 + 1);  // header and the end-of-file mark
    EXPECT_EQ(b[0], 0x83);                  // memo fields present
    // Two-byte numbers are stored low byte first. The shift binds tighter than the |, so no
    // brackets are needed. The sum is 193, the same header length that info has to print below.
    EXPECT_EQ(b[8] | b[9] << 8, 32 * 5 + 33);
    // The record length is the deletion flag plus the field widths: 1 + 300 + 7 + 8 + 1 + 10 =
    // 327. Date, logical and memo fields have the fixed widths 8, 1 and 10, which the command line
    // left out.
    EXPECT_EQ(b[10] | b[11] << 8, 1 + 300 + 7 + 8 + 1 + 10);
    // The name was typed as "code" and is stored in capitals. Building the string from a pointer
    // reads up to a zero byte, so this also needs the name to end in one.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&b[32])), "CODE");
    // A character field uses bytes 16 and 17 of its descriptor together as the width: 300 is 44 +
    // 1 * 256. In the numeric field checked next, whose descriptor starts at offset 64, the same
    // two bytes are the width and the decimals.
    EXPECT_EQ(b[32 + 16] | b[32 + 17] << 8, 300);  // wide character field
    EXPECT_EQ(b[64 + 11], 'N');
    EXPECT_EQ(b[64 + 16], 7);
    EXPECT_EQ(b[64 + 17], 2);
    EXPECT_EQ(b[32 + 32 * 5], 0x0D);
    EXPECT_TRUE(fs::exists(dir / "parts.dbt"));

    Outcome i = run({"info", "parts"});
    ASSERT_EQ(i.status, 0) << i.err;
    // The last column is the offset of the field in the record, where offset 0 is the deletion
    // flag. CODE starts at 1, QTY at 1 + 300 = 301, and TEXT at 301 + 7 + 8 + 1 = 317.
    for (const char *line :
         {"version:       0x83", "records:       0", "header length: 193", "record length: 327",
          "memo file:     parts.dbt", "   1  CODE        C       300    0       1",
          "   2  QTY         N         7    2     301",
          "   5  TEXT        M        10    0     317"})
        EXPECT_NE(i.out.find(line), std::string::npos) << line << "\n" << i.out;

    // An existing table is kept unless --replace is given.
    Outcome again = run({"create", "parts", "A:C:1"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("--replace"), std::string::npos);
    // The refused create must leave the table byte for byte as it was, so the contents are
    // compared and not just the exit status.
    EXPECT_EQ(file_bytes(dir / "parts.dbf"), b);
    Outcome replaced = run({"create", "parts", "A:C:1", "--replace"});
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    // The new table has one character field and no memo, so its first byte is 0x03 where the old
    // table had 0x83.
    EXPECT_EQ(file_bytes(dir / "parts.dbf")[0], 0x03);
}

// ---- import and dump -------------------------------------------------------

TEST_F(Kvdb, ImportedRowsDumpBackInEveryFormat) {
    // The added row tries what kRows lacks: doubled quotes and a comma inside a quoted value,
    // empty date, logical and memo values, and a line ending in CR LF. The balance 0 comes back as
    // 0.00, because a number is written with the decimals of its field.
    make_customers(std::string(kRows) + "C5,\"Say \"\"hi\"\", Ann\",Graz,0,,,\r\n");
    EXPECT_EQ(dump_csv(),
              "CUSTNO,NAME,CITY,BALANCE,SINCE,ACTIVE,NOTES\r\n"
              "C1,Keller,Paris,1500.00,20010203,T,first note\r\n"
              "C2,Moreau,Lyon,-12.50,19991231,F,\r\n"
              "C3,Novak,paris,800.00,,Y,\r\n"
              "C4,Abel,PARIS,2500.75,20200229,N,\"two\nlines\"\r\n"
              "C5,\"Say \"\"hi\"\", Ann\",Graz,0.00,,,\r\n");

    // The field name is given in small letters and still matches; the keys come out as the table
    // spells them. JSON has its own forms for the same cells: dates get hyphens, T and Y become
    // true, F and N become false, and empty dates and logicals become null.
    Outcome j =
        run({"dump", "cust", "--format", "json", "--fields", "custno,BALANCE,SINCE,ACTIVE"});
    ASSERT_EQ(j.status, 0) << j.err;
    EXPECT_EQ(j.out,
              "[\n"
              " {\"_recno\": 1, \"CUSTNO\": \"C1\", \"BALANCE\": 1500.00, \"SINCE\": "
              "\"2001-02-03\", \"ACTIVE\": true},\n"
              " {\"_recno\": 2, \"CUSTNO\": \"C2\", \"BALANCE\": -12.50, \"SINCE\": "
              "\"1999-12-31\", \"ACTIVE\": false},\n"
              " {\"_recno\": 3, \"CUSTNO\": \"C3\", \"BALANCE\": 800.00, \"SINCE\": null, "
              "\"ACTIVE\": true},\n"
              " {\"_recno\": 4, \"CUSTNO\": \"C4\", \"BALANCE\": 2500.75, \"SINCE\": "
              "\"2020-02-29\", \"ACTIVE\": false},\n"
              " {\"_recno\": 5, \"CUSTNO\": \"C5\", \"BALANCE\": 0.00, \"SINCE\": null, "
              "\"ACTIVE\": null}\n"
              "]\n");

    Outcome t = run({"dump", "cust", "--fields", "NAME,BALANCE"});
    ASSERT_EQ(t.status, 0) << t.err;
    EXPECT_NE(t.out.find("|     2 | Moreau               |     -12.50 |"), std::string::npos)
        << t.out;
    EXPECT_NE(t.out.find("5 of 5 records"), std::string::npos);

    // The stored record holds the values in the table's own layout.
    std::vector<uint8_t> b = file_bytes(dir / "cust.dbf");
    // Record 2 covers the bytes from 257 + 68 = 325 up to 393, because the first record starts
    // straight after the header.
    const size_t header = 32 * 7 + 33, width = 1 + 6 + 20 + 12 + 10 + 8 + 1 + 10;
    std::string second(b.begin() + static_cast<long>(header + width),
                       b.begin() + static_cast<long>(header + 2 * width));
    // The first 58 characters are the flag and the six fields before the memo: 1 + 6 + 20 + 12 +
    // 10 + 8 + 1. The remaining 10 refer to a place in the memo file and are left out of the
    // comparison. Text is padded on the right, numbers on the left.
    EXPECT_EQ(second.substr(0, 58), " C2    Moreau              Lyon            -12.5019991231F");
}

TEST_F(Kvdb, ABadRowStopsTheImportBeforeAnythingIsWritten) {
    make_customers("C1,Keller,Paris,1,,,\n");
    // The table already holds one good record, so an import that wiped the table would show up as
    // surely as one that added to it.
    const std::vector<uint8_t> before = file_bytes(dir / "cust.dbf");
    const std::vector<uint8_t> memo_before = file_bytes(dir / "cust.dbt");
    struct Case {
        std::string csv;
        const char *reason;
    } cases[] = {
        {"CUSTNO,NAME\nC2,ok\nC3,a name far too long for it\n", "line 3, NAME: a text of 26"},
        {"CUSTNO,BALANCE\nC2,12x\n", "line 2, BALANCE: '12x' is not a number"},
        {"CUSTNO,BALANCE\nC2,1.005\n", "more decimals than the field's 2"},
        {"CUSTNO,BALANCE\nC2,12345678.5\n", "does not fit the field's width of 10"},
        {"CUSTNO,SINCE\nC2,20230230\n", "'20230230' is not a date"},
        {"CUSTNO,SINCE\nC2,2023-1-05\n", "is not a date"},
        {"CUSTNO,ACTIVE\nC2,maybe\n", "'maybe' is not a logical value"},
        {"CUSTNO,NAME\nC2,a,b\n", "line 2: 3 values where there are 2 columns"},
        {"CUSTNO,COLOUR\nC2,red\n", "line 1: the table has no field 'COLOUR'"},
        {"CUSTNO,custno\nC2,C3\n", "named twice"},
        {"CUSTNO,NAME\nC2,\"open\n", "line 2: a quoted field is not closed"},
        {"CUSTNO,NAME\nC2,\"a\"b\n", "text after a closing quote"},
        {"CUSTNO,NOTES\nC2,\"a\x1a\"\n", "0x1A"},
        {"CUSTNO,_DELETED\nC2,x\n", "neither blank nor *"},
        {"", "header row"},
    };
    // Nothing puts the table back between cases. Each case starts from what the one before left,
    // so one import that writes something makes the cases after it fail as well.
    for (const Case &c : cases) {
        write_file(dir / "bad.csv", c.csv);
        Outcome r = run({"import", "cust", "bad.csv"});
        EXPECT_EQ(r.status, 1) << c.csv;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.csv << ": " << r.err;
        EXPECT_EQ(file_bytes(dir / "cust.dbf"), before) << c.csv;
        EXPECT_EQ(file_bytes(dir / "cust.dbt"), memo_before) << c.csv;
    }
}

// Rows for the customer table, numbered from `first`; every `memo_every`-th
// row (0: none) carries a memo text of `memo_length` characters.
std::string customer_rows(int first, int count, int memo_every = 0, size_t memo_length = 0) {
    // The numbers have to fit the table: CUSTNO is 6 wide, so with the K in front i must stay
    // below 100000. Names are scattered by the multiplication, which makes name order differ from
    // record order: row 1 is Name7919, row 13 is Name2944.
    std::string rows;
    for (int i = first; i < first + count; ++i) {
        // memo_every is tested before the remainder is taken, so 0 does not divide by zero. The
        // memo is one letter repeated, chosen by the row number: row 10 gets k. The test that
        // checks a whole dump builds its expected text by the same rule, so the two must change
        // together.
        std::string memo = memo_every > 0 && i % memo_every == 0
                               ? std::string(memo_length, static_cast<char>('a' + i % 26))
                               : "";
        // The last digit of the date runs from 1 to 9, so each row gets a real day from 20240101
        // to 20240109. The balance repeats after 9000 rows and the city after 17.
        rows += "K" + std::to_string(i) + ",Name" + std::to_string((i * 7919) % 100003) + ",City" +
                std::to_string(i % 17) + "," + std::to_string(i % 9000) + ".25,2024010" +
                std::to_string(1 + i % 9) + "," + (i % 2 ? "T" : "F") + "," + memo + "\n";
    }
    return rows;
}

constexpr const char *kHeader = "CUSTNO,NAME,CITY,BALANCE,SINCE,ACTIVE,NOTES\n";

TEST_F(Kvdb, AFailedImportLeavesTableMemoAndIndexesAsTheyWere) {
    // 2,000 records with memos and two indexes, one of them unique.
    make_customers(customer_rows(0, 2000, 10, 300));
    ASSERT_EQ(run({"index", "cust", "names", "NAME"}).status, 0);
    ASSERT_EQ(run({"index", "cust", "codes", "CUSTNO", "--unique"}).status, 0);
    const std::vector<std::string> files = {"cust.dbf", "cust.dbt", "names.ntx", "codes.ntx"};
    std::vector<std::vector<uint8_t>> before;
    for (const std::string &f : files) before.push_back(file_bytes(dir / f));
    // The limits below are set relative to the present sizes, so that the files can grow somewhat
    // before a write fails. The failure then comes in the middle of the import, when there is
    // already something to undo.
    const rlim_t table_size = before[0].size(), memo_size = before[1].size();

    struct Case {
        const char *what;
        std::string csv;
        rlim_t limit;         // 0: no file size limit
        std::string message;  // in the one line on standard error
    } cases[] = {
        // Few rows: keys are added one by one.
        {"a late bad row", kHeader + customer_rows(5000, 300, 7, 50) + "K1,x,y,oops,,,\n", 0,
         "line 302, BALANCE: 'oops' is not a number"},
        {"the disk full", kHeader + customer_rows(5000, 3000), table_size + 20000,
         "failed: File too large"},
        {"the memo file's disk full", kHeader + customer_rows(5000, 300, 3, 2000),
         memo_size + 60000, "writing " + (dir / "cust.dbt").string() + " failed: File too large"},
        // Many rows without memos: the indexes are rebuilt at the end.
        {"a late bad row before a rebuild",
         kHeader + customer_rows(5000, 30000) + "K1,x,y,1,2024,,\n", 0, "line 30002, SINCE"},
        {"the disk full before a rebuild", kHeader + customer_rows(5000, 30000),
         table_size + 400000, "writing " + (dir / "cust.dbf").string() + " failed: File too large"},
    };
    for (const Case &c : cases) {
        write_file(dir / "more.csv", c.csv);
        // The limit is applied in the child process and holds for each file it writes, not for
        // their sum. The test's own writing of more.csv is not affected. It is set back to 0 right
        // after the run, so that the next commands are not limited by it.
        size_limit = c.limit;
        Outcome r = run({"import", "cust", "more.csv", "--index", "names", "--index", "codes"});
        size_limit = 0;
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        if (c.limit > 0) {
            EXPECT_NE(r.err.find("writing " + dir.string() + "/"), std::string::npos) << c.what;
        }
        // Told once, in one line, without the engine's routine names.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
        EXPECT_EQ(r.err.find("u4huge"), std::string::npos) << r.err;
        for (size_t k = 0; k < files.size(); ++k)
            EXPECT_EQ(file_bytes(dir / files[k]), before[k]) << c.what << ": " << files[k];
        // No temporary copy stays behind.
        for (const auto &entry : fs::directory_iterator(dir))
            EXPECT_NE(entry.path().filename().string().rfind("T4", 0), 0u) << entry.path();
    }
    // Equal bytes have already been shown case by case. Here, after five failed imports, kvdb
    // itself has to find both indexes in agreement with the table.
    Outcome check = run({"check", "cust", "names", "codes"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

TEST_F(Kvdb, ImportStreamsAndKeepsTheIndexesWhetherByKeyOrByRebuild) {
    make_customers(customer_rows(0, 100));
    ASSERT_EQ(run({"index", "cust", "names", "NAME"}).status, 0);
    ASSERT_EQ(run({"index", "cust", "codes", "CUSTNO", "--unique"}).status, 0);
    // A large import (rebuilt at the end, with a duplicate code that the
    // unique index keeps once, under its lowest record), then small ones
    // (key by key), one of them from standard input.
    write_file(dir / "big.csv", kHeader + customer_rows(100, 40000) + customer_rows(7, 1));
    // The count is 40000 new rows plus the repeated row 7. The unique index leaves out the second
    // K7, but the record still enters the table and is counted.
    Outcome big = run({"import", "cust", "big.csv", "--index", "names", "--index", "codes"});
    ASSERT_EQ(big.status, 0) << big.err;
    EXPECT_EQ(big.out, "imported 40001 records into cust\n");
    write_file(dir / "small.csv", kHeader + customer_rows(40100, 50, 5, 100));
    ASSERT_EQ(run({"import", "cust", "small.csv", "--index", "names", "--index", "codes"}).status,
              0);
    // The harness writes the whole of its input before it starts to read the output, so text given
    // this way should stay small. Ten rows are well within what a pipe holds.
    Outcome piped = run({"import", "cust", "-", "--index", "names", "--index", "codes"},
                        kHeader + customer_rows(40150, 10));
    ASSERT_EQ(piped.status, 0) << piped.err;
    // (check counts the duplicate that the unique index leaves out.)
    Outcome check = run({"check", "cust", "names"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    // Every row is there once, in order, and the unique index holds each
    // code once.
    std::string all = dump_csv({"--fields", "CUSTNO,NOTES"});
    std::string expected = "CUSTNO,NOTES\r\n";
    // Adds the lines that customer_rows with the same arguments should give when CUSTNO and NOTES
    // are dumped. It captures the expected text by reference and appends to it, so the calls below
    // must come in the order of the imports.
    auto expect_rows = [&](int first, int count, int memo_every, size_t length) {
        for (int i = first; i < first + count; ++i)
            expected += "K" + std::to_string(i) + "," +
                        (memo_every > 0 && i % memo_every == 0
                             ? std::string(length, static_cast<char>('a' + i % 26))
                             : "") +
                        "\r\n";
    };
    // The first call covers two imports at once: rows 0 to 99 from the setup and 100 to 40099 from
    // the large file. Then come the repeated row 7, the small file and the piped rows, 40161
    // records together.
    expect_rows(0, 40100, 0, 0);
    expect_rows(7, 1, 0, 0);
    expect_rows(40100, 50, 5, 100);
    expect_rows(40150, 10, 0, 0);
    EXPECT_EQ(all, expected);
    std::string by_code = dump_csv({"--index", "codes", "--fields", "CUSTNO"});
    // The table has 40161 records and one of them repeats K7, so the index gives 40160 lines, and
    // the header makes one more.
    EXPECT_EQ(std::count(by_code.begin(), by_code.end(), '\n'), 1 + 40160);
    // Codes are ordered as text, so K70 comes straight after K7. Finding the two side by side also
    // shows that K7 is not followed by a second K7.
    EXPECT_NE(by_code.find("\r\nK7\r\nK70\r\n"), std::string::npos);
}

TEST_F(Kvdb, ImportWithoutHeaderAndWithDeletionMarks) {
    make_customers("");
    // Without a header the values are taken in the order of the table's fields, so the row must
    // follow the order in make_customers.
    write_file(dir / "plain.csv", "C7,Plain,Turku,5,20240101,t,memo text\n");
    ASSERT_EQ(run({"import", "cust", "plain.csv", "--no-header"}).status, 0);
    // _DELETED is not a field of the table but stands for the deletion flag: * marks the record,
    // an empty value leaves it live. Fields the file does not mention stay blank, as the dump
    // below shows for C9.
    write_file(dir / "marked.csv", "_DELETED,CUSTNO\n*,C8\n,C9\n");
    ASSERT_EQ(run({"import", "cust", "marked.csv"}).status, 0);
    EXPECT_EQ(dump_csv({"--fields", "CUSTNO,ACTIVE,NOTES"}),
              "CUSTNO,ACTIVE,NOTES\r\nC7,T,memo text\r\nC9,,\r\n");
    // What dump --deleted writes, import takes back.
    std::string with_marks = dump_csv({"--deleted"});
    EXPECT_EQ(with_marks.substr(0, 60).find("_DELETED,CUSTNO"), 0u);
    EXPECT_NE(with_marks.find("\r\n*,C8,"), std::string::npos) << with_marks;
    write_file(dir / "again.csv", with_marks);
    ASSERT_EQ(run({"import", "cust", "again.csv"}).status, 0);
    // The dump held three records and the table now has them twice, in the same order, with C8
    // marked both times. Had import ignored the marks, the second C8 would appear as live.
    EXPECT_EQ(dump_csv({"--fields", "CUSTNO", "--deleted"}),
              "_DELETED,CUSTNO\r\n,C7\r\n*,C8\r\n,C9\r\n,C7\r\n*,C8\r\n,C9\r\n");
}

TEST_F(Kvdb, FilterAndIndexOrder) {
    make_customers(kRows);
    ASSERT_EQ(run({"index", "cust", "names", "UPPER(NAME)"}).status, 0);
    EXPECT_TRUE(fs::exists(dir / "names.ntx"));
    // The index is named with its extension in one case and in capitals in another. The filter
    // 'ar' $ CITY finds Paris and paris but not PARIS, so case counts unless UPPER is used. Under
    // ACTIVE, the Y of C3 counts as true like the T of C1. The empty date of C3 is not selected by
    // the date comparison.
    struct Case {
        std::vector<std::string> args;
        const char *csv;
    } cases[] = {
        {{"--index", "names.ntx"}, "CUSTNO\r\nC4\r\nC1\r\nC2\r\nC3\r\n"},
        {{"--filter", "UPPER(CITY) = 'PARIS' .AND. BALANCE > 1000"}, "CUSTNO\r\nC1\r\nC4\r\n"},
        {{"--filter", "ACTIVE", "--index", "NAMES"}, "CUSTNO\r\nC1\r\nC3\r\n"},
        {{"--filter", "SINCE < STOD('20000101')"}, "CUSTNO\r\nC2\r\n"},
        {{"--filter", "'ar' $ CITY"}, "CUSTNO\r\nC1\r\nC3\r\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--fields", "CUSTNO"});
        EXPECT_EQ(dump_csv(args), c.csv) << testing::PrintToString(c.args);
    }
    // Three different refusals: an expression that is valid but not logical, one that breaks off,
    // and a field name that is merely the beginning of CUSTNO and must not be taken for it.
    Outcome r = run({"dump", "cust", "--filter", "NAME"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("must be a logical expression"), std::string::npos);
    r = run({"dump", "cust", "--filter", "NAME = "});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("kvdb: error 5"), std::string::npos) << r.err;
    r = run({"dump", "cust", "--fields", "CUST"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no field CUST"), std::string::npos) << r.err;
}

// ---- indexes ---------------------------------------------------------------

// Every name on the command line is read from the directory kvdb runs in, the
// indexes' too: a table in another directory is indexed, read in index order,
// checked and imported into under the paths the user sees.
TEST_F(Kvdb, IndexNamesAreReadFromTheWorkingDirectoryLikeTheTable) {
    fs::create_directory(dir / "data");
    ASSERT_EQ(run({"create", "data/cust", "NAME:C:10"}).status, 0);
    write_file(dir / "rows.csv", "NAME\nMoreau\nAbel\n");
    ASSERT_EQ(run({"import", "data/cust", "rows.csv"}).status, 0);
    Outcome r = run({"index", "data/cust", "data/names", "NAME"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / "data" / "names.ntx"));
    // If the index name were joined to the table's directory, it would point to data/data/names.
    // The check shows that no such directory came up on the way.
    EXPECT_FALSE(fs::exists(dir / "data" / "data"));
    write_file(dir / "more.csv", "NAME\nKeller\n");
    r = run({"import", "data/cust", "more.csv", "--index", "data/names"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run({"dump", "data/cust", "--index", "data/names.ntx", "--format", "csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "NAME\r\nAbel\r\nKeller\r\nMoreau\r\n");
    r = run({"check", "data/cust", "data/names"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // A name relative to the table's directory is not one of the user's.
    r = run({"dump", "data/cust", "--index", "names"});
    EXPECT_EQ(r.status, 1);
}

TEST_F(Kvdb, SeekReportsTheResultInWords) {
    make_customers(kRows);
    ASSERT_EQ(run({"index", "cust", "names", "NAME"}).status, 0);
    ASSERT_EQ(run({"index", "cust", "money", "BALANCE"}).status, 0);
    ASSERT_EQ(run({"index", "cust", "since", "SINCE"}).status, 0);
    // The names index has keys of 20 characters. "Moreau" alone is the beginning of a key and
    // gives 1, while the name padded to 20 gives 0. With no match, seek stops on the next greater
    // key: Kz lies between Keller and Moreau, and 801 leads to the 1500.00 of C1. Numbers compare
    // by value, so -12.5 finds -12.50. A null custno means that no record may be shown.
    struct Case {
        const char *index, *key, *result, *custno;
    } cases[] = {
        {"names", "Moreau", "result: 1 (found a key that begins", "C2"},
        {"names", "Moreau              ", "result: 0 (found)", "C2"},
        {"names", "Kz", "result: 2 (not found; on the record with the next greater key)", "C2"},
        {"names", "Zed", "result: 3 (not found; no key at or after it", nullptr},
        {"money", "-12.5", "result: 0 (found)", "C2"},
        {"money", "801", "result: 2 (not found", "C1"},
        {"money", "2500.75", "result: 0 (found)", "C4"},
        {"since", "2001-02-03", "result: 0 (found)", "C1"},
        {"since", "20200101", "result: 2 (not found", "C4"},
    };
    for (const Case &c : cases) {
        Outcome r = run({"seek", "cust", c.index, c.key});
        ASSERT_EQ(r.status, 0) << c.key << r.err;
        EXPECT_EQ(r.out.find(c.result), 0u) << c.key << "\n" << r.out;
        if (c.custno) {
            EXPECT_NE(r.out.find(std::string("CUSTNO: ") + c.custno + "\n"), std::string::npos)
                << c.key << "\n"
                << r.out;
        } else {
            EXPECT_EQ(r.out.find("record:"), std::string::npos) << r.out;
        }
    }
    // Keys that cannot be turned into the type of the index are errors with exit 1, unlike a key
    // that is well formed but not found, which exits 0 above.
    for (auto [index, key, reason] :
         {std::tuple{"money", "ten", "not a number"},
          std::tuple{"since", "2020-13-01", "is not a date"},
          std::tuple{"names", "a key longer than twenty chars", "longer than the index's 20"}}) {
        Outcome r = run({"seek", "cust", index, key});
        EXPECT_EQ(r.status, 1) << key;
        EXPECT_NE(r.err.find(reason), std::string::npos) << key << ": " << r.err;
    }
}

TEST_F(Kvdb, CheckFindsAStaleIndexAndReindexMendsIt) {
    make_customers(kRows);
    ASSERT_EQ(run({"index", "cust", "names", "NAME"}).status, 0);
    ASSERT_EQ(run({"index", "cust", "codes", "CUSTNO", "--unique"}).status, 0);
    Outcome ok = run({"check", "cust", "names", "codes"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out,
              "names: ok: every record has its key, in order\n"
              "codes: ok: every record has its key, in order\n");

    // Rows appended without the indexes open are missing from them.
    write_file(dir / "more.csv", "CUSTNO,NAME\nC9,Zeller\n");
    // Only codes is named, so record 5 gets no key in names. The check that follows names the
    // indexes in the other order and gets its answers in that order; one stale index is enough for
    // exit 1.
    ASSERT_EQ(run({"import", "cust", "more.csv", "--index", "codes"}).status, 0);
    Outcome stale = run({"check", "cust", "codes", "names"});
    EXPECT_EQ(stale.status, 1);
    EXPECT_EQ(stale.out,
              "codes: ok: every record has its key, in order\n"
              "names: record 5 has no key in the index\n");

    ASSERT_EQ(run({"reindex", "cust", "names"}).status, 0);
    EXPECT_EQ(run({"check", "cust", "names"}).status, 0);

    // A unique index holds a repeated key once: its other records have no
    // item of their own and the index is whole, built or kept up to date.
    // A record whose key is nowhere in it is still found.
    write_file(dir / "same.csv", "CUSTNO,NAME\nC1,Again\nC9,Twice\n");
    // Records 6 and 7 repeat the codes of records 1 and 5. The unique index gets no item for them
    // and must still pass, here after being kept up to date and below in "fresh" after being built
    // anew.
    ASSERT_EQ(run({"import", "cust", "same.csv", "--index", "codes"}).status, 0);
    EXPECT_EQ(run({"check", "cust", "codes"}).out,
              "codes: ok: every record has its key, in order\n");
    ASSERT_EQ(run({"index", "cust", "fresh", "CUSTNO", "--unique"}).status, 0);
    EXPECT_EQ(run({"check", "cust", "fresh"}).out,
              "fresh: ok: every record has its key, in order\n");
    write_file(dir / "new.csv", "CUSTNO,NAME\nC1,Third\nC8,Newest\n");
    // Records 8 and 9 are added with no index open. Record 8 has the code C1, whose key is already
    // in "fresh", so it counts as covered; C8 is nowhere in the index, so the report names record
    // 9 and not record 8.
    ASSERT_EQ(run({"import", "cust", "new.csv"}).status, 0);
    Outcome missing = run({"check", "cust", "fresh"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "fresh: record 9 has no key in the index\n");

    // An index is not built over an existing file without --replace.
    Outcome again = run({"index", "cust", "names", "CITY"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("--replace"), std::string::npos);
    EXPECT_EQ(run({"index", "cust", "names", "CITY", "--replace"}).status, 0);
    // The key shown is now CITY with length 12, where the old index had NAME with 20: the file was
    // really replaced.
    Outcome info = run({"info", "cust", "--index", "names"});
    EXPECT_NE(info.out.find("index:         names: key CITY, type C, length 12"), std::string::npos)
        << info.out;
}

// Reading writes nothing: the table, its memo file and its index keep their
// bytes and modification times through info, dump, seek and check.  A table
// the user may only read is read all the same, and a write to it is refused
// with the file's name and the system's reason.  As root, permission bits
// stop nobody, so kvdb then runs as the user "nobody", from copies beside
// the tables that nobody can reach (the checkout may lie in a directory
// only its owner enters).
TEST_F(Kvdb, ReadingWritesNothingAndAReadOnlyTableIsRead) {
    make_customers(kRows);
    ASSERT_EQ(run({"index", "cust", "names", "NAME"}).status, 0);
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(dir))
        if (entry.path().extension() != ".csv") files.push_back(entry.path());
    ASSERT_EQ(files.size(), 3u);  // table, memo file, index
    // The times are moved 30 hours back, so that a write during the test gives a clearly different
    // time, even on a file system that keeps times coarsely.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(30);
    for (const fs::path &f : files) fs::last_write_time(f, old_time);
    std::vector<std::vector<uint8_t>> before;
    for (const fs::path &f : files) before.push_back(file_bytes(f));
    auto unchanged = [&](const std::string &after) {
        for (size_t k = 0; k < files.size(); ++k) {
            EXPECT_EQ(file_bytes(files[k]), before[k]) << files[k] << " after " << after;
            EXPECT_EQ(fs::last_write_time(files[k]), old_time) << files[k] << " after " << after;
        }
    };
    const std::vector<std::vector<std::string>> reads = {
        {"info", "cust", "--index", "names"}, {"dump", "cust"},
        {"dump", "cust", "--index", "names"}, {"seek", "cust", "names", "B"},
        {"check", "cust", "names"},           {"memo", "get", "cust", "3", "NOTES"}};
    // The output of the first round is kept and compared with that of the second, so a read-only
    // table has to give the same answers and not just exit 0.
    std::vector<std::string> outputs;
    for (const auto &args : reads) {
        Outcome r = run(args);
        EXPECT_EQ(r.status, 0) << testing::PrintToString(args) << r.err;
        outputs.push_back(r.out);
        unchanged(args[0]);
    }

    for (const fs::path &f : files) fs::permissions(f, fs::perms(0444));
    // A directory made by mkdtemp can be entered by its owner alone, hence the 0755. The copies
    // are placed below it after the list of files was taken, so they are not among the files
    // compared. The tables still belong to root, which leaves the other user with reading.
    if (::geteuid() == 0) {
        fs::permissions(dir, fs::perms(0755));
        run_copies_in(dir / "programs");
        // This stays set for the rest of the test, so the refused delete and import below run as
        // that user too. The harness changes the group before the user, since after giving up root
        // it could no longer change the group.
        run_as = 65534;  // nobody
    }
    for (size_t k = 0; k < reads.size(); ++k) {
        Outcome r = run(reads[k]);
        EXPECT_EQ(r.status, 0) << testing::PrintToString(reads[k]) << r.err;
        EXPECT_EQ(r.out, outputs[k]) << testing::PrintToString(reads[k]);
    }
    unchanged("the reads of the read-only files");
    Outcome write = run({"delete", "cust", "1"});
    EXPECT_EQ(write.status, 1);
    EXPECT_NE(write.err.find("Permission denied"), std::string::npos) << write.err;
    EXPECT_TRUE(write.err.find("cust.dbf") != std::string::npos ||
                write.err.find("CUST.DBF") != std::string::npos)
        << write.err;
    unchanged("a refused write");
    // An import is refused for the same reason, and since nothing could be
    // written, nothing needs putting back.
    write_file(dir / "more.csv", "CUSTNO,NAME\nC9,Young\n");
    write = run({"import", "cust", "more.csv"});
    EXPECT_EQ(write.status, 1);
    EXPECT_NE(write.err.find("nothing imported"), std::string::npos) << write.err;
    EXPECT_NE(write.err.find("cust.dbf failed: Permission denied\n"), std::string::npos)
        << write.err;
    // This text would show that kvdb went on to use a file it had failed to open, and reported
    // that instead of, or after, the real reason.
    EXPECT_EQ(write.err.find("Bad file descriptor"), std::string::npos) << write.err;
    unchanged("a refused import");
}

TEST_F(Kvdb, PackAndZapKeepTheIndexesInStep) {
    make_customers(kRows);
    ASSERT_EQ(run({"index", "cust", "names", "NAME"}).status, 0);
    // Two records are marked and one is recalled, so a single record, C2, is left for pack to
    // remove. This also shows that recall undoes exactly the mark it is asked to.
    ASSERT_EQ(run({"delete", "cust", "2"}).status, 0);
    ASSERT_EQ(run({"delete", "cust", "3"}).status, 0);
    ASSERT_EQ(run({"recall", "cust", "3"}).status, 0);
    EXPECT_EQ(dump_csv({"--fields", "CUSTNO"}), "CUSTNO\r\nC1\r\nC3\r\nC4\r\n");

    Outcome p = run({"pack", "cust", "names"});
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.out, "packed cust: 3 records kept, 1 removed\n");
    // With --deleted the dump would show marked records too, so the three empty marks mean that C2
    // is gone and not hidden. The order Abel, Keller, Novak comes from the rebuilt index, whose
    // record numbers had to follow the move.
    EXPECT_EQ(dump_csv({"--fields", "CUSTNO", "--deleted", "--index", "names"}),
              "_DELETED,CUSTNO\r\n,C4\r\n,C1\r\n,C3\r\n");
    EXPECT_EQ(run({"check", "cust", "names"}).status, 0);
    // Memos stay with their records.
    EXPECT_EQ(run({"memo", "get", "cust", "3", "NOTES"}).out, "two\nlines");

    // Zap removes a range of records by number: records 1 and 2 are C1 and C3 after the pack, so
    // C4 remains.
    ASSERT_EQ(run({"zap", "cust", "1", "2", "names"}).status, 0);
    EXPECT_EQ(dump_csv({"--fields", "CUSTNO", "--index", "names"}), "CUSTNO\r\nC4\r\n");
    EXPECT_EQ(run({"check", "cust", "names"}).status, 0);
    // The file has really shrunk: 257 bytes of header, one record of 68 and the end-of-file mark
    // make 326.
    EXPECT_EQ(file_bytes(dir / "cust.dbf").size(), 32u * 7 + 33 + 68 + 1);

    for (auto args : {std::vector<std::string>{"zap", "cust", "1", "2"},
                      std::vector<std::string>{"delete", "cust", "2"},
                      std::vector<std::string>{"recall", "cust", "9"}}) {
        Outcome r = run(args);
        EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
        EXPECT_NE(r.err.find("does not exist; the table has 1 records"), std::string::npos)
            << r.err;
    }
}

TEST_F(Kvdb, CsvAndJsonCellsOfStoredFormsThatOtherProgramsWrite) {
    kvfixture::Table t;
    t.fields = {{"TXT", 'C', 8},
                {"NUM", 'N', 8, 2},
                {"FLT", 'F', 10, 3},
                {"DAY", 'D', 8},
                {"FLAG", 'L', 1}};
    // Pads on the left, as numbers are stored. The text must not be longer than the width, or the
    // unsigned subtraction would wrap round to a huge length. The longest one used, ten asterisks,
    // just fills its field.
    auto right = [](std::string text, size_t width) {
        return std::string(width - text.size(), ' ') + text;
    };
    // Builds one raw record of 1 + 8 + 8 + 10 + 8 + 1 = 36 characters, starting with a blank
    // deletion flag. Text and day are brought to exactly 8; the flag must be given as one
    // character, since nothing adjusts it.
    auto record = [&](std::string text, std::string number, std::string floating, std::string day,
                      std::string flag) {
        text.resize(8, ' ');
        day.resize(8, ' ');
        return " " + text + right(number, 8) + right(floating, 10) + day + flag;
    };
    // Numbers are put into a plain form: 1.5E+3 becomes 1500, 007.25 becomes 7.25, +5 becomes 5
    // and .5 becomes 0.5. What cannot be read as a value comes out empty in CSV and null in JSON:
    // asterisks, 1.2.3, the 30th of February, a date cut short and the flag ?. The byte 0xE9 is
    // expected as the two UTF-8 bytes of the same letter.
    t.records = {
        record("plain", "12.50", "1.5E+3", "20240229", "t"),
        record("a,b", "007.25", "-0.000", "20230230", "?"),
        record("quo\"te", "", "**********", "", "Y"),
        record("caf\xe9", "+5", ".5", "00000000", "n"),
        record("x", "12.", "1.2.3", "2024", " "),
    };
    const std::vector<uint8_t> bytes = kvfixture::dbf_bytes(t);
    // The file is named in capitals and opened below as "odd", so this also relies on the name
    // being found whatever its case.
    write_file(dir / "ODD.DBF", std::string(bytes.begin(), bytes.end()));
    Outcome r = run({"dump", "odd", "--format", "csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "TXT,NUM,FLT,DAY,FLAG\r\n"
              "plain,12.50,1500,20240229,T\r\n"
              "\"a,b\",7.25,-0.000,,\r\n"
              "\"quo\"\"te\",,,,Y\r\n"
              "caf\xc3\xa9,5,0.5,,N\r\n"
              "x,12,,,\r\n");
    Outcome j = run({"dump", "odd", "--format", "json"});
    ASSERT_EQ(j.status, 0) << j.err;
    EXPECT_EQ(j.out,
              "[\n"
              " {\"_recno\": 1, \"TXT\": \"plain\", \"NUM\": 12.50, \"FLT\": 1500, \"DAY\": "
              "\"2024-02-29\", \"FLAG\": true},\n"
              " {\"_recno\": 2, \"TXT\": \"a,b\", \"NUM\": 7.25, \"FLT\": -0.000, \"DAY\": null, "
              "\"FLAG\": null},\n"
              " {\"_recno\": 3, \"TXT\": \"quo\\\"te\", \"NUM\": null, \"FLT\": null, \"DAY\": null, "
              "\"FLAG\": true},\n"
              " {\"_recno\": 4, \"TXT\": \"caf\xc3\xa9\", \"NUM\": 5, \"FLT\": 0.5, \"DAY\": null, "
              "\"FLAG\": false},\n"
              " {\"_recno\": 5, \"TXT\": \"x\", \"NUM\": 12, \"FLT\": null, \"DAY\": null, "
              "\"FLAG\": null}\n"
              "]\n");
}

TEST_F(Kvdb, DeleteAndRecallMarkARangeOrWhatAFilterSelectsInOneRun) {
    // 30 records K0..K29; BALANCE is i % 9000 + .25, CITY City(i % 17).
    make_customers(customer_rows(0, 30));
    ASSERT_EQ(run({"index", "cust", "names", "NAME"}).status, 0);
    // Lists the codes of the marked records. With these options a marked record is a line like
    // "*,K2", so the code starts four characters after the line break before it and runs to the
    // next one. The search moves on by just one character, because the break that ends one record
    // may also begin the next match.
    auto deleted = [&]() {
        std::string out = dump_csv({"--deleted", "--fields", "CUSTNO"});
        std::string marked;
        for (size_t at = out.find("\r\n*,"); at != std::string::npos;
             at = out.find("\r\n*,", at + 1))
            marked += out.substr(at + 4, out.find("\r\n", at + 4) - at - 4) + " ";
        return marked;
    };
    // The cases build on each other, each starting from the marks the last one left. Record n
    // holds K(n - 1), so 3-6 marks K2 to K5. BALANCE < 3 selects K0 to K2, but K2 is marked
    // already, hence 2. A range may end past the last record, as 19-40 does in a table of 30. The
    // blank in 'City1 ' keeps out City10 to City16.
    struct Case {
        std::vector<std::string> args;
        const char *out;
        const char *marked;  // the deleted records afterwards
    } cases[] = {
        {{"delete", "cust", "3-6"}, "4 records marked deleted\n", "K2 K3 K4 K5 "},
        {{"delete", "cust", "--filter", "BALANCE < 3"},
         "2 records marked deleted\n",
         "K0 K1 K2 K3 K4 K5 "},
        // Records deleted already are not counted again.
        {{"delete", "cust", "-8", "--filter", "BALANCE < 10"},
         "2 records marked deleted\n",
         "K0 K1 K2 K3 K4 K5 K6 K7 "},
        {{"recall", "cust", "4-", "--filter", "SUBSTR(CUSTNO, 2, 1) $ '1357'"},
         "3 records recalled\n",
         "K0 K1 K2 K4 K6 "},
        {{"delete", "cust", "25-", "--filter", "CITY = 'City1 '", "--index", "names"},
         "0 records marked deleted\n",
         "K0 K1 K2 K4 K6 "},
        {{"delete", "cust", "19-40", "--filter", "CITY = 'City1 '", "--index", "names"},
         "1 record marked deleted\n",
         "K0 K1 K2 K4 K6 K18 "},
        {{"recall", "cust", "1-"}, "6 records recalled\n", ""},
    };
    for (const Case &c : cases) {
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, 0) << testing::PrintToString(c.args) << r.err;
        EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
        EXPECT_EQ(deleted(), c.marked) << testing::PrintToString(c.args);
    }
    EXPECT_EQ(run({"check", "cust", "names"}).status, 0);

    // These are refused, and it is enough that the status is not 0. A single record number past
    // the end is an error, although the range 19-40 above was accepted.
    struct Bad {
        std::vector<std::string> args;
        const char *reason;
    } bad[] = {
        {{"delete", "cust"}, "give a record number, a range FIRST-LAST or --filter"},
        {{"delete", "cust", "9-3"}, "ends before it begins"},
        {{"recall", "cust", "x-3"}, "FIRST must be a whole number"},
        {{"delete", "cust", "-"}, "needs FIRST or LAST"},
        {{"delete", "cust", "--filter", "CITY"}, "must be a logical expression"},
        {{"delete", "cust", "40", "--filter", "CITY = 'x'"}, "does not exist"},
    };
    const std::vector<uint8_t> before = file_bytes(dir / "cust.dbf");
    for (const Bad &b : bad) {
        Outcome r = run(b.args);
        EXPECT_NE(r.status, 0) << testing::PrintToString(b.args);
        EXPECT_NE(r.err.find(b.reason), std::string::npos) << r.err;
    }
    EXPECT_EQ(file_bytes(dir / "cust.dbf"), before);
}

// The indexes named are kept up to date, but the records are still visited
// in record order: a filter reaches every record, and a range means record
// numbers, even when the index order is another.
TEST_F(Kvdb, DeleteAndRecallWithAnIndexVisitRecordsInRecordOrder) {
    ASSERT_EQ(run({"create", "t", "NAME:C:5", "N:N:3"}).status, 0);
    write_file(dir / "t.csv", "NAME,N\nmid,1\nzed,2\nabe,3\nkim,4\nbob,5\n");
    ASSERT_EQ(run({"import", "t", "t.csv"}).status, 0);
    ASSERT_EQ(run({"index", "t", "names", "NAME"}).status, 0);
    // Returns the N values of the live records in record order, because no index is named. N is
    // also the record number here, so the output reads as a list of records.
    auto live = [&]() {
        Outcome r = run({"dump", "t", "--format", "csv", "--fields", "N"});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    Outcome r = run({"delete", "t", "--filter", "N > 0", "--index", "names"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "5 records marked deleted\n");
    EXPECT_EQ(live(), "N\r\n");
    // By name the order is abe, bob, kim, mid, zed. Had the range meant places in the index, bob
    // and kim would come back, which are records 5 and 4; the expected output has records 2 and 3.
    r = run({"recall", "t", "2-3", "--index", "names"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2 records recalled\n");
    EXPECT_EQ(live(), "N\r\n2\r\n3\r\n");
    r = run({"recall", "t", "--filter", "N >= 4", "--index", "names"});
    EXPECT_EQ(r.out, "2 records recalled\n");
    EXPECT_EQ(live(), "N\r\n2\r\n3\r\n4\r\n5\r\n");
    EXPECT_EQ(run({"check", "t", "names"}).status, 0);
}

TEST_F(Kvdb, KeysAnIndexCannotHoldAreRefusedBeforeAFileIsMade) {
    make_customers(kRows);
    // The long key is 17 names of 20 characters, 340 in all. The trimmed cities give a key length
    // of 0, although every row has a city, so the rows' own values do not save such an expression.
    struct Case {
        const char *expression, *reason;
    } cases[] = {
        {"BALANCE > 100", "the key expression is logical"},
        {"TRIM(CITY) + TRIM(CITY)", "the key is 0 characters long"},
        {"NAME + NAME + NAME + NAME + NAME + NAME + NAME + NAME + NAME + NAME + NAME + NAME "
         "+ NAME + NAME + NAME + NAME + NAME",
         "the key is 340 characters long"},
        {"NAME +", "kvdb: error 5"},
    };
    for (const Case &c : cases) {
        Outcome r = run({"index", "cust", "bad", c.expression});
        EXPECT_EQ(r.status, 1) << c.expression;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.expression << ": " << r.err;
        EXPECT_FALSE(fs::exists(dir / "bad.ntx")) << c.expression;
    }
    // The same index name works now. Since an existing index file needs --replace, this shows
    // again that the refused attempts left nothing under that name.
    Outcome ok = run({"index", "cust", "bad", "BALANCE * 2"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "built bad over BALANCE * 2: 4 records, key type N\n");
}

// ---- memos and expressions -----------------------------------------------

TEST_F(Kvdb, MemoSetAndGetRoundTrip) {
    make_customers(kRows);
    std::string text;
    // The text grows past 10000 bytes and has CR LF line ends, which must come back unchanged. The
    // nine bytes added next include a zero, so their length is given explicitly.
    for (int i = 0; text.size() < 10000; ++i) text += "line " + std::to_string(i) + "\r\n";
    // UTF-8 in and out; the memo file holds the code page's byte.
    text += std::string("\0bytes \xc3\xbf", 9);
    write_file(dir / "memo.txt", text);
    Outcome s = run({"memo", "set", "cust", "2", "notes", "memo.txt"});
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(run({"memo", "get", "cust", "2", "NOTES"}).out, text);
    const std::vector<uint8_t> memo = file_bytes(dir / "cust.dbt");
    const std::string stored(memo.begin(), memo.end());
    // The two UTF-8 bytes C3 BF are one letter and are stored as the single byte 0xFF. The 0x1A
    // after it ends the memo in the file, which is why a text containing that byte is refused
    // below.
    EXPECT_NE(stored.find(std::string("\0bytes \xff\x1a", 9)), std::string::npos);
    EXPECT_EQ(run({"memo", "get", "cust", "1", "NOTES"}).out, "first note");

    // Standard input, and an empty text that takes the memo away.
    ASSERT_EQ(run({"memo", "set", "cust", "1", "NOTES", "-"}, "from stdin").status, 0);
    EXPECT_EQ(run({"memo", "get", "cust", "1", "NOTES"}).out, "from stdin");
    write_file(dir / "empty.txt", "");
    ASSERT_EQ(run({"memo", "set", "cust", "1", "NOTES", "empty.txt"}).status, 0);
    EXPECT_EQ(run({"memo", "get", "cust", "1", "NOTES"}).out, "");
    // Setting and clearing the memo of record 1 must not touch the text of record 2 in the same
    // memo file.
    EXPECT_EQ(run({"memo", "get", "cust", "2", "NOTES"}).out, text);

    const std::vector<uint8_t> memo_before = file_bytes(dir / "cust.dbt");
    // One byte above the limit of 32766, to test the limit itself.
    write_file(dir / "big.txt", std::string(32767, 'x'));
    // The blank after \x1a is needed: a hexadecimal escape takes in every hex digit that follows,
    // so the a of "after" would otherwise become part of it.
    write_file(dir / "eof.txt", "before\x1a after");
    struct Case {
        std::vector<std::string> args;
        const char *reason;
    } cases[] = {
        {{"memo", "set", "cust", "2", "NOTES", "big.txt"}, "longer than the 32766 bytes"},
        {{"memo", "set", "cust", "2", "NOTES", "eof.txt"}, "0x1A"},
        {{"memo", "set", "cust", "2", "NAME", "memo.txt"}, "is not a memo field"},
        {{"memo", "set", "cust", "2", "NOPE", "memo.txt"}, "has no field NOPE"},
        {{"memo", "set", "cust", "9", "NOTES", "memo.txt"}, "record 9 does not exist"},
        {{"memo", "set", "cust", "2", "NOTES", "absent.txt"}, "cannot open"},
        {{"memo", "get", "cust", "2", "CITY"}, "is not a memo field"},
    };
    for (const Case &c : cases) {
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, 1) << testing::PrintToString(c.args);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
    EXPECT_EQ(file_bytes(dir / "cust.dbt"), memo_before);
}

TEST_F(Kvdb, EvalPrintsValueTypeAndLength) {
    make_customers(kRows);
    // The output is compared whole, including padding: a plain numeric field prints in its full
    // width of 10, while a computed number does not. Plain numeric fields have the type n,
    // computed ones N. A date plus 1 is a day number, 2451945, shown with its date. Record 0 is
    // accepted and reads as blank, so the trimmed name has length 0.
    struct Case {
        const char *record, *expression, *out;
    } cases[] = {
        {"1", "NAME", "value:  Keller              \ntype:   C\nlength: 20\n"},
        {"1", "TRIM(NAME) + '!'", "value:  Keller!\ntype:   C\nlength: 7\n"},
        {"2", "BALANCE * 2", "value:  -25\ntype:   N\nlength: 8\n"},
        {"2", "BALANCE", "value:      -12.50\ntype:   n\nlength: 10\n"},
        {"1", "SINCE + 1", "value:  2451945 (2001-02-04)\ntype:   d\nlength: 8\n"},
        {"4", "DTOS(SINCE)", "value:  20200229\ntype:   C\nlength: 8\n"},
        {"3", "ACTIVE .AND. BALANCE > 500", "value:  .T.\ntype:   L\nlength: 2\n"},
        {"0", "LEN(TRIM(NAME))", "value:  0\ntype:   N\nlength: 8\n"},
    };
    for (const Case &c : cases) {
        Outcome r = run({"eval", "cust", c.record, c.expression});
        EXPECT_EQ(r.status, 0) << c.expression << r.err;
        EXPECT_EQ(r.out, c.out) << c.expression;
    }
    Outcome r = run({"eval", "cust", "5", "NAME"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("record 5 does not exist"), std::string::npos);
    r = run({"eval", "cust", "1", "NOSUCH + 1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("kvdb: error"), std::string::npos) << r.err;
}

// ---- names, locks and the progress bar ------------------------------------

TEST_F(Kvdb, FileNamesTheEngineWouldMisreadAreRefused) {
    make_customers(kRows);
    ASSERT_EQ(run({"index", "cust", "names", "NAME"}).status, 0);
    // Two index files now differ only in case. Naming the small one is refused, while NAMES.NTX,
    // checked at the end, is accepted. This needs a file system that tells the two names apart.
    fs::copy_file(dir / "names.ntx", dir / "NAMES.NTX");
    fs::create_directory(dir / "sub dir");
    // The limits differ by kind of file: 70 characters are too many for an index name, limited to
    // 63, while the table name needs 80 to pass its limit of 79.
    const std::string long_name(70, 'n');
    struct Case {
        std::vector<std::string> args;
        const char *reason;
    } cases[] = {
        {{"check", "cust", "names.ntx"}, "differs only in case"},
        {{"info", "sub dir/cust.dbf"}, "blanks, backslashes"},
        {{"info", "back\\slash.dbf"}, "blanks, backslashes"},
        {{"check", "cust", long_name}, "limited to 63 characters"},
        {{"info", std::string(80, 't')}, "limited to 79 characters"},
    };
    for (const Case &c : cases) {
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, 1) << testing::PrintToString(c.args);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
    // The same index named in upper case is the one file.
    EXPECT_EQ(run({"check", "cust", "NAMES.NTX"}).status, 0);
}

TEST_F(Kvdb, NoWaitFailsOnATableAnotherProgramLocks) {
    make_customers(kRows);
    // The first pipe tells the parent how the locking went, the second lets the child go. Without
    // them the parent could run kvdb before the lock is taken or after it is gone.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t child = ::fork();
    if (child == 0) {
        // The child opens its own table, so that the lock is its own, and
        // gives it up after a while whatever happens to the parent.
        ::alarm(30);
        if (::chdir(dir.c_str()) != 0) ::_exit(2);
        // The child uses the engine's own calls instead of starting kvdb, because the lock has to
        // be held while another kvdb runs. If the table cannot be opened, locking is skipped and
        // the child reports n like any other failure.
        int16_t ref = d4use("cust");
        int16_t rc = ref < 0 ? -1 : d4lock(-1, 1);
        char byte = rc == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);
        ::_exit(rc == 0 ? 0 : 1);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    const std::vector<uint8_t> before = file_bytes(dir / "cust.dbf");
    Outcome r = run({"--no-wait", "delete", "cust", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("locked by another program"), std::string::npos) << r.err;
    // The first byte after the 257 bytes of header is the deletion flag of record 1. It must still
    // be blank, since the error message alone would not show that nothing was written.
    EXPECT_EQ(file_bytes(dir / "cust.dbf")[32 * 7 + 33], ' ');  // record 1 not deleted
    (void)!::write(release[1], "x", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Exit status 0 means that the child held the lock. Having waited for its end also means the
    // lock is gone, so the same delete has to succeed on the next line.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(run({"--no-wait", "delete", "cust", "1"}).status, 0);
    (void)before;
}

// Runs kvdb on a terminal and returns what the terminal showed.
std::string on_terminal(const fs::path &dir, const std::vector<std::string> &args) {
    // All three standard streams of the child are on the new terminal, so standard output and
    // standard error arrive mixed in one text. This does not go through the harness's run, so its
    // size limit, its other user and its copied program have no effect here.
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        std::vector<char *> argv{const_cast<char *>(KVDB_PROGRAM)};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(KVDB_PROGRAM, argv.data());
        ::_exit(127);
    }
    // The output is read to its end before the child is waited for. The other way round, a child
    // with more to say than the terminal can hold would wait for a reader while the parent waits
    // for the child.
    std::string shown = read_all(master);  // ends with EIO when the child is gone
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The status is added to the text, so that a caller can look for it in the same string and a
    // failure message shows both.
    return shown + "\nstatus " + std::to_string(WEXITSTATUS(status));
}

TEST_F(Kvdb, ProgressBarOnlyOnATerminal) {
    make_customers(kRows);
    std::string rows = "CUSTNO,NAME\n";
    for (int i = 0; i < 300; ++i) rows += "D" + std::to_string(i) + ",N" + std::to_string(i) + "\n";
    write_file(dir / "many.csv", rows);
    // The order matters: import adds the rows, index makes the file that reindex and pack then
    // work on, and delete comes last. Each command has to draw its bar to 100% and also exit 0.
    struct Case {
        std::vector<std::string> args;
        const char *bar;
    } cases[] = {
        {{"import", "cust", "many.csv"}, "import [##############################] 100%"},
        {{"index", "cust", "names", "NAME"}, "index [##############################] 100%"},
        {{"reindex", "cust", "names"}, "reindex names [##############################] 100%"},
        {{"pack", "cust", "names"}, "rebuild NAMES.NTX [##############################] 100%"},
        {{"delete", "cust", "--filter", "RECNO() > 2"},
         "delete [##############################] 100%"},
    };
    for (const Case &c : cases) {
        std::string shown = on_terminal(dir, c.args);
        EXPECT_NE(shown.find(c.bar), std::string::npos) << shown;
        EXPECT_NE(shown.find("status 0"), std::string::npos) << shown;
    }
    write_file(dir / "few.csv", "CUSTNO\nE1\n");
    // The same command with its output going to pipes has to leave standard error empty, so
    // neither a bar nor remains of one end up in a script's log.
    Outcome r = run({"import", "cust", "few.csv"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(run({"check", "cust", "names"}).status, 1);  // E1 came in without the index
}

}  // namespace

// ---- safety of the files ---------------------------------------------------

namespace {

// Every file of a directory with its bytes.
std::map<std::string, std::vector<uint8_t>> snapshot(const fs::path &dir) {
    // Comparing two such maps shows added, missing and changed files at once. It looks at one
    // directory level, reads a symbolic link as the file it points to, and does not compare times
    // or permissions.
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto &entry : fs::directory_iterator(dir))
        files[entry.path().filename().string()] = file_bytes(entry.path());
    return files;
}

}  // namespace

// A command never writes over a file it reads as the table, its memo file or
// an index, and an output name without a base name is refused: each leaves
// every file as it was.
TEST_F(Kvdb, CommandsRefuseToWriteOverTheirOwnInputs) {
    make_customers(kRows);
    ASSERT_EQ(run({"index", "cust", "names", "NAME"}).status, 0);
    // The link has the name of an index but leads to the table. Writing to it would overwrite the
    // table, so a comparison of names alone is not enough to refuse it.
    fs::create_symlink("cust.dbf", dir / "link.ntx");
    const auto before = snapshot(dir);
    // The inputs are named in another case, by their exact names and through the link, and
    // --replace must not override the refusal. The rule covers files used as output and files
    // named as indexes, and for export also the index that gives the order.
    struct Case {
        std::vector<std::string> args;
        const char *reason;
    } cases[] = {
        {{"index", "cust", "CUST.DBF", "NAME", "--replace"}, "is the table;"},
        {{"index", "cust", "cust.dbf", "NAME", "--replace"}, "is the table;"},
        {{"index", "cust", "CUST.DBT", "NAME", "--replace"}, "is the table's memo file"},
        {{"index", "cust", "link.ntx", "NAME", "--replace"}, "is the table;"},
        {{"index", "cust", "..", "NAME"}, "names no file"},
        {{"index", "cust", ".NTX", "NAME"}, "names no file"},
        {{"index", "cust", "sub/", "NAME"}, "names no file"},
        {{"reindex", "cust", "names", "CUST.DBF"}, "cannot be used as an index"},
        {{"pack", "cust", "cust.dbt"}, "cannot be used as an index"},
        {{"zap", "cust", "1", "1", "CUST.DBT"}, "cannot be used as an index"},
        {{"export", "cust", "cust.dbf"}, "is the table;"},
        {{"export", "cust", "CUST.DBT"}, "is the table's memo file"},
        {{"export", "cust", "NAMES.NTX", "--index", "names"}, "is the index names"},
        {{"create", "..", "A:C:5"}, "names no file"},
        {{"create", ".DBF", "A:C:5", "--replace"}, "names no file"},
    };
    for (const Case &c : cases) {
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, 1) << testing::PrintToString(c.args);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(snapshot(dir), before) << testing::PrintToString(c.args);
    }
    // The snapshots cover just the test directory, so a file made one level up through ".." has to
    // be looked for separately.
    EXPECT_FALSE(fs::exists(dir.parent_path() / ".NTX"));
    EXPECT_EQ(dump_csv({"--fields", "CUSTNO", "--index", "names"}),
              "CUSTNO\r\nC4\r\nC1\r\nC2\r\nC3\r\n");
}

// A full disk (a file size limit): create, index and pack fail with a
// message and exit 1, instead of dying of SIGXFSZ, and leave no new file
// and the table as it was.
TEST_F(Kvdb, AFullDiskFailsWithAMessageAndLeavesNoFile) {
    make_customers(kRows);
    std::string many;
    for (int i = 0; i < 300; ++i)
        many += "X" + std::to_string(i) + ",Name " + std::to_string(i) + ",Oslo,1,,T,\n";
    write_file(dir / "many.csv", "CUSTNO,NAME,CITY,BALANCE,SINCE,ACTIVE,NOTES\n" + many);
    ASSERT_EQ(run({"import", "cust", "many.csv"}).status, 0);
    ASSERT_EQ(run({"delete", "cust", "2"}).status, 0);
    fs::remove(dir / "many.csv");
    const auto before = snapshot(dir);
    // The table has 304 records, 257 + 304 * 68 + 1 = 20930 bytes. Half of that is too little for
    // the 303 records pack would keep. The 40 bytes for create are less than its header of 129,
    // and 4000 bytes cannot hold 304 index keys of 60 characters.
    const auto table_size = file_bytes(dir / "cust.dbf").size();
    struct Case {
        std::vector<std::string> args;
        rlim_t limit;
    } cases[] = {
        {{"create", "other", "A:C:200", "B:C:100", "NOTE:M"}, 40},
        {{"index", "cust", "names", "NAME + NAME + NAME"}, 4000},
        {{"pack", "cust"}, table_size / 2},
    };
    for (const Case &c : cases) {
        size_limit = c.limit;
        Outcome r = run(c.args);
        size_limit = 0;
        EXPECT_EQ(r.status, 1) << testing::PrintToString(c.args) << r.err;
        EXPECT_NE(r.err.find("error 160"), std::string::npos) << r.err;
        // The snapshot holds the whole directory, so a half-written table, index or temporary copy
        // would show as an extra file.
        EXPECT_EQ(snapshot(dir), before) << testing::PrintToString(c.args);
    }
    // Without the limit the same pack succeeds, so the failed one left the table fit for use.
    EXPECT_EQ(run({"pack", "cust"}).status, 0);
}

// A line without its end (here an endless one) is refused once it passes the
// record limit, with its line number, and nothing is imported.
TEST_F(Kvdb, AnEndlessCsvLineIsRefusedWithItsLineNumber) {
    make_customers(kRows);
    const auto before = snapshot(dir);
    // This device delivers zero bytes without end and has no line breaks, so the import can finish
    // only by giving up at a limit of its own. The path is absolute, which keeps it from being
    // read relative to the test directory.
    Outcome r = run({"import", "cust", "/dev/zero"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("line 1: a record longer than 64 MB"), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(dir), before);
}

// Records whose deletion flag is neither blank nor "*" read as live: info
// and check name them, and pack keeps them.
TEST_F(Kvdb, OddDeletionFlagsAreReportedAndKept) {
    make_customers(kRows);
    auto bytes = file_bytes(dir / "cust.dbf");
    const size_t header = 32 * 7 + 33, width = 68;
    // Counting from 0, these are the flags of records 2 and 4, at offsets 325 and 461. One gets a
    // letter and the other a zero byte, so both printable and unprintable odd values are tried.
    bytes[header + 1 * width] = 'X';
    bytes[header + 3 * width] = 0;
    write_file(dir / "cust.dbf", std::string(bytes.begin(), bytes.end()));
    Outcome info = run({"info", "cust"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("2 records with a deletion flag that is neither blank nor * (read as "
                            "live): 2, 4"),
              std::string::npos)
        << info.out;
    ASSERT_EQ(run({"index", "cust", "names", "NAME"}).status, 0);
    // The index itself is in order, and check says so, but the odd flags alone are enough for exit
    // 1. The same finding leaves the status of info at 0.
    Outcome check = run({"check", "cust", "names"});
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find("cust: 2 records with a deletion flag"), std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("names: ok"), std::string::npos) << check.out;
    Outcome pack = run({"pack", "cust", "names"});
    EXPECT_EQ(pack.out, "packed cust: 4 records kept, 0 removed\n");
}

// A pack whose index rebuild fails empties that index, so that it answers
// with no wrong record, and says which index and how to make it again.
TEST_F(Kvdb, APackWhoseRebuildFailsSaysWhichIndexWasEmptied) {
    make_customers(kRows);
    ASSERT_EQ(run({"index", "cust", "names", "NAME"}).status, 0);
    // Every key has one length when the index is made; the row added later
    // makes it vary, which the rebuild refuses.
    ASSERT_EQ(run({"index", "cust", "odd", "IIF(CUSTNO = 'C9', NAME + NAME, NAME)"}).status, 0);
    write_file(dir / "more.csv", "CUSTNO,NAME\nC9,Zeller\n");
    // The row is accepted here although its key has another length. The trouble shows later, when
    // pack builds the index from the start.
    ASSERT_EQ(run({"import", "cust", "more.csv", "--index", "names", "--index", "odd"}).status, 0);
    ASSERT_EQ(run({"delete", "cust", "1"}).status, 0);
    Outcome r = run({"pack", "cust", "names", "odd"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("odd could not be rebuilt and was emptied"), std::string::npos) << r.err;
    EXPECT_EQ(file_bytes(dir / "ODD.NTX").size(), 0u);
    EXPECT_EQ(run({"check", "cust", "names"}).status, 0);
    // C1 is gone and the other records are there: the pack of the table itself was completed, and
    // exit 1 is about the index.
    EXPECT_EQ(dump_csv({"--fields", "CUSTNO"}), "CUSTNO\r\nC2\r\nC3\r\nC4\r\nC9\r\n");
    // Reading through the emptied index has to fail. An exit of 0 with no rows would look like an
    // empty table.
    EXPECT_NE(run({"dump", "cust", "--index", "odd"}).status, 0);
}
