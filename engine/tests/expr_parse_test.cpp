// The expression parser: compiled programs byte for byte, the choice of
// operator variants, the grammar's corners, the errors and the limits.
#include <cstring>
#include <string>
#include <vector>

#include "engine_state.h"
#include "expr_internal.h"
#include "expr_test_support.h"

using namespace exprtest;

namespace {

// Appends a little-endian word or a double to an expected byte image.
void put(std::vector<uint8_t> &b, int16_t w) {
    // The low byte goes first, and the cast to uint16_t keeps the shift off a negative value: 34
    // becomes 22 00 and -1 becomes FF FF in hex.
    b.push_back(static_cast<uint8_t>(w & 0xFF));
    b.push_back(static_cast<uint8_t>((static_cast<uint16_t>(w) >> 8) & 0xFF));
}
// Copies the double as the host lays it out in memory. Callers spell their words as int16_t{...}
// because a bare int literal would convert equally well to either overload and the call would be
// ambiguous.
void put(std::vector<uint8_t> &b, double d) {
    uint8_t raw[8];
    std::memcpy(raw, &d, 8);
    b.insert(b.end(), raw, raw + 8);
}

class ExprParse : public ExprTest {
  protected:
    // Parses; on success returns the items and frees the block.
    std::vector<Item> parse_items(const std::string &text) {
        // A failed parse is recorded with EXPECT, since ASSERT cannot be used in a function that
        // returns a value. The caller then gets an empty vector, so its own comparison fails too.
        // The items hold copies of the text and numbers, which is why the block can be freed
        // before they are returned.
        char *compiled = nullptr;
        const int16_t n = e4parse(text.c_str(), &compiled);
        EXPECT_GT(n, 0) << text;
        if (n <= 0) return {};
        std::vector<Item> items = items_of(compiled);
        h4free_memory(compiled);
        return items;
    }
};

TEST_F(ExprParse, CompiledFormByteForByte) {
    const std::string text = "QTY * 2";
    std::vector<uint8_t> expected;
    // The source text leads the program in the same shape as a character constant, except that its
    // length counts the terminating NUL. "QTY * 2" has 7 characters, so the length word is 8 and
    // the header takes 2 + 2 + 8 + 2 = 14 bytes. With 6 for the field, 10 for the constant, 2 for
    // the operator and 2 for the end mark, the program is 34 bytes long.
    put(expected, int16_t{6});
    put(expected, static_cast<int16_t>(text.size() + 1));
    expected.insert(expected.end(), text.begin(), text.end());
    expected.push_back(0);
    put(expected, test_ref);
    put(expected, int16_t{4});  // QTY read as a number
    put(expected, int16_t{QTY});
    put(expected, test_ref);
    put(expected, int16_t{7});
    put(expected, 2.0);
    put(expected, int16_t{34});  // "*"
    put(expected, int16_t{-1});

    char *compiled = nullptr;
    const int16_t n = e4parse(text.c_str(), &compiled);
    // The returned size includes the end mark. This has to stop the test on a mismatch, because
    // the next line uses n as the end of a range and -1 would make that range invalid.
    ASSERT_EQ(n, static_cast<int16_t>(expected.size()));
    EXPECT_EQ(std::vector<uint8_t>(compiled, compiled + n), expected);
    EXPECT_EQ(e4type(), 'N');
    h4free_memory(compiled);

    // A character constant: code, length without terminator, the bytes.
    const std::string text2 = "NAME = \"It's\"";
    expected.clear();
    put(expected, int16_t{6});
    put(expected, static_cast<int16_t>(text2.size() + 1));
    expected.insert(expected.end(), text2.begin(), text2.end());
    expected.push_back(0);
    put(expected, test_ref);
    put(expected, int16_t{0});
    put(expected, int16_t{NAME});
    put(expected, test_ref);
    put(expected, int16_t{6});
    put(expected, int16_t{4});
    for (char c : std::string("It's")) expected.push_back(static_cast<uint8_t>(c));
    put(expected, int16_t{37});
    put(expected, int16_t{-1});
    const int16_t n2 = e4parse(text2.c_str(), &compiled);
    ASSERT_EQ(n2, static_cast<int16_t>(expected.size()));
    EXPECT_EQ(std::vector<uint8_t>(compiled, compiled + n2), expected);
    h4free_memory(compiled);
    EXPECT_TRUE(errors.numbers.empty());
}

// Postfix order, binding and the variant each operator resolves to.
TEST_F(ExprParse, ProgramsAndVariants) {
    struct Case {
        const char *text;
        // Only the codes are compared here. Field numbers, tables and constant values are dropped
        // by codes_of and are checked in the next test.
        std::vector<int16_t> codes;
    };
    // Fields change code with their use: D1 is 3 alone or in DTOS, but 2 in arithmetic, and QTY is
    // 5 alone but 4 as an operand. .NOT. binds more loosely than .AND., so ".NOT. .T. .AND. FLAG"
    // negates the whole conjunction (48 before 12). Powers group from the left, so 2^3^2 is
    // (2^3)^2 = 64. In "1 = 1 = .T." the numeric comparison 38 yields a logical, which selects
    // variant 40 next. An unmatched closing bracket or a comma at the outer level ends the parse
    // without an error.
    const Case cases[] = {
        {"QTY", {5}},
        {"D1", {3}},
        {"D1 + 30", {2, 7, 28}},
        {"30 + D1", {7, 2, 27}},
        {"D1 - D2", {2, 2, 31}},
        {"D1 - 1", {2, 7, 32}},
        {"DTOS(D1)", {3, 51}},
        {"DTOS(D1 + 1)", {2, 7, 28, 52}},
        {"DAY(D1)", {2, 56}},
        {"'AB' + NAME", {6, 0, 29}},
        {"NAME - 'x'", {0, 6, 33}},
        {"'a' $ NAME", {6, 0, 36}},
        {"IIF(QTY > 1, 'x', 'y')", {4, 7, 42, 6, 6, 64}},
        {"IIF(FLAG, D1, D2)", {1, 2, 2, 67}},
        {"IIF(FLAG, QTY, 1)", {1, 4, 7, 65}},
        {".T. .AND. .NOT. FLAG", {9, 1, 12, 48}},
        {".NOT. .T. .AND. FLAG", {9, 1, 48, 12}},
        {"(.NOT. .T.) .AND. FLAG", {9, 12, 1, 48}},
        {".T. .OR. .F. .AND. FLAG", {9, 11, 1, 48, 47}},
        {"2^3^2", {7, 7, 13, 7, 13}},
        {"2**3", {7, 7, 14}},
        {"1 + 2 * 3", {7, 7, 7, 34, 26}},
        {"1 * 2 + 3", {7, 7, 34, 7, 26}},
        {"10 - 2 - 3", {7, 7, 30, 7, 30}},
        {"8 / 2 / 2", {7, 7, 35, 7, 35}},
        {"(1 + 2) * 3", {7, 7, 26, 7, 34}},
        {"1 = 1 = .T.", {7, 7, 38, 9, 40}},
        {"QTY>=1", {4, 7, 21}},
        {"QTY<=1", {4, 7, 24}},
        {"QTY<>1", {4, 7, 17}},
        {"QTY#1", {4, 7, 17}},
        {"NAME # 'x'", {0, 6, 15}},
        {"D1 <> D2", {2, 2, 18}},
        {"FLAG <> .F.", {1, 11, 19}},
        {"FLAG = .TRUE.", {1, 8, 40}},
        {"D1 = D2", {2, 2, 39}},
        {"D1 < D2", {2, 2, 46}},
        {"QTY = 1.AND.FLAG", {4, 7, 38, 1, 48}},
        {"QTY = 1.or.FLAG", {4, 7, 38, 1, 47}},
        {".t.", {9}},
        {".false.", {10}},
        {"STR(QTY)", {4, 7, 7, 70}},
        {"STR(QTY, 5)", {4, 7, 7, 70}},
        {"SUBSTR(NAME, 3)", {0, 7, 7, 71}},
        {"SUBS(NAME,1,3)", {0, 7, 7, 71}},
        {"substr(name,1,3)", {0, 7, 7, 71}},
        {"RECC()", {68}},
        {"RECNO()", {69}},
        {"DEL()", {63}},
        {"DELE()", {62}},
        {"DELETED ()", {62}},
        {"DATE() + 1", {55, 7, 28}},
        {"CTOD('01/02/95')", {6, 50}},
        {"UPPE(NAME)", {0, 73}},
        {"NOTES", {0}},
        {"RATE * 2", {4, 7, 34}},
        {"NAME) garbage after the closing bracket", {0}},
        {"NAME, more", {0}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(codes_of(parse_items(c.text)), c.codes) << c.text;
    }
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(ExprParse, ConstantsFieldsAndAliases) {
    struct Number {
        const char *text;
        double value;
    };
    // A leading sign becomes part of the constant, so "-3" must give one item holding -3.0 and no
    // operator.
    const Number numbers[] = {{"1.5", 1.5}, {".5", 0.5},     {"  42", 42.0},
                              {"-3", -3.0}, {"+7.25", 7.25}, {"007", 7.0}};
    for (const Number &n : numbers) {
        const auto items = parse_items(n.text);
        // Stops before items[0] is read, as parse_items returns an empty vector after a failure.
        ASSERT_EQ(items.size(), 1u) << n.text;
        EXPECT_EQ(items[0].code, 7) << n.text;
        EXPECT_DOUBLE_EQ(items[0].number, n.value) << n.text;
    }

    // The defaults of STR and SUBSTR.
    auto items = parse_items("STR(QTY)");
    // The four items are QTY, the width, the decimals and the operator. Omitted arguments are
    // compiled in as constants, 10 and 0 here, so the operator finds three operands however the
    // call was written.
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[1].number, 10.0);
    EXPECT_EQ(items[2].number, 0.0);
    items = parse_items("STR(QTY, 5)");
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[1].number, 5.0);
    EXPECT_EQ(items[2].number, 0.0);
    items = parse_items("SUBSTR(NAME, 3)");
    ASSERT_EQ(items.size(), 4u);
    // An omitted length becomes 32767, the largest value an int16_t can hold.
    EXPECT_EQ(items[2].number, 32767.0);

    // Either kind of quote, the other kind inside.
    items = parse_items("\"It's\"");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text, "It's");
    items = parse_items("'say \"hi\"'");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text, "say \"hi\"");
    items = parse_items("''");
    ASSERT_EQ(items.size(), 1u);
    // An empty constant still produces an item, with length 0, so it counts as an operand like any
    // other.
    EXPECT_EQ(items[0].text, "");

    // Fields carry their number and table; an alias names another table and
    // leaves the selection as it was.
    items = parse_items("two->code + name");
    // The items are CODE, NAME and the operator. The unqualified name after the alias must resolve
    // in TEST, which it can only do if the alias did not change the current table.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].table, two_ref);
    EXPECT_EQ(items[0].field, 0);
    EXPECT_EQ(items[1].table, test_ref);
    EXPECT_EQ(items[1].field, NAME);
    EXPECT_EQ(d4select(-1), test_ref);
    items = parse_items("TEST->AMOUNT");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].code, 5);
    EXPECT_EQ(items[0].field, AMOUNT);
    EXPECT_TRUE(errors.numbers.empty());
}

// The type of the whole expression, as e4type reports it after the parse.
TEST_F(ExprParse, ResultTypes) {
    struct Case {
        const char *text;
        char type;
    };
    // The case of the letter carries meaning, and it runs opposite ways for the two types. A bare
    // number field is 'n' and a computed number 'N', while a bare date field is 'D' and a computed
    // date 'd'.
    const Case cases[] = {
        {"QTY", 'n'},       {"RATE", 'n'},
        {"D1", 'D'},        {"D1 + 1", 'd'},
        {"D1 - D2", 'N'},   {"NAME", 'C'},
        {"FLAG", 'L'},      {"NOTES", 'C'},
        {"QTY * 2", 'N'},   {"DTOS(D1)", 'C'},
        {"DATE()", 'd'},    {"QTY > 1", 'L'},
        {"STR(QTY)", 'C'},  {"IIF(.T., D1, D2)", 'd'},
        {"LEN(NAME)", 'N'}, {"DEL()", 'C'},
    };
    for (const Case &c : cases) {
        char *compiled = nullptr;
        // A failure ends the test here, so e4type is not asked about a parse that produced
        // nothing. It takes no argument and must be read before the next parse.
        ASSERT_GT(e4parse(c.text, &compiled), 0) << c.text;
        EXPECT_EQ(e4type(), c.type) << c.text;
        h4free_memory(compiled);
    }
}

// Each failure reports its numbers once and returns -1 without storing.
TEST_F(ExprParse, Errors) {
    struct Case {
        const char *text;
        std::vector<int16_t> numbers;
    };
    // Numbers are listed in the order reported: 270 comes from the failed field lookup and 580
    // follows from the parser. NAME.AND.X is ten characters and is looked up as a single name,
    // dots included, whereas the eleven of NAME.AND.XY fail without a lookup. A doubled quote is
    // no escape: 'It''s' reads as two constants with no operator between them, hence 575. A blank
    // is allowed before the bracket of DELETED () but not inside RECNO( ).
    const Case cases[] = {
        {"", {580}},
        {"   ", {580}},
        {"QTY +", {580}},
        {"@", {580}},
        {"\xff", {580}},
        {"RECNO( )", {580}},
        {".NOT.", {580}},
        {"ABCDEFGHIJK", {580}},
        {"NAME.AND.X", {270, 580}},
        {"NAME.AND.XY", {580}},
        {"NOSUCH", {270, 580}},
        {"TWO->NAME", {270, 580}},
        {"TWO->", {270, 580}},
        {"NOWHERE->NAME", {500}},
        {"'It''s'", {575}},
        {"-NAME", {575}},
        {"1 2", {575}},
        {"QTY .NOT. FLAG", {575}},
        {"NAME 'x'", {575}},
        {"DE()", {570}},
        {"REC()", {570}},
        {"NOFUNC(1)", {570}},
        {"UPPERCASE(NAME)", {570}},
        {"(1 + 2", {560}},
        {"(1, 2)", {560}},
        {"UPPER(", {560}},
        {"STR(QTY,", {560}},
        {"UPPER(NAME", {520}},
        {"'abc", {590}},
        {"\"abc'", {590}},
        {"STR()", {595}},
        {"UPPER(NAME, 1)", {595}},
        {"SUBSTR(NAME)", {595}},
        {"LEFT(NAME)", {595}},
        {"DATE(1)", {595}},
        {"NAME + 1", {550}},
        {"UPPER(QTY)", {550}},
        {"QTY = '5'", {550}},
        {"NAME $ 1", {550}},
        {"1 = 2 = 3", {550}},
        {"1.AND.FLAG", {550}},
        {".NOT. NAME", {550}},
        {"D1 * 2", {550}},
        {"IIF(QTY, 1, 2)", {550}},
        {"IIF(FLAG, 1, 'x')", {550}},
    };
    for (const Case &c : cases) {
        // Reports accumulate across parses, so without this the exact comparison below would also
        // see the numbers of earlier rows.
        errors.clear();
        // The address only serves as a recognizable non-null value and is not dereferenced.
        // Starting from null would not reveal a parser that clears the pointer on failure.
        char *compiled = reinterpret_cast<char *>(&errors);  // must stay untouched
        EXPECT_EQ(e4parse(c.text, &compiled), -1) << c.text;
        EXPECT_EQ(compiled, reinterpret_cast<char *>(&errors)) << c.text;
        EXPECT_EQ(errors.numbers, c.numbers) << c.text;
        if (!errors.contexts.empty() && c.numbers.back() != 270) {
            // The context of the last report is the whole expression, not just the part that
            // failed.
            EXPECT_EQ(errors.contexts.back(), c.text) << c.text;
        }
    }
}

// The work area bounds the output (size - 128 bytes), the operator stack (64
// entries) and the pending operands (18); beyond each the parse fails with
// 540.
TEST_F(ExprParse, WorkAreaLimits) {
    // Each open bracket takes one operator stack entry while only a single operand exists, so the
    // stack limit is reached on its own.
    auto nested = [](int depth) {
        return std::string(static_cast<size_t>(depth), '(') + "1" +
               std::string(static_cast<size_t>(depth), ')');
    };
    auto pending = [](int operands) {
        std::string text;
        // Each "1+(" leaves one operand waiting for the bracket to close; three operands give
        // "1+(1+(1))". With 19 operands there are 18 plus signs and 18 brackets, 36 entries, so
        // the operator stack of 64 is not what fails.
        for (int i = 1; i < operands; ++i) text += "1+(";
        text += "1";
        text += std::string(static_cast<size_t>(operands - 1), ')');
        return text;
    };
    char *compiled = nullptr;
    struct Case {
        std::string text;
        bool ok;
    };
    // Taken from the running engine, so the cases below follow the configured size.
    const int limit = kv::engine().expr_work_size - 128;
    // "1+1+...": 10 bytes per constant and 2 per operator after the header.
    auto sum = [](int terms) {
        std::string text = "1";
        for (int i = 1; i < terms; ++i) text += "+1";
        return text;
    };
    // Output bytes of sum(terms): header (4 + text + NUL + 2), 12 per term
    // after the first, 10 for the first, 2 for the end mark.
    auto sum_bytes = [&](int terms) {
        // One term needs 20 bytes and each further term 14: two for its text and twelve for its
        // code. Addition groups from the left, so long sums do not pile up operands and only the
        // output size matters.
        return 4 + static_cast<int>(sum(terms).size()) + 1 + 2 + 10 + 12 * (terms - 1) + 2;
    };
    // Ends with the largest sum that still fits; one more term exceeds the limit by at most 14
    // bytes.
    int fits = 1;
    while (sum_bytes(fits + 1) <= limit) ++fits;
    // The source text is stored in the output, so blanks alone can exhaust it. The texts of 100000
    // characters exceed what a 16-bit length can hold, and must end in 540 rather than be accepted
    // with a wrapped length. For the run of letters this also takes precedence over the 580 an
    // overlong name normally gets.
    const Case cases[] = {
        {nested(64), true},
        {nested(65), false},
        {pending(18), true},
        {pending(19), false},
        {sum(fits), true},
        {sum(fits + 1), false},
        {std::string(static_cast<size_t>(limit), ' ') + "1", false},
        {"'" + std::string(static_cast<size_t>(limit), 'x') + "'", false},
        {std::string(100000, '('), false},
        {std::string(100000, 'A'), false},
    };
    for (const Case &c : cases) {
        errors.clear();
        compiled = nullptr;
        const int16_t n = e4parse(c.text.c_str(), &compiled);
        if (c.ok) {
            // Messages show the length instead of the text, which may run to 100000 characters.
            EXPECT_GT(n, 0) << c.text.size();
            EXPECT_TRUE(errors.numbers.empty()) << c.text.size();
            if (n > 0) h4free_memory(compiled);
        } else {
            EXPECT_EQ(n, -1) << c.text.size();
            // Must stop the test when nothing was reported, since back() on an empty vector is
            // undefined.
            ASSERT_FALSE(errors.numbers.empty()) << c.text.size();
            EXPECT_EQ(errors.numbers.back(), 540) << c.text.size();
        }
    }
}

// The table's layout is what compiled programs and the variant search rely
// on: variants of one code stand together, and no binary operator or dotted
// word is hidden behind an earlier entry whose name is a prefix of its own.
TEST(ExprOperatorTable, RunsAndPrefixOrder) {
    using kv::expr::kOperators;
    // The table holds one entry beyond kOperatorCount, an end mark with code -1.
    EXPECT_EQ(kOperators[kv::expr::kOperatorCount].code, -1);
    for (int i = 0; i < kv::expr::kOperatorCount; ++i) {
        // Neighbours are together by definition, so the search starts two entries on. If entries i
        // and j share a code, j - 1 must share it as well; checked for every j, this rules out
        // gaps. Codes a, b, a would fail at i = 0, j = 2.
        for (int j = i + 2; j < kv::expr::kOperatorCount; ++j) {
            if (kOperators[i].code == kOperators[j].code) {
                EXPECT_EQ(kOperators[j - 1].code, kOperators[i].code) << i << " " << j;
            }
        }
        EXPECT_EQ(static_cast<size_t>(kOperators[i].name_length), std::strlen(kOperators[i].name));
        // Checks both directions: the first eight entries have no routine, and every later one
        // must have one.
        EXPECT_EQ(kOperators[i].routine == nullptr, i < 8) << i;
    }
    for (int i = 8; i <= 48; ++i) {
        // Only later entries can be hidden, so a longer name has to stand before its own prefix,
        // as "**" before "*".
        for (int j = i + 1; j <= 48; ++j) {
            const auto &a = kOperators[i];
            const auto &b = kOperators[j];
            // Equal names are variants of one operator, such as the forms of "+" for numbers,
            // dates and text, and are told apart by operand type.
            if (std::strcmp(a.name, b.name) == 0) continue;
            // Comparing only the length of the earlier name gives 0 exactly when the later name
            // begins with it. With "*" ahead of "**", one character would be compared and the
            // check would fail.
            EXPECT_NE(std::strncmp(a.name, b.name, static_cast<size_t>(a.name_length)), 0)
                << a.name << " hides " << b.name;
        }
    }
}

}  // namespace
