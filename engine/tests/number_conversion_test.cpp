// Number and text conversions: decimal text to numbers, fixed-width number
// text, picture rearrangement, numeric key text and blank trimming.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kvengine.h"

namespace {

// The length of expected must equal the absolute value of width, because the test takes both the
// compared range and the position of its guard byte from it.
struct LtoaCase {
    int32_t value;
    int16_t width;
    const char *expected;
};

TEST(C4ltoa, WritesExactlyTheWidth) {
    const LtoaCase cases[] = {
        {-42, 5, "  -42"},
        {42, -6, "000042"},
        {123456, 5, "*****"},
        {-1234, 4, "****"},  // no room for the sign
        {0, 3, "  0"},
        {7, 1, "7"},
        {-7, 2, "-7"},
        {-5, -3, "***"},  // zero-padded form has no blank for the sign
        {INT32_MIN, 11, "-2147483648"},
        {INT32_MIN, 10, "**********"},
        {INT32_MAX, -12, "002147483647"},
    };
    for (const auto &c : cases) {
        char buffer[16];
        // The fill shows where writing stopped: for -42 in width 5 the text takes bytes 0 to 4 and
        // byte 5 must still be X, so even a terminating NUL would fail.
        memset(buffer, 'X', sizeof buffer);
        c4ltoa(c.value, buffer, c.width);
        const size_t n = strlen(c.expected);
        EXPECT_EQ(std::string(buffer, n), c.expected) << c.value << " width " << c.width;
        EXPECT_EQ(buffer[n], 'X') << "wrote past the width for " << c.value;
    }
    // Width 0 leaves no character to write, so the first byte must survive too.
    char untouched[2] = {'X', 'X'};
    c4ltoa(5, untouched, 0);
    EXPECT_EQ(untouched[0], 'X');
}

// expected is a std::string because the rows for the upper width limit build their 128 characters
// at run time.
struct DtoaCase {
    double value;
    int16_t width;
    int16_t decimals;
    std::string expected;
};

TEST(C4dtoa, LaysOutRoundedNumbersRightAligned) {
    const DtoaCase cases[] = {
        {123.456, 8, 2, "  123.46"},
        {-123.456, 8, 2, " -123.46"},
        {0.5, 4, 1, " 0.5"},
        {123456, 5, 0, "*****"},
        {1234.5, 6, 1, "1234.5"},
        {1234.5, 5, 1, "*****"},
        {-0.5, 3, 1, "-.5"},  // one integer position: the sign takes it
        {0.5, 3, 1, "0.5"},
        {0.05, 6, 3, " 0.050"},
        {-0.05, 6, 3, "-0.050"},
        {0.5, 3, 2, ".50"},   // no integer position at all
        {-0.5, 3, 2, "***"},  // and so no room for the sign
        {42, -5, 0, "   42"},
        {0.25, 5, 20, ".2500"},   // decimals limited to width - 1
        {9.96, 4, 1, "10.0"},     // rounding carries into a new digit
        {-0.001, 5, 2, " 0.00"},  // rounds to zero, which has no sign
        {0, 1, 0, "0"},
        {-3, 1, 0, "*"},
        {-3, 2, 0, "-3"},
        {1e300, 10, 0, "**********"},
        {std::nan(""), 4, 0, "****"},
        {std::numeric_limits<double>::infinity(), 3, 0, "***"},
        {1.0 / 3.0, 20, 18, "   0.333333333333333"},  // at most 15 decimals
        {5, 0, 0, ""},
        {5, 200, 0, std::string(127, ' ') + "5"},  // width at most 128
        {-5, 200, 2, std::string(123, ' ') + "-5.00"},
    };
    for (const auto &c : cases) {
        // Comparing whole strings checks the length as well, so the returned text has to end right
        // after the width, and width 0 has to give an empty string.
        EXPECT_EQ(std::string(c4dtoa(c.value, c.width, c.decimals)), c.expected)
            << c.value << " width " << c.width << " decimals " << c.decimals;
    }
}

TEST(C4dtoa, ReadsBackThroughC4atod) {
    // No value has more than four decimals or needs more than 20 characters, so the text loses
    // nothing; 1e12 is the longest with 18. A value with a fifth decimal would be rounded and
    // fail.
    const double values[] = {0.0, 1.0, -1.0, 3.25, -98765.4321, 1e12, 123456789.125};
    for (double v : values) {
        const char *text = c4dtoa(v, 20, 4);
        EXPECT_DOUBLE_EQ(c4atod(text, 20), v) << text;
    }
}

// text may hold a NUL, and length is passed on its own, so a row can cut the text short or give a
// zero or negative length.
struct AtodCase {
    std::string text;
    int16_t length;
    double expected;
};

// Scanning stops at the first character that cannot extend the number, at a NUL, or at the length.
// In the last row 49 of the 60 characters count, a 1 and 48 zeros, which gives 1e48.
TEST(C4atod, ReadsTheLongestNumberPrefix) {
    const AtodCase cases[] = {
        {"  123.45", 8, 123.45},
        {"-1.5e3xyz", 9, -1500.0},
        {"+2.5", 4, 2.5},
        {"12.5", 2, 12.0},  // the length cuts the text
        {"abc", 3, 0.0},
        {"1e", 2, 1.0},  // an exponent needs digits
        {"2E-2", 4, 0.02},
        {"   ", 3, 0.0},
        {".5", 2, 0.5},
        {"-", 1, 0.0},
        {"1.2.3", 5, 1.2},
        {std::string("12\0 34", 6), 6, 12.0},
        {"5", 0, 0.0},
        {"5", -3, 0.0},
        {"1e-400", 6, 0.0},
        {"1" + std::string(59, '0'), 60, 1e48},  // only 49 characters count
    };
    for (const auto &c : cases) {
        EXPECT_DOUBLE_EQ(c4atod(c.text.data(), c.length), c.expected) << c.text;
    }
    // Too large an exponent gives infinity, whereas the 1e-400 row above sinks to zero. For the
    // negative text only the sign is checked.
    EXPECT_TRUE(std::isinf(c4atod("1e400", 5)));
    EXPECT_LT(c4atod("-1e400", 6), 0.0);
}

// One expected value serves both functions: c4atol must return it whole, c4atoi only its low 16
// bits.
struct AtoiCase {
    std::string text;
    int16_t length;
    int32_t expected;
};

TEST(C4atoi, ReadsSignedIntegers) {
    const AtoiCase cases[] = {
        {" 123", 4, 123},      {"-42x", 4, -42},
        {"+7", 2, 7},          {"12345", 3, 123},
        {"  ", 2, 0},          {"1.9", 3, 1},
        {"- 5", 3, 0},         {"70000", 5, 70000},
        {"-70000", 6, -70000}, {std::string(126, ' ') + "12", 200, 1},  // only 127 characters count
        {"5", -1, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c4atol(c.text.data(), c.length), c.expected) << c.text;
        // The 16-bit result wraps and does not saturate: 70000 becomes 4464 and -70000 becomes
        // -4464.
        EXPECT_EQ(c4atoi(c.text.data(), c.length), static_cast<int16_t>(c.expected & 0xFFFF))
            << c.text;
    }
}

// A target letter that also occurs in the source picture is replaced by the source character at
// that letter's position; other characters are copied as they are. In X-D the D takes the first
// day digit, 2, while X and the dash stay.
TEST(C4encode, RearrangesByPictureLetters) {
    struct Case {
        const char *source, *target_picture, *source_picture, *expected;
    } cases[] = {
        {"19950321", "MM/DD/YY", "CCYYMMDD", "03/21/95"},
        {"19950321", "YYYY", "CCYYMMDD", "95YY"},  // a longer target run keeps its letters
        {"0321", "DD/M", "MMDD", "21/0"},          // a longer source run is skipped
        {"19950321", "X-D", "CCYYMMDD", "X-2"},
        {"19950321", "CCYYMMDD", "CCYYMMDD", "19950321"},
        {"1995", "MM/DD/CCYY", "CCYYMMDD", "MM/DD/1995"},  // source shorter than its picture
    };
    for (const auto &c : cases) {
        char out[32];
        // With the buffer full of X, the string comparison passes only if c4encode ends its output
        // with a NUL itself.
        memset(out, 'X', sizeof out);
        c4encode(out, c.source, c.target_picture, c.source_picture);
        EXPECT_STREQ(out, c.expected) << c.target_picture;
    }
}

// Subtracting from 92 reverses the digit order: '0' (48) becomes 44 and '9' (57) becomes 35, both
// below '0', while the point (46) maps to itself.
std::string complemented(std::string text) {
    for (char &c : text) c = static_cast<char>(92 - static_cast<unsigned char>(c));
    return text;
}

// Blanks and the minus sign become zeros and the length stays the same; a negative number is then
// complemented as a whole. So " -12.50" first turns into "0012.50", and only its complement still
// tells that it was negative.
TEST(C4clip, MakesNumericKeyText) {
    struct Case {
        std::string text, expected;
    } cases[] = {
        {" -12.50", complemented("0012.50")},
        {"  12.50", "0012.50"},
        {"123", "123"},
        {"   ", "000"},
        {"-", complemented("0")},
    };
    for (const auto &c : cases) {
        std::string text = c.text;
        EXPECT_EQ(c4clip(text.data(), static_cast<int16_t>(text.size())), 0);
        EXPECT_EQ(text, c.expected) << '"' << c.text << '"';
    }
    std::string untouched = "-1";
    c4clip(untouched.data(), 0);
    EXPECT_EQ(untouched, "-1");
}

// The values must stay in strictly ascending order, since only neighbours are compared. Width 8
// just holds -1000.50, and equal widths keep the decimal points aligned, which a character by
// character comparison relies on. Of -12.25 and -12.00 the complement makes the larger magnitude
// sort first.
TEST(C4clip, KeysSortInNumericOrder) {
    const double values[] = {-1000.5, -12.25, -12.0, -3.0, -0.75, 0.0, 0.5, 3.0, 12.25, 999.0};
    std::vector<std::string> keys;
    for (double v : values) {
        std::string key = c4dtoa(v, 8, 2);
        c4clip(key.data(), static_cast<int16_t>(key.size()));
        keys.push_back(key);
    }
    for (size_t i = 1; i < keys.size(); ++i) {
        EXPECT_LT(keys[i - 1], keys[i]) << values[i - 1] << " against " << values[i];
    }
}

// Within a positive size the last byte always ends up as NUL, so a full buffer loses its final
// character. Trimming works back from the first NUL, if there is one: bytes behind it stay,
// trailing blanks before it become NULs, and inner blanks remain.
TEST(C4trim_n, EndsTheTextBeforeTrailingBlanks) {
    struct Case {
        std::string buffer;
        int16_t size;
        std::string expected;  // the whole buffer afterwards
    } cases[] = {
        {std::string("AB  \0xyzab", 10), 10, std::string("AB\0\0\0xyzab", 10)},
        {"ABCDEFGHIJ", 10, std::string("ABCDEFGHI\0", 10)},
        {"     ", 5, std::string(5, '\0')},
        {"A B ", 4, std::string("A B\0", 4)},
        {"AB  ", 0, "AB  "},
        {"AB  ", -2, "AB  "},
    };
    for (const auto &c : cases) {
        // The size never covers the added byte, so a changed # means a write past the end. The
        // std::string comparison also sees the bytes behind embedded NULs.
        std::string buffer = c.buffer + "#";  // a byte beyond the size
        c4trim_n(buffer.data(), c.size);
        EXPECT_EQ(buffer, c.expected + "#") << c.buffer;
    }
}

}  // namespace
