// Deep trees of narrow pages against an ordered model: seeks of key prefixes,
// exact items and steps across pages; random additions and removals with
// many equal keys, every freed page given back and reused; and failed page
// and header writes.

#include <algorithm>
#include <random>
#include <set>

#include "index_fixture.h"
#include "index_internal.h"

namespace {

using Model = std::set<std::pair<std::string, int32_t>>;

// Keys of 100 characters: pages of 8 keys, so a few hundred keys make a
// tree of four levels.
constexpr int kWide = 100;

class IndexTree : public kvtest::IndexTest {
  protected:
    void TearDown() override {
        kv::index_cache_limit(0);
        IndexTest::TearDown();
    }
    // A table with NAME C(100) and an empty index over it, opened.
    int16_t wide_index() {
        make_table("wide", {kvtest::field("NAME", 'C', kWide)});
        kvtest::write_empty_ntx(path("wide.ntx"), kvtest::NtxSpec{"NAME", kWide});
        return i4open("wide");
    }
    static std::string wide_key(int value) {
        char text[16];
        std::snprintf(text, sizeof text, "K%04d", value);
        return std::string(text) + std::string(kWide - 5, '.');
    }
    // Number of pages on the free list of the file.
    size_t free_pages() const {
        auto f = kvtest::read_bytes(path("wide.ntx"));
        std::set<int32_t> seen;
        for (int32_t at = kvtest::get32(f, 8); at != 0 && seen.insert(at).second;)
            at = kvtest::get32(f, static_cast<size_t>(at));
        return seen.size();
    }
};

// i4seek, i4go and i4skip give the results and positions that a sorted list
// of the items gives, on trees of short keys with a common prefix alphabet,
// with and without a page cache held to a few buffers.
TEST_F(IndexTree, SeekGoAndSkipAgreeWithASortedList) {
    using Items = std::vector<std::pair<std::string, int32_t>>;
    auto key_at = [](int16_t index) {
        const char *item = i4key(index);
        int32_t record = -1;
        if (item) std::memcpy(&record, item + 4, 4);
        return item ? std::pair{std::string(item + 8, kWide), record}
                    : std::pair{std::string("<none>"), record};
    };
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        d4close_all();
        int16_t index = wide_index();
        ASSERT_GE(index, 0);
        kv::index_cache_limit(seed % 2 ? 4 : 0);
        std::mt19937 rng(seed);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        auto text = [&](int longest, char last) {
            std::string t(static_cast<size_t>(pick(0, longest)), ' ');
            for (char &c : t) c = static_cast<char>(pick('@', last));
            return t;
        };
        Model model;
        for (int n = 0; n < 500; ++n) {
            std::string key = text(4, 'C');
            key.resize(kWide, ' ');
            int32_t record = pick(1, 300);
            ASSERT_EQ(i4add(index, key.c_str(), record),
                      model.insert({key, record}).second ? 0 : 2);
        }
        const Items items(model.begin(), model.end());
        for (int q = 0; q < 1500; ++q) {
            // A search text: a prefix, or a whole key when padded.
            std::string t = text(5, 'D');
            if (pick(0, 3) == 0) t.resize(kWide, ' ');
            const size_t g = t.size();
            auto less = [&](const auto &item, const std::string &s) {
                return item.first.compare(0, g, s, 0, g) < 0;
            };
            size_t at = static_cast<size_t>(std::lower_bound(items.begin(), items.end(), t, less) -
                                            items.begin());
            const bool match = at < items.size() && items[at].first.compare(0, g, t, 0, g) == 0;
            const int seek = at == items.size() ? 3 : !match ? 2 : g == kWide ? 0 : 1;
            ASSERT_EQ(i4seek(index, t.c_str()), seek) << t;
            if (seek != 3) {
                ASSERT_EQ(key_at(index), items[at]);
            }
            // The item of this text and a record: the first with that record
            // or a greater one among the items that match, else after them.
            const int32_t record = pick(0, 301);
            int go = seek;
            while (match) {
                if (items[at].second >= record) {
                    go = items[at].second == record ? 0 : 1;
                    break;
                }
                if (++at == items.size()) {
                    go = 4;
                    break;
                }
                if (items[at].first.compare(0, g, t, 0, g) != 0) {
                    go = 1;
                    break;
                }
            }
            ASSERT_EQ(i4go(index, t.c_str(), record), go) << t << " " << record;
            if (go == 3 || go == 4) continue;
            ASSERT_EQ(key_at(index), items[at]);
            // Steps from there stop on the first or the last item.
            const int32_t n = pick(-40, 40);
            const long to = std::clamp<long>(static_cast<long>(at) + n, 0, long(items.size()) - 1);
            ASSERT_EQ(i4skip(index, n), to - static_cast<long>(at)) << n;
            if (static_cast<long>(at) + n <= to) {
                ASSERT_EQ(key_at(index), items[size_t(to)]);
            }
        }
        ASSERT_EQ(i4unlock(index), 0);
    }
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(IndexTree, RandomAddsAndRemovesKeepTheTreeInOrder) {
    int16_t index = wide_index();
    ASSERT_GE(index, 0);
    ASSERT_EQ(kv::index_slot(index)->header.max_keys, 8);
    kv::index_cache_limit(5);
    std::mt19937 rng(4711);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Model model;
    std::vector<std::pair<std::string, int32_t>> present;
    int32_t next_record = 1;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        // Grow in even rounds, shrink in odd ones; the keys repeat a lot, so
        // equal keys straddle pages and stand as separators.
        const int adds = round % 2 == 0 ? 300 : 40;
        const int removes = round % 2 == 0 ? 60 : 280;
        for (int n = 0; n < adds; ++n) {
            std::string key = wide_key(pick(0, 60));
            int32_t record =
                pick(0, 3) == 0 && !present.empty()
                    ? present[static_cast<size_t>(pick(0, int(present.size()) - 1))].second
                    : next_record++;
            bool fresh = model.insert({key, record}).second;
            ASSERT_EQ(i4add(index, key.c_str(), record), fresh ? 0 : 2);
            if (fresh) present.emplace_back(key, record);
        }
        for (int n = 0; n < removes && !present.empty(); ++n) {
            size_t at = static_cast<size_t>(pick(0, int(present.size()) - 1));
            auto [key, record] = present[at];
            present[at] = present.back();
            present.pop_back();
            model.erase({key, record});
            ASSERT_EQ(i4remove(index, key.c_str(), record), 0);
            ASSERT_EQ(i4remove(index, key.c_str(), record), 1);
        }
        ASSERT_EQ(i4unlock(index), 0);
        if (round == 0) {
            // The first round builds a tree of at least three levels.
            ASSERT_EQ(i4top(index), 0);
            int depth = 0;
            for (int16_t b = kv::index_slot(index)->path_top; b >= 0; b = kv::block_slot(b)->prev)
                ++depth;
            ASSERT_GE(depth, 3);
        }
        auto walked = walk(index, kWide);
        ASSERT_TRUE(walked == decltype(walked)(model.begin(), model.end()));
        // Backward from the end gives the same keys in reverse.
        ASSERT_EQ(i4bottom(index), model.empty() ? 3 : 0);
        auto back = model.rbegin();
        for (size_t k = 0; k < model.size(); ++k, ++back) {
            const char *item = i4key(index);
            ASSERT_NE(item, nullptr);
            ASSERT_EQ(std::string(item + 8, kWide), back->first);
            ASSERT_EQ(i4skip(index, -1), k + 1 == model.size() ? 0 : -1);
        }
        ASSERT_EQ(i4unlock(index), 0);
    }
    EXPECT_TRUE(errors.numbers.empty());

    // Emptied completely, the index is one empty leaf as root and every
    // other page is on the free list; refilled, the file does not grow.
    for (auto &[key, record] : present) ASSERT_EQ(i4remove(index, key.c_str(), record), 0);
    ASSERT_EQ(i4unlock(index), 0);
    auto f = kvtest::read_bytes(path("wide.ntx"));
    const size_t pages = f.size() / 1024 - 1;
    EXPECT_EQ(kvtest::get16(f, static_cast<size_t>(kvtest::get32(f, 4))), 0);
    EXPECT_EQ(free_pages(), pages - 1);
    EXPECT_EQ(i4top(index), 3);
    EXPECT_EQ(i4skip(index, 1), 0);
    for (int n = 0; n < 100; ++n) ASSERT_EQ(i4add(index, wide_key(n % 50).c_str(), n + 1), 0);
    ASSERT_EQ(i4unlock(index), 0);
    EXPECT_EQ(kvtest::read_bytes(path("wide.ntx")).size(), f.size());
    EXPECT_LT(free_pages(), pages - 1);
    EXPECT_EQ(walk(index, kWide).size(), 100u);
    EXPECT_TRUE(errors.numbers.empty());
}

// A page or header that cannot be written is reported once as 160 with the
// index file's name, and the operation fails.
TEST_F(IndexTree, FailedWritesNameTheIndexFile) {
    struct Case {
        const char *what;
        rlim_t limit;      // largest file size the child may write
        bool pages_first;  // the pages are written before the limit is set
    } cases[] = {
        {"new page at the end of the file", 2048, false},
        {"header after the pages", 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        d4close_all();
        ASSERT_GE(wide_index(), 0);
        ASSERT_EQ(d4close(), 0);
        const int code = kvtest::exit_code_in_child([&] {
            if (d4use("wide") < 0) return 2;
            int16_t index = i4open("wide");
            if (index < 0) return 3;
            // Nine keys overflow the root leaf of eight: a new leaf and a new
            // root go to the end of the file.
            for (int n = 0; n < 9; ++n)
                if (i4add(index, wide_key(n).c_str(), n + 1) != 0) return 4;
            if (c.pages_first && i4free(index) != 0) return 5;
            if (!kvtest::limit_file_size(c.limit)) return 6;
            errors.clear();
            if (i4unlock(index) != -1) return 7;
            if (errors.numbers != std::vector<int16_t>{160}) return 8;
            // The file as it is on disk, and the reason.
            if (errors.contexts[0] != "wide.ntx: File too large") return 9;
            // Once the file can grow again, the next unlock writes what is
            // still owed: the file holds the tree and header of memory.
            if (!kvtest::limit_file_size(RLIM_INFINITY)) return 10;
            if (i4unlock(index) != 0) return 11;
            const kv::NtxHeader header = kv::index_slot(index)->header;
            auto f = kvtest::read_bytes(path("wide.ntx"));
            if (f.size() != 4 * 1024u) return 12;
            if (std::memcmp(f.data(), &header, sizeof header) != 0) return 13;
            if (d4close() != 0 || d4use("wide") < 0 || (index = i4open("wide")) < 0) return 14;
            if (walk(index, kWide).size() != 9) return 15;
            return 0;
        });
        EXPECT_EQ(code, 0);
    }
}

}  // namespace
