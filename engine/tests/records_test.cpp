// Record positioning and record writes in record-number order: go, skip, top,
// bottom, the position after the end, write-back of changed records, deletion.
#include <climits>
#include <cstring>

#include "kv_test_support.h"

namespace {

// Exercises moving through a small table and writing its records back, comparing the in-memory
// record image with the bytes in the file. The fixture builds five.dbf from five rows and leaves
// it as the current table, so the engine calls need no table argument. Tests change the image in
// place, let an engine call store it, then reread the file to see what arrived. Engine errors
// collect in a shared list across calls, so a test that expects certain numbers clears that list
// first whenever earlier calls may have added to it.
constexpr int kWidth = 11;  // record length of kvtest::small_table
constexpr int kFields = 2;

// Each test gets its own fixture with a freshly written five.dbf; rows[r - 1] is the text of
// record r, since records count from 1 and the vector from 0.
class RecordsTest : public kvtest::EngineTest {
  protected:
    std::vector<std::string> rows{"alpha 1", "beta  2", "gamma 3", "delta 4", "omega 5"};

    void SetUp() override {
        kvtest::EngineTest::SetUp();
        open_table("five.dbf", rows);
    }
    // Writes the file before opening it and leaves the new table current, which callers rely on.
    // The check is an EXPECT because a fatal gtest assertion cannot be used in a function that
    // returns a value.
    int16_t open_table(const std::string &name, const std::vector<std::string> &records) {
        kvtest::write_bytes(path(name), kvfixture::dbf_bytes(kvtest::small_table(records)));
        int16_t ref = d4use(path(name).c_str());
        EXPECT_GE(ref, 0);
        return ref;
    }
    // The image as a record of the file holds it: deletion flag, then the row.
    static std::string row_image(const std::string &row) {
        std::string image = " " + row;
        image.resize(kWidth, ' ');
        return image;
    }
    // Passes the length explicitly, so the copy holds all 11 bytes, deletion flag included,
    // whatever they contain.
    std::string image() const { return std::string(d4ptr()->record, kWidth); }
    // Rereads the file on every call, so a change still held only in the record image does not
    // show up here.
    std::string stored(const std::string &name, int32_t record) const {
        return kvfixture::record_bytes(kvtest::read_bytes(path(name)), kFields, kWidth, record);
    }
    // Changes the image the way a field replacement does.
    void edit(const char *text) {
        // Starts at byte 1 to leave the deletion flag alone and replaces only as many bytes as the
        // text has: "CHANGE" over "gamma 3" gives "CHANGE3". The text must fit the 10 bytes behind
        // the flag.
        std::memcpy(d4ptr()->record + 1, text, std::strlen(text));
        // Copying into the image does not mark it; without this flag a later move would have no
        // pending change to write.
        d4ptr()->changed = 1;
    }
};

TEST_F(RecordsTest, GoReadsEveryRecord) {
    for (int32_t r = 1; r <= 5; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(d4go(r), 0);
        EXPECT_EQ(image(), row_image(rows[r - 1]));
        EXPECT_EQ(d4recno(), r);
        EXPECT_EQ(d4bof(), 0);
        EXPECT_EQ(d4eof(), 0);
    }
    EXPECT_EQ(d4reccount(), 5);
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(RecordsTest, GoBelowOneBlanksWithoutMovingOrWriting) {
    ASSERT_EQ(d4go(3), 0);
    std::vector<uint8_t> before = kvtest::read_bytes(path("five.dbf"));
    for (int32_t r : {0, -1, INT32_MIN}) {
        SCOPED_TRACE(r);
        edit("CHANGE");
        EXPECT_EQ(d4go(r), 1);
        EXPECT_EQ(image(), std::string(kWidth, ' '));
        EXPECT_EQ(d4recno(), 3);
        // The image is blanked but the pending mark stays set, so a blank result does not mean the
        // change was stored or dropped.
        EXPECT_EQ(d4ptr()->changed, 1);
    }
    EXPECT_EQ(kvtest::read_bytes(path("five.dbf")), before);
}

TEST_F(RecordsTest, GoPastTheEndFails) {
    struct Case {
        int32_t record;
        int16_t error;
        // For record 6 the read would start at 97 + 5 * 11 = 152, where the five records end, so
        // no whole record is there.
        int32_t recno;  // the record number after the failure
    } cases[] = {
        {6, 140, 6},  // no such record in the file
        {1000, 140, 1000},
        {1147483647, 150, 1147483647},  // beyond a 32-bit file position
        {INT32_MAX, 400, 1},            // beyond the lock bytes: nothing is tried
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.record);
        // Starting from record 1 makes the recno column meaningful: a failed read leaves the
        // requested number behind, while the refused INT32_MAX case still shows 1.
        ASSERT_EQ(d4go(1), 0);
        errors.clear();
        EXPECT_EQ(d4go(c.record), -1);
        EXPECT_EQ(errors.numbers, std::vector<int16_t>{c.error});
        EXPECT_EQ(d4ptr()->record_number, c.recno);
    }
    errors.clear();
    EXPECT_EQ(d4lseek(0), -1);
    EXPECT_EQ(d4go_error(9), -1);
    // The list keeps the order of the calls: 150 comes from d4lseek, 140 from d4go_error.
    EXPECT_EQ(errors.numbers, (std::vector<int16_t>{150, 140}));
}

TEST_F(RecordsTest, SkipInRecordOrder) {
    struct Case {
        int32_t start;  // 6: the position after the end
        int32_t count;
        int16_t result;
        int32_t recno;  // record read, or 6 for after the end
        int16_t bof, eof;
    } cases[] = {
        {1, 1, 0, 2, 0, 0},   {2, 3, 0, 5, 0, 0},         {3, 0, 0, 3, 0, 0},
        {5, 1, 3, 6, 0, 1},   {2, 10, 3, 6, 0, 1},        {1, INT32_MAX, 3, 6, 0, 1},
        {6, -1, 0, 5, 0, 0},  {6, 0, 3, 6, 0, 1},         {1, -1, 1, 1, 1, 0},
        {3, -10, 1, 1, 1, 0}, {5, INT32_MIN, 1, 1, 1, 0}, {4, -3, 0, 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " skip " << c.count);
        if (c.start == 6) {
            // The end position cannot be reached with d4go(6), which fails with 140, so the test
            // steps past the last record.
            ASSERT_EQ(d4bottom(), 0);
            ASSERT_EQ(d4skip(1), 3);
        } else {
            ASSERT_EQ(d4go(c.start), 0);
        }
        EXPECT_EQ(d4skip(c.count), c.result);
        EXPECT_EQ(d4recno(), c.recno);
        EXPECT_EQ(d4bof(), c.bof);
        EXPECT_EQ(d4eof(), c.eof);
        EXPECT_EQ(image(), c.recno == 6 ? std::string(kWidth, ' ') : row_image(rows[c.recno - 1]));
    }
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(RecordsTest, TopAndBottom) {
    EXPECT_EQ(d4bottom(), 0);
    EXPECT_EQ(d4recno(), 5);
    EXPECT_EQ(image(), row_image(rows[4]));
    EXPECT_EQ(d4top(), 0);
    EXPECT_EQ(d4recno(), 1);
    EXPECT_EQ(image(), row_image(rows[0]));
    // Standing on record 1 is not enough for bof; it takes a skip that tries to go further back.
    EXPECT_EQ(d4bof(), 0);
    EXPECT_EQ(d4eof(), 0);
}

TEST_F(RecordsTest, EmptyTableHasOnlyTheEndPosition) {
    open_table("empty.dbf", {});
    using Op = int16_t (*)();
    struct Case {
        const char *what;
        Op op;
        int16_t result;
    } cases[] = {
        {"skip 1", [] { return d4skip(1); }, 3},
        {"skip 0", [] { return d4skip(0); }, 3},
        {"skip -1", [] { return d4skip(-1); }, 1},
        {"skip -7", [] { return d4skip(-7); }, 1},
        {"top", d4top, 3},
        {"bottom", d4bottom, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Filling the image with x before each call shows that this call blanked it, not an
        // earlier one.
        std::memset(d4ptr()->record, 'x', kWidth);
        EXPECT_EQ(c.op(), c.result);
        // With no records the end position is count + 1 = 1, and both bof and eof are set there,
        // even when the call returns 1 instead of 3.
        EXPECT_EQ(d4recno(), 1);
        EXPECT_EQ(d4bof(), 1);
        EXPECT_EQ(d4eof(), 1);
        EXPECT_EQ(image(), std::string(kWidth, ' '));
    }
}

TEST_F(RecordsTest, WriteGoesToTheRecordsPlace) {
    std::vector<uint8_t> before = kvtest::read_bytes(path("five.dbf"));
    ASSERT_EQ(d4go(2), 0);
    // Copies straight into the image without setting the changed flag: d4write stores the image
    // regardless of it.
    std::memcpy(d4ptr()->record + 1, "BETA  9", 7);
    EXPECT_EQ(d4write(2), 0);
    // Written elsewhere than the record read: the image goes to record 4.
    EXPECT_EQ(d4write(4), 0);
    EXPECT_EQ(d4recno(), 4);
    std::vector<uint8_t> after = kvtest::read_bytes(path("five.dbf"));
    EXPECT_EQ(stored("five.dbf", 2), row_image("BETA  9"));
    EXPECT_EQ(stored("five.dbf", 4), row_image("BETA  9"));
    for (int32_t r : {1, 3, 5}) EXPECT_EQ(stored("five.dbf", r), row_image(rows[r - 1]));
    EXPECT_EQ(after.size(), before.size());

    // A record number beyond the count is written at its own place; the
    // end mark behind record 5 still ends the records, as other programs
    // count them.
    EXPECT_EQ(d4write(8), 0);
    after = kvtest::read_bytes(path("five.dbf"));
    // Header 2 * 32 + 33 = 97 bytes plus 8 * 11 for the records gives 185, so the file now ends
    // right behind record 8.
    EXPECT_EQ(after.size(), static_cast<size_t>(kFields * 32 + 33 + 8 * kWidth));
    EXPECT_EQ(stored("five.dbf", 8), row_image("BETA  9"));
    EXPECT_EQ(d4reccount(), 5);

    // Without indexes an image equal to the record read is written all the
    // same: another program's change to the record in between is overwritten.
    ASSERT_EQ(d4go(3), 0);
    after = kvtest::read_bytes(path("five.dbf"));
    // Offset 97 + 2 * 11 + 1 = 120 is the first text byte of record 3, just behind its deletion
    // flag.
    after[kFields * 32 + 33 + 2 * kWidth + 1] = 'X';
    kvtest::write_bytes(path("five.dbf"), after);
    EXPECT_EQ(d4write(3), 0);
    EXPECT_EQ(stored("five.dbf", 3), row_image(rows[2]));
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(RecordsTest, ChangedRecordIsWrittenBeforeMoving) {
    using Op = int16_t (*)();
    struct Case {
        const char *what;
        Op move;
    } cases[] = {
        {"skip", [] { return d4skip(1); }},
        {"go", [] { return d4go(5); }},
        {"top", d4top},
        {"bottom", d4bottom},
        {"flush", [] { return d4flush(d4select(-1)); }},
        {"unlock", [] { return d4unlock(-1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(d4go(3), 0);
        // Taken from the file each round because the edits pile up: "gamma 3" becomes "skipa 3"
        // after the first case and "goipa 3" after the second.
        std::string expected = stored("five.dbf", 3);
        edit(c.what);
        // Any result from 0 up passes; only a negative one counts as a failure of the move.
        EXPECT_GE(c.move(), 0);
        EXPECT_EQ(d4ptr()->changed, 0);
        std::memcpy(expected.data() + 1, c.what, std::strlen(c.what));
        EXPECT_EQ(stored("five.dbf", 3), expected);
    }
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(RecordsTest, ChangedImageWithoutPositionIsAppended) {
    d4blank();
    std::memcpy(d4ptr()->record + 1, "orphan", 6);
    d4ptr()->changed = 1;
    // Position 0 together with the changed flag leaves the image with no record to go back to.
    // d4changed reports 950 but still returns 0, as the data is kept in a new record 6.
    d4ptr()->record_number = 0;
    EXPECT_EQ(d4changed(d4ptr()), 0);
    EXPECT_EQ(errors.numbers, std::vector<int16_t>{950});
    EXPECT_EQ(d4recno(), 6);
    EXPECT_EQ(stored("five.dbf", 6), row_image("orphan"));
}

TEST_F(RecordsTest, FlushWritesEachTableToItsOwnFile) {
    int16_t five = d4select(-1);
    int16_t other = open_table("other.dbf", {"one   1", "two   2"});
    ASSERT_EQ(d4go(2), 0);
    edit("OTHER ");
    d4select(five);
    ASSERT_EQ(d4go(1), 0);
    edit("FIVE  ");
    std::vector<uint8_t> five_before = kvtest::read_bytes(path("five.dbf"));

    // The non-current table's record goes to its own file and slot.
    EXPECT_EQ(d4buf_clear_after(five), 0);
    EXPECT_EQ(d4select(-1), five);
    EXPECT_EQ(stored("other.dbf", 2), row_image("OTHER 2"));
    EXPECT_EQ(kvtest::read_bytes(path("five.dbf")), five_before);
    EXPECT_EQ(d4ptr()->changed, 1);

    d4select(other);
    ASSERT_EQ(d4go(1), 0);
    edit("AGAIN ");
    struct Case {
        const char *what;
        int16_t (*flush)(int16_t);
        int16_t result;
    } cases[] = {
        {"flush all", [](int16_t) { return d4flush(-1); }, 0},
        {"clear all", [](int16_t) { return d4buf_clear_all(); }, 0},
        {"clear lend", [](int16_t five) { return d4buf_clear_lend(five); }, five},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.flush(five), c.result);
        EXPECT_EQ(d4select(-1), other);
        EXPECT_EQ(stored("five.dbf", 1), row_image("FIVE  1"));
        EXPECT_EQ(stored("other.dbf", 1), row_image("AGAIN 1"));
        // Marks both tables as changed again for the next round and ends with the other table
        // current, as the check on d4select(-1) expects.
        d4select(five);
        edit("FIVE  ");
        d4select(other);
        edit("AGAIN ");
    }
    EXPECT_EQ(d4buf_clear_base(-1), -1);
    EXPECT_EQ(d4buf_total(0, 0, 1), 0);
    // The last round left this table marked as changed, so a cleared flag shows that the calls
    // just above dealt with it.
    EXPECT_EQ(d4ptr()->changed, 0);
    EXPECT_TRUE(errors.numbers.empty());
    d4close_all();
    EXPECT_EQ(d4buf_clear_lend(0), -2);
}

TEST_F(RecordsTest, DeleteAndRecall) {
    EXPECT_EQ(d4delete(2), 0);
    EXPECT_EQ(d4deleted(), 1);
    // The mark is already in the file when d4delete returns; no move or flush is needed.
    EXPECT_EQ(stored("five.dbf", 2)[0], '*');
    EXPECT_EQ(d4go(1), 0);
    EXPECT_EQ(d4deleted(), 0);
    EXPECT_EQ(d4go(2), 0);
    EXPECT_EQ(d4deleted(), 1);
    EXPECT_EQ(d4recall(2), 0);
    EXPECT_EQ(d4deleted(), 0);
    EXPECT_EQ(stored("five.dbf", 2), row_image(rows[1]));

    // Numbers below 1 give 1 without an error, as with d4go, while a number past the end fails
    // with 140.
    EXPECT_EQ(d4delete(0), 1);
    EXPECT_EQ(d4recall(-4), 1);
    EXPECT_TRUE(errors.numbers.empty());
    EXPECT_EQ(d4delete(9), -1);
    EXPECT_EQ(errors.numbers, std::vector<int16_t>{140});
    // Deletion only marks a record, so it never lowers the count.
    EXPECT_EQ(d4reccount(), 5);
}

TEST_F(RecordsTest, RecordCountFollowsTheFileLength) {
    EXPECT_EQ(d4reccount(), 5);
    // Another program appends a record and a partial one: unlocked, the
    // count is taken afresh each time and rounds down.
    std::vector<uint8_t> bytes = kvtest::read_bytes(path("five.dbf"));
    // Drops the end mark so that the new bytes follow record 5 directly. The record area is then
    // 55 + 11 + 4 = 70 bytes, which makes 6 whole records of 11 and 4 bytes left over.
    bytes.pop_back();
    std::string extra = row_image("extra 6") + "part";
    bytes.insert(bytes.end(), extra.begin(), extra.end());
    kvtest::write_bytes(path("five.dbf"), bytes);
    EXPECT_EQ(d4reccount(), 6);
    EXPECT_EQ(d4bottom(), 0);
    EXPECT_EQ(image(), row_image("extra 6"));
}

TEST_F(RecordsTest, NoCurrentTable) {
    d4close_all();
    errors.clear();
    using Op = int16_t (*)();
    Op ops[] = {[] { return d4go(1); },
                [] { return d4skip(1); },
                d4top,
                d4bottom,
                [] { return d4write(1); },
                d4deleted,
                d4bof,
                d4eof,
                [] { return d4delete(1); }};
    for (Op op : ops) {
        // Cleared before each operation so that the comparison proves this call reported 240
        // exactly once.
        errors.clear();
        EXPECT_EQ(op(), -1);
        EXPECT_EQ(errors.numbers, std::vector<int16_t>{240});
    }
    errors.clear();
    // Unlike the operations above, these three queries answer without a table and report no error;
    // d4recno gives 0 and d4reccount gives -1.
    EXPECT_EQ(d4recno(), 0);
    EXPECT_EQ(d4reccount(), -1);
    EXPECT_EQ(d4locked(1), 0);
    EXPECT_TRUE(errors.numbers.empty());
}

}  // namespace
