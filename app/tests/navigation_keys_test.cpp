// Moving through data windows over real tables: keys at both ends, the
// vertical scroll bar's lines, pages and thumb with and without an index,
// below and above 5000 records, and the horizontal scroll bar.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/status_bars.h"
#include "windows/record_walk.h"
#include "windows_fixture.h"

namespace kv::app {
namespace {

// Each test builds a real table with made-up people, opens a data window on it, sends keys or
// scroll codes straight to the window and then reads its state back. Expected rows come from a
// plain sort of the same names in by_name, not from the index, so the two orders check each other.
// What the window draws or sends to its scroll bars is read from the scripted surface, which is
// pumped before painted output is examined.
class NavigationTest : public kvtest::WindowTest {
  protected:
    // People in record order; with `indexed` an index over UPPER(NAME).
    void make_people(int n, bool indexed = false) {
        kvtest::make_table(path("people.dbf"), kvtest::person_fields(), kvtest::people(n),
                           indexed ? path("pname.ntx") : "", indexed ? "UPPER(NAME)" : "");
    }
    // The record numbers in name order.
    std::vector<int32_t> by_name(int n) {
        // Pairs sort by name first and record number second, so people with equal names are
        // expected in ascending record order. The names are compared as they stand while the index
        // uses UPPER(NAME), so the test names must sort alike both ways.
        std::vector<std::pair<std::string, int32_t>> keys;
        for (int i = 1; i <= n; ++i) keys.emplace_back(kvtest::person(i)[0], i);
        std::sort(keys.begin(), keys.end());
        std::vector<int32_t> out;
        for (const auto &k : keys) out.push_back(k.second);
        return out;
    }
    // selected(w) is a row index inside the visible page, so it has to go through rows to become a
    // record number.
    int32_t selected_record(DataWindow *w) { return state(w).rows[selected(w)].record; }
};

// One step and where the window stands afterwards: the first row and the
// selected row as ranks in the window's order (from 0), and the position.
struct Step {
    const char *what;
    // Acts on the window as the previous step left it; nothing is reset between steps.
    std::function<void(DataWindow *)> act;
    int first_rank, selected_rank, position;
};

// Sends the key without Ctrl and does not pump the surface between repeats, so a caller that
// checks the screen must pump afterwards.
void press(DataWindow *w, NavigationKey k, int times = 1) {
    for (int i = 0; i < times; ++i) w->key_down(k, false);
}

// 30 records in a window of 21 rows: the range is 9.
std::vector<Step> thirty_record_steps() {
    // The order matters, as each expectation builds on the step before. Twenty downs from rank 0
    // reach rank 20, the last of 21 rows, so one more scrolls to first row 1 and selection 21.
    // Page up from position 9 would pass the top and stops at 0 with the first record selected;
    // page down from 0 would reach 20, past the range, and stops at 9 with record rank 29
    // selected.
    return {
        {"up on the first row", [](DataWindow *w) { press(w, NavigationKey::up); }, 0, 0, 0},
        {"home on the first row", [](DataWindow *w) { press(w, NavigationKey::home); }, 0, 0, 0},
        {"page up at the top", [](DataWindow *w) { press(w, NavigationKey::page_up); }, 0, 0, 0},
        {"down to the last visible row", [](DataWindow *w) { press(w, NavigationKey::down, 20); },
         0, 20, 0},
        {"down scrolls one line", [](DataWindow *w) { press(w, NavigationKey::down); }, 1, 21, 1},
        {"up moves inside the page", [](DataWindow *w) { press(w, NavigationKey::up); }, 1, 20, 1},
        {"end", [](DataWindow *w) { press(w, NavigationKey::end); }, 9, 29, 9},
        {"down at the end", [](DataWindow *w) { press(w, NavigationKey::down, 3); }, 9, 29, 9},
        {"line down at the end", [](DataWindow *w) { w->vscroll(ScrollCode::line_down); }, 9, 29,
         9},
        {"page down at the end", [](DataWindow *w) { press(w, NavigationKey::page_down); }, 9, 29,
         9},
        {"page up near the top", [](DataWindow *w) { press(w, NavigationKey::page_up); }, 0, 0, 0},
        {"page down near the end", [](DataWindow *w) { press(w, NavigationKey::page_down); }, 9, 29,
         9},
        {"line up", [](DataWindow *w) { w->vscroll(ScrollCode::line_up); }, 8, 28, 8},
        {"home", [](DataWindow *w) { press(w, NavigationKey::home); }, 0, 0, 0},
        {"line down", [](DataWindow *w) { w->vscroll(ScrollCode::line_down); }, 1, 1, 1},
        {"thumb to the end", [](DataWindow *w) { w->vscroll(ScrollCode::thumb_position, 9); }, 9,
         29, 9},
        {"thumb to 0", [](DataWindow *w) { w->vscroll(ScrollCode::thumb_position, 0); }, 0, 0, 0},
    };
}

// Turns record numbers into ranks through `order`, which lets one step table serve both record
// order and index order.
void run_steps(NavigationTest *, DataWindow *w, const std::vector<int32_t> &order,
               const std::vector<Step> &steps, ScriptedDataSurface &screen) {
    // A record missing from `order` gets the rank order.size(), 30 for the step table, which no
    // step expects, so it fails the comparison.
    auto rank = [&](int32_t record) {
        return static_cast<int>(std::find(order.begin(), order.end(), record) - order.begin());
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.act(w);
        // The surface must catch up before its own scroll position is compared below.
        screen.pump();
        const WindowState &s = *w->state();
        int sel = -1;
        for (size_t i = 0; i < s.rows.size(); ++i)
            if (s.rows[i].selected) sel = static_cast<int>(i);
        // Guards the rows[sel] lookups below. A failure leaves the function, so later steps do not
        // run from an unknown position.
        ASSERT_GE(sel, 0);
        EXPECT_EQ(rank(s.rows[0].record), step.first_rank);
        EXPECT_EQ(rank(s.rows[sel].record), step.selected_rank);
        EXPECT_EQ(s.vscroll_pos, step.position);
        // The window's stored position and the one shown by the scroll bar are separate values and
        // must agree.
        EXPECT_EQ(screen.vscroll_pos, step.position);
        // The status line tells the selected record.
        const std::string record = "   Record " + std::to_string(s.rows[sel].record) + " of ";
        // The " of " after the number keeps record 2 from matching a message about record 29.
        EXPECT_NE(bars().message().find(record), std::string::npos) << bars().message();
        // Rows are consecutive in the window's order.
        for (size_t i = 1; i < s.rows.size() && s.rows[i].record; ++i)
            EXPECT_EQ(rank(s.rows[i].record), rank(s.rows[0].record) + static_cast<int>(i));
    }
}

TEST_F(NavigationTest, KeysAndScrollBarInRecordOrder) {
    make_people(30);
    DataWindow *w = open("people");
    ASSERT_NE(w, nullptr);
    // The step table is written for exactly these sizes, 30 - 21 = 9, so the test stops here if
    // the page or the range differs.
    ASSERT_EQ(state(w).page_rows, 21);
    ASSERT_EQ(state(w).vscroll_max, 9);
    std::vector<int32_t> order;
    for (int32_t r = 1; r <= 30; ++r) order.push_back(r);
    run_steps(this, w, order, thirty_record_steps(), surface());
}

TEST_F(NavigationTest, KeysAndScrollBarInIndexOrder) {
    make_people(30, true);
    DataWindow *w = open("people", "pname");
    ASSERT_NE(w, nullptr);
    // Same steps, but rank 0 is now the first name in the alphabet and not record 1.
    run_steps(this, w, by_name(30), thirty_record_steps(), surface());
}

TEST_F(NavigationTest, PagesMoveByAPageAndTheLastRowLeads) {
    make_people(100, true);
    DataWindow *w = open("people", "pname");
    ASSERT_NE(w, nullptr);
    const std::vector<int32_t> order = by_name(100);
    // The range counts first-row positions: with 100 records and 21 rows the last full page starts
    // at rank 79.
    ASSERT_EQ(state(w).vscroll_max, 100 - 21);
    press(w, NavigationKey::page_down);
    // The last row of the page becomes the first; the position moves 20.
    EXPECT_EQ(state(w).rows[0].record, order[20]);
    EXPECT_EQ(state(w).vscroll_pos, 20);
    // Each page moves 21 - 1 = 20 rows, so two more go from 20 to 60.
    press(w, NavigationKey::page_down, 2);
    EXPECT_EQ(state(w).rows[0].record, order[60]);
    EXPECT_EQ(state(w).vscroll_pos, 60);
    press(w, NavigationKey::page_up);
    EXPECT_EQ(state(w).rows[0].record, order[40]);
    EXPECT_EQ(state(w).vscroll_pos, 40);
    // Near the end Page Down jumps to the end position.
    press(w, NavigationKey::page_down, 2);
    // From 40 the first press gives 60; the second would give 80, which is past 79, so the window
    // stops at 79 and selects the last record.
    EXPECT_EQ(state(w).rows[0].record, order[100 - 21]);
    EXPECT_EQ(state(w).vscroll_pos, 79);
    EXPECT_EQ(selected_record(w), order.back());
}

TEST_F(NavigationTest, ThumbPositionsBelowFiveThousand) {
    make_people(300, true);
    {
        DataWindow *w = open("people");
        ASSERT_NE(w, nullptr);
        // Without an index the position is a record number.
        w->vscroll(ScrollCode::thumb_position, 100);
        EXPECT_EQ(state(w).rows[0].record, 100);
        EXPECT_EQ(selected(w), 0);
        w->close();
    }
    DataWindow *w = open("people", "pname");
    ASSERT_NE(w, nullptr);
    // With an index it is a rank in key order.
    w->vscroll(ScrollCode::thumb_position, 100);
    // Ranks count from 0, so position 100 is the 101st name, whereas the window without an index
    // showed record 100 itself.
    EXPECT_EQ(state(w).rows[0].record, by_name(300)[100]);
    EXPECT_EQ(state(w).vscroll_pos, 100);
    EXPECT_EQ(state(w).last_action, kMovedByScrollBar);
}

TEST_F(NavigationTest, ThumbPositionsAboveFiveThousandInRecordOrder) {
    make_people(6000);
    DataWindow *w = open("people");
    ASSERT_NE(w, nullptr);
    // The range stops at 5000 however many records there are, so from here on a position is a
    // scaled value.
    ASSERT_EQ(state(w).vscroll_max, 5000);
    struct Case {
        int position;
        int32_t first;
    };
    // Positions scale by 6000 / 5000 and round down: 2500 gives 3000 and 4999 gives 5998 from
    // 5998.8. The end position is a case of its own: it shows the last full page, records 5980 to
    // 6000, and does not put record 6000 on the first row.
    for (const Case &c : {Case{2500, 3000}, Case{1, 1}, Case{4999, 5998}, Case{5000, 6000 - 20}}) {
        w->vscroll(ScrollCode::thumb_position, c.position);
        EXPECT_EQ(state(w).rows[0].record, c.first) << c.position;
    }
    // The page step stands for a page of records: 20 / (6000 / 5000).
    w->vscroll(ScrollCode::thumb_position, 100);
    press(w, NavigationKey::page_down);
    // The inner division is a whole-number one, 6000 / 5000 = 1, so the step is 20 and the
    // position goes from 100 to 120; an exact ratio would give 16.
    EXPECT_EQ(state(w).vscroll_pos, 120);
}

TEST_F(NavigationTest, ThumbInTheMiddleOfTwentyThousandIndexedRecordsLandsMidKey) {
    make_people(20000, true);
    DataWindow *w = open("people", "pname");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(state(w).vscroll_max, 5000);
    // Starts the count after opening the window, whose own reads would otherwise weigh on the
    // limit checked below.
    cursor::reset_count();
    w->vscroll(ScrollCode::thumb_position, 2500);
    // Each of the first four key characters lies halfway between those of
    // the first and the last key; the first row is the first key from there.
    const std::vector<int32_t> order = by_name(20000);
    const std::string first = kvtest::person(order.front())[0];
    const std::string last = kvtest::person(order.back())[0];
    std::string middle;
    for (int i = 0; i < 4; ++i) {
        const int f = static_cast<unsigned char>(first[i]), l = static_cast<unsigned char>(last[i]);
        // A later character of the last name can be smaller than that of the first, hence the
        // minimum and the absolute difference. For 'A' (65) and 'Z' (90) this gives 65 + 2500 * 25
        // / 5000 = 77, 'M'.
        middle += static_cast<char>(std::min(f, l) + 2500 * std::abs(l - f) / 5000);
    }
    std::vector<std::string> names;
    for (int32_t r : order) names.push_back(kvtest::person(r)[0]);
    const auto expected = std::lower_bound(names.begin(), names.end(), middle);
    ASSERT_NE(expected, names.end());
    // Compares names and not record numbers, because several records may share the name found.
    EXPECT_EQ(field_of(w, state(w).rows[0].record, "NAME"), *expected);
    EXPECT_EQ(middle[0], 'A' + ('Z' - 'A') / 2);  // the alphabet's middle letter
    // One seek and a page of rows, not a count of keys.
    EXPECT_LE(cursor::records_read(), 3 * static_cast<int64_t>(state(w).rows.size()));
    // The rank estimate of a record half way through the names.
    w->select_own();
    // Rank 10000 of 20000 is the true middle. The result is only an estimate, so the checks accept
    // anything strictly between 5000 and 15000.
    d4go(order[10000]);
    const int32_t rank = w->key_interpolation(1);
    EXPECT_GT(rank, 20000 / 4);
    EXPECT_LT(rank, 20000 * 3 / 4);
}

TEST_F(NavigationTest, LineDownKeepsGoingWhenTheEstimatedPositionIsAtTheEnd) {
    make_people(6000, true);
    DataWindow *w = open("people", "pname");
    ASSERT_NE(w, nullptr);
    const std::vector<int32_t> order = by_name(6000);
    w->select_own();
    d4go(order[100]);
    w->refill();
    // Sets the position to the end by hand while the rows start at rank 100. Line down has to go
    // by the rows and still move to rank 101, with the position held at its maximum.
    state(w).vscroll_pos = 5000;
    w->vscroll(ScrollCode::line_down);
    EXPECT_EQ(state(w).rows[0].record, order[101]);
    EXPECT_EQ(state(w).vscroll_pos, 5000);
}

TEST_F(NavigationTest, HorizontalScrollByCellsAndThreeQuarterPages) {
    make_people(5);
    // Set before the window is opened, since the range checked below depends on it.
    opener.width = 200;  // 25 cells; the columns take 71
    DataWindow *w = open("people");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(state(w).hscroll_max, 71 - 25);
    struct Case {
        NavigationKey key;
        bool ctrl;
        int position;
    };
    // A Ctrl step is three quarters of 25 cells, rounded down to 18. From 37 a further step would
    // reach 55 and stops at 46; from 9 a step left would go below zero and stops at 0.
    const Case cases[] = {{NavigationKey::right, false, 1}, {NavigationKey::right, true, 1 + 18},
                          {NavigationKey::right, true, 37}, {NavigationKey::right, true, 46},
                          {NavigationKey::left, false, 45}, {NavigationKey::left, true, 27},
                          {NavigationKey::left, true, 9},   {NavigationKey::left, true, 0}};
    for (const Case &c : cases) {
        const int before = state(w).hscroll_pos;
        surface().events.clear();
        w->key_down(c.key, c.ctrl);
        EXPECT_EQ(state(w).hscroll_pos, c.position);
        EXPECT_EQ(surface().hscroll_pos, c.position);
        // The contents move against the scroll position, by 8 pixels a cell. A shortened step
        // scrolls only the distance really covered: 37 to 46 is 9 cells, or -72.
        const std::string expected = "scroll h " + std::to_string(-(c.position - before) * 8);
        EXPECT_EQ(surface().events, std::vector<std::string>{expected});
    }
    // 500 lies far beyond the range and is cut to the maximum of 46.
    w->hscroll(ScrollCode::thumb_position, 500);
    EXPECT_EQ(state(w).hscroll_pos, 46);
    surface().pump();
    // Scrolled columns start further left.
    const PaintOp *heading = nullptr;
    // Text and colour together pick out the heading; if several operations match, the last one
    // painted is used.
    for (const PaintOp &op : surface().painted.ops())
        if (op.kind == PaintOp::text_op && op.text == "active" && op.color == kBlack) heading = &op;
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->x1, state(w).col_x[4] - 46 * 8);
}

TEST_F(NavigationTest, SelectionChangesInvertTheOldBandThenTheNew) {
    make_people(10);
    DataWindow *w = open("people");
    ASSERT_NE(w, nullptr);
    // Taken before the key press, so the expected bands come from the layout the selection started
    // in.
    const int top = state(w).first_row_y, pitch = w->row_pitch(), band = w->band_height();
    surface().events.clear();
    press(w, NavigationKey::down);
    // Comparing the whole list also proves that nothing else was recorded: a move inside the page
    // causes two inversions and no scroll.
    EXPECT_EQ(surface().events,
              (std::vector<std::string>{
                  "invert " + std::to_string(top) + " " + std::to_string(band),
                  "invert " + std::to_string(top + pitch) + " " + std::to_string(band)}));
    EXPECT_EQ(state(w).current_row_y, top + pitch);
    EXPECT_EQ(state(w).last_action, kMovedByKey);
}

}  // namespace
}  // namespace kv::app
