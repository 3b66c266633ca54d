// Pools and lists: the free chain, growth and its limit, list links, the
// block allocator and the large-block routines.
#include <cstring>

#include "engine_state.h"
#include "kv_test_support.h"

namespace {

// Exercises number-linked lists kept inside one growable memory block, then the block allocator
// and the large-block routines. An entry starts with two 16-bit links, and its value makes it 8
// bytes wide. The routines take the pool pointer by address because growth may replace the block,
// so the helpers find entries by number through the current pointer. Tests build lists with h4get,
// relink or free entries, then walk the result with list_of or compare raw bytes with snapshot;
// the pool has to be created before those helpers run.
struct Entry {
    int16_t next;
    int16_t prev;
    int32_t value;
};

class PoolTest : public kvtest::EngineTest {
  protected:
    char *pool = nullptr;

    void TearDown() override {
        // The pool pointer lies 8 bytes into its block, behind the header, and a release needs the
        // block's start. A test that creates no pool leaves it null.
        if (pool != nullptr) h4free_memory(pool - 8);
        kvtest::EngineTest::TearDown();
    }
    Entry *at(int16_t entry) { return kv::pool_entry<Entry>(pool, entry); }
    int16_t count() { return kv::pool_count(pool); }
    // The head of the free chain. It equals the entry count when nothing is free, since that
    // number lies one past the last entry.
    int16_t first_free() { return kv::pool_header(pool)[0]; }

    // The list holding `entry`, first to last, checking both directions.
    std::vector<int16_t> list_of(int16_t entry) {
        std::vector<int16_t> members;
        for (int16_t k = h4first(&pool, entry); k >= 0; k = at(k)->next) {
            if (!members.empty()) {
                EXPECT_EQ(at(k)->prev, members.back());
            }
            members.push_back(k);
            // A list cannot have more members than the pool has entries, so a longer walk means a
            // loop in the links; stopping lets the test fail instead of hang.
            if (members.size() > static_cast<size_t>(count())) break;
        }
        return members;
    }
    std::vector<char> snapshot() {
        const char *block = pool - 8;
        return std::vector<char>(block, block + 8 + count() * kv::pool_width(pool));
    }
};

TEST_F(PoolTest, CreateLaysOutHeaderAndFreeChain) {
    ASSERT_EQ(h4create(&pool, 4, sizeof(Entry), 3), 0);
    const int16_t *words = kv::pool_header(pool);
    // The header words are free head 0, count 4, width 8 and growth step 3.
    EXPECT_EQ(std::vector<int16_t>(words, words + 4), (std::vector<int16_t>{0, 4, 8, 3}));
    // The last entry, 3, points to 4, the count, which ends the free chain.
    for (int16_t k = 0; k < 4; ++k) EXPECT_EQ(at(k)->next, k + 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pool) % 8, 0u);
}

TEST_F(PoolTest, SizesBelowOneAreTakenAsOneAndAnEntryHoldsItsLinks) {
    ASSERT_EQ(h4create(&pool, 0, 0, -3), 0);
    EXPECT_EQ(count(), 1);
    // Two 16-bit links need 4 bytes, so the width rises to 4, not 1.
    EXPECT_EQ(kv::pool_width(pool), 4);
    EXPECT_EQ(kv::pool_header(pool)[3], 1);
    EXPECT_EQ(h4get(&pool, -1), 0);
    EXPECT_EQ(h4get(&pool, 0), 1);  // grows by the step of 1
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(list_of(0), (std::vector<int16_t>{0, 1}));
}

TEST_F(PoolTest, GrowthKeepsNumbersContentsAndLinks) {
    ASSERT_EQ(h4create(&pool, 2, sizeof(Entry), 5), 0);
    int16_t a = h4get(&pool, -1);
    int16_t b = h4get(&pool, a);
    at(a)->value = 11;
    at(b)->value = 22;
    // Both entries are in use, so the count grows by the step, 2 + 5 = 7, and the first new entry,
    // 2, is handed out.
    int16_t c = h4get(&pool, b);
    EXPECT_EQ(c, 2);
    EXPECT_EQ(count(), 7);
    EXPECT_EQ(at(a)->value, 11);
    EXPECT_EQ(at(b)->value, 22);
    EXPECT_EQ(list_of(a), (std::vector<int16_t>{a, b, c}));
    // The new entries continue the free chain up to the end mark.
    for (int16_t k = 3; k < 7; ++k) EXPECT_EQ(h4get(&pool, -1), k);
    EXPECT_EQ(first_free(), count());
}

TEST_F(PoolTest, GrowthPastTheBlockLimitFailsAndKeepsThePool) {
    // 8 entries of 8,000 bytes fit (64,008 bytes); 9 would not.
    ASSERT_EQ(h4create(&pool, 8, 8000, 1), 0);
    for (int16_t k = 0; k < 8; ++k) {
        ASSERT_EQ(h4get(&pool, k - 1), k);
        at(k)->value = 100 + k;
    }
    char *before = pool;
    EXPECT_EQ(h4get(&pool, 7), -1);
    EXPECT_EQ(errors.numbers, std::vector<int16_t>{920});
    EXPECT_EQ(pool, before);
    EXPECT_EQ(count(), 8);
    for (int16_t k = 0; k < 8; ++k) EXPECT_EQ(at(k)->value, 100 + k);
    EXPECT_EQ(list_of(0).size(), 8u);
}

TEST_F(PoolTest, CreateAboveTheBlockLimitFails) {
    // The largest block is 65,504 bytes with its header: 2 * 32,748 + 8 and 8,187 * 8 + 8 both
    // reach it, and one more in width or count passes it. The last product would not fit in 16
    // bits.
    struct Case {
        int16_t count, width;
        int16_t result;
    } cases[] = {{2, 32748, 0}, {2, 32749, -1}, {8187, 8, 0}, {8188, 8, -1}, {32767, 32767, -1}};
    for (const Case &c : cases) {
        errors.clear();
        char *made = nullptr;
        EXPECT_EQ(h4create(&made, c.count, c.width, 1), c.result) << c.count << "x" << c.width;
        if (c.result == 0) {
            EXPECT_NE(made, nullptr);
            EXPECT_TRUE(errors.numbers.empty());
            h4free_memory(made - 8);
        } else {
            EXPECT_EQ(made, nullptr);
            EXPECT_EQ(errors.numbers, std::vector<int16_t>{920});
        }
    }
}

TEST_F(PoolTest, GetLinksIntoTheMiddleAndZeroFills) {
    ASSERT_EQ(h4create(&pool, 5, sizeof(Entry), 5), 0);
    int16_t a = h4get(&pool, -1);
    int16_t c = h4get(&pool, a);
    at(c)->value = -1;
    int16_t freed = h4get(&pool, -1);
    at(freed)->value = 77;
    h4free(&pool, freed);
    int16_t b = h4get(&pool, a);
    EXPECT_EQ(b, freed);  // last freed, first reused
    EXPECT_EQ(at(b)->value, 0);
    EXPECT_EQ(list_of(c), (std::vector<int16_t>{a, b, c}));
}

// h4free returns the previous entry, or the next if there is none, so the caller keeps a way into
// the list.
TEST_F(PoolTest, FreeReturnsTheNeighbourAndRejectsOutsideNumbers) {
    ASSERT_EQ(h4create(&pool, 6, sizeof(Entry), 5), 0);
    int16_t a = h4get(&pool, -1);
    int16_t b = h4get(&pool, a);
    int16_t c = h4get(&pool, b);
    int16_t lone = h4get(&pool, -1);
    EXPECT_EQ(h4free(&pool, c), b);      // newest: its previous entry
    EXPECT_EQ(h4free(&pool, a), b);      // first: its next entry
    EXPECT_EQ(h4free(&pool, lone), -1);  // the only entry
    EXPECT_EQ(list_of(b), std::vector<int16_t>{b});
    EXPECT_TRUE(errors.numbers.empty());

    for (int16_t bad : {int16_t{-1}, int16_t{6}, int16_t{1000}}) {
        errors.clear();
        std::vector<char> before = snapshot();
        EXPECT_EQ(h4free(&pool, bad), -2) << bad;
        EXPECT_EQ(errors.numbers, std::vector<int16_t>{950});
        EXPECT_EQ(errors.contexts[0], "H4FREE");
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(PoolTest, FreeChainFreesTheWholeListAndNoOther) {
    ASSERT_EQ(h4create(&pool, 10, sizeof(Entry), 5), 0);
    // Taking entries by turns gives one list 0, 2, 4, 6 and the other 1, 3, 5, 7, so freeing by
    // adjacent numbers instead of links would be noticed.
    std::vector<int16_t> first{h4get(&pool, -1)}, second{h4get(&pool, -1)};
    for (int k = 0; k < 3; ++k) {
        first.push_back(h4get(&pool, first.back()));
        second.push_back(h4get(&pool, second.back()));
    }
    h4free_chain(&pool, first[2]);
    EXPECT_EQ(list_of(second[0]), second);
    // Exactly the four freed entries and the two never used come back.
    std::vector<int16_t> again;
    for (int k = 0; k < 6; ++k) again.push_back(h4get(&pool, -1));
    std::sort(again.begin(), again.end());
    std::vector<int16_t> expected = first;
    expected.insert(expected.end(), {8, 9});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(again, expected);
    EXPECT_EQ(count(), 10);
}

TEST_F(PoolTest, RemoveAddMoveAndFirst) {
    ASSERT_EQ(h4create(&pool, 6, sizeof(Entry), 5), 0);
    int16_t a = h4get(&pool, -1);
    int16_t b = h4get(&pool, a);
    int16_t c = h4get(&pool, b);
    int16_t d = h4get(&pool, c);

    // b leaves its list but not the pool: it is not on the free chain and can be linked again
    // below.
    EXPECT_EQ(h4remove(&pool, b), a);
    EXPECT_EQ(at(b)->next, -1);
    EXPECT_EQ(at(b)->prev, -1);
    EXPECT_EQ(list_of(a), (std::vector<int16_t>{a, c, d}));
    EXPECT_EQ(h4remove(&pool, -1), -1);

    EXPECT_EQ(h4add(&pool, d, b, 0), b);  // after d
    EXPECT_EQ(list_of(a), (std::vector<int16_t>{a, c, d, b}));
    EXPECT_EQ(h4move(&pool, a, b, 1), b);  // in front of a
    EXPECT_EQ(list_of(a), (std::vector<int16_t>{b, a, c, d}));
    EXPECT_EQ(h4move(&pool, c, a, 0), a);  // after c
    EXPECT_EQ(list_of(a), (std::vector<int16_t>{b, c, a, d}));
    EXPECT_EQ(h4first(&pool, d), b);
    EXPECT_EQ(h4first(&pool, -4), -1);
    EXPECT_EQ(h4move(&pool, -1, d, 0), d);  // a list of its own
    EXPECT_EQ(list_of(d), std::vector<int16_t>{d});
    EXPECT_EQ(list_of(b), (std::vector<int16_t>{b, c, a}));
    EXPECT_TRUE(errors.numbers.empty());

    std::vector<char> before = snapshot();
    // An entry that is its own anchor would end up linked to itself, so nothing may change. Entry
    // -1 is ignored without a report, unlike the numbers past the end below.
    EXPECT_EQ(h4add(&pool, a, a, 0), a);
    EXPECT_EQ(h4add(&pool, a, -1, 1), -1);
    EXPECT_EQ(h4move(&pool, c, c, 0), c);
    EXPECT_EQ(snapshot(), before);

    // Numbers outside the pool are refused without touching it.
    EXPECT_EQ(h4remove(&pool, 6), -1);
    EXPECT_EQ(h4add(&pool, 40, d, 0), -1);
    EXPECT_EQ(h4get(&pool, 6), -1);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(errors.numbers, (std::vector<int16_t>{950, 950, 950}));
}

TEST_F(PoolTest, BlocksAreAlignedZeroFilledAndCheckedOnRelease) {
    for (uint16_t size : {0, 1, 15, 16, 1000, 65535}) {
        auto *block = static_cast<unsigned char *>(h4alloc(size));
        ASSERT_NE(block, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u) << size;
        EXPECT_TRUE(std::all_of(block, block + size, [](unsigned char c) { return c == 0; }));
        // Dirty bytes make a later block in the same memory fail the zero check unless it is
        // cleared.
        std::memset(block, 0xA5, size);
        h4free_memory(block);
    }
    auto *block = static_cast<char *>(h4alloc_try(256));
    ASSERT_NE(block, nullptr);
    // 64 is a multiple of 16, so alignment alone cannot expose this address. The refusal leaves
    // the block valid for the proper release below.
    h4free_memory(block + 64);  // not the start of a block
    EXPECT_EQ(errors.numbers, std::vector<int16_t>{950});
    EXPECT_EQ(errors.contexts[0], "h4free_memory");
    h4free_memory(block);
    h4free_memory(nullptr);
    EXPECT_EQ(errors.numbers.size(), 1u);
}

TEST_F(PoolTest, HugeRoutines) {
    // Sizes outside the range give null without a report, so the caller has to test the result.
    EXPECT_EQ(u4huge_alloc(65505), nullptr);
    EXPECT_EQ(u4huge_alloc(-1), nullptr);
    EXPECT_TRUE(errors.numbers.empty());
    auto *big = static_cast<char *>(u4huge_alloc(65504));
    ASSERT_NE(big, nullptr);
    auto *other = static_cast<char *>(u4huge_alloc(65504));
    ASSERT_NE(other, nullptr);

    u4huge_set(big, 'x', 65504);
    EXPECT_EQ(big[0], 'x');
    EXPECT_EQ(big[65503], 'x');
    u4huge_cpy(other, big, 65504);
    EXPECT_EQ(u4huge_cmp(other, big, 65504 - 1), 0);
    other[70] = 'y';
    // The blocks differ at offset 70: 100 compared bytes reach it, 70 bytes end at offset 69.
    EXPECT_GT(u4huge_cmp(other, big, 100), 0);
    EXPECT_LT(u4huge_cmp(big, other, 100), 0);
    EXPECT_EQ(u4huge_cmp(big, other, 70), 0);
    // An overlapping copy moves the bytes as if through a temporary.
    std::memcpy(big, "abcdef", 6);
    // Copying forward byte by byte would read bytes just written and give ababab.
    u4huge_cpy(big + 2, big, 4);
    EXPECT_EQ(std::string(big, 6), "ababcd");
    EXPECT_EQ(u4huge_norm(big), big);
    u4huge_free(big);
    u4huge_free(other);
    EXPECT_TRUE(errors.numbers.empty());
}

}  // namespace
