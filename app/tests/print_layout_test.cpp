// Printing: the column layout of heading and row lines, the page header,
// the pages of a data window's listing and of a memo text, the job's end
// (eject failure, Cancel) and the printer select dialog, all through the
// scripted print platform.
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "core/error_box.h"
#include "platform/scripted_dialog.h"
#include "print/print_job.h"
#include "print/print_text.h"
#include "print/printer_select.h"
#include "print/scripted_printer.h"
#include "windows_fixture.h"

namespace {

using namespace kv::app;
using kvtest::Row;

// A line as the expected texts placed at their columns, trailing blanks removed.
std::string placed(const std::vector<std::pair<int, std::string>> &columns, size_t width = 80) {
    std::string line(width, ' ');
    for (const auto &[start, text] : columns)
        for (size_t i = 0; i < text.size() && start + i < width; ++i) line[start + i] = text[i];
    return line.substr(0, line.find_last_not_of(' ') + 1);
}

std::string trimmed(std::string text) {
    const size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

TEST(PrintText, ColumnLinePlacesCutsAndEnds) {
    struct Case {
        std::vector<int16_t> widths;
        std::vector<std::string> texts;
        int width;
        std::string expected;
    } cases[] = {
        // each text from the sum of the widths before it
        {{5, 4, 6}, {"AB", "CD", "EF"}, 20, "AB   CD  EF         "},
        // a text longer than its column is cut by the next column's text
        {{3, 4}, {"ABCDEFG", "xy"}, 10, "ABCxyFG   "},
        // ... and the last column at the line width
        {{3, 4}, {"A", "0123456789"}, 8, "A  01234"},
        // a column starting at the width ends the line
        {{4, 4, 4}, {"AAAA", "BBBB", "CCCC"}, 8, "AAAABBBB"},
        // characters, not bytes, fill the cells
        {{3, 3}, {"\xC3\xA9t\xC3\xA9", "\xC3\xBC"}, 5, "\xC3\xA9t\xC3\xA9\xC3\xBC "},
    };
    for (const Case &c : cases)
        EXPECT_EQ(column_line(c.widths, c.texts, c.width), c.expected) << c.texts[0];
}

TEST(PrintText, HeaderTrimsTheTitleAndDateMatchesTheCLibrary) {
    EXPECT_EQ(page_header("File: ORDERS     ", 1, "Sat Dec 19 04:57:02 1992"),
              "File: ORDERS: Page 1   Sat Dec 19 04:57:02 1992");
    const std::time_t when = 724741022;  // 1992-12-19 04:57:02 UTC
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(date_time_text(when), "Sat Dec 19 04:57:02 1992");
    // The same form as asctime, which ends with a line feed.
    for (std::time_t t : {std::time_t(0), std::time_t(1700000000), std::time_t(951782400)}) {
        std::tm tm{};
        gmtime_r(&t, &tm);
        std::string c = std::asctime(&tm);
        c.pop_back();
        EXPECT_EQ(date_time_text(t), c);
    }
    unsetenv("TZ");
    tzset();
}

TEST(PrintText, LongLinesBreakAtBlanksAndKeepEveryWord) {
    EXPECT_EQ(wrapped_line("short", 10), std::vector<std::string>{"short"});
    EXPECT_EQ(wrapped_line("", 10), std::vector<std::string>{""});
    EXPECT_EQ(wrapped_line("the quick brown fox jumps", 10),
              (std::vector<std::string>{"the quick", "brown fox", "jumps"}));
    EXPECT_EQ(wrapped_line("abcdefghijklmno", 6),
              (std::vector<std::string>{"abcdef", "ghijkl", "mno"}));
}

class PrintTest : public kvtest::WindowTest {
  protected:
    ScriptedPrintPlatform printer;

    void SetUp() override {
        WindowTest::SetUp();
        printer.installed = {{"Laser", "lp0"}, {"Korvane PDF", "FILE:"}};
        printer.system_default = printer.installed[0];
        set_print_platform(&printer);
        printer_choice() = PrinterChoice{};
        set_print_clock([] { return std::time_t(724741022); });
    }
    void TearDown() override {
        set_print_clock({});
        set_print_platform(nullptr);
        WindowTest::TearDown();
    }

    DataWindow *people(int n, std::function<void(NewWindowSettings &)> adjust = {}) {
        kvtest::make_table(path("people.dbf"), kvtest::person_fields(), kvtest::people(n));
        return open("PEOPLE", "", std::move(adjust));
    }

    // The listing's rows as the NAME column's text, page by page.
    std::vector<std::vector<std::string>> names_printed(int name_cells = 20) {
        std::vector<std::vector<std::string>> out;
        for (const auto &page : printer.pages) {
            out.emplace_back();
            for (const auto &[line, text] : page)
                if (line >= kFirstRowLine)
                    out.back().push_back(trimmed(text.substr(0, name_cells)));
        }
        return out;
    }
    std::string date() const { return date_time_text(724741022); }
};

TEST_F(PrintTest, SixtyLinePageHoldsFiftySevenRecordsUnderHeaderAndHeadings) {
    DataWindow *w = people(60);
    ASSERT_NE(w, nullptr);
    WindowState &s = state(w);
    s.title = "People   ";
    EXPECT_EQ(print_window(w->id()), 0);
    ASSERT_EQ(printer.pages.size(), 2u);
    EXPECT_EQ(printer.line(0, 0), "People: Page 1   " + date());
    EXPECT_EQ(printer.line(1, 0), "People: Page 2   " + date());
    EXPECT_EQ(printer.line(0, 1), "");
    // Headings and rows start where the window's column widths put them.
    std::vector<int> start{0};
    for (int16_t wd : s.col_widths) start.push_back(start.back() + wd);
    EXPECT_EQ(trimmed(printer.line(0, 2)), placed({{start[0], "NAME"},
                                                   {start[1], "CITY"},
                                                   {start[2], "AMOUNT"},
                                                   {start[3], "BORN"},
                                                   {start[4], "ACTIVE"}}));
    const Row first = kvtest::person(1);  // JONES 00001, LEEDS, 37.01, 19410202, T
    // Numbers print as the record stores them.
    w->select_own();
    d4go(1);
    const std::string stored_amount = f4str(f4ref("AMOUNT"));
    ASSERT_NE(stored_amount.find("37.01"), std::string::npos);
    EXPECT_EQ(trimmed(printer.line(0, 3)), placed({{start[0], first[0]},
                                                   {start[1], first[1]},
                                                   {start[2], stored_amount},
                                                   {start[3], "02/02/41"},
                                                   {start[4], "T"}}));
    const auto names = names_printed();
    ASSERT_EQ(names[0].size(), 57u);
    EXPECT_EQ(names[0].back(), kvtest::person(57)[0]);
    EXPECT_EQ(names[1], (std::vector<std::string>{kvtest::person(58)[0], kvtest::person(59)[0],
                                                  kvtest::person(60)[0]}));
    EXPECT_EQ(printer.document, kGenericPrintDocument);
    // The window was disabled with the cancel dialog shown, and given back.
    EXPECT_EQ(printer.events, (std::vector<std::string>{
                                  "open Laser", "disable " + std::to_string(w->id()),
                                  "cancel dialog " + std::to_string(w->id()),
                                  "start " + std::string(kGenericPrintDocument), "end",
                                  "enable " + std::to_string(w->id()), "cancel dialog gone"}));
    EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(PrintTest, DeletedFilteredAndEndConditionRecordsAreNotPrinted) {
    kvtest::make_table(path("people.dbf"), kvtest::person_fields(), kvtest::people(12));
    d4use(path("people.dbf").c_str());
    d4delete(3);
    d4close();
    // Deleted: 3; the filter keeps the odd records (LEEDS) and the end
    // condition stops before record 11.
    DataWindow *w = open("PEOPLE", "", [](NewWindowSettings &s) {
        s.filter_expr = "CITY = \"LEEDS\"";
        s.eof_expr = "NAME = \"ZANE\"";  // person 11
    });
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(print_window(w->id()), 0);
    std::vector<std::string> expected;
    for (int i : {1, 5, 7, 9}) expected.push_back(kvtest::person(i)[0]);
    EXPECT_EQ(names_printed(), std::vector<std::vector<std::string>>{expected});
}

TEST_F(PrintTest, PrintStartsAtTheTopRowAndTheStartRecordPrintsEvenIfFiltered) {
    DataWindow *w = people(10);
    ASSERT_NE(w, nullptr);
    WindowState &s = state(w);
    s.top_recno = 4;  // an even record, which the filter below rejects
    s.filter_expr = "CITY = \"LEEDS\"";
    w->select_own();
    w->conditions().follow(s);
    d4go(8);
    EXPECT_EQ(print_window(w->id()), 0);
    std::vector<std::string> expected;
    for (int i : {4, 5, 7, 9}) expected.push_back(kvtest::person(i)[0]);
    EXPECT_EQ(names_printed(), std::vector<std::vector<std::string>>{expected});
    w->select_own();
    EXPECT_EQ(d4recno(), 8);  // the window's own record again
}

TEST_F(PrintTest, ViewColumnsPrintTheirHeadingsFieldsAndExpressionsCutAtTheirWidths) {
    DataWindow *w = people(2);
    ASSERT_NE(w, nullptr);
    WindowState &s = state(w);
    s.win_view_name = "VIEW1";
    s.view_columns = {
        {"Who", "NAME", 'F'}, {"Born", "BORN", 'F'}, {"Town and more", "CITY + \"-X\"", 'X'}};
    s.col_widths = {8, 11, 20};
    printer.columns = 26;
    EXPECT_EQ(print_window(w->id()), 0);
    EXPECT_EQ(trimmed(printer.line(0, 2)),
              placed({{0, "Who"}, {8, "Born"}, {19, "Town and more"}}, 26));
    // NAME is cut by the next column, the expression at the line width.
    EXPECT_EQ(printer.line(0, 3), "JONES 00" + std::string("02/02/41   ") + "LEEDS  ");
    EXPECT_EQ(printer.line(0, 4).substr(0, 8), "BROWN 00");
}

TEST_F(PrintTest, TextInTheTablesCodePagePrintsAsTheScreenShowsIt) {
    kvtest::make_table(path("words.dbf"), {kvtest::field("WORD", 'C', 10)},
                       {{"\x82t\x82"}, {"na\x8Bve"}});  // été, naïve in code page 850
    {
        std::fstream f(path("words.dbf"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(29);
        f.put('\x02');  // the language driver of code page 850
    }
    DataWindow *w = open("WORDS");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(print_window(w->id()), 0);
    EXPECT_EQ(trimmed(printer.line(0, 3)), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(trimmed(printer.line(0, 4)), "na\xC3\xAFve");
}

TEST_F(PrintTest, EndOfTheJob) {
    struct Case {
        const char *what;
        int fail_eject_at, cancel_after;
        bool fail_start;
        int result;
        std::vector<std::string> boxes;  // texts of the error boxes
        size_t pages;
    } cases[] = {
        {"completed", 0, 0, false, 0, {}, 3},
        {"eject fails", 2, 0, false, 1, {error_box_text(1167)}, 1},
        {"start fails", 0, 0, true, 1, {error_box_text(1167)}, 0},
        {"cancelled", 0, 70, false, 1, {error_box_text(1169)}, 1},
    };
    kvtest::make_table(path("people.dbf"), kvtest::person_fields(), kvtest::people(150));
    for (const Case &c : cases) {
        DataWindow *w = open("PEOPLE");
        ASSERT_NE(w, nullptr);
        printer.pages.clear();
        printer.events.clear();
        printer.event_calls = 0;
        platform.boxes.clear();
        printer.fail_eject_at = c.fail_eject_at;
        printer.cancel_after_events = c.cancel_after;
        printer.fail_start = c.fail_start;
        EXPECT_EQ(print_window(w->id()), c.result) << c.what;
        EXPECT_EQ(printer.pages.size(), c.pages) << c.what;
        std::vector<std::string> texts;
        for (const auto &b : platform.boxes) texts.push_back(b.text);
        EXPECT_EQ(texts, c.boxes) << c.what;
        // In every case the window is enabled again and the dialog gone, once.
        EXPECT_EQ(std::count(printer.events.begin(), printer.events.end(),
                             "enable " + std::to_string(w->id())),
                  1)
            << c.what;
        EXPECT_EQ(std::count(printer.events.begin(), printer.events.end(), "cancel dialog gone"), 1)
            << c.what;
        const bool ended =
            std::find(printer.events.begin(), printer.events.end(), "end") != printer.events.end();
        EXPECT_EQ(ended, c.result == 0) << c.what;
        EXPECT_FALSE(print_job().running);
        w->close();
    }
}

TEST_F(PrintTest, WithoutAnyPrinterNothingPrintsAndNothingIsSaid) {
    DataWindow *w = people(3);
    ASSERT_NE(w, nullptr);
    printer.installed.clear();
    printer.system_default = {};
    EXPECT_EQ(print_window(w->id()), 1);
    EXPECT_TRUE(printer.events.empty());
    EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(PrintTest, MemoPrint) {
    // Nothing to print: no job, no message.
    EXPECT_EQ(memo_print(0x300, ""), 0);
    EXPECT_TRUE(printer.events.empty());

    printer.lines = 10;
    printer.columns = 12;
    std::string text;
    for (int i = 1; i <= 19; ++i) text += "line " + std::to_string(i) + "\n";
    text += "a longer line that wraps";  // line 20: three printed lines, 22 in all
    EXPECT_EQ(memo_print(0x300, text), 0);
    EXPECT_EQ(printer.document, kMemoPrintDocument);
    ASSERT_EQ(printer.pages.size(), 3u);
    EXPECT_EQ(printer.line(0, 0), "line 1");
    EXPECT_EQ(printer.line(1, 8), "line 19");
    EXPECT_EQ(printer.line(1, 9), "a longer");
    EXPECT_EQ(printer.line(2, 0), "line that");
    EXPECT_EQ(printer.line(2, 1), "wraps");

    // Cancel: memo print reports a printer error.
    printer.pages.clear();
    printer.event_calls = 0;
    printer.cancel_after_events = 4;
    EXPECT_EQ(memo_print(0x300, text), 1);
    ASSERT_EQ(platform.boxes.size(), 1u);
    EXPECT_EQ(platform.boxes[0].text, error_box_text(1167));
}

TEST_F(PrintTest, PrinterSelectListsPreselectsRemembersAndSetsUp) {
    PrinterSelect flow;
    ScriptedDialog dialog(flow);
    dialog.start();
    EXPECT_EQ(dialog.lines(dlg5::list),
              (std::vector<std::string>{"Laser on lp0", "Korvane PDF on FILE:"}));
    EXPECT_EQ(dialog.control(dlg5::list).selection, 0);  // the system's default
    // OK remembers the choice, which the next print uses and the next
    // dialog preselects.
    dialog.choose(dlg5::list, 1);
    dialog.press_ok();
    EXPECT_TRUE(dialog.ended());
    EXPECT_EQ(printer_in_use().device, "Korvane PDF");
    PrinterSelect again_flow;
    ScriptedDialog again(again_flow);
    again.start();
    EXPECT_EQ(again.control(dlg5::list).selection, 1);

    // A printer that went away since the list was made.
    printer.installed.erase(printer.installed.begin());
    again.choose(dlg5::list, 0);
    again.press_ok();
    again.click(dlg5::setup);
    EXPECT_FALSE(again.ended());
    ASSERT_EQ(platform.boxes.size(), 2u);
    EXPECT_EQ(platform.boxes[0].text, kNoDriverMessage);
    EXPECT_EQ(platform.boxes[0].icon, MessageIcon::question);
    EXPECT_EQ(printer_in_use().device, "Korvane PDF");

    again.choose(dlg5::list, 1);
    again.click(dlg5::setup);
    printer.setup_fails = true;
    again.click(dlg5::setup);
    EXPECT_EQ(std::count(printer.events.begin(), printer.events.end(), "setup Korvane PDF"), 2);
    ASSERT_EQ(platform.boxes.size(), 3u);
    EXPECT_EQ(platform.boxes[2].text, kSetupErrorMessage);
    EXPECT_EQ(platform.boxes[2].icon, MessageIcon::stop);
    again.press_escape();
    EXPECT_TRUE(again.ended());
    EXPECT_EQ(again.result(), kIdCancel);
    EXPECT_EQ(printer_in_use().device, "Korvane PDF");
}

TEST_F(PrintTest, WithoutASystemPrinterThePdfPrinterPrints) {
    printer.system_default = {};
    EXPECT_EQ(printer_in_use().device, "Korvane PDF");
}

}  // namespace
