// Numeric keys: a rebuilt index holds the keys that upkeep, checks and seeks
// compute from the value, whatever form the field text has in the file.
#include "index_fixture.h"

namespace {

using kvtest::field;

class RegressionIndex : public kvtest::IndexTest {
  protected:
    // Appends records whose numeric field holds the texts as they stand,
    // the way files written by other programs may hold them.
    void append_raw(const char *name, const std::vector<std::string> &texts) {
        for (const std::string &text : texts) {
            d4blank();
            f4r_str(f4ref(name), text.c_str());
            ASSERT_EQ(d4append(), 0);
        }
        ASSERT_EQ(d4unlock(-1), 0);
    }
};

TEST_F(RegressionIndex, NumericKeysFollowTheValueNotTheFieldText) {
    make_table("AMOUNTS", {field("AMOUNT", 'N', 8, 2)});
    append_raw("AMOUNT", {"12.5    ", "  -12.50", "********", "      12", "-9999.99", "   -0.5 "});
    for (const char *expression : {"AMOUNT", "AMOUNT * 2"}) {
        SCOPED_TRACE(expression);
        const int16_t index = i4index("AMOUNTS", expression, 0, 0);
        ASSERT_GE(index, 0);
        EXPECT_EQ(i4check(index), 0);

        // A seek by value finds the left-aligned text; a record change moves
        // its key, and the index still matches the table.
        const double twelve_and_a_half = std::string(expression) == "AMOUNT" ? 12.5 : 25.0;
        EXPECT_EQ(d4seek_double(twelve_and_a_half), 0);
        EXPECT_EQ(d4recno(), 1);
        ASSERT_EQ(d4go(4), 0);
        f4r_double(f4ref("AMOUNT"), -3.25);
        ASSERT_EQ(d4write(4), 0);
        EXPECT_EQ(i4check(index), 0);
        ASSERT_EQ(d4unlock(-1), 0);
        ASSERT_EQ(i4close(index), 0);
        ASSERT_EQ(d4go(4), 0);
        f4r_str(f4ref("AMOUNT"), "      12");
        ASSERT_EQ(d4write(4), 0);
    }
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(RegressionIndex, KeysOfNumbersTooWideForTheKeyCheckCleanAfterARebuild) {
    make_table("WIDE", {field("BIG", 'N', 19, 2)});
    append_raw("BIG", {" -99999999999999.98", "  99999999999999.98", "*******************",
                       " 123456789012345.50", "              -1.00"});
    // The first two headers came from fuzzing: a constant far beyond 17
    // digits, and a power too large for a double.
    for (const char *expression :
         {"-98700198007030300.50", "BIG^6888888888888505", "BIG * 1", "BIG - 1000000000000000"}) {
        SCOPED_TRACE(expression);
        kvtest::NtxSpec spec{expression, 10};
        kvtest::write_empty_ntx(path("WIDE.NTX"), spec);
        const int16_t index = i4open("WIDE");
        ASSERT_GE(index, 0);
        ASSERT_EQ(i4reindex(index), 0);
        EXPECT_EQ(i4check(index), 0);
        ASSERT_EQ(i4close(index), 0);
    }
    EXPECT_TRUE(errors.numbers.empty());
}

}  // namespace
