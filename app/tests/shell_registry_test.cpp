// The window registry and open by name / close unless shared, over real
// tables and indexes.
#include <gtest/gtest.h>

#include "core/app_state.h"
#include "core/open_by_name.h"
#include "core/window_registry.h"
#include "shell_test_support.h"

namespace kv::app {
namespace {

using kvtest::field;

// Checks how windows take and give back the slots of a registry, and how tables and indexes opened
// by name are shared between registered windows. The registry tests use a registry of their own.
// The others go through the one in the application state, where a window's slot holds the
// references it uses and its active flag. A closing window has its files closed only if no other
// window uses them, and its references must be read before its slot is released. Each test works
// on real files made in the set-up.
class RegistryTest : public kvtest::ShellTest {};

TEST_F(RegistryTest, ThirtyTwoWindowsRegisterAndTheThirtyThirdIsRefused) {
    WindowRegistry registry;
    NewWindowSettings settings;
    // The window numbers are multiples of 16, so a number can't be mistaken for a slot position:
    // window 80 sits at index 4.
    for (WindowId w = 1; w <= 32; ++w) EXPECT_TRUE(registry.register_window(w * 16, settings)) << w;
    EXPECT_EQ(registry.count(), 32);
    EXPECT_FALSE(registry.register_window(33 * 16, settings));
    // A refused window leaves nothing behind that could be looked up.
    EXPECT_EQ(registry.lock(33 * 16), nullptr);
    // A released slot is free again, and found first.
    registry.release(5 * 16);
    EXPECT_EQ(registry.lock(5 * 16), nullptr);
    EXPECT_TRUE(registry.register_window(40 * 16, settings));
    // The new window takes the gap at index 4 that window 80 left.
    EXPECT_EQ(registry.windows()[4], WindowId{40 * 16});
    // Filling the gap made the registry full again, so the next one is refused.
    EXPECT_FALSE(registry.register_window(41 * 16, settings));
    registry.release(999);  // unknown: nothing happens
    EXPECT_EQ(registry.count(), 32);
    EXPECT_FALSE(registry.register_window(0, settings));
}

TEST_F(RegistryTest, RegistrationCopiesTheSettingsAndTakesOverTheTexts) {
    WindowRegistry registry;
    NewWindowSettings s;
    s.table_ref = 3;
    s.index_ref = 4;
    s.back_color = rgb(1, 2, 3);
    s.row_text_color = rgb(4, 5, 6);
    s.head_color = kRed;
    s.head_text_color = rgb(7, 8, 9);
    s.filter_expr = "AMOUNT > 10";
    s.bof_expr = "NAME < \"B\"";
    // Longer than the state keeps: of these 300 characters, 255 arrive, as checked below.
    s.eof_expr = std::string(300, 'x');
    s.join_key = "K1";
    s.scope_len = 2;
    s.quick_mode = 3;
    s.window_kind = kStructureWindow;
    s.table_name = "ORDERS";
    s.index_name = "ORDNO";
    s.title = "File: ORDERS";
    s.view_name = "";
    // The third argument comes back as saved_proc. The settings passed here are changed by the
    // call, because their expressions move into the state.
    ASSERT_TRUE(registry.register_window(100, s, 0xABCD));
    const WindowState *st = registry.lock(100);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->saved_proc, 0xABCDu);
    EXPECT_EQ(st->table_ref, 3);
    EXPECT_EQ(st->index_ref, 4);
    EXPECT_EQ(st->back_color, rgb(1, 2, 3));
    EXPECT_EQ(st->row_text_color, rgb(4, 5, 6));
    EXPECT_EQ(st->head_color, kRed);
    EXPECT_EQ(st->head_text_color, rgb(7, 8, 9));
    EXPECT_EQ(st->filter_expr, "AMOUNT > 10");
    EXPECT_EQ(st->bof_expr, "NAME < \"B\"");
    EXPECT_EQ(st->eof_expr, std::string(255, 'x'));
    EXPECT_EQ(st->join_key, "K1");
    EXPECT_EQ(st->scope_len, 2);
    EXPECT_EQ(st->quick_mode, 3);
    EXPECT_EQ(st->window_kind, kStructureWindow);
    // Table and index names are filled up with blanks to eight characters, so "ORDNO" gains three.
    // The view name below is kept as given.
    EXPECT_EQ(st->win_table_name, "ORDERS  ");
    EXPECT_EQ(st->win_index_name, "ORDNO   ");
    EXPECT_EQ(st->title, "File: ORDERS");
    EXPECT_EQ(st->win_view_name, "");
    EXPECT_EQ(st->active, 1);
    EXPECT_EQ(st->key_prefix_len, 0);
    EXPECT_EQ(st->current_recno, 0);
    // The row list has its 35 entries from the start, with record 0 in each.
    EXPECT_EQ(st->rows.size(), 35u);
    for (const RowEntry &row : st->rows) EXPECT_EQ(row.record, 0);
    // The texts passed to the state: the settings no longer hold them.
    EXPECT_TRUE(s.filter_expr.empty() && s.bof_expr.empty() && s.eof_expr.empty() &&
                s.join_key.empty());
    // The same settings serve a second window. Plain values are still in them, but the filter went
    // to window 100, so window 101 starts without one.
    s.view_name = "BYCITY";
    ASSERT_TRUE(registry.register_window(101, s));
    EXPECT_EQ(registry.lock(101)->win_view_name, "BYCITY");
    EXPECT_TRUE(registry.lock(101)->filter_expr.empty());
}

class OpenByNameTest : public kvtest::ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        // The rows are stored against their order by number, so a read in index order can be told
        // from one in record order.
        kvtest::make_table(path("orders.dbf"), {field("ORDNO", 'C', 6), field("CUST", 'C', 8)},
                           {{"000002", "SMITH"}, {"000001", "JONES"}});
        kvtest::make_index(path("orders.dbf"), path("ordno.ntx"), "ORDNO");
        kvtest::make_index(path("orders.dbf"), path("ordcust.ntx"), "CUST");
        // A table without any record, for the test of the emptiness check.
        kvtest::make_table(path("kvfields.dbf"), {field("FIELD_SEQ", 'C', 3)}, {});
        // Drops whatever the set-up reported, so the tests see only errors of their own calls.
        errors.clear();
    }
    // A window over the table and index last opened by name.
    WindowId open_window(WindowId w, const char *index_name) {
        NewWindowSettings settings;
        // The table comes first because the index is opened for the table selected at that moment.
        // The last argument, true for the index, skips the emptiness check.
        settings.table_ref = open_by_name("ORDERS  ", kTableExtension, false, false);
        EXPECT_GE(settings.table_ref, 0);
        settings.index_ref = open_by_name(index_name, kIndexExtension, true, true);
        EXPECT_GE(settings.index_ref, 0);
        EXPECT_TRUE(app().windows.register_window(w, settings));
        return w;
    }
    void close_window(WindowId w) {
        const WindowState *s = app().windows.lock(w);
        // The window is still registered here, so it must not count as another user of its own
        // files. Releasing comes second, since the references are read from the slot.
        close_unless_shared(w, s->table_ref, s->index_ref);
        app().windows.release(w);
    }
    // The engine returns a negative reference for a file that isn't open, which makes this a
    // question about its state and not about the disk.
    bool table_open() const { return d4ref(path("orders.dbf").c_str()) >= 0; }
    bool index_open(const char *name) const { return i4ref(path(name).c_str()) >= 0; }
};

TEST_F(OpenByNameTest, OneTableForTwoWindowsClosedWithTheLast) {
    open_window(1, "ORDNO");
    const int16_t table = app().windows.lock(1)->table_ref;
    open_window(2, "ORDNO");
    EXPECT_EQ(app().windows.lock(2)->table_ref, table);  // reused, not opened twice
    EXPECT_EQ(app().windows.lock(2)->index_ref, app().windows.lock(1)->index_ref);
    close_window(1);
    // Window 2 still uses both files, so closing window 1 must leave them open.
    EXPECT_TRUE(table_open());
    EXPECT_TRUE(index_open("ordno.ntx"));
    close_window(2);
    EXPECT_FALSE(table_open());
    EXPECT_FALSE(index_open("ordno.ntx"));
    // Sharing and closing must raise no engine error at all, neither for the second opening nor
    // for the last close.
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(OpenByNameTest, DifferentIndexesCloseOnlyTheirOwn) {
    open_window(1, "ORDNO");
    open_window(2, "ORDCUST");
    // Two indexes over one table get separate references, so one can be closed without the other.
    EXPECT_NE(app().windows.lock(1)->index_ref, app().windows.lock(2)->index_ref);
    close_window(2);
    EXPECT_TRUE(table_open());
    EXPECT_TRUE(index_open("ordno.ntx"));
    EXPECT_FALSE(index_open("ordcust.ntx"));
    // The remaining window's table still reads in its index's order.
    const WindowState *s = app().windows.lock(1);
    // Table and index are selected anew, because opening and closing files may have moved the
    // selection.
    d4select(s->table_ref);
    i4select(s->index_ref);
    EXPECT_EQ(d4top(), 0);
    // The record with 000001 was stored second. Reading it at the top shows that the index is in
    // use and not the record order.
    EXPECT_STREQ(f4str(f4ref("ORDNO")), "000001");
    close_window(1);
    EXPECT_FALSE(table_open());
}

TEST_F(OpenByNameTest, MinusOneKeepsThatPart) {
    open_window(1, "ORDNO");
    const WindowState *s = app().windows.lock(1);
    // The references are copied out, because the state can't be used once its slot is released.
    const int16_t t = s->table_ref, i = s->index_ref;
    app().windows.release(1);
    // With -1 for the table only the index is closed. The second call does the reverse and closes
    // the table.
    close_unless_shared(1, -1, i);
    EXPECT_TRUE(table_open());
    EXPECT_FALSE(index_open("ordno.ntx"));
    close_unless_shared(1, t, -1);
    EXPECT_FALSE(table_open());
}

TEST_F(OpenByNameTest, TheEmptinessCheckRefusesAnEmptyTableAndClosesIt) {
    platform.focused = 7;
    NewWindowSettings s;
    ASSERT_TRUE(app().windows.register_window(7, s));
    // A known starting value, so a flag of 1 later can only come from the call under test.
    app().windows.lock(7)->active = 0;
    // The plain variant refuses the empty table and leaves the flag at 0. The window variant
    // refuses it too and sets the flag of the focused window to 1. With the check skipped the
    // table opens, no box appears and the flag stays 0.
    struct Case {
        bool window_variant, skip_check;
        int16_t want;  // -2 refused, 0 opened
        int16_t active;
    } cases[] = {
        {false, false, kEmptyTable, 0}, {true, false, kEmptyTable, 1}, {false, true, 0, 0}};
    for (const Case &c : cases) {
        platform.clear();
        // The second case sets the flag, so it goes back to 0 before each run.
        app().windows.lock(7)->active = 0;
        const int16_t r =
            c.window_variant ? open_by_name_window("kvfields", kTableExtension, false, c.skip_check)
                             : open_by_name("kvfields", kTableExtension, false, c.skip_check);
        if (c.want == kEmptyTable) {
            EXPECT_EQ(r, kEmptyTable);
            // A refusal must not leave the table open: the engine no longer has a reference for
            // it.
            EXPECT_EQ(d4ref(path("kvfields.dbf").c_str()), -1);
            EXPECT_EQ(platform.events,
                      std::vector<std::string>{"box Korvane|question|ok|kvfields is empty!"});
        } else {
            EXPECT_GE(r, 0);
            EXPECT_TRUE(platform.boxes.empty());
            d4close();
        }
        EXPECT_EQ(app().windows.lock(7)->active, c.active);
    }
}

TEST_F(OpenByNameTest, NamesLoseTheirBlanksAndGainTheDataPath) {
    // Opened from another working directory: the data path decides.
    std::filesystem::create_directories(dir / "elsewhere");
    // The tables are not in this directory, so a name taken relative to it would not be found.
    std::filesystem::current_path(dir / "elsewhere");
    const int16_t t = open_by_name("orders  ", kTableExtension, false, true);
    ASSERT_GE(t, 0);
    EXPECT_EQ(d4ref(path("orders.dbf").c_str()), t);
    const int16_t i = open_by_name("ordno   ", kIndexExtension, true, true);
    ASSERT_GE(i, 0);
    EXPECT_EQ(i4ref(path("ordno.ntx").c_str()), i);
    // Window 0 was never registered and no other window holds these references, so both files are
    // closed.
    close_unless_shared(0, t, i);
    EXPECT_EQ(d4ref(path("orders.dbf").c_str()), -1);
}

TEST_F(OpenByNameTest, AMissingFileIsReportedByTheEngineAndReactivatesTheFocusedWindow) {
    NewWindowSettings s;
    ASSERT_TRUE(app().windows.register_window(9, s));
    // The file functions get no window number, so the window variant finds the one to reactivate
    // through the focus.
    platform.focused = 9;
    app().windows.lock(9)->active = 0;
    EXPECT_LT(open_by_name_window("NOSUCH", kTableExtension, false, false), 0);
    EXPECT_EQ(app().windows.lock(9)->active, 1);
    EXPECT_FALSE(errors.numbers.empty());
    errors.clear();
    app().windows.lock(9)->active = 0;
    EXPECT_LT(open_by_name("NOSUCH", kTableExtension, false, false), 0);
    EXPECT_EQ(app().windows.lock(9)->active, 0);  // the plain variant leaves it
    EXPECT_FALSE(errors.numbers.empty());
    // A table has to be open before the index is tried, so that the missing index is the only
    // thing that can fail.
    ASSERT_GE(open_by_name("ORDERS", kTableExtension, false, false), 0);
    // Clears the errors of the earlier attempts, which would otherwise satisfy the last check.
    errors.clear();
    EXPECT_LT(open_by_name_window("NOINDEX", kIndexExtension, true, true), 0);
    EXPECT_EQ(app().windows.lock(9)->active, 1);
    EXPECT_FALSE(errors.numbers.empty());
}

}  // namespace
}  // namespace kv::app
