// Files changed where they lie: pack, zap and index builds keep the table's
// and the index's inode, so that another program's descriptor sees them, and
// a journal left by a killed writer is put back by whichever handle comes
// next (a new open, or the next lock of a handle opened before).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "journal.h"
#include "kv_test_support.h"

namespace {

using kvtest::read_bytes;

constexpr int32_t kHeader = 32 + 33;
constexpr int32_t kWidth = 1 + 8;

int16_t create_numbered(const char *name, int32_t count) {
    const D4FIELD field = kvtest::field("ID", 'C', 8);
    int16_t ref = d4create(name, 1, &field, 0);
    if (ref < 0) return ref;
    for (int32_t i = 1; i <= count; ++i) {
        char id[12];
        std::snprintf(id, sizeof id, "R%d", i);
        d4blank();
        f4r_str(f4ref("ID"), id);
        if (d4append() != 0) return -1;
    }
    d4unlock(-1);
    return ref;
}

std::string real(const std::string &path) {
    char *resolved = ::realpath(path.c_str(), nullptr);
    std::string out = resolved != nullptr ? resolved : path;
    std::free(resolved);
    return out;
}

ino_t inode_of(const std::string &path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

std::string id_at(int32_t record) {
    if (d4go(record) != 0) return "?";
    std::string id = f4str(f4ref("ID"));
    return id.substr(0, id.find(' '));
}

// In a child: what a writer does up to a kill part-way through its change.
// The journal saves the file from `from` on; then the file is scribbled over
// and cut, and the child ends without removing the journal.
int killed_writer(const std::string &file, int64_t from, int64_t cut_to) {
    const int fd = ::open(file.c_str(), O_RDWR);
    if (fd < 0) return 2;
    kv::Journal journal;
    const std::string anchor = real(file);
    if (!journal.begin(anchor) || !journal.save_range(fd, anchor, 0, 32) ||
        !journal.save_tail(fd, anchor, from) || !journal.seal())
        return 3;
    const std::string junk(64, '#');
    if (::pwrite(fd, junk.data(), junk.size(), from) != static_cast<ssize_t>(junk.size()) ||
        ::pwrite(fd, junk.data(), 4, 4) != 4 || ::ftruncate(fd, cut_to) != 0)
        return 4;
    _exit(0);  // killed: the journal stays
}

class InPlaceTest : public kvtest::EngineTest {};

// A descriptor that another program opened before the pack or zap still
// names the table afterwards: what it writes lands in the table.
TEST_F(InPlaceTest, APlainDescriptorKeepsWritingIntoThePackedTable) {
    for (bool pack : {true, false}) {
        SCOPED_TRACE(pack ? "pack" : "zap");
        ASSERT_GE(create_numbered("nums", 5), 0);
        ASSERT_EQ(d4delete(1), 0);
        ASSERT_EQ(d4delete(2), 0);
        ASSERT_EQ(d4unlock(-1), 0);
        const ino_t inode = inode_of(path("nums.dbf"));
        const int fd = ::open(path("nums.dbf").c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pack ? d4pack() : d4zap(1, 2), 0);
        EXPECT_EQ(inode_of(path("nums.dbf")), inode);
        struct stat held {};
        ASSERT_EQ(::fstat(fd, &held), 0);
        EXPECT_EQ(held.st_nlink, 1u);
        // The other program changes the first record of the packed table.
        ASSERT_EQ(::pwrite(fd, "X", 1, kHeader + 1), 1);
        ::close(fd);
        EXPECT_EQ(d4reccount(), 3);
        EXPECT_EQ(id_at(1), "X3");
        EXPECT_EQ(id_at(3), "R5");
        ASSERT_EQ(d4close(), 0);
        EXPECT_FALSE(std::filesystem::exists(path("nums.dbf.kvj")));
    }
    EXPECT_TRUE(errors.numbers.empty());
}

// A killed pack's journal puts the table back before anything reads it:
// through a new open, and through the next lock of a handle opened before
// the kill.  `kvdb repair` opens the table the same way.
TEST_F(InPlaceTest, AKilledPackIsPutBackByTheNextOpenOrLock) {
    for (bool open_before : {false, true}) {
        SCOPED_TRACE(open_before ? "next lock" : "next open");
        ASSERT_GE(create_numbered("nums", 5), 0);
        if (!open_before) ASSERT_EQ(d4close(), 0);
        const auto before = read_bytes(path("nums.dbf"));
        ASSERT_EQ(kvtest::exit_code_in_child([&] {
                      return killed_writer(path("nums.dbf"), kHeader + kWidth,
                                           kHeader + 2 * kWidth);
                  }),
                  0);
        ASSERT_TRUE(std::filesystem::exists(path("nums.dbf.kvj")));
        if (open_before) {
            ASSERT_EQ(d4lock(3, 1), 0);
        } else {
            ASSERT_GE(d4use("nums"), 0);
        }
        EXPECT_FALSE(std::filesystem::exists(path("nums.dbf.kvj")));
        EXPECT_EQ(read_bytes(path("nums.dbf")), before);
        EXPECT_EQ(d4reccount(), 5);
        EXPECT_EQ(id_at(2), "R2");
        ASSERT_EQ(d4close(), 0);
    }
    EXPECT_TRUE(errors.numbers.empty());
}

// A journal that was never sealed belongs to a writer killed before it
// changed anything: it is removed and nothing is touched.  One that is cut
// short after being sealed is kept, and the open fails naming it.
TEST_F(InPlaceTest, AnUnsealedJournalIsDroppedAndADamagedOneRefused) {
    ASSERT_GE(create_numbered("nums", 3), 0);
    ASSERT_EQ(d4close(), 0);
    const auto before = read_bytes(path("nums.dbf"));
    std::vector<uint8_t> journal = {'K', 'V', 'J', 'O', 'U', 'R', 'N', '1', 'O', 0, 0, 0, 0, 0, 0, 0, 'F'};
    // Cut anywhere, even before its header is whole (killed as it began).
    for (size_t length : {size_t{0}, size_t{5}, journal.size()}) {
        SCOPED_TRACE(length);
        kvtest::write_bytes(path("nums.dbf.kvj"),
                            std::vector<uint8_t>(journal.begin(), journal.begin() + length));
        ASSERT_GE(d4use("nums"), 0);
        EXPECT_FALSE(std::filesystem::exists(path("nums.dbf.kvj")));
        EXPECT_EQ(read_bytes(path("nums.dbf")), before);
        ASSERT_EQ(d4close(), 0);
    }
    EXPECT_TRUE(errors.numbers.empty());

    journal[8] = 'S';
    kvtest::write_bytes(path("nums.dbf.kvj"), journal);
    EXPECT_LT(d4use("nums"), 0);
    ASSERT_FALSE(errors.contexts.empty());
    EXPECT_NE(errors.contexts.back().find("nums.dbf.kvj"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(path("nums.dbf.kvj")));
    EXPECT_EQ(read_bytes(path("nums.dbf")), before);

    // A journal planted to cut another file of the user's (any file but a
    // table, memo or index, or one reached through "..") is refused whole.
    kvtest::write_bytes(path("victim.txt"), std::vector<uint8_t>(10, 'v'));
    for (std::string name : {"victim.txt", "../victim.dbf"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> planted(journal.begin(), journal.begin() + 16);
        planted.push_back('F');
        planted.push_back(static_cast<uint8_t>(name.size()));
        planted.push_back(0);
        planted.insert(planted.end(), name.begin(), name.end());
        for (int i = 0; i < 8; ++i) planted.push_back(0);  // cut to 0 bytes
        planted.push_back('E');
        kvtest::write_bytes(path("nums.dbf.kvj"), planted);
        EXPECT_LT(d4use("nums"), 0);
        EXPECT_EQ(read_bytes(path("victim.txt")), std::vector<uint8_t>(10, 'v'));
    }
}

// An index built again over an existing file keeps its inode: a handle that
// had it open finds the new index at its next lock, keys added by the build's
// table included.
TEST_F(InPlaceTest, AnIndexBuiltAgainIsTheFileOtherHandlesHold) {
    ASSERT_GE(create_numbered("nums", 4), 0);
    const int16_t index = i4index(path("BYID").c_str(), "ID", 0, 0);
    ASSERT_GE(index, 0);
    ASSERT_EQ(d4unlock(-1), 0);
    const ino_t inode = inode_of(path("BYID.NTX"));
    ASSERT_EQ(kvtest::exit_code_in_child([&] {
                  d4close_all();
                  if (d4use("nums") < 0) return 2;
                  d4blank();
                  f4r_str(f4ref("ID"), "R0");
                  if (d4append_records(f4record(), 1, 0) != 0) return 3;
                  if (i4index(path("BYID").c_str(), "ID", 0, 0) < 0) return 4;
                  return d4close() == 0 ? 0 : 5;
              }),
              0);
    EXPECT_EQ(inode_of(path("BYID.NTX")), inode);
    EXPECT_FALSE(std::filesystem::exists(path("BYID.NTX.kvj")));
    EXPECT_EQ(i4check(index), 0);
    i4select(index);
    EXPECT_EQ(d4top(), 0);
    EXPECT_EQ(std::string(f4str(f4ref("ID"))).substr(0, 2), "R0");
    EXPECT_TRUE(errors.numbers.empty());

    // Built again over another key: this handle's key no longer fits the
    // file, and its next lock says so instead of adding wrong keys.
    ASSERT_EQ(d4unlock(-1), 0);
    ASSERT_EQ(kvtest::exit_code_in_child([&] {
                  d4close_all();
                  if (d4use("nums") < 0) return 2;
                  if (i4index(path("BYID").c_str(), "UPPER(ID)", 0, 0) < 0) return 4;
                  return d4close() == 0 ? 0 : 5;
              }),
              0);
    EXPECT_EQ(i4check(index), -1);
    ASSERT_FALSE(errors.numbers.empty());
    EXPECT_EQ(errors.numbers.back(), 330);
    d4close();
}

// A killed rebuild of an index is put back by the next lock of a handle
// that holds it, and by the next open; a killed build of a new index leaves
// no file at the next open.
TEST_F(InPlaceTest, AKilledIndexBuildIsPutBack) {
    ASSERT_GE(create_numbered("nums", 6), 0);
    const int16_t index = i4index(path("BYID").c_str(), "ID", 0, 0);
    ASSERT_GE(index, 0);
    ASSERT_EQ(d4unlock(-1), 0);
    const auto before = read_bytes(path("BYID.NTX"));
    ASSERT_EQ(kvtest::exit_code_in_child(
                  [&] { return killed_writer(path("BYID.NTX"), 0, 100); }),
              0);
    EXPECT_EQ(i4check(index), 0);  // locks the index first
    EXPECT_EQ(read_bytes(path("BYID.NTX")), before);
    EXPECT_FALSE(std::filesystem::exists(path("BYID.NTX.kvj")));
    ASSERT_EQ(i4close(index), 0);

    ASSERT_EQ(kvtest::exit_code_in_child(
                  [&] { return killed_writer(path("BYID.NTX"), 0, 100); }),
              0);
    const int16_t reopened = i4open(path("BYID").c_str());
    ASSERT_GE(reopened, 0);
    EXPECT_EQ(i4check(reopened), 0);
    ASSERT_EQ(i4close(reopened), 0);
    EXPECT_TRUE(errors.numbers.empty());

    // A new index whose build was killed: the journal names a file that did
    // not exist before.
    ASSERT_EQ(kvtest::exit_code_in_child([&] {
                  kv::Journal journal;
                  const std::string anchor = real(path(".")) + "/NEW.NTX";
                  if (!journal.begin(anchor) || !journal.save_absent(anchor) || !journal.seal())
                      return 3;
                  kvtest::write_bytes(path("NEW.NTX"), std::vector<uint8_t>(700, 7));
                  _exit(0);
              }),
              0);
    errors.clear();
    EXPECT_LT(i4open(path("NEW").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(path("NEW.NTX")));
    EXPECT_FALSE(std::filesystem::exists(path("NEW.NTX.kvj")));
}

// What needs the table to itself: a create over a table that another
// program has open refuses and leaves it alone; a table held alone cannot be
// opened elsewhere until it is given back; and a handle whose table was
// replaced by a file of another record layout (another program's
// restructure) fails its next lock naming the table instead of writing in
// the old layout.
TEST_F(InPlaceTest, LayoutChangesNeedTheTableAlone) {
    ASSERT_GE(create_numbered("nums", 3), 0);
    ASSERT_EQ(d4unlock(-1), 0);
    const auto before = read_bytes(path("nums.dbf"));
    EXPECT_EQ(kvtest::exit_code_in_child([] {
                  d4close_all();
                  const D4FIELD wide = kvtest::field("ID", 'C', 20);
                  return d4create("nums", 1, &wide, 0) == -1 && u4error_last() == 400 ? 0 : 1;
              }),
              0);
    EXPECT_EQ(read_bytes(path("nums.dbf")), before);

    ASSERT_EQ(d4lock_alone(1), 0);
    auto open_in_child = [] {
        return kvtest::exit_code_in_child([] {
            d4close_all();
            d4lock_wait(0);
            return d4use("nums") >= 0 ? 0 : 1;
        });
    };
    EXPECT_EQ(open_in_child(), 1);
    ASSERT_EQ(d4lock_alone(0), 0);
    EXPECT_EQ(open_in_child(), 0);
    errors.clear();

    // Another program puts a table of wider records in place by a rename.
    ASSERT_EQ(kvtest::exit_code_in_child([this] {
                  d4close_all();
                  const D4FIELD wide = kvtest::field("ID", 'C', 20);
                  if (d4create("wide", 1, &wide, 0) < 0 || d4close() != 0) return 2;
                  return ::rename(path("wide.dbf").c_str(), path("nums.dbf").c_str());
              }),
              0);
    EXPECT_EQ(d4lock(2, 1), -1);
    ASSERT_FALSE(errors.contexts.empty());
    EXPECT_NE(errors.contexts.back().find("NUMS.DBF"), std::string::npos);
    EXPECT_NE(errors.contexts.back().find("structure"), std::string::npos);
    d4close();
}

// One file under two names (a hard or a symbolic link) is one table or one
// index: the second open gives the first one's reference, so a pack or a
// check never waits on a lock of its own.
TEST_F(InPlaceTest, AFileUnderTwoNamesIsOpenedOnce) {
    for (bool hard : {true, false}) {
        SCOPED_TRACE(hard ? "hard link" : "symbolic link");
        ASSERT_GE(create_numbered("nums", 4), 0);
        const int16_t index = i4index(path("BYID").c_str(), "ID", 0, 0);
        ASSERT_GE(index, 0);
        ASSERT_EQ(d4close(), 0);
        std::filesystem::remove(path("alias.dbf"));
        std::filesystem::remove(path("ALIAS.NTX"));
        if (hard) {
            std::filesystem::create_hard_link(path("nums.dbf"), path("alias.dbf"));
            std::filesystem::create_hard_link(path("BYID.NTX"), path("ALIAS.NTX"));
        } else {
            std::filesystem::create_symlink("nums.dbf", path("alias.dbf"));
            std::filesystem::create_symlink("BYID.NTX", path("ALIAS.NTX"));
        }
        const int16_t table = d4use("nums");
        ASSERT_GE(table, 0);
        EXPECT_EQ(d4use("alias"), table);
        const int16_t first = i4open(path("BYID").c_str());
        ASSERT_GE(first, 0);
        EXPECT_EQ(i4open(path("ALIAS").c_str()), first);
        const int16_t wait = d4lock_wait(0);
        ASSERT_EQ(d4delete(2), 0);
        EXPECT_EQ(d4pack(), 0);
        EXPECT_EQ(i4check(first), 0);
        d4lock_wait(wait);
        EXPECT_EQ(d4reccount(), 3);
        ASSERT_EQ(d4close(), 0);
    }
    EXPECT_TRUE(errors.numbers.empty());
}

// A create killed before its rename leaves NAME.<pid>.<n>.kvtmp: the next
// create of the table removes those of processes that are gone, never one of
// a process that runs.
TEST_F(InPlaceTest, TheNextCreateClearsTemporaryFilesOfKilledCreates) {
    const std::string stale = path("nums.dbf.999999999.0.kvtmp");
    const std::string live = path("nums.dbf." + std::to_string(getppid()) + ".0.kvtmp");
    kvtest::write_bytes(stale, std::vector<uint8_t>(100, 1));
    kvtest::write_bytes(live, std::vector<uint8_t>(100, 1));
    ASSERT_GE(create_numbered("nums", 1), 0);
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(live));
    ASSERT_EQ(d4close(), 0);
    std::filesystem::remove(live);
    EXPECT_TRUE(errors.numbers.empty());
}

// A create over an existing table makes it again in its own file: a
// descriptor held before sees the new header, and the memo file keeps its
// inode as well.
TEST_F(InPlaceTest, ACreateOverATableKeepsItsFiles) {
    const D4FIELD with_memo[2] = {kvtest::field("ID", 'C', 8), kvtest::field("NOTE", 'M', 10)};
    ASSERT_GE(d4create("notes", 2, with_memo, 0), 0);
    d4blank();
    ASSERT_EQ(d4append(), 0);
    ASSERT_EQ(d4close(), 0);
    const ino_t table = inode_of(path("notes.dbf")), memo = inode_of(path("notes.dbt"));
    const int fd = ::open(path("notes.dbf").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const D4FIELD wide[2] = {kvtest::field("ID", 'C', 30), kvtest::field("NOTE", 'M', 10)};
    ASSERT_GE(d4create("notes", 2, wide, 0), 0);
    EXPECT_EQ(d4reccount(), 0);
    EXPECT_EQ(f4width(f4ref("ID")), 30);
    ASSERT_EQ(d4close(), 0);
    EXPECT_EQ(inode_of(path("notes.dbf")), table);
    EXPECT_EQ(inode_of(path("notes.dbt")), memo);
    uint8_t width[2] = {};
    ASSERT_EQ(::pread(fd, width, 2, 10), 2);
    EXPECT_EQ(width[0] | width[1] << 8, 1 + 30 + 10);
    struct stat held {};
    ASSERT_EQ(::fstat(fd, &held), 0);
    EXPECT_EQ(held.st_size, 32 + 2 * 32 + 2);
    ::close(fd);
    EXPECT_EQ(std::filesystem::file_size(path("notes.dbt")), 24u);
    EXPECT_FALSE(std::filesystem::exists(path("notes.dbf.kvj")));
    EXPECT_TRUE(errors.numbers.empty());
}

// New contents for a table and its index (a restructure): kept, the files
// keep their inodes and the built files go; undone, or killed part-way, the
// files are as before and nothing built is left, down to the staging file
// of a create that was under way.
TEST_F(InPlaceTest, NewContentsGoInPlaceOrNotAtAll) {
    auto prepare = [this] {
        std::filesystem::remove(path("NEW.DBF"));
        std::filesystem::remove(path("NEW.NTX"));
        EXPECT_GE(create_numbered("nums", 3), 0);
        EXPECT_GE(i4index(path("BYID").c_str(), "ID", 0, 0), 0);
        EXPECT_EQ(d4close(), 0);
    };
    const std::string targets[2] = {path("nums.dbf"), path("BYID.NTX")};
    const std::string built[2] = {path("NEW.DBF"), path("NEW.NTX")};
    const char *target_names[2] = {targets[0].c_str(), targets[1].c_str()};
    const char *built_names[2] = {built[0].c_str(), built[1].c_str()};
    // The child begins the run and builds a longer table with its index;
    // `end` -1: killed before the end.
    auto run = [&](int end) {
        return kvtest::exit_code_in_child([&] {
            d4close_all();
            const int16_t old_table = d4use("nums");
            if (old_table < 0 || d4lock_alone(1) != 0 || d4lock_all(0, 1) != 0) return 2;
            if (d4replace_begin(2, target_names, built_names) != 0) return 3;
            if (end == -1) {
                kvtest::write_bytes(built[0] + "." + std::to_string(getpid()) + ".0.kvtmp",
                                    std::vector<uint8_t>(10, 1));
            }
            if (create_numbered(built[0].c_str(), 5) < 0) return 4;
            if (i4index(built[1].c_str(), "ID", 0, 0) < 0 || d4close() != 0) return 5;
            if (end == -1) _exit(0);
            d4select(old_table);
            return d4replace_end(static_cast<int16_t>(end)) == 0 ? 0 : 6;
        });
    };
    for (int end : {0, 1, -1}) {
        SCOPED_TRACE(end);
        prepare();
        const auto table_before = read_bytes(targets[0]), index_before = read_bytes(targets[1]);
        const ino_t table_inode = inode_of(targets[0]), index_inode = inode_of(targets[1]);
        ASSERT_EQ(run(end), 0);
        const int16_t table = d4use("nums");
        ASSERT_GE(table, 0);
        const int16_t index = i4open(path("BYID").c_str());
        ASSERT_GE(index, 0);
        EXPECT_EQ(i4check(index), 0);
        EXPECT_EQ(d4reccount(), end == 0 ? 5 : 3);
        ASSERT_EQ(d4close(), 0);
        EXPECT_EQ(inode_of(targets[0]), table_inode);
        EXPECT_EQ(inode_of(targets[1]), index_inode);
        if (end != 0) {
            EXPECT_EQ(read_bytes(targets[0]), table_before);
            EXPECT_EQ(read_bytes(targets[1]), index_before);
        }
        for (const auto &entry : std::filesystem::directory_iterator(dir))
            EXPECT_EQ(entry.path().filename().string().rfind("NEW", 0), std::string::npos)
                << entry.path();
        EXPECT_FALSE(std::filesystem::exists(targets[0] + ".kvj"));
    }
    EXPECT_TRUE(errors.numbers.empty());
}

// A record save that moves keys and returns is stored with its keys: a
// process that ends right after it, without unlocking, leaves the record
// and its index agreeing and no journal (a kill inside the call is undone
// through the journal; the stress program's record save kills show it).
TEST_F(InPlaceTest, ARecordWriteThatReturnsIsStoredWithItsKeys) {
    for (bool append : {false, true}) {
        SCOPED_TRACE(append ? "append" : "rewrite");
        ASSERT_GE(create_numbered("nums", 300), 0);
        ASSERT_GE(i4index(path("BYID").c_str(), "ID", 0, 0), 0);
        ASSERT_EQ(d4close(), 0);
        ASSERT_EQ(kvtest::exit_code_in_child([&] {
                      d4close_all();
                      if (d4use("nums") < 0 || i4open(path("BYID").c_str()) < 0) return 2;
                      d4select(d4ref("nums"));
                      if (append) {
                          d4blank();
                          f4r_str(f4ref("ID"), "A0");
                          if (d4append() != 0) return 3;
                      } else {
                          if (d4lock(7, 1) != 0 || d4go(7) != 0) return 3;
                          f4r_str(f4ref("ID"), "A0");
                          if (d4write(7) != 0) return 4;
                      }
                      _exit(0);  // ends holding its locks, without a close
                  }),
                  0);
        EXPECT_FALSE(std::filesystem::exists(path("nums.dbf.kvj")));
        ASSERT_GE(d4use("nums"), 0);
        const int16_t index = i4open(path("BYID").c_str());
        ASSERT_GE(index, 0);
        EXPECT_EQ(i4check(index), 0);
        EXPECT_EQ(d4reccount(), append ? 301 : 300);
        EXPECT_EQ(id_at(append ? 301 : 7), "A0");
        ASSERT_EQ(d4seek("A0      "), 0);
        EXPECT_EQ(d4recno(), append ? 301 : 7);
        ASSERT_EQ(d4close(), 0);
    }
    EXPECT_TRUE(errors.numbers.empty());
}

// A pack, a run of appends or an index build right after record writes
// under the same lock: the writes' journal (its name is the table's) ends
// first and is never taken for one a killed writer left.
TEST_F(InPlaceTest, WritesUnderALockStayWhenAPackOrRunFollows) {
    for (int then : {0, 1, 2}) {
        SCOPED_TRACE(then);
        ASSERT_GE(create_numbered("nums", 50), 0);
        const int16_t index = i4index(path("BYID").c_str(), "ID", 0, 0);
        ASSERT_GE(index, 0);
        ASSERT_EQ(d4lock(-1, 1), 0);
        ASSERT_EQ(d4go(5), 0);
        f4r_str(f4ref("ID"), "A5");
        ASSERT_EQ(d4write(5), 0);
        ASSERT_EQ(d4delete(1), 0);
        if (then == 0) ASSERT_EQ(d4pack(), 0);
        if (then == 1) {
            ASSERT_EQ(d4append_begin(1), 0);
            ASSERT_EQ(d4append_end(0), 0);
        }
        if (then == 2) ASSERT_EQ(i4reindex(index), 0);
        ASSERT_EQ(d4unlock(-1), 0);
        EXPECT_EQ(id_at(then == 0 ? 4 : 5), "A5");
        EXPECT_EQ(i4check(index), 0);
        ASSERT_EQ(d4close(), 0);
        EXPECT_FALSE(std::filesystem::exists(path("nums.dbf.kvj")));
    }
    EXPECT_TRUE(errors.numbers.empty());
}

}  // namespace
