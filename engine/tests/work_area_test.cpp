// The shared work area: creation with its size search, the mark-and-release
// allocator with its 16-byte padding, and saving and restoring its status.
#include <cstring>

#include "kv_test_support.h"

namespace {

// Four 32-bit integers leave no padding between them, so the tests below can compare whole
// statuses with memcmp.
struct Status {
    int32_t total, available, mark, id;
};

Status saved() {
    Status s;
    d4buf_save_status(&s);
    return s;
}

class WorkAreaTest : public kvtest::EngineTest {
  protected:
    void TearDown() override {
        // The area outlives a test, so the size a test chose must be replaced here. The step is
        // larger than the size, which leaves one size to try: 64512 - 65536 is already below one
        // byte.
        d4buf_init(64512, 0, 65536);  // the engine's own area for the tests after
        kvtest::EngineTest::TearDown();
    }
};

TEST_F(WorkAreaTest, InitSearchesDownFromTheSize) {
    // The size drops by step until a block of at most 65504 bytes fits or the next size would pass
    // the minimum. From 66000 by 300 the sizes are 66000, 65700 and 65400, and the last one fits.
    // From 70000 by 1000 even the minimum, 66000, is too large, so the result is -2.
    struct Case {
        const char *what;
        int32_t size, minimum, step;
        int32_t result;
    } cases[] = {
        {"fits at once", 1000, 0, 1, 1000},
        {"largest block", 65504, 0, 65536, 65504},
        {"one step down", 70000, 0, 65536, 70000 - 65536},
        {"minimum stops the search", 70000, 66000, 1000, -2},
        {"several steps", 66000, 60000, 300, 66000 - 2 * 300},
        {"minimum above size: one try", 70000, 80000, 10, -2},
        {"step 0: one try", 70000, 0, 0, -2},
        {"negative step: one try", 5000, 0, -3, 5000},
        {"size 0: no area", 0, 0, 1, 0},
        {"negative size", -100, -500, 1, -2},
        {"never below one byte", 65600, -1000, 65000, 600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(d4buf_init(c.size, c.minimum, c.step), c.result);
        // Results 0 and -2 both leave no area, and every figure then reads zero.
        int32_t total = c.result > 0 ? c.result : 0;
        Status s = saved();
        EXPECT_EQ(s.total, total);
        EXPECT_EQ(s.available, total);
        // The mark is kept as a count of available bytes, so a fresh area has it at the total.
        EXPECT_EQ(s.mark, total);
        EXPECT_EQ(d4buf_avail(), total);
        // This takes a byte when there is an area, so it has to follow the status checks.
        EXPECT_EQ(d4buf_alloc(1, 1) != nullptr, total > 0);
    }
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(WorkAreaTest, AllocationsPadGroupsToSixteen) {
    ASSERT_EQ(d4buf_init(1000, 0, 1), 1000);
    char *start = static_cast<char *>(d4buf_alloc(100, 1));
    ASSERT_NE(start, nullptr);
    // The rows run in order on one area, each starting where the last one ended. Row one: 100
    // bytes are in use, 100 % 16 is 4, so 12 bytes of padding put the group at 112 and its 200
    // bytes end at 312. An empty request returns the current position and uses nothing, not even
    // padding.
    struct Case {
        int32_t size;
        int16_t count;
        int32_t offset;     // from the start of the area
        int32_t available;  // after the call
    } cases[] = {
        {100, 2, 112, 1000 - 100 - 12 - 200},  // 100 in use: pad 12
        {8, 1, 312, 1000 - 320},               // single items are not padded
        {16, 2, 336, 1000 - 368},              // 320 in use: a full pad of 16
        {0, 1, 368, 632},
        {5, 0, 368, 632},
        {632, 1, 368, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " x " << c.count);
        char *p = static_cast<char *>(d4buf_alloc(c.size, c.count));
        EXPECT_EQ(p - start, c.offset);
        EXPECT_EQ(d4buf_avail(), c.available);
    }
    // The whole area is usable memory.
    std::memset(start, 0x5A, 1000);
    EXPECT_EQ(d4buf_alloc(1, 1), nullptr);
}

TEST_F(WorkAreaTest, RefusedAllocationsChangeNothing) {
    ASSERT_EQ(d4buf_init(256, 0, 1), 256);
    ASSERT_NE(d4buf_alloc(100, 1), nullptr);
    // 156 bytes are left. 73 x 2 is only 146, but the padding of 12 brings it to 158. INT32_MAX x
    // 2 does not fit in 32 bits, so a wrapped product must not pass as a small size.
    struct Case {
        int32_t size;
        int16_t count;
    } cases[] = {{157, 1}, {73, 2}, {INT32_MAX, 2}, {-1, 1}, {10, -3}, {INT32_MAX, INT16_MAX}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " x " << c.count);
        EXPECT_EQ(d4buf_alloc(c.size, c.count), nullptr);
        EXPECT_EQ(d4buf_avail(), 156);
    }
    // Exactly what is left, padding included.
    EXPECT_NE(d4buf_alloc(70, 2), nullptr);  // pad 12 + 140 = 152
    EXPECT_EQ(d4buf_avail(), 4);
}

TEST_F(WorkAreaTest, MarkReleasesWhatCameAfterIt) {
    ASSERT_EQ(d4buf_init(4096, 0, 1), 4096);
    ASSERT_NE(d4buf_alloc(300, 1), nullptr);
    d4buf_sub_set();
    // 4096 - 300 = 3796, the level that d4buf_avail_set returns to.
    int32_t at_mark = d4buf_avail();
    char *first = static_cast<char *>(d4buf_alloc(50, 3));
    ASSERT_NE(d4buf_alloc(700, 1), nullptr);
    d4buf_avail_set();
    EXPECT_EQ(d4buf_avail(), at_mark);
    // The released bytes are handed out again from the same place.
    EXPECT_EQ(d4buf_alloc(50, 3), first);

    // Unlike a release to the mark, this also frees the 300 bytes taken before it and moves the
    // mark back to the total.
    EXPECT_EQ(d4buf_calc(), 0);
    EXPECT_EQ(d4buf_avail(), 4096);
    Status s = saved();
    EXPECT_EQ(s.mark, 4096);
    ASSERT_NE(d4buf_alloc(10, 1), nullptr);
    d4buf_reset();
    s = saved();
    EXPECT_EQ(s.available, 4096);
    EXPECT_EQ(s.mark, 4096);
}

TEST_F(WorkAreaTest, StatusRestoresOnlyItsOwnArea) {
    ASSERT_EQ(d4buf_init(2048, 0, 1), 2048);
    ASSERT_NE(d4buf_alloc(100, 1), nullptr);
    d4buf_sub_set();
    Status before = saved();
    EXPECT_EQ(before.total, 2048);
    EXPECT_EQ(before.available, 1948);
    EXPECT_EQ(before.mark, 1948);
    EXPECT_NE(before.id, 0);

    // Taking the whole area and giving it back.
    ASSERT_NE(d4buf_alloc(1948, 1), nullptr);
    // The mark is now 0 as well, so the restore has to bring back both available and mark.
    d4buf_sub_set();
    d4buf_restore_status(&before);
    Status now = saved();
    EXPECT_EQ(std::memcmp(&now, &before, sizeof now), 0);

    // Statuses that do not describe this area are ignored.
    Status hostile[] = {
        {2048, 4000, 10, before.id},
        {2048, 10, -1, before.id},
        {4096, 4096, 4096, before.id},
        {2048, 2048, 2048, before.id + 1},
    };
    // Available becomes 1900, which none of the statuses above holds, so a restore that took
    // effect would show.
    ASSERT_NE(d4buf_alloc(48, 1), nullptr);
    Status expected = saved();
    for (const Status &h : hostile) {
        d4buf_restore_status(&h);
        Status after = saved();
        EXPECT_EQ(std::memcmp(&after, &expected, sizeof after), 0);
    }

    // A new area has a new id: the old status does not apply to it.
    ASSERT_EQ(d4buf_init(2048, 0, 1), 2048);
    // Size and total match the old area, so only the id tells them apart. An accepted restore
    // would give 1948 instead of 2048 - 500 = 1548.
    ASSERT_NE(d4buf_alloc(500, 1), nullptr);
    d4buf_restore_status(&before);
    EXPECT_EQ(d4buf_avail(), 1548);
}

TEST_F(WorkAreaTest, NewAreaWritesBackChangedRecords) {
    kvtest::write_bytes(path("t.dbf"), kvfixture::dbf_bytes(kvtest::small_table({"old   1"})));
    ASSERT_GE(d4use(path("t.dbf").c_str()), 0);
    ASSERT_EQ(d4go(1), 0);
    // Byte 0 of the record is the deletion flag, so the field data starts at 1. Writing into the
    // image directly does not mark it, hence the changed flag set by hand.
    std::memcpy(d4ptr()->record + 1, "new  ", 5);
    d4ptr()->changed = 1;
    ASSERT_EQ(d4buf_init(3000, 0, 1), 3000);
    EXPECT_EQ(d4ptr()->changed, 0);
    // The file is read while the table is still open, so the new bytes can only have come from
    // d4buf_init.
    EXPECT_EQ(kvfixture::record_bytes(kvtest::read_bytes(path("t.dbf")), 2, 11, 1), " new   1   ");
}

TEST_F(WorkAreaTest, BufferingExportsHaveNoEffect) {
    ASSERT_EQ(d4buf_init(512, 0, 1), 512);
    // With 12 bytes taken, available is 500 and the mark 512, so a call that reset or released
    // anything would alter the status.
    ASSERT_NE(d4buf_alloc(12, 1), nullptr);
    Status before = saved();
    using Op = int16_t (*)();
    Op ops[] = {d4buf_return, d4buf_read_pos, d4buf_write_pos,
                d4buf_flush,  d4buf_clear,    [] { return d4buf_total(5, 1, 0); }};
    for (Op op : ops) {
        EXPECT_EQ(op(), 0);
        Status after = saved();
        EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
    }
}

}  // namespace
