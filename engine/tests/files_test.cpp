// File services: open modes and name resolution, positions and large blocks,
// byte-range locks between processes, the sequential reader and writer,
// names, temporary files, search and case conversion.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <set>

#include "file_paths.h"
#include "kv_test_support.h"

namespace {

namespace fs = std::filesystem;

// The k / 251 term shifts the pattern a little every 251 bytes, so it does not simply repeat every
// 256. Byte 0 is 0 but byte 256 is 1, which exposes data read from or written to a wrong block.
std::vector<uint8_t> pattern_bytes(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t k = 0; k < count; ++k) bytes[k] = static_cast<uint8_t>(k * 7 + k / 251);
    return bytes;
}

// Holds the handles a test leaves open and closes them before the base class tears down. A test
// that closes a kept handle itself must also take it off the list, or the same number is closed
// twice.
class FilesTest : public kvtest::EngineTest {
  protected:
    std::vector<int16_t> handles;
    void TearDown() override {
        for (int16_t h : handles) u4close(h);
        kvtest::EngineTest::TearDown();
    }
    // Returns the handle unchanged so that it can wrap the u4open call. A failed open is passed
    // through without being stored, and the test can still assert on it.
    int16_t keep(int16_t handle) {
        if (handle >= 0) handles.push_back(handle);
        return handle;
    }
};

// Modes 0 and 4 need the file and report 120 when it is missing. Mode 1 creates but refuses an
// existing file, mode 2 creates or empties, and the others tried here report 100 for a missing
// file.
TEST_F(FilesTest, OpenModesOnExistingAndMissingFiles) {
    struct Case {
        int16_t mode;
        bool exists;
        bool opens;
        int16_t error;        // reported number, 0 for none
        size_t length_after;  // file length after the call
    } cases[] = {
        {0, true, true, 0, 5},     {0, false, false, 120, 0}, {4, true, true, 0, 5},
        {4, false, false, 120, 0}, {1, true, false, 100, 5},  {1, false, true, 0, 0},
        {2, true, true, 0, 0},     {2, false, true, 0, 0},    {3, true, true, 0, 5},
        {3, false, false, 100, 0}, {5, false, false, 100, 0}, {6, false, false, 100, 0},
        {7, true, true, 0, 5},     {7, false, false, 100, 0},
    };
    for (bool quiet : {false, true}) {
        for (const Case &c : cases) {
            // Mode and starting state go into the name, such as MODE1E.DAT for mode 1 on an
            // existing file. The names recur in the quiet pass, so the file is removed first.
            std::string name = "MODE" + std::to_string(c.mode) + (c.exists ? "E" : "M") + ".DAT";
            std::error_code ec;
            fs::remove(name, ec);
            if (c.exists) kvtest::write_bytes(name, {'h', 'e', 'l', 'l', 'o'});
            errors.clear();
            // Adding 8 to a mode makes a failure silent: the result is the same but nothing is
            // reported.
            int16_t handle = u4open(name.c_str(), static_cast<int16_t>(c.mode + (quiet ? 8 : 0)));
            EXPECT_EQ(handle >= 0, c.opens) << name << " quiet " << quiet;
            if (handle >= 0) u4close(handle);
            if (c.error != 0 && !quiet) {
                EXPECT_EQ(errors.numbers, std::vector<int16_t>{c.error}) << name;
                // The name and the system's reason.
                const char *reason = c.exists ? "File exists" : "No such file or directory";
                EXPECT_EQ(errors.contexts, std::vector<std::string>{name + ": " + reason}) << name;
            } else {
                EXPECT_TRUE(errors.numbers.empty()) << name << " quiet " << quiet;
            }
            // A file may be there afterwards only if it was there before or the open succeeded, so
            // a failed open must not leave an empty file behind.
            EXPECT_EQ(fs::exists(name), c.exists || c.opens) << name;
            if (fs::exists(name)) {
                EXPECT_EQ(fs::file_size(name), c.length_after) << name;
            }
            // The right length would not prove that a refused creation left the old contents
            // alone, so the bytes are compared too.
            if (c.mode == 1 && c.exists) {
                EXPECT_EQ(kvtest::read_bytes(name),
                          (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
            }
        }
    }
}

TEST_F(FilesTest, CreatedFilesAreReadWriteLessTheUmask) {
    // Read and write for everybody, 0666, less 027 leaves 0640: the owner reads and writes, the
    // group reads. The mask belongs to the whole process, so it is put back before an assertion
    // can leave the test.
    mode_t old = ::umask(027);
    int16_t handle = u4open("PERM.DAT", 1);
    ::umask(old);
    ASSERT_GE(handle, 0);
    u4close(handle);
    EXPECT_EQ(fs::status("PERM.DAT").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// An exact spelling wins; otherwise the match that sorts first is taken, capitals before small
// letters. Parts with no match stay as written, as in Data/MISSING/NEW.DBF. The three spellings of
// one name need a file system that tells case apart.
TEST_F(FilesTest, NamesResolveWithoutRegardToCase) {
    fs::create_directories("Data/Sub");
    kvtest::write_bytes("Data/Sub/customer.dbf", {'c'});
    kvtest::write_bytes("Data/Both.dbf", {'1'});
    kvtest::write_bytes("Data/BOTH.DBF", {'2'});
    kvtest::write_bytes("Data/both.DBF", {'3'});

    struct Case {
        const char *name;
        bool for_create;
        const char *path;
    } cases[] = {
        {"DATA\\SUB\\CUSTOMER.DBF", false, "Data/Sub/customer.dbf"},
        {"data/sub/Customer.Dbf", false, "Data/Sub/customer.dbf"},
        {"DATA/BOTH.DBF", false, "Data/BOTH.DBF"},  // the exact spelling
        {"DATA/Both.DBF", false, "Data/BOTH.DBF"},  // first match by name order
        {"DATA/SUB/NEW.DBF", true, "Data/Sub/NEW.DBF"},
        {"DATA/MISSING/NEW.DBF", true, "Data/MISSING/NEW.DBF"},
        {"./DATA/SUB/../BOTH.DBF", false, "./Data/Sub/../BOTH.DBF"},
        {"", false, ""},
    };
    for (const Case &c : cases) EXPECT_EQ(kv::resolve_path(c.name, c.for_create), c.path) << c.name;
    std::string absolute = (dir / "DATA" / "SUB" / "CUSTOMER.DBF").string();
    EXPECT_EQ(kv::resolve_path(absolute.c_str(), false), (dir / "Data/Sub/customer.dbf").string());

    // Opening, creating over and removing go through the same resolution.
    int16_t handle = keep(u4open("DATA\\SUB\\CUSTOMER.DBF", 0));
    ASSERT_GE(handle, 0);
    char byte = 0;
    EXPECT_EQ(u4huge_read(handle, &byte, 1), 1);
    EXPECT_EQ(byte, 'c');
    // The exclusive creation must fail because the name resolves to the existing customer.dbf.
    // Without the resolution, a second file differing only in case would appear.
    EXPECT_LT(u4open("DATA/SUB/CUSTOMER.DBF", 1 + 8), 0);
    int16_t created = keep(u4open("DATA/SUB/NEW.DBF", 1));
    ASSERT_GE(created, 0);
    EXPECT_TRUE(fs::exists("Data/Sub/NEW.DBF"));
    // Mode 2 has to empty the existing customer.dbf rather than create CUSTOMER.DBF beside it; the
    // next two checks cover both halves.
    int16_t replaced = keep(u4open("DATA/SUB/CUSTOMER.DBF", 2));
    ASSERT_GE(replaced, 0);
    EXPECT_EQ(fs::file_size("Data/Sub/customer.dbf"), 0u);
    EXPECT_FALSE(fs::exists("Data/Sub/CUSTOMER.DBF"));
    EXPECT_EQ(u4remove("DATA/SUB/CUSTOMER.DBF"), 0);
    EXPECT_FALSE(fs::exists("Data/Sub/customer.dbf"));
    // Removing a missing file returns -1 without a report, which the empty error list at the end
    // of the test confirms.
    EXPECT_EQ(u4remove("DATA/SUB/CUSTOMER.DBF"), -1);
    EXPECT_LT(u4open("DATA", 0 + 8), 0);  // a directory is no file
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(FilesTest, PositionLengthAndLargeBlocks) {
    int16_t handle = keep(u4open("BLOCKS.DAT", 2));
    ASSERT_GE(handle, 0);
    // Several pieces of 65,520 bytes and a remainder.
    std::vector<uint8_t> data = pattern_bytes(65520 * 3 + 1234);
    // The size is 3 * 65520 + 1234 = 197794 bytes, so the call has to carry on over several
    // pieces. A successful write returns 0, not the byte count.
    EXPECT_EQ(u4huge_write(handle, data.data(), static_cast<int32_t>(data.size())), 0);
    EXPECT_EQ(u4filelength(handle), static_cast<int32_t>(data.size()));

    std::vector<uint8_t> back(data.size() + 100);
    EXPECT_EQ(u4seek(handle, 0), 0);
    // Asks for 100 bytes more than the file holds. A short read returns the number of bytes read,
    // here 197794, and is no error.
    EXPECT_EQ(u4huge_read(handle, back.data(), static_cast<int32_t>(back.size())),
              static_cast<int32_t>(data.size()));  // fewer at the end of the file
    back.resize(data.size());
    EXPECT_EQ(back, data);

    EXPECT_EQ(u4seek(handle, 70000), 70000);
    uint8_t four[4];
    EXPECT_EQ(u4huge_read(handle, four, 4), 4);
    EXPECT_TRUE(std::equal(four, four + 4, data.begin() + 70000));
    EXPECT_EQ(u4huge_read(handle, four, 0), 0);

    // Setting the length works in both directions, cutting the file to 10 bytes and then extending
    // it to 5000. A negative position or length is refused with -1 and no report.
    EXPECT_EQ(u4set_length(handle, 10), 0);
    EXPECT_EQ(u4filelength(handle), 10);
    EXPECT_EQ(u4set_length(handle, 5000), 0);
    EXPECT_EQ(u4filelength(handle), 5000);
    EXPECT_EQ(u4seek(handle, -1), -1);
    EXPECT_EQ(u4set_length(handle, -1), -1);
    EXPECT_TRUE(errors.numbers.empty());

    // Failed system calls are reported by the large-block routines only.
    u4close(handle);
    // The handle is already closed, so TearDown must not close its number again. The calls that
    // follow use it on purpose as a bad handle.
    handles.clear();
    EXPECT_EQ(u4seek(handle, 0), -1);
    EXPECT_EQ(u4filelength(handle), -1);
    EXPECT_EQ(u4set_length(handle, 0), -1);
    EXPECT_EQ(u4close(handle), -1);
    EXPECT_TRUE(errors.numbers.empty());
    EXPECT_EQ(u4huge_read(handle, four, 4), -1);
    EXPECT_EQ(u4huge_write(handle, four, 4), -1);
    EXPECT_EQ(errors.numbers, (std::vector<int16_t>{140, 160}));
}

// The device /dev/full accepts an open but fails writes for lack of space, which gives a write
// error without filling a disk. Systems that lack it skip the test.
TEST_F(FilesTest, WriteToAFullDeviceIsReported) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    int16_t handle = keep(u4open("/dev/full", 0));
    ASSERT_GE(handle, 0);
    char byte = 'x';
    EXPECT_EQ(u4huge_write(handle, &byte, 1), -1);
    EXPECT_EQ(errors.numbers, std::vector<int16_t>{160});
}

// Each handle has its own position: reads and writes go on from where the
// last call on that handle ended, whatever another handle of the file did.
// A descriptor the engine did not open moves the system's position, and a
// pipe, which has none, cannot be positioned but is read and written in turn.
TEST_F(FilesTest, PositionsBelongToTheirHandle) {
    const std::vector<uint8_t> data = pattern_bytes(3000);
    kvtest::write_bytes("POS.DAT", data);
    const int16_t a = keep(u4open("POS.DAT", 0)), b = keep(u4open("POS.DAT", 0));
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    std::vector<uint8_t> got(8);
    // Compares the start of the buffer with the original pattern, so it cannot be used for bytes
    // 1004 to 1007 once the test has overwritten them.
    auto expect_at = [&](size_t offset, size_t count) {
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<long>(count),
                               data.begin() + static_cast<long>(offset)))
            << offset;
    };
    ASSERT_EQ(u4seek(a, 1000), 1000);
    ASSERT_EQ(u4huge_read(b, got.data(), 4), 4);  // b is still at its start
    expect_at(0, 4);
    ASSERT_EQ(u4huge_read(a, got.data(), 4), 4);
    expect_at(1000, 4);
    const uint8_t mark[4] = {1, 2, 3, 4};
    ASSERT_EQ(u4huge_write(a, mark, 4), 0);  // at 1004, where the read stopped
    ASSERT_EQ(u4huge_read(a, got.data(), 2), 2);
    expect_at(1008, 2);
    ASSERT_EQ(u4huge_read(b, got.data(), 4), 4);
    expect_at(4, 4);
    // Handle b reads across the four bytes that a wrote, with two original bytes on either side,
    // which shows that both handles see the same contents although their positions differ.
    ASSERT_EQ(u4seek(b, 1002), 1002);
    ASSERT_EQ(u4huge_read(b, got.data(), 8), 8);
    EXPECT_EQ(got,
              (std::vector<uint8_t>{data[1002], data[1003], 1, 2, 3, 4, data[1008], data[1009]}));

    // For a descriptor opened outside the engine, the system's own position is what counts:
    // reading 4 bytes from 2000 leaves it at 2004, and u4seek moves it to 10.
    const int raw = ::open("POS.DAT", O_RDWR | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    ASSERT_EQ(::lseek(raw, 2000, SEEK_SET), 2000);
    ASSERT_EQ(u4huge_read(static_cast<int16_t>(raw), got.data(), 4), 4);
    expect_at(2000, 4);
    EXPECT_EQ(::lseek(raw, 0, SEEK_CUR), 2004);
    EXPECT_EQ(u4seek(static_cast<int16_t>(raw), 10), 10);
    EXPECT_EQ(::lseek(raw, 0, SEEK_CUR), 10);
    ::close(raw);

    ASSERT_EQ(::mkfifo("PIPE", 0600), 0);
    const int16_t pipe = keep(u4open("PIPE", 0));
    ASSERT_GE(pipe, 0);
    EXPECT_EQ(u4seek(pipe, 0), -1);
    // The same handle writes and reads the pipe. The write must come first, since reading an empty
    // pipe that still has a writer would wait forever.
    ASSERT_EQ(u4huge_write(pipe, mark, 4), 0);
    ASSERT_EQ(u4huge_read(pipe, got.data(), 4), 4);
    EXPECT_TRUE(std::equal(mark, mark + 4, got.begin()));
    EXPECT_TRUE(errors.numbers.empty());
}

// Locks belong to the open handle and not to the process, so two opens of one file conflict and
// give -2. The file is empty: the ranges lie far beyond its end and need no data there.
TEST_F(FilesTest, LocksOfTwoOpensInOneProcessExcludeEachOther) {
    kvtest::write_bytes("LOCKS.DAT", {});
    int16_t first = keep(u4open("LOCKS.DAT", 0));
    int16_t second = keep(u4open("locks.dat", 0));
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(u4lock(first, 1000000000, 1000, 0), 0);
    EXPECT_EQ(u4lock(second, 1000000500, 1, 0), -2);
    EXPECT_EQ(u4lock(second, 1000001000, 1, 0), 0);    // just after the range
    EXPECT_EQ(u4lock(first, 1000000000, 1000, 0), 0);  // a holder may lock again
    EXPECT_EQ(u4unlock(first, 1000000000, 1000), 0);
    // One unlock is enough although the first handle had locked the range twice; locks are not
    // counted.
    EXPECT_EQ(u4lock(second, 1000000500, 1, 0), 0);
    EXPECT_EQ(u4unlock(second, 1000000400, 1), 0);  // an unheld range
    EXPECT_TRUE(errors.numbers.empty());

    u4close(first);
    // The first handle was kept first, so it is at the front of the list. It is removed because it
    // has just been closed and serves next as a bad handle, giving 400 for the lock and 450 for
    // the unlock.
    handles.erase(handles.begin());
    EXPECT_EQ(u4lock(first, 0, 1, 0), -1);
    EXPECT_EQ(u4unlock(first, 0, 1), -1);
    EXPECT_EQ(errors.numbers, (std::vector<int16_t>{400, 450}));
}

// A child process that opens the file itself (locks of inherited handles
// would be the parent's), tells the parent through a pipe when it starts and
// when it got the lock, and exits with the lock's result + 10.
pid_t lock_in_child(const char *name, int16_t wait, int pipe_fds[2]) {
    // The parent closes its copy of the write end after the fork. If the child dies early, the
    // parent's read then meets the end of the pipe instead of waiting forever.
    EXPECT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        // Opens quietly, and a failed open exits with 1. That cannot be mistaken for a lock
        // result, because a conflict exits with 8 and success with 10.
        int16_t handle = u4open(name, 0 + 8);
        if (handle < 0) ::_exit(1);
        (void)!::write(pipe_fds[1], "S", 1);
        // 'S' goes out before this call and 'G' after it, so a waiting child has sent 'S' alone.
        // 'G' means that the call returned, whatever its result; the exit code tells which. The
        // added 10 keeps negative results within the range of an exit status.
        int16_t result = u4lock(handle, 500, 10, wait);
        (void)!::write(pipe_fds[1], "G", 1);
        ::_exit(result + 10);
    }
    ::close(pipe_fds[1]);
    return child;
}

// Waits for the child to end and collects it, so it can be called once per child. A child ended by
// a signal gives -1, which matches no expected code.
int exit_code(pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(FilesTest, LockHeldByAnotherProcess) {
    kvtest::write_bytes("SHARED.DAT", {});
    int16_t handle = keep(u4open("SHARED.DAT", 0));
    ASSERT_GE(handle, 0);
    // Byte 505 lies inside the range 500 to 509 that the child asks for, so a partial overlap is
    // enough for a conflict.
    ASSERT_EQ(u4lock(handle, 505, 1, 0), 0);

    // Not waiting: the conflict comes back at once.
    int fds[2];
    pid_t child = lock_in_child("SHARED.DAT", 0, fds);
    EXPECT_EQ(exit_code(child), 10 - 2);
    ::close(fds[0]);

    // Waiting: the child gets the lock only once the holder releases it.
    child = lock_in_child("SHARED.DAT", 1, fds);
    char signal = 0;
    // Takes the 'S' out of the pipe. If it stayed there, the poll below would return at once and
    // look like a lock obtained too early.
    ASSERT_EQ(::read(fds[0], &signal, 1), 1);
    EXPECT_EQ(signal, 'S');
    struct pollfd waiting = {fds[0], POLLIN, 0};
    // A result of 0 means that 1.5 seconds passed with nothing to read, so the child is still
    // waiting for the lock.
    EXPECT_EQ(::poll(&waiting, 1, 1500), 0) << "the child got a held lock";
    EXPECT_EQ(u4unlock(handle, 505, 1), 0);
    ASSERT_EQ(::read(fds[0], &signal, 1), 1);
    EXPECT_EQ(signal, 'G');
    EXPECT_EQ(exit_code(child), 10);
    ::close(fds[0]);
    EXPECT_TRUE(errors.numbers.empty());
}

// u4read takes no handle: u4read_init sets up the one current reader with its buffer and start,
// and the following reads continue from there. A full read returns 0, and one that cannot be
// satisfied returns -1 and reports 140.
TEST_F(FilesTest, SequentialReader) {
    std::vector<uint8_t> data = pattern_bytes(9000);
    kvtest::write_bytes("READ.DAT", data);
    int16_t handle = keep(u4open("READ.DAT", 0));
    ASSERT_GE(handle, 0);

    struct Case {
        uint16_t size;
        int32_t start;
        // The pieces add up to the rest of the file: from start 10, 1 + 499 + 600 + 7890 = 8990
        // bytes reach the end at 9000. A new case must keep to this, or the check after the loop
        // fails.
        std::vector<uint16_t> pieces;
    } cases[] = {
        {0, 0, {100, 8900}},               // straight from the file
        {500, 10, {1, 499, 600, 7890}},    // below 1024: not rounded
        {2048, 0, {2048, 1, 4000, 2951}},  // pieces across chunks
        {3000, 1500, {10, 5000, 2490}},    // rounded to 2048, unaligned start
        {1024, 8999, {1}},                 // the last byte
        {65535, 4096, {4904}},
    };
    // Large enough for the biggest size in the table, and shared by all the cases because
    // u4read_init starts afresh each time.
    std::vector<char> buffer(65535);
    for (const Case &c : cases) {
        ASSERT_EQ(u4read_init(handle, buffer.data(), c.size, c.start), 0) << c.size;
        size_t at = static_cast<size_t>(c.start);
        for (uint16_t piece : c.pieces) {
            std::vector<uint8_t> got(piece);
            ASSERT_EQ(u4read(got.data(), piece), 0) << c.size << " at " << at;
            EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + at))
                << c.size << " at " << at;
            at += piece;
        }
        EXPECT_EQ(at, data.size());
        uint8_t extra;
        EXPECT_EQ(u4read(&extra, 1), -1) << c.size;  // past the end
        EXPECT_EQ(errors.numbers, std::vector<int16_t>{140}) << c.size;
        errors.clear();
    }
    // A read that starts in the data but runs past its end.
    ASSERT_EQ(u4read_init(handle, buffer.data(), 4096, 8000), 0);
    // From position 8000 there are 1000 bytes left, so asking for 1001 fails as a whole, although
    // most of the data is there.
    std::vector<uint8_t> tail(1001);
    EXPECT_EQ(u4read(tail.data(), 1001), -1);
    EXPECT_EQ(errors.numbers, std::vector<int16_t>{140});
    errors.clear();
    EXPECT_EQ(u4read_init(handle, buffer.data(), 4096, -5), -1);
    EXPECT_EQ(errors.numbers, std::vector<int16_t>{150});
}

// Like the reader, the writer has one current state set by u4write_init, and u4write names no
// handle. Bytes may stay in the caller's buffer until they are flushed, so the buffer has to
// outlive the writing.
TEST_F(FilesTest, SequentialWriter) {
    struct Case {
        uint16_t size;
        int32_t start;
        std::vector<uint16_t> pieces;
        bool buffered;  // the first piece stays in the buffer until needed
    } cases[] = {
        {0, 0, {10, 3000}, false},
        {1000, 0, {10, 3000}, false},      // below 1024: straight through
        {1024, 2048, {10, 3000}, false},   // no room in the first chunk
        {1024, 100, {10, 3000, 5}, true},  // first chunk of 100 bytes
        {4096, 0, {1, 3071, 1, 5000, 4096}, true},
        {5000, 777, {3000, 4000, 4000}, true},  // rounded to 4096
    };
    std::vector<char> buffer(8192);
    for (const Case &c : cases) {
        // Fills the file up to the start position with 'p', so that writing begins exactly at its
        // end. The final comparison then also shows that the earlier bytes were left alone.
        kvtest::write_bytes("WRITE.DAT", std::vector<uint8_t>(static_cast<size_t>(c.start), 'p'));
        int16_t handle = u4open("WRITE.DAT", 0);
        ASSERT_GE(handle, 0);
        ASSERT_EQ(u4write_init(handle, buffer.data(), c.size, c.start), 0);
        std::vector<uint8_t> expected(static_cast<size_t>(c.start), 'p');
        for (size_t k = 0; k < c.pieces.size(); ++k) {
            // Piece k is the pattern with its first k bytes dropped, so two pieces of equal
            // length, like the two of 4000, still differ. Swapped or repeated pieces would show
            // up.
            std::vector<uint8_t> piece = pattern_bytes(c.pieces[k] + k);
            piece.erase(piece.begin(), piece.begin() + k);
            ASSERT_EQ(u4write(piece.data(), c.pieces[k]), 0);
            expected.insert(expected.end(), piece.begin(), piece.end());
            // The file length tells whether the first piece has reached the file: with start 100
            // and 10 bytes it stays 100 while buffered, and would be 110 if written through.
            if (k == 0) {
                EXPECT_EQ(u4filelength(handle), c.buffered ? c.start : c.start + c.pieces[0])
                    << c.size << " at " << c.start;
            }
        }
        // The flush must come before the close, because the last bytes may exist only in the
        // buffer.
        ASSERT_EQ(u4write_flush(), 0);
        EXPECT_EQ(u4write_flush(), 0);  // nothing left to write
        u4close(handle);
        EXPECT_EQ(kvtest::read_bytes("WRITE.DAT"), expected) << c.size << " at " << c.start;
    }
    EXPECT_TRUE(errors.numbers.empty());
    EXPECT_EQ(u4write_init(-1, buffer.data(), 4096, 0), -1);
    EXPECT_EQ(errors.numbers, std::vector<int16_t>{150});
}

// The name is put in capitals, trailing blanks are dropped, and the extension is added as given,
// with a dot if it lacks one. A dot in a directory does not count as an extension, so DATA.X\CUST
// still gets .DBF, but a dot at the end does, so "cust." gets none.
TEST_F(FilesTest, FullNames) {
    struct Case {
        const char *name;
        const char *extension;
        const char *full;
    } cases[] = {
        {"customer", ".DBF", "CUSTOMER.DBF"},
        {"customer.dat", ".DBF", "CUSTOMER.DAT"},
        {"D:\\DATA.X\\CUST", ".DBF", "D:\\DATA.X\\CUST.DBF"},
        {"data.x/cust", ".DBF", "DATA.X/CUST.DBF"},
        {"cust", "NTX", "CUST.NTX"},
        {"cust   ", ".dbt", "CUST.dbt"},
        {"cust.", ".DBF", "CUST."},
        {"", ".DBF", ".DBF"},
    };
    for (const Case &c : cases) {
        char full[100];
        std::memset(full, '#', sizeof full);
        u4name_full(full, c.name, c.extension);
        EXPECT_STREQ(full, c.full) << c.name;
    }
    // A name is kept to 80 characters before its extension is added.
    std::string long_name(90, 'a');
    // With the 80-character limit the longest result here is 80 + 4 characters and a terminator,
    // 85 bytes, which fits this buffer.
    char full[100];
    u4name_full(full, long_name.c_str(), ".DBF");
    EXPECT_EQ(std::string(full), std::string(80, 'A') + ".DBF");
    // The name is completed in place as well.
    char same[20] = "orders";
    u4name_full(same, same, ".NTX");
    EXPECT_STREQ(same, "ORDERS.NTX");
}

// The two flags keep the path and the extension. With neither kept, LONGERNAME is cut to its first
// 8 characters. The extension starts at the last dot, so a.b.c gives a.b, and a drive's colon ends
// the path just as a slash does.
TEST_F(FilesTest, NameParts) {
    struct Case {
        const char *name;
        int16_t keep_path, keep_extension;
        const char *part;
    } cases[] = {
        {"D:\\DATA\\CUSTOMER.DBF", 0, 0, "CUSTOMER"},
        {"D:\\DATA\\LONGERNAME.DBF", 0, 0, "LONGERNA"},
        {"D:\\DATA\\CUSTOMER.DBF", 0, 1, "CUSTOMER.DBF"},
        {"D:\\DATA\\CUSTOMER.DBF", 1, 0, "D:\\DATA\\CUSTOMER"},
        {"D:\\DATA\\CUSTOMER.DBF", 1, 1, "D:\\DATA\\CUSTOMER.DBF"},
        {"D:\\DATA.X\\CUST", 1, 0, "D:\\DATA.X\\CUST"},
        {"D:CUST.DBF", 0, 0, "CUST"},
        {"data/sub/a.b.c", 0, 0, "a.b"},
        {"data/sub/name .dbf", 0, 0, "name"},
        {"plain", 0, 0, "plain"},
        {"", 0, 0, ""},
    };
    for (const Case &c : cases) {
        char part[100];
        u4name_part(part, c.name, c.keep_path, c.keep_extension);
        EXPECT_STREQ(part, c.part) << c.name << " " << c.keep_path << c.keep_extension;
    }
}

TEST_F(FilesTest, NameCharacters) {
    std::string accepted;
    // Runs past both ends of the byte range, so -1 and the values from 256 up must be refused too.
    // Accepted characters are collected in code order, and '/' (47), which would stand between '.'
    // and '0', is not among them.
    for (int c = -1; c < 300; ++c)
        if (u4name_char(c)) accepted += static_cast<char>(c);
    EXPECT_EQ(accepted, ".0123456789:ABCDEFGHIJKLMNOPQRSTUVWXYZ\\_abcdefghijklmnopqrstuvwxyz");
}

TEST_F(FilesTest, TemporaryFilesTakeTheNextFreeNumber) {
    // Names from now on are taken; the clock may move a second meanwhile.
    long now = static_cast<long>(std::time(nullptr) % 1000000);
    // Builds the expected name from the prefix and six digits, with zeros in front. The remainder
    // makes the number start again at 0 after 999999, as the clock value above does.
    auto name_of = [](long n) {
        char name[24];
        std::snprintf(name, sizeof name, "T4%06ld", n % 1000000);
        return std::string(name);
    };
    // Takes five numbers in a row. Whether the engine starts from now or from a second later, the
    // first free one is now + 5.
    for (long n = now; n < now + 5; ++n) kvtest::write_bytes(name_of(n), {'x'});
    // The buffer passes in the prefix and receives the finished name: 2 + 6 characters and a
    // terminator fill its 9 bytes.
    char buffer[9] = "T4";
    int16_t handle = keep(u4temp_create(buffer));
    ASSERT_GE(handle, 0);
    EXPECT_EQ(std::string(buffer), name_of(now + 5));
    EXPECT_EQ(fs::file_size(buffer), 0u);
    EXPECT_TRUE(errors.numbers.empty());

    // With a hundred names in a row taken the creation gives up.
    for (long n = now; n < now + 200; ++n) kvtest::write_bytes(name_of(n), {'x'});
    char again[9] = "T4";
    EXPECT_EQ(u4temp_create(again), -1);
    EXPECT_EQ(errors.numbers, std::vector<int16_t>{100});
    EXPECT_EQ(errors.contexts[0], "Temporary Working File Create");
}

// Matching ignores case and the names come back sorted, without their directory. Directories, dot
// files and overlong names are passed over, while a link to a file counts. A name of 12 characters
// such as exactly12.db is still returned.
TEST_F(FilesTest, FileSearch) {
    fs::create_directories("sub/d.dbf");
    for (const char *name : {"b.dbf", "A.DBF", "c.ntx", ".hidden.dbf", "averyverylong.dbf",
                             "exactly12.db", "sub/deep.dbf"})
        kvtest::write_bytes(name, {'x'});
    ::symlink("A.DBF", "link.dbf");

    // Runs one search to its end. u4file_next receives no pattern, so it continues the search
    // begun by the last u4file_first, and two searches cannot be interleaved here.
    auto all = [](const char *pattern) {
        std::vector<std::string> found;
        char name[14];
        int16_t result = u4file_first(pattern, name);
        while (result == 0) {
            found.emplace_back(name);
            result = u4file_next(name);
        }
        EXPECT_NE(result, 0);
        return found;
    };
    EXPECT_EQ(all("*.DBF"), (std::vector<std::string>{"A.DBF", "b.dbf", "link.dbf"}));
    EXPECT_EQ(all("*.db*"),
              (std::vector<std::string>{"A.DBF", "b.dbf", "exactly12.db", "link.dbf"}));
    EXPECT_EQ(all("SUB\\*.dbf"), std::vector<std::string>{"deep.dbf"});
    EXPECT_EQ(all("*.xyz"), std::vector<std::string>{});
    EXPECT_EQ(all("nowhere/*"), std::vector<std::string>{});
    char name[14];
    // Asking again after a search has ended still gives a non-zero result. Nothing found and a
    // missing directory are ordinary outcomes that report no error.
    EXPECT_NE(u4file_next(name), 0);
    EXPECT_TRUE(errors.numbers.empty());
}

// Both functions change the text in place and return the same pointer, or null for null. Only the
// letters A to Z are converted: the byte 0xE9 stays as it is.
TEST_F(FilesTest, CaseConversion) {
    char text[] = "abc XYZ 09_\xe9!";
    EXPECT_EQ(u4upper(text), text);
    EXPECT_STREQ(text, "ABC XYZ 09_\xe9!");
    EXPECT_EQ(u4lower(text), text);
    EXPECT_STREQ(text, "abc xyz 09_\xe9!");
    EXPECT_EQ(u4upper(nullptr), nullptr);

    // '@' and '[' are the neighbours of 'A' and 'Z' and catch a range that is one too wide. 256 +
    // 'a' must come back whole, which shows that the argument is not cut to a byte first.
    struct Case {
        int c, upper, lower;
    } cases[] = {{'a', 'A', 'a'},
                 {'Z', 'Z', 'z'},
                 {'5', '5', '5'},
                 {0xE9, 0xE9, 0xE9},
                 {256 + 'a', 256 + 'a', 256 + 'a'},
                 {-1, -1, -1},
                 {'@', '@', '@'},
                 {'[', '[', '['}};
    for (const Case &c : cases) {
        EXPECT_EQ(u4toupper(c.c), c.upper) << c.c;
        EXPECT_EQ(u4tolower(c.c), c.lower) << c.c;
    }
    EXPECT_EQ(u4ptr_equal(text, text), 1);
    EXPECT_EQ(u4ptr_equal(text, text + 1), 0);
}

}  // namespace
