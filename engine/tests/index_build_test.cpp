// Index building: key length and type rules, the bottom-up tree with its
// leftover item, unique and filtered builds, spooled sorts, the rebuild of
// pack and zap, and equality with the index that i4add builds key by key.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "index_internal.h"
#include "kv_test_support.h"
#include "sort_internal.h"

namespace {

struct Row {
    std::string name;
    double qty = 0;
    std::string date = "20240101";
    bool deleted = false;
};

struct Item {
    std::string key;
    int32_t record;
    bool operator==(const Item &o) const { return key == o.key && record == o.record; }
};

void PrintTo(const Item &item, std::ostream *out) {
    *out << item.key << "#" << item.record;
}

int16_t le16(const std::vector<uint8_t> &b, size_t at) {
    return static_cast<int16_t>(b[at] | b[at + 1] << 8);
}
int32_t le32(const std::vector<uint8_t> &b, size_t at) {
    return static_cast<int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                static_cast<uint32_t>(b[at + 3]) << 24);
}

int16_t reject_all() {
    return 1;
}
int16_t even_records_only() {
    return d4recno() % 2 == 0 ? 0 : 1;
}

std::vector<Row> random_rows(int32_t count, unsigned seed, int letters, int name_length = 3) {
    std::mt19937 random(seed);
    std::vector<Row> rows(static_cast<size_t>(count));
    for (auto &row : rows) {
        for (int i = 0; i < name_length; ++i)
            row.name += static_cast<char>('A' + random() % static_cast<unsigned>(letters));
        row.qty = (static_cast<int>(random() % 110000) - 10000) / 100.0;
        char date[9];
        std::snprintf(date, sizeof date, "%04d%02d%02d", 1990 + static_cast<int>(random() % 40),
                      1 + static_cast<int>(random() % 12), 1 + static_cast<int>(random() % 28));
        row.date = date;
        row.deleted = random() % 7 == 0;
    }
    return rows;
}

class IndexBuildTest : public kvtest::EngineTest {
  protected:
    int16_t table = -1;
    char status[16];

    void SetUp() override {
        EngineTest::SetUp();
        d4buf_reset();
        d4buf_save_status(status);
    }
    void TearDown() override {
        d4buf_restore_status(status);
        EngineTest::TearDown();
    }

    // A table NAME C(width), QTY N(6,2), D D written record by record into
    // the file, then opened.
    void make_table(const std::string &name, const std::vector<Row> &rows, int16_t width = 10) {
        D4FIELD fields[3] = {};
        std::strcpy(fields[0].name, "NAME");
        fields[0].type = 'C';
        fields[0].width = width;
        std::strcpy(fields[1].name, "QTY");
        fields[1].type = 'N';
        fields[1].width = 6;
        fields[1].decimals = 2;
        std::strcpy(fields[2].name, "D");
        fields[2].type = 'D';
        fields[2].width = 8;
        ASSERT_GE(d4create(name.c_str(), 3, fields, 0), 0);
        ASSERT_EQ(d4close(), 0);
        const std::string file = path(name + ".DBF");
        auto bytes = kvtest::read_bytes(file);
        bytes.resize(static_cast<size_t>(le16(bytes, 8)));
        for (const Row &row : rows) {
            std::string record(1, row.deleted ? '*' : ' ');
            std::string padded = row.name.substr(0, static_cast<size_t>(width));
            padded.resize(static_cast<size_t>(width), ' ');
            char qty[16];
            std::snprintf(qty, sizeof qty, "%6.2f", row.qty);
            record += padded + qty + row.date;
            bytes.insert(bytes.end(), record.begin(), record.end());
        }
        bytes.push_back(0x1A);
        const uint32_t count = static_cast<uint32_t>(rows.size());
        for (int i = 0; i < 4; ++i)
            bytes[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(count >> (8 * i));
        kvtest::write_bytes(file, bytes);
        table = d4use(name.c_str());
        ASSERT_GE(table, 0);
    }

    static int16_t key_length(int16_t index) { return kv::index_slot(index)->header.key_length; }

    // Every item in key order.
    static std::vector<Item> walk(int16_t index) {
        std::vector<Item> items;
        int16_t rc = i4top(index);
        if (rc == 3) return items;
        EXPECT_EQ(rc, 0);
        const size_t length = static_cast<size_t>(key_length(index));
        do {
            const char *item = i4key(index);
            int32_t record;
            std::memcpy(&record, item + 4, 4);
            items.push_back({std::string(item + 8, length), record});
        } while (i4skip(index, 1) == 1);
        return items;
    }

    // The same index grown by i4add from an empty one, record by record.
    int16_t reference(const std::string &name, const char *expression, int16_t unique,
                      I4FILTER filter = nullptr) {
        int16_t index = i4index_filter(name.c_str(), expression, unique, 0, reject_all);
        EXPECT_GE(index, 0);
        if (index < 0) return -1;
        EXPECT_EQ(i4filter(filter), index);
        const int32_t count = d4reccount();
        for (int32_t record = 1; record <= count; ++record) {
            EXPECT_EQ(d4go(record), 0);
            const char *key = i4eval(index);
            EXPECT_NE(key, nullptr);
            int16_t rc = i4add(index, key, record);
            EXPECT_TRUE(rc == 0 || (rc == 1 && (unique || filter))) << record << " gave " << rc;
        }
        return index;
    }

    // Builds the index and checks it against the index that i4add gives for
    // the same records, and against its table: i4check names the first
    // record that the added index leaves out as well (0 for none).
    void expect_built_like_added(const char *expression, int16_t unique,
                                 I4FILTER filter = nullptr) {
        int16_t built = i4index_filter("BUILT", expression, unique, 0, filter);
        ASSERT_GE(built, 0) << expression;
        std::vector<Item> got = walk(built);
        int16_t added = reference("ADDED", expression, unique, filter);
        ASSERT_GE(added, 0);
        std::vector<Item> expected = walk(added);
        EXPECT_EQ(got, expected) << expression;
        std::vector<bool> present(static_cast<size_t>(d4reccount()) + 1, false);
        for (const Item &item : expected) present[static_cast<size_t>(item.record)] = true;
        int32_t first_missing = 0;
        for (size_t r = present.size() - 1; r >= 1; --r)
            if (!present[r]) first_missing = static_cast<int32_t>(r);
        EXPECT_EQ(i4check(built), first_missing) << expression;
        EXPECT_EQ(i4close(added), 0);
        EXPECT_EQ(i4close(built), 0);
    }

    std::vector<uint8_t> ntx(const std::string &name) const {
        return kvtest::read_bytes(path(name + ".NTX"));
    }
};

TEST_F(IndexBuildTest, EmptyTableGivesHeaderAndEmptyRootLeaf) {
    make_table("EMPTY", {});
    int16_t index = i4index("EMPTY", "NAME", 0, 0);
    ASSERT_GE(index, 0);
    EXPECT_EQ(d4ptr()->index_selected, index);
    auto file = ntx("EMPTY");
    ASSERT_EQ(file.size(), 2048u);
    EXPECT_EQ(le16(file, 0), 6);     // signature
    EXPECT_EQ(le32(file, 4), 1024);  // root
    EXPECT_EQ(le32(file, 8), 0);     // free list
    EXPECT_EQ(le16(file, 12), 18);   // item size
    EXPECT_EQ(le16(file, 14), 10);   // key length
    EXPECT_EQ(le16(file, 18), 50);   // maximum keys
    EXPECT_EQ(le16(file, 20), 25);   // half
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&file[22])), "NAME");
    EXPECT_EQ(le16(file, 278), 0);  // unique
    for (size_t i = 280; i < 1024; ++i) ASSERT_EQ(file[i], 0) << i;
    EXPECT_EQ(le16(file, 1024), 0);  // the root leaf has no keys
    EXPECT_EQ(i4check(index), 0);
    EXPECT_EQ(i4top(index), 3);
    EXPECT_TRUE(errors.numbers.empty());
}

// The pages as the build writes them, for 10-character keys (50 a page):
// full leaves in key order from offset 1024, each page behind the pages it
// points to, the root last, and the header naming it.  With 101 records the
// 51st key separates two full leaves.
TEST_F(IndexBuildTest, PagesAreFullAndWrittenBottomUp) {
    struct Page {
        int32_t offset;
        std::vector<int> keys;          // positions in key order of the items
        std::vector<int32_t> children;  // count + 1 child offsets (0 in a leaf)
    };
    struct Case {
        int32_t records;
        int32_t root;
        std::vector<Page> pages;
    };
    auto run = [](int from, int to) {
        std::vector<int> v;
        for (int i = from; i < to; ++i) v.push_back(i);
        return v;
    };
    const Case cases[] = {
        {50, 1024, {{1024, run(0, 50), std::vector<int32_t>(51, 0)}}},
        {101,
         3072,
         {{1024, run(0, 50), std::vector<int32_t>(51, 0)},
          {2048, run(51, 101), std::vector<int32_t>(51, 0)},
          {3072, {50}, {1024, 2048}}}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.records);
        std::vector<Row> rows = random_rows(c.records, 21, 26, 8);
        make_table("L" + std::to_string(n), rows);
        const std::string name = "L" + std::to_string(n++);
        ASSERT_GE(i4index(name.c_str(), "NAME", 0, 0), 0);
        // The items in key order: names are distinct enough, ties by record.
        std::vector<Item> sorted;
        for (size_t r = 0; r < rows.size(); ++r) {
            std::string key = rows[r].name;
            key.resize(10, ' ');
            sorted.push_back({key, static_cast<int32_t>(r + 1)});
        }
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const Item &a, const Item &b) { return a.key < b.key; });

        auto file = ntx(name);
        ASSERT_EQ(file.size(), static_cast<size_t>(c.root) + 1024);
        EXPECT_EQ(le32(file, 4), c.root);
        for (const Page &page : c.pages) {
            SCOPED_TRACE(page.offset);
            const size_t at = static_cast<size_t>(page.offset);
            ASSERT_EQ(le16(file, at), static_cast<int16_t>(page.keys.size()));
            for (size_t i = 0; i <= page.keys.size(); ++i) {
                const size_t item = at + static_cast<size_t>(le16(file, at + 2 + 2 * i));
                EXPECT_EQ(le32(file, item), page.children[i]) << i;
                if (i == page.keys.size()) break;
                const Item &want = sorted[static_cast<size_t>(page.keys[i])];
                EXPECT_EQ(le32(file, item + 4), want.record) << i;
                EXPECT_EQ(std::string(file.begin() + static_cast<long>(item) + 8,
                                      file.begin() + static_cast<long>(item) + 18),
                          want.key)
                    << i;
            }
        }
        d4close_all();
    }
    EXPECT_TRUE(errors.numbers.empty());
}

// Record counts around full pages: a last element that goes up as a
// separator leaves a leftover that is added at the end.  With 330-character
// keys a page holds 2 keys, so small counts give deep trees whose levels
// end unevenly.
TEST_F(IndexBuildTest, TreesAroundFullPagesEqualAddedOnes) {
    struct Case {
        int16_t width;
        std::vector<int32_t> counts;
    } cases[] = {
        {10, {1, 49, 50, 51, 52, 101, 102, 2550, 2551, 2601, 2602}},
        {330, {1, 2, 3, 4, 5, 8, 9, 10, 11, 26, 27, 28, 40, 80, 81}},
    };
    int n = 0;
    for (const Case &c : cases) {
        for (int32_t count : c.counts) {
            SCOPED_TRACE(testing::Message() << "width " << c.width << " count " << count);
            std::vector<Row> rows = random_rows(count, static_cast<unsigned>(count), 26, 8);
            make_table("T" + std::to_string(n++), rows, c.width);
            expect_built_like_added("NAME", 0);
            if (c.width == 330 && count == 1) {
                auto file = ntx("BUILT");
                EXPECT_EQ(le16(file, 20), 1);  // half
                EXPECT_EQ(le16(file, 18), 2);  // keys per page
            }
            d4close_all();
        }
    }
    EXPECT_TRUE(errors.numbers.empty());
}

// Expressions of every key type over random rows with duplicates, negative
// numbers and deleted records, as plain and as unique indexes.
TEST_F(IndexBuildTest, KeysOfEveryTypeEqualAddedOnes) {
    make_table("MIX", random_rows(1500, 11, 4));
    const char *expressions[] = {
        "NAME",           "UPPER(NAME)",    "QTY",   "QTY * 2",           "D", "DTOS(D)",
        "NAME + DTOS(D)", "STR(QTY, 8, 2)", "D + 1", "SUBSTR(NAME, 2, 1)"};
    for (const char *expression : expressions) {
        SCOPED_TRACE(expression);
        expect_built_like_added(expression, 0);
        expect_built_like_added(expression, 1);
    }
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(IndexBuildTest, UniqueKeepsLowestRecordOfEachKey) {
    make_table("UNIQ", {{"A"}, {"A"}, {"B"}});
    int16_t index = i4index("UNIQ", "NAME", 1, 0);
    ASSERT_GE(index, 0);
    std::vector<Item> expected = {{"A         ", 1}, {"B         ", 3}};
    EXPECT_EQ(walk(index), expected);
    EXPECT_EQ(le16(ntx("UNIQ"), 278), 1);
    EXPECT_EQ(i4check(index), 2);  // record 2 has no item
}

// Key length and decimals from the key's type; lengths outside 1 to 338
// fail with 370, and lengths that leave fewer than 2 keys a page with 320.
TEST_F(IndexBuildTest, KeyLengthAndTypeRules) {
    struct Case {
        int16_t width;  // of NAME
        const char *expression;
        int16_t error;  // 0: builds
        int16_t length, decimals;
        char type;
    } cases[] = {
        {10, "QTY", 0, 6, 2, 'N'},
        {10, "QTY * 2", 0, 17, 2, 'N'},
        {10, "D", 0, 8, 0, 'D'},
        {10, "D + 1", 0, 8, 0, 'D'},
        {10, "NAME", 0, 10, 0, 'C'},
        {330, "NAME", 0, 330, 0, 'C'},
        {331, "NAME", 320, 0, 0, 0},
        {338, "NAME", 320, 0, 0, 0},
        {338, "NAME + 'X'", 370, 0, 0, 0},
        {10, "TRIM(NAME)", 370, 0, 0, 0},
        // A key whose length depends on the record is refused.
        {10, "TRIM(NAME) + 'X'", 360, 0, 0, 0},
        {3, "SUBSTR(NAME, RECNO() + 1, 2)", 360, 0, 0, 0},
        {10, "NAME + UNKNOWN", 580, 0, 0, 0},
        // A logical key could never be opened again: refused before building.
        {10, "QTY > 1", 350, 0, 0, 0},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expression);
        errors.clear();
        make_table("K" + std::to_string(n), {{"ONE", 1.5}, {"TWO", -2.25}}, c.width);
        const std::string name = "K" + std::to_string(n++);
        int16_t index = i4index(name.c_str(), c.expression, 0, 0);
        if (c.error != 0) {
            EXPECT_LT(index, 0);
            ASSERT_FALSE(errors.numbers.empty());
            EXPECT_EQ(errors.numbers.back(), c.error);
            EXPECT_EQ(i4ref(name.c_str()), -1);  // the half-built index is closed
            // and nothing of it is left on disk.
            EXPECT_FALSE(std::filesystem::exists(path(name + ".NTX")));
            for (const auto &entry : std::filesystem::directory_iterator(dir))
                EXPECT_NE(entry.path().extension(), ".kvtmp") << entry.path();
        } else {
            ASSERT_GE(index, 0);
            EXPECT_TRUE(errors.numbers.empty());
            auto file = ntx(name);
            EXPECT_EQ(le16(file, 14), c.length);
            EXPECT_EQ(le16(file, 16), c.decimals);
            EXPECT_EQ(le16(file, 12), c.length + 8);
            EXPECT_EQ(i4type(index), c.type);
            EXPECT_EQ(i4check(index), 0);
        }
        d4close_all();
    }
}

// A NUL byte in a character or date key field: the build, key upkeep and
// the check make the same key of the record.
TEST_F(IndexBuildTest, KeysWithNulBytesAreMadeOneWay) {
    using namespace std::string_literals;
    make_table("NULS", {{"AB\0CD"s, 1,
                         "2024\0"
                         "101"s},
                        {"\0ZZ"s, 2, "20230101"},
                        {"AB", 3}});
    const int16_t by_name = i4index("NULN", "NAME", 0, 0);
    const int16_t by_date = i4index("NULD", "D", 0, 0);
    ASSERT_GE(by_name, 0);
    ASSERT_GE(by_date, 0);
    EXPECT_EQ(i4check(by_name), 0);
    EXPECT_EQ(i4check(by_date), 0);
    // Key upkeep of an appended record and of a changed one.
    ASSERT_EQ(d4unlock(-1), 0);
    d4blank();
    std::memcpy(f4record() + 1, "X\0Y", 3);
    std::memcpy(f4record() + 17,
                "19\0\0"
                "0101",
                8);
    ASSERT_EQ(d4append(), 0);
    ASSERT_EQ(d4go(3), 0);
    std::memcpy(f4record() + 1, "\0", 1);
    ASSERT_EQ(d4write(3), 0);
    EXPECT_EQ(i4check(by_name), 0);
    EXPECT_EQ(i4check(by_date), 0);
    EXPECT_TRUE(errors.numbers.empty());
}

// A numeric field of another table is not the index's own field: the key
// has 17 characters and 2 decimals, and every key is built in that form.
TEST_F(IndexBuildTest, NumericFieldOfAnotherTableKeepsTheNumberKeyForm) {
    make_table("OTHER", {{"X", -12.5}});
    ASSERT_EQ(d4go(1), 0);
    make_table("MAIN", random_rows(120, 6, 4));
    int16_t index = i4index("MAIN", "OTHER->QTY", 0, 0);
    ASSERT_GE(index, 0);
    auto file = ntx("MAIN");
    EXPECT_EQ(le16(file, 14), 17);
    EXPECT_EQ(le16(file, 16), 2);
    EXPECT_EQ(i4check(index), 0);
    EXPECT_EQ(walk(index).size(), 120u);
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(IndexBuildTest, FilterKeepsRecordsOut) {
    make_table("FILT", random_rows(700, 5, 3));
    expect_built_like_added("NAME", 0, even_records_only);
}

TEST_F(IndexBuildTest, SafetyKeepsExistingFileAndOpenIndex) {
    make_table("SAFE", random_rows(20, 2, 5));
    const std::vector<uint8_t> before = {1, 2, 3, 4, 5};
    kvtest::write_bytes(path("OTHER.NTX"), before);
    EXPECT_EQ(i4index("other", "NAME", 0, 1), -1);
    EXPECT_EQ(errors.numbers, std::vector<int16_t>{100});
    EXPECT_EQ(ntx("OTHER"), before);
    EXPECT_EQ(i4ref("OTHER"), -1);

    errors.clear();
    int16_t index = i4index("SAFE", "NAME", 0, 0);
    ASSERT_GE(index, 0);
    EXPECT_EQ(i4index("SAFE", "QTY", 0, 1), -1);
    EXPECT_EQ(errors.numbers, std::vector<int16_t>{100});
    EXPECT_EQ(i4ref("SAFE"), index);
    EXPECT_STREQ(INDEXEXPRESS(index), "NAME");
    // Without safety the open index is closed and replaced.
    int16_t again = i4index("SAFE", "UPPER(NAME)", 0, 0);
    ASSERT_GE(again, 0);
    EXPECT_STREQ(INDEXEXPRESS(again), "UPPER(NAME)");
    EXPECT_EQ(i4check(again), 0);
}

TEST_F(IndexBuildTest, IndexExpressCopiesTheHeaderText) {
    make_table("EXPR", random_rows(10, 3, 5));
    int16_t a = i4index("A", "UPPER(NAME)", 0, 0);
    int16_t b = i4index("B", "DTOS(D) + NAME", 0, 0);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    char *first = INDEXEXPRESS(a);
    EXPECT_STREQ(first, "UPPER(NAME)");
    char *second = INDEXEXPRESS(b);
    EXPECT_EQ(first, second);  // one buffer, overwritten
    EXPECT_STREQ(second, "DTOS(D) + NAME");
    EXPECT_STREQ(INDEXEXPRESS(-1), "");
}

// A work area reduced to a few kilobytes forces spooled sorts with many
// runs; the trees still equal the ones built key by key.
TEST_F(IndexBuildTest, SpooledSortsBuildTheSameTrees) {
    struct Case {
        int32_t records;
        int32_t available;
        const char *expression;
        int16_t unique;
    } cases[] = {
        {20000, 9400, "NAME", 0},
        {6000, 7000, "QTY", 0},
        {6000, 8000, "NAME + DTOS(D)", 1},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expression);
        make_table("S" + std::to_string(n), random_rows(c.records, static_cast<unsigned>(n), 5, 4));
        ++n;
        d4buf_restore_status(status);
        ASSERT_NE(d4buf_alloc(d4buf_avail() - c.available, 1), nullptr);
        d4buf_sub_set();
        int16_t built = i4index("BUILT", c.expression, c.unique, 0);
        ASSERT_GE(built, 0);
        const int16_t plan = kv::sort_last_plan();
        EXPECT_GT(plan, 1);
        EXPECT_EQ(d4buf_avail(), c.available);  // everything given back
        std::printf("[ sort     ] %d records in %d bytes: %d runs\n", c.records, c.available, plan);
        if (!c.unique) {
            EXPECT_EQ(i4check(built), 0);
        }
        std::vector<Item> got = walk(built);
        for (const auto &entry : std::filesystem::directory_iterator(dir))
            EXPECT_NE(entry.path().filename().string().rfind("T4", 0), 0u) << "spool file left";
        d4buf_restore_status(status);
        int16_t added = reference("ADDED", c.expression, c.unique);
        EXPECT_EQ(got, walk(added));
        d4close_all();
    }
    EXPECT_TRUE(errors.numbers.empty());
}

// The same table indexed with everything in memory, with one merge of
// spooled runs, and with runs merged in passes (a work area too small for
// 300 runs) gives the same file byte for byte, unique or not.
TEST_F(IndexBuildTest, BuildFileIsTheSameWhateverTheSortPlan) {
    make_table("PLANS", random_rows(2000, 21, 4, 4));
    for (int16_t unique : {0, 1}) {
        SCOPED_TRACE(unique);
        std::vector<std::vector<uint8_t>> files;
        std::vector<int16_t> plans;
        for (int32_t available : {64512, 30000, 12600}) {
            d4buf_restore_status(status);
            ASSERT_NE(d4buf_alloc(d4buf_avail() - available, 1), nullptr);
            d4buf_sub_set();
            int16_t built = i4index("PLAN", "NAME + DTOS(D)", unique, 0);
            ASSERT_GE(built, 0) << available;
            plans.push_back(kv::sort_last_plan());
            ASSERT_EQ(i4close(built), 0);
            files.push_back(kvtest::read_bytes(path("PLAN.NTX")));
            // Each build over the last gives the file a later version.
            ASSERT_GE(files.back().size(), 4u);
            files.back()[2] = files.back()[3] = 0;
        }
        EXPECT_EQ(plans[0], 0);
        EXPECT_GT(plans[1], 1);
        EXPECT_GT(plans[2], 300);
        EXPECT_EQ(files[1], files[0]);
        EXPECT_EQ(files[2], files[0]);

        // Reindex and the rebuild of a pack sort the same way in a small
        // work area, and give what the whole work area gives (but for the
        // version word at byte 2, which every rebuild counts up).
        auto tree = [&] {
            std::vector<uint8_t> bytes = kvtest::read_bytes(path("PLAN.NTX"));
            if (bytes.size() >= 4) bytes[2] = bytes[3] = 0;
            return bytes;
        };
        for (auto &f : files) f[2] = f[3] = 0;
        ASSERT_EQ(d4buf_init(12600, 12600, 1), 12600);
        int16_t index = i4open("PLAN");
        ASSERT_GE(index, 0);
        ASSERT_EQ(i4reindex(index), 0);
        EXPECT_GT(kv::sort_last_plan(), 300);
        ASSERT_EQ(i4close(index), 0);
        EXPECT_EQ(tree(), files[0]);
        ASSERT_GE(index = i4open("PLAN"), 0);
        ASSERT_EQ(d4pack(), 0);  // removes the records marked deleted
        EXPECT_GT(kv::sort_last_plan(), 300);
        ASSERT_EQ(i4close(index), 0);
        const std::vector<uint8_t> packed = tree();
        ASSERT_EQ(d4buf_init(64512, 64512, 1), 64512);
        d4buf_save_status(status);
        ASSERT_GE(index = i4open("PLAN"), 0);
        ASSERT_EQ(i4reindex(index), 0);
        ASSERT_EQ(i4close(index), 0);
        EXPECT_EQ(tree(), packed);
        if (unique == 0) EXPECT_NE(packed, files[0]);  // the second round finds none
    }
    EXPECT_TRUE(errors.numbers.empty());
}

// Without room for the level buffers, or for any plan of the sort beside
// them, the build fails with 1000 and gives the work area back.
TEST_F(IndexBuildTest, NotEnoughMemoryReports1000) {
    make_table("MEM", random_rows(20000, 4, 5, 4));
    for (int32_t available : {1000, 3000}) {
        SCOPED_TRACE(available);
        errors.clear();
        d4buf_restore_status(status);
        ASSERT_NE(d4buf_alloc(d4buf_avail() - available, 1), nullptr);
        d4buf_sub_set();
        EXPECT_EQ(i4index("MEM", "NAME", 0, 0), -1);
        EXPECT_EQ(errors.numbers, std::vector<int16_t>{1000});
        EXPECT_EQ(errors.contexts.back(), "MEM.NTX");
        EXPECT_EQ(d4buf_avail(), available);
        EXPECT_EQ(i4ref("MEM"), -1);
    }
}

// Rebuilding every index of a table gives each the whole work area again:
// the level buffers of one build do not stay taken during the next, so a
// work area that serves one build serves any number of them.
TEST_F(IndexBuildTest, ReindexOfAllIndexesGivesEachTheWholeWorkArea) {
    make_table("ALL", random_rows(20000, 9, 5, 4));
    const int32_t available = 9400;
    ASSERT_NE(d4buf_alloc(d4buf_avail() - available, 1), nullptr);
    d4buf_sub_set();
    const char *expressions[] = {"NAME", "QTY", "UPPER(NAME)"};
    std::vector<int16_t> indexes;
    for (const char *expression : expressions) {
        const std::string name = "I" + std::to_string(indexes.size());
        indexes.push_back(i4index(name.c_str(), expression, 0, 0));
        ASSERT_GE(indexes.back(), 0) << expression;
    }
    EXPECT_EQ(i4reindex(-1), 0);
    EXPECT_EQ(d4buf_avail(), available);
    for (int16_t index : indexes) {
        EXPECT_EQ(i4check(index), 0);
        EXPECT_EQ(walk(index).size(), 20000u);
    }
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(IndexBuildTest, ThreeHundredThousandRecordsWithDefaultWorkArea) {
    make_table("LARGE", random_rows(300000, 77, 26, 6));
    int16_t built = i4index("BUILT", "NAME", 0, 0);
    ASSERT_GE(built, 0);
    EXPECT_GT(kv::sort_last_plan(), 1);
    EXPECT_EQ(i4check(built), 0);
    std::vector<Item> got = walk(built);
    int16_t added = reference("ADDED", "NAME", 0);
    EXPECT_EQ(got, walk(added));
    EXPECT_TRUE(errors.numbers.empty());
}

// The rebuild replaces what the page cache held of the old file: pages read
// before the records changed must not be seen afterwards.
TEST_F(IndexBuildTest, RebuildDropsCachedPages) {
    std::vector<Row> rows = random_rows(400, 8, 26, 6);
    make_table("CACHE", rows);
    int16_t index = i4index("CACHE", "NAME", 0, 0);
    ASSERT_GE(index, 0);
    ASSERT_GE(i4seek(index, "M"), 0);
    ASSERT_EQ(walk(index).size(), rows.size());
    // Other names, written straight into the table file.
    d4close_all();
    for (auto &row : rows) std::reverse(row.name.begin(), row.name.end());
    std::vector<uint8_t> file = kvtest::read_bytes(path("CACHE.DBF"));
    const size_t header = static_cast<size_t>(le16(file, 8)),
                 width = static_cast<size_t>(le16(file, 10));
    for (size_t r = 0; r < rows.size(); ++r)
        std::memcpy(&file[header + r * width + 1], rows[r].name.data(), rows[r].name.size());
    kvtest::write_bytes(path("CACHE.DBF"), file);
    table = d4use("CACHE");
    index = i4open("CACHE");
    ASSERT_GE(index, 0);
    ASSERT_GE(i4seek(index, "M"), 0);  // caches the stale pages
    ASSERT_EQ(i4reindex(index), 0);
    EXPECT_EQ(i4check(index), 0);
    int16_t added = reference("ADDED", "NAME", 0);
    EXPECT_EQ(walk(index), walk(added));
}

// Pack and zap keep the live records in order, end the file with 0x1A and
// rebuild every open index.
TEST_F(IndexBuildTest, PackAndZapRebuildEveryIndex) {
    struct Case {
        bool pack;
        int32_t first, last;  // zap range
    } cases[] = {{true, 0, 0}, {false, 100, 250}, {false, 1, 300}, {false, 299, 400}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(n);
        std::vector<Row> rows = random_rows(300, static_cast<unsigned>(n), 6, 5);
        const std::string name = "P" + std::to_string(n++);
        make_table(name, rows);
        int16_t by_name = i4index("BYNAME", "NAME", 0, 0);
        int16_t by_qty = i4index("BYQTY", "QTY", 0, 0);
        ASSERT_GE(by_name, 0);
        ASSERT_GE(by_qty, 0);
        std::vector<std::string> live;
        for (size_t r = 0; r < rows.size(); ++r) {
            const int32_t record = static_cast<int32_t>(r + 1);
            bool kept = c.pack ? !rows[r].deleted : record < c.first || record > c.last;
            if (kept) live.push_back(rows[r].name);
        }
        ASSERT_EQ(c.pack ? d4pack() : d4zap(c.first, c.last), 0);
        ASSERT_EQ(d4reccount(), static_cast<int32_t>(live.size()));
        for (size_t r = 0; r < live.size(); ++r) {
            ASSERT_EQ(d4go(static_cast<int32_t>(r + 1)), 0);
            EXPECT_EQ(std::string(f4ptr(f4ref("NAME")), live[r].size()), live[r]) << r;
        }
        EXPECT_EQ(i4check(by_name), 0);
        EXPECT_EQ(i4check(by_qty), 0);
        EXPECT_EQ(walk(by_name).size(), live.size());
        EXPECT_EQ(walk(by_qty).size(), live.size());
        d4close_all();
        auto file = kvtest::read_bytes(path(name + ".DBF"));
        EXPECT_EQ(file.size(), static_cast<size_t>(le16(file, 8)) +
                                   live.size() * static_cast<size_t>(le16(file, 10)) + 1);
        EXPECT_EQ(file.back(), 0x1A);
    }
    EXPECT_TRUE(errors.numbers.empty());
}

}  // namespace
