// Views and joins over the demo tables: the Tables command's dialogs, a
// view applied to a data window, join definitions and join windows that
// follow their parent.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/commands.h"
#include "core/menus.h"
#include "dictionary/dictionary.h"
#include "dictionary/dictionary_file.h"
#include "dictionary/keys.h"
#include "dictionary/setup.h"
#include "platform/scripted_dialog.h"
#include "shell/command_registration.h"
#include "views/join_definition.h"
#include "views/join_window.h"
#include "views/view_definition.h"
#include "windows/index_choice.h"
#include "directory/open_command.h"
#include "windows/record_walk.h"
#include "windows/view_choice.h"
#include "windows_fixture.h"

namespace {

using namespace kv::app;
using kvtest::WindowTest;

// Tests views and joins without real widgets: scripts stored in platform.dialogs by dialog number
// answer each dialog, and message boxes are collected in platform.boxes. A script has to be in
// place before the command that shows its dialog, because the dialog runs inside the command.
// Opened windows gather in the opener, and the helpers compare its size before and after to tell a
// new window from a refusal. Engine calls act on the current table, so helpers select a window's
// table before reading, and tests check the result against the whole table read in record order.
class ViewsJoinsTest : public WindowTest {
  protected:
    // The demo tables are made first, then the data path is pointed at them and the commands
    // registered for directory_command to find. Errors are cleared last, so a test counts just its
    // own.
    void SetUp() override {
        WindowTest::SetUp();
        setup::Options o;
        o.dir = data();
        o.ini = path("KV.INI");
        o.demo = true;
        std::string error;
        ASSERT_TRUE(setup::set_up(o, "demo", error)) << error;
        app().data_path = data();
        register_commands(commands());
        errors.clear();
    }
    // Windows are dropped while their tables are still open; after that the tables are closed and
    // the commands cleared.
    void TearDown() override {
        opener.opened.clear();
        d4close_all();
        commands().clear();
        WindowTest::TearDown();
    }
    std::string data() const { return path("data"); }

    // The directory's command for a table, as the shell gives it.
    void directory_command(int number, const std::string &table) {
        // Builds the context by hand and calls the registered handler directly, so the command has
        // finished, dialogs included, when this returns.
        CommandContext c;
        c.number = number;
        c.window = kMain;
        c.file_name = dict::pad(table, 8);
        const CommandHandler *handler = commands().find(number);
        ASSERT_NE(handler, nullptr) << number;
        (*handler)(c);
    }
    // Opens the table through the Open command with one of its views, or
    // raw with an index.
    DataWindow *open_view(const std::string &table, const std::string &view) {
        // The view name is captured by value because the script stays registered after this helper
        // returns. List lines show names in lower case, so callers pass "cheap1" for CHEAP1.
        platform.dialogs[dlg230::id] = [view](ScriptedDialog &d) {
            for (size_t i = 0; i < d.lines(dlg230::list).size(); ++i)
                if (d.lines(dlg230::list)[i].rfind(view, 0) == 0) {
                    d.choose(dlg230::list, static_cast<int>(i));
                    d.click(dlg230::select);
                    return;
                }
            ADD_FAILURE() << "no view " << view;
            // Escape ends the dialog, so the command returns and the caller gets a null window
            // besides the recorded failure.
            d.press_escape();
        };
        const size_t before = opener.opened.size();
        directory_command(cmd::open, table);
        // Without the size check a refused open would hand back the window opened before it.
        return opener.opened.size() > before ? opener.last()->window.get() : nullptr;
    }
    DataWindow *open_indexed(const std::string &table, const std::string &index) {
        // Raw display leads on to the index choice, so two dialogs are scripted for one command.
        platform.dialogs[dlg230::id] = [](ScriptedDialog &d) { d.click(dlg230::raw_display); };
        platform.dialogs[dlg109::id] = [index](ScriptedDialog &d) {
            const auto &lines = d.lines(dlg109::list);
            int chosen = -1;
            // The blank after the name makes the match exact: "cust" does not pick the line of
            // "custno".
            for (size_t i = 0; i < lines.size(); ++i)
                if (lines[i].rfind(index + " ", 0) == 0) chosen = static_cast<int>(i);
            ASSERT_GE(chosen, 0) << index;
            d.choose(dlg109::list, chosen);
            d.press_ok();
        };
        const size_t before = opener.opened.size();
        directory_command(cmd::open, table);
        return opener.opened.size() > before ? opener.last()->window.get() : nullptr;
    }
    // The field's text in each row of the window that shows a record.
    std::vector<std::string> column(DataWindow *w, const char *field) {
        // One entry for each row showing a record, in window order and with repeats kept, so tests
        // can compare order as well as content.
        std::vector<std::string> out;
        for (int32_t r : records(w)) out.push_back(field_of(w, r, field));
        return out;
    }
    // Every record of the window's table whose field holds the value, by
    // reading the whole table in record order.
    std::multiset<int32_t> records_with(DataWindow *w, const char *field, const std::string &value) {
        // A multiset, so that a record shown twice by a window does not compare equal to one found
        // once here.
        std::multiset<int32_t> out;
        w->select_own();
        const int32_t before = d4recno();
        for (int32_t r = 1; r <= d4reccount(); ++r)
            if (field_of(w, r, field) == value) out.insert(r);
        // field_of moves the table to each record it reads, so the old position is put back if
        // there was one.
        if (before > 0) d4go(before);
        return out;
    }
    std::vector<std::string> box_texts() const {
        std::vector<std::string> out;
        for (const auto &b : platform.boxes) out.push_back(b.text);
        return out;
    }
    bool boxed(const std::string &start) const {
        for (const auto &b : platform.boxes)
            if (b.text.rfind(start, 0) == 0) return true;
        return false;
    }
    template <class Row>
    std::vector<Row> dictionary_rows(dict::Table table, const std::string &prefix) {
        // The dictionary file is local to the call: the Tables command is refused while the view
        // file is open. The prefix is the start of the key, the table name followed by the view
        // name, as in PRODUCTSCHEAP1.
        dict::DictionaryFile f;
        EXPECT_TRUE(f.open(data(), table));
        return f.rows<Row>(prefix);
    }
    // The join of the customer window to orders, chosen in dialog 232 as
    // its first join; raw, or with the view whose line starts so.
    DataWindow *join(DataWindow *parent, const std::string &view = "") {
        // Both scripts are replaced on each call, so a test that wants its own answers has to call
        // the join command itself. A null result means that the command opened no window.
        platform.dialogs[dlg232::id] = [](ScriptedDialog &d) {
            ASSERT_FALSE(d.lines(dlg232::joins).empty());
            d.choose(dlg232::joins, 0);
            d.click(dlg232::select);
        };
        platform.dialogs[dlg230::id] = [view](ScriptedDialog &d) {
            if (view.empty()) return d.click(dlg230::raw_display);
            for (size_t i = 0; i < d.lines(dlg230::list).size(); ++i)
                if (d.lines(dlg230::list)[i].rfind(view, 0) == 0) {
                    d.choose(dlg230::list, static_cast<int>(i));
                    return d.click(dlg230::select);
                }
        };
        const size_t before = opener.opened.size();
        parent->command(wcmd::join);
        return opener.opened.size() > before ? opener.last()->window.get() : nullptr;
    }
    // The customer numbers that have orders, read before any window opens.
    std::set<std::string> customers_with_orders() {
        std::set<std::string> out;
        // Opens ORDERS for itself and closes it again, which changes the current table; a caller
        // that goes on with engine calls must select its own table first.
        const int16_t t = d4use((data() + "/ORDERS.dbf").c_str());
        EXPECT_GE(t, 0);
        for (int32_t r = 1; r <= d4reccount(); ++r) {
            d4go(r);
            out.insert(kv::app::trim_right(f4str(f4ref("CUSTNO"))));
        }
        d4select(t);
        d4close();
        return out;
    }
    std::string selected_customer(DataWindow *w) {
        return field_of(w, state(w).rows[selected(w)].record, "CUSTNO");
    }
    // Moves the customer window down to a customer with orders.
    void to_customer_with_orders(DataWindow *w) {
        // The set is read once, then the selection goes down row by row, up to 50 times. A
        // customer already selected and having orders is kept without any key.
        const std::set<std::string> with = customers_with_orders();
        for (int i = 0; i < 50 && !with.count(selected_customer(w)); ++i)
            w->key_down(NavigationKey::down, false);
        ASSERT_TRUE(with.count(selected_customer(w)));
    }
    // Appends a customer to the window's table as the Add command does.
    static void add_customer(const std::string &number) {
        // Writes to whichever table is current, so the caller selects it first. It serves ORDERS
        // as well as CUSTOMER, as both have a CUSTNO field. Callers release the locks afterwards
        // with d4unlock.
        ASSERT_EQ(d4append_blank(), 0);
        f4r_str(f4ref("CUSTNO"), number.c_str());
        ASSERT_EQ(d4write(d4recno()), 0);
    }
    static void pump(DataWindow *w) { static_cast<ScriptedDataSurface &>(w->surface()).pump(); }
    static void repaint(DataWindow *w) {
        auto &s = static_cast<ScriptedDataSurface &>(w->surface());
        // Invalidating first gives the pump something to paint even when nothing has changed since
        // the last time.
        s.invalidate();
        s.pump();
    }
};

// ---- the Tables command ---------------------------------------------------------

TEST_F(ViewsJoinsTest, TablesDefinesANewViewCheckingItsConditionsAndColumns) {
    std::vector<std::string> steps;
    platform.dialogs[dlg213::id] = [&](ScriptedDialog &d) {
        EXPECT_EQ(d.lines(dlg213::list).size(), 1u);  // BYCAT
        d.click(dlg213::add_new);
    };
    platform.dialogs[dlg203::id] = [&](ScriptedDialog &d) {
        // Indexes in lower case, the first chosen; the colours sorted, blue first.
        EXPECT_EQ(d.lines(dlg203::index), (std::vector<std::string>{"prodcat", "prodno"}));
        EXPECT_EQ(d.control(dlg203::index).selection, 0);
        EXPECT_EQ(d.lines(dlg203::color).front(), "blue  ");
        EXPECT_EQ(d.control(dlg203::color).selection, 0);
        d.press_ok();
        // A refused OK leaves the dialog open, so the script carries on in the same dialog with
        // the next wrong entry.
        steps.push_back("empty " + d.control(kIdOk).text + std::to_string(d.focused()));
        d.type(dlg203::name, "BYCAT");  // the existing view's name
        d.press_ok();
        d.type(dlg203::name, "CHEAP1");
        d.press_ok();
        d.type(dlg203::description, "Cheap products, thirty chars!");
        d.type(dlg203::bof, "PRICE");  // numeric: not a condition
        d.press_ok();
        d.type(dlg203::bof, "PRICE > 'A'");  // does not evaluate
        d.press_ok();
        // After a refusal the focus is on the control at fault.
        EXPECT_EQ(d.focused(), dlg203::bof);
        d.type(dlg203::bof, "");
        d.type(dlg203::filter, "PRICE < 10");
        d.type(dlg203::scope, "x");  // numbers only
        EXPECT_EQ(d.control(dlg203::scope).text, "0");
        d.type(dlg203::quick, "2");
        // The fourth colour in the sorted list; the stored row further down must say green.
        d.choose(dlg203::color, 3);  // green
        d.press_ok();
    };
    platform.dialogs[dlg216::id] = [&](ScriptedDialog &d) {
        // A view without columns starts at 000. After that the dialog offers the highest number
        // plus two, so 002 follows 000, which leaves a free number between neighbours.
        EXPECT_EQ(d.control(dlg216::sequence).text, "000");
        EXPECT_FALSE(d.control(dlg216::edit).enabled);
        // The product fields, sequence and name first.
        ASSERT_EQ(d.lines(dlg216::fields).size(), 5u);
        // The parts are split by tabs: number, name, type, length and decimals, here a character
        // field of 30.
        EXPECT_EQ(d.lines(dlg216::fields)[1].rfind("002\tDESCR\tC\t30\t0\t", 0), 0u);
        d.choose(dlg216::fields, 1);
        d.click(dlg216::select_field);
        EXPECT_EQ(d.control(dlg216::text).text, "DESCR");
        d.click(dlg216::save);  // no heading
        d.type(dlg216::heading, "Item");
        d.click(dlg216::save);
        EXPECT_EQ(d.lines(dlg216::layout), (std::vector<std::string>{"000\tDESCR\tItem"}));
        EXPECT_EQ(d.control(dlg216::sequence).text, "002");
        d.type(dlg216::heading, "Price");
        d.type(dlg216::text, "PRICE");
        d.click(dlg216::expression_kind);
        // The script unchecks the other kind itself, so just one of the two is checked at Save.
        d.control(dlg216::field_kind).checked = false;
        d.click(dlg216::save);  // numeric expression
        // STR turns the number into text, nine wide with two decimals, which a column expression
        // needs to be.
        d.type(dlg216::text, "STR(PRICE,9,2)");
        d.click(dlg216::save);
        d.type(dlg216::heading, "Gone");
        d.type(dlg216::text, "NOSUCH");
        d.control(dlg216::expression_kind).checked = false;
        d.click(dlg216::field_kind);
        d.click(dlg216::save);  // the engine names the unknown field
        EXPECT_EQ(d.focused(), dlg216::text);
        // The Price column was saved under the offered 002, so this number is in use; 004 is free.
        d.type(dlg216::sequence, "002");  // taken
        d.type(dlg216::text, "CATEGORY");
        d.click(dlg216::save);
        d.type(dlg216::sequence, "004");
        d.click(dlg216::save);
        EXPECT_EQ(d.lines(dlg216::layout).size(), 3u);
        d.click(dlg216::exit);
    };
    directory_command(cmd::tables, "PRODUCTS");
    // Nine refused steps in order: empty name, existing name, missing description, numeric
    // condition, condition that does not evaluate, missing heading, numeric column expression,
    // unknown field and sequence in use.
    const std::vector<std::string> expected = {
        "Error Number: 1145", "Error Number: 1145", "Error Number: 1146", "Error Number: 1143",
        "Error Number: 1148", "Error Number: 1106", "Error Number: 1107", "Error Number: 1149",
        "Error Number: 1113"};
    ASSERT_EQ(platform.boxes.size(), expected.size()) << ::testing::PrintToString(box_texts());
    // rfind with position 0 looks at the start alone, so this compares the beginning of the text
    // and ignores what follows the number.
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(platform.boxes[i].text.rfind(expected[i], 0), 0u) << platform.boxes[i].text;
    // The engine's own reports: the comparison that does not evaluate, and
    // the unknown field, by name.
    ASSERT_EQ(errors.numbers.size(), 2u);
    EXPECT_NE(errors.contexts[1].find("NOSUCH"), std::string::npos) << errors.contexts[1];

    dict::ViewRow view;
    {
        // The inner block closes the dictionary file before the checks below that nothing is left
        // open.
        dict::DictionaryFile f;
        ASSERT_TRUE(f.open(data(), dict::Table::tabdef));
        ASSERT_TRUE(f.get("PRODUCTSCHEAP1", view));
    }
    EXPECT_EQ(view.description, "Cheap products, thirty chars!");
    // The script did not touch the index, so the first one, chosen when the dialog opened, is
    // stored.
    EXPECT_EQ(view.index, "prodcat");
    EXPECT_EQ(view.color, "green");
    EXPECT_EQ(view.filter, "PRICE < 10");
    EXPECT_EQ(view.scope, 0);
    EXPECT_EQ(view.quick, 2);
    const auto columns = dictionary_rows<dict::ColumnRow>(dict::Table::tabfld, "PRODUCTSCHEAP1");
    // The columns come back in sequence order: 0, 2 and 4.
    ASSERT_EQ(columns.size(), 3u);
    EXPECT_EQ(columns[0].expression, "DESCR");
    EXPECT_EQ(columns[1].kind, 'X');
    EXPECT_EQ(columns[1].expression, "STR(PRICE,9,2)");
    EXPECT_EQ(columns[2].expression, "CATEGORY");
    EXPECT_EQ(columns[2].sequence, 4);
    // Nothing is left open.
    EXPECT_LT(d4ref(app().data_file("kvtabdef", ".dbf").c_str()), 0);
    EXPECT_LT(d4ref(app().data_file("kvtabfld", ".dbf").c_str()), 0);
    EXPECT_LT(d4ref(app().data_file("PRODUCTS", ".dbf").c_str()), 0);

    // The new view applies: its filter, colour, quick key and columns.
    DataWindow *w = open_view("PRODUCTS", "cheap1");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(state(w).title, "Cheap products, thirty chars!");
    EXPECT_EQ(state(w).head_color, rgb(0, 255, 0));
    EXPECT_EQ(state(w).quick_mode, 2);
    ASSERT_EQ(state(w).view_columns.size(), 3u);
    for (int32_t r : records(w)) EXPECT_LT(std::stod(field_of(w, r, "PRICE")), 10.0);
}

TEST_F(ViewsJoinsTest, EditingAndDeletingColumnsThenExitPacks) {
    platform.dialogs[dlg213::id] = [](ScriptedDialog &d) {
        d.choose(dlg213::list, 0);  // BYCAT
        d.click(dlg213::select);
    };
    platform.dialogs[dlg203::id] = [](ScriptedDialog &d) {
        EXPECT_FALSE(d.control(dlg203::name).enabled);
        EXPECT_EQ(d.control(dlg203::name).text, "BYCAT");
        EXPECT_EQ(d.control(dlg203::index).selection, 0);  // prodcat
        EXPECT_EQ(d.lines(dlg203::color)[d.control(dlg203::color).selection], "red   ");
        d.press_ok();
    };
    bool packed = false;
    platform.dialogs[158] = [&](ScriptedDialog &d) {
        // Dialog 158 coming up is taken as the sign that the packing has started.
        packed = true;
        d.press_escape();
    };
    // Answers are made ready beforehand; the single removal below uses this one.
    platform.answers = {MessageResult::ok};  // Confirm delete.
    platform.dialogs[dlg216::id] = [](ScriptedDialog &d) {
        ASSERT_EQ(d.lines(dlg216::layout).size(), 3u);
        // The view's columns are numbered 1, 3 and 5, so the next number offered is 5 plus 2.
        EXPECT_EQ(d.control(dlg216::sequence).text, "007");
        d.choose(dlg216::layout, 1);
        d.click(dlg216::edit);
        EXPECT_EQ(d.control(dlg216::text).text, "DESCR");
        d.type(dlg216::heading, "What");
        // Saving an edited column replaces its line under the same number instead of adding a
        // fourth.
        d.click(dlg216::save);
        EXPECT_EQ(d.lines(dlg216::layout)[1], "003\tDESCR\tWhat");
        d.choose(dlg216::layout, 0);
        d.click(dlg216::remove);
        EXPECT_EQ(d.lines(dlg216::layout).size(), 2u);
        d.click(dlg216::exit);
    };
    directory_command(cmd::tables, "PRODUCTS");
    EXPECT_TRUE(packed);
    const auto columns = dictionary_rows<dict::ColumnRow>(dict::Table::tabfld, "PRODUCTSBYCAT");
    ASSERT_EQ(columns.size(), 2u);
    // The column numbered 1 is gone, and the others keep 3 and 5: removing does not renumber.
    EXPECT_EQ(columns[0].heading, "What");
    EXPECT_EQ(columns[1].sequence, 5);
}

TEST_F(ViewsJoinsTest, TablesIsRefusedWhileTheTableOrTheViewFileIsOpen) {
    // An open table and an open view file are refused with different numbers, so each case holds
    // just one of them open.
    struct Case {
        const char *open;
        const char *message;
    } cases[] = {{"PRODUCTS", "Error Number: 1118"}, {"kvtabdef", "Error Number: 1151"}};
    for (const Case &c : cases) {
        platform.boxes.clear();
        const int16_t t = d4use((data() + "/" + c.open + ".dbf").c_str());
        ASSERT_GE(t, 0);
        directory_command(cmd::tables, "PRODUCTS");
        ASSERT_EQ(platform.boxes.size(), 1u) << c.open;
        EXPECT_EQ(platform.boxes[0].text.rfind(c.message, 0), 0u) << platform.boxes[0].text;
        // The refusal comes before the first dialog is shown, not after the user has filled it in.
        EXPECT_EQ(platform.events.end(),
                  std::find(platform.events.begin(), platform.events.end(), "dialog 213"));
        // Closed before the next case, which would otherwise meet two open files and could not
        // tell which one was refused.
        d4select(t);
        d4close();
    }
}

TEST_F(ViewsJoinsTest, ATableWithoutViewsGoesStraightToANewView) {
    platform.dialogs[dlg213::id] = [](ScriptedDialog &) { ADD_FAILURE() << "no views to choose"; };
    bool shown = false;
    platform.dialogs[dlg203::id] = [&](ScriptedDialog &d) {
        shown = true;
        EXPECT_TRUE(d.control(dlg203::name).enabled);
        // Cancelling the definition must end the command, so the column dialog counts as a
        // failure.
        d.press_escape();
    };
    platform.dialogs[dlg216::id] = [](ScriptedDialog &) { ADD_FAILURE() << "not after Cancel"; };
    // kvfiles is a table of the directory without views.
    directory_command(cmd::tables, "kvfiles");
    EXPECT_TRUE(shown);
}

// ---- Apply view ------------------------------------------------------------------

TEST_F(ViewsJoinsTest, HomeAndEndStayWithinTheViewsConditions) {
    DataWindow *w = open_view("ORDERS", "y1996");
    ASSERT_NE(w, nullptr);
    // The date field reads as year, month and day without separators, so its first four characters
    // are the year.
    auto year_of_selected = [&] {
        const std::string date = field_of(w, state(w).rows[selected(w)].record, "ORDDATE");
        return date.substr(0, 4);
    };
    EXPECT_EQ(year_of_selected(), "1996");
    // The second round starts from where the first ended and would show bounds that hold just from
    // the opening position.
    for (int round = 0; round < 2; ++round) {
        w->key_down(NavigationKey::end, false);
        pump(w);
        EXPECT_EQ(year_of_selected(), "1996");
        w->key_down(NavigationKey::home, false);
        pump(w);
        EXPECT_EQ(year_of_selected(), "1996");
        w->key_down(NavigationKey::up, false);  // nothing before the first
        EXPECT_EQ(year_of_selected(), "1996");
    }
    // Every row of the whole view is of 1996, and they are all counted.
    int in_view = 0;
    // Counts by reading the whole table, past the view's conditions, so the window's count is
    // checked against an independent one.
    w->select_own();
    for (int32_t r = 1; r <= d4reccount(); ++r)
        if (field_of(w, r, "ORDDATE").substr(0, 4) == "1996") ++in_view;
    EXPECT_EQ(state(w).record_count, in_view);
    // A jump to the middle reaches rows by position instead of by stepping, and these must keep to
    // the conditions too.
    w->thumb_position(state(w).vscroll_max / 2);
    for (const std::string &date : column(w, "ORDDATE")) EXPECT_EQ(date.substr(0, 4), "1996");
}

TEST_F(ViewsJoinsTest, AScopedViewShowsOnlyTheKeysOfItsStartAndCountsThem) {
    // A view of customers by city whose scope is the first three letters.
    {
        // Written straight into the dictionary; the block closes the file before the Open command
        // needs it.
        dict::DictionaryFile f;
        ASSERT_TRUE(f.open(data(), dict::Table::tabdef));
        dict::ViewRow v;
        v.file = "CUSTOMER";
        v.name = "SCOPE3";
        v.description = "Three letters";
        v.index = "custcity";
        v.scope = 3;
        ASSERT_GT(f.add(v), 0);
    }
    DataWindow *w = open_view("CUSTOMER", "scope3");
    ASSERT_NE(w, nullptr);
    const std::string first = field_of(w, records(w).front(), "CITY");
    // Folds case before cutting, so "Bern" and "BERLIN" both give "BER". The cast to unsigned char
    // is needed because toupper is undefined for negative values.
    auto prefix = [](std::string city) {
        for (char &c : city) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return city.substr(0, 3);
    };
    int expected = 0;
    w->select_own();
    for (int32_t r = 1; r <= d4reccount(); ++r)
        if (prefix(field_of(w, r, "CITY")) == prefix(first)) ++expected;
    // With a single match the count would say little about the scope, so at least two are
    // required.
    ASSERT_GT(expected, 1);
    EXPECT_EQ(state(w).record_count, expected);
    w->key_down(NavigationKey::end, false);
    // End goes to the last row, and Page Down then tries to pass it; the rows must still begin
    // with the same three letters.
    w->key_down(NavigationKey::page_down, false);
    for (const std::string &city : column(w, "CITY")) EXPECT_EQ(prefix(city), prefix(first));
}

TEST_F(ViewsJoinsTest, AnExpressionColumnShowsItsValues) {
    DataWindow *w = open_view("CUSTOMER", "bycity");
    ASSERT_NE(w, nullptr);
    // The painted text is searched below, so the window has to paint first.
    repaint(w);
    const int32_t record = records(w).front();
    char credit[16];
    // Formats the credit as the column should show it: 1500 becomes "1500.00" with three blanks
    // before it.
    std::snprintf(credit, sizeof credit, "%10.2f", std::stod(field_of(w, record, "CREDIT")));
    bool shown = false;
    for (const PaintOp &op : static_cast<ScriptedDataSurface &>(w->surface()).painted.ops())
        if (op.text == credit) shown = true;
    EXPECT_TRUE(shown) << credit;
    // The credit column is the fifth; at() throws if the view has fewer.
    EXPECT_EQ(state(w).view_columns.at(4).heading, "Credit limit");
}

TEST_F(ViewsJoinsTest, AViewThatNoLongerFitsItsTableSaysSoAndOpensNothing) {
    // As after a restructure that removed a field the view names.
    struct Case {
        const char *view;
        char kind;
        const char *text;
        const char *condition;
        // One case each for a field column, an expression column and a condition. The last has a
        // column that fits, so the condition alone is at fault.
        const char *message;  // empty: the engine's unknown-field report
    } cases[] = {{"GONEF", 'F', "REMOVED", "", ""},
                 {"GONEX", 'X', "TRIM(REMOVED)", "", "Error Number: 1148"},
                 {"GONEC", 'F', "NAME", "REMOVED > 1", "Error Number: 1148"}};
    for (const Case &c : cases) {
        {
            dict::DictionaryFile f;
            ASSERT_TRUE(f.open(data(), dict::Table::tabdef));
            dict::ViewRow v;
            v.file = "CUSTOMER";
            v.name = c.view;
            v.description = c.view;
            v.filter = c.condition;
            ASSERT_GT(f.add(v), 0);
            // The view and its column go into two dictionary files; both close at the end of the
            // block, before the view is opened.
            dict::DictionaryFile g;
            ASSERT_TRUE(g.open(data(), dict::Table::tabfld));
            dict::ColumnRow col;
            col.file = "CUSTOMER";
            col.view = c.view;
            col.heading = "Column";
            col.expression = c.text;
            col.kind = c.kind;
            ASSERT_GT(g.add(col), 0);
        }
        platform.boxes.clear();
        errors.clear();
        std::string name = c.view;
        for (char &ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(open_view("CUSTOMER", name), nullptr) << c.view;
        // The engine reports in all three cases; a box from the program comes on top of that for
        // the expression and the condition.
        ASSERT_FALSE(errors.numbers.empty()) << c.view;  // the engine says what it met
        if (*c.message) {
            ASSERT_EQ(platform.boxes.size(), 1u) << c.view;
            EXPECT_EQ(platform.boxes.back().text.rfind(c.message, 0), 0u) << platform.boxes.back().text;
        } else {
            EXPECT_TRUE(platform.boxes.empty()) << c.view;
            EXPECT_NE(errors.contexts.back().find("REMOVED"), std::string::npos)
                << errors.contexts.back();
        }
        // A refused open must close the table again, which also lets the next case start from the
        // same state.
        EXPECT_LT(d4ref(app().data_file("CUSTOMER", ".dbf").c_str()), 0) << c.view;
    }
}

// ---- joins -------------------------------------------------------------------------

TEST_F(ViewsJoinsTest, AJoinedOrdersWindowFollowsTheSelectedCustomer) {
    DataWindow *customers = open_indexed("CUSTOMER", "custno");
    ASSERT_NE(customers, nullptr);
    // The join needs a customer with orders to open on.
    to_customer_with_orders(customers);
    DataWindow *orders = join(customers);
    ASSERT_NE(orders, nullptr);
    EXPECT_EQ(opener.last()->class_name, "PMCLJoin");
    EXPECT_EQ(state(orders).title, "Join: ORDERS Index ORDCUST");
    EXPECT_EQ(state(orders).quick_mode, 0);
    EXPECT_EQ(state(customers).join_child, orders->id());
    // While the child is open the parent's join command is disabled.
    EXPECT_FALSE(static_cast<ScriptedDataSurface &>(customers->surface()).menu_enabled[wcmd::join]);
    int followed = 0;
    for (int step = 0; step < 12; ++step) {
        const std::string custno =
            field_of(customers, state(customers).rows[selected(customers)].record, "CUSTNO");
        // Read from the whole orders table, so the expected rows do not depend on the join's index
        // or conditions.
        const std::multiset<int32_t> expected = records_with(orders, "CUSTNO", custno);
        if (!expected.empty()) {
            const std::vector<int32_t> shown = records(orders);
            // The window shows the orders in index order, the expected ones were gathered in
            // record order, so they are compared as multisets.
            EXPECT_EQ(std::multiset<int32_t>(shown.begin(), shown.end()), expected) << custno;
            EXPECT_EQ(state(orders).record_count, static_cast<int32_t>(expected.size()));
            ++followed;
        }
        customers->key_down(NavigationKey::down, false);
        // Lets the orders window follow before the next round compares its rows.
        repaint(customers);
    }
    EXPECT_GE(followed, 10);
    // A join child can join further; its parent cannot join twice.
    EXPECT_EQ(opener.last()->menu, 5);
}

TEST_F(ViewsJoinsTest, ACustomerWithoutOrdersSaysSoOnceAndTheOrdersStay) {
    DataWindow *customers = open_indexed("CUSTOMER", "custno");
    ASSERT_NE(customers, nullptr);
    // A new customer at the end of the number order, without orders.
    customers->select_own();
    // Sorts behind the other numbers, so the End key finds it.
    add_customer("ZZZZZZ");
    d4unlock(-1);
    // The window read its rows before the record was added and has to read them again.
    customers->initialise();
    to_customer_with_orders(customers);
    DataWindow *orders = join(customers);
    ASSERT_NE(orders, nullptr);
    const std::vector<int32_t> before = records(orders);
    ASSERT_FALSE(before.empty());
    // Drops earlier boxes, so the counts below cover just the moves to the customer without
    // orders. It is not cleared again, which is why the second visit makes two.
    platform.boxes.clear();
    customers->key_down(NavigationKey::end, false);
    repaint(customers);
    // A repaint without a move must not bring the message up a second time.
    repaint(customers);  // after the box closed
    ASSERT_EQ(platform.boxes.size(), 1u);
    EXPECT_EQ(platform.boxes[0].text.rfind("Error Number: 1155", 0), 0u);
    EXPECT_EQ(records(orders), before);
    // Back to a customer with orders, and again to the one without.
    customers->key_down(NavigationKey::home, false);
    // Showing a customer with orders in between makes the next arrival at ZZZZZZ count as new, so
    // the box comes again.
    to_customer_with_orders(customers);
    repaint(customers);
    customers->key_down(NavigationKey::end, false);
    repaint(customers);
    EXPECT_EQ(platform.boxes.size(), 2u);
}

TEST_F(ViewsJoinsTest, AJoinOpeningOnACustomerWithoutOrdersOpensNothing) {
    DataWindow *customers = open_indexed("CUSTOMER", "custno");
    ASSERT_NE(customers, nullptr);
    customers->select_own();
    add_customer("ZZZZZZ");
    d4unlock(-1);
    customers->initialise();
    customers->key_down(NavigationKey::end, false);
    platform.boxes.clear();
    // Unlike a move in an open join, there is no earlier set of orders to keep, so no window opens
    // and the ORDERS table is closed again.
    EXPECT_EQ(join(customers), nullptr);
    ASSERT_EQ(platform.boxes.size(), 1u);
    EXPECT_EQ(platform.boxes[0].text.rfind("Error Number: 1155", 0), 0u);
    EXPECT_LT(d4ref(app().data_file("ORDERS", ".dbf").c_str()), 0);
    // The join command can run again.
    customers->key_down(NavigationKey::home, false);
    to_customer_with_orders(customers);
    // Shows that the failed attempt left no mark on the parent that would refuse a later join.
    EXPECT_NE(join(customers), nullptr);
}

TEST_F(ViewsJoinsTest, AViewPickedForAJoinIsStoredAndUsedFromThenOn) {
    DataWindow *customers = open_indexed("CUSTOMER", "custno");
    ASSERT_NE(customers, nullptr);
    to_customer_with_orders(customers);
    DataWindow *orders = join(customers, "bycust");
    ASSERT_NE(orders, nullptr);
    EXPECT_EQ(state(orders).title, "Orders by customer");
    EXPECT_EQ(state(orders).head_color, rgb(192, 192, 192));
    EXPECT_EQ(state(orders).view_columns.size(), 6u);
    EXPECT_EQ(state(orders).scope_len, 6);  // the key's width, not the view's scope 7
    const auto joins = dictionary_rows<dict::JoinRow>(dict::Table::relate, "CUSTOMER");
    ASSERT_FALSE(joins.empty());
    // The choice is written to the join's dictionary row, in upper case.
    EXPECT_EQ(joins[0].view, "BYCUST");
    orders->request_close();
    // Closing the child clears the parent's link and enables the join command again.
    EXPECT_EQ(state(customers).join_child, 0);
    EXPECT_TRUE(static_cast<ScriptedDataSurface &>(customers->surface()).menu_enabled[wcmd::join]);
    platform.dialogs[dlg230::id] = [](ScriptedDialog &) { ADD_FAILURE() << "not asked again"; };
    platform.dialogs[dlg232::id] = [](ScriptedDialog &d) {
        EXPECT_EQ(d.lines(dlg232::joins)[0], "orders  \tordcust \tcustno    bycust");
        d.choose(dlg232::joins, 0);
        d.click(dlg232::select);
    };
    // The command is given directly here, because the join helper would replace the script that
    // reports an unwanted view choice.
    const size_t before = opener.opened.size();
    customers->command(wcmd::join);
    ASSERT_EQ(opener.opened.size(), before + 1);
    EXPECT_EQ(state(opener.last()->window.get()).title, "Orders by customer");
}

TEST_F(ViewsJoinsTest, ClosingTheParentTakesItsJoinChildren) {
    DataWindow *customers = open_indexed("CUSTOMER", "custno");
    ASSERT_NE(customers, nullptr);
    to_customer_with_orders(customers);
    DataWindow *orders = join(customers);
    ASSERT_NE(orders, nullptr);
    DataWindow *products = join(orders);  // orders joined further to products
    ASSERT_NE(products, nullptr);
    EXPECT_EQ(state(products).join_parent, orders->id());
    // The middle window has two parts: child of the customers and parent of the products.
    EXPECT_EQ(state(orders).joined, 1);
    // The close has to pass through the orders window to reach the products, and the tables of all
    // three must be closed.
    customers->request_close();
    EXPECT_TRUE(orders->closed());
    EXPECT_TRUE(products->closed());
    for (const char *table : {"CUSTOMER", "ORDERS", "PRODUCTS"})
        EXPECT_LT(d4ref(app().data_file(table, ".dbf").c_str()), 0) << table;
}

TEST_F(ViewsJoinsTest, TheJoinDialogDefinesRefusesADuplicateAndDeletes) {
    DataWindow *orders = open_indexed("ORDERS", "ordno");
    ASSERT_NE(orders, nullptr);
    bool packed = false;
    platform.dialogs[158] = [&](ScriptedDialog &d) {
        packed = true;
        d.press_escape();
    };
    platform.dialogs[dlg232::id] = [&](ScriptedDialog &d) {
        EXPECT_EQ(d.lines(dlg232::joins).size(), 2u);  // to PRODUCTS and to CUSTOMER
        // The list of tables to join to leaves out the window's own.
        for (const std::string &line : d.lines(dlg232::files))
            EXPECT_NE(line.rfind("orders", 0), 0u) << line;
        EXPECT_FALSE(d.control(dlg232::pick_file).enabled);
        d.click(dlg232::add);
        // Between Add and OK the dialog is defining a join, so none can be selected.
        EXPECT_FALSE(d.control(dlg232::select).enabled);
        auto line_of = [&](const std::string &start) {
            for (size_t i = 0; i < d.lines(dlg232::files).size(); ++i)
                if (d.lines(dlg232::files)[i].rfind(start, 0) == 0) return static_cast<int>(i);
            return -1;
        };
        const int by_name = line_of("customer\tcustname"), by_number = line_of("customer\tcustno");
        ASSERT_GE(by_name, 0);
        ASSERT_GE(by_number, 0);
        // One double click sets both table and index, since each line in the list stands for one
        // such pair.
        d.double_click(dlg232::files, by_name);
        EXPECT_EQ(d.control(dlg232::to_file).text, "CUSTOMER");
        EXPECT_EQ(d.control(dlg232::index).text, "CUSTNAME");
        d.double_click(dlg232::fields, 1);  // CUSTNO
        // Field names are padded to ten characters, so CUSTNO carries four blanks here and in the
        // join's line.
        EXPECT_EQ(d.control(dlg232::field_shown).text, "CUSTNO    ");
        d.click(dlg232::ok);
        EXPECT_EQ(d.lines(dlg232::joins).size(), 3u);
        EXPECT_EQ(d.lines(dlg232::joins).back(), "customer\tcustname\tcustno    ");
        // A table and index that are joined already.
        d.click(dlg232::add);
        d.double_click(dlg232::files, by_number);
        d.double_click(dlg232::fields, 1);
        d.click(dlg232::ok);
        EXPECT_EQ(d.lines(dlg232::joins).size(), 3u);
        // The duplicate ends the adding: the list is unchanged, the entries are empty and Add can
        // be used again.
        EXPECT_TRUE(d.control(dlg232::add).enabled);
        EXPECT_EQ(d.control(dlg232::to_file).text, "");
        // Delete them all.
        platform.answers = {MessageResult::ok, MessageResult::ok, MessageResult::ok};
        d.click(dlg232::remove);
        d.click(dlg232::remove);
        d.click(dlg232::remove);
        EXPECT_TRUE(d.lines(dlg232::joins).empty());
        EXPECT_FALSE(d.control(dlg232::select).enabled);
        EXPECT_FALSE(d.control(dlg232::remove).enabled);
        d.press_escape();
    };
    orders->command(wcmd::join);
    ASSERT_EQ(platform.boxes.size(), 4u) << ::testing::PrintToString(box_texts());
    EXPECT_EQ(platform.boxes[0].text.rfind("Error Number: 1154", 0), 0u);
    EXPECT_EQ(platform.boxes[1].text, "Confirm delete.");
    EXPECT_TRUE(packed);
    EXPECT_TRUE(dictionary_rows<dict::JoinRow>(dict::Table::relate, "ORDERS").empty());
    // A later Join command is not refused.
    platform.boxes.clear();
    platform.dialogs[dlg232::id] = [](ScriptedDialog &d) { d.press_escape(); };
    orders->command(wcmd::join);
    EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(ViewsJoinsTest, OnlyOneJoinDialogAtATime) {
    DataWindow *customers = open_indexed("CUSTOMER", "custno");
    DataWindow *orders = open_indexed("ORDERS", "ordno");
    ASSERT_NE(customers, nullptr);
    ASSERT_NE(orders, nullptr);
    int shown = 0;
    platform.dialogs[dlg232::id] = [&](ScriptedDialog &d) {
        // The second command is given while the first dialog is still open. The count keeps the
        // script from repeating it should a second dialog come up after all.
        if (++shown == 1) orders->command(wcmd::join);  // from the other window, meanwhile
        d.press_escape();
    };
    customers->command(wcmd::join);
    EXPECT_EQ(shown, 1);
    ASSERT_EQ(platform.boxes.size(), 1u);
    EXPECT_EQ(platform.boxes[0].text.rfind("Error Number: 1153", 0), 0u);
}

// ---- key values that hold quotes ------------------------------------------------------

TEST_F(ViewsJoinsTest, EveryKeyValueReadsBackAsItselfFromItsLiteral) {
    ASSERT_GE(d4use((data() + "/CUSTOMER.dbf").c_str()), 0);
    // Covers no quotes, one kind, both kinds, alternating quotes, an empty value and blanks at
    // both ends, which must not be trimmed.
    const std::string values[] = {"C00012", "O'Brien", "say \"hi\"", "it's \"x\"",
                                  "'\"'\"'\"", "\"'",      "",         "  blank  "};
    for (const std::string &value : values) {
        const std::string literal = expression_literal(value);
        ASSERT_FALSE(literal.empty()) << value;
        const char *result = e4eval(literal.c_str());
        ASSERT_NE(result, nullptr) << literal;
        EXPECT_EQ(e4type(), 'C');
        // The result is taken by the length the engine gives, so blanks at the end are compared
        // too.
        EXPECT_EQ(std::string(result, static_cast<size_t>(e4length())), value) << literal;
    }
    // The explicit length keeps the zero byte in the string. A value holding one has no literal,
    // and the empty result says so.
    EXPECT_EQ(expression_literal(std::string("a\0b", 3)), "");
    // The quote rule where it is enough.
    EXPECT_EQ(join_conditions("CUSTNO+DTOS(ORDDATE)", "O'Brien").begin,
              "left(CUSTNO+DTOS(ORDDATE),7)<\"O'Brien\"");
    EXPECT_EQ(join_conditions("CUSTNO", "C00012").end, "left(CUSTNO,6)>'C00012'");
    // Quotes that alternate make a piece of each character: too long for a
    // condition, so the scope alone bounds the child.
    std::string alternating;
    for (int i = 0; i < 63; ++i) alternating += "'\"";
    EXPECT_TRUE(join_conditions("CUSTNO", alternating).begin.empty());
    // Also 126 characters, but just two runs of equal quotes, so two pieces are enough and the
    // condition fits.
    EXPECT_FALSE(join_conditions("CUSTNO", std::string(125, '\'') + "\"").begin.empty());
}

TEST_F(ViewsJoinsTest, AKeyHoldingBothQuotesJoinsItsOwnRecordsOnly) {
    DataWindow *customers = open_indexed("CUSTOMER", "custno");
    ASSERT_NE(customers, nullptr);
    // The two differ in the last character alone. The double quote sorts before the single one, so
    // odd comes first.
    const std::string odd = "A'\"B\"", near = "A'\"B'";
    customers->select_own();
    for (const std::string &no : {odd, near}) add_customer(no);
    d4unlock(-1);
    {
        const int16_t t = d4use((data() + "/ORDERS.dbf").c_str());
        ASSERT_GE(t, 0);
        // The indexes are opened along with the table so that the appended orders get their keys;
        // the join would not find them through ORDCUST otherwise.
        for (const char *ordcust : {"ORDCUST", "ORDNO", "ORDDATE"})
            ASSERT_GE(i4open((data() + "/" + ordcust + ".ntx").c_str()), 0) << ordcust;
        // Two orders for the first number and one for its neighbour, each with nothing but CUSTNO
        // filled in.
        for (const std::string &no : {odd, odd, near}) add_customer(no);
        d4unlock(-1);
        // Closed again so that the join opens the orders table for itself.
        d4select(t);
        d4close();
    }
    customers->initialise();
    // The first of the new customers comes first in the number order.
    customers->key_down(NavigationKey::home, false);
    ASSERT_EQ(field_of(customers, state(customers).rows[selected(customers)].record, "CUSTNO"), odd);
    DataWindow *orders = join(customers);
    ASSERT_NE(orders, nullptr);
    EXPECT_EQ(column(orders, "CUSTNO"), (std::vector<std::string>{odd, odd}));
    EXPECT_EQ(state(orders).record_count, 2);
    orders->key_down(NavigationKey::end, false);
    // Tries to go past the last order; the next key belongs to the neighbouring customer and must
    // not appear.
    orders->key_down(NavigationKey::page_down, false);
    EXPECT_EQ(column(orders, "CUSTNO"), (std::vector<std::string>{odd, odd}));
    customers->key_down(NavigationKey::down, false);
    repaint(customers);
    // Moving to the neighbour swaps the two orders for its single one, so the bounds are built
    // anew for each customer.
    EXPECT_EQ(column(orders, "CUSTNO"), (std::vector<std::string>{near}));
}

}  // namespace
