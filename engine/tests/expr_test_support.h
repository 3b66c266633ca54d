// The tables of the expression tests and a reader of compiled programs.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "kv_test_support.h"

namespace exprtest {

// The fields of the test table, in this order (field numbers from 0).
inline std::vector<kvfixture::Field> test_fields() {
    return {{"NAME", 'C', 10, 0}, {"QTY", 'N', 5, 0},  {"AMOUNT", 'N', 6, 2}, {"D1", 'D', 8, 0},
            {"D2", 'D', 8, 0},    {"FLAG", 'L', 1, 0}, {"NOTES", 'M', 10, 0}, {"RATE", 'F', 7, 3}};
}
enum TestField { NAME, QTY, AMOUNT, D1, D2, FLAG, NOTES, RATE };

// Record 1: Smith, 12, -1.50, 1995-03-21, blank date, true, no memo.
// Record 2 (deleted): jackson, 5, 12.50, 2000-02-29, 2000-01-01, false,
// the memo in block 1.
inline std::vector<std::string> test_records() {
    return {
        std::string(" ") + "Smith     " + "   12" + " -1.50" + "19950321" + "        " + "T" +
            "          " + "  2.500",
        std::string("*") + "jackson   " + "    5" + " 12.50" + "20000229" + "20000101" + "n" +
            "         1" + " -0.125",
    };
}
inline const char *test_memo() {
    return "Hello memo text";
}

// One item of a compiled program.
struct Item {
    int16_t code = 0;
    int16_t field = 0;
    int16_t table = 0;
    double number = 0;
    std::string text;
};

inline int16_t word(const char *p) {
    return static_cast<int16_t>(static_cast<uint8_t>(p[0]) | (static_cast<uint8_t>(p[1]) << 8));
}

// The items of a compiled program after its source text and table word, up
// to and without the end mark.
inline std::vector<Item> items_of(const char *compiled) {
    std::vector<Item> out;
    const char *p = compiled + 4 + static_cast<uint16_t>(word(compiled + 2)) + 2;
    for (;;) {
        Item it;
        it.code = word(p);
        if (it.code == -1) break;
        if (it.code >= 0 && it.code <= 5) {
            it.field = word(p + 2);
            it.table = word(p + 4);
            p += 6;
        } else if (it.code == 6) {
            const int n = word(p + 2);
            it.text.assign(p + 4, static_cast<size_t>(n));
            p += 4 + n;
        } else if (it.code == 7) {
            std::memcpy(&it.number, p + 2, 8);
            p += 10;
        } else {
            p += 2;
        }
        out.push_back(it);
    }
    return out;
}

inline std::vector<int16_t> codes_of(const std::vector<Item> &items) {
    std::vector<int16_t> codes;
    for (const auto &it : items) codes.push_back(it.code);
    return codes;
}

// Every test runs with TEST.DBF (and its memo file) open and current, on
// record 1, and a second table TWO.DBF open behind it.
class ExprTest : public kvtest::EngineTest {
  protected:
    int16_t test_ref = -1;
    int16_t two_ref = -1;

    void SetUp() override {
        kvtest::EngineTest::SetUp();
        kvfixture::Table test;
        test.fields = test_fields();
        test.records = test_records();
        kvfixture::Table two;
        two.fields = {{"CODE", 'C', 4}};
        two.records = {" AB12"};
        kvtest::write_bytes(path("TEST.DBF"), kvfixture::dbf_bytes(test));
        kvtest::write_bytes(path("TEST.DBT"), kvfixture::dbt_bytes("TEST", test_memo()));
        kvtest::write_bytes(path("TWO.DBF"), kvfixture::dbf_bytes(two));
        two_ref = d4use("TWO.DBF");
        ASSERT_GE(two_ref, 0);
        ASSERT_EQ(d4go(1), 0);
        test_ref = d4use("TEST.DBF");
        ASSERT_GE(test_ref, 0);
        ASSERT_EQ(d4go(1), 0);
        errors.clear();
    }
};

}  // namespace exprtest
