// Table locks: the per-table lock state, the read lock code, the cached
// record count, and conflicts and waits between real processes.
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>

#include "kv_test_support.h"

namespace {

// A second process on the same files.  It is forked before anything is
// opened, waits for go(), runs its body (which opens its own tables, so its
// locks are its own), sends the body's results and exits.
class Peer {
  public:
    // If either pipe or the fork fails, pid_ stays at or becomes -1 and started() is false, which
    // each test asserts before it goes on.
    explicit Peer(std::function<std::vector<int16_t>()> body) {
        if (pipe(go_) != 0 || pipe(results_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // The child must drop its own copy of the go pipe's write end. Otherwise a parent that
            // goes away without calling go() would never give it end of file, and the read below
            // would block for good.
            close(go_[1]);
            close(results_[0]);
            char start;
            if (read(go_[0], &start, 1) != 1) _exit(2);
            std::vector<int16_t> results = body();
            for (int16_t r : results) {
                // Each result travels as two raw bytes, which a pipe passes in one piece, so the
                // parent can read them back one int16_t at a time.
                if (write(results_[1], &r, sizeof r) != sizeof r) _exit(3);
            }
            // _exit skips the exit handlers and the flush of output buffers copied from the
            // parent, so the test output is not printed twice.
            _exit(0);
        }
        close(go_[0]);
        // While the parent kept this write end open, the read loop in results() would never see
        // end of file.
        close(results_[1]);
    }
    ~Peer() {
        // Closing the go pipe comes before the wait: a child still waiting for its start byte then
        // reads end of file and exits with 2, so waitpid can return.
        close(go_[1]);
        close(results_[0]);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    bool started() const { return pid_ > 0; }
    void go() { EXPECT_EQ(write(go_[1], "g", 1), 1); }
    // True when the child has sent something (or ended) within `ms`.
    bool has_spoken(int ms) {
        // A closed pipe also wakes poll, so a child that died early counts as having spoken. A
        // timeout gives 0 and an error -1, and both read as false.
        struct pollfd p = {results_[0], POLLIN, 0};
        return poll(&p, 1, ms) > 0;
    }
    // Every result the child sent; its exit status must be 0.
    std::vector<int16_t> results() {
        // Blocks until the child has ended, so go() has to come first; without it both processes
        // would wait for each other.
        std::vector<int16_t> out;
        int16_t r;
        while (read(results_[0], &r, sizeof r) == sizeof r) out.push_back(r);
        int status = -1;
        waitpid(pid_, &status, 0);
        // The child has been waited for, so the destructor must not wait for this pid again.
        pid_ = -1;
        // Exit codes 2 (no start byte) and 3 (a result not written) fail here, as does death by a
        // signal.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return out;
    }

  private:
    int go_[2] = {-1, -1};
    int results_[2] = {-1, -1};
    pid_t pid_ = -1;
};

class TableLocksTest : public kvtest::EngineTest {
  protected:
    std::string table;

    void SetUp() override {
        kvtest::EngineTest::SetUp();
        table = path("shared.dbf");
        kvtest::write_bytes(table, kvfixture::dbf_bytes(kvtest::small_table(
                                       {"one   1", "two   2", "three 3", "four  4", "five  5"})));
    }
    // Adds a row behind the engine's back: the end marker comes off, then an 11-byte record (a
    // blank deletion flag and ten bytes of data) and a new marker go on. The header is left as it
    // was, so a d4reccount that sees the new row cannot have it from the header's count.
    void append_externally(const std::string &row) {
        std::vector<uint8_t> bytes = kvtest::read_bytes(table);
        bytes.pop_back();
        std::string record = " " + row;
        record.resize(11, ' ');
        bytes.insert(bytes.end(), record.begin(), record.end());
        bytes.push_back(0x1A);
        kvtest::write_bytes(table, bytes);
    }
    // file_lock is -1 with no table-wide lock, 0 with the append lock and 1 with the whole file.
    // locked_record is 0 when no single record is locked, as under the whole-file lock, which
    // replaces a record lock.
    struct State {
        int16_t file_lock;
        int32_t locked_record;
        bool operator==(const State &) const = default;
    };
    static State state() { return {d4ptr()->file_lock, d4ptr()->locked_record}; }
};

TEST_F(TableLocksTest, LockStateWithinOneTable) {
    ASSERT_GE(d4use(table.c_str()), 0);
    // Each step: the call, its result, and the lock state after it.
    struct Step {
        const char *what;
        std::function<int16_t()> call;
        int16_t result;
        State after;
    } steps[] = {
        {"lock 5", [] { return d4lock(5, 0); }, 0, {-1, 5}},
        {"lock 7 moves the record lock", [] { return d4lock(7, 0); }, 0, {-1, 7}},
        {"append lock beside it", [] { return d4lock(0, 0); }, 0, {0, 7}},
        {"append lock again", [] { return d4lock(0, 0); }, 0, {0, 7}},
        {"unlock 0: the append lock only", [] { return d4unlock(0); }, 0, {-1, 7}},
        {"unlock 3 releases record 7", [] { return d4unlock(3); }, 0, {-1, 0}},
        {"unlock with nothing held", [] { return d4unlock(-1); }, 0, {-1, 0}},
        {"lock 2", [] { return d4lock(2, 0); }, 0, {-1, 2}},
        {"whole file replaces everything", [] { return d4lock(-1, 1); }, 0, {1, 0}},
        {"record under the whole file", [] { return d4lock(3, 0); }, 0, {1, 0}},
        {"append under the whole file", [] { return d4lock(0, 0); }, 0, {1, 0}},
        {"unlock 0 keeps the whole file", [] { return d4unlock(0); }, 0, {1, 0}},
        {"unlock all", [] { return d4unlock(-1); }, 0, {-1, 0}},
        {"below -1 counts as -1", [] { return d4lock(-9, 0); }, 0, {1, 0}},
        {"unlock below -1", [] { return d4unlock(-9); }, 0, {-1, 0}},
        {"lock all", [] { return d4lock_all(0, 1); }, 0, {1, 0}},
        {"unlock", [] { return d4unlock(-1); }, 0, {-1, 0}},
        {"lock 5 once more", [] { return d4lock(5, 0); }, 0, {-1, 5}},
        {"no 32-bit lock byte: lock 5 kept", [] { return d4lock(INT32_MAX, 0); }, -1, {-1, 5}},
        {"unlock 5", [] { return d4unlock(-1); }, 0, {-1, 0}},
    };
    // The steps form one sequence: each starts from the state the step before it left, so adding
    // or moving one changes what the later ones must expect.
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(s.call(), s.result);
        EXPECT_EQ(state(), s.after);
    }
    // Only the step with INT32_MAX may report an error; the numbers below -1 are accepted without
    // one.
    EXPECT_EQ(errors.numbers, std::vector<int16_t>{400});

    // d4locked reads the same state.
    ASSERT_EQ(d4lock(5, 0), 0);
    // The append lock sits beside the record lock, so 5 and 0 read as locked while 6 and the whole
    // file do not.
    ASSERT_EQ(d4lock(0, 0), 0);
    EXPECT_EQ(d4locked(5), 1);
    EXPECT_EQ(d4locked(6), 0);
    EXPECT_EQ(d4locked(0), 1);
    EXPECT_EQ(d4locked(-1), 0);
    ASSERT_EQ(d4lock(-1, 0), 0);
    // The whole-file lock covers any number asked for, even 99999 in a table of five records.
    for (int32_t r : {-1, 0, 6, 99999}) EXPECT_EQ(d4locked(r), 1);
}

TEST_F(TableLocksTest, SettingsAcceptOnlyTheirValues) {
    int16_t wait = d4lock_wait(0);
    EXPECT_EQ(wait, 1);
    // The setter returns the value in force before the call. A result of 0 on every pass shows
    // that 5, -1 and 2 left the setting at 0.
    for (int16_t ignored : {5, -1, 2}) EXPECT_EQ(d4lock_wait(ignored), 0);
    EXPECT_EQ(d4lock_wait(1), 0);
    EXPECT_EQ(d4lock_wait(1), 1);

    EXPECT_EQ(d4lock_code(-1), 1);
    for (int16_t ignored : {3, -2, 100}) EXPECT_EQ(d4lock_code(ignored), -1);
    for (int16_t code : {0, 2, 1}) d4lock_code(code);
    EXPECT_EQ(d4lock_code(1), 1);
}

TEST_F(TableLocksTest, ReadLockCodeDecidesWhatReadingLocks) {
    ASSERT_GE(d4use(table.c_str()), 0);
    struct Case {
        int16_t code;
        State after_read;
    } cases[] = {{1, {-1, 3}}, {-1, {1, 0}}, {0, {-1, 0}}, {2, {-1, 0}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        d4lock_code(c.code);
        // The write of the case before leaves record 4 or the whole file locked, which would
        // otherwise show up in the state checked after this read.
        ASSERT_EQ(d4unlock(-1), 0);
        ASSERT_EQ(d4go(3), 0);
        EXPECT_EQ(state(), c.after_read);
        // A write takes the record lock whatever the code, unless covered.
        ASSERT_EQ(d4write(4), 0);
        // Under code 1 the lock has moved from record 3 to 4, under -1 the whole file covers it,
        // and under 0 and 2 the write itself took it.
        EXPECT_EQ(d4locked(4), 1);
    }
    d4lock_code(1);
}

TEST_F(TableLocksTest, CountIsCachedOnlyUnderTheAppendOrFileLock) {
    ASSERT_GE(d4use(table.c_str()), 0);
    // 0 is the append lock and -1 the whole file. The first pass goes from 5 records to 6, the
    // second from 6 to 7.
    for (int32_t lock : {0, -1}) {
        SCOPED_TRACE(lock);
        int32_t before = d4reccount();
        ASSERT_EQ(d4lock(lock, 0), 0);
        EXPECT_EQ(d4reccount(), before);
        append_externally("more");
        EXPECT_EQ(d4reccount(), before);  // cached while locked
        ASSERT_EQ(d4unlock(-1), 0);
        EXPECT_EQ(d4reccount(), before + 1);
    }
    // With no lock each call counts afresh.
    int32_t before = d4reccount();
    append_externally("again");
    EXPECT_EQ(d4reccount(), before + 1);

    // An append of ours sets the count; unlocking forgets it.
    d4blank();
    ASSERT_EQ(d4append(), 0);
    // The count was 7, the external row made it 8 and this append makes it 9, which is before + 2.
    EXPECT_EQ(d4ptr()->header.record_count, before + 2);
    std::vector<uint8_t> bytes = kvtest::read_bytes(table);
    // Cuts the end marker and the last 11-byte record, leaving 8 rows on disk. The append's lock
    // is still held, so the count stays at 9 until the unlock and is 8 after it.
    bytes.resize(bytes.size() - 1 - 11);
    kvtest::write_bytes(table, bytes);
    EXPECT_EQ(d4reccount(), before + 2);
    ASSERT_EQ(d4unlock(-1), 0);
    EXPECT_EQ(d4reccount(), before + 1);
}

TEST_F(TableLocksTest, LocksOfAnotherProcessConflict) {
    struct Case {
        const char *held;
        int32_t parent_lock;
        int16_t record_3, record_4, append, whole;
    } cases[] = {
        {"record 3", 3, -2, 0, 0, -2},
        {"append lock", 0, 0, 0, -2, -2},
        {"whole file", -1, -2, -2, -2, -2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.held);
        std::string name = table;
        Peer peer([name] {
            std::vector<int16_t> out;
            int16_t ref = d4use(name.c_str());
            out.push_back(ref >= 0 ? 0 : -9);
            for (int32_t r : {3, 4, 0, -1}) {
                int16_t rc = d4lock(r, 0);
                out.push_back(rc);
                // A refused lock leaves the state as it was.
                if (rc == -2) out.push_back(d4locked(r) == 0 && d4ptr()->file_lock != 1 ? 0 : -8);
                // Gives back whatever was granted, so the next attempt meets only the parent's
                // lock.
                d4unlock(-1);
            }
            return out;
        });
        ASSERT_TRUE(peer.started());
        ASSERT_GE(d4use(table.c_str()), 0);
        // The parent must hold its lock before go(), or the child could get there first.
        ASSERT_EQ(d4lock(c.parent_lock, 0), 0);
        peer.go();
        // The leading 0 stands for the open, and each refusal is followed by a 0 for the unchanged
        // state. With record 3 held the list is 0, -2, 0, 0, 0, -2, 0.
        std::vector<int16_t> expected = {0};
        for (int16_t rc : {c.record_3, c.record_4, c.append, c.whole}) {
            expected.push_back(rc);
            if (rc == -2) expected.push_back(0);
        }
        EXPECT_EQ(peer.results(), expected);
        // The next round forks again, and that child must not inherit an open table.
        EXPECT_EQ(d4close(), 0);
    }
}

TEST_F(TableLocksTest, LockedRecordIsNotReadWithoutWaiting) {
    std::string name = table;
    Peer peer([name] {
        // This changes the setting in the child's copy of the process only; the parent keeps its
        // own.
        d4lock_wait(0);
        std::vector<int16_t> out;
        if (d4use(name.c_str()) < 0) return std::vector<int16_t>{-9};
        out.push_back(d4go(2));
        // Byte 0 is the deletion flag, so byte 1 is the first character of data; it would be the t
        // of "two" had the record been read.
        out.push_back(d4ptr()->record[1] == ' ' ? 0 : -8);  // nothing was read
        out.push_back(d4go(1));
        out.push_back(d4write(2));
        return out;
    });
    ASSERT_TRUE(peer.started());
    ASSERT_GE(d4use(table.c_str()), 0);
    ASSERT_EQ(d4lock(2, 0), 0);
    peer.go();
    EXPECT_EQ(peer.results(), (std::vector<int16_t>{-2, 0, 0, -2}));
}

TEST_F(TableLocksTest, ExclusiveUseKeepsOthersOut) {
    std::string name = table;
    Peer peer([name] {
        d4lock_wait(0);
        std::vector<int16_t> out;
        out.push_back(d4use(name.c_str()) >= 0 ? 0 : -9);  // opening is not locked
        out.push_back(d4lock(0, 0));
        out.push_back(d4go(1));
        out.push_back(d4lock(-1, 0));
        return out;
    });
    ASSERT_TRUE(peer.started());
    ASSERT_GE(d4use_excl(table.c_str()), 0);
    peer.go();
    // The open succeeds, but the append lock, the read of record 1 and the whole-file lock are all
    // refused.
    EXPECT_EQ(peer.results(), (std::vector<int16_t>{0, -2, -2, -2}));
}

TEST_F(TableLocksTest, WaitingLockIsGrantedOnRelease) {
    std::string name = table;
    Peer peer([name] {
        if (d4use(name.c_str()) < 0) return std::vector<int16_t>{-9};
        int16_t rc = d4lock(3, 1);
        return std::vector<int16_t>{rc, d4locked(3)};
    });
    ASSERT_TRUE(peer.started());
    ASSERT_GE(d4use(table.c_str()), 0);
    ASSERT_EQ(d4lock(3, 0), 0);
    peer.go();
    // Still held: the child is waiting and has nothing to say.
    EXPECT_FALSE(peer.has_spoken(1500));
    ASSERT_EQ(d4unlock(3), 0);
    EXPECT_EQ(peer.results(), (std::vector<int16_t>{0, 1}));
}

// A waiter gets a released lock within milliseconds, not at the next whole
// second: over five handovers (released at different points of a second)
// the waits add up to well under what a retry once a second takes, and none
// is long.  The bounds are generous for a busy machine; the benchmark
// measures the real figure.
TEST_F(TableLocksTest, ReleasedLockReachesTheWaiterWithinMilliseconds) {
    auto now_ns = [] {
        // The monotonic clock is common to all processes of the machine, so a time taken in the
        // child can be compared with one taken in the parent.
        struct timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    std::string name = table;
    double total_ms = 0, longest_ms = 0;
    for (int round = 0; round < 5; ++round) {
        Peer peer([name, now_ns] {
            if (d4use(name.c_str()) < 0) return std::vector<int16_t>{-9};
            if (d4lock(3, 1) != 0) return std::vector<int16_t>{-8};
            const int64_t granted = now_ns();
            std::vector<int16_t> out;
            // Results are 16 bits wide, so the 64-bit time goes over in four pieces, the lowest
            // first.
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<int16_t>(granted >> (16 * i)));
            return out;
        });
        ASSERT_TRUE(peer.started());
        ASSERT_GE(d4use(table.c_str()), 0);  // after the fork: locks of its own
        ASSERT_EQ(d4lock(3, 0), 0);
        peer.go();
        // The hold grows by 70 ms a round, from 40 to 320 ms, so the releases do not keep step
        // with a fixed retry interval.
        EXPECT_FALSE(peer.has_spoken(40 + 70 * round));  // waiting
        // Taken before the unlock, so the measured wait includes the unlock call itself.
        const int64_t released = now_ns();
        ASSERT_EQ(d4unlock(3), 0);
        std::vector<int16_t> got = peer.results();
        ASSERT_EQ(d4close(), 0);
        // A child that failed sends a single code, -9 or -8, and is caught here before the pieces
        // are joined.
        ASSERT_EQ(got.size(), 4u);
        int64_t granted = 0;
        // The cast to uint16_t stops sign extension: a piece of 0xFFFE arrives as -2 and would
        // otherwise set every bit above its own 16.
        for (int i = 0; i < 4; ++i) granted |= static_cast<int64_t>(static_cast<uint16_t>(got[i])) << (16 * i);
        const double ms = static_cast<double>(granted - released) / 1e6;
        total_ms += ms;
        longest_ms = std::max(longest_ms, ms);
    }
    std::printf("[ locks    ] five handovers: %.2f ms in all, longest %.2f ms\n", total_ms, longest_ms);
    EXPECT_LT(total_ms, 500.0);
    EXPECT_LT(longest_ms, 250.0);
}

}  // namespace
