// Field access on tables written byte by byte: references by name and
// number, descriptor accessors, typed readers and writers, and marking.
#include <cstring>
#include <string>
#include <vector>

#include "kv_test_support.h"

namespace {

// Describes one column of the test table. The same values build the file's field descriptors, give
// the expected accessor results and size the record, so a change here also needs matching record
// images below.
struct FieldDef {
    const char *name;
    char type;
    int width;
    int decimals;
};

// NAMEFIRST comes before NAME so that a name search must pass over it.
const FieldDef kFields[] = {
    {"NAMEFIRST", 'C', 12, 0}, {"NAME", 'C', 10, 0},  {"AMOUNT", 'N', 8, 2},
    {"QTY", 'N', 6, 0},        {"BORN", 'D', 8, 0},   {"OK", 'L', 1, 0},
    {"NOTES", 'M', 10, 0},     {"WIDE", 'C', 300, 0}, {"RATIO", 'F', 10, 3},
    {"LONGFIELD1", 'C', 4, 0},
};
// Ten fields at present. As an index it is one past the last field, which
// InvalidReferencesGiveNothing uses as its nearest bad reference.
constexpr int kCount = sizeof kFields / sizeof kFields[0];
// These are zero-based positions in kFields and also the low half of a field reference, so the
// order must follow that array exactly.
enum { NAMEFIRST, NAME, AMOUNT, QTY, BORN, OK, NOTES, WIDE, RATIO, LONGFIELD1 };

// The running alphabet makes a cut or shifted copy visible: index 255 holds 'v' and index 256
// holds 'w', so a text that stops after 256 characters ends in 'v'.
std::string wide_text() {
    std::string text;
    for (int i = 0; i < 300; ++i) text += static_cast<char>('a' + i % 26);
    return text;
}

// Record images: deletion flag, then the fields in order.
const std::string kRecord1 = std::string(" ") + "Ann Marie   " + "Smith     " + "  123.45" +
                             "   -42" + "19950321" + "T" + "         7" + wide_text() +
                             "    -0.125" + "abcd";
// This record supplies the blank cases: an empty date, a blank memo number and a lower-case 'n' as
// the logical value.
const std::string kRecord2 = std::string(" ") + std::string(12, ' ') + "Jones     " + "    0.00" +
                             "     0" + "        " + "n" + std::string(10, ' ') +
                             std::string(300, ' ') + "     0.000" + "wxyz";
// Month 13 makes the date filled in but invalid, which readers must tell apart from a blank one.
// The '?' is a logical value that is neither yes nor no.
const std::string kRecord3 = std::string(" ") + std::string(12, ' ') + "Bad date  " + "    1.00" +
                             "     1" + "19951301" + "?" + std::string(10, ' ') +
                             std::string(300, ' ') + "     1.000" + "    ";

// Builds the whole file image from kFields and the given records. The records are taken as they
// are, so each must already have the full record width.
std::vector<uint8_t> table_bytes(const std::vector<std::string> &records) {
    kvfixture::Table table;
    for (const FieldDef &f : kFields) table.fields.push_back({f.name, f.type, f.width, f.decimals});
    table.records = records;
    table.version = 0x03;  // a memo field, and no memo file beside the table
    return kvfixture::dbf_bytes(table);
}

// Gives each test a fresh people.dbf with three records, opened and current. The helpers that read
// f4record() need a current table, because they build a string from that pointer without checking
// it.
class FieldsTest : public kvtest::EngineTest {
  protected:
    int16_t table = -1;

    void SetUp() override {
        EngineTest::SetUp();
        // Checks the hand-written first record against the declared widths before any file is
        // made. A wrong blank count would otherwise shift the later fields and fail in confusing
        // places.
        ASSERT_EQ(static_cast<int>(kRecord1.size()), record_width());
        kvtest::write_bytes(path("people.dbf"), table_bytes({kRecord1, kRecord2, kRecord3}));
        table = d4use("people.dbf");
        ASSERT_GE(table, 0);
        // Drops whatever the opening may have reported, so that tests comparing the complete error
        // list see just their own calls.
        errors.clear();
    }
    // Starts at 1 for the deletion flag and adds the field widths: 1 + 12 + 10 + 8 + 6 + 8 + 1 +
    // 10 + 300 + 10 + 4 = 370.
    static int record_width() {
        int n = 1;
        for (const auto &f : kFields) n += f.width;
        return n;
    }
    // Packs the table handle into the high 16 bits and the zero-based field index into the low 16.
    // With table 1, AMOUNT gives 0x10002. The index is not checked, which lets tests build bad
    // references.
    F4REF ref(int field) const { return (static_cast<F4REF>(table) << 16) | field; }
    // Copies the record by length, since the buffer is not treated as a terminated string. The
    // copy is a snapshot that later writes leave alone.
    std::string image() const {
        return std::string(f4record(), static_cast<size_t>(record_width()));
    }
    std::string field_text(int field) const {
        return std::string(f4ptr(ref(field)), static_cast<size_t>(kFields[field].width));
    }
    // The record image with one field replaced, to check that a write
    // touches nothing else.
    std::string with_field(const std::string &record, int field, const std::string &text) const {
        // Overwrites as many characters as the text has, not the field's width, so expected texts
        // must be padded in full. The total length stays the same.
        std::string out = record;
        const int offset = static_cast<int>(f4ptr(ref(field)) - f4record());
        out.replace(static_cast<size_t>(offset), text.size(), text);
        return out;
    }
};

// A name ends at its first blank, so "name first" finds NAME, while a leading blank leaves nothing
// to find. Case is ignored, and a mere prefix such as "nam" does not match.
TEST_F(FieldsTest, ReferenceByName) {
    struct Case {
        const char *name;
        int field;  // -1: not found, reported as 270
    } cases[] = {
        {"name", NAME},
        {"NAME", NAME},
        {"name first", NAME},
        {"NameFirst", NAMEFIRST},
        {"nam", -1},
        {"NAMEF", -1},
        {"", -1},
        {" NAME", -1},
        {"qty", QTY},
        {"longfield1", LONGFIELD1},
        {"LONGFIELD1XYZ", LONGFIELD1},  // 10 characters count
        {"LONGFIELD", -1},
    };
    // The list is emptied per case because both branches compare it as a whole; an earlier 270
    // would fail the next successful lookup.
    for (const auto &c : cases) {
        errors.clear();
        const F4REF r = f4ref(c.name);
        if (c.field < 0) {
            EXPECT_EQ(r, -1) << c.name;
            EXPECT_EQ(errors.numbers, std::vector<int16_t>{270}) << c.name;
        } else {
            EXPECT_EQ(r, ref(c.field)) << c.name;
            EXPECT_TRUE(errors.numbers.empty()) << c.name;
        }
    }
}

// Field numbers count from 1 but references hold an index from 0, hence j + 1 in the call and
// ref(j) in the result. Numbers outside 1 to 10 give -1 and report nothing.
TEST_F(FieldsTest, ReferenceByNumberAndDescriptors) {
    EXPECT_EQ(f4num_fields(), kCount);
    EXPECT_EQ(f4record_width(), record_width());
    EXPECT_EQ(f4j_ref(0), -1);
    EXPECT_EQ(f4j_ref(kCount + 1), -1);
    EXPECT_EQ(f4j_ref(-3), -1);
    // Fields start after the deletion flag, so NAMEFIRST is at offset 1, NAME at 13 and AMOUNT at
    // 23. Adding up the widths proves that there are no gaps.
    int offset = 1;
    for (int j = 0; j < kCount; ++j) {
        const F4REF r = f4j_ref(static_cast<int16_t>(j + 1));
        ASSERT_EQ(r, ref(j));
        EXPECT_STREQ(f4name(r), kFields[j].name);
        EXPECT_EQ(f4type(r), kFields[j].type);
        EXPECT_EQ(f4width(r), kFields[j].width);
        EXPECT_EQ(f4decimals(r), kFields[j].decimals);
        EXPECT_EQ(f4ptr(r), f4record() + offset) << kFields[j].name;
        offset += kFields[j].width;
    }
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(FieldsTest, InvalidReferencesGiveNothing) {
    // The bad references cover a plain -1, a table handle that is not open, an index just past the
    // last field, the largest index, and a negative value with an index of 0.
    const F4REF refs[] = {-1, static_cast<F4REF>(7) << 16, ref(kCount), ref(0xFFFF),
                          static_cast<F4REF>(0x80000000u)};
    for (F4REF r : refs) {
        EXPECT_EQ(f4name(r), nullptr) << r;
        EXPECT_EQ(f4type(r), '\0') << r;
        EXPECT_EQ(f4width(r), -1) << r;
        EXPECT_EQ(f4decimals(r), -1) << r;
        EXPECT_EQ(f4ptr(r), nullptr) << r;
        EXPECT_EQ(f4str(r), nullptr) << r;
        EXPECT_EQ(f4replace(r, "x"), -1) << r;
    }
    EXPECT_TRUE(errors.numbers.empty());
}

// Only f4ref and f4num_fields report the missing table, each with 240. The other accessors signal
// it by their result alone, which the final count of two errors confirms.
TEST_F(FieldsTest, WithoutCurrentTable) {
    ASSERT_EQ(d4close(), 0);
    errors.clear();
    EXPECT_EQ(f4ref("NAME"), -1);
    EXPECT_EQ(f4num_fields(), -1);
    EXPECT_EQ(errors.numbers, (std::vector<int16_t>{240, 240}));
    EXPECT_EQ(f4j_ref(1), -1);
    EXPECT_EQ(f4record(), nullptr);
    EXPECT_EQ(f4record_width(), -1);
    EXPECT_EQ(f4name(ref(NAME)), nullptr) << "the reference died with its table";
    EXPECT_EQ(errors.numbers.size(), 2u);
}

TEST_F(FieldsTest, ReadsTypedValues) {
    ASSERT_EQ(d4go(1), 0);
    EXPECT_STREQ(f4str(ref(NAME)), "Smith     ");
    EXPECT_EQ(f4char(ref(NAME)), 'S');
    // f4str returns at most 256 characters, so the 300-character field comes back cut.
    EXPECT_EQ(std::string(f4str(ref(WIDE))), wide_text().substr(0, 256));
    EXPECT_EQ(f4int(ref(QTY)), -42);
    // The same field read as a long loses its fraction: 123.45 becomes 123.
    EXPECT_EQ(f4long(ref(AMOUNT)), 123);
    EXPECT_DOUBLE_EQ(f4double(ref(AMOUNT)), 123.45);
    EXPECT_DOUBLE_EQ(f4value(ref(RATIO)), -0.125);
    EXPECT_EQ(f4long(ref(NOTES)), 7);
    // A date read as a number is its Julian day: 21 March 1995 is day 2449798.
    EXPECT_EQ(f4double(ref(BORN)), 2449798.0);
    EXPECT_EQ(f4true(ref(OK)), 1);

    ASSERT_EQ(d4go(2), 0);
    // A blank date reads as 1.0E100 and an invalid one as 0.0, so callers can tell the two apart.
    // The writer test uses the same large value to blank a date.
    EXPECT_EQ(f4double(ref(BORN)), 1.0E100) << "blank date";
    EXPECT_EQ(f4true(ref(OK)), 0);
    ASSERT_EQ(d4go(3), 0);
    EXPECT_EQ(f4double(ref(BORN)), 0.0) << "invalid date";
}

// T and Y count as true in either case; the other characters tried, '1' among them, give 0.
TEST_F(FieldsTest, TruthOfTheFirstCharacter) {
    const struct {
        char c;
        int16_t truth;
    } cases[] = {{'T', 1}, {'t', 1}, {'Y', 1}, {'y', 1}, {'N', 0},
                 {'F', 0}, {'n', 0}, {' ', 0}, {'1', 0}, {'?', 0}};
    for (const auto &c : cases) {
        f4r_char(ref(OK), c.c);
        EXPECT_EQ(f4true(ref(OK)), c.truth) << c.c;
    }
}

// The result is the smaller of size and field width, or 0 for a negative size. A terminator is
// added when size exceeds the width, so a caller passing exactly 10 gets an unterminated copy.
TEST_F(FieldsTest, CopiesWithAndWithoutTerminator) {
    ASSERT_EQ(d4go(1), 0);
    struct Case {
        int16_t size;
        int16_t copied;
        std::string bytes;  // the buffer's first size + 1 bytes afterwards
    } cases[] = {
        {10, 10, "Smith     #"},                           // exactly the width: no terminator
        {12, 10, std::string("Smith     \0#", 12) + "#"},  // room left: terminated
        {3, 3, "Smi#"},
        {0, 0, "#"},
        {-5, 0, "#"},
    };
    for (const auto &c : cases) {
        char buffer[32];
        memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(f4ncpy(ref(NAME), buffer, c.size), c.copied) << c.size;
        // Looks one byte beyond the allowed size, which must still hold '#'. For size 3 the four
        // bytes are "Smi#"; a size of 0 or less leaves just the first byte to check.
        const size_t shown = static_cast<size_t>(c.size > 0 ? c.size + 1 : 1);
        EXPECT_EQ(std::string(buffer, shown), c.bytes.substr(0, shown)) << c.size;
    }
}

// Text is cut or padded on the right, while numbers are right-aligned and rounded to the field's
// decimals. A number that does not fit fills the field with asterisks: 1e9 with two decimals needs
// 13 characters and AMOUNT has 8.
TEST_F(FieldsTest, WritersStoreInPlaceAndTouchNothingElse) {
    ASSERT_EQ(d4go(1), 0);
    struct Case {
        const char *what;
        void (*write)(F4REF);
        int field;
        std::string stored;
    } cases[] = {
        {"long text", [](F4REF r) { f4r_str(r, "Wilberforce-Jones"); }, NAME, "Wilberforc"},
        {"short text", [](F4REF r) { f4r_str(r, "Li"); }, NAME, "Li        "},
        {"empty text", [](F4REF r) { f4r_str(r, ""); }, NAME, std::string(10, ' ')},
        {"character", [](F4REF r) { f4r_char(r, 'N'); }, OK, "N"},
        {"number", [](F4REF r) { f4r_double(r, 1234.567); }, AMOUNT, " 1234.57"},
        {"negative", [](F4REF r) { f4r_double(r, -0.5); }, AMOUNT, "   -0.50"},
        {"too large", [](F4REF r) { f4r_double(r, 1e9); }, AMOUNT, "********"},
        {"int", [](F4REF r) { f4r_int(r, -7); }, QTY, "    -7"},
        {"long", [](F4REF r) { f4r_long(r, 123456); }, QTY, "123456"},
        {"float", [](F4REF r) { f4r_double(r, 2.0 / 3.0); }, RATIO, "     0.667"},
        {"date", [](F4REF r) { f4r_double(r, 2451604); }, BORN, "20000229"},
        {"blank date", [](F4REF r) { f4r_double(r, 1.0E100); }, BORN, "        "},
        {"wide number", [](F4REF r) { f4r_double(r, 42); }, WIDE, std::string(298, ' ') + "42"},
        {"wide overflow", [](F4REF r) { f4r_double(r, 1e200); }, WIDE, std::string(300, '*')},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(d4go(1), 0);
        // The image is taken anew because these writers mark the record, so values from earlier
        // cases may have been kept and the record need not equal kRecord1 any more.
        const std::string before = image();
        c.write(ref(c.field));
        EXPECT_EQ(image(), with_field(before, c.field, c.stored)) << c.what;
    }
}

// The value pointer's type depends on the field: text for C and D, a double for N and F, an
// int16_t for L. A bad date returns -2 and blanks the field, an overflow returns -3 and leaves
// asterisks, while a null (-4) or a memo (-5) changes nothing.
TEST_F(FieldsTest, TypedReplace) {
    ASSERT_EQ(d4go(1), 0);
    const double small = 12.5, large = 1e9;
    const int16_t yes = 5, no = 0;
    struct Case {
        const char *what;
        int field;
        const void *value;
        int16_t result;
        std::string stored;  // empty: the field stays as it was
    } cases[] = {
        {"text", NAME, "abc", 0, "abc       "},
        {"long text", NAME, "abcdefghijklmn", 0, "abcdefghij"},
        {"date", BORN, "20000229", 0, "20000229"},
        {"7-character date", BORN, "2000022", -2, "        "},
        {"9-character date", BORN, "200002290", -2, "        "},
        {"invalid date", BORN, "19951301", -2, "        "},
        {"blank date", BORN, "        ", -2, "        "},
        {"number", AMOUNT, &small, 0, "   12.50"},
        {"overflow", AMOUNT, &large, -3, "********"},
        {"float", RATIO, &small, 0, "    12.500"},
        {"true", OK, &yes, 0, "Y"},
        {"false", OK, &no, 0, "N"},
        {"memo", NOTES, "123", -5, ""},
        {"null", NAME, nullptr, -4, ""},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(d4go(1), 0);
        const std::string before = image();
        EXPECT_EQ(f4replace(ref(c.field), c.value), c.result) << c.what;
        const std::string expected =
            c.stored.empty() ? before : with_field(before, c.field, c.stored);
        EXPECT_EQ(image(), expected) << c.what;
        EXPECT_EQ(d4ptr()->changed, 0) << c.what << ": f4replace does not mark";
    }
}

TEST_F(FieldsTest, WritersMarkOnlyOnARecord) {
    void (*const writers[])(F4REF) = {
        [](F4REF r) { f4r_char(r, 'x'); },   [](F4REF r) { f4r_str(r, "x"); },
        [](F4REF r) { f4r_double(r, 1.0); }, [](F4REF r) { f4r_int(r, 1); },
        [](F4REF r) { f4r_long(r, 1); },
    };
    for (auto write : writers) {
        ASSERT_EQ(d4go(3), 0);
        // Skipping forward from the last of three records returns 3 and leaves the table after its
        // end, where a write must not set the changed flag.
        ASSERT_EQ(d4skip(1), 3);
        write(ref(QTY));
        EXPECT_EQ(d4ptr()->changed, 0) << "after the end the image is scratch";
        ASSERT_EQ(d4go(2), 0);
        write(ref(QTY));
        EXPECT_EQ(d4ptr()->changed, 1);
    }
}

// After the end, a write alters the buffer but must not reach the file. Stepping back loads record
// 3 again, so the text disappears and the file's bytes are as before.
TEST_F(FieldsTest, ChangeAfterTheEndIsNotWrittenBack) {
    const std::vector<uint8_t> file_before = kvtest::read_bytes(path("people.dbf"));
    ASSERT_EQ(d4go(3), 0);
    ASSERT_EQ(d4skip(1), 3);
    f4r_str(ref(NAME), "Ghost");
    EXPECT_STREQ(f4str(ref(NAME)), "Ghost     ") << "the image changes";
    ASSERT_EQ(d4skip(-1), 0);
    EXPECT_STREQ(f4str(ref(NAME)), "Bad date  ");
    EXPECT_EQ(kvtest::read_bytes(path("people.dbf")), file_before);

    // On a record the same change is written back when the table moves.
    ASSERT_EQ(d4go(2), 0);
    f4r_str(ref(NAME), "Jonas");
    ASSERT_EQ(d4skip(1), 0);
    ASSERT_EQ(d4go(2), 0);
    EXPECT_STREQ(f4str(ref(NAME)), "Jonas     ");
}

// A reference carries its table handle, so the one taken before other.dbf became current still
// reads people.dbf. A new lookup of the same name resolves in the current table instead.
TEST_F(FieldsTest, ReferencesDoNotDependOnTheCurrentTable) {
    ASSERT_EQ(d4go(1), 0);
    const F4REF name = f4ref("NAME");
    kvtest::write_bytes(path("other.dbf"), table_bytes({kRecord2}));
    const int16_t other = d4use("other.dbf");
    ASSERT_GE(other, 0);
    ASSERT_NE(other, table);
    ASSERT_EQ(d4go(1), 0);
    EXPECT_STREQ(f4str(name), "Smith     ");
    EXPECT_STREQ(f4str(f4ref("NAME")), "Jones     ");
    EXPECT_EQ(f4ref("NAME") >> 16, other);
}

}  // namespace
