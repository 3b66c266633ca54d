// Seeded random appends, key changes and key removals over character,
// numeric and date keys, compared batch by batch with an ordered model, on
// a page cache held to a few buffers so that pages are reclaimed and read
// again all the time.
#include <cmath>
#include <map>
#include <random>
#include <set>

#include "index_fixture.h"
#include "index_internal.h"

namespace {

using Model = std::set<std::pair<std::string, int32_t>>;

struct Row {
    std::string name;  // 8 characters
    double amount;     // two decimals
    std::string day;   // CCYYMMDD
};

// The numeric key of a value for a key of 8 characters and 2 decimals: the
// fixed-point text with zeros for leading blanks and the minus sign, every
// character complemented to 92 - c for a negative value.
std::string amount_key(double v) {
    char text[16];
    std::snprintf(text, sizeof text, "%8.2f", v);
    std::string k(text);
    bool negative = false;
    for (char &c : k) {
        if (c == ' ' || c == '-') {
            negative |= c == '-';
            c = '0';
        } else {
            break;
        }
    }
    // The complement waits for the loop to end because blanks ahead of the minus, already turned
    // into zeros, must be complemented too. -12.34 prints as two blanks and "-12.34", becomes
    // "00012.34", then ",,,+*.)(". Complemented digits lie below '0', so negative keys sort before
    // the others, larger magnitudes first.
    if (negative)
        for (char &c : k) c = static_cast<char>(92 - c);
    return k;
}

class IndexModel : public kvtest::IndexTest {
  protected:
    void SetUp() override {
        IndexTest::SetUp();
        // The limit belongs to the page cache and not to one index, so TearDown sets it back to 0
        // to keep it from reaching later tests.
        kv::index_cache_limit(6);
    }
    void TearDown() override {
        kv::index_cache_limit(0);
        IndexTest::TearDown();
    }
};

TEST_F(IndexModel, RandomChangesKeepEveryIndexEqualToTheModel) {
    make_table("model", {kvtest::field("NAME", 'C', 8), kvtest::field("AMOUNT", 'N', 8, 2),
                         kvtest::field("DAY", 'D', 8)});
    kvtest::write_empty_ntx(path("name.ntx"), kvtest::NtxSpec{"NAME", 8});
    kvtest::write_empty_ntx(path("amount.ntx"), kvtest::NtxSpec{"AMOUNT", 8, 2});
    kvtest::write_empty_ntx(path("day.ntx"), kvtest::NtxSpec{"DAY", 8});
    // All three indexes stay open over the one table, and the test adds no keys itself: d4append
    // and d4write must keep them up to date. Their order matches models and the array from keys.
    const int16_t indexes[3] = {i4open("name"), i4open("amount"), i4open("day")};
    for (int16_t i : indexes) ASSERT_GE(i, 0);

    std::mt19937 rng(20240611);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto random_row = [&] {
        Row r;
        r.name.clear();
        int length = pick(1, 8);
        // Five letters and lengths from 1 make duplicate names common, which tests ordering by
        // record within a key. The blanks fill the name to the field width, as the index key
        // covers the whole field.
        for (int i = 0; i < 8; ++i) r.name += i < length ? static_cast<char>(pick('A', 'E')) : ' ';
        r.amount = pick(-99999, 99999) / 100.0;
        char day[9];
        std::snprintf(day, sizeof day, "%04d%02d%02d", pick(1900, 2099), pick(1, 12), pick(1, 28));
        r.day = day;
        return r;
    };
    auto keys = [](const Row &r) {
        return std::array<std::string, 3>{r.name, amount_key(r.amount), r.day};
    };
    auto store = [](const Row &r) {
        f4r_str(f4ref("NAME"), r.name.c_str());
        f4r_double(f4ref("AMOUNT"), r.amount);
        f4r_str(f4ref("DAY"), r.day.c_str());
    };

    // Record numbers start at 1, so element 0 is a placeholder and the last record is rows.size()
    // - 1.
    std::vector<Row> rows(1);  // rows[r] is record r
    Model models[3];
    for (int batch = 0; batch < 15; ++batch) {
        SCOPED_TRACE(batch);
        for (int n = 0; n < 200; ++n) {
            Row r = random_row();
            d4blank();
            store(r);
            ASSERT_EQ(d4append(), 0);
            rows.push_back(r);
            auto k = keys(r);
            for (int i = 0; i < 3; ++i) models[i].insert({k[static_cast<size_t>(i)], d4recno()});
        }
        for (int n = 0; n < 80; ++n) {
            int32_t record = pick(1, static_cast<int>(rows.size()) - 1);
            Row changed = rows[static_cast<size_t>(record)];
            switch (pick(0, 3)) {
                case 0:
                    changed.name = random_row().name;
                    break;
                case 1:
                    changed.amount = random_row().amount;
                    break;
                case 2:
                    changed.day = random_row().day;
                    break;
                default:
                    changed = random_row();
                    break;
            }
            ASSERT_EQ(d4go(record), 0);
            store(changed);
            ASSERT_EQ(d4write(record), 0);
            auto before = keys(rows[static_cast<size_t>(record)]);
            auto after = keys(changed);
            for (int i = 0; i < 3; ++i) {
                // An earlier i4remove may have taken this record's key out. If the key is
                // unchanged, d4write must leave it out; if it changed, the erase finds nothing and
                // the insert brings the record back, so d4write has to add the new key even though
                // the old one is absent.
                if (before[static_cast<size_t>(i)] == after[static_cast<size_t>(i)]) continue;
                models[i].erase({before[static_cast<size_t>(i)], record});
                models[i].insert({after[static_cast<size_t>(i)], record});
            }
            rows[static_cast<size_t>(record)] = changed;
        }
        for (int n = 0; n < 40; ++n) {
            int i = pick(0, 2);
            int32_t record = pick(1, static_cast<int>(rows.size()) - 1);
            std::string key = keys(rows[static_cast<size_t>(record)])[static_cast<size_t>(i)];
            // This takes the key out of one index while the record stays in the table. Picking a
            // record whose key is already gone is expected, and i4remove then returns 1 instead of
            // 0.
            bool present = models[i].erase({key, record}) == 1;
            ASSERT_EQ(i4remove(indexes[i], key.c_str(), record), present ? 0 : 1);
        }
        ASSERT_EQ(d4unlock(-1), 0);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            Model walked;
            auto list = walk(indexes[i], 8);
            walked.insert(list.begin(), list.end());
            // A set would hide an entry that the walk visits twice, so the sizes are compared
            // before the contents.
            ASSERT_EQ(walked.size(), list.size());
            ASSERT_TRUE(walked == models[i]);
            // The lowest record missing from the index, or 0.
            std::vector<bool> seen(rows.size(), false);
            for (const auto &[k, r] : models[i]) seen[static_cast<size_t>(r)] = true;
            int32_t missing = 0;
            for (size_t r = 1; r < rows.size() && missing == 0; ++r)
                if (!seen[r]) missing = static_cast<int32_t>(r);
            // i4check must name the lowest record whose key was removed and not brought back, so
            // with records 3 and 7 absent it returns 3.
            ASSERT_EQ(i4check(indexes[i]), missing);
            ASSERT_EQ(d4unlock(-1), 0);
        }
    }
    EXPECT_TRUE(errors.numbers.empty());

    // Reopened from the files alone, the indexes hold the same keys.
    ASSERT_EQ(d4close(), 0);
    ASSERT_GE(d4use("model"), 0);
    const char *names[3] = {"name", "amount", "day"};
    for (int i = 0; i < 3; ++i) {
        int16_t index = i4open(names[i]);
        ASSERT_GE(index, 0);
        // Keys taken out by i4remove must still be absent here, since opening does not rebuild an
        // index from the table.
        auto list = walk(index, 8);
        EXPECT_TRUE(Model(list.begin(), list.end()) == models[i]);
    }
}

}  // namespace
