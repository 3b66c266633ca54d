// Engine frame: load-time initialisation, reference numbers, the current
// table, d4ref name matching and the error report.
#include <cstring>

#include "engine_state.h"
#include "kv_test_support.h"

namespace kv {
// Both functions are declared here so the load test can compare the pools' entry widths with the
// engine's own figures.
int16_t index_slot_width();
int16_t block_slot_width();
}  // namespace kv

namespace {

// Opens and closes table slots the way the open and close routines link
// them, without files, so the frame is tested on its own.
class FrameTest : public kvtest::EngineTest {
  protected:
    // Slots that open_slot handed out and close_slot has not yet freed, oldest first. TearDown
    // relies on this list being exact.
    std::vector<int16_t> opened;

    // Takes a pool entry linked to the newest table and makes it both newest and current, so every
    // call also changes the selection. A name too long for the field is cut.
    int16_t open_slot(const char *name) {
        kv::EngineState &e = kv::engine();
        int16_t slot = h4get(&e.table_pool, e.newest_table);
        EXPECT_GE(slot, 0);
        D4TABLE *t = kv::pool_entry<D4TABLE>(e.table_pool, slot);
        std::strncpy(t->name, name, sizeof t->name - 1);
        // No file and no index stand behind the slot, so the handles and index links all hold -1.
        t->handle = -1;
        t->memo_handle = -1;
        t->index_newest = t->index_selected = -1;
        e.newest_table = e.current_table = slot;
        opened.push_back(slot);
        return slot;
    }
    // Frees the slot and moves newest_table to the neighbour h4free returns, but only if the
    // newest one was closed. The current table becomes the newest in either case: with A, B and C
    // open, closing B leaves C current.
    void close_slot(int16_t slot) {
        kv::EngineState &e = kv::engine();
        int16_t neighbour = h4free(&e.table_pool, slot);
        if (e.newest_table == slot) e.newest_table = neighbour;
        e.current_table = e.newest_table;
        std::erase(opened, slot);
    }
    // Closes the newest slot first. Each close erases its slot from the list, which ends the loop,
    // and the engine must still be up, so the base TearDown comes last.
    void TearDown() override {
        while (!opened.empty()) close_slot(opened.back());
        kvtest::EngineTest::TearDown();
    }
};

TEST_F(FrameTest, LibraryLoadInitialisesOnceAndLaterCallsChangeNothing) {
    kv::EngineState &e = kv::engine();
    EXPECT_EQ(e.init_pending, 0);
    ASSERT_NE(e.table_pool, nullptr);
    EXPECT_EQ(kv::pool_count(e.table_pool), 16);
    EXPECT_EQ(kv::pool_width(e.table_pool), static_cast<int16_t>(sizeof(D4TABLE)));
    EXPECT_EQ(kv::pool_header(e.table_pool)[3], 5);
    ASSERT_NE(e.index_pool, nullptr);
    EXPECT_EQ(kv::pool_count(e.index_pool), 16);
    EXPECT_EQ(kv::pool_width(e.index_pool), kv::index_slot_width());
    ASSERT_NE(e.block_pool, nullptr);
    EXPECT_EQ(kv::pool_count(e.block_pool), 50);
    EXPECT_EQ(kv::pool_width(e.block_pool), kv::block_slot_width());
    EXPECT_NE(e.expr_work, nullptr);
    EXPECT_EQ(e.expr_work_size, 2560);
    EXPECT_EQ(e.work.total, 64512);
    EXPECT_EQ(e.lock_wait, 1);
    EXPECT_EQ(e.read_lock, 1);

    // An open table makes a second initialisation visible: new or cleared pools would lose it.
    int16_t table = open_slot("KEEP.DBF");
    char *pools[] = {e.table_pool, e.index_pool, e.block_pool, e.expr_work};
    EXPECT_EQ(d4init(), -1);
    EXPECT_EQ(d4init_memory(2, 2, 2, 100), -1);
    // The sizes differ from those in force, so the unchanged counts below show that the arguments
    // had no effect.
    EXPECT_EQ(d4initialize(3, 3, 3, 10, 1000), -1);
    char *after[] = {e.table_pool, e.index_pool, e.block_pool, e.expr_work};
    EXPECT_TRUE(std::equal(std::begin(pools), std::end(pools), std::begin(after)));
    EXPECT_EQ(kv::pool_count(e.table_pool), 16);
    EXPECT_EQ(e.expr_work_size, 2560);
    EXPECT_EQ(e.work.total, 64512);
    // Selecting -1 changes nothing and returns the current table.
    EXPECT_EQ(d4select(-1), table);
    EXPECT_STREQ(d4name(), "KEEP.DBF");
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(FrameTest, NoTableOpen) {
    EXPECT_EQ(d4ptr(), nullptr);
    EXPECT_EQ(d4select(-1), -1);
    EXPECT_EQ(d4select(0), -1);
    EXPECT_EQ(d4select(-1), -1);
    EXPECT_STREQ(d4name(), "");
    EXPECT_EQ(d4ref("ANY"), -1);
    EXPECT_EQ(kv::table_slot(0), nullptr);

    EXPECT_EQ(kv::current_table_or_report("d4go()"), nullptr);
    // Exactly one number shows that the lookups above failed without reporting; only this call
    // raises 240, with the caller's text as context.
    ASSERT_EQ(errors.numbers, std::vector<int16_t>{240});
    EXPECT_EQ(errors.contexts[0], "d4go()");
    EXPECT_EQ(u4error_last(), 240);
}

TEST_F(FrameTest, SelectNamesOnlyOpenTables) {
    int16_t a = open_slot("A.DBF");
    int16_t b = open_slot("B.DBF");
    int16_t c = open_slot("C.DBF");
    close_slot(b);  // b is now a free slot number
    // The return value is the table that was current before the call, here C, because closing B
    // made the newest table current.
    ASSERT_EQ(d4select(a), c);

    // Negative numbers, the freed slot, the last of the 16 pool entries, which is unused, the
    // first number past the pool and one far beyond it. Each must leave A selected.
    const int16_t not_open[] = {-1, -7, b, 15, 16, 1000};
    for (int16_t number : not_open) {
        EXPECT_EQ(d4select(number), a) << number;
        EXPECT_EQ(d4ptr(), kv::table_slot(a)) << number;
    }
    EXPECT_EQ(d4select(c), a);
    EXPECT_STREQ(d4name(), "C.DBF");
    EXPECT_EQ(kv::table_reference(d4ptr()), c);
    EXPECT_EQ(kv::current_table_or_report("x"), kv::table_slot(c));
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(FrameTest, RefMatchesCompletedUpperCasedNamesNewestFirst) {
    int16_t customer = open_slot("CUSTOMER.DBF");
    int16_t orders = open_slot("DATA/ORDERS.DBF");
    int16_t memo_like = open_slot("NOTES.TXT");
    int16_t blank_tail = open_slot("PADDED.DBF  ");

    // A name without an extension gets .DBF, so "notes" misses NOTES.TXT. The directory counts as
    // part of the name, and trailing blanks do not count on either side. Text after a blank is
    // ignored once an extension is given: "customer.dbf x" matches but "customer x" does not.
    struct Case {
        const char *name;
        int16_t expected;
    } cases[] = {
        {"customer", customer},
        {"CUSTOMER.DBF", customer},
        {"customer.dbf ", customer},
        {"customer.ntx", -1},
        {"cust", -1},
        {"customer.db", -1},
        {"orders", -1},
        {"data/orders", orders},
        {"notes", -1},
        {"notes.txt", memo_like},
        {"padded", blank_tail},
        {"customer x", -1},
        {"customer.dbf x", customer},
        {"", -1},
    };
    for (const Case &c : cases) EXPECT_EQ(d4ref(c.name), c.expected) << c.name;

    // Two slots now share one name: the newer hides the older until it is closed.
    int16_t newer = open_slot("CUSTOMER.DBF");
    EXPECT_EQ(d4ref("customer"), newer);
    close_slot(newer);
    EXPECT_EQ(d4ref("customer"), customer);
    EXPECT_EQ(d4ref(nullptr), -1);
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(FrameTest, RefFindsNamesAsLongAsAStoredNameCanBe) {
    for (size_t length : {76, 77, 78, 79}) {
        // The extension is part of the length: 79 means 75 letters and ".DBF".
        std::string name = std::string(length - 4, 'N') + ".DBF";
        int16_t slot = open_slot(name.c_str());
        EXPECT_EQ(d4ref(name.c_str()), slot) << length;
        close_slot(slot);
    }
}

TEST_F(FrameTest, ErrorTextsAndNumbers) {
    // Numbers without a text, such as 123 and -5, still give the heading line, followed by
    // nothing.
    struct Case {
        int16_t number;
        const char *text;
    } cases[] = {
        {0, "Error Number: 0\nUndefined."},
        {100, "Error Number: 100\nCreating File"},
        {240, "Error Number: 240\nNo Open Database"},
        {520, "Error Number: 520\nExpecting quote or parenthesis while Evaluating Expression"},
        {950, "Error Number: 950\nOverwritten Memory"},
        {1010, "Error Number: 1010\nToo Many Records in Sort"},
        {123, "Error Number: 123\n"},
        {-5, "Error Number: -5\n"},
    };
    for (const Case &c : cases) {
        errors.clear();
        EXPECT_EQ(u4error(c.number, "CUSTOMER.DBF"), 0);
        EXPECT_EQ(u4error_last(), c.number);
        ASSERT_EQ(errors.numbers, std::vector<int16_t>{c.number});
        EXPECT_EQ(errors.texts[0], c.text);
        EXPECT_EQ(errors.contexts[0], "CUSTOMER.DBF");
    }
    EXPECT_STREQ(u4error_text(380), "Seek on Database with no Index File");
    // "Undefined." appears only in the full report for 0; the bare text lookup gives an empty
    // string.
    EXPECT_STREQ(u4error_text(0), "");
    EXPECT_STREQ(u4error_text(101), "");
}

TEST_F(FrameTest, ErrorWithoutHandlerGoesToStandardError) {
    // With no handler set, the report must go to standard error, so capturing starts before the
    // error is raised.
    u4error_set_handler(nullptr, nullptr);
    testing::internal::CaptureStderr();
    u4error(450, "LOCKS.DBF");
    std::string shown = testing::internal::GetCapturedStderr();
    // Puts the recording handler back once the capture has ended.
    errors.install();
    EXPECT_NE(shown.find("Error Number: 450\nUnlocking a File"), std::string::npos) << shown;
    EXPECT_EQ(u4error_last(), 450);
    EXPECT_TRUE(errors.numbers.empty());
}

}  // namespace
