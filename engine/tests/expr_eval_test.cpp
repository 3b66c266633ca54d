// Evaluation: the value forms of e4vary, e4exec and e4string, every built-in
// routine, comparisons, dates, the record functions, memo fields and the
// limits of the work area and the value stack.
#include <time.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine_state.h"
#include "expr_test_support.h"

using namespace exprtest;

namespace {

// The eight bytes of the double as they lie in memory, the form in which the evaluator returns a
// number; comparing them demands an exactly equal value.
std::string num(double d) {
    return std::string(reinterpret_cast<const char *>(&d), 8);
}
// Logical results are two-byte integers in the machine's own byte order.
std::string logical(int16_t v) {
    return std::string(reinterpret_cast<const char *>(&v), 2);
}
// Takes the length explicitly, so zero bytes inside a result are compared too and don't end it.
std::string bytes(const char *s, size_t n) {
    return std::string(s, n);
}

// Every character c replaced by 92 - c: the key form of negative numbers.
std::string complemented(std::string s) {
    // "001.50" becomes ",,+.',": the point maps to itself and the digits 0 to 9 to the codes 44
    // down to 35. These lie below '0', so negative keys sort before positive ones, and a larger
    // digit gives a smaller code, so -12.50 sorts before -1.50.
    for (char &c : s) c = static_cast<char>(92 - c);
    return s;
}

// "CCYYMMDD" of today shifted by whole days, from the local clock.
std::string local_date(int days_ahead) {
    time_t now = time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    t.tm_mday += days_ahead;
    // At noon an hour gained or lost by daylight saving can't move the result to another day.
    t.tm_hour = 12;
    // Brings a day outside the month back into range: January 32 becomes February 1.
    mktime(&t);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return text;
}

// Selects which of the three evaluators run calls on the compiled expression.
enum Mode { Vary, Exec, String };

// An expression and what it must give. There is no field for the length, because check takes it
// from the size of value, so value has to hold exactly the bytes of the result.
struct Case {
    const char *text;
    Mode mode;
    char type;
    std::string value;
    int record = 1;
};

// Fixture that takes an expression through parser and evaluator. run compiles the text, evaluates
// it with the chosen routine and frees the program; check does this for a list of cases, each on
// its own record, and compares type, length and bytes. e4type and e4length describe the latest
// evaluation, so they are asked before the next one starts.
class ExprEval : public ExprTest {
  protected:
    char *run(const char *text, Mode mode) {
        char *compiled = nullptr;
        // Null stands for a failed parse as well as a failed evaluation; the numbers in errors
        // tell more.
        if (e4parse(text, &compiled) < 0) return nullptr;
        char *result = mode == Vary   ? e4vary(compiled)
                       : mode == Exec ? e4exec(compiled)
                                      : e4string(compiled);
        // The program is freed before the caller looks at the result, so a result must not point
        // into it.
        h4free_memory(compiled);
        return result;
    }
    void check(const std::vector<Case> &cases) {
        for (const Case &c : cases) {
            // Moving comes before the errors are cleared, so what is counted below belongs to
            // parsing and evaluating.
            ASSERT_EQ(d4go(c.record), 0);
            errors.clear();
            const char *result = run(c.text, c.mode);
            // Stops the whole list, as the checks below would read through the pointer.
            ASSERT_NE(result, nullptr) << c.text;
            EXPECT_EQ(e4type(), c.type) << c.text;
            EXPECT_EQ(e4length(), static_cast<int16_t>(c.value.size())) << c.text;
            EXPECT_EQ(bytes(result, c.value.size()), c.value) << c.text;
            // The result is terminated behind its stated length, whatever its type, so text can be
            // used as a C string.
            EXPECT_EQ(result[c.value.size()], '\0') << c.text;
            EXPECT_TRUE(errors.numbers.empty()) << c.text;
        }
    }
};

// The minus sign joins texts and moves the left one's trailing blanks to the end: 'AB  ' - 'CD'
// gives "ABCD  ". SUBSTR takes a start of 0 as 1, gives empty text past the end and cuts fractions
// off: 2.9 and 1.9 act as 2 and 1. RIGHT with 2.5 gives "CD", not the "DE" of 2. A number too wide
// for STR becomes stars. The expected SOUNDEX('a') is written as two literals, since "\0000" would
// be read as one octal escape, and carries its size because of the zero byte.
TEST_F(ExprEval, TextRoutines) {
    check({
        {"'AB' + 'CD'", Vary, 'C', "ABCD"},
        {"'AB  ' - 'CD'", Vary, 'C', "ABCD  "},
        {"NAME - '!'", Vary, 'C', "Smith!     "},
        {"NAME + '!'", Vary, 'C', "Smith     !"},
        {"SUBSTR('ABCDE', 2, 3)", Vary, 'C', "BCD"},
        {"SUBSTR('ABC', 4, 2)", Vary, 'C', ""},
        {"SUBSTR('ABC', 9, 2)", Vary, 'C', ""},
        {"SUBSTR('ABC', 0, 2)", Vary, 'C', "AB"},
        {"SUBSTR('ABC', 2, 9)", Vary, 'C', "BC"},
        {"SUBSTR('ABCDE', 2.9, 1.9)", Vary, 'C', "B"},
        {"SUBSTR(NAME, 3)", Vary, 'C', "ith     "},
        {"RIGHT('ABCDE', 2)", Vary, 'C', "DE"},
        {"RIGHT('AB', 5)", Vary, 'C', "AB"},
        {"RIGHT('ABCDE', 2.5)", Vary, 'C', "CD"},
        {"RIGHT('ABC', -1)", Vary, 'C', ""},
        {"LEFT('ABC', 5)", Vary, 'C', "ABC"},
        {"LEFT('ABC', 2)", Vary, 'C', "AB"},
        {"LEFT('ABC', 0)", Vary, 'C', ""},
        {"TRIM('A  ')", Vary, 'C', "A"},
        {"TRIM('   ')", Vary, 'C', ""},
        {"TRIM('  A')", Vary, 'C', "  A"},
        {"UPPER(NAME)", Vary, 'C', "SMITH     "},
        {"UPPER('a1z{')", Vary, 'C', "A1Z{"},
        {"SOUNDEX('SMITH')", Vary, 'C', "SM300"},
        {"SOUNDEX('JACKSON')", Vary, 'C', "JA222"},
        {"SOUNDEX('a')", Vary, 'C',
         std::string("A\0"
                     "000",
                     5)},
        {"SOUNDEX('Tymczak')", Vary, 'C', "TY522"},
        {"SOUNDEX('Lloyd')", Vary, 'C', "LL300"},
        {"STR(3.14159, 8, 2)", Vary, 'C', "    3.14"},
        {"STR(5)", Vary, 'C', "         5"},
        {"STR(-1.5, 6, 1)", Vary, 'C', "  -1.5"},
        {"STR(123456, 5)", Vary, 'C', "*****"},
        {"STR(QTY, 3)", Vary, 'C', " 12"},
        {"STR(1, 0)", Vary, 'C', ""},
        {"STR(7, 130)", Vary, 'C', std::string(129, ' ') + "7"},
        {"SPACE(3)", Vary, 'C', "   "},
        {"SPACE(0)", Vary, 'C', ""},
        {"DESCEND('AB')", Vary, 'C',
         std::string{static_cast<char>(255 - 'A'), static_cast<char>(255 - 'B')}},
        {"IIF(.T., 'yes', 'no')", Vary, 'C', "yes"},
        {"IIF(.F., 'yes', 'no')", Vary, 'C', "no"},
        {"IIF(QTY > 100, 'big', NAME)", Vary, 'C', "Smith     "},
        {"DEL()", Vary, 'C', " "},
        {"DEL()", Vary, 'C', "*", 2},
        {"TWO->CODE + NAME", Vary, 'C', "AB12Smith     "},
        {"\"It's\"", Vary, 'C', "It's"},
    });
}

// Powers group from the left: 2^3^2 is 8^2 = 64, not 512. Text equality looks only at the right
// operand's length, so 'ABC' = 'AB' and 'X' = '' are true, but 'AB' = 'ABC' is not. .NOT. takes in
// the whole .AND. behind it: .NOT. .F. .AND. .F. is true. A numeric field alone stays text of type
// 'n'; arithmetic turns it into a double of type 'N'.
TEST_F(ExprEval, NumbersAndLogicals) {
    check({
        {"2^3^2", Vary, 'N', num(64)},
        {"2**3", Vary, 'N', num(8)},
        {"7 / 2", Vary, 'N', num(3.5)},
        {"10 - 2 - 3", Vary, 'N', num(5)},
        {"2 * 3 + 4", Vary, 'N', num(10)},
        {"2 + 3 * 4", Vary, 'N', num(14)},
        {"QTY * 2", Vary, 'N', num(24)},
        {"QTY + AMOUNT", Vary, 'N', num(10.5)},
        {"RATE * 2", Vary, 'N', num(5)},
        {"LEN(NAME)", Vary, 'N', num(10)},
        {"LEN(TRIM(NAME))", Vary, 'N', num(5)},
        {"LEN('')", Vary, 'N', num(0)},
        {"VAL('12.5')", Vary, 'N', num(12.5)},
        {"VAL(' -3x')", Vary, 'N', num(-3)},
        {"VAL('abc')", Vary, 'N', num(0)},
        {"IIF(QTY > 100, 1, 2)", Vary, 'N', num(2)},
        {"RECNO()", Vary, 'N', num(1)},
        {"RECNO()", Vary, 'N', num(2), 2},
        {"RECCOUNT()", Vary, 'N', num(2)},
        {"QTY", Vary, 'n', "   12"},
        {"'AB' $ 'XABY'", Vary, 'L', logical(1)},
        {"'' $ 'XY'", Vary, 'L', logical(1)},
        {"'' $ ''", Vary, 'L', logical(1)},
        {"'XYZ' $ 'XY'", Vary, 'L', logical(0)},
        {"'BY' $ 'XABY'", Vary, 'L', logical(1)},
        {"'ABC' = 'AB'", Vary, 'L', logical(1)},
        {"'AB' = 'ABC'", Vary, 'L', logical(0)},
        {"'AB' < 'ABC'", Vary, 'L', logical(1)},
        {"'ABC' >= 'AB'", Vary, 'L', logical(1)},
        {"'AB' <= 'ABC'", Vary, 'L', logical(1)},
        {"'B' > 'A'", Vary, 'L', logical(1)},
        {"'a' > 'B'", Vary, 'L', logical(1)},
        {"'' = 'X'", Vary, 'L', logical(0)},
        {"'X' = ''", Vary, 'L', logical(1)},
        {"1 <> 1", Vary, 'L', logical(0)},
        {"1 = 1", Vary, 'L', logical(1)},
        {"2 > 1 .AND. 1 < 2", Vary, 'L', logical(1)},
        {"1 >= 2 .OR. 2 <= 1", Vary, 'L', logical(0)},
        {"QTY > 10", Vary, 'L', logical(1)},
        {"QTY = 12", Vary, 'L', logical(1)},
        {"AMOUNT < 0", Vary, 'L', logical(1)},
        {"FLAG", Vary, 'L', logical(1)},
        {"FLAG", Vary, 'L', logical(0), 2},
        {"FLAG = .T.", Vary, 'L', logical(1)},
        {"FLAG <> .T.", Vary, 'L', logical(0)},
        {".NOT. FLAG", Vary, 'L', logical(0)},
        {".NOT. .F. .AND. .F.", Vary, 'L', logical(1)},
        {".F. .AND. .NOT. .F.", Vary, 'L', logical(0)},
        {"1 = 1 = .T.", Vary, 'L', logical(1)},
        {"DELETED()", Vary, 'L', logical(0)},
        {"DELETED()", Vary, 'L', logical(1), 2},
        {"UPPER(NAME) = 'SMITH' .AND. QTY > 10", Vary, 'L', logical(1)},
        {"UPPER(NAME) = 'SMITH' .AND. QTY > 10", Vary, 'L', logical(0), 2},
    });

    // "<>" and "#" give the comparison value itself for true.
    ASSERT_EQ(d4go(1), 0);
    // One pair for each kind of operand: texts, numbers, logicals and dates, D2 being blank in
    // record 1.
    const char *unequal[] = {"'A' <> 'B'", "'A' # 'C'", "2 <> 1", "FLAG <> .F.", "D1 <> D2"};
    for (const char *text : unequal) {
        const char *r = run(text, Vary);
        ASSERT_NE(r, nullptr) << text;
        EXPECT_EQ(e4type(), 'L') << text;
        int16_t v;
        // Copied out, since the result is a char pointer with no promise of alignment for an
        // integer.
        std::memcpy(&v, r, 2);
        // No more than "not zero" is asked, so code that uses such a result must not compare it
        // with 1.
        EXPECT_NE(v, 0) << text;
    }
}

// Numeric fields as text and as numbers, and the key forms of e4string.
TEST_F(ExprEval, NumericFieldsAndKeyForms) {
    // Computed numbers and constants get 17 places with two decimals and leading zeros; 0.004
    // rounds to zero. 10^14 has 15 digits before the point and would need 18 places, so it becomes
    // 17 stars. A field keeps its own width and decimals instead, as "012.50" for AMOUNT.
    const std::string key_12_50 = "00000000000012.50";
    check({
        {"AMOUNT", Vary, 'n', " -1.50"},
        {"AMOUNT", String, 'n', complemented("001.50")},
        {"AMOUNT", String, 'n', "012.50", 2},
        {"QTY", String, 'n', "00012"},
        {"RATE", String, 'n', complemented("000.125"), 2},
        {"12.5", String, 'n', key_12_50},
        {"-12.5", String, 'n', complemented(key_12_50)},
        {"0.004", String, 'n', "00000000000000.00"},
        {"QTY * 1000", String, 'n', "00000000012000.00"},
        {"10^14", String, 'n', std::string(17, '*')},
        {"NAME", String, 'C', "Smith     "},
        {"FLAG", String, 'L', logical(1)},
        {"D1", String, 'D', "19950321"},
        {"D1 + 1", String, 'D', "19950322"},
    });

    // e4exec reads the field text as a double; the length stays the width.
    const char *r = run("AMOUNT", Exec);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(e4type(), 'N');
    // The value takes eight bytes, but the length reported is that of the field, so it can't be
    // used to copy the double.
    EXPECT_EQ(e4length(), 6);
    double d;
    std::memcpy(&d, r, 8);
    EXPECT_EQ(d, -1.5);
    // A decimal point in the stored text's place is forced.
    D4TABLE *t = d4ptr();
    F4REF amount = f4ref("AMOUNT");
    // Six characters without a point, put straight into the record. With two decimals the point
    // belongs at index 3, so it replaces the "2" and the result reads "  1.34".
    std::memcpy(f4ptr(amount), "  1234", 6);
    r = run("AMOUNT", Vary);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(bytes(r, 6), "  1.34");
    // AMOUNT starts behind the deletion flag, the 10 characters of NAME and the 5 of QTY, at
    // offset 16.
    EXPECT_EQ(std::string(t->record + 1 + 10 + 5, 6), "  1234");  // the record is untouched
}

TEST_F(ExprEval, Dates) {
    const std::string today = local_date(0);
    double day_1995_03_21 = 0;
    // The expected day number comes from the engine's own conversion. Type 'd' is such a number in
    // a double, type 'D' eight characters of text. A blank date counts as 1.0E100: adding or
    // subtracting a few days is lost at that size, so D2 + 1 is still blank, and every real date
    // is less than it. Across the leap day, D1 - D2 in record 2 is 2451604 - 2451545 = 59.
    ASSERT_EQ(c4dt_julian("19950321", &day_1995_03_21), 0);
    check({
        {"D1 + 0", Vary, 'd', num(day_1995_03_21)},
        {"D2 + 0", Vary, 'd', num(1.0E100)},
        {"D2 - 1", Vary, 'd', num(1.0E100)},
        {"D2 - D2", Vary, 'N', num(0)},
        {"D1", Vary, 'D', "19950321"},
        {"D1", Exec, 'D', "19950321"},
        {"D2", Exec, 'D', "        "},
        {"D2 + 1", Exec, 'D', "        "},
        {"D2 - 30", Exec, 'D', "        "},
        {"D1 + 30", Exec, 'D', "19950420"},
        {"D1 - 21", Exec, 'D', "19950228"},
        {"D1 + 365", Exec, 'D', "19960320"},
        {"D1 - D2", Vary, 'N', num(2451604 - 2451545), 2},
        {"D1 + 1", Exec, 'D', "20000301", 2},
        {"DTOS(D1)", Vary, 'C', "19950321"},
        {"DTOS(D1 + 1)", Vary, 'C', "19950322"},
        {"DTOS(D2)", Vary, 'C', "        "},
        {"DTOS(D2 + 1)", Vary, 'C', "        "},
        {"DTOC(D1)", Vary, 'C', "03/21/95"},
        {"DTOC(D1 + 1)", Vary, 'C', "03/22/95"},
        {"DTOC(D2)", Vary, 'C', "  /  /  "},
        {"DAY(D1)", Vary, 'N', num(21)},
        {"MONTH(D1)", Vary, 'N', num(3)},
        {"YEAR(D1)", Vary, 'N', num(1995)},
        {"DAY(D2)", Vary, 'N', num(0)},
        {"YEAR(D2 + 1)", Vary, 'N', num(0)},
        {"STOD('19950321')", Exec, 'D', "19950321"},
        {"STOD('20000229') - STOD('19991231')", Vary, 'N', num(60)},
        {"CTOD('03/21/95')", Exec, 'D', "19950321"},
        {"CTOD('12/31/99') + 1", Exec, 'D', "20000101"},
        {"D1 < D2", Vary, 'L', logical(1)},
        {"D1 > D2", Vary, 'L', logical(0)},
        {"D1 = STOD('19950321')", Vary, 'L', logical(1)},
        {"IIF(FLAG, D1, D2)", Exec, 'D', "19950321"},
        {"DATE() - DATE()", Vary, 'N', num(0)},
        {"DTOS(DATE())", Vary, 'C', today},
        {"DTOS(D1) + STR(AMOUNT, 10, 2)", Vary, 'C', "19950321     -1.50"},
    });
    // DATE() + 1 is a day number; e4exec writes tomorrow's date (read the
    // clock on both sides in case the day changes meanwhile).
    const std::string before = local_date(1);
    const char *r = run("DATE() + 1", Exec);
    const std::string after = local_date(1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(e4type(), 'D');
    EXPECT_EQ(e4length(), 8);
    // If midnight passes between the two clock readings, either date is right.
    EXPECT_TRUE(bytes(r, 8) == before || bytes(r, 8) == after) << bytes(r, 8);

    r = run("TIME()", Vary);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(e4type(), 'C');
    ASSERT_EQ(e4length(), 8);
    const std::string time_text = bytes(r, 8);
    // The time itself moves on, so only the form "hh:mm:ss" is checked: colons at 2 and 5, digits
    // elsewhere.
    for (int i = 0; i < 8; ++i) {
        if (i == 2 || i == 5) {
            EXPECT_EQ(time_text[i], ':') << time_text;
        } else {
            EXPECT_TRUE(time_text[i] >= '0' && time_text[i] <= '9') << time_text;
        }
    }
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(ExprEval, MemoFields) {
    check({
        {"NOTES", Vary, 'C', ""},
        {"NOTES", Vary, 'C', test_memo(), 2},
        {"'memo' $ NOTES", Vary, 'L', logical(1), 2},
        {"LEN(NOTES)", Vary, 'N', num(static_cast<double>(std::strlen(test_memo()))), 2},
        {"UPPER(LEFT(NOTES, 5))", Vary, 'C', "HELLO", 2},
    });
    // Evaluating the memo leaves a changed record image as it is.
    ASSERT_EQ(d4go(2), 0);
    // Changes the record in memory without writing it, so a re-read from disk during the
    // evaluation would bring the old name back.
    f4r_str(f4ref("NAME"), "changed");
    const char *r = run("NOTES", Vary);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(f4str(f4ref("NAME"))), "changed   ");
    // Still marked as changed: the evaluation has neither written the record nor dropped the mark.
    EXPECT_EQ(d4ptr()->changed, 1);
    // Stores the pending change before the checks below move to other records.
    ASSERT_EQ(d4write(2), 0);

    // A block-header entry reads the same way.
    const F4REF notes = f4ref("NOTES");
    const std::string text = "written with the block-header layout";
    ASSERT_EQ(m4write(notes, 1, text.c_str(), static_cast<int16_t>(text.size())),
              static_cast<int16_t>(text.size()));
    // Record 2 is read again to see that the new memo of record 1 has left it alone.
    check({{"NOTES", Vary, 'C', text}, {"NOTES", Vary, 'C', test_memo(), 2}});

    // In either layout a memo fits as long as it leaves room for the
    // terminator in the work area; one byte more fails with 540.
    const int size = kv::engine().expr_work_size;
    // One memo length on either side of the limit, for each of the two layouts.
    struct Fit {
        bool block_header;
        int length;
        bool fits;
    };
    // A memo of size - 1 bytes and its terminator fill the work area exactly; size bytes leave no
    // room for the terminator.
    const Fit fits[] = {
        {true, size - 1, true}, {true, size, false}, {false, size - 1, true}, {false, size, false}};
    for (const Fit &c : fits) {
        SCOPED_TRACE(testing::Message() << c.block_header << " " << c.length);
        const std::string memo(static_cast<size_t>(c.length), 'm');
        // The memo routines take a 16-bit length, so the work area must stay within 32767 bytes
        // for these cases.
        const auto length = static_cast<int16_t>(memo.size());
        ASSERT_EQ(c.block_header ? m4write(notes, 1, memo.c_str(), length)
                                 : m3write(notes, 1, memo.c_str(), length),
                  length);
        ASSERT_EQ(d4go(1), 0);
        // Cleared after the write and the move, so the 540 can only come from the evaluation.
        errors.clear();
        if (c.fits) {
            check({{"NOTES", Vary, 'C', memo}});
        } else {
            EXPECT_EQ(run("NOTES", Vary), nullptr);
            EXPECT_EQ(errors.numbers, std::vector<int16_t>{540});
        }
    }
    errors.clear();
    EXPECT_NE(run("LEN(NAME)", Vary), nullptr);  // the next evaluation is unaffected
    EXPECT_TRUE(errors.numbers.empty());
}

// Failures: a null result, the number reported once where there is one.
TEST_F(ExprEval, Failures) {
    const int size = kv::engine().expr_work_size;
    // As many characters as the work area has bytes, which is one too many once the terminator is
    // added.
    const std::string fill = std::to_string(size);
    // Replaces the outer Case within this test. An empty list of numbers means that the result is
    // null and nothing is reported.
    struct Case {
        std::string text;
        std::vector<int16_t> numbers;
    };
    // Blank, short and impossible dates give 515; 1995 has no February 29. LEFT and RIGHT fail
    // with 540 on the length asked for, although 'ABC' would give three characters. Negative
    // lengths fail without a number, and a failing operand takes the whole expression with it, as
    // in 'x' + SPACE(-5).
    const Case cases[] = {
        {"STOD('        ')", {515}},
        {"STOD('19950229')", {515}},
        {"STOD('1995')", {515}},
        {"CTOD('  /  /  ')", {515}},
        {"CTOD('13/01/95')", {515}},
        {"CTOD('')", {515}},
        {"SPACE(" + fill + ")", {540}},
        {"SPACE(" + std::to_string(size - 1) + ") + 'AB'", {540}},
        {"UPPER(SPACE(" + fill + "))", {540}},
        {"DESCEND(SPACE(" + fill + "))", {540}},
        {"SPACE(100000)", {540}},
        {"STR(1, " + fill + ")", {540}},
        {"LEFT('ABC', " + std::to_string(size + 1) + ")", {540}},
        {"RIGHT('ABC', " + std::to_string(size + 1) + ")", {540}},
        {"SPACE(" + std::to_string(size / 2) + ") + SPACE(" + std::to_string(size / 2) + ")",
         {540}},
        {"SPACE(-1)", {}},
        {"LEFT('ABC', -1)", {}},
        {"SUBSTR('ABC', 2, -1)", {}},
        {"STR(1, -1)", {}},
        {"'x' + SPACE(-5)", {}},
    };
    for (const Case &c : cases) {
        errors.clear();
        EXPECT_EQ(run(c.text.c_str(), Exec), nullptr) << c.text;
        // The whole list is compared, so a number reported twice fails as well.
        EXPECT_EQ(errors.numbers, c.numbers) << c.text;
    }
    // Exactly filling the work area (result and its terminator) works.
    const std::string full = "SPACE(" + std::to_string(size - 1) + ")";
    errors.clear();
    ASSERT_NE(run(full.c_str(), Vary), nullptr);
    EXPECT_EQ(e4length(), size - 1);
    EXPECT_TRUE(errors.numbers.empty());
    // A failed parse makes e4eval fail; a good one gives the e4exec form.
    EXPECT_EQ(e4eval("NOSUCH"), nullptr);
    // e4eval parses and evaluates in one call, and its result is the date as text, not the day
    // number that e4vary gives.
    const char *r = e4eval("D1 + 1");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(bytes(r, 8), "19950322");
    EXPECT_EQ(e4type(), 'D');
}

// Programs not made by the parser: the evaluator keeps to its 20 slots and
// reports a result length that differs from the bytes in use.
TEST_F(ExprEval, HandMadePrograms) {
    // Writes a program in the evaluator's own form: a fixed start of seven bytes, the constants,
    // the additions and a closing -1. Each addition turns two values into one, so n constants need
    // n - 1 of them to leave a single result.
    auto program = [](int constants, int adds) {
        std::string p;
        auto word = [&p](int16_t w) {
            // Low byte first, so -1 becomes two bytes of 0xFF.
            p.push_back(static_cast<char>(w & 0xFF));
            p.push_back(static_cast<char>((w >> 8) & 0xFF));
        };
        word(6);
        word(1);
        p.push_back('\0');
        word(-1);
        for (int i = 0; i < constants; ++i) {
            // The word 7 announces a constant, whose eight bytes follow directly, so each one
            // takes ten bytes.
            word(7);
            p += num(1);
        }
        for (int i = 0; i < adds; ++i) word(26);
        word(-1);
        return p;
    };
    errors.clear();
    // The constants all come before the first addition, so 19 values would have to be held at
    // once, which is one more than fits.
    std::string p = program(19, 18);
    EXPECT_EQ(e4vary(p.data()), nullptr);
    EXPECT_EQ(errors.numbers, std::vector<int16_t>{540});

    errors.clear();
    // The largest program of this kind that runs: 18 ones added up give 18.
    p = program(18, 17);
    const char *r = e4vary(p.data());
    ASSERT_NE(r, nullptr);
    double d;
    std::memcpy(&d, r, 8);
    EXPECT_EQ(d, 18.0);
    EXPECT_TRUE(errors.numbers.empty());

    errors.clear();
    // Two constants and no addition leave 16 bytes in use where the result has 8. Unlike the
    // overflow above, 950 comes along with a result that isn't null.
    p = program(2, 0);
    r = e4vary(p.data());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(e4length(), 8);
    EXPECT_EQ(errors.numbers, std::vector<int16_t>{950});
}

// A program compiled against a table that was closed since fails cleanly.
TEST_F(ExprEval, ClosedTable) {
    char *compiled = nullptr;
    ASSERT_GT(e4parse("TWO->CODE", &compiled), 0);
    // d4close closes the current table, so TWO is selected first; d4select returns the table that
    // was current before.
    ASSERT_EQ(d4select(two_ref), test_ref);
    ASSERT_EQ(d4close(), 0);
    errors.clear();
    EXPECT_EQ(e4vary(compiled), nullptr);
    EXPECT_EQ(errors.numbers, std::vector<int16_t>{500});
    // The program belongs to the caller and has to be freed even though its table is gone.
    h4free_memory(compiled);
}

}  // namespace
