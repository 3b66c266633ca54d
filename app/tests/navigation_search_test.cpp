// Quick-key search in data windows over real indexed tables: the typed
// text, misses, Backspace, the quick-key prefix, records outside the page
// below and above 5000 records.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "code_page.h"

#include "windows/record_walk.h"
#include "windows_fixture.h"

namespace kv::app {
namespace {

std::string dict_upper(std::string text) {
    for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

class QuickSearchTest : public kvtest::WindowTest {
  protected:
    void make_people(int n, const std::string &expression = "UPPER(NAME)") {
        kvtest::make_table(path("people.dbf"), kvtest::person_fields(), kvtest::people(n),
                           path("pname.ntx"), expression);
    }
    void type(DataWindow *w, const std::string &text) {
        for (char c : text) w->character(static_cast<unsigned char>(c));
        surface().pump();
    }
    // The names in key order.
    std::vector<std::string> sorted_names(int n) {
        std::vector<std::string> names;
        for (int i = 1; i <= n; ++i) names.push_back(kvtest::person(i)[0]);
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string first_with(const std::vector<std::string> &names, const std::string &prefix) {
        return *std::find_if(names.begin(), names.end(),
                             [&](const std::string &n) { return n.rfind(prefix, 0) == 0; });
    }
    size_t beeps() const { return platform.events_starting("beep").size(); }
};

TEST_F(QuickSearchTest, TypingSelectsTheFirstNameAndAMissBeeps) {
    make_people(300);
    const std::vector<std::string> names = sorted_names(300);
    DataWindow *w = open("people", "pname");
    ASSERT_NE(w, nullptr);
    w->key_down(NavigationKey::page_down, false);  // away from the S names' page
    type(w, "sm");
    EXPECT_EQ(app().quick_search_text(), "SM");
    EXPECT_EQ(bars().clock_display(), "SM");
    EXPECT_EQ(selected_name(w), first_with(names, "SM"));
    EXPECT_EQ(w->start_record(), state(w).rows[selected(w)].record);
    const int32_t shown = state(w).rows[selected(w)].record;
    const size_t before = beeps();
    type(w, "x");  // no name continues SM with X
    EXPECT_EQ(beeps(), before + 1);
    EXPECT_EQ(app().quick_search_text(), "SM");
    EXPECT_EQ(state(w).rows[selected(w)].record, shown);
    // The text follows the key found: SMA... is what SM found.
    type(w, "i");
    EXPECT_EQ(app().quick_search_text(), "SMI");
    EXPECT_EQ(selected_name(w), first_with(names, "SMI"));
    // Backspace shortens the text; characters other than letters, digits,
    // "-" and "&" are ignored.
    w->character('\b');
    EXPECT_EQ(app().quick_search_text(), "SM");
    type(w, "*+ ");
    EXPECT_EQ(app().quick_search_text(), "SM");
    // Losing the focus, or a move by key, clears it.
    w->focus_lost();
    EXPECT_EQ(app().quick_search_text(), "");
    EXPECT_NE(bars().clock_display(), "SM");
}

TEST_F(QuickSearchTest, RecordsOutsideThePageAreScrolledTo) {
    make_people(300);
    const std::vector<std::string> names = sorted_names(300);
    DataWindow *w = open("people", "pname");
    ASSERT_NE(w, nullptr);
    const int max = state(w).vscroll_max;
    ASSERT_EQ(max, 300 - 21);
    struct Case {
        const char *typed;
        bool at_end;  // the found name lies within the last page
    };
    for (const Case &c : {Case{"y", false}, Case{"k", false}, Case{"z", true}, Case{"b", false}}) {
        SCOPED_TRACE(c.typed);
        w->focus_lost();
        type(w, c.typed);
        const std::string expected =
            first_with(names, std::string(1, char(std::toupper(c.typed[0]))));
        const int rank =
            static_cast<int>(std::find(names.begin(), names.end(), expected) - names.begin());
        EXPECT_EQ(selected_name(w), expected);
        if (c.at_end) {
            EXPECT_EQ(state(w).vscroll_pos, max);
        } else {
            EXPECT_EQ(field_of(w, state(w).rows[0].record, "NAME"), expected);
            EXPECT_EQ(state(w).vscroll_pos, rank);
        }
        EXPECT_EQ(app().quick_search_text(), std::string(1, char(std::toupper(c.typed[0]))));
    }
    // Typing the first name goes back to the top.
    w->focus_lost();
    type(w, "a");
    EXPECT_EQ(state(w).vscroll_pos, 0);
    EXPECT_EQ(selected_name(w), names.front());
}

TEST_F(QuickSearchTest, AboveFiveThousandRecordsThePositionIsEstimated) {
    make_people(20000);
    const std::vector<std::string> names = sorted_names(20000);
    DataWindow *w = open("people", "pname");
    ASSERT_NE(w, nullptr);
    cursor::reset_count();
    type(w, "m");
    EXPECT_EQ(field_of(w, state(w).rows[0].record, "NAME"), first_with(names, "M"));
    EXPECT_EQ(selected(w), 0);
    // The estimate puts M near the middle, and finding it read about a page.
    EXPECT_GT(state(w).vscroll_pos, 5000 / 4);
    EXPECT_LT(state(w).vscroll_pos, 5000 * 3 / 4);
    EXPECT_LE(cursor::records_read(), 3 * static_cast<int64_t>(state(w).rows.size()));
}

TEST_F(QuickSearchTest, AQuickKeyKeepsThePrefixOfTheCurrentKey) {
    // Key: the 12 characters of the city, then the name; quick key 13 seeks
    // the typed text after the current record's city.  The JONES all live
    // in LEEDS, the SMALLs in YORK.
    make_people(200, "CITY+NAME");
    DataWindow *w = open("people", "pname", [](NewWindowSettings &s) { s.quick_mode = 13; });
    ASSERT_NE(w, nullptr);
    struct Case {
        const char *city, *typed;
        bool found;
    };
    for (const Case &c : {Case{"LEEDS", "j", true}, Case{"YORK", "j", false},
                          Case{"YORK", "sm", true}, Case{"LEEDS", "sm", false}}) {
        SCOPED_TRACE(std::string(c.city) + " " + c.typed);
        w->focus_lost();
        w->select_own();
        d4seek_str(c.city);
        w->refill();
        surface().invalidate();
        surface().pump();
        const size_t before = beeps();
        type(w, c.typed);
        std::string city = c.city;
        city.resize(12, ' ');
        EXPECT_EQ(app().quick_search.prefix, city);
        const int32_t shown = state(w).rows[selected(w)].record;
        EXPECT_EQ(field_of(w, shown, "CITY"), c.city);
        if (c.found) {
            EXPECT_EQ(beeps(), before);
            EXPECT_EQ(app().quick_search_text(), dict_upper(c.typed));
            EXPECT_EQ(field_of(w, shown, "NAME").substr(0, std::strlen(c.typed)),
                      dict_upper(c.typed));
        } else {
            EXPECT_GT(beeps(), before);
        }
    }
}

TEST_F(QuickSearchTest, QuickSearchNeedsAQuickKeyAndAnIndex) {
    make_people(50);
    for (bool indexed : {false, true}) {
        DataWindow *w = open("people", indexed ? "pname" : "", [&](NewWindowSettings &s) {
            if (indexed) s.quick_mode = 0;
        });
        ASSERT_NE(w, nullptr);
        type(w, "sm");
        EXPECT_EQ(app().quick_search_text(), "");
        EXPECT_EQ(selected(w), 0);
        w->close();
    }
}

TEST_F(QuickSearchTest, AFilteredOutRecordIsAMiss) {
    make_people(100);
    // Only YORK (even records) passes; the first SMALL is record 8, York.
    DataWindow *w =
        open("people", "pname", [](NewWindowSettings &s) { s.filter_expr = "CITY = 'LEEDS'"; });
    ASSERT_NE(w, nullptr);
    const size_t before = beeps();
    type(w, "sma");  // every SMALL lives in YORK here
    EXPECT_GT(beeps(), before);
    EXPECT_EQ(app().quick_search_text().find("SMA"), std::string::npos);
}

// Quick search takes its letters from the table's code page: on a CP866
// table under KV.INI's Windows-1252, 'о' (0xAE, '®' in Windows-1252) is a
// letter and finds its name, and the status bar shows it as CP866 reads.
TEST_F(QuickSearchTest, LettersComeFromTheTablesCodePage) {
    const kv::text::CodePage cp866("CP866");
    auto bytes = [&](const char *utf8) { return *cp866.from_utf8(utf8, nullptr); };
    kvtest::make_table(path("people.dbf"), kvtest::person_fields(),
                       {{bytes("Борис")}, {bytes("оля")}, {bytes("Смит")}}, path("pname.ntx"),
                       "NAME");
    {
        std::fstream dbf(path("people.dbf"), std::ios::binary | std::ios::in | std::ios::out);
        dbf.seekp(29);
        dbf.put(static_cast<char>(0x65));  // the CP866 language driver
    }
    ASSERT_EQ(app().codepage, "WINDOWS-1252");
    DataWindow *w = open("people", "pname");
    ASSERT_NE(w, nullptr);
    const size_t before = beeps();
    type(w, bytes("о"));
    EXPECT_EQ(beeps(), before);
    EXPECT_EQ(app().quick_search_text(), "о");
    EXPECT_EQ(state(w).rows[selected(w)].record, 2);
}

// In a filtered view the first key of a letter may belong to a record the
// view does not show: the search goes on to the first one it shows.  A miss
// leaves the search working for the next letter.
TEST_F(QuickSearchTest, AFilteredViewFindsTheFirstRecordItShowsForTheKey) {
    kvtest::make_table(path("custs.dbf"),
                       {kvtest::field("NAME", 'C', 10), kvtest::field("ACTIVE", 'L', 1)},
                       {{"ADAMS", "F"}, {"ALLEN", "T"}, {"BAKER", "F"}, {"BROWN", "F"},
                        {"CLARK", "T"}, {"EVANS", "F"}, {"EWING", "T"}, {"FOX", "F"},
                        {"GRANT", "T"}},
                       path("cname.ntx"), "UPPER(NAME)");
    DataWindow *w = open("custs", "cname", [](NewWindowSettings &s) { s.filter_expr = "ACTIVE"; });
    ASSERT_NE(w, nullptr);
    struct Case {
        const char *typed;
        const char *selected;  // nullptr: a miss that beeps and keeps the row
    } cases[] = {{"a", "ALLEN"}, {"b", nullptr}, {"\b", "ALLEN"}, {"e", "EWING"},
                 {"\b", "EWING"}, {"f", nullptr}, {"\b", "EWING"}, {"g", "GRANT"},
                 {"\b", "GRANT"}, {"c", "CLARK"}, {"l", "CLARK"}};
    std::string shown = selected_name(w);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        const size_t before = beeps();
        type(w, c.typed);
        if (c.selected) {
            shown = c.selected;
            if (c.typed[0] != '\b') {
                EXPECT_EQ(beeps(), before);
            }
        } else {
            EXPECT_EQ(beeps(), before + 1);
        }
        EXPECT_EQ(trim_right(selected_name(w)), shown);
    }
}

// A bounded view (begin and end conditions) finds only within its range.
TEST_F(QuickSearchTest, ABoundedViewFindsOnlyWithinItsRange) {
    kvtest::make_table(path("custs.dbf"),
                       {kvtest::field("NAME", 'C', 10), kvtest::field("ACTIVE", 'L', 1)},
                       {{"ADAMS", "T"}, {"BAKER", "T"}, {"CLARK", "T"}, {"DAVIS", "T"}},
                       path("cname.ntx"), "UPPER(NAME)");
    DataWindow *w = open("custs", "cname", [](NewWindowSettings &s) {
        s.bof_expr = "NAME < 'B'";
        s.eof_expr = "NAME > 'C'";
    });
    ASSERT_NE(w, nullptr);
    const size_t before = beeps();
    type(w, "d");
    type(w, "a");
    EXPECT_EQ(beeps(), before + 2);
    type(w, "b");
    EXPECT_EQ(trim_right(selected_name(w)), "BAKER");
}

}  // namespace
}  // namespace kv::app
