// The statistics' own pieces: number parsing and decimal text, the exact
// sums and means, and the switch from exact distinct counts to an estimate.
#include <gtest/gtest.h>

#include "column_stats.h"

namespace {

using namespace kv::stats;

// Checks the statistics from the smallest pieces up to the finished output. Number parsing and
// decimal text are tested directly; the other tests build record images by hand, run them through
// a collector and compare the resulting figures as text. No table is opened, so each image must
// itself supply the deletion flag at byte 0 and the field from byte 1. The decoder used throughout
// returns its input, so expected text is in stored bytes.
TEST(ColumnStats, NumbersParseToScaledIntegers) {
    struct Case {
        const char *stored;
        bool ok;
        long long value;
        int scale;
    } cases[] = {
        {"   12.50", true, 1250, 2}, {"-0.125", true, -125, 3}, {"7     ", true, 7, 0},
        {"+3.", true, 3, 0},         {".5", true, 5, 1},        {"1.5E2", true, 1500, 1},
        {"     ", false, 0, 0},      {"*****", false, 0, 0},    {"12a", false, 0, 0},
        {"-", false, 0, 0},          {"1.2.3", false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        Scaled s;
        ASSERT_EQ(parse_number(c.stored, s), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(static_cast<long long>(s.value), c.value);
        EXPECT_EQ(s.scale, c.scale);
    }
    EXPECT_EQ(decimal_text(-1234, 2), "-12.34");
    EXPECT_EQ(decimal_text(5, 3), "0.005");
    EXPECT_EQ(decimal_text(-5, 3), "-0.005");
    EXPECT_EQ(decimal_text(0, 0), "0");
    const __int128 big = static_cast<__int128>(1) << 100;
    EXPECT_EQ(decimal_text(big, 0), "1267650600228229401496703205376");
}

// Record images of one number field N(8,2) at offset 1.
std::vector<std::string> number_records(const std::vector<std::string> &cells) {
    std::vector<std::string> records;
    // Cells are right-aligned in 8 bytes behind a blank deletion flag: "0.10" becomes five blanks
    // and four characters, 9 bytes in all. A cell must not exceed 8 characters, or the unsigned
    // subtraction wraps.
    for (const std::string &c : cells) records.push_back(" " + std::string(8 - c.size(), ' ') + c);
    return records;
}

// Runs one column through a fresh collector, so no state carries over between calls. A small limit
// lets a test reach the estimate with few records.
Figures figures_of(const Column &column, const std::vector<std::string> &records,
                   size_t limit = kDistinctLimit) {
    Collector collector({column}, limit);
    for (const std::string &r : records) collector.add(r.data());
    return collector.figures([](std::string_view s) { return std::string(s); }).at(0);
}

TEST(ColumnStats, SumsAndMeansAreExact) {
    const Column amount{"AMOUNT", 'N', 8, 2, 1};
    // 0.10 + 0.20 + 0.30 in floating point is 0.6000000000000001.
    Figures f = figures_of(amount, number_records({"0.10", "0.20", "0.30", "", "*****"}));
    EXPECT_EQ(f.records, 5);
    EXPECT_EQ(f.blanks, 2);
    EXPECT_EQ(f.sum, "0.60");
    // The divisor is the three values, not the five records: 0.60 / 3 is 0.2000, while dividing by
    // 5 would give 0.1200. The text has the sum's two decimals plus kMeanExtraDecimals.
    EXPECT_EQ(f.mean, "0.2000");
    EXPECT_EQ(f.minimum, "0.10");
    EXPECT_EQ(f.maximum, "0.30");
    // The mean rounds half away from zero, on both sides of zero.
    EXPECT_EQ(figures_of(amount, number_records({"-0.01", "-0.02", "0.00"})).mean, "-0.0100");
    // The sum -0.01 over 8 values is a tie at four decimals; rounding half to even or toward zero
    // would give -0.0012 instead.
    EXPECT_EQ(figures_of(amount, number_records({"-0.01", "0.00", "0.00", "0.00", "0.00", "0.00",
                                                 "0.00", "0.00"}))
                  .mean,
              "-0.0013");  // -0.00125
    // 1.5 and 1.50 are one value; a value with more decimals raises the scale.
    f = figures_of(amount, number_records({"1.5", "1.50", "0.125"}));
    EXPECT_EQ(f.distinct, 2);
    // At three decimals the values are 1500, 1500 and 125, which add up to 3125. The maximum is
    // shown at that same raised scale, hence "1.500" below.
    EXPECT_EQ(f.sum, "3.125");
    EXPECT_EQ(f.minimum, "0.125");
    EXPECT_EQ(f.maximum, "1.500");
}

TEST(ColumnStats, DistinctTurnsToAnEstimatePastTheLimit) {
    const Column code{"CODE", 'C', 8, 0, 1};
    std::vector<std::string> records;
    for (int i = 0; i < 50000; ++i) {
        char cell[16];
        // The remainder makes the last 10,000 records repeat the first 10,000 values, so 50,000
        // records hold 40,000 distinct ones. Each image is the flag and 8 bytes of field, which
        // with the terminator takes 10 of the 16 bytes.
        std::snprintf(cell, sizeof cell, " K%07d", i % 40000);
        records.push_back(cell);
    }
    Figures exact = figures_of(code, records, 100000);
    EXPECT_FALSE(exact.distinct_estimated);
    EXPECT_EQ(exact.distinct, 40000);
    EXPECT_EQ(distinct_text(exact), "40,000");

    Figures estimate = figures_of(code, records, 1000);
    EXPECT_TRUE(estimate.distinct_estimated);
    // The tolerance of 3% accepts 38,800 to 41,200, wider than the estimate's usual error of about
    // 1%, so the test does not depend on one exact estimate.
    EXPECT_NEAR(static_cast<double>(estimate.distinct), 40000.0, 40000.0 * 0.03);
    EXPECT_EQ(distinct_text(estimate).substr(0, 1), "~");
    EXPECT_NE(distinct_text(estimate).find("(estimated)"), std::string::npos);
}

TEST(ColumnStats, TextDatesAndLogicals) {
    // Text compares as unsigned bytes: 0xE9 sorts after 'z'; blank text is
    // a blank.
    Figures text = figures_of({"NAME", 'C', 4, 0, 1}, {" abc", " \xE9t ", " zz ", "     "});
    EXPECT_EQ(text.blanks, 1);
    EXPECT_EQ(text.minimum, "abc");
    EXPECT_EQ(text.maximum, "\xE9t");
    Figures dates = figures_of({"DAY", 'D', 8, 0, 1},
                               {" 20240229", " 20230229", " 19991231", "         ", " 00000000"});
    // The three are the impossible date, the empty field and the all-zero one.
    EXPECT_EQ(dates.blanks, 3);  // 2023-02-29 does not exist
    EXPECT_EQ(dates.minimum, "1999-12-31");
    EXPECT_EQ(dates.maximum, "2024-02-29");
    Figures flags = figures_of({"OK", 'L', 1, 0, 1}, {" T", " y", " ?", " F"});
    EXPECT_EQ(flags.blanks, 1);
    // "T" and "y" count as one value, true, and "F" is the other; the "?" is a blank and adds
    // none.
    EXPECT_EQ(flags.distinct, 2);
}

TEST(ColumnStats, JsonWritesNumbersExactly) {
    const Column amount{"AMOUNT", 'N', 8, 2, 1};
    Collector collector({amount});
    for (const std::string &r : number_records({"0.10", "0.20"})) collector.add(r.data());
    const std::string json =
        format_json(collector.figures([](std::string_view s) { return std::string(s); }), 2);
    // The digit directly after the colon and space shows that the sum is not quoted, and the final
    // zero that it was copied as text rather than printed from a floating-point value.
    EXPECT_NE(json.find("\"sum\": 0.30"), std::string::npos) << json;
    EXPECT_NE(json.find("\"mean\": 0.1500"), std::string::npos) << json;
    EXPECT_NE(json.find("\"min\": 0.10"), std::string::npos) << json;
}

}  // namespace
