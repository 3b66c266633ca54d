// Dates: day numbers of "CCYYMMDD" texts and back, and dates laid out by
// pictures.  std::chrono's civil calendar serves as the independent oracle.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "kvengine.h"

namespace {

// Converts between date texts and day numbers, and lays dates out by pictures and reads them back,
// mostly against tables of fixed cases. A day number is a double that counts whole days, and this
// value stands for the blank date in both directions. chrono_day supplies expected numbers from
// the standard library, so the engine is not tested against itself. The two loops over many dates
// go there and back, which ties each pair of routines together.
constexpr double kBlank = 1.0E100;

// Day number of 1 January 1970, from which std::chrono counts.
constexpr int64_t kUnixEpochDay = 2440588;

// Shifts the library's count, which is 0 on 1 January 1970, to the engine's: 1 January 2000 is day
// 10957 there and 10957 + 2440588 = 2451545 here.
double chrono_day(int y, unsigned m, unsigned d) {
    using namespace std::chrono;
    const sys_days days{year{y} / month{m} / day{d}};
    return static_cast<double>(days.time_since_epoch().count() + kUnixEpochDay);
}

// Takes exactly eight characters, because c4dt_str ends only the blank date with a NUL. The '#'
// filling makes a position that was not written show up in the result.
std::string date_text(double day_number) {
    char text[10];
    memset(text, '#', sizeof text);
    c4dt_str(text, &day_number);
    return std::string(text, 8);
}

// Century years are leap years only when 400 divides them, so 29 February is day 60 in 2000 and
// invalid in 1900. Year 0 counts as a leap year: its 1 March is 31 + 29 + 1 = 61.
TEST(C4julian, DayOfYearOrInvalid) {
    struct Case {
        int16_t year, month, day, expected;
    } cases[] = {
        {2000, 2, 29, 60},  {1900, 2, 29, -1}, {1995, 12, 31, 365}, {2000, 12, 31, 366},
        {2000, 3, 1, 61},   {1999, 3, 1, 60},  {0, 3, 1, 61},       {-1, 1, 1, -1},
        {1995, 0, 1, -1},   {1995, 13, 1, -1}, {1995, 1, 0, -1},    {1995, 4, 31, -1},
        {1995, 4, 30, 120},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c4julian(c.year, c.month, c.day), c.expected)
            << c.year << "-" << c.month << "-" << c.day;
    }
}

// Three results are told apart: 0 for a date, -1 for a text that is no date, -2 for a blank one. A
// year below 1000 counts as blank even when month and day are filled in, but "1995" alone is an
// error.
TEST(C4dt_julian, ReadsDatesBlanksAndRejects) {
    struct Case {
        const char *text;
        int16_t result;
        double day;  // expected day number when the result is 0 or -2
    } cases[] = {
        {"19991231", 0, 2451544},
        {"20000101", 0, 2451545},
        {"20000229", 0, 2451604},
        {"19000229", -1, 0},
        {"        ", -2, kBlank},
        {"09991231", -2, kBlank},
        {"    0101", -2, kBlank},
        {"19951301", -1, 0},
        {"19950230", -1, 0},
        {"19950100", -1, 0},
        {"1995", -1, 0},
        {"", -2, kBlank},
        {"10000101", 0, chrono_day(1000, 1, 1)},
        {"99991231", 0, chrono_day(9999, 12, 31)},
    };
    for (const auto &c : cases) {
        // No case expects this number, so finding it again after a -1 shows that the output was
        // left untouched.
        double day = -7.0;
        EXPECT_EQ(c4dt_julian(c.text, &day), c.result) << '"' << c.text << '"';
        EXPECT_EQ(day, c.result == -1 ? -7.0 : c.day) << '"' << c.text << '"';
    }
}

TEST(C4dt_str, WritesDatesAndTheBlankDate) {
    EXPECT_EQ(date_text(2451604), "20000229");
    EXPECT_EQ(date_text(2451545.75), "20000101");  // the fraction of a day is dropped
    EXPECT_EQ(date_text(1721426), "00010101");

    char text[10];
    memset(text, '#', sizeof text);
    const double blank = kBlank;
    c4dt_str(text, &blank);
    // Both strings are built with a length of 9 so that the NUL after the eight blanks is compared
    // too.
    EXPECT_EQ(std::string(text, 9), std::string("        \0", 9));
    EXPECT_EQ(text[9], '#');

    // Filled again because the blank date has just put a NUL at text[8], the byte checked next.
    memset(text, '#', sizeof text);
    const double real = 2451545;
    c4dt_str(text, &real);
    EXPECT_EQ(text[8], '#') << "a real date has no terminator";

    // Beyond year 9999 the year does not fit its four digits.
    EXPECT_EQ(date_text(chrono_day(9999, 12, 31) + 1).substr(0, 4), "****");
    EXPECT_EQ(date_text(1e30), "********");
    // Before year 1: year 0 still has four digits, negative years do not.
    EXPECT_EQ(date_text(1721425), "00001231");
    // Year 0 has 366 days, so this is 31 December of the year before it. Only the year turns to
    // stars; month and day are still written.
    EXPECT_EQ(date_text(1721425 - 366), "****1231");
    EXPECT_EQ(date_text(-1e9).substr(0, 4), "****");
}

TEST(C4dt_str, AgreesWithTheCivilCalendarForEveryReadableDay) {
    // The range starts at year 1000 because c4dt_julian reads earlier years as blank, so they
    // could not make the way back.
    const int64_t first = static_cast<int64_t>(chrono_day(1000, 1, 1));
    const int64_t last = static_cast<int64_t>(chrono_day(9999, 12, 31));
    using namespace std::chrono;
    year_month_day expected{year{1000} / January / 1};
    // The number and the calendar date move on together, one day a pass, for about 3.3 million
    // days; the assertions stop at the first that differs.
    for (int64_t n = first; n <= last; ++n) {
        char want[16];
        snprintf(want, sizeof want, "%04d%02u%02u", static_cast<int>(expected.year()),
                 static_cast<unsigned>(expected.month()), static_cast<unsigned>(expected.day()));
        const std::string text = date_text(static_cast<double>(n));
        ASSERT_EQ(text, want) << "day number " << n;
        double back = 0;
        ASSERT_EQ(c4dt_julian(text.c_str(), &back), 0) << text;
        ASSERT_EQ(back, static_cast<double>(n)) << text;
        // A year_month_day cannot add days itself. Going through sys_days carries the step over
        // the ends of months and years.
        expected = year_month_day{sys_days{expected} + days{1}};
    }
}

TEST(C4dt_format, FillsPictures) {
    // A run of M longer than two gives the month's name, cut or padded to the run: twelve M make
    // "March" and 7 blanks, and the picture's own blank is the eighth. YY takes the last two
    // digits of the year, and letters left over stay as they are, so YYYY gives 95YY.
    struct Case {
        const char *date, *picture;
        std::string expected;
    } cases[] = {
        {"19950321", "MM/DD/YY", "03/21/95"},
        {"19950321", "DD MMM CCYY", "21 Mar 1995"},
        {"19950321", "MMMMMMMMMMMM DD", "March" + std::string(8, ' ') + "21"},
        {"        ", "MM/DD/YY", "  /  /  "},
        {"        ", "DD MMM CCYY", std::string(11, ' ')},
        {"19950321", "CCYYMMDD", "19950321"},
        {"19950921", "MMMMMMMMM", "September"},
        {"19951521", "MMM", "Dec"},  // a month above 12 counts as 12
        {"1995-121", "MMM", "Jan"},  // a negative month counts as 1
        {"19950021", "MMM", "   "},
        {"19950321", "YYYY-MM", "95YY-03"},
        {"1995", "MM/DD/CCYY", "  /  /1995"},  // a short text counts as blank-padded
        {"19950321", "", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(std::string(c4dt_format(c.date, c.picture)), c.expected) << c.picture;
    }
}

TEST(C4dt_format, LongPictureStaysInTheBuffer) {
    const std::string picture = "MM/DD/YY" + std::string(300, 'x');
    const std::string result = c4dt_format("19950321", picture.c_str());
    // The result is cut at 129 characters: 8 of the date and 121 of the rest. The month name below
    // is cut at the same length, 5 + 124.
    EXPECT_EQ(result, "03/21/95" + std::string(121, 'x'));
    const std::string months = std::string(300, 'M');
    EXPECT_EQ(std::string(c4dt_format("19950321", months.c_str())),
              "March" + std::string(124, ' '));
}

TEST(C4dt_unformat, ReadsPictures) {
    // A part the picture lacks gets a default: month and day 01, year 1901. A part that is there
    // but blank reads as zeros, hence 19950300, and "2 " reads as 20. YY means a year of the
    // 1900s. Month names match in any case, and one that is unknown gives 00.
    struct Case {
        const char *text, *picture, *expected;
    } cases[] = {
        {"03/21/95", "MM/DD/YY", "19950321"},
        {"  /  /  ", "MM/DD/YY", "        "},
        {"21 mar 1995", "DD MMM CCYY", "19950321"},
        {"21 Xyz 1995", "DD MMM CCYY", "19950021"},
        {"21 MARCH 1995", "DD MMMMM CCYY", "19950321"},
        {"21 ju  1995", "DD MMM CCYY", "19950621"},  // the first month that matches
        {"21     1995", "DD MMM CCYY", "19950021"},  // no name is no month
        {"1995", "CCYY", "19950101"},
        {"12/31", "MM/DD", "19011231"},
        {"03/  /95", "MM/DD/YY", "19950300"},
        {"03/2", "MM/DD/YY", "19000320"},  // a short text counts as blank-padded
        {"20000229", "CCYYMMDD", "20000229"},
        {"anything", "", "        "},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(c4dt_unformat(c.text, c.picture), c.expected)
            << '"' << c.text << "\" as " << c.picture;
    }
}

TEST(C4dt_unformat, UndoesFormat) {
    // Each picture has the full year, since YY would bring 1899 back as 1999. Nine M are enough
    // for September, the longest name.
    const char *pictures[] = {"MM/DD/CCYY", "DD.MM.CCYY", "CCYY-MM-DD", "DD MMM CCYY",
                              "MMMMMMMMM DD, CCYY"};
    const char *dates[] = {"19950321", "20000229", "18991231", "20240101", "19990930"};
    for (const char *picture : pictures) {
        for (const char *date : dates) {
            const std::string shown = c4dt_format(date, picture);
            EXPECT_STREQ(c4dt_unformat(shown.c_str(), picture), date)
                << date << " shown as \"" << shown << '"';
        }
    }
}

}  // namespace
