// The external sort: plans, stable order in memory and across spooled runs,
// the spool file's life, and the failures that free the sort.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kv_test_support.h"

namespace {

struct Element {
    std::string key;
    uint32_t sequence;  // the extra bytes: order of adding
};

// Bytes the sort takes from the work area for plan p (0 = in memory).
int64_t plan_bytes(int32_t count, int16_t p, int32_t element_size) {
    int64_t capacity = p <= 1 ? count : (count + p - 1) / p;
    return (capacity + 1) * 4 + 16 * p + (capacity + 1) * element_size;
}

bool is_spool_name(const std::string &name) {
    return name.rfind("T4", 0) == 0;
}

// T4 files named in the working directory: a spool file never has a name,
// so any such file would be left behind by a killed process.
std::vector<std::string> named_spool_files() {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator("."))
        if (is_spool_name(entry.path().filename().string()))
            names.push_back(entry.path().filename().string());
    return names;
}

// Every spool file of the sort: the ones this process holds open without a
// name (as /proc/self/fd paths, which can be measured and cut like the
// file), and any named one.
std::vector<std::string> spool_files() {
    std::vector<std::string> paths;
    const std::string deleted = " (deleted)";
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code failed;
        std::string target = std::filesystem::read_symlink(entry.path(), failed).string();
        if (failed || target.size() <= deleted.size() ||
            target.compare(target.size() - deleted.size(), deleted.size(), deleted) != 0)
            continue;
        target.resize(target.size() - deleted.size());
        if (is_spool_name(std::filesystem::path(target).filename().string()))
            paths.push_back(entry.path().string());
    }
    for (const std::string &name : named_spool_files()) paths.push_back(name);
    return paths;
}

class SortTest : public kvtest::EngineTest {
  protected:
    char status[16];
    void SetUp() override {
        EngineTest::SetUp();
        d4buf_reset();
        d4buf_save_status(status);
    }
    void TearDown() override {
        u4sort_free();
        d4buf_restore_status(status);
        EngineTest::TearDown();
    }
    // Leaves exactly `bytes` of the work area available.
    void leave_available(int64_t bytes) {
        ASSERT_LE(bytes, d4buf_avail());
        ASSERT_NE(d4buf_alloc(static_cast<int32_t>(d4buf_avail() - bytes), 1), nullptr);
        ASSERT_EQ(d4buf_avail(), bytes);
    }

    static std::vector<Element> make(int32_t count, int16_t key_length, int alphabet,
                                     unsigned seed) {
        std::mt19937 random(seed);
        std::vector<Element> out;
        for (int32_t i = 0; i < count; ++i) {
            std::string key(static_cast<size_t>(key_length), ' ');
            for (auto &c : key)
                c = static_cast<char>(0x7E + random() % alphabet);  // bytes above 127
            out.push_back({key, static_cast<uint32_t>(i)});
        }
        return out;
    }
    static void add_all(const std::vector<Element> &in) {
        for (const auto &e : in) ASSERT_EQ(u4sort_add(e.key.data(), &e.sequence), 0);
    }
    // Takes every element and checks it against a stable sort of the input;
    // `during_merge` runs after the first get.
    template <typename F>
    void expect_sorted(std::vector<Element> in, int16_t key_length, F during_merge) {
        std::stable_sort(in.begin(), in.end(), [](const Element &a, const Element &b) {
            return std::memcmp(a.key.data(), b.key.data(), a.key.size()) < 0;
        });
        for (size_t i = 0; i <= in.size(); ++i) {
            char *element = nullptr;
            ASSERT_EQ(u4sort_get(&element), 0) << i;
            if (i == 0) during_merge();
            if (i == in.size()) {
                EXPECT_EQ(element, nullptr);
                break;
            }
            ASSERT_NE(element, nullptr) << i;
            ASSERT_EQ(std::string(element, static_cast<size_t>(key_length)), in[i].key) << i;
            uint32_t sequence;
            std::memcpy(&sequence, element + key_length, 4);
            ASSERT_EQ(sequence, in[i].sequence) << i;
        }
    }
    void expect_work_area_back() {
        char now[16];
        d4buf_save_status(now);
        EXPECT_EQ(std::memcmp(now, status, 16), 0);
    }
};

TEST_F(SortTest, ZeroElementsEndAtOnce) {
    ASSERT_EQ(u4sort_init(0, 10, 4), 0);
    char *element = reinterpret_cast<char *>(1);
    EXPECT_EQ(u4sort_get(&element), 0);
    EXPECT_EQ(element, nullptr);
    expect_work_area_back();
}

// Sorts in memory: all ties keep the order of adding.  Cases vary the key
// length and how crowded the keys are (alphabet 1: every key equal).
TEST_F(SortTest, InMemoryOrderIsStable) {
    struct Case {
        int32_t count;
        int16_t key_length;
        int alphabet;
    } cases[] = {{1, 1, 1}, {2, 3, 2}, {3, 1, 1}, {50, 2, 3}, {700, 10, 4}, {1500, 6, 200}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        auto in = make(c.count, c.key_length, c.alphabet, static_cast<unsigned>(c.count));
        ASSERT_EQ(u4sort_init(c.count, c.key_length, 4), 0);
        add_all(in);
        expect_sorted(in, c.key_length, [] { EXPECT_TRUE(spool_files().empty()); });
        expect_work_area_back();
    }
}

// With room for a third of the elements plan 3 is chosen; runs are spooled
// to a T4 file that is open, without a name, while they are merged and is
// gone afterwards.
// The other cases push the number of runs up to the limit.
TEST_F(SortTest, SpooledRunsMergeStably) {
    struct Case {
        int32_t count;
        int16_t key_length;
        int16_t plan;
        int alphabet;
    } cases[] = {{3000, 10, 3, 3}, {2001, 4, 2, 2}, {5000, 12, 37, 5}, {90000, 12, 300, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plan);
        const int32_t size = c.key_length + 4;
        leave_available(plan_bytes(c.count, c.plan, size));
        for (int16_t q = 0; q < c.plan; q = q == 0 ? 2 : q + 1)
            ASSERT_GT(plan_bytes(c.count, q, size), d4buf_avail()) << "plan " << q << " fits too";
        auto in = make(c.count, c.key_length, c.alphabet, static_cast<unsigned>(c.plan));
        ASSERT_EQ(u4sort_init(c.count, c.key_length, 4), c.plan);
        add_all(in);
        expect_sorted(in, c.key_length, [] {
            EXPECT_EQ(spool_files().size(), 1u);
            EXPECT_TRUE(named_spool_files().empty());
        });
        EXPECT_TRUE(spool_files().empty());
        d4buf_restore_status(status);
        expect_work_area_back();
    }
}

TEST_F(SortTest, FewerElementsThanAnnouncedStayInMemory) {
    const int32_t count = 900;
    leave_available(plan_bytes(count, 3, 8));
    ASSERT_EQ(u4sort_init(count, 4, 4), 3);
    auto in = make(250, 4, 3, 7);  // fits one run: no spool file at all
    add_all(in);
    expect_sorted(in, 4, [] { EXPECT_TRUE(spool_files().empty()); });
}

// When not even 300 runs fit, runs as large as the work area allows are
// merged in passes through further spool files: 300 at a time, or fewer
// when a run holds fewer elements.  The cases go from one pass before the
// final merge to several, with crowded keys so that ties cross every run and
// pass; the order is that of a stable sort, more elements than announced are
// taken, and every spool file is gone at the end.
TEST_F(SortTest, RunsBeyondOneMergeAreMergedInPasses) {
    struct Case {
        int32_t count;
        int32_t added;
        int16_t key_length;
        int64_t capacity;  // elements per run the work area is cut to
        int alphabet;
    } cases[] = {{20000, 20000, 10, 60, 3},  // 334 runs, fan-in 300: one pass
                 {6000, 6000, 6, 5, 2},      // 1200 runs merged 5 at a time: five passes
                 {3000, 4000, 10, 3, 4},     // more than announced, merged 3 at a time
                 {900, 900, 1, 2, 1}};       // every key equal, the smallest plan
    for (const Case &c : cases) {
        SCOPED_TRACE(c.capacity);
        d4buf_restore_status(status);
        const int64_t size = c.key_length + 4;
        const int64_t fan_in = std::min<int64_t>(300, c.capacity);
        leave_available((c.capacity + 1) * (4 + size) + 16 * fan_in);
        const int64_t runs = (c.count + c.capacity - 1) / c.capacity;
        ASSERT_EQ(u4sort_init(c.count, c.key_length, 4), runs);
        auto in = make(c.added, c.key_length, c.alphabet, static_cast<unsigned>(c.capacity));
        add_all(in);
        expect_sorted(in, c.key_length, [] {
            EXPECT_EQ(spool_files().size(), 1u);
            EXPECT_TRUE(named_spool_files().empty());
        });
        EXPECT_TRUE(spool_files().empty());
        EXPECT_TRUE(errors.numbers.empty());
    }
    d4buf_restore_status(status);
    expect_work_area_back();
}

TEST_F(SortTest, NoPlanFitsGivesMinusTwo) {
    // The smallest plan: runs of two elements merged two at a time.
    leave_available(3 * (4 + 14) + 2 * 16 - 1);
    const int32_t before = d4buf_avail();
    EXPECT_EQ(u4sort_init(1000, 10, 4), -2);
    EXPECT_EQ(d4buf_avail(), before);
    char *element = nullptr;
    EXPECT_EQ(u4sort_get(&element), 0);
    EXPECT_EQ(element, nullptr);
}

// More elements than announced: an in-memory plan fails with 1010 as soon
// as its element area overflows; a spooled plan once its runs are used up.
TEST_F(SortTest, TooManyElementsReport1010AndFree) {
    struct Case {
        int32_t count;
        int16_t plan;
        int32_t added_ok;  // elements accepted before the failing add
    } cases[] = {{40, 0, 40}, {0, 0, 0}, {90, 3, 120}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plan);
        errors.clear();
        d4buf_restore_status(status);
        if (c.plan > 0) leave_available(plan_bytes(c.count, c.plan, 8));
        ASSERT_EQ(u4sort_init(c.count, 4, 4), c.plan);
        auto in = make(c.added_ok + 1, 4, 3, 1);
        for (int32_t i = 0; i < c.added_ok; ++i)
            ASSERT_EQ(u4sort_add(in[i].key.data(), &in[i].sequence), 0) << i;
        EXPECT_EQ(u4sort_add(in.back().key.data(), &in.back().sequence), -1);
        EXPECT_EQ(errors.numbers, std::vector<int16_t>{1010});
        EXPECT_TRUE(spool_files().empty());
        char *element = reinterpret_cast<char *>(1);
        EXPECT_EQ(u4sort_get(&element), 0);
        EXPECT_EQ(element, nullptr);
    }
    d4buf_restore_status(status);
    expect_work_area_back();
}

// Seven runs of three 100-byte elements leave merge buffers of 300 / 7
// bytes: less than one element each.
TEST_F(SortTest, MergeBuffersBelowOneElementReport900) {
    const int32_t count = 20;
    leave_available(plan_bytes(count, 7, 100));
    ASSERT_EQ(u4sort_init(count, 96, 4), 7);
    auto in = make(count, 96, 5, 3);
    add_all(in);
    char *element = nullptr;
    EXPECT_EQ(u4sort_get(&element), -1);
    EXPECT_EQ(errors.numbers, std::vector<int16_t>{900});
    EXPECT_EQ(errors.contexts.back(), "Reindexing a File");
    EXPECT_TRUE(spool_files().empty());
}

// A spool file cut inside an element during the merge: the refill reports
// 140 for the temporary spool file and the sort ends cleanly.
TEST_F(SortTest, PartialSpoolReadReports140) {
    const int32_t count = 3000;
    leave_available(plan_bytes(count, 3, 14));
    ASSERT_EQ(u4sort_init(count, 10, 4), 3);
    add_all(make(count, 10, 4, 9));
    char *element = nullptr;
    ASSERT_EQ(u4sort_get(&element), 0);
    auto files = spool_files();
    ASSERT_EQ(files.size(), 1u);
    std::filesystem::resize_file(files[0], std::filesystem::file_size(files[0]) - 3);
    int16_t rc = 0;
    for (int32_t i = 0; i < count && rc == 0 && (i == 0 || element != nullptr); ++i)
        rc = u4sort_get(&element);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(errors.numbers, std::vector<int16_t>{140});
    EXPECT_EQ(errors.contexts.back(), "Temporary Spool File:");
    EXPECT_TRUE(spool_files().empty());
}

// Thirty runs of 600 64-byte elements: each merge buffer holds 20 elements,
// so the merge reads every run in spans well beyond one buffer.  The order
// stays that of a stable sort, and a spool file cut inside its last element
// still reports 140 when the merge reaches the cut.
TEST_F(SortTest, SmallMergeBuffersOverLongRuns) {
    const int32_t count = 18000;
    const int16_t plan = 30, key_length = 60;
    for (bool cut : {false, true}) {
        SCOPED_TRACE(cut);
        errors.clear();
        d4buf_restore_status(status);
        leave_available(plan_bytes(count, plan, key_length + 4));
        ASSERT_EQ(u4sort_init(count, key_length, 4), plan);
        auto in = make(count, key_length, 3, 11);
        add_all(in);
        if (!cut) {
            expect_sorted(in, key_length, [] {
                EXPECT_EQ(spool_files().size(), 1u);
                EXPECT_TRUE(named_spool_files().empty());
            });
            EXPECT_TRUE(errors.numbers.empty());
        } else {
            char *element = nullptr;
            ASSERT_EQ(u4sort_get(&element), 0);
            auto files = spool_files();
            ASSERT_EQ(files.size(), 1u);
            std::filesystem::resize_file(files[0], std::filesystem::file_size(files[0]) - 3);
            int32_t returned = 1;
            int16_t rc = 0;
            while (rc == 0 && element != nullptr) {
                rc = u4sort_get(&element);
                if (rc == 0 && element != nullptr) ++returned;
            }
            EXPECT_EQ(rc, -1);
            EXPECT_LT(returned, count);
            EXPECT_EQ(errors.numbers, std::vector<int16_t>{140});
            EXPECT_EQ(errors.contexts.back(), "Temporary Spool File:");
        }
        EXPECT_TRUE(spool_files().empty());
    }
    d4buf_restore_status(status);
    expect_work_area_back();
}

TEST_F(SortTest, FreeMidMergeRemovesSpoolAndRepeatsSafely) {
    const int32_t count = 3000;
    leave_available(plan_bytes(count, 3, 14));
    char taken[16];
    d4buf_save_status(taken);
    ASSERT_EQ(u4sort_init(count, 10, 4), 3);
    add_all(make(count, 10, 4, 5));
    char *element = nullptr;
    ASSERT_EQ(u4sort_get(&element), 0);
    ASSERT_EQ(spool_files().size(), 1u);
    EXPECT_EQ(u4sort_free(), 0);
    EXPECT_TRUE(spool_files().empty());
    char now[16];
    d4buf_save_status(now);
    EXPECT_EQ(std::memcmp(now, taken, 16), 0);
    // A second free, after the work area was used again, changes nothing.
    ASSERT_NE(d4buf_alloc(100, 1), nullptr);
    d4buf_save_status(taken);
    EXPECT_EQ(u4sort_free(), 0);
    d4buf_save_status(now);
    EXPECT_EQ(std::memcmp(now, taken, 16), 0);
}

// u4sort_quick over the held elements' pointer table, by a shorter key:
// entries with equal prefixes stay in slot order.
TEST_F(SortTest, QuickSortsPointerTableByKeyPrefix) {
    const char *keys[] = {"BZ", "AY", "BA", "AA", "CB", "AZ", "BB"};
    const int32_t n = 7;
    ASSERT_EQ(u4sort_init(n, 2, 0), 0);
    for (const char *k : keys) ASSERT_EQ(u4sort_add(k, nullptr), 0);
    ASSERT_NE(_PTR_PTR, nullptr);
    ASSERT_EQ(u4sort_quick(_PTR_PTR, n, 1), 0);
    std::vector<uint32_t> slots(n);
    std::memcpy(slots.data(), _PTR_PTR, 4 * n);
    std::vector<uint32_t> expected(n);
    for (uint32_t i = 0; i < static_cast<uint32_t>(n); ++i) expected[i] = i;
    std::stable_sort(expected.begin(), expected.end(),
                     [&](uint32_t a, uint32_t b) { return keys[a][0] < keys[b][0]; });
    EXPECT_EQ(slots, expected);
    u4sort_free();
    EXPECT_EQ(u4sort_quick(_PTR_PTR, n, 1), -1);  // no sort in progress
}

}  // namespace
