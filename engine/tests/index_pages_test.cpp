// The .NTX layout and the page layer: searching one page, stepping within
// it, page splits up to a new root, reuse of freed pages, and what opening
// checks in the header.
#include <algorithm>
#include <random>
#include <set>

#include "index_fixture.h"
#include "index_internal.h"

namespace {

using kvtest::get16;
using kvtest::get32;
using kvtest::Item;
using kvtest::NtxSpec;

class IndexPages : public kvtest::IndexTest {
  protected:
    // A table with NAME C(width) and an index over NAME holding `keys` in one
    // leaf (records 1..n), opened.
    int16_t one_leaf(int width, const std::vector<std::string> &keys) {
        make_table("names", {kvtest::field("NAME", 'C', width)});
        for (const std::string &k : keys) append_text("NAME", k);
        NtxSpec s{"NAME", width};
        std::vector<Item> items;
        for (size_t i = 0; i < keys.size(); ++i)
            items.push_back({0, static_cast<int32_t>(i + 1), keys[i]});
        kvtest::write_pages(path("names.ntx"), {kvtest::ntx_header(s), kvtest::ntx_page(s, items)});
        return i4open("names");
    }
};

TEST_F(IndexPages, SearchStopsAtTheFirstItemNotLess) {
    int16_t index = one_leaf(3, {"AAA", "ABC", "ABD"});
    ASSERT_GE(index, 0);
    struct Case {
        const char *key;
        int result;
        const char *at;  // key at the position, nullptr: after the last key
    } cases[] = {
        {"AB", 1, "ABC"},  {"ABB", 2, "ABC"}, {"ABX", 3, nullptr},
        {"ABC", 0, "ABC"}, {"AAA", 0, "AAA"}, {"A", 1, "AAA"},
        {"0", 2, "AAA"},   {"ABD", 0, "ABD"}, {"ABCZ", 0, "ABC"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(b4search(index, c.key), c.result);
        const char *item = i4key(index);
        ASSERT_NE(item, nullptr);
        if (c.at) {
            EXPECT_EQ(std::string(item + 8, 3), c.at);
        } else {
            // Position count: the rightmost item, which in a leaf holds no key.
            EXPECT_EQ(b4skip(index, -3), -3);
            EXPECT_EQ(std::string(i4key(index) + 8, 3), "AAA");
        }
    }
    EXPECT_TRUE(errors.numbers.empty());
}

// b4search agrees with a lower bound over the compared prefix on pages of
// random keys with many duplicates.
TEST_F(IndexPages, SearchMatchesLowerBoundOnRandomPages) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> letter('A', 'D');
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        std::uniform_int_distribution<int> size(0, 50);
        std::vector<std::string> keys(static_cast<size_t>(size(rng)));
        for (auto &k : keys) k = {char(letter(rng)), char(letter(rng)), char(letter(rng))};
        std::sort(keys.begin(), keys.end());
        d4close_all();
        int16_t index = one_leaf(3, keys);
        ASSERT_GE(index, 0);
        for (int probe = 0; probe < 40; ++probe) {
            std::string key(static_cast<size_t>(1 + probe % 3), ' ');
            for (auto &ch : key) ch = static_cast<char>(letter(rng));
            size_t g = key.size();
            auto at = std::lower_bound(
                keys.begin(), keys.end(), key,
                [g](const std::string &a, const std::string &b) { return a.compare(0, g, b) < 0; });
            size_t pos = static_cast<size_t>(at - keys.begin());
            int expected = pos == keys.size()            ? 3
                           : at->compare(0, g, key) == 0 ? (g == 3 ? 0 : 1)
                                                         : 2;
            ASSERT_EQ(b4search(index, key.c_str()), expected) << key;
            // Step back to the first item to learn the position.
            int32_t back = b4skip(index, -1000);
            EXPECT_EQ(static_cast<size_t>(-back), pos) << key;
        }
    }
}

TEST_F(IndexPages, SkipWithinAPageStopsAtItsEnds) {
    int16_t index = one_leaf(3, {"AAA", "ABC", "ABD"});
    ASSERT_GE(index, 0);
    struct Case {
        int start;
        int32_t n;
        int32_t moved;
    } cases[] = {{1, 5, 1}, {1, 1, 1}, {0, 2, 2}, {2, 1, 0}, {1, -5, -1}, {2, -2, -2}, {0, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " " << c.n);
        ASSERT_EQ(i4top(index), 0);
        ASSERT_EQ(b4skip(index, c.start), c.start);
        EXPECT_EQ(b4skip(index, c.n), c.moved);
        EXPECT_EQ(b4skip(index, -1000), -(c.start + c.moved));
    }
    ASSERT_EQ(i4unlock(index), 0);
    i4free(index);
    EXPECT_EQ(b4skip(index, 4), -4);  // no current page
    EXPECT_EQ(i4key(index), nullptr);
}

TEST_F(IndexPages, FiftyFirstKeySplitsTheLeafUnderANewRoot) {
    make_table("keys", {kvtest::field("CODE", 'C', 10)});
    char key[16];
    for (int i = 0; i < 51; ++i) {
        std::snprintf(key, sizeof key, "K%09d", i);
        append_text("CODE", key);
    }
    NtxSpec s{"CODE", 10};
    kvtest::write_empty_ntx(path("keys.ntx"), s);
    int16_t index = i4open("keys");
    ASSERT_GE(index, 0);
    for (int i = 0; i < 51; ++i) {
        std::snprintf(key, sizeof key, "K%09d", i);
        ASSERT_EQ(i4add(index, key, i + 1), 0) << i;
        if (i == 49) {
            ASSERT_EQ(i4unlock(index), 0);
            EXPECT_EQ(kvtest::read_bytes(path("keys.ntx")).size(), 2048u);
        }
    }
    ASSERT_EQ(i4unlock(index), 0);
    auto f = kvtest::read_bytes(path("keys.ntx"));
    ASSERT_EQ(f.size(), 4096u);
    EXPECT_EQ(get32(f, 4), 3072);  // the new root went to the end
    const int item = 18, table = 2 * 50 + 4;
    auto key_at = [&](int32_t page, int pos) {
        int32_t off = get16(f, static_cast<size_t>(page + 2 + 2 * pos));
        return std::string(f.begin() + page + off + 8, f.begin() + page + off + 18);
    };
    auto child_at = [&](int32_t page, int pos) {
        return get32(f,
                     static_cast<size_t>(page + get16(f, static_cast<size_t>(page + 2 + 2 * pos))));
    };
    // Root: the median K25 over the new left leaf; the old leaf is rightmost.
    EXPECT_EQ(get16(f, 3072), 1);
    EXPECT_EQ(key_at(3072, 0), "K000000025");
    EXPECT_EQ(child_at(3072, 0), 2048);
    EXPECT_EQ(child_at(3072, 1), 1024);
    // The old leaf keeps its offset and the upper half, the new one the lower.
    EXPECT_EQ(get16(f, 1024), 25);
    EXPECT_EQ(key_at(1024, 0), "K000000026");
    EXPECT_EQ(key_at(1024, 24), "K000000050");
    EXPECT_EQ(get16(f, 2048), 25);
    EXPECT_EQ(key_at(2048, 0), "K000000000");
    EXPECT_EQ(key_at(2048, 24), "K000000024");
    // The new root was formatted fresh: its last offset entry is untouched.
    EXPECT_EQ(get16(f, 3072 + 2 + 2 * 50), table + 50 * item);
    EXPECT_EQ(i4check(index), 0);
}

TEST_F(IndexPages, FreedPagesAreReusedBeforeTheFileGrows) {
    make_table("keys", {kvtest::field("CODE", 'C', 10)});
    kvtest::write_empty_ntx(path("keys.ntx"), NtxSpec{"CODE", 10});
    int16_t index = i4open("keys");
    ASSERT_GE(index, 0);
    char key[16];
    for (int i = 0; i < 200; ++i) {
        std::snprintf(key, sizeof key, "K%09d", i);
        ASSERT_EQ(i4add(index, key, i + 1), 0);
    }
    ASSERT_EQ(i4unlock(index), 0);
    const size_t grown = kvtest::read_bytes(path("keys.ntx")).size();
    // Removing every key frees every page but the root leaf.
    for (int i = 0; i < 200; ++i) {
        std::snprintf(key, sizeof key, "K%09d", i);
        ASSERT_EQ(i4remove(index, key, i + 1), 0) << i;
    }
    EXPECT_EQ(i4remove(index, key, 200), 1);
    ASSERT_EQ(i4unlock(index), 0);
    auto f = kvtest::read_bytes(path("keys.ntx"));
    EXPECT_EQ(f.size(), grown);
    EXPECT_NE(get32(f, 8), 0);                                 // free list
    EXPECT_EQ(get16(f, static_cast<size_t>(get32(f, 4))), 0);  // one empty leaf as root
    EXPECT_EQ(i4top(index), 3);
    // The same keys again fit in the freed pages.
    for (int i = 0; i < 200; ++i) {
        std::snprintf(key, sizeof key, "K%09d", i);
        ASSERT_EQ(i4add(index, key, i + 1), 0);
    }
    ASSERT_EQ(i4unlock(index), 0);
    EXPECT_EQ(kvtest::read_bytes(path("keys.ntx")).size(), grown);
    EXPECT_EQ(walk(index, 10).size(), 200u);
    EXPECT_TRUE(errors.numbers.empty());
}

// With the cache full, new pages come from the saved pages of the index at
// the reclaim cursor, which stays there until that index holds fewer than
// its saved limit; then the next index in the round gives its pages.
TEST_F(IndexPages, ReclaimTakesSavedPagesRoundRobin) {
    make_table("keys", {kvtest::field("CODE", 'C', 10)});
    kvtest::write_empty_ntx(path("a.ntx"), NtxSpec{"CODE", 10});
    kvtest::write_empty_ntx(path("b.ntx"), NtxSpec{"CODE", 10});
    int16_t a = i4open("a");
    int16_t b = i4open("b");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    char key[16];
    const size_t n = 1500;
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(key, sizeof key, "K%09zu", (i * 7919) % 100000);
        ASSERT_EQ(i4add(a, key, static_cast<int32_t>(i + 1)), 0);
        ASSERT_EQ(i4add(b, key, static_cast<int32_t>(i + 1)), 0);
    }
    ASSERT_EQ(i4free(a), 0);
    ASSERT_EQ(i4free(b), 0);
    ASSERT_EQ(i4unlock(-1), 0);
    auto saved_offsets = [](int16_t index) {
        std::set<int32_t> out;
        for (int16_t buf = kv::index_slot(index)->saved_oldest; buf >= 0;
             buf = kv::block_slot(buf)->next)
            out.insert(kv::block_slot(buf)->file_offset);
        return out;
    };
    // Walking a caches its pages: the leaves wait on the saved list, the
    // first leaf the oldest of them.
    ASSERT_EQ(i4top(a), 0);
    const int32_t first_leaf = kv::block_slot(kv::index_slot(a)->path_top)->file_offset;
    ASSERT_EQ(walk(a, 10).size(), n);
    const int16_t a_saved = kv::index_slot(a)->saved_count;
    ASSERT_GT(a_saved, kv::kSavedLimit + 10);
    ASSERT_TRUE(saved_offsets(a).count(first_leaf));
    // No buffer beyond those in use now: every page b reads is reclaimed,
    // from a for as long as a holds at least its saved limit.
    auto held = [](int16_t index) {
        int n = kv::index_slot(index)->saved_count;
        for (int16_t buf = kv::index_slot(index)->path_top; buf >= 0;
             buf = kv::block_slot(buf)->prev)
            ++n;
        return n;
    };
    kv::index_cache_limit(static_cast<int16_t>(held(a)));
    kv::index_reclaim_cursor() = -1;
    ASSERT_EQ(i4top(b), 0);
    ASSERT_EQ(i4skip(b, 200), 200);
    EXPECT_EQ(kv::index_reclaim_cursor(), a);
    EXPECT_EQ(kv::index_slot(a)->saved_count, a_saved - held(b));
    EXPECT_FALSE(saved_offsets(a).count(first_leaf));  // the oldest went first
    // Below its limit a gives its turn to the next index.
    ASSERT_EQ(walk(b, 10).size(), n);
    kv::index_cache_limit(0);
    EXPECT_LT(kv::index_slot(a)->saved_count, kv::kSavedLimit);
    EXPECT_EQ(walk(a, 10), walk(b, 10));
    EXPECT_TRUE(errors.numbers.empty());
}

// The round of reclaim crosses tables: after the oldest index of a table
// comes the newest index of the next older table that has indexes, and
// after the oldest table the newest one again.  The search passes over
// indexes without saved pages; the cursor moves on to the very next index.
TEST_F(IndexPages, ReclaimRoundGoesFromTableToTable) {
    // Table A (older) with a1 and a2 (newest), table B with b1 and c (newest).
    char key[16];
    auto two_level = [&](const char *name) {
        kvtest::write_empty_ntx(path(std::string(name) + ".ntx"), NtxSpec{"CODE", 10});
        int16_t index = i4open(name);
        for (int i = 0; i < 51 && index >= 0; ++i) {
            std::snprintf(key, sizeof key, "K%09d", i);
            if (i4add(index, key, i + 1) != 0) return int16_t(-1);
        }
        return index;
    };
    make_table("a", {kvtest::field("CODE", 'C', 10)});
    const int16_t a1 = two_level("a1"), a2 = two_level("a2");
    make_table("b", {kvtest::field("CODE", 'C', 10)});
    const int16_t b1 = two_level("b1");
    kvtest::write_empty_ntx(path("c.ntx"), NtxSpec{"CODE", 10});
    const int16_t c = i4open("c");
    for (int16_t i : {a1, a2, b1, c}) ASSERT_GE(i, 0);

    struct Case {
        const char *what;
        int16_t cursor;    // the reclaim cursor before c needs a buffer
        int16_t no_saved;  // an index left without saved pages, or -1
        int16_t victim;    // the index that gives its saved page
        int16_t cursor_after;
    } cases[] = {
        {"within a table", a2, -1, a2, a1},
        {"oldest table to the newest", a1, -1, a1, c},
        {"to the next older table", b1, -1, b1, a2},
        {"cursor unset: the asking index first", -1, -1, b1, a2},
        {"an index without saved pages is passed", a1, a1, b1, a2},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        kv::index_cache_limit(0);
        // Each of a1, a2, b1: its root on the path and one leaf saved.
        for (int16_t i : {a1, a2, b1, c}) ASSERT_EQ(i4free(i), 0);
        for (int16_t i : {a1, a2, b1}) {
            ASSERT_EQ(i4top(i), 0);
            const int16_t root = kv::block_slot(kv::index_slot(i)->path_top)->prev;
            if (i != k.no_saved) {
                ASSERT_EQ(b4up(i), root);
            }
        }
        kv::index_cache_limit(6);
        kv::index_reclaim_cursor() = k.cursor;
        ASSERT_EQ(i4top(c), 3);  // one buffer for its root leaf
        for (int16_t i : {a1, a2, b1}) {
            int expected = i == k.no_saved || i == k.victim ? 0 : 1;
            EXPECT_EQ(kv::index_slot(i)->saved_count, expected) << i;
        }
        EXPECT_EQ(kv::index_reclaim_cursor(), k.cursor_after);
    }
    kv::index_cache_limit(0);
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(IndexPages, OpenValidatesTheHeader) {
    make_table("names", {kvtest::field("NAME", 'C', 20)});
    struct Case {
        const char *what;
        NtxSpec spec;
        int error;
    } cases[] = {
        {"key length 0", {"NAME", 0}, 320},
        {"key length 339", {"NAME", 339, 0, 6, 0, 1, 2}, 320},
        {"item size", {"NAME", 20, 0, 6, 0, -1, -1, 27}, 320},
        {"signature 7", {"NAME", 20, 0, 7}, 320},
        {"signature 0", {"NAME", 20, 0, 0}, 320},
        {"half 0", {"NAME", 20, 0, 6, 0, 0, 0}, 320},
        {"max keys odd", {"NAME", 20, 0, 6, 0, 16, 31}, 320},
        {"key length changed", {"NAME", 25}, 360},
        {"logical key", {"NAME = 'A'", 20}, 350},
    };
    // Reports name the file as it is spelled on disk, however it was asked for.
    for (const Case &c : cases) {
        for (const char *spelling : {"bad", "BAD"}) {
            SCOPED_TRACE(std::string(c.what) + " " + spelling);
            errors.clear();
            kvtest::write_empty_ntx(path("bad.ntx"), c.spec);
            EXPECT_EQ(i4open(spelling), -1);
            EXPECT_EQ(errors.numbers, std::vector<int16_t>{static_cast<int16_t>(c.error)});
            EXPECT_EQ(errors.contexts, std::vector<std::string>{"bad.ntx"});
            EXPECT_EQ(i4ref("bad"), -1);
            EXPECT_EQ(d4ptr()->index_newest, -1);
        }
    }
    // A header shorter than 280 bytes.
    errors.clear();
    kvtest::write_bytes(path("short.ntx"), std::vector<uint8_t>(100, 0));
    EXPECT_EQ(i4open("SHORT"), -1);
    EXPECT_EQ(errors.numbers, std::vector<int16_t>{140});
    ASSERT_EQ(errors.contexts.size(), 1u);
    EXPECT_EQ(errors.contexts[0].rfind("short.ntx", 0), 0u) << errors.contexts[0];
    // A missing index is named as the caller spelled it.
    errors.clear();
    EXPECT_EQ(i4open("Missing"), -1);
    EXPECT_EQ(errors.numbers, std::vector<int16_t>{120});
    EXPECT_EQ(errors.contexts, std::vector<std::string>{"Missing.NTX: No such file or directory"});
}

TEST_F(IndexPages, OpenFindsAndSelectsTheIndex) {
    make_table("names", {kvtest::field("NAME", 'C', 20)});
    kvtest::write_empty_ntx(path("names.ntx"), NtxSpec{"NAME", 20});
    kvtest::write_empty_ntx(path("other.ntx"), NtxSpec{"UPPER(NAME)", 20});
    int16_t a = i4open("names");
    ASSERT_GE(a, 0);
    EXPECT_EQ(i4open("NAMES.NTX"), a);
    EXPECT_EQ(i4ref("names"), a);
    EXPECT_STREQ(i4name(a), "NAMES.NTX");
    EXPECT_EQ(i4type(a), 'C');
    int16_t b = i4open("other");
    ASSERT_GE(b, 0);
    EXPECT_EQ(d4ptr()->index_newest, b);
    EXPECT_EQ(d4ptr()->index_selected, b);
    EXPECT_EQ(i4seek_ref(), b);
    EXPECT_EQ(i4select(a), b);
    EXPECT_EQ(i4seek_ref(), a);
    EXPECT_EQ(i4select(-1), a);
    EXPECT_EQ(i4seek_ref(), b);  // newest when none is selected
    EXPECT_EQ(i4close(b), 0);
    EXPECT_EQ(d4ptr()->index_newest, a);
    EXPECT_EQ(i4ref("other"), -1);
    errors.clear();
    EXPECT_EQ(i4close(b), -1);
    EXPECT_EQ(errors.numbers, std::vector<int16_t>{310});
    EXPECT_EQ(d4close(), 0);
    EXPECT_EQ(i4ref("names"), -1);
}

TEST_F(IndexPages, Signature262MakesTheIndexUnique) {
    make_table("names", {kvtest::field("NAME", 'C', 4)});
    for (int unique_field : {0, 1}) {
        SCOPED_TRACE(unique_field);
        d4close_all();
        make_table("names", {kvtest::field("NAME", 'C', 4)});
        for (int sig : {6, 262}) {
            kvtest::write_empty_ntx(path("u.ntx"), NtxSpec{"NAME", 4, 0, sig, unique_field});
            int16_t index = i4open("u");
            ASSERT_GE(index, 0);
            ASSERT_EQ(i4add(index, "ABCD", 1), 0);
            ASSERT_EQ(i4add(index, "ABCD", 1), 2);
            int expected = (sig == 262 || unique_field) ? 1 : 0;
            EXPECT_EQ(i4add(index, "ABCD", 2), expected) << sig;
            ASSERT_EQ(i4close(index), 0);
        }
    }
}

}  // namespace
