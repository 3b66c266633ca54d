// Table creation: the header and descriptors written for given field
// definitions, the memo file, the field limit and the keep-existing rules.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "kv_test_support.h"

namespace {

using kvtest::read_bytes;

using kvtest::field;

// Reads a little-endian 16-bit number, so the bytes 2, 1 give 258. There is no bounds check: the
// tests assert the file size before they call it.
uint32_t le16(const std::vector<uint8_t> &b, size_t at) {
    return b[at] | (b[at + 1] << 8);
}
uint32_t le32(const std::vector<uint8_t> &b, size_t at) {
    return le16(b, at) | (le16(b, at + 2) << 16);
}

// One field definition as a caller gives it, with the descriptor bytes expected in the file. Bytes
// 16 and 17 have two readings: width and decimals for most types, but one 16-bit width for
// character fields, so 300 is stored as 44 and 1 (44 + 256).
struct Normalised {
    D4FIELD input;
    const char *name;  // stored name
    char type;
    uint8_t byte16;  // width, or low byte of a character width
    uint8_t byte17;  // decimals, or high byte of a character width
};

class CreateTest : public kvtest::EngineTest {};

TEST_F(CreateTest, NormalisesEachFieldIntoTheStoredDescriptor) {
    // The name ends at the first character that cannot be in one ("cust-no" gives CUST) and
    // unknown types become C. Numeric widths stay within 1 to 19, and decimals at most width - 2,
    // never below 0: 25,30 becomes 19,17, then 8,7 becomes 8,6 and 2,1 becomes 2,0. L, D and M get
    // fixed widths of 1, 8 and 10 whatever was asked, and a character width below 1 becomes 1.
    const Normalised cases[] = {
        {field("cust-no", 'C', 10), "CUST", 'C', 10, 0},
        {field("name", 'x', 300), "NAME", 'C', 44, 1},
        {field("amount", 'N', 25, 30), "AMOUNT", 'N', 19, 17},
        {field("small", 'n', 2, 1), "SMALL", 'N', 2, 0},
        {field("mid", 'F', 8, 7), "MID", 'F', 8, 6},
        {field("keep", 'N', 8, 5), "KEEP", 'N', 8, 5},
        {field("zero", 'N', 0, 3), "ZERO", 'N', 1, 0},
        {field("neg", 'N', 10, -2), "NEG", 'N', 10, 0},
        {field("flag", 'l', 5, 3), "FLAG", 'L', 1, 3},
        {field("born", 'd', 3), "BORN", 'D', 8, 0},
        {field("notes", 'M', 4), "NOTES", 'M', 10, 0},
        {field("abcdefghij", 'C', -5, 9), "ABCDEFGHIJ", 'C', 1, 0},
        {field("a b", 'C', 7), "A", 'C', 7, 0},
        {field("", 'Q', 3), "", 'C', 3, 0},
    };
    const int16_t n = static_cast<int16_t>(std::size(cases));
    std::vector<D4FIELD> input;
    // Starts at 1 for the deletion flag. Character fields add both width bytes, the others only
    // byte 16, since their byte 17 holds decimals; the 14 cases come to 389.
    int32_t record_length = 1;
    for (const auto &c : cases) {
        input.push_back(c.input);
        record_length += c.type == 'C' ? c.byte16 | (c.byte17 << 8) : c.byte16;
    }
    ASSERT_GE(d4create("norm", n, input.data(), 0), 0);
    d4close();

    const auto file = read_bytes(path("norm.dbf"));
    // For 14 fields this is 482 bytes: a header of 481, whose last byte is the 0x0D terminator,
    // and the 0x1A end marker. The exact size makes the fixed offsets below valid.
    ASSERT_EQ(file.size(), static_cast<size_t>(32 * n + 34));
    EXPECT_EQ(file[0], 0x83);  // the memo field
    EXPECT_EQ(le16(file, 8), static_cast<uint32_t>(32 * n + 33));
    EXPECT_EQ(le16(file, 10), static_cast<uint32_t>(record_length));
    EXPECT_EQ(file[32 * n + 32], 0x0D);
    EXPECT_EQ(file[32 * n + 33], 0x1A);
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].name);
        // Descriptor i follows the 32-byte file header and the i descriptors before it.
        const uint8_t *d = file.data() + 32 * (i + 1);
        // One byte more than the name area of 11, so that the copy is terminated even when the
        // area is full.
        char stored[12] = {};
        std::memcpy(stored, d, 11);
        EXPECT_STREQ(stored, cases[i].name);
        // The rest of the name area must be zero, not what followed the terminator in the caller's
        // buffer or the part that was cut off.
        for (size_t k = std::strlen(cases[i].name); k < 11; ++k) EXPECT_EQ(d[k], 0) << k;
        EXPECT_EQ(d[11], static_cast<uint8_t>(cases[i].type));
        EXPECT_EQ(d[16], cases[i].byte16);
        EXPECT_EQ(d[17], cases[i].byte17);
        // The unused bytes must be zero as well, so that equal definitions give equal files.
        for (int k : {12, 13, 14, 15}) EXPECT_EQ(d[k], 0);
        for (int k = 18; k < 32; ++k) EXPECT_EQ(d[k], 0);
    }
}

TEST_F(CreateTest, HeaderCarriesTodayAndNoRecordsAndOpensWithTheSameFields) {
    const D4FIELD input[] = {field("CODE", 'C', 300), field("PRICE", 'N', 9, 2),
                             field("DUE", 'D', 8), field("PAID", 'L', 1)};
    // Taken before the create, so that the stored date can only be this day or a later one.
    time_t before = time(nullptr);
    int16_t ref = d4create("order", 4, input, 0);
    ASSERT_GE(ref, 0);
    EXPECT_EQ(d4select(-1), ref);
    EXPECT_EQ(d4reccount(), 0);
    EXPECT_EQ(d4eof(), 1);
    EXPECT_EQ(f4record_width(), 1 + 300 + 9 + 8 + 1);

    const D4FIELD *fields = d4fields();
    ASSERT_NE(fields, nullptr);
    // Offsets count from the start of the record, where the deletion flag takes byte 0. The four
    // fields therefore lie at 1, 301, 310 and 318, and the record ends at 319.
    int16_t offset = 1;
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(fields[i].name, input[i].name);
        EXPECT_EQ(fields[i].type, input[i].type);
        EXPECT_EQ(fields[i].width, input[i].width);
        EXPECT_EQ(fields[i].decimals, input[i].decimals);
        EXPECT_EQ(fields[i].offset, offset);
        offset = static_cast<int16_t>(offset + input[i].width);
    }
    d4close();

    const auto file = read_bytes(path("order.dbf"));
    ASSERT_GE(file.size(), 32u);
    EXPECT_EQ(file[0], 0x03);
    // Today at creation: the day the test started, or the next one when it
    // ran across midnight.
    auto date_of = [](time_t when) {
        // The header keeps the local date in three single bytes, the year counted from 1900 as in
        // tm_year, so 2024 is stored as 124.
        struct tm t {};
        localtime_r(&when, &t);
        return std::vector<int>{t.tm_year, t.tm_mon + 1, t.tm_mday};
    };
    const std::vector<int> stored = {file[1], file[2], file[3]};
    EXPECT_TRUE(stored == date_of(before) || stored == date_of(time(nullptr)));
    EXPECT_EQ(le32(file, 4), 0u);
    for (int k = 12; k < 32; ++k) EXPECT_EQ(file[k], 0) << k;
    EXPECT_FALSE(std::filesystem::exists(path("order.dbt")));
}

TEST_F(CreateTest, MemoFieldGivesAnEmptyMemoFileNamedAfterTheTable) {
    const D4FIELD input[] = {field("ID", 'N', 4), field("TEXT", 'M', 10)};
    ASSERT_GE(d4create("customers", 2, input, 0), 0);
    d4close();
    EXPECT_EQ(read_bytes(path("customers.dbf"))[0], 0x83);

    // The new memo file is a header alone. The name area takes ten bytes from offset 8, so the
    // 16-bit numbers checked last start at 18.
    const auto memo = read_bytes(path("customers.dbt"));
    ASSERT_EQ(memo.size(), 24u);
    EXPECT_EQ(le32(memo, 0), 1u);
    EXPECT_EQ(le32(memo, 4), 0u);
    // The base name is cut to eight characters, NUL padded.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(memo.data() + 8), 10),
              std::string("CUSTOMER\0\0", 10));
    EXPECT_EQ(le16(memo, 18), 258u);
    EXPECT_EQ(le16(memo, 20), 512u);
    EXPECT_EQ(le16(memo, 22), 0u);
}

TEST_F(CreateTest, FieldCountLimit) {
    // 1022 fields give a header of 32 * 1022 + 33 = 32737 bytes; one more would give 32769, past
    // the largest signed 16-bit number. Zero fields are allowed, and the table then has only the
    // deletion flag in each record.
    struct Case {
        int16_t count;
        bool created;
    } cases[] = {{0, true}, {1022, true}, {1023, false}, {-1, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        errors.clear();
        // Removes the table of the case before, which would otherwise make the check that nothing
        // was created fail. Removing a file that is not there is no error.
        std::filesystem::remove(path("wide.dbf"));
        std::vector<D4FIELD> input;
        for (int i = 0; i < c.count; ++i) {
            char name[11];
            std::snprintf(name, sizeof name, "F%d", i);
            input.push_back(field(name, 'C', 1));
        }
        int16_t ref = d4create("wide", c.count, input.data(), 0);
        if (c.created) {
            ASSERT_GE(ref, 0);
            EXPECT_EQ(f4num_fields(), c.count);
            EXPECT_EQ(f4record_width(), 1 + c.count);
            EXPECT_TRUE(errors.numbers.empty());
            d4close();
            EXPECT_EQ(read_bytes(path("wide.dbf")).size(), static_cast<size_t>(32 * c.count + 34));
        } else {
            EXPECT_EQ(ref, -1);
            EXPECT_EQ(errors.numbers, std::vector<int16_t>{100});
            EXPECT_FALSE(std::filesystem::exists(path("wide.dbf")));
        }
    }
}

TEST_F(CreateTest, KeepExistingLeavesFilesAndOpenTablesAlone) {
    const D4FIELD one[] = {field("A", 'C', 5)};
    const D4FIELD two[] = {field("B", 'N', 7, 2), field("C", 'C', 3)};

    // A file that exists is not replaced.
    kvtest::write_bytes(path("KEPT.DBF"), {1, 2, 3});
    // The last argument 1 asks to keep what exists. The name "kept" must find KEPT.DBF although
    // its case and extension differ.
    EXPECT_EQ(d4create("kept", 1, one, 1), -1);
    EXPECT_EQ(errors.numbers, std::vector<int16_t>{100});
    EXPECT_EQ(read_bytes(path("KEPT.DBF")), (std::vector<uint8_t>{1, 2, 3}));

    // An open table is neither closed nor replaced.
    errors.clear();
    int16_t ref = d4create("open", 1, one, 0);
    ASSERT_GE(ref, 0);
    EXPECT_EQ(d4create("open.dbf", 2, two, 1), -1);
    EXPECT_EQ(errors.numbers, std::vector<int16_t>{100});
    // The refused create must also leave the current table as it was: still selected, still with
    // its one field.
    EXPECT_EQ(d4select(-1), ref);
    EXPECT_EQ(f4num_fields(), 1);

    // Without the flag the open table is closed and created afresh.
    errors.clear();
    int16_t again = d4create("OPEN", 2, two, 0);
    ASSERT_GE(again, 0);
    EXPECT_TRUE(errors.numbers.empty());
    EXPECT_EQ(f4num_fields(), 2);
    // 1 for the flag, 7 for B and 3 for C, so the structure is the new one and not that of the
    // table that was open.
    EXPECT_EQ(f4record_width(), 11);
    d4close();
    EXPECT_EQ(d4ptr(), nullptr);  // the old table is not open any more
}

TEST_F(CreateTest, ExistingMemoFileIsKeptWithTheFlagAndReplacedWithout) {
    const D4FIELD input[] = {field("NOTE", 'M', 10)};
    // 700 bytes of one value cannot be taken for a new memo file of 24 bytes, so a replacement
    // shows in both size and content.
    const std::vector<uint8_t> old_memo(700, 0x41);

    kvtest::write_bytes(path("NOTES.DBT"), old_memo);
    // The keep flag refuses only for an existing table file. There is none here, so the table is
    // created and joined to the memo file that is already there.
    ASSERT_GE(d4create("notes", 1, input, 1), 0);
    EXPECT_TRUE(errors.numbers.empty());
    d4close();
    EXPECT_EQ(read_bytes(path("NOTES.DBT")), old_memo);

    ASSERT_GE(d4create("notes", 1, input, 0), 0);
    d4close();
    EXPECT_EQ(read_bytes(path("NOTES.DBT")).size(), 24u);
}

TEST_F(CreateTest, FieldsOfAnOpenTableMakeACopyOfItsStructure) {
    const D4FIELD input[] = {field("NAME", 'C', 400), field("QTY", 'N', 6, 1),
                             field("WHEN", 'D', 8), field("OK", 'L', 1), field("MEMO", 'M', 10)};
    ASSERT_GE(d4create("source", 5, input, 0), 0);
    // The definitions are copied out first, because d4fields describes the current table and the
    // next d4create makes another table current. The vector also carries the offsets of the open
    // table along, which must not disturb the create.
    std::vector<D4FIELD> copy(d4fields(), d4fields() + f4num_fields());
    ASSERT_GE(d4create("copy", static_cast<int16_t>(copy.size()), copy.data(), 0), 0);
    d4close_all();

    const auto a = read_bytes(path("source.dbf"));
    const auto b = read_bytes(path("copy.dbf"));
    // std::equal below reads as many bytes of b as a has, so the sizes have to match before it
    // runs.
    ASSERT_EQ(a.size(), b.size());
    // Everything but the last-update date is the same.
    EXPECT_TRUE(std::equal(a.begin() + 4, a.end(), b.begin() + 4));
    EXPECT_EQ(a[0], b[0]);
}

TEST_F(CreateTest, BadArgumentsReportAndCreateNothing) {
    const D4FIELD input[] = {field("A", 'C', 1)};
    struct Case {
        const char *name;
        // A null field list is an error only with a nonzero count: the empty vector for zero
        // fields in the limit test may pass null too, and that create succeeds.
        int16_t count;
        const D4FIELD *fields;
    } cases[] = {{nullptr, 1, input}, {"", 1, input}, {"nofields", 2, nullptr}};
    for (const auto &c : cases) {
        errors.clear();
        EXPECT_EQ(d4create(c.name, c.count, c.fields, 0), -1);
        EXPECT_EQ(errors.numbers, std::vector<int16_t>{100});
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}


}  // namespace

namespace {

// A directory is listed in no particular order, so the names are sorted to be comparable. The sort
// is by byte value, which puts upper case before lower case.
std::vector<std::string> directory_names(const std::filesystem::path &dir) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// A new file takes the caller's spelling of its name (an extension put in
// follows the name's case); it is found under any spelling and stays one
// table, and a file that is there under another spelling is replaced in
// place rather than joined by a second one.
TEST_F(CreateTest, NewFileTakesTheCallersSpellingAndIsFoundInAnySpelling) {
    const D4FIELD input[] = {field("A", 'C', 2), field("M", 'M', 10)};
    // A directory of its own, so that the listings below hold only the files made here.
    std::filesystem::create_directory(path("sub"));
    struct Case {
        const char *name;
        std::vector<std::string> files;
    } cases[] = {
        {"sub/MixedCase", {"MixedCase.DBF", "MixedCase.DBT"}},
        {"sub/cust.dbf", {"cust.dbf", "cust.dbt"}},
        {"sub/lower", {"lower.dbf", "lower.dbt"}},
        {"sub/UPPER", {"UPPER.DBF", "UPPER.DBT"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int16_t made = d4create(c.name, 2, input, 0);
        ASSERT_GE(made, 0);
        // The engine reports the name in upper case with its extension, whatever the spelling on
        // disk: "sub/lower" is expected as SUB/LOWER.DBF. The extension is added here only for
        // names without a dot.
        EXPECT_STREQ(d4name(), u4upper(std::string(c.name).append(
                                           std::strchr(c.name, '.') ? "" : ".dbf").data()));
        std::string other = c.name;
        // Swaps the case of every letter, "sub/MixedCase" becoming "SUB/mIXEDcASE", so the
        // directory part has to be found under another spelling as well.
        for (char &ch : other) ch = static_cast<char>(std::islower(ch) ? std::toupper(ch) : std::tolower(ch));
        EXPECT_EQ(d4use(other.c_str()), made);  // one table under two spellings
        EXPECT_EQ(d4close(), 0);
        for (const std::string &f : c.files) EXPECT_TRUE(std::filesystem::exists(path("sub/" + f))) << f;
    }
    EXPECT_EQ(directory_names(path("sub")),
              (std::vector<std::string>{"MixedCase.DBF", "MixedCase.DBT", "UPPER.DBF", "UPPER.DBT",
                                        "cust.dbf", "cust.dbt", "lower.dbf", "lower.dbt"}));
    // Created again under another spelling: the files keep theirs.
    ASSERT_GE(d4create("sub/CUST.DBF", 2, input, 0), 0);
    EXPECT_EQ(d4close(), 0);
    // Still eight names: a CUST.DBF beside cust.dbf would make nine.
    EXPECT_EQ(directory_names(path("sub")).size(), 8u);
    EXPECT_TRUE(std::filesystem::exists(path("sub/cust.dbf")));
    EXPECT_TRUE(errors.numbers.empty());
}

// A create that fails leaves no file behind: not on a full disk (a file size
// limit in a child), and not when the memo file cannot be put in place.
TEST_F(CreateTest, AFailedCreateLeavesNoFile) {
    const D4FIELD input[] = {field("NAME", 'C', 20), field("NOTE", 'M', 10), field("QTY", 'N', 5)};
    // The complete table file would be 32 * 3 + 34 = 130 bytes. The limits stop it at the very
    // first byte, inside the first descriptor (bytes 32 to 63) and inside the third (96 to 127).
    // The 24-byte memo file fits under 40 and 100, so it too may have been written and must then
    // be removed.
    for (int limit : {0, 40, 100}) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(kvtest::exit_code_under_file_size_limit(
                      static_cast<rlim_t>(limit),
                      [&] { return d4create("full", 3, input, 0) == -1 ? 0 : 1; }),
                  0);
        EXPECT_EQ(directory_names(dir), std::vector<std::string>{});
    }
    // A directory sits on the memo file's name, and a file cannot replace it. The table file on
    // its own could be created, so this checks that it does not stay behind without its memo file.
    std::filesystem::create_directory(path("TAKEN.DBT"));
    EXPECT_EQ(d4create("taken", 3, input, 0), -1);
    EXPECT_FALSE(errors.numbers.empty());
    EXPECT_EQ(directory_names(dir), std::vector<std::string>{"TAKEN.DBT"});
}
