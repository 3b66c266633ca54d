// The error box and its texts, the engine's error box, the two bars, the
// status line and the menu help texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cctype>

#include "kvengine.h"
#include "core/string_table.h"
#include "core/error_box.h"
#include "core/menus.h"
#include "core/status_bars.h"
#include "shell_test_support.h"

namespace kv::app {
namespace {

using kvtest::field;

// Checks the texts the program shows its user and the moments it shows them: error boxes, engine
// errors, the message and clock bars, the status line and the menu help. Most tests run on a
// shared fixture whose platform records beeps and boxes, so they compare what was shown without
// opening a window. Tests of engine errors install the program's handler, provoke an error, read
// the recorded boxes and then hand error reporting back to the fixture. The bars are one shared
// object reached through bars(), so a test that attaches its own counting surface detaches it
// before that surface is destroyed.
class MessagesTest : public kvtest::ShellTest {};

// A long expression named by an engine error is shown in lines the box can
// show whole, broken after blanks where it has them.
TEST(ErrorText, LongExpressionsAreWrapped) {
    // The second case breaks after 18 characters: the blank behind 'Atlantis' is the last one that
    // fits in 20, as .AND. would end at 23. The blank stays at the end of its line. Without blanks
    // the text is cut at the width, so 25 x give 10, 10 and 5. The last case shows that width
    // counts characters and not bytes: each é takes two bytes in UTF-8, yet two fit a line of
    // width 2.
    struct Case {
        std::string text;
        size_t width;
        std::string lines;
    } cases[] = {
        {"short", 60, "short"},
        {"CITY = 'Atlantis' .AND. AMOUNT > 100", 20, "CITY = 'Atlantis' \n.AND. AMOUNT > 100"},
        {std::string(25, 'x'), 10, "xxxxxxxxxx\nxxxxxxxxxx\nxxxxx"},
        {"\u00e9\u00e9\u00e9\u00e9", 2, "\u00e9\u00e9\n\u00e9\u00e9"},
    };
    for (const Case &c : cases) EXPECT_EQ(wrapped(c.text, c.width), c.lines) << c.text;
    // 24 characters with blanks, then 80 without one, so the text offers good places to break
    // first and none after.
    const std::string expression = "UPPER(NAME) = 'X' .AND. " + std::string(80, 'Y');
    const std::string shown = engine_error_text("Unable to parse", expression);
    size_t longest = 0, start = 0;
    // The second half of the condition lets the last line in, which has no line break behind it.
    // For that line end is set to the size of the text, so start moves past it and the loop stops.
    for (size_t end; (end = shown.find('\n', start)) != std::string::npos || start < shown.size();) {
        if (end == std::string::npos) end = shown.size();
        longest = std::max(longest, end - start);
        start = end + 1;
    }
    EXPECT_LE(longest, kErrorLineWidth);
    // Skips the first line, which is the message, and takes the added breaks out of the rest. The
    // result equals the expression only if breaks are inserted beside the blanks and do not
    // replace them.
    std::string joined = shown.substr(shown.find('\n') + 1);
    joined.erase(std::remove(joined.begin(), joined.end(), '\n'), joined.end());
    EXPECT_EQ(joined, expression);  // nothing of it is lost
}

TEST_F(MessagesTest, ErrorBoxBeepsTwiceAndShowsNumberAndText) {
    struct Case {
        int number;
        const char *text;
    } cases[] = {
        {0, "Error Number: 0\nUndefined."},
        {1100, "Error Number: 1100\nPhysical file exists. Use FILE IMPORT."},
        {1110, "Error Number: 1110\nPasssword not on file. Aborting."},
        {1118, "Error Number: 1118\nFile open in another window. Close it first."},
        {1141, "Error Number: 1141\nDelete not allowed on KV system file."},
        {1142, "Error Number: 1142\nHelp not available for menu item."},
        {1150, "Error Number: 1150\nOut of memory."},
        {1167, "Error Number: 1167\nPrinter error!"},
        {1169, "Error Number: 1169\nUser aborted print job"},
        {1168, "Error Number: 1168\n"},  // a number without a text
    };
    // The record is cleared for each number, so the comparison covers exactly one call of
    // error_box.
    for (const Case &c : cases) {
        platform.clear();
        EXPECT_EQ(error_box(42, c.number), 1);
        // Comparing the whole list fixes the order, both beeps before the box, and rules out any
        // further event. For 1168 the box still appears, with nothing after the line break.
        EXPECT_EQ(platform.events,
                  (std::vector<std::string>{"beep", "beep",
                                            std::string("box Korvane Error|stop|ok|") + c.text}))
            << c.number;
        EXPECT_EQ(platform.boxes.at(0).owner, WindowId{42});
    }
}

TEST_F(MessagesTest, EveryProgramMessageHasItsText) {
    // The program's messages run from 1100 to 1169 without 1168; none is longer
    // than the 80 characters the box takes.
    int count = 0;
    for (int n = 1100; n <= 1169; ++n) {
        const char *text = load_string(n);
        if (n == 1168) {
            EXPECT_EQ(text, nullptr);
            continue;
        }
        // Must stop the test on a null text, since strlen below would read through it.
        ASSERT_NE(text, nullptr) << n;
        EXPECT_LE(std::strlen(text), 80u) << n;
        ++count;
    }
    // 1100 to 1169 are 70 numbers; less 1168 that leaves 69.
    EXPECT_EQ(count, 69);
    EXPECT_STREQ(load_string(1149), "Expression must evaluate as Character string.");
    EXPECT_EQ(load_string(1099), nullptr);
    EXPECT_EQ(load_string(-1), nullptr);
}

// With no ReportingWindow alive, the box belongs to the window that has the focus, here 77. While
// one is alive, the box belongs to the window it names.
TEST_F(MessagesTest, EngineErrorsShowInTheErrorBoxOfTheFocusedWindow) {
    install_engine_error_handler();
    platform.focused = 77;
    EXPECT_LT(d4use(path("missing.dbf").c_str()), 0);
    ASSERT_FALSE(platform.boxes.empty());
    EXPECT_EQ(platform.boxes[0].caption, kErrorCaption);
    EXPECT_EQ(platform.boxes[0].icon, MessageIcon::stop);
    EXPECT_EQ(platform.boxes[0].owner, WindowId{77});
    // The expected number is taken from the engine, so the test holds whichever code the failed
    // open reports.
    const std::string want = "Error Number: " + std::to_string(u4error_last()) + "\n";
    EXPECT_EQ(platform.boxes[0].text.rfind(want, 0), 0u) << platform.boxes[0].text;
    // Below the number and the text, the file it concerns.
    std::string text = platform.boxes[0].text;
    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    EXPECT_GE(lines, 2u) << text;
    // Lowered in place because the name may come back in another case than it was passed.
    u4lower(text.data());
    EXPECT_NE(text.substr(text.rfind('\n')).find("missing.dbf"), std::string::npos) << text;

    // Errors of a window's own reading are shown once per window.
    platform.clear();
    {
        // The scope matters: errors count as this window's own reading only until the object is
        // destroyed at the closing brace.
        ReportingWindow window(5);
        u4error(140, "DAMAGED.DBF");
        u4error(140, "DAMAGED.DBF");
        u4error(150, "DAMAGED.DBF");  // another error
    }
    {
        ReportingWindow window(6);  // another window
        u4error(140, "DAMAGED.DBF");
    }
    {
        ReportingWindow window(5);
        u4error(140, "DAMAGED.DBF");
    }
    forget_window_errors(5);  // the window closed; a new one shows its errors
    {
        ReportingWindow window(5);
        u4error(140, "DAMAGED.DBF");
    }
    u4error(140, "DAMAGED.DBF");  // outside a window's reading: always shown
    std::vector<WindowId> owners;
    for (const auto &box : platform.boxes) owners.push_back(box.owner);
    // Traced: window 5 shows 140, drops the repeat and shows 150; window 6 shows its own 140. The
    // next object for 5 shows nothing, so what was shown is remembered beyond the object's life.
    // After forget_window_errors 140 appears for 5 again, and the last one goes to the focused 77.
    EXPECT_EQ(owners, (std::vector<WindowId>{5, 5, 6, 5, 77}));
    EXPECT_EQ(platform.boxes[0].text, "Error Number: 140\n" + std::string(u4error_text(140)) +
                                          "\nDAMAGED.DBF");
    // A path the engine upper-cased is shown as the file system spells it,
    // the system's reason kept after it.
    kvtest::make_table(path("Orders.dbf"), {field("A", 'C', 1)}, {});
    std::string upper_path = path("Orders.dbf");
    // Only the file name after the last slash is upper-cased; the directories keep their spelling.
    const size_t base = upper_path.rfind('/') + 1;
    for (size_t i = base; i < upper_path.size(); ++i) upper_path[i] = char(std::toupper(upper_path[i]));
    EXPECT_EQ(engine_error_text("Error Number: 140\nReading from File", upper_path),
              "Error Number: 140\nReading from File\n" + path("Orders.dbf"));
    EXPECT_EQ(engine_error_text("E", upper_path + ": Input/output error"),
              "E\n" + path("Orders.dbf") + ": Input/output error");
    // With no such file on disk to take a spelling from, the path is shown as given.
    EXPECT_EQ(engine_error_text("E", path("gone.dbf") + ": No such file or directory"),
              "E\n" + path("gone.dbf") + ": No such file or directory");
    EXPECT_EQ(engine_error_text("E", "UPPER(NAME) + 1"), "E\nUPPER(NAME) + 1");
    // An empty detail adds no line break either.
    EXPECT_EQ(engine_error_text("E", ""), "E");
    u4error_set_handler(nullptr, nullptr);
    errors.install();
}

// A memo file that is missing: the box names it, as on disk, with the
// system's reason, below the engine's number and text.
TEST_F(MessagesTest, AMissingMemoFileIsNamedInTheErrorBox) {
    kvtest::make_table(path("Notes.dbf"), {field("TITLE", 'C', 10), field("BODY", 'M', 10)},
                       {{"first", ""}});
    ASSERT_GE(d4use(path("Notes.dbf").c_str()), 0);
    ASSERT_EQ(d4go(1), 0);
    ASSERT_GE(m3write(f4ref("BODY"), 1, "some text", 9), 0);
    // The table is closed before its memo file is removed, so the read further down has to open
    // that file anew.
    ASSERT_EQ(d4close(), 0);
    for (const auto &e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".dbt" || e.path().extension() == ".DBT")
            std::filesystem::remove(e.path());
    install_engine_error_handler();
    platform.clear();
    // Opening the table must succeed without its memo file; the missing file shows up as a box,
    // not as a failed open.
    ASSERT_GE(d4use(path("Notes.dbf").c_str()), 0);
    ASSERT_EQ(d4go(1), 0);
    char buffer[64] = {};
    m3read(f4ref("BODY"), 1, buffer, sizeof buffer);
    ASSERT_FALSE(platform.boxes.empty());
    const std::string &text = platform.boxes[0].text;
    const std::string last = text.substr(text.rfind('\n') + 1);
    EXPECT_EQ(text.rfind("Error Number: ", 0), 0u) << text;
    std::string lower = last;
    // The cast is needed because tolower is undefined for negative values, which a plain char can
    // hold.
    for (char &c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(lower.find("notes.dbt"), std::string::npos) << text;
    EXPECT_NE(last.find("No such file"), std::string::npos) << text;
    d4close();
    u4error_set_handler(nullptr, nullptr);
    errors.install();
}

TEST_F(MessagesTest, StatusLineOfASelectedRow) {
    std::vector<std::vector<std::string>> rows(40, {"1"});
    kvtest::make_table(path("orders.dbf"), {field("ORDNO", 'C', 6)}, rows);
    WindowState state;
    state.table_ref = d4use(path("orders.dbf").c_str());
    ASSERT_GE(state.table_ref, 0);
    state.win_table_name = "ORDERS  ";
    state.win_index_name = "ORDNO   ";
    kvtest::make_table(path("other.dbf"), {field("A", 'C', 1)}, {{"x"}});
    // Opened last, this table is the selected one, so the status line must reach the 40 records of
    // orders.dbf through state.table_ref.
    const int16_t other = d4use(path("other.dbf").c_str());
    RowEntry row{12, 30, 1};
    EXPECT_EQ(status_line_text(state, row),
              "Database  ORDERS     Index  ORDNO      Record 12 of 40          ");
    EXPECT_EQ(d4select(-1), other);  // the selection is given back
    show_status_line(state, row);
    EXPECT_EQ(bars().message(), status_line_text(state, row));
    row.selected = 0;
    row.record = 13;
    show_status_line(state, row);  // not the selected row: nothing changes
    // The row now says record 13, so finding 12 proves that the earlier message was left standing.
    EXPECT_NE(bars().message().find("Record 12 of"), std::string::npos);
}

// Counts the requests for a repaint and paints nothing, so a test must call message_painted itself
// where a paint is to count as done.
struct CountingSurface : BarSurface {
    int message = 0, clock = 0;
    void repaint_message_bar() override { ++message; }
    void repaint_clock_bar() override { ++clock; }
};

TEST_F(MessagesTest, TheMessageBarRepaintsOnlyWhatChanged) {
    CountingSurface surface;
    bars().set_surface(&surface);
    EXPECT_EQ(bars().message(), " ");
    EXPECT_TRUE(bars().set_message("Open and view file"));
    bars().message_painted();
    EXPECT_FALSE(bars().set_message("Open and view file"));
    EXPECT_TRUE(bars().set_message("Help Index"));
    // One request each for the two new texts; the repeat after message_painted made none.
    EXPECT_EQ(surface.message, 2);
    // Unpainted, the same text again still asks for a paint.
    EXPECT_TRUE(bars().set_message("Help Index"));
    EXPECT_EQ(surface.message, 3);
    bars().set_surface(nullptr);
}

TEST_F(MessagesTest, ClockShowsTheTimeOrTheQuickSearchText) {
    CountingSurface surface;
    bars().set_surface(&surface);
    EXPECT_EQ(bars().clock_display(), "HH:MM:SS");
    struct Case {
        int h, m, s;
        const char *want;
    } cases[] = {{9, 5, 7, "09:05:07"},
                 {0, 0, 0, "00:00:00"},
                 {23, 59, 59, "23:59:59"},
                 {10, 10, 10, "10:10:10"}};
    for (const Case &c : cases) {
        EXPECT_EQ(clock_text(c.h, c.m, c.s), c.want);
        bars().clock_tick(c.h, c.m, c.s);
        EXPECT_EQ(bars().clock_display(), c.want);
    }
    app().quick_search.typed = "SM";
    bars().clock_tick(11, 0, 1);
    EXPECT_EQ(bars().clock_display(), "SM");
    EXPECT_EQ(bars().clock(), "10:10:10");  // the tick left the time alone
    app().quick_search.clear();
    // The text to show is chosen when it is asked for: once the typed text is cleared, the last
    // stored time is back without a tick.
    EXPECT_EQ(bars().clock_display(), "10:10:10");
    bars().clock_tick(11, 0, 2);
    EXPECT_EQ(bars().clock_display(), "11:00:02");
    // One request for each of the six ticks: four in the loop, one while SM was typed and one
    // after it was cleared.
    EXPECT_EQ(surface.clock, 6);
    bars().set_surface(nullptr);
}

TEST_F(MessagesTest, MenuOneAndItsHelpTexts) {
    struct Case {
        int command;
        const char *name, *help;
    } cases[] = {
        {201, "Open", "Open and view file"},
        {202, "Structure", "Display selected file structure"},
        {203, "About...", "Display file statistics"},
        {208, "Code Page...", "Read the table in another code page"},
        {204, "New...", "Create a new database file"},
        {205, "Delete...", "Delete a file and/or structure"},
        {206, "Import dbf...", "Import an existing .DBF"},
        {207, "Print...", "Print defined file list"},
        {209, "Exit", "Close all windows and end Korvane"},
        {211, "Index...", "Reindex, modify, add, or delete an index"},
        {212, "Pack...", "Remove records with delete flags"},
        {213, "Description...", "Edit file description"},
        {221, "Tables", "Define a viewing table"},
        {231, "Lowercase", "Display in lowercase only"},
        {232, "Print Config...", "Select and configure printer"},
        {241, "Index", "Help Index"},
        {242, "Keyboard", "Keyboard Help"},
        {243, "Using Help", "Help on Help"},
        {244, "About...", "General information about Korvane"},
    };
    // Collects the commands in menu order, which is why 208 stands between 203 and 204 in the
    // table above. Items with command 0 are passed over.
    std::vector<int> commands;
    for (const MenuPopup &popup : main_menu())
        for (const MenuItem &item : popup.items)
            if (item.command) commands.push_back(item.command);
    // Has to end the test on a mismatch, as the loop below indexes both lists with the same i.
    ASSERT_EQ(commands.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(commands[i], cases[i].command);
        EXPECT_EQ(command_name(cases[i].command), cases[i].name);
        EXPECT_EQ(menu_item_help(cases[i].command), cases[i].help);
    }
    const std::vector<std::string> popups = {"File operations...", "Edit dictionary...",
                                             "Build Table...", "System settings...",
                                             "Help Options..."};
    ASSERT_EQ(main_menu().size(), popups.size());
    for (size_t i = 0; i < popups.size(); ++i) EXPECT_EQ(main_menu()[i].help, popups[i]);
    // System menu items have their texts under the system command numbers.
    EXPECT_EQ(menu_item_help(61536), "Close session and exit.");
    EXPECT_EQ(menu_item_help(61488), "Maximize program window.");
    // A number without a help text gives a single blank, the same text the message bar starts
    // with.
    EXPECT_EQ(menu_item_help(999), " ");
}

}  // namespace
}  // namespace kv::app
