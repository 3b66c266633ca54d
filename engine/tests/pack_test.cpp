// Pack and zap: which records remain and in what order, the file's length
// and end marker, the state left behind, passes through work areas of any
// size, lock conflicts, and a pack cut short by a failing write.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "kv_test_support.h"

namespace {

using kvtest::read_bytes;

constexpr int32_t kHeader = 32 + 33;
constexpr int32_t kWidth = 1 + 8;
constexpr int32_t kDefaultWorkArea = 64512;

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

void mark_deleted(const std::vector<int32_t> &records) {
    for (int32_t r : records) ASSERT_EQ(d4delete(r), 0);
}

// The ids of the records in the file, in record order, read from its bytes.
std::vector<std::string> ids_in_file(const std::string &file) {
    const auto bytes = read_bytes(file);
    std::vector<std::string> ids;
    for (size_t at = kHeader; at + kWidth <= bytes.size(); at += kWidth) {
        std::string id(bytes.begin() + at + 1, bytes.begin() + at + kWidth);
        ids.push_back(id.substr(0, id.find(' ')));
    }
    return ids;
}

std::set<std::string> files_in_directory() {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator("."))
        names.insert(entry.path().filename().string());
    return names;
}

std::vector<std::string> ids(std::initializer_list<int> numbers) {
    std::vector<std::string> out;
    for (int n : numbers) out.push_back("R" + std::to_string(n));
    return out;
}

// Work areas the passes run through: the default, one too small for a
// single record (two records per pass from the record images), and one of
// three records (many passes).
const int32_t kWorkAreas[] = {kDefaultWorkArea, 0, 3 * kWidth};

class PackTest : public kvtest::EngineTest {
  protected:
    void TearDown() override {
        d4buf_init(kDefaultWorkArea, 0, 65536);
        EngineTest::TearDown();
    }
    // The table after pack or zap: only the given records, the end marker
    // right after them, no locks, after the end with a blank image.
    void expect_compacted(const std::vector<std::string> &expected) {
        const auto bytes = read_bytes(path("nums.dbf"));
        ASSERT_EQ(bytes.size(), kHeader + expected.size() * kWidth + 1);
        EXPECT_EQ(bytes.back(), 0x1A);
        EXPECT_EQ(ids_in_file(path("nums.dbf")), expected);
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(bytes[kHeader + i * kWidth], ' ');
        EXPECT_EQ(d4reccount(), static_cast<int32_t>(expected.size()));
        EXPECT_EQ(d4locked(-1) + d4locked(0) + d4locked(1), 0);
        EXPECT_EQ(d4recno(), 1);
        EXPECT_EQ(d4eof(), 1);
        EXPECT_EQ(std::string(f4record(), kWidth), std::string(kWidth, ' '));
    }
};

TEST_F(PackTest, PackKeepsTheLiveRecordsInOrder) {
    struct Case {
        int32_t count;
        std::vector<int32_t> deleted;
        std::vector<std::string> left;
    } cases[] = {
        {5, {2, 4}, ids({1, 3, 5})},
        {5, {}, ids({1, 2, 3, 4, 5})},
        {5, {1, 2, 3, 4, 5}, {}},
        {7, {1, 7}, ids({2, 3, 4, 5, 6})},
        {9, {3, 4, 5, 6}, ids({1, 2, 7, 8, 9})},
    };
    for (int32_t area : kWorkAreas) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "work area " << area << ", " << c.count << " records");
            ASSERT_GE(create_numbered("nums", c.count), 0);
            mark_deleted(c.deleted);
            d4buf_init(area, 0, 65536);
            EXPECT_EQ(d4pack(), 0);
            expect_compacted(c.left);
            d4close();
        }
    }
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(PackTest, ZapRemovesARangeOfRecords) {
    struct Case {
        int32_t first, last;
        std::vector<std::string> left;
    } cases[] = {
        {2, 3, ids({1, 4, 5})},    {1, 5, {}}, {0, 2, ids({3, 4, 5})}, {4, 99, ids({1, 2, 3})},
        {5, 5, ids({1, 2, 3, 4})},
    };
    for (int32_t area : kWorkAreas) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "work area " << area << ", zap " << c.first << ".." << c.last);
            ASSERT_GE(create_numbered("nums", 5), 0);
            d4buf_init(area, 0, 65536);
            EXPECT_EQ(d4zap(c.first, c.last), 0);
            expect_compacted(c.left);
            d4close();
        }
    }
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(PackTest, EmptyRangesAndTablesChangeNothing) {
    ASSERT_GE(create_numbered("nums", 5), 0);
    const auto before = read_bytes(path("nums.dbf"));
    for (auto [first, last] : {std::pair{4, 2}, std::pair{6, 9}, std::pair{-3, 0}}) {
        EXPECT_EQ(d4zap(first, last), 0);
        EXPECT_EQ(read_bytes(path("nums.dbf")), before);
    }
    d4close();

    ASSERT_GE(create_numbered("empty", 0), 0);
    EXPECT_EQ(d4pack(), 0);
    EXPECT_EQ(d4reccount(), 0);
}

TEST_F(PackTest, PackWritesTheChangedRecordBackFirst) {
    ASSERT_GE(create_numbered("nums", 4), 0);
    mark_deleted({1});
    ASSERT_EQ(d4go(3), 0);
    f4r_str(f4ref("ID"), "NEW3");
    EXPECT_EQ(d4pack(), 0);
    expect_compacted({"R2", "NEW3", "R4"});
}

TEST_F(PackTest, LockConflictWithoutWaitingChangesNothing) {
    ASSERT_GE(create_numbered("nums", 5), 0);
    mark_deleted({2});
    ASSERT_EQ(d4unlock(-1), 0);
    const auto before = read_bytes(path("nums.dbf"));

    // Another program holds record 4.
    int fd = open(path("nums.dbf").c_str(), O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 1000000000 + 4;
    fl.l_len = 1;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
    int16_t old_wait = d4lock_wait(0);
    EXPECT_EQ(d4pack(), -2);
    EXPECT_EQ(d4zap(1, 2), -2);
    d4lock_wait(old_wait);
    close(fd);
    EXPECT_EQ(read_bytes(path("nums.dbf")), before);
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(PackTest, IndexesAreRebuiltForTheRecordsLeft) {
    struct Case {
        bool pack;
        std::vector<std::string> left;  // in index order (descending ids)
    } cases[] = {{true, {"R7", "R5", "R3", "R1"}}, {false, {"R7", "R6", "R1"}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pack ? "pack" : "zap");
        ASSERT_GE(create_numbered("nums", 7), 0);
        const int16_t index = i4index(path("NUMS").c_str(), "DESCEND(ID)", 0, 0);
        ASSERT_GE(index, 0);
        if (c.pack) {
            mark_deleted({2, 4, 6});
            EXPECT_EQ(d4pack(), 0);
        } else {
            EXPECT_EQ(d4zap(2, 5), 0);
        }
        EXPECT_EQ(i4check(index), 0);
        std::vector<std::string> seen;
        for (int16_t rc = d4top(); rc == 0; rc = d4skip(1)) {
            std::string id = f4str(f4ref("ID"));
            seen.push_back(id.substr(0, id.find(' ')));
        }
        EXPECT_EQ(seen, c.left);
        d4close();
    }
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(PackTest, WithoutCurrentTableReports240) {
    EXPECT_EQ(d4pack(), -1);
    EXPECT_EQ(d4zap(1, 2), -1);
    EXPECT_EQ(d4adjust(nullptr, 0), -1);
    EXPECT_EQ(errors.numbers, (std::vector<int16_t>{240, 240, 240}));
}

// A write that fails part way (the file size limit stops writes beyond its
// offset) leaves the table exactly as it was.
TEST_F(PackTest, FailingWriteLeavesEveryLiveRecordInATableThatOpens) {
    constexpr int32_t kCount = 40;
    struct Case {
        const char *what;
        int32_t limit_record;  // writes from this record on fail
    } cases[] = {{"pack", 12}, {"pack", 25}, {"zap", 8}, {"zap", 30}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.what << ", writes fail from record " << c.limit_record);
        ASSERT_GE(create_numbered("nums", kCount), 0);
        std::vector<int32_t> deleted = {2, 3, 5, 8, 13, 21, 34};
        mark_deleted(deleted);
        d4close();
        const auto before = read_bytes(path("nums.dbf"));

        EXPECT_EQ(kvtest::exit_code_in_child([&c] {
                      if (d4use("nums") < 0) return 2;
                      // Small passes, so that some succeed before one fails.
                      d4buf_init(4 * kWidth, 0, 65536);
                      if (!kvtest::limit_file_size(static_cast<rlim_t>(
                              kHeader + (c.limit_record - 1) * kWidth + 3)))
                          return 3;
                      int16_t rc = std::strcmp(c.what, "pack") == 0 ? d4pack() : d4zap(1, 3);
                      return rc == -1 ? 0 : 1;
                  }),
                  0);

        // The table is exactly as it was, and nothing is left beside it.
        EXPECT_EQ(read_bytes(path("nums.dbf")), before);
        EXPECT_EQ(files_in_directory(), (std::set<std::string>{"nums.dbf"}));
        ASSERT_GE(d4use("nums"), 0);
        EXPECT_EQ(d4reccount(), kCount);
        d4close();
        errors.clear();
    }
}

// Only a record whose flag byte is "*" reads as deleted; a flag of NUL, "X"
// or 0x1A (written by other programs, or damage) reads as live, so pack
// keeps it.
TEST_F(PackTest, OnlyRecordsMarkedWithAStarArePacked) {
    ASSERT_GE(create_numbered("nums", 6), 0);
    d4close();
    auto bytes = read_bytes(path("nums.dbf"));
    const uint8_t flags[] = {' ', '*', 0x00, 'X', 0x1A, '*'};
    for (size_t i = 0; i < 6; ++i) bytes[kHeader + i * kWidth] = flags[i];
    kvtest::write_bytes(path("nums.dbf"), bytes);
    ASSERT_GE(d4use("nums"), 0);
    for (int32_t r : {3, 4, 5}) {
        ASSERT_EQ(d4go(r), 0);
        EXPECT_EQ(d4deleted(), 0) << r;
    }
    EXPECT_EQ(d4pack(), 0);
    EXPECT_EQ(ids_in_file(path("nums.dbf")), ids({1, 3, 4, 5}));
    const auto after = read_bytes(path("nums.dbf"));
    EXPECT_EQ(after[kHeader + 1 * kWidth], 0x00);  // the flags travel unchanged
    EXPECT_EQ(after[kHeader + 2 * kWidth], 'X');
    EXPECT_EQ(after[kHeader + 3 * kWidth], 0x1A);
    EXPECT_TRUE(errors.numbers.empty());
}

// The packed file takes the place of the old one: its permissions are the
// table's, and its header counts the records it holds.
TEST_F(PackTest, ThePackedFileKeepsThePermissionsAndCountsItsRecords) {
    ASSERT_GE(create_numbered("nums", 5), 0);
    mark_deleted({1, 5});
    ASSERT_EQ(chmod(path("nums.dbf").c_str(), 0640), 0);
    EXPECT_EQ(d4pack(), 0);
    struct stat info {};
    ASSERT_EQ(stat(path("nums.dbf").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    const auto bytes = read_bytes(path("nums.dbf"));
    EXPECT_EQ(bytes[4] | bytes[5] << 8 | bytes[6] << 16 | bytes[7] << 24, 3);
    EXPECT_EQ(files_in_directory(), (std::set<std::string>{"nums.dbf"}));

    // A pack is a change of the table even when this open wrote nothing
    // else: closing writes today's date.
    ASSERT_EQ(d4close(), 0);
    auto dated = read_bytes(path("nums.dbf"));
    dated[1] = 95, dated[2] = 1, dated[3] = 1;
    kvtest::write_bytes(path("nums.dbf"), dated);
    ASSERT_GE(d4use("nums"), 0);
    ASSERT_EQ(d4pack(), 0);
    const time_t now = time(nullptr);
    ASSERT_EQ(d4close(), 0);
    struct tm today {};
    localtime_r(&now, &today);
    const auto after = read_bytes(path("nums.dbf"));
    EXPECT_EQ(after[1], today.tm_year);
    EXPECT_EQ(after[3], today.tm_mday);
}

// A table reached through a symbolic link is packed where it lies: the
// link stays a link to the packed table.
TEST_F(PackTest, ATableBehindALinkIsPackedWhereItLies) {
    ASSERT_GE(create_numbered("nums", 4), 0);
    d4close();
    std::filesystem::create_directory(path("real"));
    std::filesystem::rename(path("nums.dbf"), path("real/nums.dbf"));
    std::filesystem::create_symlink("real/nums.dbf", path("nums.dbf"));
    ASSERT_GE(d4use("nums"), 0);
    mark_deleted({2});
    EXPECT_EQ(d4pack(), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(path("nums.dbf")));
    EXPECT_EQ(ids_in_file(path("real/nums.dbf")), ids({1, 3, 4}));
    EXPECT_TRUE(errors.numbers.empty());
}

// Pack and zap need the table to themselves: while another program has it
// open they refuse, naming it, and change nothing; once it is closed there
// they go ahead.
TEST_F(PackTest, PackAndZapRefuseWhileAnotherProgramHasTheTableOpen) {
    ASSERT_GE(create_numbered("nums", 5), 0);
    mark_deleted({1, 2});
    ASSERT_EQ(d4unlock(-1), 0);
    const auto before = read_bytes(path("nums.dbf"));
    auto pack_in_child = [](bool zap) {
        return kvtest::exit_code_in_child([zap] {
            d4close_all();  // the child's own open of the table
            if (d4use("nums") < 0) return 2;
            return (zap ? d4zap(1, 1) : d4pack()) == -1 && u4error_last() == 400 ? 0 : 1;
        });
    };
    EXPECT_EQ(pack_in_child(false), 0);
    EXPECT_EQ(pack_in_child(true), 0);
    EXPECT_EQ(read_bytes(path("nums.dbf")), before);
    ASSERT_EQ(d4close(), 0);
    EXPECT_EQ(kvtest::exit_code_in_child([] {
                  d4close_all();
                  return d4use("nums") >= 0 && d4pack() == 0 && d4close() == 0 ? 0 : 1;
              }),
              0);
    EXPECT_EQ(ids_in_file(path("nums.dbf")), ids({3, 4, 5}));
    EXPECT_TRUE(errors.numbers.empty());
}

// An index whose rebuild after pack or zap fails is taken out of use and
// named in a report; the other indexes are rebuilt and the table is packed.
TEST_F(PackTest, AnIndexWhoseRebuildFailsIsDiscarded) {
    for (bool pack : {true, false}) {
        SCOPED_TRACE(pack ? "pack" : "zap");
        ASSERT_GE(create_numbered("nums", 6), 0);
        const int16_t good = i4index(path("GOOD").c_str(), "ID", 0, 0);
        ASSERT_GE(good, 0);
        // Every key has one length when this index is made; a record added
        // later makes the length vary, which a rebuild refuses.
        const int16_t bad = i4index(path("BAD").c_str(), "IIF(ID = \"R77\", ID + ID, ID)", 0, 0);
        ASSERT_GE(bad, 0);
        ASSERT_EQ(d4unlock(-1), 0);
        d4blank();
        f4r_str(f4ref("ID"), "R77");
        ASSERT_EQ(d4append(), 0);
        mark_deleted({2});
        errors.clear();
        EXPECT_EQ(pack ? d4pack() : d4zap(2, 2), -1);
        EXPECT_EQ(errors.numbers.back(), 330);
        EXPECT_NE(errors.contexts.back().find("BAD.NTX"), std::string::npos);
        EXPECT_EQ(std::filesystem::file_size(path("BAD.NTX")), 0u);
        EXPECT_EQ(i4ref(path("BAD.NTX").c_str()), -1);
        EXPECT_EQ(ids_in_file(path("nums.dbf")), ids({1, 3, 4, 5, 6, 77}));
        EXPECT_EQ(d4locked(-1), 0);
        EXPECT_EQ(i4check(good), 0);
        d4close();
        errors.clear();
        // A discarded index cannot be opened to answer with wrong records.
        ASSERT_GE(d4use("nums"), 0);
        EXPECT_LT(i4open(path("BAD").c_str()), 0);
        d4close();
        errors.clear();
    }
}

}  // namespace
