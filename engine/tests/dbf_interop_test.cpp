// Tables shared with other programs: files created and appended here are read
// with the same values by other DBF readers, and their files open here.
// The peers are Debian's python3-dbf, dbview and shapelib (loaded at run
// time); a peer that is not installed skips its tests.
#include <dlfcn.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "kv_test_support.h"

namespace {

using kvtest::read_bytes;

// The same fixed path serves the access() probe and the command line, so the program that was
// found is the one that runs.
constexpr const char *kPython = "/usr/bin/python3";
constexpr const char *kDbview = "/usr/bin/dbview";

// The values of one sample row, independent of any file format. The tests turn them into engine
// calls, Python source or shapelib calls, and line_of turns them into the text that every reader's
// output is compared with.
struct Row {
    const char *name;  // character field, 20 wide
    double amount;     // numeric 10.2
    const char *born;  // CCYYMMDD, or "" for a blank date
    bool active;
    bool deleted;
};

// The rows cover the edges of the fields: a name of exactly 20 characters and an empty one,
// 9999999.99, which fills all ten places of AMOUNT, a zero, a blank date and a leap day. The
// deleted row stands between live ones, so a reader that drops it or shifts the rest shows up.
// Names are pasted unescaped into a Python literal and between "|" marks, so they must contain no
// apostrophe, backslash or "|".
const Row kRows[] = {
    {"Ann Keller", 12.5, "20010203", true, false},
    {"", -3.25, "", false, false},
    {"Bruno Moreau", 9999999.99, "19991231", true, true},
    {"Exactly twenty chars", 0, "20240229", false, false},
    {"x", -0.5, "19000101", true, false},
};

using kvtest::field;

// One record as "name|amount|born|T or F", the form the peers are asked to
// print; deleted records start with "*".
std::string line_of(const Row &row) {
    char amount[32];
    // Two fixed decimals match what the peers' scripts print, so 0 becomes "0.00". The first row
    // gives "Ann Keller|12.50|20010203|T" and the second, with empty name and date, "|-3.25||F".
    std::snprintf(amount, sizeof amount, "%.2f", row.amount);
    return std::string(row.deleted ? "*" : "") + row.name + "|" + amount + "|" + row.born + "|" +
           (row.active ? "T" : "F");
}

// With deleted rows there are five lines, the third starting with "*"; without them four, which is
// what a packed table or a reader of live records has to give. The order is that of kRows.
std::vector<std::string> expected_lines(bool with_deleted) {
    std::vector<std::string> lines;
    for (const auto &row : kRows)
        if (with_deleted || !row.deleted) lines.push_back(line_of(row));
    return lines;
}

// getline drops the newline and adds no empty last line for a text that ends in one, so "a\nb\n"
// gives two lines. Empty text gives an empty list, while an empty line in the middle is kept.
std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs a command whose arguments are file names of the test's own temporary
// directory; returns its standard output, or fails the test.
std::string run(const std::string &command) {
    std::string output;
    // The pipe carries standard output only; what the command writes to standard error goes to the
    // test's own.
    FILE *pipe = popen(command.c_str(), "r");
    // EXPECT is used because the ASSERT macros can't return from a function with a result; the
    // null case therefore needs its own return before the pipe is read.
    EXPECT_NE(pipe, nullptr) << command;
    if (pipe == nullptr) return output;
    char buffer[4096];
    // Reads to the end before pclose, which waits for the command; a command still writing into a
    // closed pipe would be ended by a signal and fail the status check.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    int status = pclose(pipe);
    // Death by a signal and a nonzero exit code both count as failures. The output is returned
    // even then, so the caller's comparison shows how far the command came.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\n" << output;
    return output;
}

// A present interpreter isn't enough: the import itself is tried, and its exit status tells
// whether the module is there. The access() check comes first, so no shell is started when Python
// is missing.
bool python_dbf_present() {
    return access(kPython, X_OK) == 0 &&
           system((std::string(kPython) + " -c 'import dbf' 2>/dev/null").c_str()) == 0;
}

// Fixture for exchanging tables with the peers. Tables go out through create_sample, which stores
// kRows with the engine, and come in through lines_here, which reads the current table into the
// text form of line_of; python runs a script on one file. A table has to be closed here before a
// peer opens it, and the peer has to be done before d4use. The inherited path() names files in the
// test's directory, and the inherited errors collects the numbers the engine reported.
class DbfInteropTest : public kvtest::EngineTest {
  protected:
    // The sample table made by this engine, rows appended in order and the
    // deleted ones marked.
    void create_sample(const char *name) {
        // AMOUNT's width of 10 counts the point and both decimals, so 9999999.99 just fits.
        // ShapelibReadsTablesMadeHere checks these same names, widths and decimals, so a change
        // here has to be made there too.
        const D4FIELD fields[] = {field("NAME", 'C', 20), field("AMOUNT", 'N', 10, 2),
                                  field("BORN", 'D', 8), field("ACTIVE", 'L', 1)};
        // A failed ASSERT leaves this helper only; the test that called it goes on.
        ASSERT_GE(d4create(name, 4, fields, 0), 0);
        for (const auto &row : kRows) {
            d4blank();
            f4r_str(f4ref("NAME"), row.name);
            f4r_double(f4ref("AMOUNT"), row.amount);
            f4r_str(f4ref("BORN"), row.born);
            f4r_char(f4ref("ACTIVE"), row.active ? 'T' : 'F');
            // Byte 0 of the record is the deletion flag. It is set before d4append so that the row
            // is stored as deleted at once; the rows that follow are expected live, which relies
            // on d4blank to reset the flag.
            if (row.deleted) f4record()[0] = '*';
            ASSERT_EQ(d4append(), 0);
        }
        // The peers read the file from disk, so it must be closed before they start.
        ASSERT_EQ(d4close(), 0);
    }

    // The current table's records in the peers' form.
    std::vector<std::string> lines_here() {
        std::vector<std::string> lines;
        // The references belong to the table that is current now, so they are looked up on each
        // call and not kept between tables.
        const F4REF name = f4ref("NAME"), amount = f4ref("AMOUNT"), born = f4ref("BORN"),
                    active = f4ref("ACTIVE");
        // Any nonzero result, the end of the table or an error, ends the loop. Deleted records are
        // visited too and get their "*" below.
        for (int16_t rc = d4top(); rc == 0; rc = d4skip(1)) {
            std::string text = f4str(name);
            // For an all-blank name find_last_not_of gives npos, and npos + 1 wraps to 0, so the
            // whole text is erased and the row starts with "|".
            text.erase(text.find_last_not_of(' ') + 1);
            std::string date = f4str(born);
            // A blank date is stored as eight spaces, whereas kRows and the peers' scripts write
            // it as nothing.
            if (date == "        ") date.clear();
            char number[32];
            std::snprintf(number, sizeof number, "%.2f", f4double(amount));
            lines.push_back(std::string(d4deleted() ? "*" : "") + text + "|" + number + "|" + date +
                            "|" + (f4true(active) ? "T" : "F"));
        }
        return lines;
    }

    std::string python(const std::string &script, const std::string &argument) {
        const std::string file = path("peer_script.py");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the script before Python is started. Each call overwrites the script of the one before.
        std::ofstream(file) << script;
        // The quotes keep a path with spaces together as one argument; the script finds the
        // table's path in sys.argv[1].
        return run(std::string(kPython) + " '" + file + "' '" + argument + "'");
    }
};

// Prints each record in the form of line_of: an absent date becomes empty text, names lose their
// trailing blanks and a logical value that isn't true prints as F. Deleted records are listed as
// well, so the output is compared with expected_lines(true) unless the table was packed.
const char *const kPythonReader = R"(import sys, dbf
t = dbf.Table(sys.argv[1])
t.open(dbf.READ_ONLY)
for r in t:
    born = r.born.strftime('%Y%m%d') if r.born else ''
    print('%s%s|%.2f|%s|%s' % ('*' if dbf.is_deleted(r) else '', r.name.rstrip(), r.amount, born,
                               'T' if r.active else 'F'))
t.close()
)";

TEST_F(DbfInteropTest, PythonDbfReadsTablesMadeHere) {
    if (!python_dbf_present()) GTEST_SKIP() << "python3-dbf is not installed";
    create_sample("sample");
    EXPECT_EQ(split_lines(python(kPythonReader, path("sample.dbf"))), expected_lines(true));
}

TEST_F(DbfInteropTest, TablesWrittenByPythonDbfOpenHere) {
    if (!python_dbf_present()) GTEST_SKIP() << "python3-dbf is not installed";
    // NOTE gives the peer's table a memo field and with it a memo file beside the table, so d4use
    // and d4pack are tried with one. lines_here doesn't look at that field.
    std::string script = R"(import sys, dbf, datetime
t = dbf.Table(sys.argv[1], 'NAME C(20); AMOUNT N(10,2); BORN D; ACTIVE L; NOTE M', dbf_type='db3')
t.open(dbf.READ_WRITE)
)";
    for (const auto &row : kRows) {
        // Builds a Python date from the digits: "20010203" becomes datetime.date(2001, 2, 3).
        // Going through stoi drops the leading zeros, because Python 3 rejects 02 as a number; the
        // blank date becomes None.
        std::string born = *row.born
                               ? std::string("datetime.date(") + std::string(row.born, 4) + ", " +
                                     std::to_string(std::stoi(std::string(row.born + 4, 2))) +
                                     ", " + std::to_string(std::stoi(row.born + 6)) + ")"
                               : "None";
        char amount[32];
        std::snprintf(amount, sizeof amount, "%.2f", row.amount);
        // The first row yields t.append(('Ann Keller', 12.50, datetime.date(2001, 2, 3), True,
        // 'memo of Ann Keller')).
        script += std::string("t.append(('") + row.name + "', " + amount + ", " + born + ", " +
                  (row.active ? "True" : "False") + ", 'memo of " + row.name + "'))\n";
        // t[-1] is the record just appended, so the delete has to follow its own append before the
        // next row.
        if (row.deleted) script += "dbf.delete(t[-1])\n";
    }
    script += "t.close()\n";
    python(script, path("peer.dbf"));

    ASSERT_GE(d4use(path("peer.dbf").c_str()), 0);
    // The record count includes the deleted row, so all five are expected.
    EXPECT_EQ(d4reccount(), static_cast<int32_t>(std::size(kRows)));
    EXPECT_EQ(lines_here(), expected_lines(true));
    EXPECT_TRUE(errors.numbers.empty());

    // Packing here leaves a file the peer still reads.
    ASSERT_EQ(d4pack(), 0);
    ASSERT_EQ(d4close(), 0);
    const std::string reader = std::string(kPythonReader);
    // Packing removed the deleted row for good, which leaves four lines for the peer to find.
    EXPECT_EQ(split_lines(python(reader, path("peer.dbf"))), expected_lines(false));
}

// The empty memo file that d4create writes is one the peer stores memos
// in, and those memos read back here.
TEST_F(DbfInteropTest, PythonDbfStoresMemosInMemoFilesMadeHere) {
    if (!python_dbf_present()) GTEST_SKIP() << "python3-dbf is not installed";
    const D4FIELD fields[] = {field("NAME", 'C', 10), field("NOTE", 'M', 10)};
    ASSERT_GE(d4create("memos", 2, fields, 0), 0);
    // NOTE is never set, so both records start without a memo; the script's first output relies on
    // that.
    for (const char *name : {"first", "second"}) {
        d4blank();
        f4r_str(f4ref("NAME"), name);
        ASSERT_EQ(d4append(), 0);
    }
    ASSERT_EQ(d4close(), 0);

    // Longer than one 512-byte block of a dBASE III memo file, so a reader that stops after one
    // block would fail. The script builds the same text with 'L' * 1500, and the two lengths must
    // agree.
    const std::string long_text(1500, 'L');
    // The lengths are printed before anything is changed, so the output shows the memos as the
    // engine left them. t[1] counts from 0 and is the record "second", number 2 for the engine;
    // the with block writes the changed record back.
    const std::string script = R"(import sys, dbf
t = dbf.Table(sys.argv[1])
t.open(dbf.READ_WRITE)
for r in t:
    print('%s|%d' % (r.name.rstrip(), len(r.note)))
with t[1] as r:
    r.note = 'second memo'
t.append(('third', 'L' * 1500))
t.close()
)";
    EXPECT_EQ(split_lines(python(script, path("memos.dbf"))),
              (std::vector<std::string>{"first|0", "second|0"}));

    ASSERT_GE(d4use("memos"), 0);
    ASSERT_EQ(d4reccount(), 3);
    const F4REF name = f4ref("NAME"), note = f4ref("NOTE");
    const std::pair<const char *, std::string> expected[] = {
        {"first", ""}, {"second", "second memo"}, {"third", long_text}};
    // Room for the 1500 characters and the terminator, since the text is compared as a C string
    // below.
    std::vector<char> buffer(2048);
    for (int32_t r = 1; r <= 3; ++r) {
        SCOPED_TRACE(r);
        ASSERT_EQ(d4go(r), 0);
        // f4str gives the field at its full width, so the expected name is filled to 10
        // characters: "first" and five blanks.
        EXPECT_EQ(std::string(f4str(name)),
                  (expected[r - 1].first + std::string(10, ' ')).substr(0, 10));
        // The result is the memo's length, and 0 for record 1, which has none.
        EXPECT_EQ(m3read(note, r, buffer.data(), static_cast<int16_t>(buffer.size())),
                  static_cast<int16_t>(expected[r - 1].second.size()));
        EXPECT_EQ(std::string(buffer.data()), expected[r - 1].second);
    }
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(DbfInteropTest, DbviewShowsTheFieldsWrittenHere) {
    if (access(kDbview, X_OK) != 0) GTEST_SKIP() << "dbview is not installed";
    create_sample("sample");
    std::vector<std::string> expected;
    for (const auto &row : kRows) {
        // dbview is run without asking for deleted records, so the third row is left out here.
        if (row.deleted) continue;
        char amount[32];
        std::snprintf(amount, sizeof amount, "%.2f", row.amount);
        // dbview puts the delimiter behind each field, the last one included, hence the closing
        // "|": "Ann Keller|12.50|20010203|T|".
        expected.push_back(std::string(row.name) + "|" + amount + "|" + row.born + "|" +
                           (row.active ? "T" : "F") + "|");
    }
    // The delimiter is quoted because the shell would otherwise take it for a pipe.
    EXPECT_EQ(split_lines(run(std::string(kDbview) + " -b -t -d '|' '" + path("sample.dbf") + "'")),
              expected);
}

// shapelib's DBF routines, looked up in the shared library at run time.
struct Shapelib {
    // Owned by this object and null until load succeeds in opening it. The function pointers below
    // are valid only while it stays open.
    void *library = nullptr;
    void *(*open)(const char *, const char *) = nullptr;
    void *(*create)(const char *) = nullptr;
    void (*close)(void *) = nullptr;
    int (*record_count)(void *) = nullptr;
    int (*field_count)(void *) = nullptr;
    int (*field_info)(void *, int, char *, int *, int *) = nullptr;
    int (*add_field)(void *, const char *, char, int, int) = nullptr;
    // The reading and writing calls take the record first and the field second, both counted from
    // 0.
    const char *(*read_string)(void *, int, int) = nullptr;
    double (*read_double)(void *, int, int) = nullptr;
    int (*is_deleted)(void *, int) = nullptr;
    int (*mark_deleted)(void *, int, int) = nullptr;
    int (*write_string)(void *, int, int, const char *) = nullptr;
    int (*write_double)(void *, int, int, double) = nullptr;
    int (*write_raw)(void *, int, int, const void *) = nullptr;

    // F is deduced from the member passed in, so the address is cast to that member's own
    // signature. Nothing checks the cast: a member declared with the wrong parameters would
    // compile and fail when called.
    template <typename F>
    bool find(F &function, const char *name) {
        function = reinterpret_cast<F>(dlsym(library, name));
        return function != nullptr;
    }
    // Tries the versioned library name first, then the plain one. The chain stops at the first
    // routine that can't be found, and false makes the test skip, so after true every pointer is
    // set.
    bool load() {
        library = dlopen("libshp.so.2", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) library = dlopen("libshp.so", RTLD_NOW | RTLD_LOCAL);
        return library != nullptr && find(open, "DBFOpen") && find(create, "DBFCreate") &&
               find(close, "DBFClose") && find(record_count, "DBFGetRecordCount") &&
               find(field_count, "DBFGetFieldCount") && find(field_info, "DBFGetFieldInfo") &&
               find(add_field, "DBFAddNativeFieldType") &&
               find(read_string, "DBFReadStringAttribute") &&
               find(read_double, "DBFReadDoubleAttribute") &&
               find(is_deleted, "DBFIsRecordDeleted") &&
               find(mark_deleted, "DBFMarkRecordDeleted") &&
               find(write_string, "DBFWriteStringAttribute") &&
               find(write_double, "DBFWriteDoubleAttribute") &&
               find(write_raw, "DBFWriteAttributeDirectly");
    }
    // Also runs after a load that found the library but not all its routines. A table handle must
    // be closed before this, as closing needs the library's code.
    ~Shapelib() {
        if (library != nullptr) dlclose(library);
    }
};

TEST_F(DbfInteropTest, ShapelibReadsTablesMadeHere) {
    Shapelib shp;
    if (!shp.load()) GTEST_SKIP() << "shapelib is not installed";
    create_sample("sample");

    void *h = shp.open(path("sample.dbf").c_str(), "rb");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(shp.record_count(h), static_cast<int>(std::size(kRows)));
    ASSERT_EQ(shp.field_count(h), 4);
    const std::pair<const char *, int> widths[] = {
        {"NAME", 20}, {"AMOUNT", 10}, {"BORN", 8}, {"ACTIVE", 1}};
    for (int f = 0; f < 4; ++f) {
        // A field name takes at most 11 bytes in the descriptor, so 12 leaves room for the
        // terminator.
        char name[12] = {};
        int width = 0, decimals = 0;
        shp.field_info(h, f, name, &width, &decimals);
        EXPECT_STREQ(name, widths[f].first);
        EXPECT_EQ(width, widths[f].second);
        // Of the four fields AMOUNT, at index 1, is the one with decimals.
        EXPECT_EQ(decimals, f == 1 ? 2 : 0);
    }
    std::vector<std::string> lines;
    for (int r = 0; r < shp.record_count(h); ++r) {
        char amount[32];
        std::snprintf(amount, sizeof amount, "%.2f", shp.read_double(h, r, 1));
        // Copied into a string at once, because shapelib may reuse the memory behind the returned
        // pointer on the next read.
        std::string name = shp.read_string(h, r, 0);
        name.erase(name.find_last_not_of(' ') + 1);
        std::string born = shp.read_string(h, r, 2);
        // The same trimming as for the name: a date of eight blanks and an already empty one both
        // end up as "".
        born.erase(born.find_last_not_of(' ') + 1);
        lines.push_back(std::string(shp.is_deleted(h, r) ? "*" : "") + name + "|" + amount + "|" +
                        born + "|" + shp.read_string(h, r, 3));
    }
    shp.close(h);
    EXPECT_EQ(lines, expected_lines(true));
}

TEST_F(DbfInteropTest, TablesWrittenByShapelibOpenHere) {
    Shapelib shp;
    if (!shp.load()) GTEST_SKIP() << "shapelib is not installed";
    void *h = shp.create(path("shp.dbf").c_str());
    ASSERT_NE(h, nullptr);
    // The order of these calls fixes the field numbers 0 to 3 that the writes below use.
    ASSERT_GE(shp.add_field(h, "NAME", 'C', 20, 0), 0);
    ASSERT_GE(shp.add_field(h, "AMOUNT", 'N', 10, 2), 0);
    ASSERT_GE(shp.add_field(h, "BORN", 'D', 8, 0), 0);
    ASSERT_GE(shp.add_field(h, "ACTIVE", 'L', 1, 0), 0);
    int r = 0;
    for (const auto &row : kRows) {
        // Writing to a record number equal to the current count makes shapelib add that record, so
        // r has to grow by one for each row without gaps.
        shp.write_string(h, r, 0, row.name);
        shp.write_double(h, r, 1, row.amount);
        // Stores the eight characters unconverted; a blank date is given as spaces, the form that
        // lines_here turns into empty text.
        shp.write_raw(h, r, 2, *row.born ? row.born : "        ");
        shp.write_string(h, r, 3, row.active ? "T" : "F");
        // The record has to exist before it can be marked, so this follows the field writes.
        if (row.deleted) shp.mark_deleted(h, r, 1);
        ++r;
    }
    shp.close(h);

    ASSERT_GE(d4use(path("shp.dbf").c_str()), 0);
    EXPECT_EQ(lines_here(), expected_lines(true));

    // Records appended here are seen by shapelib after the ones it wrote.
    d4blank();
    f4r_str(f4ref("NAME"), "Added here");
    // 7.25 is exact in binary and in two decimals, so nothing is lost on the way through the text
    // field.
    f4r_double(f4ref("AMOUNT"), 7.25);
    f4r_str(f4ref("BORN"), "20200315");
    f4r_char(f4ref("ACTIVE"), 'T');
    ASSERT_EQ(d4append(), 0);
    ASSERT_EQ(d4close(), 0);
    EXPECT_TRUE(errors.numbers.empty());

    h = shp.open(path("shp.dbf").c_str(), "rb");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(shp.record_count(h), static_cast<int>(std::size(kRows)) + 1);
    // Records count from 0: five rows and the added one make six, so the last is 5.
    const int last = shp.record_count(h) - 1;
    EXPECT_STREQ(shp.read_string(h, last, 0), "Added here");
    EXPECT_DOUBLE_EQ(shp.read_double(h, last, 1), 7.25);
    EXPECT_STREQ(shp.read_string(h, last, 2), "20200315");
    shp.close(h);
}

}  // namespace

namespace {

constexpr const char *kOgrinfo = "/usr/bin/ogrinfo";

// NAME C(5), QTY N(4): three records (the last marked deleted) in records
// `record_length` long (the bytes behind the fields hold "PAD..."), then the
// end mark and `padding` zero bytes.
std::vector<uint8_t> padded_table(int record_length, int padding) {
    // 32 bytes of file header, two field descriptors of 32 and the closing 0x0D: 97 bytes, so the
    // first record starts at offset 97.
    std::vector<uint8_t> b(32 + 2 * 32 + 1, 0);
    b[0] = 0x03;
    b[1] = 124, b[2] = 1, b[3] = 1;
    // Low byte of the four-byte record count; the deleted record is counted too.
    b[4] = 3;
    kvfixture::put16(b, 8, static_cast<uint32_t>(b.size()));
    kvfixture::put16(b, 10, static_cast<uint32_t>(record_length));
    const char *names[] = {"NAME", "QTY"};
    const char types[] = {'C', 'N'};
    // With the deletion flag the fields take 1 + 5 + 4 = 10 bytes, the least that record_length
    // may be.
    const uint8_t widths[] = {5, 4};
    for (int f = 0; f < 2; ++f) {
        std::memcpy(&b[32 + 32 * f], names[f], std::strlen(names[f]));
        b[32 + 32 * f + 11] = static_cast<uint8_t>(types[f]);
        b[32 + 32 * f + 16] = widths[f];
    }
    b.back() = 0x0D;
    for (const char *fields : {" alpha  12", " beta   -3", "*gamma 456"}) {
        std::string record = fields;
        // A length of 13 adds "PAD" to each record, a length of 10 adds nothing.
        for (int k = 0; static_cast<int>(record.size()) < record_length; ++k) record += "PAD"[k % 3];
        b.insert(b.end(), record.begin(), record.end());
    }
    b.push_back(0x1A);
    b.insert(b.end(), static_cast<size_t>(padding), 0);
    return b;
}

// Live records as "NAME|QTY" lines, read here.
std::vector<std::string> live_lines_here(const std::string &file) {
    std::vector<std::string> lines;
    // A table that can't be opened gives a line no expectation contains, so it can't pass for an
    // empty table.
    if (d4use(file.c_str()) < 0) return {"open failed"};
    for (int16_t rc = d4top(); rc == 0; rc = d4skip(1)) {
        if (d4deleted()) continue;
        std::string name = f4str(f4ref("NAME"));
        name.erase(name.find_last_not_of(' ') + 1);
        lines.push_back(name + "|" + std::to_string(f4long(f4ref("QTY"))));
    }
    // Closed before returning, so that the caller may hand the file to a peer or open it again.
    d4close();
    return lines;
}

// Live records as GDAL reads them.
std::vector<std::string> live_lines_of_gdal(const std::string &file) {
    std::vector<std::string> lines;
    std::string name;
    for (const std::string &line : split_lines(run(std::string(kOgrinfo) + " -al -q '" + file + "'"))) {
        // ogrinfo prints a field as "NAME (String) = alpha"; lines without " = " hold no value.
        const size_t equals = line.find(" = ");
        if (equals == std::string::npos) continue;
        const std::string value = line.substr(equals + 3);
        // The name is remembered until the QTY line of the same record completes the pair, which
        // relies on NAME being the first field of the table.
        if (line.find("NAME (") != std::string::npos) name = value;
        if (line.find("QTY (") != std::string::npos) lines.push_back(name + "|" + value);
    }
    return lines;
}

}  // namespace

// Records longer than their fields (other writers pad them) are addressed
// with the header's record length: the values are the ones GDAL reads, and
// a write changes its own record only, padding included.  (dbfread does not
// skip the padding behind the fields, so it is no judge of this.)
TEST_F(DbfInteropTest, PaddedRecordsReadAsGdalReadsThem) {
    if (access(kOgrinfo, X_OK) != 0) GTEST_SKIP() << "GDAL (ogrinfo) is not installed";
    const std::string file = path("padded.dbf");
    kvtest::write_bytes(file, padded_table(13, 0));
    const std::vector<std::string> expected = {"alpha|12", "beta|-3"};
    EXPECT_EQ(live_lines_of_gdal(file), expected);
    EXPECT_EQ(live_lines_here(file), expected);

    ASSERT_GE(d4use(file.c_str()), 0);
    // The header's 13, not the 10 that the fields add up to.
    EXPECT_EQ(d4ptr()->record_width, 13);
    ASSERT_EQ(d4go(1), 0);
    f4r_str(f4ref("NAME"), "omega");
    ASSERT_EQ(d4write(1), 0);
    ASSERT_EQ(d4close(), 0);
    std::vector<uint8_t> after = read_bytes(file), before = padded_table(13, 0);
    // The header's length, and so the offset of record 1. Its byte 0 is the deletion flag, which
    // puts NAME at offset 98.
    const size_t first = 97;
    std::memcpy(&before[first + 1], "omega", 5);
    // The write may have renewed these bytes, so they are taken over from the result; all others,
    // padding and neighbouring records included, must be equal.
    for (size_t k : {size_t{1}, size_t{2}, size_t{3}}) before[k] = after[k];  // the date
    EXPECT_EQ(after, before);
    EXPECT_EQ(live_lines_of_gdal(file), (std::vector<std::string>{"omega|12", "beta|-3"}));
    EXPECT_TRUE(errors.numbers.empty());
}

// The end mark and the padding some writers put after it are not records:
// the table holds what dbfread and GDAL find in it, and an append goes where
// the end mark stood.
TEST_F(DbfInteropTest, PaddingAfterTheEndMarkIsNoRecord) {
    // Either reader is enough to run the test. The checks through the engine itself are made in
    // both cases.
    const bool gdal = access(kOgrinfo, X_OK) == 0;
    const bool dbfread =
        system((std::string(kPython) + " -c 'import dbfread' 2>/dev/null").c_str()) == 0;
    if (!gdal && !dbfread) GTEST_SKIP() << "neither GDAL nor python3-dbfread is installed";
    const std::string file = path("tail.dbf");
    // The first line counts live and deleted records together, the others list the live ones.
    const std::string reader = R"(import sys, dbfread
t = dbfread.DBF(sys.argv[1], load=True)
print(len(t.records) + len(t.deleted))
for r in t.records: print('%s|%d' % (r['NAME'], r['QTY']))
)";
    // Zeros and end marks of one, two and several records' length.
    for (int padding : {10, 25, 300}) {
        SCOPED_TRACE(padding);
        kvtest::write_bytes(file, padded_table(10, padding));
        if (dbfread)
            EXPECT_EQ(split_lines(python(reader, file)),
                      (std::vector<std::string>{"3", "alpha|12", "beta|-3"}));
        if (gdal) EXPECT_EQ(live_lines_of_gdal(file), (std::vector<std::string>{"alpha|12", "beta|-3"}));
        ASSERT_GE(d4use(file.c_str()), 0);
        // A count taken from the file size would be wrong: with 10 bytes of padding, 138 - 97 = 41
        // bytes would make four records of 10.
        EXPECT_EQ(d4reccount(), 3);
        d4blank();
        f4r_str(f4ref("NAME"), "delta");
        f4r_long(f4ref("QTY"), 7);
        ASSERT_EQ(d4append(), 0);
        EXPECT_EQ(d4reccount(), 4);
        ASSERT_EQ(d4close(), 0);
        EXPECT_EQ(live_lines_here(file), (std::vector<std::string>{"alpha|12", "beta|-3", "delta|7"}));
        if (dbfread)
            EXPECT_EQ(split_lines(python(reader, file)),
                      (std::vector<std::string>{"4", "alpha|12", "beta|-3", "delta|7"}));
    }
    EXPECT_TRUE(errors.numbers.empty());
}

namespace {

constexpr const char *kPerl = "/usr/bin/perl";

// Walks an .NTX file with Perl's XBase::Index and reports the keys it
// returns: how many, how many out of order or naming no record, how many
// records came twice, how many records in all.
const char *const kPerlWalk = R"(use XBase; use XBase::Index;
my $i = XBase::Index->new($ARGV[0], type => 'C') or die XBase->errstr;
$i->prepare_select; my $n = 0; my $prev = ""; my $bad = 0; my %seen;
while (my ($k, $v) = $i->fetch) { $n++; $bad++ if $k lt $prev || $v <= 0; $prev = $k; $seen{$v}++; }
my $twice = grep { $_ > 1 } values %seen;
print "$n $bad $twice ", scalar(keys %seen), "\n";
)";

}  // namespace

// An index built here and kept up to date through thousands of page splits
// (appends, and keys that change) is walked by Perl's XBase with exactly one
// key per record, in order: the last slot of every branch page carries no
// record of its own.
TEST_F(DbfInteropTest, PerlXbaseWalksAnIndexKeptUpToDate) {
    if (access(kPerl, X_OK) != 0 ||
        system((std::string(kPerl) + " -MXBase::Index -e 1 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "Perl XBase (libdbd-xbase-perl) is not installed";
    const D4FIELD name = field("NAME", 'C', 8);
    ASSERT_GE(d4create("walk", 1, &name, 0), 0);
    // A fixed seed, and mt19937's sequence is laid down by the standard, so each run builds the
    // same index.
    std::mt19937 random(12);
    auto random_name = [&] {
        std::string text(5, ' ');
        // Five letters from A to H give 32768 possible names, few enough that equal keys turn up
        // among 6000 records.
        for (char &c : text) c = static_cast<char>('A' + random() % 8);
        return text;
    };
    for (int r = 0; r < 2000; ++r) {
        d4blank();
        f4r_str(f4ref("NAME"), random_name().c_str());
        ASSERT_EQ(d4append(), 0);
    }
    // The first 2000 records are indexed in one go here; the 4000 appended next are added to the
    // open index one at a time.
    const int16_t index = i4index("walk", "NAME", 0, 0);
    ASSERT_GE(index, 0);
    for (int r = 0; r < 4000; ++r) {
        d4blank();
        f4r_str(f4ref("NAME"), random_name().c_str());
        ASSERT_EQ(d4append(), 0);
    }
    // Every seventh record, 858 in all, gets a new name, so its old key has to leave the index and
    // the new one go in.
    for (int32_t r = 1; r <= 6000; r += 7) {
        ASSERT_EQ(d4go(r), 0);
        f4r_str(f4ref("NAME"), random_name().c_str());
        ASSERT_EQ(d4write(r), 0);
    }
    ASSERT_EQ(i4check(index), 0);
    ASSERT_EQ(d4close(), 0);
    // The index file's name may be in capitals or small letters, so whichever exists is used.
    std::string file = path("WALK.NTX");
    if (access(file.c_str(), F_OK) != 0) file = path("walk.ntx");
    const std::string script = path("walk.pl");
    std::ofstream(script) << kPerlWalk;
    // 6000 keys, none out of order or without a record, no record twice, 6000 different records.
    // The newline stays in the text because run returns the output unchanged.
    EXPECT_EQ(run(std::string(kPerl) + " '" + script + "' '" + file + "'"), "6000 0 0 6000\n");
    EXPECT_TRUE(errors.numbers.empty());
}
