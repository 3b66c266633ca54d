// The typed-value rules shared by the record form and the field edit, the
// form generator and page layout, the search matcher and the filter check.
#include <gtest/gtest.h>

#include <ctime>

#include "core/app_state.h"
#include "forms/field_edit.h"
#include "forms/field_rules.h"
#include "forms/form_layout.h"
#include "forms/record_search.h"
#include "forms_test_support.h"

namespace {

using namespace kv::app::forms;

// The layout is exactly as wide as the field. Surplus decimals are cut, not rounded: 12.7 in
// N(4,0) gives "  12". Missing ones are filled with zeros, a missing integer part becomes 0, and
// an empty text is stored as zero.
TEST(NumberLayout, RightAlignsCutsDecimalsAndDropsThePlus) {
    struct Case {
        const char *text;
        int width, decimals;
        const char *stored;
    } cases[] = {
        {"12.345", 6, 2, " 12.34"}, {"-5", 6, 2, " -5.00"}, {"", 6, 2, "  0.00"},
        {"+7.5", 6, 2, "  7.50"},   {"12.7", 4, 0, "  12"}, {".5", 6, 2, "  0.50"},
        {"-1.25", 8, 3, "  -1.250"}, {"42", 2, 0, "42"},    {"", 3, 0, "  0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(number_layout(c.text, c.width, c.decimals), c.stored)
            << c.text << " in N(" << c.width << "," << c.decimals << ")";
}

TEST(FieldRules, OkChecksDatesLogicalsAndNumbers) {
    // Each row gives a text and what OK makes of it. A second sign is reported as one too many
    // wherever it stands, so "+-1" differs from "1-2", whose single sign is in the wrong place. An
    // empty date is valid but rewritten as the blank date text, whereas an empty logical is left
    // as it is.
    struct Case {
        char type;
        int width, decimals;
        const char *text;
        int message;             // 0 valid
        const char *replacement;  // nullptr: the text stays
    } cases[] = {
        {'D', 8, 0, "02/29/92", 0, nullptr},
        {'D', 8, 0, "12/31/99", 0, nullptr},
        {'D', 8, 0, "02/30/91", msg::no_such_date, nullptr},
        // 1991 has no 29 February: storing it would give other programs a
        // date that does not exist.
        {'D', 8, 0, "02/29/91", msg::no_such_date, nullptr},
        {'D', 8, 0, "04/31/91", msg::no_such_date, nullptr},
        {'D', 8, 0, "13/01/91", msg::no_such_date, nullptr},
        {'D', 8, 0, "00/10/91", msg::no_such_date, nullptr},
        {'D', 8, 0, "1/1/91", msg::date_format, nullptr},
        {'D', 8, 0, "07/04/202", msg::date_format, nullptr},
        {'D', 8, 0, "07/04/2026", 0, nullptr},
        {'D', 8, 0, "01/ 2/91", msg::date_format, nullptr},
        {'D', 8, 0, "", 0, kBlankDateText},
        {'D', 8, 0, "  /  /  ", 0, kBlankDateText},
        {'L', 1, 0, "T", 0, nullptr},
        {'L', 1, 0, "", 0, nullptr},
        {'L', 1, 0, "x", msg::logical_values, kLogicalFalse},
        {'N', 6, 2, "-12.5", 0, nullptr},
        {'N', 6, 2, "", 0, nullptr},
        {'N', 6, 2, "1-2", msg::sign_first, nullptr},
        {'N', 6, 2, "--1", msg::too_many_signs, nullptr},
        {'N', 6, 2, "--", msg::too_many_signs, nullptr},
        {'N', 6, 2, "+-1", msg::too_many_signs, nullptr},
        {'N', 6, 2, "1.2.3", msg::too_many_decimals, nullptr},
        {'N', 6, 2, "1a", msg::numbers_only, nullptr},
        {'C', 4, 0, "any?", 0, nullptr},
    };
    for (const Case &c : cases) {
        const OkCheck check = ok_check({c.type, c.width, c.decimals}, c.text);
        EXPECT_EQ(check.message, c.message) << c.type << " '" << c.text << "'";
        // The flag is checked by itself, since a text that has to stay must not be replaced even
        // by an equal or empty one.
        EXPECT_EQ(check.replace, c.replacement != nullptr) << c.type << " '" << c.text << "'";
        if (c.replacement) EXPECT_EQ(check.replacement, c.replacement) << c.text;
    }
}

// Dates of any century: shown so that no date stands for two days, typed
// with two or four digits, a two-digit year placed by the date the field
// held or else by the year window.
TEST(DateText, ShownWithFourDigitsOutsideTheNineteenHundreds) {
    // Two digits on display mean the 1900s and nothing else. So 19240315 shows as 03/15/24 while
    // 20240315 needs all four digits of its year; with two, both days would look the same.
    struct Case {
        const char *stored, *shown;
    } cases[] = {
        {"19240315", "03/15/24"},   {"20240315", "03/15/2024"}, {"12180101", "01/01/1218"},
        {"20991231", "12/31/2099"}, {"19000101", "01/01/00"},   {"        ", kBlankDateText},
        {"", kBlankDateText},
    };
    // Both functions are held to the same table, so the form's display cannot drift from the
    // general date text.
    for (const Case &c : cases) {
        EXPECT_EQ(kv::app::shown_date(c.stored), c.shown) << c.stored;
        EXPECT_EQ(display_text({'D', 8}, c.stored), c.shown) << c.stored;
    }
}

TEST(DateText, TypedYearsByTheHeldDateOrTheWindow) {
    using kv::app::TypedDate;
    // A four-digit year is taken as typed. Two digits take the century of the held date, and the
    // window counts only when none is held: with an end of 2047, 47 is 2047 and 48 is 1948. The
    // century is settled before the calendar check, so 02/29/00 fails beside a date of 1924, as
    // 1900 was no leap year, and passes as 2000 without one.
    struct Case {
        const char *typed, *held;
        // The last year that two digits may mean; the window covers the hundred years up to it.
        int window_end;
        TypedDate::Kind kind;
        const char *stored;
    } cases[] = {
        {"03/15/24", "", 2047, TypedDate::date, "20240315"},
        {"03/15/48", "", 2047, TypedDate::date, "19480315"},
        {"03/15/47", "", 2047, TypedDate::date, "20470315"},
        {"03/15/24", "", 2000, TypedDate::date, "19240315"},
        {"03/15/24", "19240315", 2047, TypedDate::date, "19240315"},
        {"03/15/25", "20240315", 1999, TypedDate::date, "20250315"},
        {"01/02/18", "12180101", 2047, TypedDate::date, "12180102"},
        {"07/04/2026", "", 2047, TypedDate::date, "20260704"},
        {"01/01/1218", "20240315", 2047, TypedDate::date, "12180101"},
        {"02/29/2000", "", 2047, TypedDate::date, "20000229"},
        {"02/29/1900", "", 2047, TypedDate::no_such_day, ""},
        {"02/29/00", "19240315", 2047, TypedDate::no_such_day, ""},  // 1900
        {"02/29/00", "", 2047, TypedDate::date, "20000229"},
        {"02/30/99", "", 2047, TypedDate::no_such_day, ""},
        {"00/01/2024", "", 2047, TypedDate::no_such_day, ""},
        {"01/01/0000", "", 2047, TypedDate::no_such_day, ""},
        {"07/04/202", "", 2047, TypedDate::malformed, ""},
        {"7/4/2026", "", 2047, TypedDate::malformed, ""},
        {"07-04-26", "", 2047, TypedDate::malformed, ""},
        {"  /  /  ", "20240315", 2047, TypedDate::blank, "        "},
    };
    for (const Case &c : cases) {
        const TypedDate date = kv::app::read_typed_date(c.typed, c.held, c.window_end);
        EXPECT_EQ(date.kind, c.kind) << c.typed << " held " << c.held;
        // For a malformed text or a day that does not exist, the kind is all a caller may rely on,
        // so the stored text is not compared.
        if (c.kind == TypedDate::date || c.kind == TypedDate::blank)
            EXPECT_EQ(date.stored, c.stored) << c.typed << " held " << c.held;
    }
}

TEST(DateText, TheDefaultWindowEndsTwentyYearsAhead) {
    // Starts from the default state, in which the window end follows the clock and is not a set
    // year.
    kv::app::reset_app();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900.
    const int year = local.tm_year + 1900;
    EXPECT_EQ(kv::app::year_window_end(), year + kv::app::kYearWindowAhead);
    // A set year takes precedence over the clock. With the window ending in 1999, 24 can only be
    // 1924, and stored_text finds the window in the application state without being given it.
    kv::app::app().year_window_end = 1999;
    EXPECT_EQ(stored_text({'D', 8}, "03/15/24"), "19240315");
    // Puts the default back, as the display test below stores a two-digit year through the same
    // state.
    kv::app::reset_app();
}

TEST(FieldRules, NumbersTooLargeForTheFieldAreRefusedInsteadOfCut) {
    // Four integer positions in N(7,2): 1234.5 fits, 12345 would lose its 1.
    EXPECT_TRUE(ok_check({'N', 7, 2}, "1234.5").valid());
    // N(7,2) gives one position to the point and two to the decimals, which leaves four; 12345
    // needs five.
    const OkCheck check = ok_check({'N', 7, 2}, "12345");
    EXPECT_FALSE(check.valid());
    // This refusal has no message number and carries a text in note. A caller must therefore ask
    // valid(), as a message of 0 alone does not mean that the value was accepted.
    EXPECT_EQ(check.message, 0);
    EXPECT_EQ(check.note, kNumberTooLarge);
    EXPECT_TRUE(ok_check({'N', 4, 0}, "+123").valid());  // the plus takes no position
    // The minus is stored and takes a position, so four digits and the sign need five.
    EXPECT_FALSE(ok_check({'N', 4, 0}, "-1234").valid());
}

// Typing accepts anything that could still become valid, so an unfinished date or a lone sign
// passes. What can be judged only on the complete text is left to ok_check.
TEST(FieldRules, TypingChecksEveryCharacterSoFar) {
    EXPECT_EQ(typing_check('L', "x"), msg::logical_values);
    EXPECT_EQ(typing_check('L', "y"), 0);
    EXPECT_EQ(typing_check('D', "02/3"), 0);
    EXPECT_EQ(typing_check('D', "02-"), msg::date_format);
    EXPECT_EQ(typing_check('N', "--"), 0);  // refused only on OK
    // Exponents are not accepted, although common number parsers would read this as 100000.
    EXPECT_EQ(typing_check('N', "1e5"), msg::numbers_only);
    // Bytes above 0x7F must pass in character fields, whatever the sign of char on the platform.
    EXPECT_EQ(typing_check('C', "\xC3\xA9t\xC3\xA9"), 0);
}

// Display and storage have to fit together: what display_text makes of a stored value must get
// through OK untouched, even if the field is blank or was filled by another program.
TEST(FieldRules, DisplayTextByType) {
    EXPECT_EQ(display_text({'C', 6}, "ab    "), "ab");
    EXPECT_EQ(display_text({'C', 6}, "      "), "");
    EXPECT_EQ(display_text({'N', 6, 2}, "  1.50"), "1.50");
    // A blank number shows as zero with the field's decimals, so it reads the same as a stored
    // zero.
    EXPECT_EQ(display_text({'N', 6, 2}, "      "), "0.00");
    // A number another program stored left-aligned shows without its blanks,
    // so that the form's OK accepts it untouched.
    EXPECT_EQ(display_text({'N', 8, 2}, "333.09  "), "333.09");
    EXPECT_TRUE(ok_check({'N', 8, 2}, display_text({'N', 8, 2}, "333.09  ")).valid());
    EXPECT_EQ(display_text({'N', 4, 0}, "    "), "0");
    EXPECT_EQ(display_text({'L', 1}, " "), "N");
    EXPECT_EQ(display_text({'L', 1}, "T"), "T");
    EXPECT_EQ(display_text({'D', 8}, "19910215"), "02/15/91");
    // No held date is passed, so the year window decides: 91 is 1991 as long as the window ends
    // before 2091.
    EXPECT_EQ(stored_text({'D', 8}, "02/15/91"), "19910215");
    // The blank date text and an empty text both become eight blanks, so no slashes get into the
    // file.
    EXPECT_EQ(stored_text({'D', 8}, kBlankDateText), "        ");
    EXPECT_EQ(stored_text({'D', 8}, ""), "        ");
}

// ---- the generator and the page layout ----------------------------------------------

std::vector<kv::app::dict::FieldRow> rows_of(const std::vector<D4FIELD> &fields) {
    // Numbers the rows from 1, as the generator builds the control ids from the sequence: the
    // first field gets 2001 and the sixteenth 2016.
    auto rows = kvtest::field_rows(fields);
    int sequence = 0;
    for (auto &row : rows) row.sequence = ++sequence;
    return rows;
}

// The result is one flat list in which each page row is followed by its field rows. With fifteen
// fields to a page, the second page row is at index 16 and F16 at 17.
TEST(FormGenerator, SixteenFieldsMakeTwoPages) {
    std::vector<D4FIELD> fields;
    char name[11];
    for (int i = 1; i <= 16; ++i) {
        std::snprintf(name, sizeof name, "F%02d", i);
        fields.push_back(kvtest::field(name, 'C', 10));
    }
    const auto rows = generate_form_rows("WIDE    ", rows_of(fields), ScreenMetrics());
    ASSERT_EQ(rows.size(), 1u + 15u + 1u + 1u);
    const auto &page1 = rows[0], &page2 = rows[16];
    EXPECT_EQ(page1.id, 0);
    EXPECT_EQ(page1.caption, "Field Edit 1 of 2: WIDE");
    EXPECT_EQ(page1.form, "GENERIC  1");
    // The length counts controls: fifteen labels, fifteen edits and two buttons. The second page
    // has one label, one edit and the two buttons, hence 4.
    EXPECT_EQ(page1.length, 32);
    EXPECT_EQ(page1.picture, "2");
    // Fourteen units for each of the fifteen rows and 30 more for the page, 240 in all.
    EXPECT_EQ(page1.cy, 14 * 15 + 30);
    EXPECT_EQ(page2.caption, "Field Edit 2 of 2: WIDE");
    EXPECT_EQ(page2.form, "GENERIC  2");
    EXPECT_EQ(page2.length, 4);
    EXPECT_EQ(rows[17].field, "F16");
    // Ids run on across the pages while the vertical position starts again at 4, so an id
    // identifies a field in the whole form.
    EXPECT_EQ(rows[17].id, 2016);
    EXPECT_EQ(rows[17].y, 4);
    EXPECT_EQ(rows[15].y, 4 + 14 * 14);
    // Label column: "Field F01" is 9 characters.
    EXPECT_EQ(page1.decimals, 4 * 9 + 2);
    EXPECT_EQ(rows[1].x, 4 * 9 + 6);
    EXPECT_EQ(rows[1].style, kEditStyleText);
}

// The rows per page follow from the screen height. On the first screen the five fields share one
// page, giving 6 rows; on the second each field has a page to itself, giving 5 page rows and 5
// field rows.
TEST(FormGenerator, ALowScreenTakesFewerFieldsPerPage) {
    std::vector<D4FIELD> fields;
    for (const char *n : {"A", "B", "C", "D", "E"}) fields.push_back(kvtest::field(n, 'N', 5));
    ScreenMetrics low;
    // 8 x ((300 - 8 - 40) / 16) = 120 units: 8 rows of 14.
    low.screen_height = 300;
    auto rows = generate_form_rows("LOW     ", rows_of(fields), low);
    EXPECT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].caption, "Field Edit 1 of 1: LOW");
    // Far too low for a row still gives one field per page.
    low.screen_height = 40;
    rows = generate_form_rows("LOW     ", rows_of(fields), low);
    EXPECT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows[0].caption, "Field Edit 1 of 5: LOW");
}

// Memo fields get no row in a form, so the page row comes alone. It still counts its two buttons,
// and the layout has to cope with an empty field list by falling back on the minimum width.
TEST(FormGenerator, AllMemoTableGetsOnlyOkAndCancel) {
    const auto rows = generate_form_rows(
        "NOTES   ", rows_of({kvtest::field("TEXT", 'M', 10), kvtest::field("MORE", 'M', 10)}),
        ScreenMetrics());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].length, 2);
    const FormPageLayout page = page_layout(rows[0], {});
    ASSERT_EQ(page.controls.size(), 2u);
    EXPECT_EQ(page.controls[0].id, kOkButton);
    EXPECT_EQ(page.controls[1].id, kCancelButton);
    EXPECT_EQ(page.cx, kMinimumDialogWidth);
}

TEST(FormGenerator, PageLayoutPlacesLabelsEditsAndButtons) {
    const auto rows = generate_form_rows(
        "T       ", rows_of({kvtest::field("CODE", 'C', 2), kvtest::field("NAME", 'C', 20)}),
        ScreenMetrics());
    ASSERT_EQ(rows.size(), 3u);
    // Takes the page row and its field rows separately and builds a label and an edit for each
    // field, followed by the two buttons.
    const FormPageLayout page = page_layout(rows[0], {rows[1], rows[2]});
    EXPECT_EQ(page.caption, "Field Edit 1 of 1: T");
    ASSERT_EQ(page.controls.size(), 6u);
    const FormControl &label = page.controls[0];
    EXPECT_EQ(label.kind, ControlKind::label);
    // A label's id is derived from that of its edit by a fixed offset, so either can be found from
    // the other.
    EXPECT_EQ(label.id, 2001 - kLabelOffset);
    EXPECT_EQ(label.text, "Field CODE");
    EXPECT_EQ(label.y, 4 + 2);
    // The entries are pointers, so the page they come from has to stay alive while they are used.
    const auto edits = page.edits();
    ASSERT_EQ(edits.size(), 2u);
    // A width-2 field's edit is 4 units wider than 6 x 2 + 4.
    EXPECT_EQ(edits[0]->cx, 6 * 2 + 4 + 4);
    // The width wanted by the field and the limit for one edit meet here: 6 x 20 + 4 and 4 x 30 +
    // 6 - 2 are both 124.
    EXPECT_EQ(edits[1]->cx, std::min(6 * 20 + 4, 4 * 30 + 6 - 2));
    EXPECT_EQ(edits[0]->x, edits[1]->x);
    // The second row lies 14 units below the first, at 18, and an edit sits 2 units below the top
    // of its row.
    EXPECT_EQ(edits[1]->y, 18 + 2);
    EXPECT_EQ(edits[1]->cy, 10);
    const FormControl *ok = page.control(kOkButton);
    const FormControl *cancel = page.control(kCancelButton);
    ASSERT_TRUE(ok && cancel);
    // The two buttons are centred as a pair 90 units wide, with Cancel starting 50 units after OK.
    EXPECT_EQ(ok->x, (page.cx - 90) / 2);
    EXPECT_EQ(ok->y, page.cy - 18);
    EXPECT_EQ(cancel->x, ok->x + 50);
    EXPECT_EQ(next_page_name("GENERIC  1"), "GENERIC  2");
}

// ---- search and filter ------------------------------------------------------------

TEST(RecordSearch, MatchesInAnyCaseInsideAndAcrossFields) {
    // The search text is lowered once by the caller, while record_contains takes care of the
    // record's own case.
    const std::string lower = lower_text("SMith");
    EXPECT_EQ(lower, "smith");
    // A record is matched as one run of bytes. Blanks count like any other character, so SMI and
    // TH with padding between them do not make smith.
    const std::pair<const char *, bool> cases[] = {
        {" SMITH     LEEDS", true},
        {" Smith     YORK ", true},
        {" blacksmithYORK ", true},
        {" SMI       TH   ", false},
        {"*smith     YORK ", true},  // the deletion mark is part of the record
    };
    for (const auto &[record, found] : cases)
        EXPECT_EQ(record_contains(record, lower), found) << record;
    // The end of one field and the start of the next touch when the first is filled completely, so
    // a match may span both.
    EXPECT_TRUE(record_contains(" ab   cdYORK", "cdyo"));  // across a field boundary
    // The search text must follow the stored order, year first: 199102 finds 15 February 1991.
    EXPECT_TRUE(record_contains(" 19910215", "199102"));   // dates as stored
    EXPECT_FALSE(record_contains(" JONES", "smith"));
}

class FilterCheckTest : public kvtest::EngineTest {};

// Separates two refusals. An expression can be evaluated and still have a character or numeric
// result, or it cannot be evaluated at all, because a name is unknown or an operand is missing.
TEST_F(FilterCheckTest, RefusesWhatIsNotALogicalExpression) {
    kvtest::make_table(path("people.dbf"), kvtest::person_fields(), kvtest::people(3));
    ASSERT_GE(d4use(path("people.dbf").c_str()), 0);
    // Field names are resolved against the selected table, so one must be open with a current
    // record before a filter is checked.
    d4top();
    EXPECT_EQ(filter_check("AMOUNT > 99999"), 0);
    EXPECT_EQ(filter_check("CITY = \"LEEDS\" .AND. ACTIVE"), 0);
    EXPECT_EQ(filter_check("NAME"), msg::not_logical);
    EXPECT_EQ(filter_check("AMOUNT + 1"), msg::not_logical);
    errors.clear();
    EXPECT_EQ(filter_check("NOSUCHFIELD > 1"), msg::cannot_evaluate);
    EXPECT_EQ(filter_check("AMOUNT >"), msg::cannot_evaluate);
}

// ---- field edit geometry --------------------------------------------------------------

TEST(FieldEditPlace, ColumnUnderTheClickCountsTheScrollOffset) {
    // The arguments after the column starts are the scroll offset in cells, the width of a cell
    // and the x of the click. The offset is turned into pixels and added before the starts are
    // compared, and a start belongs to its own column, so 200 is already column 1.
    const std::vector<int16_t> col_x = {8, 200, 320};
    EXPECT_EQ(column_at(col_x, 0, 8, 3), 0);  // left of the first column
    EXPECT_EQ(column_at(col_x, 0, 8, 199), 0);
    EXPECT_EQ(column_at(col_x, 0, 8, 200), 1);
    EXPECT_EQ(column_at(col_x, 10, 8, 130), 1);  // 130 + 80 = 210
    // 100 + 30 x 8 = 340, past the third start at 320.
    EXPECT_EQ(column_at(col_x, 30, 8, 100), 2);
    // With no columns there is nothing to hit, and -1 must not be used as an index.
    EXPECT_EQ(column_at({}, 0, 8, 100), -1);
}

// The cases share one input and change it step by step, so each depends on the values left by the
// one before.
TEST(FieldEditPlace, PopupStaysOnTheScreen) {
    PlacementInput in;
    in.window_left = 100;
    in.window_top = 50;
    in.column_x = 16;
    in.column_cells = 30;
    in.row_top = 40;
    in.cell_width = 8;
    in.char_height = 10;
    in.menu_height = 20;
    in.screen_width = 1024;
    in.screen_height = 768;
    EditPlacement p = place_field_edit(in);
    // Window left 100 and column offset 16.
    EXPECT_EQ(p.x, 116);
    EXPECT_EQ(p.y, 50 + 40 + 39);
    // Two cells less than the column's 30, in pixels: 224.
    EXPECT_EQ(p.width, 28 * 8);
    EXPECT_EQ(p.height, 80);

    // Two less than 5 would leave 3 cells, so the minimum width takes over.
    in.column_cells = 5;  // at least 16 cells wide
    EXPECT_EQ(place_field_edit(in).width, 16 * 8);

    in.column_cells = 30;
    // 916 + 224 = 1140 would pass 1024, so the popup starts at 800 and keeps its width.
    in.window_left = 900;  // would pass the right edge: moved left to end there
    p = place_field_edit(in);
    EXPECT_EQ(p.x + p.width, 1024);

    // Moving left cannot help when 224 is wider than the whole screen, so the width is cut as
    // well.
    in.screen_width = 200;  // still does not fit: screen-wide at 0
    p = place_field_edit(in);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.width, 200);

    // Undoes the horizontal changes, so that what follows tests the vertical move alone.
    in.screen_width = 1024;
    in.window_left = 100;
    in.window_top = 700;  // would pass the bottom: moved up by five menu heights
    p = place_field_edit(in);
    // Starting at 779 the popup would lie below the screen's 768 lines. Five menu heights of 20
    // bring it up to 679, and with its height of 80 it ends at 759.
    EXPECT_EQ(p.y, 700 + 40 + 39 - 100);
}

}  // namespace
