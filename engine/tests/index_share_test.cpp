// Two processes sharing one table and its index: one changes and adds keys
// under the locks while the other seeks and walks; the reader must notice
// each change through the header version and find every committed key.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include "index_fixture.h"

namespace {

constexpr int kRecords = 160;
constexpr int kChanges = 150;  // each of a different record
constexpr int kAppends = 60;

// Takes the index lock without waiting a whole second on each conflict.
void lock_index(int16_t index) {
    while (i4lock(index, 0) == -2) usleep(200);
}

// Commits the writer makes before it waits for the reader to catch up, so
// that the reader's cached pages go stale again and again.
constexpr int kWindow = 10;

// The writer: changes the key of distinct records and appends records, each
// under the locks, and reports every commit on the pipe.  Exit code 0 when
// every step succeeded.
int writer(int out, int acks) {
    if (d4use("shared") < 0) return 10;
    int16_t index = i4open("shared");
    if (index < 0) return 11;
    FILE *pipe = fdopen(out, "w");
    char key[16];
    char ack;
    for (int step = 0; step < kChanges + kAppends; ++step) {
        if (step % kWindow == 0 && read(acks, &ack, 1) != 1) return 19;
        bool change = step < kChanges;
        int32_t record = change ? 1 + (step * 7) % kRecords : 0;
        std::snprintf(key, sizeof key, "W%05d", step);
        if (change) {
            if (d4lock(record, 1) < 0) return 12;
            lock_index(index);
            if (d4go(record) != 0) return 13;
            f4r_str(f4ref("CODE"), key);
            if (d4write(record) != 0) return 14;
        } else {
            if (d4lock(0, 1) < 0) return 15;
            lock_index(index);
            d4blank();
            f4r_str(f4ref("CODE"), key);
            if (d4append() != 0) return 16;
            record = d4recno();
        }
        if (d4unlock(-1) != 0) return 17;
        std::fprintf(pipe, "%s %d\n", key, record);
        std::fflush(pipe);
    }
    std::fclose(pipe);
    return d4close() == 0 ? 0 : 18;
}

class IndexShare : public kvtest::IndexTest {};

TEST_F(IndexShare, ReaderFindsEveryKeyTheWriterCommitted) {
    D4FIELD fields[1] = {kvtest::field("CODE", 'C', 6)};
    ASSERT_GE(d4create("shared", 1, fields, 0), 0);
    kvtest::write_empty_ntx("shared.ntx", kvtest::NtxSpec{"CODE", 6});
    int16_t index = i4open("shared");
    ASSERT_GE(index, 0);
    char key[16];
    std::set<std::pair<std::string, int32_t>> keys;
    for (int r = 1; r <= kRecords; ++r) {
        std::snprintf(key, sizeof key, "A%05d", r);
        d4blank();
        f4r_str(f4ref("CODE"), key);
        ASSERT_EQ(d4append(), 0);
        keys.insert({key, r});
    }
    ASSERT_EQ(d4close_all(), 0);

    int fds[2], acks[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(pipe(acks), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        close(acks[1]);
        _exit(writer(fds[1], acks[0]));
    }
    close(fds[1]);
    close(acks[0]);

    // The reader opens its own files after the fork and caches pages before
    // the writer starts.
    ASSERT_GE(d4use("shared"), 0);
    index = i4open("shared");
    ASSERT_GE(index, 0);
    ASSERT_EQ(walk(index, 6).size(), static_cast<size_t>(kRecords));
    ASSERT_EQ(i4unlock(index), 0);
    ASSERT_EQ(write(acks[1], "g", 1), 1);
    FILE *pipe = fdopen(fds[0], "r");
    char committed[16];
    int record = 0;
    int seen = 0;
    while (std::fscanf(pipe, "%15s %d", committed, &record) == 2) {
        ++seen;
        lock_index(index);
        // The item committed last, and none left of the record's old key.
        EXPECT_EQ(i4go(index, committed, record), 0) << committed;
        if (record <= kRecords) {
            std::snprintf(key, sizeof key, "A%05d", record);
            EXPECT_NE(i4go(index, key, record), 0) << key;
        }
        // Walk a stretch from the first key, keeping the pages cached.
        ASSERT_EQ(i4top(index), 0);
        EXPECT_EQ(i4skip(index, 50), 50);
        ASSERT_EQ(i4unlock(index), 0);
        if (seen % kWindow == 0 && seen < kChanges + kAppends) {
            ASSERT_EQ(write(acks[1], "g", 1), 1);
        }
    }
    std::fclose(pipe);
    close(acks[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(seen, kChanges + kAppends);

    // The final index holds exactly the table's keys.
    ASSERT_EQ(i4check(index), 0);
    EXPECT_EQ(walk(index, 6).size(), static_cast<size_t>(kRecords + kAppends));
    EXPECT_TRUE(errors.numbers.empty());
}

}  // namespace
