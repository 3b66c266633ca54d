// Damaged index files: bad counts, child offsets outside the file, loops in
// the tree and in the free list, and pages of random bytes must end in an
// error report or a check code, never in a crash or an endless walk.
#include <random>
#include <set>

#include "index_fixture.h"

namespace {

using kvtest::Item;
using kvfixture::put16;
using kvfixture::put32;
using kvtest::NtxSpec;

// As the tests use them, 140 is a read past the end of the file, 320 a header that i4open refuses,
// and 950 a page or free list with impossible contents. Other numbers fail the test.
const std::set<int16_t> kAllowed = {140, 320, 950};

// Fixture with a table of four records, AAAA to DDDD as records 1 to 4. The tests write
// damaged.ntx by hand, and exercise then opens it and runs walks, a seek, an add, a remove and a
// check.
class IndexDamage : public kvtest::IndexTest {
  protected:
    NtxSpec spec{"CODE", 4};
    void SetUp() override {
        IndexTest::SetUp();
        make_table("codes", {kvtest::field("CODE", 'C', 4)});
        for (const char *k : {"AAAA", "BBBB", "CCCC", "DDDD"}) append_text("CODE", k);
    }
    // Runs the index operations over the file; every report must be one of
    // the allowed numbers.
    void exercise(const std::string &what) {
        SCOPED_TRACE(what);
        errors.clear();
        int16_t index = i4open("damaged");
        if (index >= 0) {
            i4top(index);
            // The cap of 20 steps ends the walk when pages point back at each other and i4skip
            // keeps succeeding; a return other than 1 ends it sooner.
            for (int i = 0; i < 20 && i4skip(index, 1) == 1; ++i) {
            }
            i4bottom(index);
            for (int i = 0; i < 20 && i4skip(index, -1) == -1; ++i) {
            }
            i4seek(index, "BB");
            i4go(index, "CCCC", 3);
            i4add(index, "BBBC", 2);
            i4remove(index, "AAAA", 1);
            int32_t check = i4check(index);
            EXPECT_GE(check, -7);
            i4close(index);
            d4unlock(-1);
        }
        for (int16_t n : errors.numbers) EXPECT_TRUE(kAllowed.count(n)) << n;
    }
    void write(const std::vector<std::vector<uint8_t>> &pages) {
        kvtest::write_pages(path("damaged.ntx"), pages);
    }
};

TEST_F(IndexDamage, BrokenPagesGiveErrors) {
    auto header = kvtest::ntx_header(spec);
    std::vector<Item> leaf = {{0, 1, "AAAA"}, {0, 2, "BBBB"}};
    struct Case {
        const char *what;
        std::vector<std::vector<uint8_t>> pages;
        int16_t error;
    };
    auto count_over = kvtest::ntx_page(spec, leaf);
    put16(count_over, 0, 200);
    auto negative_count = kvtest::ntx_page(spec, leaf);
    put16(negative_count, 0, -3);
    auto entry_outside = kvtest::ntx_page(spec, leaf);
    // An item here takes 12 bytes, 4 each for child, record and key, so one starting at 1020 would
    // run to 1032, past the 1024-byte page.
    put16(entry_outside, 2, 1020);
    auto entries_shared = kvtest::ntx_page(spec, leaf);
    put16(entries_shared, 4, kvtest::get16(entries_shared, 2));
    auto between_slots = kvtest::ntx_page(spec, leaf);
    // Entry 0 now points one byte into the slot of entry 1: inside the page, yet not at the start
    // of a slot.
    put16(between_slots, 2, kvtest::get16(between_slots, 4) + 1);
    auto in_the_table = kvtest::ntx_page(spec, leaf);
    put16(in_the_table, 2, 4);
    // i4top goes down through the first child. 99 * 1024 is aligned but beyond the three pages of
    // the file, so the read fails with 140; 1500 is inside the file but no multiple of 1024, which
    // gives 950.
    auto past_end = kvtest::ntx_page(spec, {{99 * 1024, 1, "BBBB"}}, 2048);
    auto unaligned = kvtest::ntx_page(spec, {{1500, 1, "BBBB"}}, 2048);
    auto self_loop = kvtest::ntx_page(spec, {{1024, 1, "BBBB"}}, 1024);
    NtxSpec at_zero = spec;
    at_zero.root = 0;
    auto root_at_header = kvtest::ntx_header(at_zero);
    Case cases[] = {
        {"count above the maximum", {header, count_over}, 950},
        {"negative count", {header, negative_count}, 950},
        {"offset entry outside the page", {header, entry_outside}, 950},
        {"two positions share a slot", {header, entries_shared}, 950},
        {"offset entry between two slots", {header, between_slots}, 950},
        {"offset entry inside the offset table", {header, in_the_table}, 950},
        {"child past the end", {header, past_end, kvtest::ntx_page(spec, leaf)}, 140},
        {"child not on a page boundary", {header, unaligned, kvtest::ntx_page(spec, leaf)}, 950},
        {"child is its own parent", {header, self_loop}, 950},
        {"root is the header page", {root_at_header, kvtest::ntx_page(spec, leaf)}, 950},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write(c.pages);
        int16_t index = i4open("damaged");
        ASSERT_GE(index, 0);
        // Opening succeeds for all these files, as the damage is met when i4top goes down the
        // tree. Clearing here lets the comparison below demand exactly one report from i4top.
        errors.clear();
        EXPECT_EQ(i4top(index), -1);
        EXPECT_EQ(errors.numbers, std::vector<int16_t>{c.error});
        // The index is still open, so i4open in exercise gives back the same one. The i4close
        // there lets the next case write and open a fresh file.
        exercise(c.what);
    }
}

TEST_F(IndexDamage, LoopInTheFreeListIsRefused) {
    // A full leaf, and a free list whose page names itself as the next one.
    std::vector<Item> full;
    const int max = kvtest::spec_max(spec);
    for (int i = 0; i < max; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "K%03d", i);
        full.push_back({0, 1, key});
    }
    NtxSpec s = spec;
    s.free_list = 2048;
    std::vector<uint8_t> free_page(1024, 0);
    put32(free_page, 0, 2048);
    // The leaf has no room left, so adding K999 needs a split and with it a new page, which is
    // taken from the free list before the file grows.
    write({kvtest::ntx_header(s), kvtest::ntx_page(s, full), free_page});
    int16_t index = i4open("damaged");
    ASSERT_GE(index, 0);
    errors.clear();
    EXPECT_EQ(i4add(index, "K999", 2), -1);
    EXPECT_EQ(errors.numbers, std::vector<int16_t>{950});
    // A free list that leaves the file.
    s.free_list = 8192;
    // The file now ends at 2048, so there is no page at 8192. Unlike a child past the end, which
    // gives 140, this is reported as 950.
    write({kvtest::ntx_header(s), kvtest::ntx_page(s, full)});
    i4close(index);
    index = i4open("damaged");
    ASSERT_GE(index, 0);
    errors.clear();
    EXPECT_EQ(i4add(index, "K999", 2), -1);
    EXPECT_EQ(errors.numbers, std::vector<int16_t>{950});
}

TEST_F(IndexDamage, RandomBytesNeverCrash) {
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> byte(0, 255);
    auto random_page = [&] {
        std::vector<uint8_t> p(1024);
        for (auto &b : p) b = static_cast<uint8_t>(byte(rng));
        return p;
    };
    for (int round = 0; round < 40; ++round) {
        // A random root page, or random children under a sane root.
        auto root = round % 2 ? random_page() : kvtest::ntx_page(spec, {{2048, 1, "BBBB"}}, 3072);
        write({kvtest::ntx_header(spec), root, random_page(), random_page()});
        exercise("random pages " + std::to_string(round));
    }
    // Random header bytes after the signature and version.
    for (int round = 0; round < 40; ++round) {
        auto header = kvtest::ntx_header(spec);
        // The range includes the root offset at 4 and the free list at 8. About one byte in four
        // is replaced, as 64 of 256 values pass the test.
        for (size_t at = 4; at < 22; ++at)
            if (byte(rng) < 64) header[at] = static_cast<uint8_t>(byte(rng));
        write({header, kvtest::ntx_page(spec, {{0, 1, "AAAA"}})});
        exercise("random header " + std::to_string(round));
    }
}

// Flipping bytes in the pages of a real multi-level index: every walk ends.
TEST_F(IndexDamage, FlippedBytesInATreeNeverHang) {
    kvtest::write_empty_ntx(path("damaged.ntx"), spec);
    int16_t index = i4open("damaged");
    ASSERT_GE(index, 0);
    char key[8];
    for (int i = 0; i < 600; ++i) {
        // 37 and 1000 share no factor, so the 600 keys are distinct and arrive scattered: 0000,
        // 0037, 0074. At 12 bytes an item they need many pages.
        std::snprintf(key, sizeof key, "%04d", (i * 37) % 1000);
        ASSERT_EQ(i4add(index, key, 1 + i % 4), 0);
    }
    ASSERT_EQ(i4close(index), 0);
    const auto clean = kvtest::read_bytes(path("damaged.ntx"));
    std::mt19937 rng(5);
    for (int round = 0; round < 60; ++round) {
        // Copying the good image keeps damage from piling up over the rounds. The flips start at
        // 1024, so the header stays valid and the damage lies in the pages.
        auto bytes = clean;
        for (int flips = 0; flips < 6; ++flips) {
            size_t at = 1024 + rng() % (bytes.size() - 1024);
            bytes[at] = static_cast<uint8_t>(rng());
        }
        kvtest::write_bytes(path("damaged.ntx"), bytes);
        exercise("flips " + std::to_string(round));
    }
}

}  // namespace
