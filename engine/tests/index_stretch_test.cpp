// Walks forward in index order go by stretches of keys: the order they
// return, writes of the walking program on the way, and what other
// programs that change keys and hold locks meanwhile see and cause.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <map>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kv_test_support.h"

namespace {

using kvtest::Child;

class IndexStretchTest : public kvtest::EngineTest {
  protected:
    // KEY C 4 of few values (many equal keys), NUM N 8 the record number,
    // PAD C 60; and the index KEYS on KEY.  Returns the keys by record.
    std::vector<std::string> keyed_table(int32_t count) {
        D4FIELD fields[] = {kvtest::field("KEY", 'C', 4), kvtest::field("NUM", 'N', 8),
                            kvtest::field("PAD", 'C', 60)};
        EXPECT_GE(d4create("walk.dbf", 3, fields, 0), 0);
        std::vector<std::string> keys(1);
        std::string images;
        uint32_t seed = 12345;
        for (int32_t r = 1; r <= count; ++r) {
            seed = seed * 1103515245u + 12345u;
            std::string key = "K" + std::to_string(100 + (seed >> 8) % 400);
            keys.push_back(key);
            d4blank();
            f4r_str(f4j_ref(1), key.c_str());
            f4r_long(f4j_ref(2), r);
            f4r_str(f4j_ref(3), "pad");
            images.append(f4record(), static_cast<size_t>(f4record_width()));
        }
        EXPECT_EQ(d4append_records(images.data(), count, 1), 0);
        EXPECT_EQ(d4unlock(-1), 0);
        EXPECT_GE(i4index("keys", "KEY", 0, 0), 0);
        return keys;
    }

    // The records in index order: by key, equal keys by record number.
    static std::vector<int32_t> index_order(const std::vector<std::string> &keys) {
        std::vector<int32_t> order;
        for (int32_t r = 1; r < static_cast<int32_t>(keys.size()); ++r) order.push_back(r);
        std::stable_sort(order.begin(), order.end(),
                         [&keys](int32_t a, int32_t b) { return keys[a] < keys[b]; });
        return order;
    }

    static std::string key_now() { return std::string(f4str(f4j_ref(1)), 4); }
};

// The records of a forward walk from the top; every image must be of the
// record the walk names.
std::vector<int32_t> walk_forward() {
    std::vector<int32_t> seen;
    int16_t rc;
    for (rc = d4top(); rc == 0; rc = d4skip(1)) {
        EXPECT_EQ(f4long(f4j_ref(2)), d4recno());
        seen.push_back(d4recno());
    }
    EXPECT_EQ(rc, 3);
    EXPECT_EQ(d4eof(), 1);
    return seen;
}

// Between the steps of a walk, the index's own routines see what a
// key-by-key walk leaves: i4key is the item of the current record, and
// i4skip goes on from it.
TEST_F(IndexStretchTest, TheIndexStandsOnTheCurrentRecordBetweenSteps) {
    std::vector<std::string> keys = keyed_table(3000);
    const std::vector<int32_t> expected = index_order(keys);
    const int16_t index = i4seek_ref();
    ASSERT_GE(index, 0);
    ASSERT_EQ(d4top(), 0);
    for (size_t step = 1; step < 600; ++step) {
        ASSERT_EQ(d4skip(1), 0);
        ASSERT_EQ(d4recno(), expected[step]);
        const char *item = i4key(index);
        ASSERT_NE(item, nullptr);
        int32_t record = 0;
        std::memcpy(&record, item + 4, 4);
        EXPECT_EQ(record, expected[step]) << "step " << step;
        EXPECT_EQ(std::string(item + 8, 4), keys[static_cast<size_t>(expected[step])]);
        if (step % 97 == 0) {
            // The index moved on by itself: the walk goes on from its item.
            ASSERT_EQ(i4skip(index, 1), 1);
            std::memcpy(&record, i4key(index) + 4, 4);
            EXPECT_EQ(record, expected[step + 1]) << "step " << step;
            ASSERT_EQ(i4skip(index, -1), -1);
        }
    }
}

TEST_F(IndexStretchTest, AWalkReturnsTheIndexOrderUnderEveryLockSetting) {
    std::vector<std::string> keys = keyed_table(20000);
    ASSERT_EQ(d4delete(77), 0);
    const std::vector<int32_t> expected = index_order(keys);
    EXPECT_EQ(walk_forward(), expected);
    EXPECT_EQ(d4recno(), 20001);

    // Backward from the end, key by key, and forward again from the middle.
    std::vector<int32_t> back;
    for (int16_t rc = d4skip(-1); rc == 0; rc = d4skip(-1)) back.push_back(d4recno());
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, expected);
    ASSERT_EQ(d4top(), 0);
    for (int k = 0; k < 5000; ++k) ASSERT_EQ(d4skip(1), 0);
    ASSERT_EQ(d4skip(-3), 0);
    ASSERT_EQ(d4recno(), expected[4997]);
    for (size_t k = 4998; k < 9000; ++k) {
        ASSERT_EQ(d4skip(1), 0);
        ASSERT_EQ(d4recno(), expected[k]) << k;
    }
    ASSERT_EQ(d4go(expected[100]), 0);
    ASSERT_EQ(d4skip(1), 0);
    ASSERT_EQ(d4skip(1), 0);
    EXPECT_EQ(d4recno(), expected[102]);
    EXPECT_EQ(d4deleted(), expected[102] == 77 ? 1 : 0);

    // The same with the table locked whole, and with reads that take no lock.
    ASSERT_EQ(d4lock_all(1, 0), 0);
    EXPECT_EQ(walk_forward(), expected);
    ASSERT_EQ(d4unlock(-1), 0);
    const int16_t code = d4lock_code(0);
    EXPECT_EQ(walk_forward(), expected);
    d4lock_code(code);
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(IndexStretchTest, WritesOnTheWayAreKeptAndAMovedKeyIsFollowed) {
    std::vector<std::string> keys = keyed_table(3000);
    const std::vector<int32_t> expected = index_order(keys);
    // A field outside the key changed at every step is written back by the
    // next skip and read again as written.
    std::vector<int32_t> seen;
    int16_t rc;
    for (rc = d4top(); rc == 0; rc = d4skip(1)) {
        seen.push_back(d4recno());
        f4r_str(f4j_ref(3), ("seen " + std::to_string(d4recno())).c_str());
    }
    EXPECT_EQ(rc, 3);
    EXPECT_EQ(seen, expected);
    seen.clear();
    for (rc = d4top(); rc == 0; rc = d4skip(1)) {
        ASSERT_EQ(std::string(f4str(f4j_ref(3))).substr(0, 12),
                  ("seen " + std::to_string(d4recno()) + "          ").substr(0, 12));
        seen.push_back(d4recno());
    }
    EXPECT_EQ(seen, expected);

    // A record whose key the walk moves past every other goes on from its
    // new place: the walk ends after it.
    ASSERT_EQ(d4top(), 0);
    for (int k = 0; k < 500; ++k) ASSERT_EQ(d4skip(1), 0);
    const int32_t moved = d4recno();
    f4r_str(f4j_ref(1), "ZZZZ");
    ASSERT_EQ(d4skip(1), 3);
    ASSERT_EQ(d4go(moved), 0);
    EXPECT_EQ(key_now(), "ZZZZ");
    // Moved back before the top, it is followed there.
    f4r_str(f4j_ref(1), "A000");
    ASSERT_EQ(d4skip(1), 0);
    EXPECT_EQ(d4recno(), expected[0] == moved ? expected[1] : expected[0]);
    EXPECT_TRUE(errors.numbers.empty());
}

// Another process moves keys of the odd records to random keys, and back,
// as fast as it can, while this one walks the table again and again: each
// walk returns every even record once, no record twice, each under the key
// its image holds and in the order of those keys.  It goes on by counts, not
// by the clock (the mover counts its moves in shared memory).
TEST_F(IndexStretchTest, AWalkBesideAProgramThatMovesKeysStaysInOrder) {
    constexpr int32_t kRecords = 4000;
    constexpr int32_t kWalksDuringMoves = 30;
    constexpr int32_t kMostWalks = 3000;
    keyed_table(kRecords);
    d4close_all();

    void *shared = mmap(nullptr, sizeof(std::atomic<int32_t>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto *moves = new (shared) std::atomic<int32_t>(0);

    Child mover([&](Child &self) {
        if (d4use(path("walk.dbf").c_str()) < 0) return 1;
        const int16_t index = i4open(path("keys").c_str());
        if (index < 0) return 1;
        d4lock_wait(0);
        self.tell_parent();
        uint32_t seed = 99;
        for (int32_t i = 0;; ++i) {
            seed = seed * 1103515245u + 12345u;
            const int32_t r = 1 + 2 * static_cast<int32_t>((seed >> 8) % (kRecords / 2));
            int16_t rc;
            while ((rc = d4go(r)) == -2)
                if (self.parent_said(1)) return 0;
            if (rc != 0) return 2;
            const std::string key = "K" + std::to_string(100 + (seed >> 12) % 400);
            f4r_str(f4j_ref(1), key.c_str());
            // The index is taken first: the key upkeep of a write does not
            // wait for it.
            while (i4lock(index, 0) == -2)
                if (self.parent_said(1)) return 0;
            if (d4write(r) != 0) return 3;
            if (d4unlock(-1) != 0) return 4;
            moves->fetch_add(1);
            if (self.parent_said(0)) return 0;
        }
    });
    ASSERT_TRUE(mover.wait_for_child());

    ASSERT_GE(d4use(path("walk.dbf").c_str()), 0);
    ASSERT_GE(i4open(path("keys").c_str()), 0);
    int32_t walks = 0, walks_during_moves = 0, faults = 0, bad_ends = 0;
    std::string first_fault;
    while (walks < kMostWalks && !mover.exited() && walks_during_moves < kWalksDuringMoves) {
        const int32_t moves_at_start = moves->load();
        std::set<int32_t> seen;
        int32_t evens = 0;
        std::string last;
        int16_t rc;
        for (rc = d4top(); rc == 0; rc = d4skip(1)) {
            const int32_t record = d4recno();
            const std::string key = key_now();
            if (f4long(f4j_ref(2)) != record || !seen.insert(record).second || key < last) {
                if (faults++ == 0)
                    first_fault = "record " + std::to_string(record) + " (" +
                                  std::to_string(f4long(f4j_ref(2))) + ") key " + key +
                                  " after " + last + (seen.count(record) ? " seen" : "");
                break;
            }
            last = key;
            if (record % 2 == 0) ++evens;
        }
        if (rc != 3) ++bad_ends;
        if (rc == 3 && evens != kRecords / 2 && faults++ == 0)
            first_fault = std::to_string(evens) + " even records";
        ++walks;
        if (moves->load() != moves_at_start) ++walks_during_moves;
    }
    const int32_t moved = moves->load();
    ASSERT_EQ(d4unlock(-1), 0);
    mover.tell_child();
    EXPECT_EQ(mover.exit_code(), 0);
    munmap(shared, sizeof(std::atomic<int32_t>));
    EXPECT_GE(walks_during_moves, kWalksDuringMoves) << "of " << walks << " walks";
    EXPECT_GT(moved, kWalksDuringMoves);
    EXPECT_EQ(faults, 0) << "walks with a record twice, out of order, or an even one missing; "
                         << first_fault;
    EXPECT_EQ(bad_ends, 0);
    EXPECT_TRUE(errors.numbers.empty());
}

// Between its skips the walk holds no lock: another program locks the index
// and any record without waiting.  A record another program holds stops the
// walk at that record, not before it: without the lock wait flag the skip
// onto it returns -2 and leaves the walk where it was; with it the walk waits
// and goes on.
TEST_F(IndexStretchTest, AWalkHoldsNoLockBetweenSkipsAndStopsAtAHeldRecord) {
    std::vector<std::string> keys = keyed_table(2000);
    const std::vector<int32_t> expected = index_order(keys);
    const int32_t held = expected[700];
    d4close_all();
    Child holder([&](Child &self) {
        if (d4use(path("walk.dbf").c_str()) < 0) return 1;
        const int16_t index = i4open(path("keys").c_str());
        if (index < 0) return 2;
        if (!self.parent_told()) return 6;  // the walk is under way
        if (i4lock(index, 0) != 0 || i4unlock(index) != 0) return 3;
        if (d4lock(expected[30], 0) != 0 || d4unlock(-1) != 0) return 4;
        if (d4lock(held, 0) != 0) return 5;
        self.tell_parent();
        self.parent_told();  // then the lock goes with the process
        return 0;
    });

    ASSERT_GE(d4use(path("walk.dbf").c_str()), 0);
    ASSERT_GE(i4open(path("keys").c_str()), 0);
    d4lock_wait(0);
    ASSERT_EQ(d4top(), 0);
    for (int k = 1; k <= 20; ++k) ASSERT_EQ(d4skip(1), 0);
    holder.tell_child();
    ASSERT_TRUE(holder.wait_for_child());
    for (int k = 21; k < 700; ++k) {
        ASSERT_EQ(d4skip(1), 0) << k;
        ASSERT_EQ(d4recno(), expected[k]);
    }
    EXPECT_EQ(d4skip(1), -2);
    EXPECT_EQ(d4recno(), expected[699]);
    EXPECT_EQ(d4skip(1), -2);
    d4lock_wait(1);
    holder.tell_child();
    for (size_t k = 700; k < expected.size(); ++k) {
        ASSERT_EQ(d4skip(1), 0) << k;
        ASSERT_EQ(d4recno(), expected[k]);
        ASSERT_EQ(f4long(f4j_ref(2)), expected[k]);
    }
    EXPECT_EQ(d4skip(1), 3);
    EXPECT_EQ(holder.exit_code(), 0);
    EXPECT_TRUE(errors.numbers.empty());
}

}  // namespace
