// Skips in record-number order read records in blocks: what they return
// beside writes of the same process and of other processes, and the locks
// that other programs see.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>

#include "kv_test_support.h"

namespace {

class BlockReadsTest : public kvtest::EngineTest {
  protected:
    // A table of `count` records whose NUMBER field holds the record number.
    int16_t numbered_table(const char *name, int32_t count) {
        D4FIELD fields[] = {kvtest::field("NUMBER", 'N', 8), kvtest::field("NAME", 'C', 30)};
        int16_t ref = d4create(name, 2, fields, 0);
        EXPECT_GE(ref, 0);
        std::string images;
        for (int32_t r = 1; r <= count; ++r) {
            d4blank();
            f4r_long(f4j_ref(1), r);
            f4r_str(f4j_ref(2), ("name " + std::to_string(r)).c_str());
            images.append(f4record(), static_cast<size_t>(f4record_width()));
        }
        EXPECT_EQ(d4append_records(images.data(), count, 1), 0);
        EXPECT_EQ(d4unlock(-1), 0);
        return ref;
    }
};

using kvtest::Child;

TEST_F(BlockReadsTest, SkipsReturnTheRecordsAsTheyAreWrittenAndAppended) {
    numbered_table("numbers.dbf", 3000);
    const F4REF number = f4j_ref(1);
    // Forward and backward over the whole table, across block ends.
    int32_t seen = 0;
    for (int16_t rc = d4top(); rc == 0; rc = d4skip(1)) {
        ASSERT_EQ(f4long(number), d4recno());
        ++seen;
    }
    EXPECT_EQ(seen, 3000);
    EXPECT_EQ(d4eof(), 1);
    for (int16_t rc = d4skip(-1); rc == 0; rc = d4skip(-7)) ASSERT_EQ(f4long(number), d4recno());
    EXPECT_EQ(d4bof(), 1);

    // A change written back by a skip is what later skips return, in and
    // out of the block that holds it.
    ASSERT_EQ(d4go(1400), 0);
    for (int k = 0; k < 100; ++k) ASSERT_EQ(d4skip(1), 0);
    ASSERT_EQ(d4recno(), 1500);
    f4r_long(number, -1500);
    ASSERT_EQ(d4skip(1), 0);
    ASSERT_EQ(d4skip(-1), 0);
    EXPECT_EQ(f4long(number), -1500);
    ASSERT_EQ(d4delete(1501), 0);
    ASSERT_EQ(d4go(1480), 0);
    for (int k = 0; k < 21; ++k) ASSERT_EQ(d4skip(1), 0);
    EXPECT_EQ(d4deleted(), 1);
    ASSERT_EQ(d4go(1499), 0);
    ASSERT_EQ(d4skip(1), 0);
    EXPECT_EQ(f4long(number), -1500);

    // Records appended after a block was read are found past its end.
    ASSERT_EQ(d4go(2990), 0);
    ASSERT_EQ(d4skip(1), 0);
    d4blank();
    f4r_long(number, 3001);
    std::string image(f4record(), static_cast<size_t>(f4record_width()));
    ASSERT_EQ(d4append_records(image.data(), 1, 1), 0);
    ASSERT_EQ(d4go(2995), 0);
    int16_t rc = 0;
    while ((rc = d4skip(1)) == 0) EXPECT_EQ(f4long(number), d4recno() == 1500 ? -1500 : d4recno());
    EXPECT_EQ(rc, 3);
    EXPECT_EQ(d4recno(), 3002);

    // After a pack the skips read the packed records.
    ASSERT_EQ(d4pack(), 0);
    seen = 0;
    for (rc = d4top(); rc == 0; rc = d4skip(1)) {
        ++seen;
        EXPECT_NE(f4long(number), 1501);
    }
    EXPECT_EQ(seen, 3000);
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(BlockReadsTest, AReaderStopsAtTheRecordAnotherProgramHoldsLocked) {
    numbered_table("numbers.dbf", 400);
    d4close_all();
    Child holder([&](Child &self) {
        d4use(path("numbers.dbf").c_str());
        if (d4lock(50, 0) != 0) return 1;
        self.tell_parent();
        self.parent_said(10000);  // then the lock goes with the process
        return 0;
    });
    ASSERT_TRUE(holder.wait_for_child());

    ASSERT_GE(d4use(path("numbers.dbf").c_str()), 0);
    const F4REF number = f4j_ref(1);
    d4lock_wait(0);
    // The records before the locked one are all read; the locked one is not.
    ASSERT_EQ(d4top(), 0);
    for (int32_t r = 2; r < 50; ++r) {
        ASSERT_EQ(d4skip(1), 0) << r;
        ASSERT_EQ(f4long(number), r);
    }
    EXPECT_EQ(d4skip(1), -2);
    // Past the held record, blocks are read again.
    ASSERT_EQ(d4go(51), 0);
    for (int32_t r = 52; r <= 400; ++r) {
        ASSERT_EQ(d4skip(1), 0) << r;
        ASSERT_EQ(f4long(number), r);
    }
    // Backward likewise: down to the record after the held one, then -2.
    ASSERT_EQ(d4go(120), 0);
    for (int32_t r = 119; r > 50; --r) {
        ASSERT_EQ(d4skip(-1), 0) << r;
        ASSERT_EQ(f4long(number), r);
    }
    EXPECT_EQ(d4skip(-1), -2);
    // Waiting, the reader gets the record once the holder lets it go.
    d4lock_wait(1);
    ASSERT_EQ(d4go(40), 0);
    holder.tell_child();
    for (int32_t r = 41; r <= 60; ++r) {
        ASSERT_EQ(d4skip(1), 0) << r;
        ASSERT_EQ(f4long(number), r);
    }
    EXPECT_EQ(holder.exit_code(), 0);
}

// Records wider than a page, rewritten over and over by another process,
// each time filled with one letter: a skip must return a record of one
// letter, never the front of one write and the back of another.
//
// The reader goes on by counts, not by the clock: it reads the table again
// and again until it has done a number of passes during which the writer
// wrote (the writer counts its writes in memory both processes share), so a
// slow or busy machine makes the test longer, never weaker.  Neither side
// can wait forever on the other: the writer never waits for a lock (it
// retries while it looks for the word to stop), and the reader lets go of
// the record its last read locked before it tells the writer to stop.
TEST_F(BlockReadsTest, AReaderNeverReturnsARecordHalfWrittenByAnotherProcess) {
    constexpr int32_t kRecords = 48;
    constexpr int32_t kPassesDuringWrites = 50;
    constexpr int32_t kWrites = 2000;
    // Ends the reading only if the writer stops making progress; the
    // assertions below then say so.
    constexpr int32_t kMostPasses = 20000;
    D4FIELD fields[] = {kvtest::field("FRONT", 'C', 3000), kvtest::field("BACK", 'C', 3000)};
    ASSERT_GE(d4create("torn.dbf", 2, fields, 0), 0);
    for (int32_t r = 1; r <= kRecords; ++r) {
        d4blank();
        f4r_str(f4j_ref(1), std::string(3000, 'a').c_str());
        f4r_str(f4j_ref(2), std::string(3000, 'a').c_str());
        ASSERT_EQ(d4append(), 0);
    }
    d4close_all();

    void *shared = mmap(nullptr, sizeof(std::atomic<int32_t>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto *writes = new (shared) std::atomic<int32_t>(0);
    static_assert(std::atomic<int32_t>::is_always_lock_free);

    Child writer([&](Child &self) {
        if (d4use(path("torn.dbf").c_str()) < 0) return 1;
        d4lock_wait(0);
        self.tell_parent();
        for (int32_t i = 0;; ++i) {
            const int32_t r = 1 + i % kRecords;
            int16_t rc;
            while ((rc = d4go(r)) == -2) {
                // The reader holds the record: try again soon.
                if (self.parent_said(1)) return 0;
            }
            if (rc != 0) return 2;
            std::string text(3000, static_cast<char>('a' + i % 26));
            f4r_str(f4j_ref(1), text.c_str());
            f4r_str(f4j_ref(2), text.c_str());
            if (d4write(r) != 0) return 3;
            // Between writes no record is held, so that the reader's reads
            // go ahead between them.
            if (d4unlock(r) != 0) return 5;
            writes->fetch_add(1);
            if (self.parent_said(0)) return 0;
        }
    });
    ASSERT_TRUE(writer.wait_for_child());

    ASSERT_GE(d4use(path("torn.dbf").c_str()), 0);
    const int32_t writes_before = writes->load();
    int32_t records = 0, torn = 0, passes = 0, passes_during_writes = 0, bad_ends = 0;
    while (
        passes < kMostPasses && !writer.exited() &&
        (passes_during_writes < kPassesDuringWrites || writes->load() - writes_before < kWrites)) {
        const int32_t writes_at_start = writes->load();
        int16_t rc;
        for (rc = d4top(); rc == 0; rc = d4skip(1)) {
            const char *image = f4record() + 1;
            ++records;
            for (int k = 1; k < 6000; ++k) {
                if (image[k] != image[0]) {
                    ++torn;
                    break;
                }
            }
        }
        if (rc != 3) ++bad_ends;
        ++passes;
        if (writes->load() != writes_at_start) ++passes_during_writes;
    }
    const int32_t written = writes->load() - writes_before;
    ASSERT_EQ(d4unlock(-1), 0);
    writer.tell_child();
    EXPECT_EQ(writer.exit_code(), 0);
    munmap(shared, sizeof(std::atomic<int32_t>));
    EXPECT_EQ(bad_ends, 0) << "passes that did not end at the end of the table";
    EXPECT_GE(passes_during_writes, kPassesDuringWrites) << "of " << passes << " passes";
    EXPECT_GE(written, kWrites);
    EXPECT_EQ(records, passes * kRecords) << "every pass reads every record";
    EXPECT_EQ(torn, 0) << "of " << records;
    EXPECT_TRUE(errors.numbers.empty());
}

}  // namespace
