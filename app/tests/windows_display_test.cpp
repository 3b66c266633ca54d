// Data windows over real tables: range, count, rows and columns of the
// initialise command, scroll ranges, painting, focus and closing.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/open_by_name.h"
#include "windows/heading_colors.h"
#include "windows/record_walk.h"
#include "windows_fixture.h"

namespace kv::app {
namespace {

using kvtest::field;
using kvtest::Row;

// Shared helpers for the tests that browse people.dbf. A test writes its files first and opens the
// window afterwards.
class DisplayTest : public kvtest::WindowTest {
  protected:
    // With indexed set, pname.ntx is built over UPPER(NAME) in the same call. Tests that open the
    // window with "pname" need it, while the others browse in record order.
    void make_people(int n, bool indexed = false) {
        kvtest::make_table(path("people.dbf"), kvtest::person_fields(), kvtest::people(n),
                           indexed ? path("pname.ntx") : "", indexed ? "UPPER(NAME)" : "");
    }
    // Gives the first text operation that contains the text, matching case, or null. The pointer
    // leads into the list, so the list must stay alive and unchanged while the result is used. A
    // heading is painted twice, and this returns the lower copy.
    const PaintOp *find_text(const PaintList &list, const std::string &text) {
        for (const PaintOp &op : list.ops())
            if (op.kind == PaintOp::text_op && op.text.find(text) != std::string::npos) return &op;
        return nullptr;
    }
};

// At height 400 a page has (400 - 20) / 18 = 21 rows, so 21 records just fit and the range is 0,
// while 30 records leave 9 positions. The limit of 5000 is not simply the smaller of that
// difference and 5000: 5010 records with 21 rows would leave 4989, yet 5000 is expected.
TEST_F(DisplayTest, ScrollRangeFollowsRecordsAndWindowHeight) {
    struct Case {
        int records, height, expected_max;
    };
    // page rows = (height - one menu height) / (16 + 2).
    const Case cases[] = {{3, 400, 0},       {21, 400, 0},       {30, 400, 30 - 21},
                          {6000, 400, 5000}, {6000, 2000, 5000}, {5010, 400, 5000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.records);
        // Each turn writes a new people.dbf of another size. The window of the turn before has
        // been closed at the end of the loop body, so the table is no longer in use here.
        std::filesystem::remove(path("people.dbf"));
        make_people(c.records);
        opener.height = c.height;
        DataWindow *w = open("people");
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(state(w).record_count, c.records);
        EXPECT_EQ(state(w).vscroll_max, c.expected_max);
        EXPECT_EQ(surface().vscroll_max, c.expected_max);
        w->close();
    }
}

// Whatever the window's size and selection, its paint stays inside its
// own area: above the usable bottom and within its width.
TEST_F(DisplayTest, NothingIsPaintedOutsideTheWindowsArea) {
    make_people(40);
    DataWindow *w = open("people", "pname", [](NewWindowSettings &s) { s.back_color = kRed; });
    ASSERT_NE(w, nullptr);
    // The local name hides the fixture's surface() from its own declaration on, so the call on the
    // right needs this->.
    ScriptedDataSurface &surface = this->surface();
    w->select_row(12);
    // Heights 150 and 90 leave pages of (150 - 20) / 18 = 7 and (90 - 20) / 18 = 3 rows. The
    // selected row 12 is then beyond the page, which puts the selection band to the test as well
    // as the rows.
    for (int height : {400, 150, 90}) {
        surface.height = height;
        // The new height must reach the window before it paints, and usable_bottom() is read after
        // this call so that the limit belongs to the same height.
        w->size();
        PaintList out;
        w->paint(out);
        const int bottom = w->usable_bottom();
        for (const PaintOp &op : out.ops()) {
            switch (op.kind) {
                case PaintOp::fill_op:
                case PaintOp::box_op:
                case PaintOp::invert_op:
                    EXPECT_LE(op.rect.bottom, bottom) << height;
                    EXPECT_LE(op.rect.right, surface.width) << height;
                    break;
                case PaintOp::line_op:
                    // A line may run in either direction, so the lower of its two ends is
                    // compared.
                    EXPECT_LE(std::max(op.y1, op.y2), bottom) << height;
                    break;
                case PaintOp::text_op:
                    // For text y1 is the top of the characters. The check is strict because text
                    // starting exactly at the bottom would lie wholly outside; how far the
                    // characters reach down is not measured here.
                    EXPECT_LT(op.y1, bottom) << height << " " << op.text;
                    break;
                default:
                    break;
            }
        }
    }
}

// With fewer records than rows the view ends early: top_recno and bottom_recno are the ends of the
// data, not of the row table.
TEST_F(DisplayTest, ThreeRecordsFillThreeRowsAndLeaveTheRestEmpty) {
    make_people(3);
    DataWindow *w = open("people");
    ASSERT_NE(w, nullptr);
    const WindowState &s = state(w);
    EXPECT_EQ(records(w), (std::vector<int32_t>{1, 2, 3}));
    // The row table has at least 35 slots whatever the number of records. Record numbers begin at
    // 1, so 0 marks an empty slot.
    ASSERT_GE(s.rows.size(), 35u);
    for (size_t i = 3; i < s.rows.size(); ++i) EXPECT_EQ(s.rows[i].record, 0) << i;
    EXPECT_EQ(selected(w), 0);
    EXPECT_EQ(s.top_recno, 1);
    EXPECT_EQ(s.bottom_recno, 3);
    EXPECT_EQ(surface().title, "File: people");
}

TEST_F(DisplayTest, ScopeKeepsTheRecordsWithTheStartKeysLeadingCharacters) {
    make_people(180, true);
    // 180 people: every 18th is a SMITH; SMALL sorts before them.
    std::vector<std::string> smiths;
    for (int i = 1; i <= 180; ++i) {
        const std::string name = kvtest::person(i)[0];
        // rfind with position 0 can match only at the start, which makes it a test for a prefix.
        if (name.rfind("SMITH", 0) == 0) smiths.push_back(name);
    }
    // The window shows the records in index order, so the names, gathered in record order, must be
    // sorted before they can be compared.
    std::sort(smiths.begin(), smiths.end());
    DataWindow *w = open(
        "people", "pname", [](NewWindowSettings &s) { s.scope_len = 3; },
        [] {
            // The callback picks the start record. "SMALL" is less than "SMI", so the seek passes
            // it and stops at the first SMITH; with scope_len 3 the view is then held to keys that
            // begin with "SMI".
            d4seek_str("SMI");
            return d4recno();
        });
    ASSERT_NE(w, nullptr);
    const WindowState &s = state(w);
    // Within a scope the count covers the scope alone: 180 / 18 = 10 records, not 180. A filter,
    // by contrast, leaves the count at the whole table.
    EXPECT_EQ(s.record_count, static_cast<int32_t>(smiths.size()));
    std::vector<std::string> shown;
    for (int32_t r : records(w)) shown.push_back(field_of(w, r, "NAME"));
    EXPECT_EQ(shown, smiths);
    EXPECT_EQ(field_of(w, s.top_recno, "NAME"), smiths.front());
    EXPECT_EQ(field_of(w, s.bottom_recno, "NAME"), smiths.back());
    // Walking never leaves the scope: End and then Down stay on the last SMITH.
    w->key_down(NavigationKey::end, false);
    w->key_down(NavigationKey::down, false);
    EXPECT_EQ(selected_name(w), smiths.back());
    // The Up key moves off the last SMITH first, so Home has to travel back through the scope to
    // its first record.
    w->key_down(NavigationKey::up, false);
    w->key_down(NavigationKey::home, false);
    EXPECT_EQ(selected_name(w), smiths.front());
}

TEST_F(DisplayTest, FilterAndDeletedRecordsAreLeftOut) {
    make_people(30);
    ASSERT_GE(d4use(path("people.dbf").c_str()), 0);
    // Both records are odd and would pass the filter, so only their deletion can keep them out.
    // Record 29 would also be the last match, which is why the bottom of the view falls back to
    // 27.
    for (int32_t r : {5, 29}) ASSERT_EQ(d4delete(r), 0);
    // The table is closed again before the window opens it for itself.
    d4close();
    // Odd records live in LEEDS.
    DataWindow *w =
        open("people", "", [](NewWindowSettings &s) { s.filter_expr = "CITY = 'LEEDS'"; });
    ASSERT_NE(w, nullptr);
    std::vector<int32_t> expected;
    // Of the 15 odd numbers up to 30, 13 remain.
    for (int32_t r = 1; r <= 30; r += 2)
        if (r != 5 && r != 29) expected.push_back(r);
    EXPECT_EQ(records(w), expected);
    EXPECT_EQ(state(w).bottom_recno, 27);
    EXPECT_EQ(state(w).record_count, 30);  // the scroll bar stands for all records
}

TEST_F(DisplayTest, ColumnsTakeTheWiderOfFieldAndNamePlusSpacing) {
    make_people(2);
    DataWindow *w = open("people");
    ASSERT_NE(w, nullptr);
    const WindowState &s = state(w);
    // NAME 20, CITY 12, AMOUNT 8 (name 6), BORN 8 (shown in up to 10:
    // MM/DD/YYYY), ACTIVE 1 (name 6).
    EXPECT_EQ(s.col_widths, (std::vector<int16_t>{23, 15, 11, 13, 9}));
    // A column's text starts one cell inside the column, after the widths of the columns before
    // it. In cells that gives 1, 24, 39, 50 and 63; col_x holds the same positions in pixels.
    const int cell = app().cell_width;
    std::vector<int16_t> x;
    int running = 0;
    for (int16_t width : s.col_widths) {
        x.push_back(static_cast<int16_t>(running + cell));
        running += width * cell;
    }
    EXPECT_EQ(s.col_x, x);
    // total_width is counted in character cells, 71 here, unlike col_x. Mixing the two units would
    // misplace everything that depends on them.
    EXPECT_EQ(s.total_width, 23 + 15 + 11 + 13 + 9);
    EXPECT_FALSE(surface().menu_enabled.count(wcmd::memo));  // no memo field
    EXPECT_EQ(surface().menu_enabled[wcmd::find_next], false);
}

TEST_F(DisplayTest, PaintShowsHeadingsValuesAndTheSelectionBand) {
    kvtest::make_table(path("people.dbf"), kvtest::person_fields(),
                       {{"Smith Anna", "Leeds", "   12.50", "19991231", "T"},
                        {"Jones Bob", "York", "   -3.00", "20240229", "F"}});
    // The window is closed and opened anew for each setting. The sample values contain neither
    // "name" nor "NAME", so a match can come only from a heading.
    for (bool lower : {true, false}) {
        SCOPED_TRACE(lower);
        app().lowercase_display = lower;
        DataWindow *w = open("people");
        ASSERT_NE(w, nullptr);
        ScriptedDataSurface &screen = surface();
        // invalidate() asks for a repaint and pump() carries it out; screen.painted must not be
        // read before both have run.
        screen.invalidate();
        screen.pump();
        const PaintList &list = screen.painted;
        const WindowState &s = state(w);
        const int cell = app().cell_width, h = app().font_height;
        EXPECT_NE(find_text(list, lower ? "name" : "NAME"), nullptr);
        EXPECT_EQ(find_text(list, lower ? "NAME" : "name"), nullptr);
        EXPECT_NE(find_text(list, lower ? "smith anna" : "Smith Anna"), nullptr);
        // Dates as MM/DD/YY in the 1900s, else MM/DD/YYYY; numbers
        // right-aligned at the field width + 1 cell.
        EXPECT_NE(find_text(list, "12/31/99"), nullptr);
        EXPECT_NE(find_text(list, "02/29/2024"), nullptr);
        // A right-aligned text has its right edge at x1. AMOUNT starts at cell 39 and is 8 wide,
        // so the edge is at cell 39 + 9 = 48, one cell short of the column's end at 49.
        const PaintOp *amount = find_text(list, "12.50");
        ASSERT_NE(amount, nullptr);
        EXPECT_TRUE(amount->right_aligned);
        EXPECT_EQ(amount->x1, s.col_x[2] + (8 + 1) * cell);
        // The rows begin at 1.8 font heights, cut to whole pixels: 28 for a height of 16. The
        // heading boxes end at 1.5 heights, or 24, which leaves a small gap between them.
        EXPECT_EQ(amount->y1, static_cast<int>(h * 1.8));
        // Heading boxes filled red with the dark red shadow; the band inverted
        // over the first row.
        int boxes = 0, shadows = 0, inverts = 0;
        // Five columns give five boxes, with two shadow lines to a box. A single inverted band
        // must remain, since inverting the same row twice would restore its colours and make the
        // selection vanish.
        for (const PaintOp &op : list.ops()) {
            if (op.kind == PaintOp::box_op && op.color == kRed) ++boxes;
            if (op.kind == PaintOp::line_op && op.width == 2 && op.color == rgb(128, 0, 0))
                ++shadows;
            if (op.kind == PaintOp::invert_op) {
                ++inverts;
                const int top = static_cast<int>(h * 1.8);
                // The band covers the full width of the window, also beyond the last column, and
                // is one row high: the font height plus the external leading above and below.
                EXPECT_EQ(op.rect,
                          (PixelRect{0, top, screen.width, top + h + 2 * app().external_leading}));
            }
        }
        EXPECT_EQ(boxes, 5);
        EXPECT_EQ(shadows, 10);
        EXPECT_EQ(inverts, 1);
        // The last box reaches the right edge.
        for (auto it = list.ops().rbegin(); it != list.ops().rend(); ++it) {
            // The operations are in painting order, so going backwards the first box met is that
            // of the last column. The loop stops there, as the other boxes end at their own
            // columns.
            if (it->kind != PaintOp::box_op) continue;
            EXPECT_EQ(it->rect.right, screen.width);
            EXPECT_EQ(it->rect.bottom, static_cast<int>(h * 1.5));
            break;
        }
        w->close();
    }
}

// A heading's text is drawn twice: on red the white goes on top, one pixel
// up and left, the black below it its shadow; on a light heading the black
// goes on top of the white.
TEST_F(DisplayTest, HeadingTextReadsOnDarkAndLightHeadings) {
    make_people(2);
    DataWindow *w = open("people");
    ASSERT_NE(w, nullptr);
    for (Rgb heading : {kRed, rgb(0, 255, 0), kLightGray}) {
        SCOPED_TRACE(heading);
        // The colour is written straight into the live window state, so one window serves all
        // three cases; the repaint below picks it up.
        state(w).head_color = heading;
        ScriptedDataSurface &screen = surface();
        screen.invalidate();
        screen.pump();
        // Colours are gathered in painting order. What is painted later covers what came before,
        // so the last entry is the colour the user reads.
        std::vector<Rgb> drawn;
        for (const PaintOp &op : screen.painted.ops())
            if (op.kind == PaintOp::text_op && op.text == "name") drawn.push_back(op.color);
        const std::vector<Rgb> expected =
            heading == kRed ? std::vector<Rgb>{kBlack, rgb(255, 255, 255)}
                            : std::vector<Rgb>{rgb(255, 255, 255), kBlack};
        EXPECT_EQ(drawn, expected);
    }
    w->close();
}

TEST_F(DisplayTest, HeadingShadesAndViewColours) {
    struct Case {
        Rgb heading, shade;
    };
    const Case shades[] = {
        {rgb(255, 255, 255), rgb(128, 128, 128)}, {rgb(0, 0, 0), rgb(128, 128, 128)},
        {rgb(255, 0, 0), rgb(128, 0, 0)},         {rgb(0, 255, 0), rgb(0, 128, 0)},
        {rgb(0, 0, 255), rgb(0, 0, 128)},         {rgb(255, 255, 0), rgb(128, 128, 0)},
        {rgb(0, 255, 255), rgb(0, 128, 128)},     {rgb(192, 192, 192), rgb(128, 128, 128)},
        {rgb(200, 100, 0), rgb(100, 50, 0)}};
    // A colour part is about halved, so 200, 100, 0 becomes 100, 50, 0 and 255 becomes 128. Black
    // and light gray do not follow this: halving would leave black without a visible shadow and
    // turn 192 into 96, but both get the middle gray 128.
    for (const Case &c : shades) EXPECT_EQ(heading_shade(c.heading), c.shade) << c.heading;
    // White text reads on red and blue headings only.
    for (const char *word : {"red   ", "blue  "}) EXPECT_FALSE(light_heading(color_of_word(word))) << word;
    for (const char *word : {"green ", "yellow", "cyan  ", "gray  "})
        EXPECT_TRUE(light_heading(color_of_word(word))) << word;
    // Words may come padded with blanks to six characters or without padding, as "gray" does
    // below.
    EXPECT_EQ(color_of_word("blue  "), rgb(0, 0, 255));
    EXPECT_EQ(color_of_word("yellow"), rgb(255, 255, 0));
    EXPECT_EQ(color_of_word("gray"), rgb(192, 192, 192));
    // A blank or unknown word is not an error: it falls back to red.
    EXPECT_EQ(color_of_word("      "), kRed);
    EXPECT_EQ(color_of_word("purple"), kRed);
}

TEST_F(DisplayTest, ViewColumnsComeFromKvtabfld) {
    make_people(4);
    // The key is the table name padded to 8 characters followed by the view name padded to 6. The
    // last row belongs to another view of the same table and must not add a fourth column.
    kvtest::make_dictionary_table(
        dir.string(), dict::Table::tabfld,
        {{"PEOPLE  MAIN  ", "001", "Who", "NAME", "F"},
         {"PEOPLE  MAIN  ", "002", "Where and when", "TRIM(CITY)+'/'+DTOC(BORN)", "X"},
         {"PEOPLE  MAIN  ", "003", "Sum", "STR(AMOUNT,8,2)", "X"},
         {"PEOPLE  OTHER ", "001", "Other", "CITY", "F"}});
    DataWindow *w = open("people", "", [](NewWindowSettings &s) { s.view_name = "MAIN"; });
    ASSERT_NE(w, nullptr);
    const WindowState &s = state(w);
    // The number of columns is asserted, not just expected, because the lines below index into
    // view_columns.
    ASSERT_EQ(s.view_col_count, 3);
    ASSERT_EQ(s.view_columns.size(), 3u);
    EXPECT_EQ(s.view_columns[1].heading, "Where and when");
    EXPECT_EQ(s.view_columns[1].kind, 'X');
    // NAME is 20 wide; the expression's result on the start record
    // ("LEEDS/MM/DD/YY") is as long as its heading; STR() gives 8.
    EXPECT_EQ(s.col_widths, (std::vector<int16_t>{20 + 3, 14 + 3, 8 + 3}));
    surface().invalidate();
    surface().pump();
    // The slash appears only in the result of the expression, so this finds the joined column. The
    // text is searched in lower case because the display lowers it.
    const PaintOp *where = find_text(surface().painted, "leeds/");
    ASSERT_NE(where, nullptr);
    EXPECT_FALSE(where->right_aligned);
    const PaintOp *sum = find_text(surface().painted, kvtest::person(1)[2]);
    ASSERT_NE(sum, nullptr);
    EXPECT_TRUE(sum->right_aligned);  // a STR() column is a number
    // kvtabfld was closed again.
    EXPECT_LT(d4ref(path("kvtabfld.dbf").c_str()), 0);
}

TEST_F(DisplayTest, AViewWithoutColumnRowsShowsTheTableFields) {
    make_people(2);
    kvtest::make_dictionary_table(dir.string(), dict::Table::tabfld,
                                  {{"PEOPLE  OTHER ", "001", "Other", "CITY", "F"}});
    DataWindow *w = open("people", "", [](NewWindowSettings &s) { s.view_name = "MAIN"; });
    ASSERT_NE(w, nullptr);
    // The view name is cleared when no rows match it, so the window counts as a plain view of the
    // table with its five fields.
    EXPECT_EQ(state(w).win_view_name, "");
    EXPECT_EQ(state(w).col_widths.size(), 5u);
}

TEST_F(DisplayTest, AWindowWithoutRecordsIsEmptyAndStill) {
    make_people(10, true);
    // A start record of -1 means there is nothing to show, even though the table holds ten
    // records. The window must not go looking for them.
    DataWindow *w = open("people", "", {}, [] { return int32_t{-1}; });
    ASSERT_NE(w, nullptr);
    const WindowState &s = state(w);
    EXPECT_TRUE(records(w).empty());
    EXPECT_EQ(s.vscroll_max, 0);
    // Reset after opening, so that reads made while opening do not count. The check further down
    // also covers the scrolling, the click and the repaint.
    cursor::reset_count();
    for (NavigationKey k : {NavigationKey::down, NavigationKey::page_down, NavigationKey::end,
                            NavigationKey::up, NavigationKey::page_up, NavigationKey::home})
        w->key_down(k, false);
    w->vscroll(ScrollCode::line_down);
    w->vscroll(ScrollCode::thumb_position, 3);
    w->left_click(10, s.first_row_y + 2);
    surface().invalidate();
    surface().pump();
    EXPECT_TRUE(records(w).empty());
    EXPECT_EQ(cursor::records_read(), 0);
    // Headings are still there.
    EXPECT_NE(find_text(surface().painted, "name"), nullptr);
    // Over an index, typed characters find nothing to show either: no record
    // is sought or walked to.
    DataWindow *indexed = open("people", "pname", {}, [] { return int32_t{-1}; });
    ASSERT_NE(indexed, nullptr);
    cursor::reset_count();
    // Letters, a backspace and a digit are all tried. Each must leave the search text empty and
    // must not beep as a failed search.
    for (unsigned char c : std::string("ab\b7")) indexed->character(c);
    EXPECT_TRUE(records(indexed).empty());
    EXPECT_EQ(cursor::records_read(), 0);
    EXPECT_EQ(app().quick_search_text(), "");
    EXPECT_TRUE(platform.events_starting("beep").empty());
}

TEST_F(DisplayTest, AWindowTallerThanTheRowTableGrowsIt) {
    make_people(100);
    opener.height = 1000;  // (1000 - 20) / 18 = 54 rows
    DataWindow *w = open("people");
    ASSERT_NE(w, nullptr);
    const WindowState &s = state(w);
    EXPECT_EQ(s.page_rows, 54);
    ASSERT_GT(s.rows.size(), 54u);
    // Each slot of the enlarged table is filled, including those beyond the 54 full rows of the
    // page.
    EXPECT_EQ(records(w).size(), s.rows.size());
    // The selection walks down the whole page and then scrolls.
    for (int i = 0; i < 53; ++i) w->key_down(NavigationKey::down, false);
    surface().pump();
    EXPECT_EQ(selected(w), 53);
    w->key_down(NavigationKey::down, false);
    EXPECT_EQ(records(w).front(), 2);
    w->key_down(NavigationKey::end, false);
    // The last page ends with record 100, so it starts at 47.
    EXPECT_EQ(records(w).front(), 100 - 54 + 1);
    EXPECT_EQ(s.rows[selected(w)].record, 100);
    w->key_down(NavigationKey::page_up, false);
    w->key_down(NavigationKey::home, false);
    EXPECT_EQ(records(w).front(), 1);
}

TEST_F(DisplayTest, FocusAndTheFirstClick) {
    make_people(10);
    DataWindow *w = open("people");
    ASSERT_NE(w, nullptr);
    const WindowState &s = state(w);
    // Two pixels into row 3. Rows count from 0 and records from 1, so a hit there selects record
    // 4.
    const int row3 = s.first_row_y + 3 * w->row_pitch() + 2;
    // Losing the focus arms the rule that the next click in the client area only activates the
    // window. The selection must survive that click.
    w->focus_lost();
    EXPECT_EQ(s.active, 0);
    w->left_click(5, row3);  // only activates
    EXPECT_EQ(selected(w), 0);
    EXPECT_EQ(s.active, 1);
    w->left_click(5, row3);
    EXPECT_EQ(selected(w), 3);
    EXPECT_EQ(s.last_action, kMovedByClick);
    EXPECT_NE(bars().message().find("Record 4 of 10"), std::string::npos);
    // Below the last record nothing is chosen, and between the headings
    // and the rows neither (a click on a heading orders by its column).
    w->left_click(5, s.first_row_y + 12 * w->row_pitch());
    w->left_click(5, w->heading_band() + 1);
    EXPECT_EQ(selected(w), 3);
    // A click on the frame or a scroll bar makes the window active at once.
    w->focus_lost();
    // The click outside the client area uses up the activation, so the next click selects at once
    // and moves the selection from row 3 to 0.
    w->non_client_click();
    w->left_click(5, s.first_row_y + 1);
    EXPECT_EQ(selected(w), 0);
}

TEST_F(DisplayTest, ClosingKeepsSharedFilesAndUndoesTheJoin) {
    make_people(5);
    DataWindow *first = open("people");
    ASSERT_NE(first, nullptr);
    const int16_t table = state(first).table_ref;
    // A second window over the same table, as open-by-name would reuse it.
    WindowOpening opening;
    // The second window borrows the first one's table reference instead of opening the file again.
    // Closing it must therefore leave the table open for as long as the first window uses it.
    opening.settings.table_ref = table;
    opening.settings.index_ref = -1;
    opening.start_record = 1;
    const WindowId second_id =
        open_data_window(kJoinWindowClass, kJoinCaption, first->id(), opening);
    ASSERT_NE(second_id, 0u);
    DataWindow *second = data_window(second_id);
    // Kept by reference because it is read after both windows are closed. It is taken from the
    // opener's list, as a second window has been opened since.
    ScriptedDataSurface &first_surface = *opener.opened[0].surface;
    // Make them parent and child.
    state(first).join_child = second_id;
    state(first).joined = 1;
    state(second).join_parent = first->id();
    state(second).joined = 1;
    second->close();
    // After close() the window is looked up by its id; the pointer must not be used again.
    EXPECT_EQ(app().windows.lock(second_id), nullptr);
    EXPECT_EQ(state(first).join_child, 0u);
    EXPECT_EQ(state(first).joined, 0);
    EXPECT_TRUE(first_surface.menu_enabled[wcmd::join]);
    // d4ref gives a negative number once a file is no longer open, so the two checks show the
    // table outliving the second window but not the first.
    EXPECT_GE(d4ref(path("people.dbf").c_str()), 0);  // still used by the first
    first->close();
    EXPECT_LT(d4ref(path("people.dbf").c_str()), 0);
    EXPECT_TRUE(first_surface.destroyed);
}

TEST_F(DisplayTest, DoubleClicksAndEnter) {
    make_people(3);
    DataWindow *w = open("people");
    ASSERT_NE(w, nullptr);
    struct Case {
        int16_t kind;
        WindowId join_parent;
        bool field_edit;
        const char *message;
    };
    // Each of the first three cases sets a single obstacle, so each message has one cause. The
    // last has none and gets as far as the field editor itself.
    const Case cases[] = {{kStructureWindow, 0, false, "Error Number: 1164"},
                          {kDataWindow, 0x10, false, "Error Number: 1165"},
                          {kDataWindow, 0, true, "Error Number: 1166"},
                          {kDataWindow, 0, false, "Field Edit is not available yet."}};
    for (const Case &c : cases) {
        // Clears the boxes of the case before, so that a missing message cannot be hidden by an
        // old one.
        platform.clear();
        state(w).window_kind = c.kind;
        state(w).join_parent = c.join_parent;
        app().field_edit_active = c.field_edit;
        w->double_click(10, 40);
        ASSERT_FALSE(platform.boxes.empty()) << c.message;
        EXPECT_EQ(platform.boxes.back().text.rfind(c.message, 0), 0u) << platform.boxes.back().text;
    }
    state(w).join_parent = 0;
    app().field_edit_active = false;
    int updates = 0;
    // The handler holds references to locals of this test, so it must not be called once the test
    // has ended. Enter runs the Update command with its own window in the context.
    commands().add(wcmd::update, [&](CommandContext &c) {
        EXPECT_EQ(c.data_window, w);
        EXPECT_EQ(c.window, w->id());
        ++updates;
        return Changed::nothing;
    });
    w->enter_key();
    EXPECT_EQ(updates, 1);
}

TEST_F(DisplayTest, AnEmptyTableAsksForAFirstRecordOrCloses) {
    make_people(0);
    int adds = 0;
    // The handler closes the window while open() is still at work. Opening must notice this and
    // return null rather than go on with a window that is gone.
    commands().add(wcmd::add, [&](CommandContext &c) {
        ++adds;
        EXPECT_EQ(c.data_window->start_record(), -1);
        c.data_window->close();  // the form was cancelled
        return Changed::nothing;
    });
    EXPECT_EQ(open("people"), nullptr);
    EXPECT_EQ(adds, 1);
    EXPECT_EQ(app().windows.count(), 0);
    // Removed so that the second attempt finds no Add command; the handler would otherwise run
    // again.
    commands().remove(wcmd::add);
    // Without the Add command the window says so and closes.
    EXPECT_EQ(open("people"), nullptr);
    ASSERT_FALSE(platform.boxes.empty());
    EXPECT_EQ(platform.boxes.back().text, "Add is not available yet.");
    EXPECT_LT(d4ref(path("people.dbf").c_str()), 0);
}

TEST_F(DisplayTest, TheThirtyThirdWindowIsRefused) {
    make_people(2);
    NewWindowSettings filler;
    // Registers bare entries without real windows to fill all 32 places. The ids only have to be
    // distinct and not zero.
    for (WindowId w = 1; w <= 32; ++w) ASSERT_TRUE(app().windows.register_window(w * 16, filler));
    EXPECT_EQ(open("people"), nullptr);
    ASSERT_FALSE(platform.boxes.empty());
    EXPECT_EQ(platform.boxes.back().text.rfind("Error Number: 1150", 0), 0u);
    // The refusal must not leave the table open behind it.
    EXPECT_LT(d4ref(path("people.dbf").c_str()), 0);
}

}  // namespace
}  // namespace kv::app

namespace kv::app {
namespace {

// Tests that need no shared helpers: they either compute places without a window or write their
// own tables.
class DisplayMoreTest : public kvtest::WindowTest {};

// With a cell width of 8 the normal window comes to x 200, y 96, width 796 and height 580, the
// join window to 152, 116, 844 and 560. The side frames are taken off the width, and the shift is
// taken off the size so that the window ends with its owner.
TEST_F(DisplayMoreTest, PlacementRelativeToTheOwner) {
    OwnerGeometry owner;
    owner.left = 100;
    owner.top = 50;
    owner.outer_width = 900;
    owner.client_height = 600;
    owner.frame_width = 4;
    owner.frame_height = 4;
    owner.caption_height = 22;
    owner.menu_height = 20;
    // 12 cells right and one menu height down; a join window 6 cells and two.
    EXPECT_EQ(data_window_place(owner, 8, false),
              (WindowPlace{100 + 4 + 96, 50 + 4 + 22 + 20, 900 - 8 - 96, 600 - 20}));
    EXPECT_EQ(data_window_place(owner, 8, true),
              (WindowPlace{100 + 4 + 48, 50 + 4 + 22 + 40, 900 - 8 - 48, 600 - 40}));
    owner.outer_width = 50;
    // 50 - 8 - 96 would be -54; a width below zero is held at 0.
    EXPECT_EQ(data_window_place(owner, 8, false).width, 0);
}

// Windows cascade from the one opened last; a join window goes beside its
// parent, never over it.
TEST_F(DisplayMoreTest, WindowsCascadeAndJoinWindowsStayClearOfTheirParent) {
    const WindowPlace standard{200, 100, 800, 500};
    EXPECT_EQ(cascaded_place(standard, nullptr, 26, 1920, 1080), standard);
    const WindowPlace last{200, 100, 800, 500};
    EXPECT_EQ(cascaded_place(standard, &last, 26, 1920, 1080), (WindowPlace{226, 126, 800, 500}));
    // Near the screen's edge the window gets smaller, then starts over.
    const WindowPlace low{200, 700, 800, 300};
    // The size comes from the standard place, not from the last window: 1080 - 726 leaves 354 of
    // the standard 500, although the last window was 300 high. One step from 850 leaves only 204,
    // which is too little, so the cascade starts again.
    EXPECT_EQ(cascaded_place(standard, &low, 26, 1920, 1080), (WindowPlace{226, 726, 800, 354}));
    const WindowPlace lower{200, 850, 800, 300};
    EXPECT_EQ(cascaded_place(standard, &lower, 26, 1920, 1080), standard);

    // Rectangles that only touch do not overlap. This matters because the child is placed exactly
    // on the parent's lower or right edge.
    const auto overlap = [](const WindowPlace &a, const WindowPlace &b) {
        return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
               b.y < a.y + a.height;
    };
    // The child needs 300 by 200. The first parent leaves room both below and to the right, and
    // below is preferred. The second leaves only 80 below but 1020 to the right. The third leaves
    // 20 and 80, so the parent itself has to give way.
    struct Case {
        WindowPlace parent;
        const char *where;
    } cases[] = {{{100, 50, 800, 400}, "below"},
                 {{100, 400, 800, 600}, "right"},
                 {{0, 0, 1900, 1000}, "split"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.where);
        const JoinPlaces j = join_places(c.parent, 1920, 1080, 300, 200);
        EXPECT_FALSE(overlap(j.parent, j.child));
        EXPECT_GE(j.child.width, 300);
        EXPECT_GE(j.child.height, 200);
        EXPECT_LE(j.child.x + j.child.width, 1920);
        EXPECT_LE(j.child.y + j.child.height, 1080);
        EXPECT_EQ(j.parent_moved, std::string(c.where) == "split");
        if (std::string(c.where) == "below") EXPECT_EQ(j.child.y, c.parent.y + c.parent.height);
        if (std::string(c.where) == "right") EXPECT_EQ(j.child.x, c.parent.x + c.parent.width);
    }
}

TEST_F(DisplayMoreTest, ClientSizeLeavesTheFrameIncludingAThickerBottomBorder) {
    OwnerGeometry owner;
    owner.outer_width = 900;
    owner.client_height = 600;
    owner.frame_width = owner.frame_height = 1;
    owner.caption_height = 19;
    owner.menu_height = 20;
    const WindowPlace outer = data_window_place(owner, 8, false);
    // Without a known bottom border it is as thick as the sides.
    EXPECT_EQ(data_window_client(outer, owner).height, outer.height - 19 - 2);
    // A window manager's resize handle below the client area: the window's
    // outer bottom still ends where the owner's bars begin.
    owner.frame_bottom = 6;
    // Of the outer height of 580 the caption takes 19, the top border 1 and the bottom border 6,
    // which leaves 554. With equal borders it was 559.
    const WindowPlace client = data_window_client(outer, owner);
    EXPECT_EQ(client.width, outer.width - 2);
    EXPECT_EQ(outer.y + 19 + 1 + client.height + 6, outer.y + outer.height);
    // The client's size is reduced, but its x and y remain those of the outer corner.
    EXPECT_EQ(client.x, outer.x);
    EXPECT_EQ(client.y, outer.y);
}

TEST_F(DisplayMoreTest, BeginAndEndConditionsBoundTheWalks) {
    kvtest::make_table(path("people.dbf"), kvtest::person_fields(), kvtest::people(90),
                       path("pname.ntx"), "UPPER(NAME)");
    // The BROWNs only: the view begins after the A names and ends at C.
    DataWindow *w = open(
        "people", "pname",
        [](NewWindowSettings &s) {
            // Here bof_expr is true for records before the view and eof_expr for records behind
            // it. A walk that meets either must stay on the last record inside.
            s.bof_expr = "UPPER(NAME) < 'B'";
            s.eof_expr = "UPPER(NAME) >= 'C'";
        },
        [] {
            d4seek_str("B");
            return d4recno();
        });
    ASSERT_NE(w, nullptr);
    // A copy of the records as first shown, so that later walks can be compared with it.
    const std::vector<int32_t> shown = records(w);
    ASSERT_EQ(shown.size(), 5u);  // 90 people: five BROWNs
    for (int32_t r : shown) EXPECT_EQ(field_of(w, r, "NAME").substr(0, 5), "BROWN");
    // Up on the first BROWN meets the begin condition and stays.
    w->key_down(NavigationKey::up, false);
    // The scroll bar must respect the same limit as the key.
    w->vscroll(ScrollCode::line_up);
    EXPECT_EQ(records(w), shown);
    EXPECT_EQ(selected(w), 0);
    // Down at the last BROWN meets the end condition.
    for (int i = 0; i < 8; ++i) w->key_down(NavigationKey::down, false);
    EXPECT_EQ(state(w).rows[selected(w)].record, shown.back());
    EXPECT_EQ(records(w), shown);
}

TEST_F(DisplayMoreTest, HelpModeCommandsAndClosingWithAMemoEditor) {
    kvtest::make_table(path("notes.dbf"),
                       {kvtest::field("TITLE", 'C', 10), kvtest::field("TEXT", 'M', 10)},
                       {{"one"}});
    DataWindow *w = open("notes");
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(surface().menu_enabled[wcmd::memo]);  // a memo field
    struct Case {
        int command;
        const char *event;
    };
    for (const Case &c : {Case{wcmd::update, "help context kvhelp.hlp 200"},
                          Case{wcmd::join, "help context kvhelp.hlp 240"},
                          Case{wcmd::struct_print, "help context kvhelp.hlp 401"}}) {
        // Set again in each turn because a command uses the mode up: it opens the help instead of
        // running and switches the mode off.
        app().context_help = true;
        platform.clear();
        w->command(c.command);
        EXPECT_FALSE(app().context_help);
        EXPECT_EQ(platform.events_starting("help").back(), c.event);
    }
    app().context_help = true;
    // A number without a help entry gives an error box instead of opening some other topic.
    w->command(999);
    ASSERT_FALSE(platform.boxes.empty());
    EXPECT_EQ(platform.boxes.back().text.rfind("Error Number: 1142", 0), 0u);
    // Outside help mode an unknown command of the menus says so.
    w->command(wcmd::print);
    EXPECT_EQ(platform.boxes.back().text, "Print is not available yet.");
    // A memo editor keeps the window open.
    state(w).memo_open = 1;
    // A refused close leaves the window and its surface intact, so the same pointer can be used
    // again. After the close that succeeds below, only the surface is looked at.
    EXPECT_FALSE(w->request_close());
    EXPECT_EQ(platform.boxes.back().text, "Terminate memo edit first!");
    EXPECT_FALSE(surface().destroyed);
    state(w).memo_open = 0;
    EXPECT_TRUE(w->request_close());
    EXPECT_TRUE(surface().destroyed);
    EXPECT_LT(d4ref(path("notes.dbf").c_str()), 0);
}

TEST_F(DisplayMoreTest, MenuHelpInTheMessageBar) {
    kvtest::make_table(path("people.dbf"), kvtest::person_fields(), kvtest::people(3));
    DataWindow *w = open("people");
    ASSERT_NE(w, nullptr);
    // A popup is recognised by its label, including the ampersand, while a single item goes by its
    // command number.
    w->menu_popup_highlighted("&Edit");
    EXPECT_EQ(bars().message(), "Record operations...");
    w->menu_popup_highlighted("&Query");
    EXPECT_EQ(bars().message(), "Commands and searches...");
    w->menu_item_highlighted(wcmd::search);
    EXPECT_EQ(bars().message(), "Search the database for a defined value");
    // Closing the menu brings back the line about the selected record in place of the help text.
    w->menu_closed();
    EXPECT_NE(bars().message().find("Record 1 of 3"), std::string::npos);
}

}  // namespace
}  // namespace kv::app
