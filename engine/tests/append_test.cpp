// Appending records: the bytes added to the file, the record number and
// lock it leaves, the write-back before a blank append, lock conflicts, and
// two processes appending to one table.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>

#include "kv_test_support.h"

namespace {

using kvtest::read_bytes;

// With two fields the table header takes 97 bytes: a 32-byte file header, two 32-byte descriptors
// and one terminator byte. A record takes 19: the deletion flag, NAME and AGE. Both constants
// follow from the fields in create_people and must change with them, since the tests compute file
// offsets from them.
constexpr int32_t kHeader = 32 * 2 + 33;
constexpr int32_t kWidth = 1 + 12 + 6;

int16_t create_people(const char *name) {
    const D4FIELD fields[2] = {kvtest::field("NAME", 'C', 12), kvtest::field("AGE", 'N', 6)};
    return d4create(name, 2, fields, 0);
}

// Starts from a blank image so that nothing of the record current before is carried into the new
// one. The new record is the current one afterwards. The ASSERT leaves only this helper when it
// fails; the calling test runs on with the failure recorded.
void append_person(const char *name, int age) {
    d4blank();
    f4r_str(f4ref("NAME"), name);
    f4r_long(f4ref("AGE"), age);
    ASSERT_EQ(d4append(), 0);
}

// Takes a lock on the table file from a separate open file description, as
// another program would.
int hold_lock(const std::string &file, off_t start, off_t length) {
    // The lock lives as long as this descriptor's open file description, so the caller must keep
    // the returned descriptor and close it to release the range.
    int fd = open(file.c_str(), O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    // A lock of an open file description conflicts with locks taken through another one even
    // inside the same process, which ordinary fcntl locks of one process do not. This command also
    // requires l_pid to be zero, which the empty initialiser of fl provides, and fails at once
    // instead of waiting.
    EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
    return fd;
}

class AppendTest : public kvtest::EngineTest {};

TEST_F(AppendTest, BlankAppendToAnEmptyTable) {
    ASSERT_GE(create_people("people"), 0);
    ASSERT_EQ(d4append_blank(), 0);
    EXPECT_EQ(d4recno(), 1);
    EXPECT_EQ(d4reccount(), 1);
    EXPECT_EQ(d4eof(), 0);
    EXPECT_EQ(d4bof(), 0);
    // The append leaves its new record locked; releasing it is up to the caller.
    EXPECT_EQ(d4locked(0), 1);

    const auto file = read_bytes(path("people.dbf"));
    // 97 + 19 + 1 = 117 bytes. This is an ASSERT because the iterator arithmetic below needs a
    // file of that length.
    ASSERT_EQ(file.size(), static_cast<size_t>(kHeader + kWidth + 1));
    EXPECT_EQ(std::string(file.begin() + kHeader, file.begin() + kHeader + kWidth),
              std::string(kWidth, ' '));
    EXPECT_EQ(file.back(), 0x1A);
}

TEST_F(AppendTest, RecordsFollowEachOtherWithOneEndMarker) {
    ASSERT_GE(create_people("people"), 0);
    // The ages probe the six-character field: -4 needs room for its sign and 123456 fills it
    // completely.
    const std::pair<const char *, int> people[] = {{"Ann", 31}, {"Bob", -4}, {"Cleo", 123456}};
    int32_t number = 0;
    for (const auto &[name, age] : people) {
        append_person(name, age);
        EXPECT_EQ(d4recno(), ++number);
        EXPECT_EQ(d4reccount(), number);
        // The header's count is in the file as soon as the append returns,
        // for any program that trusts it (and this one is never closed if
        // it is killed now).
        const auto now = read_bytes(path("people.dbf"));
        // The record count is a little-endian 32-bit number at offset 4. The file is read while
        // the table is still open, so a count kept in memory until the close would fail here.
        EXPECT_EQ(now[4] | now[5] << 8 | now[6] << 16 | now[7] << 24, number);
    }
    EXPECT_EQ(d4unlock(-1), 0);

    const auto file = read_bytes(path("people.dbf"));
    // 97 + 3 * 19 + 1 = 155 bytes: each append has to write its record over the previous end
    // marker, or the file would be longer and have 0x1A between records.
    ASSERT_EQ(file.size(), static_cast<size_t>(kHeader + 3 * kWidth + 1));
    EXPECT_EQ(file.back(), 0x1A);
    for (int32_t r = 1; r <= 3; ++r) {
        SCOPED_TRACE(r);
        ASSERT_EQ(d4go(r), 0);
        // Seven zeroed bytes for six characters, so the text is terminated whether or not c4ltoa
        // adds a NUL itself.
        char expected_age[7] = {};
        c4ltoa(people[r - 1].second, expected_age, 6);
        // Record r starts at kHeader + (r - 1) * kWidth, so record 2 is at 97 + 19 = 116. Its
        // first byte is the deletion flag, a space for a live record.
        EXPECT_EQ(file[kHeader + (r - 1) * kWidth], ' ');
        EXPECT_EQ(std::string(f4str(f4ref("NAME"))),
                  (people[r - 1].first + std::string(12, ' ')).substr(0, 12));
        EXPECT_EQ(std::string(f4str(f4ref("AGE"))), expected_age);
    }

    // The count survives close and reopen, header included.
    d4close();
    const auto closed = read_bytes(path("people.dbf"));
    EXPECT_EQ(closed[4] | (closed[5] << 8), 3);
    ASSERT_GE(d4use("people"), 0);
    EXPECT_EQ(d4reccount(), 3);
}

TEST_F(AppendTest, BlankAppendWritesTheChangedRecordFirst) {
    ASSERT_GE(create_people("people"), 0);
    append_person("Ann", 31);
    append_person("Bob", 40);
    ASSERT_EQ(d4go(1), 0);
    // Only the image in memory changes here; no write is requested. The blank append is about to
    // reuse that image, so it must store "Anna" in record 1 first, or the change would be lost.
    f4r_str(f4ref("NAME"), "Anna");
    ASSERT_EQ(d4append_blank(), 0);
    EXPECT_EQ(d4recno(), 3);
    EXPECT_EQ(std::string(f4str(f4ref("NAME"))), std::string(12, ' '));

    ASSERT_EQ(d4go(1), 0);
    EXPECT_EQ(std::string(f4str(f4ref("NAME"))), "Anna        ");
}

TEST_F(AppendTest, AppendOfAChangedImageDoesNotOverwriteTheCurrentRecord) {
    ASSERT_GE(create_people("people"), 0);
    append_person("Ann", 31);
    // The image, changed while on record 1, becomes record 2; record 1 keeps
    // its stored contents.
    f4r_str(f4ref("NAME"), "Copy");
    // Unlike the blank append, d4append takes the changed image itself as the new record, so
    // writing it back to record 1 as well would store "Copy" twice.
    ASSERT_EQ(d4append(), 0);
    ASSERT_EQ(d4go(1), 0);
    EXPECT_EQ(std::string(f4str(f4ref("NAME"))), "Ann         ");
    ASSERT_EQ(d4go(2), 0);
    EXPECT_EQ(std::string(f4str(f4ref("NAME"))), "Copy        ");
}

TEST_F(AppendTest, LockConflictWithoutWaitingReturnsMinusTwoAndWritesNothing) {
    ASSERT_GE(create_people("people"), 0);
    append_person("Ann", 31);
    ASSERT_EQ(d4unlock(-1), 0);
    const auto before = read_bytes(path("people.dbf"));

    // Both ranges lie far behind the end of this small file, which file locks allow. The first
    // covers a single byte, the second a long range from the same byte; an append has to collide
    // with either one.
    struct Case {
        off_t start, length;  // what the other program holds
    } cases[] = {{1000000000, 1}, {1000000000, 1000000000}};
    for (const auto &c : cases) {
        int fd = hold_lock(path("people.dbf"), c.start, c.length);
        // With waiting switched off the conflict comes back at once. The previous setting is kept
        // and restored, so that the append after the loop runs under the normal one.
        int16_t old_wait = d4lock_wait(0);
        EXPECT_EQ(d4append_blank(), -2);
        d4lock_wait(old_wait);
        close(fd);
        // A lock conflict is an ordinary result, told by -2 alone, and is not passed to the error
        // handler.
        EXPECT_TRUE(errors.numbers.empty());
        EXPECT_EQ(read_bytes(path("people.dbf")), before);
    }
    // With the range free again the append gets number 2, so the refused attempts used up no
    // record number.
    ASSERT_EQ(d4append_blank(), 0);
    EXPECT_EQ(d4recno(), 2);
}

TEST_F(AppendTest, KeysOfAppendedRecordsGoIntoEveryOpenIndex) {
    ASSERT_GE(create_people("people"), 0);
    append_person("Mia", 50);
    append_person("Ann", 31);
    // Both indexes are built over the two records already there and stay open, so the three
    // appends below must add a key to each of them, not just to the selected one.
    const int16_t by_name = i4index(path("BYNAME").c_str(), "NAME", 0, 0);
    const int16_t by_age = i4index(path("BYAGE").c_str(), "AGE", 0, 0);
    ASSERT_GE(by_name, 0);
    ASSERT_GE(by_age, 0);
    append_person("Zoe", 7);
    append_person("Bob", 99);
    append_person("Ann", -3);  // a key already in the index

    for (int16_t index : {by_name, by_age}) EXPECT_EQ(i4check(index), 0);
    // The records are 1 Mia 50, 2 Ann 31, 3 Zoe 7, 4 Bob 99 and 5 Ann -3. By name the two Anns
    // come first, in record order (2, 5); by age the negative number comes before all others, so
    // record 5 leads.
    const std::pair<int16_t, std::vector<int32_t>> orders[] = {{by_name, {2, 5, 4, 1, 3}},
                                                               {by_age, {5, 3, 2, 1, 4}}};
    for (const auto &[index, records] : orders) {
        ASSERT_GE(i4select(index), 0);
        std::vector<int32_t> seen;
        // Top and skip follow the selected index. The first nonzero result ends the walk, so an
        // error would show as a list that is too short.
        for (int16_t rc = d4top(); rc == 0; rc = d4skip(1)) seen.push_back(d4recno());
        EXPECT_EQ(seen, records);
    }
    ASSERT_GE(i4select(by_name), 0);
    EXPECT_EQ(d4seek_str("Zoe         "), 0);
    EXPECT_EQ(d4recno(), 3);
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(AppendTest, DuplicateKeyOfAUniqueIndexStillAppendsTheRecord) {
    ASSERT_GE(create_people("people"), 0);
    append_person("Ann", 31);
    // The third argument, 1 here and 0 in the test above, makes the index refuse a second record
    // with the same key.
    const int16_t unique = i4index(path("UNAME").c_str(), "NAME", 1, 0);
    ASSERT_GE(unique, 0);
    append_person("Ann", 32);
    EXPECT_EQ(d4recno(), 2);
    EXPECT_EQ(d4reccount(), 2);
    ASSERT_EQ(d4go(2), 0);
    EXPECT_EQ(f4long(f4ref("AGE")), 32);
    // The index keeps the first record of the key only.
    EXPECT_EQ(i4check(unique), 2);
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(AppendTest, WithoutCurrentTableReports240) {
    // The handler collects numbers across calls, so it is cleared for each routine; otherwise the
    // second pass would see 240 twice.
    for (auto append : {d4append, d4append_blank}) {
        errors.clear();
        EXPECT_EQ(append(), -1);
        EXPECT_EQ(errors.numbers, std::vector<int16_t>{240});
    }
}

TEST_F(AppendTest, RecordThatWouldPassTheLastFileOffsetIsRefused) {
    ASSERT_GE(create_people("people"), 0);
    // (2147483647 - 97) / 19 is exactly 113025450 records, which makes the length 2147483647
    // itself: the last offset is reached and not one more byte fits.
    d4close();
    // A sparse file whose next record would end beyond 2^31 - 1.
    const off_t length = kHeader + static_cast<off_t>((INT32_MAX - kHeader) / kWidth) * kWidth;
    // Truncating to a greater length extends the file with a hole that reads as zero bytes, so the
    // test needs hardly any disk space.
    ASSERT_EQ(truncate(path("people.dbf").c_str(), length), 0);
    {
        // The first and last records are live ones (no end mark behind the
        // header's count), so that the count is the length's.
        std::fstream file(path("people.dbf"), std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(length - kWidth);
        file.put(' ');
        // This offset held the 0x1A end marker of the empty table; the space turns it into the
        // flag of a live first record.
        file.seekp(kHeader);
        file.put(' ');
    }
    ASSERT_GE(d4use("people"), 0);
    EXPECT_EQ(d4append_blank(), -1);
    EXPECT_EQ(errors.numbers, std::vector<int16_t>{160});
    d4close_all();
    // Measured after the close, so that a late write of the refused record or of an end marker
    // would show in the length too.
    EXPECT_EQ(std::filesystem::file_size(path("people.dbf")), static_cast<uintmax_t>(length));
}

TEST_F(AppendTest, TwoProcessesAppendingKeepEveryRecord) {
    constexpr int kEach = 1000;
    ASSERT_GE(create_people("shared"), 0);
    // Closed before the fork, because an inherited table would give parent and children one shared
    // open file description.
    d4close();

    pid_t children[2];
    for (int id = 0; id < 2; ++id) {
        children[id] = fork();
        ASSERT_GE(children[id], 0);
        // The child leaves through _exit on every path, so it never returns into the test
        // framework or runs the parent's exit handlers. The exit codes 2 to 5 tell which step
        // failed.
        if (children[id] == 0) {
            // The child opens its own table: locks belong to open files.
            if (d4use("shared") < 0) _exit(2);
            for (int i = 0; i < kEach; ++i) {
                char name[13];
                std::snprintf(name, sizeof name, "P%d-%d", id, i);
                d4blank();
                f4r_str(f4ref("NAME"), name);
                f4r_long(f4ref("AGE"), i);
                if (d4append() != 0) _exit(3);
                // Release between appends so that the two interleave.
                if (d4unlock(-1) != 0) _exit(4);
            }
            _exit(d4close() == 0 ? 0 : 5);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    ASSERT_GE(d4use("shared"), 0);
    ASSERT_EQ(d4reccount(), 2 * kEach);
    std::set<std::string> seen;
    // The next number expected from each process. The processes may interleave in any way, such as
    // P0-0, P1-0, P0-1, but within one of them a gap or a swap breaks the count.
    int next[2] = {0, 0};
    for (int32_t r = 1; r <= 2 * kEach; ++r) {
        ASSERT_EQ(d4go(r), 0);
        std::string name = f4str(f4ref("NAME"));
        int id = -1, i = -1;
        ASSERT_EQ(std::sscanf(name.c_str(), "P%d-%d", &id, &i), 2)
            << "record " << r << ": " << name;
        ASSERT_TRUE(id == 0 || id == 1);
        // Each process's records are in its own order, none lost in between.
        EXPECT_EQ(i, next[id]++);
        EXPECT_EQ(f4long(f4ref("AGE")), i);
        seen.insert(name);
    }
    // Together with the record count this shows that no append overwrote another: 2000 records
    // carry 2000 different names.
    EXPECT_EQ(seen.size(), static_cast<size_t>(2 * kEach));
    EXPECT_EQ(read_bytes(path("shared.dbf")).back(), 0x1A);
}

}  // namespace

// A run of appends keeps a copy of each open index while it lasts.  Undone, the
// index files are as before byte for byte; a process killed in the middle of
// the run leaves no copy behind in the working directory.
TEST_F(AppendTest, RunOfAppendsIsUndoneAndAKilledOneLeavesNoCopy) {
    ASSERT_GE(create_people("people"), 0);
    append_person("Mia", 50);
    ASSERT_GE(i4index(path("BYNAME").c_str(), "NAME", 0, 0), 0);
    ASSERT_GE(i4index(path("BYAGE").c_str(), "AGE", 0, 0), 0);
    d4close_all();
    const auto names_before = read_bytes(path("BYNAME.NTX"));
    const auto ages_before = read_bytes(path("BYAGE.NTX"));
    // Lists the names in the test directory that begin with "T4"; rfind with position 0 can match
    // only at the start of the name.
    auto temporary_files = [this] {
        std::vector<std::string> found;
        for (const auto &entry : std::filesystem::directory_iterator(dir))
            if (entry.path().filename().string().rfind("T4", 0) == 0)
                found.push_back(entry.path().filename().string());
        return found;
    };
    // Opens the table with both indexes, begins a run and appends 40 records, leaving the run open
    // for the caller to end or to die in. It reports failure by its result instead of an ASSERT,
    // because the forked child uses it too and must turn a failure into an exit code.
    auto open_and_begin = [this] {
        if (d4use(path("people").c_str()) < 0 || i4open(path("BYNAME").c_str()) < 0 ||
            i4open(path("BYAGE").c_str()) < 0 || d4append_begin(0) != 0)
            return false;
        for (int i = 0; i < 40; ++i) {
            d4blank();
            f4r_str(f4ref("NAME"), ("P" + std::to_string(i)).c_str());
            f4r_long(f4ref("AGE"), i);
            if (d4append() != 0) return false;
        }
        return true;
    };

    ASSERT_TRUE(open_and_begin());
    // Checked while the run is still open: even a copy in use has no such name in the directory.
    EXPECT_TRUE(temporary_files().empty());
    ASSERT_EQ(d4append_end(1), 0);
    d4close_all();
    EXPECT_EQ(read_bytes(path("BYNAME.NTX")), names_before);
    EXPECT_EQ(read_bytes(path("BYAGE.NTX")), ages_before);

    // Nothing is open at this point, so the child starts without inherited tables. SIGKILL cannot
    // be caught, so no code of the process gets a chance to clean up after it.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!open_and_begin()) _exit(1);
        ::kill(::getpid(), SIGKILL);
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_TRUE(temporary_files().empty());
    EXPECT_TRUE(errors.numbers.empty());
}

// A rewrite in place (d4rewrite_begin): records and memos changed where they
// lie are put back byte for byte by an undo and by the next open after a
// kill, and kept by d4append_end(0).
TEST_F(AppendTest, RewritesInPlaceAreUndoneAfterAKillAndKeptWhenEnded) {
    const D4FIELD fields[2] = {kvtest::field("NAME", 'C', 12), kvtest::field("NOTE", 'M', 10)};
    ASSERT_GE(d4create(path("notes").c_str(), 2, fields, 0), 0);
    for (int i = 1; i <= 30; ++i) {
        d4blank();
        f4r_str(f4ref("NAME"), ("N" + std::to_string(i)).c_str());
        ASSERT_EQ(d4append(), 0);
        const std::string note = "note " + std::to_string(i);
        // The memo is stored under a record number, so the record is appended first and i is the
        // number it received.
        ASSERT_GE(m3write(f4ref("NOTE"), i, note.c_str(), static_cast<int16_t>(note.size())), 0);
    }
    d4close_all();
    const auto table_before = read_bytes(path("notes.dbf"));
    const auto memo_before = read_bytes(path("notes.dbt"));
    // Rewrites all 30 records and their memos inside a rewrite that it leaves open; the caller
    // ends it or is killed in it.
    auto open_and_rewrite = [this] {
        if (d4use(path("notes").c_str()) < 0 || d4rewrite_begin() != 0) return false;
        for (int32_t r = 1; r <= 30; ++r) {
            if (d4go(r) != 0) return false;
            // Exactly the 12 bytes of NAME are copied, without a terminator, straight into the
            // record image. This goes past the field routines, so the d4write that follows is what
            // stores the change.
            std::memcpy(f4ptr(f4ref("NAME")), "REWRITTEN   ", 12);
            if (d4write(r) != 0) return false;
            // The new text is longer than the old, 28 characters against 7 for record 30, so the
            // undo has to restore more than bytes of equal length.
            const std::string note = "a longer note than before " + std::to_string(r);
            if (m3write(f4ref("NOTE"), r, note.c_str(), static_cast<int16_t>(note.size())) < 0)
                return false;
        }
        return true;
    };

    ASSERT_TRUE(open_and_rewrite());
    ASSERT_EQ(d4append_end(1), 0);
    d4close_all();
    EXPECT_EQ(read_bytes(path("notes.dbf")), table_before);
    EXPECT_EQ(read_bytes(path("notes.dbt")), memo_before);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!open_and_rewrite()) _exit(1);
        ::kill(::getpid(), SIGKILL);
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
    // Makes sure the changes had reached the file before the kill; without this the comparison
    // after the next open could pass with nothing to put back.
    EXPECT_NE(read_bytes(path("notes.dbf")), table_before) << "the kill left the rewrite";
    ASSERT_GE(d4use(path("notes").c_str()), 0);  // puts it back
    d4close_all();
    EXPECT_EQ(read_bytes(path("notes.dbf")), table_before);
    EXPECT_EQ(read_bytes(path("notes.dbt")), memo_before);

    // The third round starts from the restored files and ends with 0, which keeps the changes
    // where 1 undid them.
    ASSERT_TRUE(open_and_rewrite());
    ASSERT_EQ(d4append_end(0), 0);
    char text[64] = {};
    ASSERT_GT(m3read(f4ref("NOTE"), 30, text, sizeof text), 0);
    EXPECT_STREQ(text, "a longer note than before 30");
    d4close_all();
    // The file beside the table with .kvj added to its name must be gone once the rewrite has
    // ended and the table is closed.
    EXPECT_FALSE(std::filesystem::exists(path("notes.dbf") + ".kvj"));
    EXPECT_TRUE(errors.numbers.empty());
}
