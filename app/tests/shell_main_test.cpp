// The main window's logic through a scripted surface: start-up, the
// directory commands, context help, menu help, closing and shutdown.
#include <gtest/gtest.h>
#include <strings.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/ini_file.h"
#include "platform/password_hash.h"
#include "core/app_state.h"
#include "directory/file_statistics.h"
#include "core/commands.h"
#include "core/menus.h"
#include "shell/placement.h"
#include "shell/shell.h"
#include "shell/sign_on.h"
#include "shell_test_support.h"

namespace kv::app {
namespace {

using kvtest::field;

// Types the scripted passwords into the sign-on, then confirms the path.
struct ScriptedSurface : MainSurface {
    // Submitted in order, one per attempt. The default matches the hash SetUp stores, so a test
    // that leaves it alone signs on at the first try.
    std::vector<std::string> passwords = {"secret"};
    std::string path;  // empty: keep the path shown
    // The surface calls in the order they came, as short strings. Tests compare the whole list, so
    // an extra or missing call shows up as well as a wrong one.
    std::vector<std::string> calls;

    // Ends in one of three ways: at once when the sign-on reports failure, after submitting the
    // path when a password is accepted, or by running out of passwords. Any other outcome moves on
    // to the next password. Nothing is returned, so the shell has to learn the result from the
    // SignOn object it passed in.
    void run_sign_on(SignOn &s) override {
        calls.push_back("sign-on");
        for (const std::string &p : passwords) {
            const SignOn::Outcome o = s.submit_password(p);
            if (o == SignOn::Outcome::failed) return;
            if (o == SignOn::Outcome::path_next) {
                // The sign-on's own path stands in when the test gives none. The result of the
                // submission is not looked at: a refused path ends the sign-on too, which the "no
                // directory" case of the start-up test relies on.
                s.submit_path(path.empty() ? s.data_path() : path);
                return;
            }
        }
    }
    void show_about() override { calls.push_back("about"); }
    void check_menu_item(int command, bool checked) override {
        calls.push_back("check " + std::to_string(command) + (checked ? " on" : " off"));
    }
    // Logs the starting record number and fills no rows. A test that needs a selected row has to
    // write it into the window state itself, as start_and_select does.
    void initialise_directory(int32_t start) override {
        calls.push_back("initialise " + std::to_string(start));
    }
    void refill_directory(int32_t from) override {
        calls.push_back("refill " + std::to_string(from));
    }
    void restore_grayed_text_color() override { calls.push_back("restore colour"); }
    // Quitting is just recorded, so a test goes on running after a shutdown and can look at the
    // engine and at KV.INI.
    void post_quit() override { calls.push_back("quit"); }
    void close_main() override { calls.push_back("close"); }
};

// A made-up id with no real window behind it. start_up files the directory's state under it, and
// tests look that state up again by the same number.
constexpr WindowId kMain = 1000;

class ShellMainTest : public kvtest::ShellTest {
  protected:
    // The order of these three matters: members are destroyed in reverse, so the shell goes before
    // the ini file and the surface it was built on.
    ScriptedSurface surface;
    std::unique_ptr<IniFile> ini;
    std::unique_ptr<Shell> shell;

    // KV.INI is written and saved through one IniFile and then opened through a second, so the
    // shell works from what is on disk. The password is stored as its hash. If the save fails, the
    // fatal assertion keeps the test body from running without a shell.
    void SetUp() override {
        ShellTest::SetUp();
        IniFile setup(path("KV.INI"));
        setup.set("KVPASS", "pword", hash_password("secret"));
        setup.set("KVPATH", "path", dir.string());
        ASSERT_TRUE(setup.save());
        ini = std::make_unique<IniFile>(path("KV.INI"));
        shell = std::make_unique<Shell>(surface, *ini);
    }
    // The shell goes first, before the base fixture cleans up what it was using.
    void TearDown() override {
        shell.reset();
        ShellTest::TearDown();
    }
    // Record numbers follow the order of this list: ORDERS is 1, KVFILES 2, CUSTOMER 3. The index
    // order is CUSTOMER, KVFILES, ORDERS, so a mix-up of record number and index position shows.
    // Several tests have these numbers in their expected results; reordering the rows breaks them.
    void make_dictionary() {
        kvtest::make_directory(dir.string(), {{"ORDERS", "Orders of the customers"},
                                              {"KVFILES", "File directory"},
                                              {"CUSTOMER", "Customers"}});
        // ORDERS has two registered indexes, so the pack test can tell "every index" from "the
        // first one". The CUSTOMER row belongs to another table, and no index file is made for it.
        kvtest::make_table(
            path("kvindex.dbf"),
            {field("FILE_NAME", 'C', 8), field("INDEX_NAME", 'C', 8), field("INDEX_EXPR", 'C', 64)},
            {{"ORDERS", "ORDNO", "ORDNO"},
             {"ORDERS", "ORDCUST", "CUST"},
             {"CUSTOMER", "CUSTNO", "CUSTNO"}});
        kvtest::make_index(path("kvindex.dbf"), path("kvindex.ntx"), "FILE_NAME+INDEX_NAME");
        kvtest::make_table(path("orders.dbf"), {field("ORDNO", 'C', 6), field("CUST", 'C', 8)},
                           {{"000001", "A"}});
        kvtest::make_index(path("orders.dbf"), path("ordno.ntx"), "ORDNO");
        kvtest::make_index(path("orders.dbf"), path("ordcust.ntx"), "CUST");
        // These four tables need just to exist with a row. The delete test opens them to stand for
        // a window that is in use; their contents are not read there.
        kvtest::make_table(path("kvfields.dbf"), {field("FIELD_SEQ", 'C', 3)}, {{"001"}});
        kvtest::make_table(path("kvtabdef.dbf"), {field("VIEW_FILE", 'C', 8)}, {{"X"}});
        kvtest::make_table(path("kvrelate.dbf"), {field("REL_FILE", 'C', 8)}, {{"X"}});
        kvtest::make_table(path("kvforms.dbf"), {field("FRM_DBF", 'C', 8)}, {{"X"}});
        // Forgets whatever building the tables recorded, since tests go on to check that the error
        // list is empty or has grown.
        errors.clear();
    }
    // Starts and selects the directory row of the name.
    void start_and_select(const std::string &name) {
        // Needs make_dictionary, or another directory holding the name, to have run before. A
        // failed ASSERT returns from this helper and not from the test that called it.
        ASSERT_TRUE(shell->start_up(kMain));
        WindowState *s = shell->directory();
        d4select(s->table_ref);
        i4select(s->index_ref);
        // The key is padded to the eight characters of the name field, so "ORDERS" is sought as
        // "ORDERS" and two blanks. Zero means an exact match.
        ASSERT_EQ(d4seek_str(pad(name, 8).c_str()), 0) << name;
        // Puts the found record into the first row, which makes it the selected one: record 1 for
        // ORDERS. The scripted surface has filled no rows by itself.
        s->rows[0] = {d4recno(), 0, 1};
        // Drops the traces of the start-up, so a test compares just the events and calls of its
        // own commands.
        platform.clear();
        surface.calls.clear();
    }
    // Gives the engine's reference for the table, negative when it did not open. A caller should
    // check it, or a test about an open table may run with none.
    int16_t open_table(const char *name) { return d4use(path(name).c_str()); }
    // The engine names new files by its own rules; remove whatever spelling it chose.
    void remove_any_case(const std::string &name) {
        // The loop does not stop at the first match, so files that differ only in letter case all
        // go. Finding none is fine.
        for (auto &e : std::filesystem::directory_iterator(dir))
            if (strcasecmp(e.path().filename().c_str(), name.c_str()) == 0)
                std::filesystem::remove(e.path());
    }
};

TEST_F(ShellMainTest, StartUpOpensTheDirectoryAsTheMainWindowsState) {
    make_dictionary();
    ASSERT_TRUE(shell->start_up(kMain));
    // The directory starts at the first record in index order: CUSTOMER, record 3.
    EXPECT_EQ(surface.calls, (std::vector<std::string>{"sign-on", "initialise 3"}));
    const WindowState *s = app().windows.lock(kMain);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->window_kind, kDirectoryWindow);
    EXPECT_EQ(s->title, "Korvane File Directory");
    // Table and index names are kept padded to eight characters, hence the trailing blank here and
    // in the index name.
    EXPECT_EQ(s->win_table_name, "kvfiles ");
    EXPECT_EQ(s->win_index_name, "kvfiles ");
    EXPECT_EQ(s->back_color, kLightGray);
    EXPECT_EQ(s->head_color, kLightGray);
    EXPECT_EQ(s->row_text_color, kBlack);
    EXPECT_EQ(s->quick_mode, 1);
    EXPECT_EQ(s->table_ref, d4ref(path("kvfiles.dbf").c_str()));
    EXPECT_EQ(s->index_ref, i4ref(path("kvfiles.ntx").c_str()));
    // i4ref gives -1 for an index that is not open, so the comparison above would also hold if
    // both sides were -1. This line proves that the index really is open.
    EXPECT_GE(s->index_ref, 0);
    EXPECT_EQ(app().data_path, dir.string());
    EXPECT_TRUE(app().lowercase_display);
    EXPECT_TRUE(platform.boxes.empty());
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(ShellMainTest, StartUpEndsOnWrongPasswordsEmptyOrMissingDirectory) {
    struct Case {
        const char *name;
        std::vector<std::string> passwords;
        // Chooses which files are built before the start. With 1 the directory table exists but
        // has no rows; with 0 there is no table at all.
        int directory;  // 0 none, 1 empty, 2 with rows
        std::vector<std::string> boxes;
        bool engine_error;
    } cases[] = {
        {"four wrong passwords",
         {"a", "b", "c", "d"},
         2,
         {"Korvane Error|Error Number: 1110\nPasssword not on file. Aborting."},
         false},
        {"empty directory", {"SECRET"}, 1, {"Korvane|kvfiles is empty!"}, false},
        // Refused at the sign-on (which names the path), before any open.
        {"no directory", {"secret"}, 0, {}, false},
    };
    for (const Case &c : cases) {
        // All cases share one folder. Without this removal the "no directory" case would find the
        // table the case before it left behind and get past the sign-on.
        remove_any_case("kvfiles.dbf");
        remove_any_case("kvfiles.ntx");
        if (c.directory == 2) kvtest::make_directory(dir.string(), {{"A", "a"}});
        if (c.directory == 1) kvtest::make_directory(dir.string(), {});
        errors.clear();
        platform.clear();
        surface.calls.clear();
        surface.passwords = c.passwords;
        // The same shell is started again for each case, so state left by the last one has to go.
        // The reset also drops the platform pointer and the data path, which are put back before
        // start_up needs them.
        reset_app();  // the platform is part of the state
        set_platform(&platform);
        app().data_path = dir.string();
        EXPECT_FALSE(shell->start_up(kMain)) << c.name;
        EXPECT_EQ(boxes(), c.boxes) << c.name;
        // Checks the last call and not the whole list: whatever came before, a failed start has to
        // end by asking the program to quit.
        EXPECT_EQ(surface.calls.back(), "quit") << c.name;
        // False in all three cases: these failures are reported by a message box or at the
        // sign-on, and the engine itself must not have raised an error.
        EXPECT_EQ(!errors.numbers.empty(), c.engine_error) << c.name;
        // A failed start must not leave the directory open. This matters most for the empty
        // directory, which has to be opened before it can be found empty.
        EXPECT_EQ(d4ref(path("kvfiles.dbf").c_str()), -1) << c.name;
        d4close_all();
    }
}

// No directory table is made in the top folder that KV.INI names, so the start can succeed only if
// the path typed at the sign-on is the one used.
TEST_F(ShellMainTest, TheEditedDataPathIsUsedAndSaved) {
    std::filesystem::create_directories(dir / "tables");
    kvtest::make_directory((dir / "tables").string(), {{"X", "x"}});
    surface.path = (dir / "tables").string();
    ASSERT_TRUE(shell->start_up(kMain));
    EXPECT_EQ(app().data_path, surface.path);
    EXPECT_EQ(d4ref((surface.path + "/kvfiles.dbf").c_str()), shell->directory()->table_ref);
    // A fresh IniFile reads the file again, which shows that the new path reached the disk and not
    // just the shell's copy in memory.
    EXPECT_EQ(IniFile(path("KV.INI")).get("KVPATH", "path", ""), surface.path);
}

TEST_F(ShellMainTest, PlacementDefaultsAndWhatIsWrittenAtExit) {
    // The last two numbers are taken off the default height, the 20 twice: 1024 - 32 - 40 = 952.
    // The default width is the full 1280.
    const ScreenMetrics screen{1280, 1024, 32, 20};
    // No file of this name is made, so every value read here is a default.
    const Placement none = read_placement(IniFile(path("none.ini")), screen);
    EXPECT_EQ(none.x, 0);
    EXPECT_EQ(none.y, 0);
    EXPECT_EQ(none.cx, 1280);
    EXPECT_EQ(none.cy, 1024 - 32 - 40);
    EXPECT_EQ(none.reopen, 0);
    EXPECT_FALSE(none.default_x || none.default_cx);

    struct Case {
        // Position, size and two flags. Both flags false are written as Reopen 0, the first alone
        // as 1, which reads back as maximized, and both as 2. In the last case a width of 0 is
        // written as 32768, and that number reads back as "use the default width".
        MainGeometry g;
        const char *x, *y, *cx, *cy, *reopen;
        bool default_x, maximized;
    } cases[] = {
        {{10, 20, 800, 600, false, false}, "10", "20", "800", "600", "0", false, false},
        {{10, 20, 800, 600, true, false}, "10", "20", "800", "600", "1", false, true},
        {{-5, 7, 640, 480, true, true}, "-5", "7", "640", "480", "2", true, false},
        {{1, 2, 0, 300, false, false}, "1", "2", "32768", "300", "0", false, false},
    };
    make_dictionary();
    // Each case is a whole run, from start-up to shutdown to reading the saved placement as the
    // next start would.
    for (const Case &c : cases) {
        reset_app();  // the platform is part of the state
        set_platform(&platform);
        app().data_path = dir.string();
        ASSERT_TRUE(shell->start_up(kMain));
        surface.calls.clear();
        shell->shut_down(c.g);
        EXPECT_EQ(d4ref(path("kvfiles.dbf").c_str()), -1);
        // The whole list is compared, so the order counts: the colour is restored before the quit
        // is posted.
        EXPECT_EQ(surface.calls, (std::vector<std::string>{"restore colour", "quit"}));
        EXPECT_EQ(platform.events.back(), "help quit kvhelp.hlp");
        const IniFile saved(path("KV.INI"));
        EXPECT_EQ(saved.get("KVSIZE", "x", "?"), c.x);
        EXPECT_EQ(saved.get("KVSIZE", "y", "?"), c.y);
        EXPECT_EQ(saved.get("KVSIZE", "cx", "?"), c.cx);
        EXPECT_EQ(saved.get("KVSIZE", "cy", "?"), c.cy);
        EXPECT_EQ(saved.get("KVSIZE", "Reopen", "?"), c.reopen);
        const Placement next = read_placement(saved, screen);
        EXPECT_EQ(next.default_x, c.default_x);
        // The width counts as default either because the position does or because the saved number
        // is 32768. The third case takes the first way, the fourth the second.
        EXPECT_EQ(next.default_cx, c.default_x || std::string(c.cx) == "32768");
        EXPECT_EQ(next.maximized(), c.maximized);
        // The vertical values come back as written even when the horizontal ones are marked as
        // default: the third case still gives y 7 and height 480.
        EXPECT_EQ(next.y, std::stoi(c.y));
        EXPECT_EQ(next.cy, std::stoi(c.cy));
        // Opens the file as the exit just wrote it and builds a new shell on it, so the next case
        // starts from the values saved by this one.
        ini = std::make_unique<IniFile>(path("KV.INI"));
        shell = std::make_unique<Shell>(surface, *ini);
    }
}

// The directory is never started here: may_close is decided by the two counters and the answer to
// the box. With a form and a memo both open, just the form box appears, so the first failing check
// ends the matter. The timer is stopped only after OK; a refused close leaves it running.
TEST_F(ShellMainTest, ClosingChecks) {
    struct Case {
        int forms, memos;
        MessageResult answer;
        bool closes;
        std::vector<std::string> events;
    } cases[] = {
        {1, 0, MessageResult::ok, false, {"box Korvane|stop|ok|Terminate current forms first!"}},
        {0, 2, MessageResult::ok, false, {"box Korvane|stop|ok|Terminate memo edit first!"}},
        {1, 1, MessageResult::ok, false, {"box Korvane|stop|ok|Terminate current forms first!"}},
        {0,
         0,
         MessageResult::cancel,
         false,
         {"box Korvane Exit |question|ok_cancel|Exit... Are You Sure?"}},
        {0,
         0,
         MessageResult::ok,
         true,
         {"box Korvane Exit |question|ok_cancel|Exit... Are You Sure?", "timer stop 1"}},
    };
    for (const Case &c : cases) {
        platform.clear();
        // Set after the clear and before the call, because the box is answered from this list
        // while may_close runs.
        platform.answers = {c.answer};
        app().open_forms = c.forms;
        app().open_memo_edits = c.memos;
        EXPECT_EQ(shell->may_close(), c.closes);
        EXPECT_EQ(platform.events, c.events);
    }
}

TEST_F(ShellMainTest, ContextHelp) {
    make_dictionary();
    ASSERT_TRUE(shell->start_up(kMain));
    platform.clear();
    // Without the flag F1 opens the help index at once and does not enter help mode. With the
    // flag, as in the loop below, it enters the mode and waits for the next click or command.
    shell->key_f1(false);
    EXPECT_EQ(platform.events, std::vector<std::string>{"help index kvhelp.hlp"});
    EXPECT_FALSE(shell->help_mode());

    struct Case {
        const char *name;
        std::function<void()> act;
        std::vector<std::string> events;
    } cases[] = {
        {"maximize box",
         [&] { shell->non_client_click(NonClientArea::maximize_box); },
         {"help context kvhelp.hlp 300"}},
        {"minimize box",
         [&] { shell->non_client_click(NonClientArea::minimize_box); },
         {"help context kvhelp.hlp 301"}},
        {"system menu",
         [&] { shell->non_client_click(NonClientArea::system_menu); },
         {"help context kvhelp.hlp 302"}},
        {"caption",
         [&] { shell->non_client_click(NonClientArea::caption); },
         {"help context kvhelp.hlp 303"}},
        {"border",
         [&] { shell->non_client_click(NonClientArea::sizing_border); },
         {"help context kvhelp.hlp 304"}},
        {"elsewhere", [&] { shell->non_client_click(NonClientArea::other); }, {}},
        {"client click", [&] { shell->client_click(); }, {"help context kvhelp.hlp 305"}},
        {"lowercase", [&] { shell->command(cmd::lowercase); }, {"help context kvhelp.hlp 160"}},
        {"open", [&] { shell->command(cmd::open); }, {"help context kvhelp.hlp 100"}},
        {"pack", [&] { shell->command(cmd::pack); }, {"help context kvhelp.hlp 121"}},
        {"print config",
         [&] { shell->command(cmd::print_config); },
         {"help context kvhelp.hlp 161"}},
        {"about box",
         [&] { shell->command(cmd::about); },
         {"beep", "beep",
          "box Korvane Error|stop|ok|Error Number: 1142\nHelp not available for menu item."}},
        {"escape", [&] { shell->key_escape(); }, {}},
    };
    // Help mode lasts for one action, so it is entered anew for each case. Every action has to
    // leave it and bring back the arrow, including those that show no help: a click elsewhere,
    // Escape, and the about item, which gives an error box.
    for (const Case &c : cases) {
        shell->key_f1(true);
        EXPECT_TRUE(shell->help_mode());
        EXPECT_EQ(platform.cursor, CursorKind::help);
        // Drops the events of entering the mode, so the list compared below holds those of the
        // action alone.
        platform.clear();
        c.act();
        EXPECT_FALSE(shell->help_mode()) << c.name;
        EXPECT_EQ(platform.cursor, CursorKind::arrow) << c.name;
        std::vector<std::string> events;
        // Cursor changes are left out of the comparison, as the cursor was checked by its final
        // shape just above.
        for (const auto &e : platform.events)
            if (e.rfind("cursor", 0) != 0) events.push_back(e);
        EXPECT_EQ(events, c.events) << c.name;
    }
    // The commands answered with help did nothing else.
    EXPECT_TRUE(app().lowercase_display);
    EXPECT_EQ(std::count(surface.calls.begin(), surface.calls.end(), "about"), 0);
    // Out of help mode the clicks do nothing.
    platform.clear();
    shell->client_click();
    shell->non_client_click(NonClientArea::caption);
    EXPECT_TRUE(platform.events.empty());
    // F1 in an open menu enters the mode; the chosen item then gives help.
    shell->menu_f1();
    EXPECT_TRUE(shell->help_mode());
    shell->command(cmd::tables);
    // Looks at the last event alone, since the cursor events are not filtered out here.
    EXPECT_EQ(platform.events.back(), "help context kvhelp.hlp 140");
}

// Works in two steps: it first asks for help on every menu command and window area, so that the
// platform log holds each request the shell can make this way, and then looks up each logged place
// in the text of the pages.
TEST_F(ShellMainTest, EveryHelpContextHasItsPlaceInTheHelpPages) {
    make_dictionary();
    ASSERT_TRUE(shell->start_up(kMain));
    platform.clear();
    for (const MenuPopup &popup : main_menu()) {
        for (const MenuItem &item : popup.items) {
            // An entry with command number 0 cannot be chosen, so there is no help to ask for.
            if (!item.command) continue;
            // The mode has to be entered before each command. Outside it the command would run
            // instead of asking for help.
            shell->key_f1(true);
            shell->command(item.command);
        }
    }
    for (NonClientArea area :
         {NonClientArea::caption, NonClientArea::system_menu, NonClientArea::minimize_box,
          NonClientArea::maximize_box, NonClientArea::sizing_border}) {
        shell->key_f1(true);
        shell->non_client_click(area);
    }
    shell->key_f1(true);
    shell->client_click();
    // Sent after the client click has ended help mode, so it runs as an ordinary command and logs
    // the request by key word.
    shell->command(cmd::help_keyboard);
    // A key word or context may have its place on any of the help pages.
    std::stringstream read;
    for (const auto &entry :
         std::filesystem::directory_iterator(std::string(KV_APP_SOURCE_DIR) + "/resources/help")) {
        std::ifstream page(entry.path());
        ASSERT_TRUE(page.is_open());
        read << page.rdbuf();
    }
    const std::string html = read.str();
    int contexts = 0;
    // Turns a request into the anchor it needs: "help context kvhelp.hlp 160" becomes c160, and
    // the pages must then contain name="c160". Other help requests, such as opening an index, name
    // no place and are skipped without being counted.
    for (const std::string &e : platform.events_starting("help ")) {
        const std::string prefix = "help context kvhelp.hlp ";
        std::string anchor;
        if (e.rfind(prefix, 0) == 0)
            anchor = "c" + e.substr(prefix.size());
        else if (e == "help key kvhelp.hlp keys")
            anchor = "keys";
        else
            continue;
        ++contexts;
        EXPECT_NE(html.find("name=\"" + anchor + "\""), std::string::npos) << anchor;
    }
    // Guards against a loop that passes because it found nothing to check. A menu command that
    // gains or loses its help changes the 13.
    EXPECT_EQ(contexts, 13 + 5 + 1 + 1);  // commands with help, frame areas, client, keys
}

// Popups are given by position, 0 for the first and 4 for the last, and items by command number.
// Closing the menu puts the status line of the selected row back. It says record 1 of 3 for
// ORDERS, which is the record number: in index order that row is the last.
TEST_F(ShellMainTest, MenuHelpInTheMessageBar) {
    make_dictionary();
    start_and_select("ORDERS");
    shell->menu_popup_highlighted(0);
    EXPECT_EQ(bars().message(), "File operations...");
    shell->menu_popup_highlighted(4);
    EXPECT_EQ(bars().message(), "Help Options...");
    shell->menu_item_highlighted(cmd::pack);
    EXPECT_EQ(bars().message(), "Remove records with delete flags");
    shell->system_menu_opened();
    EXPECT_EQ(bars().message(), "System Menu Selections...");
    shell->menu_closed();
    EXPECT_EQ(bars().message(), "Database  kvfiles    Index  kvfiles    Record 1 of 3          ");
}

TEST_F(ShellMainTest, SettingsAndHelpCommands) {
    make_dictionary();
    start_and_select("ORDERS");
    shell->command(cmd::lowercase);
    EXPECT_FALSE(app().lowercase_display);
    shell->command(cmd::lowercase);
    EXPECT_TRUE(app().lowercase_display);
    shell->command(cmd::about);
    // 231 is the number of the lowercase command. The setting starts on, so the first call turns
    // it off and the second on, and the menu mark follows both times. The full list also shows
    // that none of these commands asked for a refill.
    EXPECT_EQ(surface.calls, (std::vector<std::string>{"check 231 off", "check 231 on", "about"}));
    shell->command(cmd::help_index);
    shell->command(cmd::help_keyboard);
    shell->command(cmd::help_using);
    EXPECT_EQ(platform.events,
              (std::vector<std::string>{"help index kvhelp.hlp", "help key kvhelp.hlp keys",
                                        "help index WINHELP.HLP"}));
}

TEST_F(ShellMainTest, DeleteChecksInOrder) {
    make_dictionary();
    struct Case {
        const char *row;
        // Tables opened before the delete. Where there are two, the first belongs to the check
        // expected to answer and the second to a later one, which fixes the order of the checks.
        // The KVFILES row with none opened gives 1141 although kvfiles.dbf is itself open as the
        // directory.
        std::vector<const char *> open;
        std::string box;
    } cases[] = {
        {"KVFILES",
         {"kvfields.dbf", "kvforms.dbf"},
         "Error Number: 1140\nClose fields window(s) first!"},
        {"ORDERS",
         {"kvforms.dbf", "kvtabdef.dbf"},
         "Error Number: 1133\nForm edit active. Finish it first."},
        {"ORDERS",
         {"kvtabdef.dbf", "kvrelate.dbf"},
         "Error Number: 1151\nTable Definition file open. Close first."},
        {"ORDERS",
         {"kvrelate.dbf", "orders.dbf"},
         "Error Number: 1161\nRelations file open. Close first."},
        {"KVFILES", {}, "Error Number: 1141\nDelete not allowed on KV system file."},
        {"ORDERS",
         {"orders.dbf"},
         "Error Number: 1118\nFile open in another window. Close it first."},
    };
    for (const Case &c : cases) {
        start_and_select(c.row);
        for (const char *t : c.open) ASSERT_GE(open_table(t), 0) << t;
        // Cleared by hand so that the check below can see it set again: a refused command has to
        // leave the directory active too.
        shell->directory()->active = 0;
        shell->command(cmd::delete_file);
        ASSERT_EQ(platform.boxes.size(), 1u) << c.row;
        EXPECT_EQ(platform.boxes[0].text, c.box);
        EXPECT_EQ(shell->directory()->active, 1);
        // Tables left open would trip the checks of the next case, and the window state has to go
        // before the same id is started again.
        d4close_all();
        app().windows.clear();
    }
    // Past every check the dialog opens (here answered with Cancel).
    start_and_select("ORDERS");
    shell->command(cmd::delete_file);
    EXPECT_TRUE(platform.boxes.empty());
    EXPECT_EQ(platform.events_starting("dialog"), std::vector<std::string>{"dialog 199"});
}

TEST_F(ShellMainTest, SystemFilesAreRefusedInAnyLetterCase) {
    make_dictionary();
    start_and_select("ORDERS");  // record 1, renamed below as each case asks
    for (const char *name : {"kvfiles ", "KvFiles", "kvindex", "KVTABFLD", "kvFORMS"}) {
        WindowState *s = shell->directory();
        d4select(s->table_ref);
        d4go(1);
        // Renames the one record instead of adding a row per name. From here on the row is reached
        // by record number, not by a seek for ORDERS. KVTABFLD has no table file in this
        // dictionary, so the refusal goes by the name alone.
        f4r_str(f4ref("FILE_NAME"), name);
        ASSERT_EQ(d4write(1), 0);
        s->rows[0] = {1, 0, 1};
        platform.clear();
        shell->command(cmd::delete_file);
        EXPECT_EQ(boxes(),
                  std::vector<std::string>{
                      "Korvane Error|Error Number: 1141\nDelete not allowed on KV system file."})
            << name;
    }
}

TEST_F(ShellMainTest, RegisteredDialogsAndCommandsRunAndRefreshTheDirectory) {
    make_dictionary();
    start_and_select("ORDERS");
    int deleted = 0;
    // The handler's return value tells the shell what to do with the directory afterwards. Here
    // one table is gone: the row count falls from 3 to 2 and the rows are filled again from the
    // top record.
    commands().add(cmd::delete_file, [&](CommandContext &c) {
        ++deleted;
        EXPECT_EQ(c.file_name, "ORDERS  ");
        EXPECT_EQ(c.number, cmd::delete_file);
        return Changed::table_removed;
    });
    WindowState *s = shell->directory();
    s->record_count = 3;
    // Row count and page size are set by hand because the scripted surface lays nothing out. The
    // choice of where a refill starts depends on whether the rows fit the page: 3 in 10 do, 4 in 1
    // do not.
    s->page_rows = 10;
    shell->command(cmd::delete_file);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(s->record_count, 2);
    EXPECT_EQ(s->vscroll_pos, 0);
    EXPECT_EQ(surface.calls, std::vector<std::string>{"refill " + std::to_string(s->top_recno)});

    surface.calls.clear();
    commands().add(cmd::new_file, [](CommandContext &) { return Changed::table_added; });
    // A first row that differs from the top record, so the expected refill shows which of the two
    // was used.
    s->rows[0].record = 2;
    shell->command(cmd::new_file);
    EXPECT_EQ(s->record_count, 3);
    // Every row fits: the rows start at the top, where a new table may sort.
    EXPECT_EQ(surface.calls, std::vector<std::string>{"refill " + std::to_string(s->top_recno)});
    // More rows than fit: they go on from the first row shown.
    surface.calls.clear();
    s->page_rows = 1;
    s->rows[0].record = 2;
    shell->command(cmd::new_file);
    EXPECT_EQ(s->record_count, 4);
    EXPECT_EQ(surface.calls, std::vector<std::string>{"refill 2"});
    surface.calls.clear();
    // Adding a handler under a number already taken replaces the earlier one. This one reports no
    // change, so the directory must not be filled again.
    commands().add(cmd::new_file, [](CommandContext &) { return Changed::nothing; });
    shell->command(cmd::new_file);
    EXPECT_TRUE(surface.calls.empty());

    // Each command clears the quick-search text first and leaves the
    // directory active and selected.
    app().quick_search.typed = "OR";
    s->active = 0;
    int structure = 0;
    commands().add(cmd::structure, [&](CommandContext &c) {
        // Checked inside the handler because the text must be gone before the command runs, not
        // merely by the time it returns.
        EXPECT_TRUE(app().quick_search.empty());
        // The command gets the selected directory row.
        EXPECT_EQ(c.file_record, s->selected_row()->record);
        EXPECT_EQ(c.file_name.size(), 8u);
        EXPECT_EQ(c.window, kMain);
        d4close_all();  // whatever the command left selected
        ++structure;
        return Changed::nothing;
    });
    shell->command(cmd::structure);
    EXPECT_EQ(structure, 1);
    EXPECT_EQ(s->active, 1);
}

TEST_F(ShellMainTest, CommandsOfLaterPartsSayTheyAreNotAvailableYet) {
    make_dictionary();
    start_and_select("ORDERS");
    for (int command :
         {cmd::open, cmd::structure, cmd::file_about, cmd::new_file, cmd::import_dbf, cmd::print,
          cmd::index, cmd::pack, cmd::description, cmd::tables, cmd::print_config}) {
        // Commands with a registered handler are passed over, so the list need not change when a
        // command gains one.
        if (commands().find(command)) continue;  // landed
        platform.clear();
        shell->command(command);
        // The box shows the command's name without its trailing dots, so they are stripped here
        // before the text is put together. The loop needs a name with something other than dots in
        // it.
        std::string name = command_name(command);
        while (name.back() == '.') name.pop_back();
        EXPECT_EQ(boxes(), std::vector<std::string>{"Korvane|" + name + " is not available yet."})
            << command;
        EXPECT_EQ(platform.boxes[0].icon, MessageIcon::information);
    }
}

TEST_F(ShellMainTest, PackOpensTheTableWithEveryRegisteredIndex) {
    make_dictionary();
    start_and_select("ORDERS");
    std::vector<bool> seen;
    // Registered under the dialog's number, not the menu command's: the shell does the opening for
    // the command and then hands over to this handler. The name arrives without padding here,
    // unlike the eight characters a directory command gets.
    commands().add(kPackDialog, [&](CommandContext &c) {
        EXPECT_EQ(c.file_name, "ORDERS");
        EXPECT_EQ(c.number, kPackDialog);
        // Taken while the handler runs, because the shell closes the table and its indexes again
        // before the command returns. The last value must be false: the list of indexes is closed
        // once it has been read.
        seen = {d4ref(path("orders.dbf").c_str()) >= 0, i4ref(path("ordno.ntx").c_str()) >= 0,
                i4ref(path("ordcust.ntx").c_str()) >= 0, d4ref(path("kvindex.dbf").c_str()) >= 0};
        // An argument of -1 asks for the current table without changing it. The handler may count
        // on the table to be packed being selected.
        EXPECT_EQ(d4select(-1), d4ref(path("orders.dbf").c_str()));
        return Changed::nothing;
    });
    shell->command(cmd::pack);
    EXPECT_EQ(seen, (std::vector<bool>{true, true, true, false}));
    EXPECT_EQ(d4ref(path("orders.dbf").c_str()), -1);
    EXPECT_EQ(i4ref(path("ordno.ntx").c_str()), -1);
    EXPECT_TRUE(platform.boxes.empty());
    // The engine is back on the directory's own record, so the next command finds the row it
    // expects.
    EXPECT_EQ(d4recno(), shell->directory()->rows[0].record);

    // Refused while the table is open.
    ASSERT_GE(open_table("orders.dbf"), 0);
    // Emptied so that it stays empty unless the handler runs, which it must not while the table is
    // open.
    seen.clear();
    shell->command(cmd::pack);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(
        boxes(),
        std::vector<std::string>{
            "Korvane Error|Error Number: 1118\nFile open in another window. Close it first."});
}

// The size estimate: header and records divided by 1024, plus one; counted
// without overflow for tables near and past the 2 GB limit.
TEST(FileStatisticsSize, HeaderAndRecordsInKilobytes) {
    // The header takes 32 bytes per field plus 33. One field gives 65, and 7 records of 137 bytes
    // give 959, together 1024; divided by 1024 plus one that is 2. With 6 records the sum is 887,
    // which gives 1. The record count and the result are 64 bits wide because the larger products
    // do not fit in 32.
    struct Case {
        int64_t records;
        int record_size, fields;
        int64_t want;
    } cases[] = {
        {0, 20, 3, 1},                      // an empty 3-field table
        {6, 137, 1, 1},                     // 887 bytes
        {7, 137, 1, 2},                     // exactly 1024 bytes shows one more
        {2000000, 1100, 3, 2148438},        // 2.2e9 bytes: past 32-bit arithmetic
        {1073741824, 2, 1, 2097153},        // exactly 2 GB of records
        {2147483647, 4000, 2, 8388607997},  // the largest record count
    };
    for (const Case &c : cases)
        EXPECT_EQ(size_in_k(c.records, c.record_size, c.fields), c.want) << c.records;
}

TEST_F(ShellMainTest, AboutShowsTheStatisticsOfTheSelectedTable) {
    kvtest::make_directory(dir.string(), {{"THREE", "Three fields, no records"},
                                          {"EXACT", "Seven records of 137 bytes"},
                                          {"GONE", "Not on disk"},
                                          {"KVFILES", "File directory"}});
    // A record is its fields plus one byte for the delete flag: 10 + 6 + 3 + 1 = 20 here, and 136
    // + 1 = 137 in the table below. GONE gets a directory row but no table file.
    kvtest::make_table(path("three.dbf"),
                       {field("A", 'C', 10), field("B", 'N', 6, 2), field("C", 'C', 3)}, {});
    kvtest::make_table(path("exact.dbf"), {field("TEXT", 'C', 136)},
                       std::vector<std::vector<std::string>>(7, {"x"}));
    errors.clear();
    std::map<int, std::string> shown;
    // Runs while the dialog is open and copies its texts before pressing OK, since they can be
    // read only then. The script stays registered when platform.clear() empties the log, so one
    // serves all the cases.
    platform.dialogs[dlg126::id] = [&](ScriptedDialog &d) {
        for (int control : {dlg126::path, dlg126::name, dlg126::description, dlg126::records,
                            dlg126::fields, dlg126::record_size, dlg126::size_k})
            shown[control] = d.text(control);
        d.press_ok();
    };
    struct Case {
        const char *name;
        std::string description, records, fields, record_size, size_k;
    } cases[] = {
        {"THREE", "Three fields, no records", "0", "3", "20", "1"},
        {"EXACT", "Seven records of 137 bytes", "7", "1", "137", "2"},
    };
    start_and_select("KVFILES");
    WindowState *s = shell->directory();
    // Moves the selection without starting the shell again. The window state must already exist,
    // which the call to start_and_select above sees to.
    auto select = [&](const char *name) {
        d4select(s->table_ref);
        i4select(s->index_ref);
        ASSERT_EQ(d4seek_str(pad(name, 8).c_str()), 0) << name;
        s->rows[0] = {d4recno(), 0, 1};
        d4top();  // elsewhere: the command goes back to the row's record
        platform.clear();
    };
    for (const Case &c : cases) {
        // Without this a control left blank in the second case could pass on a text kept from the
        // first.
        shown.clear();
        select(c.name);
        // Noted before the command, to check afterwards that the engine has come back to this
        // record.
        const int32_t row = s->rows[0].record;
        shell->command(cmd::file_about);
        EXPECT_EQ(platform.events_starting("dialog"), std::vector<std::string>{"dialog 126"});
        EXPECT_EQ(shown[dlg126::path], dir.string());
        EXPECT_EQ(shown[dlg126::name], pad(c.name, 8));
        EXPECT_EQ(shown[dlg126::description], c.description);
        EXPECT_EQ(shown[dlg126::records], c.records) << c.name;
        EXPECT_EQ(shown[dlg126::fields], c.fields) << c.name;
        EXPECT_EQ(shown[dlg126::record_size], c.record_size) << c.name;
        EXPECT_EQ(shown[dlg126::size_k], c.size_k) << c.name;
        // The table is closed again; the directory is current on its row.
        EXPECT_EQ(d4ref(path(std::string(c.name) + ".dbf").c_str()), -1);
        EXPECT_EQ(d4select(-1), s->table_ref);
        EXPECT_EQ(d4recno(), row);
    }
    // A table that does not open shows the engine's error and no dialog.
    select("GONE");
    shell->command(cmd::file_about);
    EXPECT_TRUE(platform.events_starting("dialog").empty());
    EXPECT_FALSE(errors.numbers.empty());
    // The failed open must not leave the engine without its current table: the directory is
    // selected again just as after a success.
    EXPECT_EQ(d4select(-1), shell->directory()->table_ref);
}

}  // namespace
}  // namespace kv::app
