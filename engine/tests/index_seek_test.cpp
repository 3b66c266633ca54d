// Seeking, going to an exact item and stepping through an index, the index
// check, and the index-ordered table operations built on them.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "index_fixture.h"

namespace {

using kvtest::Item;
using kvtest::NtxSpec;

std::string key_of(int16_t index, int length) {
    const char *item = i4key(index);
    return item ? std::string(item + 8, static_cast<size_t>(length)) : std::string("<none>");
}
int32_t record_of(int16_t index) {
    const char *item = i4key(index);
    int32_t r = -1;
    if (item) std::memcpy(&r, item + 4, 4);
    return r;
}

class IndexSeek : public kvtest::IndexTest {
  protected:
    // NAME C(width), records holding `names` in order, and an index over
    // NAME holding them in one leaf, sorted.
    int16_t names_index(int width, const std::vector<std::string> &names) {
        make_table("names", {kvtest::field("NAME", 'C', width)});
        for (const std::string &n : names) append_text("NAME", n);
        std::vector<Item> items;
        for (size_t i = 0; i < names.size(); ++i)
            items.push_back({0, static_cast<int32_t>(i + 1), names[i]});
        std::stable_sort(items.begin(), items.end(),
                         [](const Item &a, const Item &b) { return a.key < b.key; });
        NtxSpec s{"NAME", width};
        kvtest::write_pages(path("names.ntx"), {kvtest::ntx_header(s), kvtest::ntx_page(s, items)});
        return i4open("names");
    }
    // An index over CODE C(6) filled through i4add with `n` keys in a
    // shuffled order (record r holds key r), spread over several levels.
    int16_t big_index(int n, unsigned seed) {
        make_table("codes", {kvtest::field("CODE", 'C', 6)});
        char key[8];
        for (int r = 1; r <= n; ++r) {
            std::snprintf(key, sizeof key, "%06d", r * 3);
            append_text("CODE", key);
        }
        kvtest::write_empty_ntx(path("codes.ntx"), NtxSpec{"CODE", 6});
        int16_t index = i4open("codes");
        std::vector<int> order(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i + 1;
        std::shuffle(order.begin(), order.end(), std::mt19937(seed));
        for (int r : order) {
            std::snprintf(key, sizeof key, "%06d", r * 3);
            EXPECT_EQ(i4add(index, key, r), 0);
        }
        return index;
    }
};

TEST_F(IndexSeek, SeekFindsTheFirstKeyAtOrAfterTheText) {
    int16_t index = names_index(8, {"JONES", "SMITH", "BROWN", "SMIRNOV", "SMITH", "TAYLOR"});
    ASSERT_GE(index, 0);
    struct Case {
        const char *text;
        int result;
        const char *key;
        int32_t record;
    } cases[] = {
        {"SMI", 1, "SMIRNOV ", 4}, {"SMITH   ", 0, "SMITH   ", 2}, {"SMITH", 1, "SMITH   ", 2},
        {"SMJ", 2, "TAYLOR  ", 6}, {"A", 2, "BROWN   ", 3},        {"TAYLOR  ", 0, "TAYLOR  ", 6},
        {"TB", 3, nullptr, 0},     {"", 1, "BROWN   ", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(i4seek(index, c.text), c.result);
        if (c.key) {
            EXPECT_EQ(key_of(index, 8), c.key);
            EXPECT_EQ(record_of(index), c.record);
        }
    }
    // After a failed seek past the end, stepping back lands on the last key.
    ASSERT_EQ(i4seek(index, "ZZZ"), 3);
    EXPECT_EQ(i4skip(index, -1), -1);
    EXPECT_EQ(key_of(index, 8), "SMITH   ");
    EXPECT_EQ(record_of(index), 5);
}

TEST_F(IndexSeek, SkipStopsAtBothEnds) {
    int16_t index = names_index(1, {"A", "B", "C", "D", "E"});
    ASSERT_GE(index, 0);
    ASSERT_EQ(i4seek(index, "C"), 0);
    EXPECT_EQ(i4skip(index, 5), 2);
    EXPECT_EQ(i4skip(index, -1), -1);
    EXPECT_EQ(key_of(index, 1), "D");
    EXPECT_EQ(i4skip(index, -10), -3);
    EXPECT_EQ(key_of(index, 1), "A");
    EXPECT_EQ(i4skip(index, -1), 0);
    EXPECT_EQ(i4skip(index, 0), 0);
    EXPECT_EQ(i4bottom(index), 0);
    EXPECT_EQ(key_of(index, 1), "E");

    int16_t empty = names_index(1, {});
    ASSERT_GE(empty, 0);
    EXPECT_EQ(i4skip(empty, 1), 0);
    EXPECT_EQ(i4skip(empty, -1), 0);
    EXPECT_EQ(i4top(empty), 3);
    EXPECT_EQ(i4bottom(empty), 3);
    EXPECT_EQ(i4seek(empty, "A"), 3);
}

TEST_F(IndexSeek, GoFindsTheItemOfAKeyAndRecord) {
    make_table("t", {kvtest::field("K", 'C', 1)});
    NtxSpec s{"K", 1};
    // K occurs with records 4, 9 and 12; with and without a key after it.
    for (bool last : {true, false}) {
        SCOPED_TRACE(last);
        std::vector<Item> items = {{0, 2, "A"}, {0, 4, "K"}, {0, 9, "K"}, {0, 12, "K"}};
        if (!last) items.push_back({0, 1, "M"});
        kvtest::write_pages(path("go.ntx"), {kvtest::ntx_header(s), kvtest::ntx_page(s, items)});
        int16_t index = i4open("go");
        ASSERT_GE(index, 0);
        struct Case {
            int32_t record;
            int result;
            const char *key;
            int32_t at;
        } cases[] = {{9, 0, "K", 9}, {10, 1, "K", 12}, {2, 1, "K", 4}, {12, 0, "K", 12}};
        for (const Case &c : cases) {
            SCOPED_TRACE(c.record);
            EXPECT_EQ(i4go(index, "K", c.record), c.result);
            EXPECT_EQ(key_of(index, 1), c.key);
            EXPECT_EQ(record_of(index), c.at);
        }
        if (last) {
            EXPECT_EQ(i4go(index, "K", 13), 4);
        } else {
            EXPECT_EQ(i4go(index, "K", 13), 1);
            EXPECT_EQ(key_of(index, 1), "M");
        }
        EXPECT_EQ(i4go(index, "J", 1), 2);
        EXPECT_EQ(i4go(index, "Z", 1), 3);
        ASSERT_EQ(i4close(index), 0);
    }
}

// Walking a tree of several levels key by key, forward and backward and by
// larger steps, gives the keys in order; seeks land on every key.
TEST_F(IndexSeek, WalksAndSeeksAcrossLevels) {
    const int n = 700;
    int16_t index = big_index(n, 11);
    ASSERT_GE(index, 0);
    std::vector<std::pair<std::string, int32_t>> expected;
    char key[8];
    for (int r = 1; r <= n; ++r) {
        std::snprintf(key, sizeof key, "%06d", r * 3);
        expected.emplace_back(key, r);
    }
    EXPECT_EQ(walk(index, 6), expected);
    ASSERT_EQ(i4bottom(index), 0);
    for (int i = n - 1; i >= 0; --i) {
        ASSERT_EQ(key_of(index, 6), expected[static_cast<size_t>(i)].first);
        ASSERT_EQ(i4skip(index, -1), i > 0 ? -1 : 0);
    }
    // Stopped at the beginning, the index stands on the first key, as it
    // stands after the last one when stopped at the end.
    EXPECT_EQ(key_of(index, 6), expected[0].first);
    ASSERT_EQ(i4go(index, expected[60].first.c_str(), 61), 0);
    EXPECT_EQ(i4skip(index, -100), -60);
    EXPECT_EQ(key_of(index, 6), expected[0].first);
    EXPECT_EQ(i4skip(index, 2), 2);
    EXPECT_EQ(key_of(index, 6), expected[2].first);
    for (int step : {7, 50, 333}) {
        ASSERT_EQ(i4top(index), 0);
        int at = 0;
        for (;;) {
            int32_t moved = i4skip(index, step);
            at += moved;
            if (moved != step) break;
            ASSERT_EQ(key_of(index, 6), expected[static_cast<size_t>(at)].first);
        }
        EXPECT_EQ(at, n - 1);
    }
    for (int r = 1; r <= n; r += 13) {
        std::snprintf(key, sizeof key, "%06d", r * 3);
        ASSERT_EQ(i4seek(index, key), 0);
        ASSERT_EQ(record_of(index), r);
        std::snprintf(key, sizeof key, "%06d", r * 3 + 1);
        ASSERT_EQ(i4seek(index, key), r == n ? 3 : 2);
        ASSERT_EQ(i4go(index, expected[static_cast<size_t>(r - 1)].first.c_str(), r), 0);
    }
    EXPECT_EQ(i4check(index), 0);
    EXPECT_TRUE(errors.numbers.empty());
}

// A tree as a bulk build may leave it: the root's rightmost child is a leaf
// while its other child is a branch page, so leaves lie at two depths.
TEST_F(IndexSeek, TreesWithLeavesAtTwoDepthsWalkAndSeek) {
    make_table("t", {kvtest::field("K", 'C', 1)});
    const std::string letters = "ABCDEFGHIJKLMNOP";
    for (char c : letters) append_text("K", std::string(1, c));
    NtxSpec s{"K", 1};
    auto rec = [](char c) { return static_cast<int32_t>(c - 'A' + 1); };
    auto leaf = [&](const std::string &keys) {
        std::vector<Item> items;
        for (char c : keys) items.push_back({0, rec(c), std::string(1, c)});
        return kvtest::ntx_page(s, items);
    };
    // 1024 root [L] -> 2048 branch [F] over 3072 [A-E] and 4096 [G-K];
    // rightmost child of the root: 5120 [M-P].
    NtxSpec with_root = s;
    with_root.root = 1024;
    kvtest::write_pages(path("uneven.ntx"), {kvtest::ntx_header(with_root),
                                             kvtest::ntx_page(s, {{2048, rec('L'), "L"}}, 5120),
                                             kvtest::ntx_page(s, {{3072, rec('F'), "F"}}, 4096),
                                             leaf("ABCDE"), leaf("GHIJK"), leaf("MNOP")});
    int16_t index = i4open("uneven");
    ASSERT_GE(index, 0);
    std::vector<std::pair<std::string, int32_t>> expected;
    for (char c : letters) expected.emplace_back(std::string(1, c), rec(c));
    EXPECT_EQ(walk(index, 1), expected);
    ASSERT_EQ(i4bottom(index), 0);
    for (size_t i = letters.size(); i-- > 0;) {
        ASSERT_EQ(key_of(index, 1), std::string(1, letters[i]));
        ASSERT_EQ(i4skip(index, -1), i > 0 ? -1 : 0);
    }
    for (char c : letters) {
        ASSERT_EQ(i4seek(index, std::string(1, c).c_str()), 0) << c;
        EXPECT_EQ(record_of(index), rec(c));
    }
    EXPECT_EQ(i4seek(index, "Q"), 3);
    EXPECT_EQ(i4check(index), 0);
    // Changes keep it in order: remove the separators, add keys back.
    for (const char *k : {"L", "F", "M", "A"}) ASSERT_EQ(i4remove(index, k, rec(k[0])), 0) << k;
    for (const char *k : {"L", "F", "M", "A"}) ASSERT_EQ(i4add(index, k, rec(k[0])), 0) << k;
    EXPECT_EQ(walk(index, 1), expected);
    EXPECT_EQ(i4check(index), 0);
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(IndexSeek, CheckReportsTheFirstFault) {
    make_table("t", {kvtest::field("K", 'C', 3)});
    for (const char *k : {"AAA", "BBB", "CCC"}) append_text("K", k);
    NtxSpec s{"K", 3};
    struct Case {
        const char *what;
        std::vector<Item> items;
        int32_t result;
    } cases[] = {
        {"matching", {{0, 1, "AAA"}, {0, 2, "BBB"}, {0, 3, "CCC"}}, 0},
        {"record missing", {{0, 1, "AAA"}, {0, 3, "CCC"}}, 2},
        {"no items", {}, 1},
        {"record twice", {{0, 1, "AAA"}, {0, 2, "BBB"}, {0, 2, "BBB"}}, -4},
        {"wrong key", {{0, 1, "AAA"}, {0, 2, "BBX"}, {0, 3, "CCC"}}, -5},
        {"out of order", {{0, 2, "BBB"}, {0, 1, "AAA"}, {0, 3, "CCC"}}, -6},
        {"record 0", {{0, 0, "AAA"}}, -3},
        {"record past the end", {{0, 1, "AAA"}, {0, 4, "CCC"}}, -3},
        // Of two faults the one met first in key order counts; an item's
        // own key is compared before its order.
        {"wrong key, then out of order", {{0, 1, "AAX"}, {0, 3, "CCC"}, {0, 2, "BBB"}}, -5},
        {"out of order, then wrong key", {{0, 2, "BBB"}, {0, 1, "AAA"}, {0, 3, "CCX"}}, -6},
        {"out of order with a wrong key", {{0, 2, "BBB"}, {0, 1, "AAX"}, {0, 3, "CCC"}}, -5},
        {"wrong key, then record twice", {{0, 1, "AAX"}, {0, 2, "BBB"}, {0, 2, "BBB"}}, -5},
        {"record twice, then wrong key", {{0, 1, "AAA"}, {0, 1, "AAA"}, {0, 3, "CCX"}}, -4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kvtest::write_pages(path("c.ntx"), {kvtest::ntx_header(s), kvtest::ntx_page(s, c.items)});
        int16_t index = i4open("c");
        ASSERT_GE(index, 0);
        EXPECT_EQ(i4check(index), c.result);
        ASSERT_EQ(i4close(index), 0);
        d4unlock(-1);
    }
    // Keys in the index of an empty table.
    make_table("empty", {kvtest::field("K", 'C', 3)});
    kvtest::write_pages(path("e.ntx"),
                        {kvtest::ntx_header(s), kvtest::ntx_page(s, {{0, 1, "AAA"}})});
    int16_t index = i4open("e");
    ASSERT_GE(index, 0);
    EXPECT_EQ(i4check(index), -3);
}

// A table large enough that the check compares its keys with the records in
// several rounds, reading records in pieces: a key changed behind the
// index's back is found at the start, in the middle and at the very end,
// and a sound index checks 0 and leaves the table on its last item's record.
TEST_F(IndexSeek, CheckFindsAChangedRecordAnywhereInALargeTable) {
    const int32_t count = 40000;
    const int width = 250;
    make_table("big", {kvtest::field("K", 'C', width)});
    char key[16];
    for (int32_t r = 1; r <= count; ++r) {
        std::snprintf(key, sizeof key, "%06d", count - r);  // key order: last record first
        append_text("K", key);
    }
    const int16_t index = i4index(path("big").c_str(), "K", 0, 0);
    ASSERT_GE(index, 0);
    EXPECT_EQ(i4check(index), 0);
    EXPECT_EQ(d4recno(), 1);
    d4unlock(-1);

    const auto head = kvtest::read_bytes(path("big.dbf"));
    const int32_t header_length = kvfixture::get16(head, 8);
    const int fd = ::open(path("big.dbf").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    for (int32_t record : {count, count / 2 + 7, 2, 1}) {
        SCOPED_TRACE(record);
        const off_t at = header_length + static_cast<off_t>(record - 1) * (width + 1) + 1;
        char was = 0;
        ASSERT_EQ(::pread(fd, &was, 1, at), 1);
        const char changed = '9';
        ASSERT_NE(was, changed);
        ASSERT_EQ(::pwrite(fd, &changed, 1, at), 1);
        EXPECT_EQ(i4check(index), -5);
        d4unlock(-1);
        ASSERT_EQ(::pwrite(fd, &was, 1, at), 1);
        EXPECT_EQ(i4check(index), 0);
        d4unlock(-1);
    }
    ::close(fd);
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(IndexSeek, FilterKeepsRecordsOut) {
    make_table("t", {kvtest::field("K", 'C', 3)});
    for (const char *k : {"AAA", "BBB", "CCC"}) append_text("K", k);
    kvtest::write_empty_ntx(path("f.ntx"), NtxSpec{"K", 3});
    int16_t index = i4open("f");
    ASSERT_GE(index, 0);
    static int16_t filter_result;
    EXPECT_EQ(i4filter([]() -> int16_t { return filter_result; }), index);
    for (int32_t r = 1; r <= 3; ++r) {
        filter_result = r == 2 ? 1 : 0;
        ASSERT_EQ(d4go(r), 0);
        EXPECT_EQ(i4filter_check(index), filter_result);
        EXPECT_EQ(i4add(index, i4eval(index), r), filter_result);
    }
    EXPECT_EQ(walk(index, 3).size(), 2u);
    filter_result = 0;
    EXPECT_EQ(i4check(index), 2);
}

// ---- index order of the table operations ---------------------------------

class TableOrder : public kvtest::IndexTest {
  protected:
    void SetUp() override {
        IndexTest::SetUp();
        make_table("people", {kvtest::field("NAME", 'C', 6), kvtest::field("AGE", 'N', 6, 2),
                              kvtest::field("BORN", 'D', 8), kvtest::field("NOTE", 'C', 4)});
        struct Row {
            const char *name;
            double age;
            const char *born;
        } rows[] = {{"MEYER", 41.5, "19800229"},
                    {"ADAMS", -5, "19991231"},
                    {"ZORN", 7.25, "19700101"},
                    {"BAKER", -12.5, "20010911"}};
        for (const Row &r : rows) {
            d4blank();
            f4r_str(f4ref("NAME"), r.name);
            f4r_double(f4ref("AGE"), r.age);
            f4r_str(f4ref("BORN"), r.born);
            ASSERT_EQ(d4append(), 0);
        }
        for (auto [name, expr, len, dec] :
             {std::tuple{"byname", "NAME", 6, 0}, std::tuple{"byage", "AGE", 6, 2},
              std::tuple{"byborn", "BORN", 8, 0}}) {
            kvtest::write_empty_ntx(path(std::string(name) + ".ntx"), NtxSpec{expr, len, dec});
            int16_t index = i4open(name);
            ASSERT_GE(index, 0);
            for (int32_t r = 1; r <= 4; ++r) {
                ASSERT_EQ(d4go(r), 0);
                ASSERT_EQ(i4add(index, i4eval(index), r), 0);
            }
        }
        by_name = i4ref("byname");
        by_age = i4ref("byage");
        by_born = i4ref("byborn");
        ASSERT_EQ(d4unlock(-1), 0);
    }
    std::vector<int32_t> forward() {
        std::vector<int32_t> out;
        for (int16_t r = d4top(); r == 0; r = d4skip(1)) out.push_back(d4recno());
        return out;
    }
    int16_t by_name = -1, by_age = -1, by_born = -1;
};

TEST_F(TableOrder, TopBottomAndSkipFollowTheSelectedIndex) {
    struct Case {
        int16_t *index;
        std::vector<int32_t> order;
    } cases[] = {{&by_name, {2, 4, 1, 3}}, {&by_age, {4, 2, 3, 1}}, {&by_born, {3, 1, 2, 4}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(*c.index);
        i4select(*c.index);
        EXPECT_EQ(forward(), c.order);
        EXPECT_EQ(d4eof(), 1);
        EXPECT_EQ(d4recno(), 5);
        EXPECT_EQ(d4skip(1), 3);
        // From after the end one step back is the last record in index order.
        EXPECT_EQ(d4skip(-1), 0);
        EXPECT_EQ(d4recno(), c.order.back());
        EXPECT_EQ(d4bottom(), 0);
        EXPECT_EQ(d4recno(), c.order.back());
        EXPECT_EQ(d4skip(-2), 0);
        EXPECT_EQ(d4recno(), c.order[1]);
        EXPECT_EQ(d4skip(-5), 1);
        EXPECT_EQ(d4bof(), 1);
        EXPECT_EQ(d4recno(), c.order[0]);
    }
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(TableOrder, SeeksConvertTheArgumentByKeyType) {
    i4select(by_name);
    EXPECT_EQ(d4seek_str("BAK"), 1);
    EXPECT_EQ(d4recno(), 4);
    EXPECT_EQ(d4seek_str("MEYER "), 0);
    EXPECT_EQ(d4recno(), 1);
    EXPECT_EQ(d4seek("C"), 2);
    EXPECT_EQ(d4recno(), 1);
    EXPECT_EQ(d4seek_str("ZZ"), 3);
    EXPECT_EQ(d4eof(), 1);
    EXPECT_EQ(d4recno(), 5);
    ASSERT_EQ(d4go(3), 0);
    EXPECT_EQ(d4seek_double(7.25), 3);  // character key: no seek
    EXPECT_EQ(d4recno(), 3);

    i4select(by_age);
    double value = -12.5;
    EXPECT_EQ(d4seek(&value), 0);
    EXPECT_EQ(d4recno(), 4);
    EXPECT_EQ(d4seek_double(7.25), 0);
    EXPECT_EQ(d4recno(), 3);
    EXPECT_EQ(d4seek_double(8), 2);
    EXPECT_EQ(d4recno(), 1);
    // Text for a numeric index is clipped into key form: " -5.00" finds -5.
    EXPECT_EQ(d4seek_str(" -5.00"), 0);
    EXPECT_EQ(d4recno(), 2);

    i4select(by_born);
    double day = 0;
    ASSERT_EQ(c4dt_julian("19991231", &day), 0);
    EXPECT_EQ(d4seek_double(day), 0);
    EXPECT_EQ(d4recno(), 2);
    EXPECT_EQ(d4seek_str("2001"), 1);
    EXPECT_EQ(d4recno(), 4);
    EXPECT_TRUE(errors.numbers.empty());

    // The seek index is the newest when none is selected; none at all: 380.
    i4select(-1);
    EXPECT_EQ(i4seek_ref(), by_born);
    make_table("bare", {kvtest::field("X", 'C', 2)});
    errors.clear();
    EXPECT_EQ(d4seek_str("A"), -1);
    EXPECT_EQ(d4seek_double(1), -1);
    EXPECT_EQ(d4seek("A"), -1);
    EXPECT_EQ(errors.numbers, (std::vector<int16_t>{380, 380, 380}));
}

TEST_F(TableOrder, NumericKeysComplementNegativeNumbers) {
    // Each character of the formatted number becomes 92 - c when negative.
    auto complement = [](std::string s) {
        for (char &c : s) c = static_cast<char>(92 - c);
        return s;
    };
    kvtest::write_empty_ntx(path("wide.ntx"), NtxSpec{"AGE * 2", 8, 2});
    kvtest::write_empty_ntx(path("huge.ntx"), NtxSpec{"AGE * 3", 32, 2});
    int16_t wide = i4open("wide");
    int16_t huge = i4open("huge");
    ASSERT_GE(wide, 0);
    ASSERT_GE(huge, 0);
    struct Case {
        double value;
        std::string key;
    } cases[] = {{-12.5, complement("00012.50")},
                 {12.5, "00012.50"},
                 {0, "00000.00"},
                 {-0.01, complement("00000.01")}};
    for (const Case &c : cases) {
        char out[9] = {};
        ASSERT_EQ(c4dtok(wide, c.value, out), 0);
        EXPECT_EQ(std::string(out, 8), c.key) << c.value;
    }
    char out[40] = "untouched";
    EXPECT_EQ(c4dtok(huge, 1, out), -1);
    EXPECT_STREQ(out, "untouched");
    // i4eval produces the same text for the record's number.
    ASSERT_EQ(d4go(4), 0);
    EXPECT_EQ(std::string(i4eval(wide), 8), complement("00025.00"));
}

TEST_F(TableOrder, WritesMoveKeysInEveryIndex) {
    auto names = [&] { return walk(by_name, 6); };
    auto ages = [&] { return walk(by_age, 6); };
    auto name_before = names();
    auto age_before = ages();
    auto file_before = kvtest::read_bytes(path("byname.ntx"));
    // A field in no key: no index changes.
    ASSERT_EQ(d4go(2), 0);
    f4r_str(f4ref("NOTE"), "note");
    ASSERT_EQ(d4write(2), 0);
    ASSERT_EQ(d4unlock(-1), 0);
    EXPECT_EQ(names(), name_before);
    EXPECT_EQ(ages(), age_before);
    ASSERT_EQ(d4unlock(-1), 0);
    EXPECT_EQ(kvtest::read_bytes(path("byname.ntx")), file_before);
    // The same record again: nothing is written, so the file keeps the
    // modification time set here; a changed record does touch it.
    auto stamp = [&] {
        struct stat st = {};
        ::stat(path("people.dbf").c_str(), &st);
        return st.st_mtim.tv_sec;
    };
    const struct timespec old_times[2] = {{1000000, 0}, {1000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path("people.dbf").c_str(), old_times, 0), 0);
    ASSERT_EQ(d4go(2), 0);
    EXPECT_EQ(d4write(2), 0);
    EXPECT_EQ(stamp(), 1000000);
    f4r_str(f4ref("NOTE"), "new");
    EXPECT_EQ(d4write(2), 0);
    EXPECT_NE(stamp(), 1000000);
    // A key field: the record moves in that index only.
    ASSERT_EQ(d4go(2), 0);
    f4r_str(f4ref("NAME"), "YATES");
    f4r_double(f4ref("AGE"), 99);
    ASSERT_EQ(d4skip(0), 0);  // writes the changed record back
    ASSERT_EQ(d4unlock(-1), 0);
    i4select(by_name);
    EXPECT_EQ(forward(), (std::vector<int32_t>{4, 1, 2, 3}));
    i4select(by_age);
    EXPECT_EQ(forward(), (std::vector<int32_t>{4, 3, 1, 2}));
    i4select(by_born);
    EXPECT_EQ(forward(), (std::vector<int32_t>{3, 1, 2, 4}));
    for (int16_t index : {by_name, by_age, by_born}) EXPECT_EQ(i4check(index), 0);
    // A record past the end cannot be compared: 140.
    errors.clear();
    d4blank();
    EXPECT_EQ(d4write(9), -1);
    EXPECT_EQ(errors.numbers, std::vector<int16_t>{140});
}

// An index that names record 0 fails top and bottom with 335; one that
// holds the new key of a record already fails the write with 330 and leaves
// the record in the file as it was.
TEST_F(TableOrder, IndexesOutOfStepWithTheTableAreReported) {
    i4select(by_name);
    struct Case {
        const char *key;
        int16_t (*move)();
    } cases[] = {{"      ", d4top}, {"ZZZZZZ", d4bottom}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_EQ(i4add(by_name, c.key, 0), 0);
        errors.clear();
        EXPECT_EQ(c.move(), -1);
        EXPECT_EQ(errors.numbers, std::vector<int16_t>{335});
        EXPECT_EQ(errors.contexts, std::vector<std::string>{"byname.ntx"});  // as on disk
        ASSERT_EQ(i4remove(by_name, c.key, 0), 0);
    }

    ASSERT_EQ(i4add(by_name, "QUINN ", 2), 0);
    const auto file_before = kvtest::read_bytes(path("people.dbf"));
    ASSERT_EQ(d4go(2), 0);
    f4r_str(f4ref("NAME"), "QUINN");
    errors.clear();
    EXPECT_EQ(d4write(2), -1);
    EXPECT_EQ(errors.numbers, std::vector<int16_t>{330});
    EXPECT_EQ(errors.contexts, std::vector<std::string>{"byname.ntx"});  // as on disk
    EXPECT_EQ(kvtest::read_bytes(path("people.dbf")), file_before);
}

TEST_F(TableOrder, SkipFindsItsPlaceAgainAfterAnotherWalk) {
    i4select(by_name);
    ASSERT_EQ(d4top(), 0);
    ASSERT_EQ(d4skip(1), 0);
    EXPECT_EQ(d4recno(), 4);
    // Moving the index elsewhere behind the table's back.
    ASSERT_EQ(i4bottom(by_name), 0);
    EXPECT_EQ(d4skip(1), 0);
    EXPECT_EQ(d4recno(), 1);
    // A record whose key is not in the index: -3.
    ASSERT_EQ(d4go(3), 0);
    ASSERT_EQ(i4remove(by_name, "ZORN  ", 3), 0);
    EXPECT_EQ(d4skip(1), -3);
}

}  // namespace
