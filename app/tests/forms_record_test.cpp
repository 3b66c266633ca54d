// Record forms and field edits over real tables: generated forms shown and
// stored page by page, every registered index kept up to date, the checks
// on OK, and records that another program holds locked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "dictionary/keys.h"
#include "forms/field_edit.h"
#include "forms/field_rules.h"
#include "forms/record_form.h"
#include "forms_test_support.h"

namespace {

using namespace kv::app::forms;
using kv::app::dict::Table;

// The order of these columns matters: the field edit tests address them by zero-based position, so
// 0 is NAME, 1 CITY, 2 AMOUNT, 3 BORN and 4 ACTIVE. Inserting a column in front of another shifts
// those numbers.
std::vector<D4FIELD> customer_fields() {
    return {kvtest::field("NAME", 'C', 20), kvtest::field("CITY", 'C', 12),
            kvtest::field("AMOUNT", 'N', 8, 2), kvtest::field("BORN", 'D', 8),
            kvtest::field("ACTIVE", 'L', 1)};
}

class RecordFormTest : public kvtest::FormTest {
  protected:
    // Three records whose numbers the tests rely on: 1 JONES, 2 SMITH, 3 BROWN. Record 2 has a
    // blank logical and record 3 a blank number and date. The amounts are written out to the full
    // eight positions of N(8,2), since they are compared with raw field contents later.
    EditTarget customers() {
        return make_registered("custs", customer_fields(),
                               {{"JONES", "LEEDS", "   10.00", "19600101", "T"},
                                {"SMITH", "YORK", "   20.50", "19700202", " "},
                                {"BROWN", "BATH", "", "        ", "F"}},
                               {{"custname", "NAME"}, {"custcity", "CITY"}});
    }
    // Returns the window by value, and each test keeps it in a variable because show_form changes
    // form_mode in it when an add has been stored.
    FormWindow window_of(const EditTarget &t, int16_t mode) {
        FormWindow w;
        w.target = t;
        w.form_mode = mode;
        return w;
    }
    // Counts what the generator left in the dictionary for one table: a row for each page plus a
    // row for each field on it. Comparing two counts shows whether a form was generated again.
    int32_t form_rows(const std::string &table) {
        return static_cast<int32_t>(
            dictionary.file(Table::forms).scan(kv::app::dict::table_key(table)).size());
    }
};

// Changes the key fields of both indexes at once while the window has one of them open. The name
// key moves from last (SMITH) to first (ADAMS), so an index left behind would no longer agree with
// the table.
TEST_F(RecordFormTest, UpdateThroughTheFormMovesTheRecordInEveryRegisteredIndex) {
    const EditTarget t = customers();
    {
        SCOPED_TRACE("before");
        // Checked before the form runs, so that a failure after the write can be put down to the
        // write and not to the fixture.
        expect_indexes_check({"custname", "custcity"}, t.table_ref);
    }
    d4select(t.table_ref);
    i4select(t.index_ref);
    // The form edits the current record of the selected table, so the table, the index and the
    // record are chosen before show_form is called.
    ASSERT_EQ(d4go(2), 0);
    FormWindow w = window_of(t, kModeUpdate);
    std::map<std::string, std::string> loaded;
    // The callback stands in for the dialog: it gets the page, plays the user, and returns 1 when
    // the page ended with OK or 0 for Cancel. It runs inside show_form, so whatever it captures
    // must still be alive then.
    const int result = show_form(host, w, [&](FormPage &page) {
        // The texts are collected before anything is typed, as they show what loading the record
        // put into the edits.
        kvtest::ScriptedPage p(page);
        for (const char *f : {"NAME", "CITY", "AMOUNT", "BORN", "ACTIVE"})
            loaded[f] = p.field_text(f);
        p.type_field("NAME", "ADAMS");
        p.type_field("CITY", "ZURICH");
        p.type_field("AMOUNT", "+7.5");
        // 1972 is a leap year, so this day exists. The stored date is in the 1900s, which places
        // the two digits in 1972.
        p.type_field("BORN", "02/29/72");
        return page.ok(p) ? 1 : 0;
    });
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(errors.numbers.empty());
    EXPECT_EQ(loaded["NAME"], "SMITH");
    EXPECT_EQ(loaded["AMOUNT"], "20.50");
    EXPECT_EQ(loaded["BORN"], "02/02/70");
    EXPECT_EQ(loaded["ACTIVE"], "N");  // a blank logical shows N
    EXPECT_TRUE(host.errors.empty());
    EXPECT_EQ(host.forms, 0);
    EXPECT_EQ(stored(t, 2, "NAME"), "ADAMS");
    // Passing false compares the field as it lies in the record: "+7.5" loses its plus, gains a
    // second decimal and is right-aligned to eight positions.
    EXPECT_EQ(stored(t, 2, "AMOUNT", false), "    7.50");
    EXPECT_EQ(stored(t, 2, "BORN"), "19720229");
    EXPECT_EQ(stored(t, 2, "ACTIVE"), "");  // shown as N but untouched: not written
    EXPECT_EQ(d4reccount(), 3);
    // The window had only the name index open; the city index was opened
    // for the write and closed again, and both follow the new keys.
    d4select(t.table_ref);
    // A negative reference means the index is not open in the selected table. Were it left open
    // after the write, the i4open below would meet it a second time.
    EXPECT_LT(i4ref(path("custcity.ntx").c_str()), 0);
    expect_indexes_check({"custname", "custcity"}, t.table_ref);
    const int16_t city = i4open(path("custcity.ntx").c_str());
    ASSERT_GE(city, 0);
    i4select(city);
    // In city order the keys are now BATH, LEEDS and ZURICH, records 3, 1 and 2.
    d4top();
    EXPECT_EQ(d4recno(), 3);  // BATH
    d4bottom();
    EXPECT_EQ(d4recno(), 2);  // ZURICH
    i4close(city);

    // The generated form is kept and used again, not generated a second time.
    const int32_t rows = form_rows("custs");
    // One page row and five field rows.
    EXPECT_EQ(rows, 1 + 5);
    d4select(t.table_ref);
    i4select(t.index_ref);
    d4go(1);
    // The same window is shown again and cancelled at once; loading a form must not add dictionary
    // rows even when nothing is stored.
    EXPECT_EQ(show_form(host, w, [](FormPage &) { return 0; }), 0);
    EXPECT_EQ(form_rows("custs"), rows);
}

// Several OK attempts are made on one open page. Each one stops at the first bad field, reports
// it, gives it the focus and leaves the other typed texts alone, so the user can mend one field
// after another.
TEST_F(RecordFormTest, OkRefusesBadFieldsAndKeepsTheDialogOpen) {
    const EditTarget t = customers();
    d4select(t.table_ref);
    d4go(1);
    FormWindow w = window_of(t, kModeUpdate);
    show_form(host, w, [&](FormPage &page) {
        kvtest::ScriptedPage p(page);
        // A refused logical is replaced by N, not by the stored value: record 1 holds T.
        p.type_field("ACTIVE", "x");
        EXPECT_EQ(host.errors, std::vector<int>{msg::logical_values});
        EXPECT_EQ(p.field_text("ACTIVE"), "N");
        p.type_field("BORN", "1a");
        EXPECT_EQ(host.errors.back(), msg::date_format);
        EXPECT_EQ(p.field_text("BORN"), "");  // emptied while typing
        // Both texts pass while typing, because each character is allowed where it stands. The
        // calendar and the count of signs are looked at on OK.
        p.type_field("BORN", "02/29/91");
        p.type_field("AMOUNT", "--1");
        // Drops the messages from typing so that the comparison after OK sees what OK itself
        // reported.
        host.errors.clear();
        EXPECT_FALSE(page.ok(p));
        // Fields are checked in row order: the number comes before the date,
        // which is not looked at yet.
        EXPECT_EQ(host.errors, std::vector<int>{msg::too_many_signs});
        EXPECT_EQ(p.field_text("AMOUNT"), "--1");
        EXPECT_EQ(p.field_text("BORN"), "02/29/91");
        EXPECT_EQ(p.focus, p.control_of("AMOUNT"));
        // With the number mended, the next OK gets past it and reaches the date, which was bad all
        // along.
        p.type_field("AMOUNT", "-1");
        EXPECT_FALSE(page.ok(p));
        // A well-formed date that does not exist says so, and stays as typed
        // to be mended.
        EXPECT_EQ(host.errors.back(), msg::no_such_date);
        EXPECT_EQ(p.field_text("BORN"), "02/29/91");
        EXPECT_EQ(p.focus, p.control_of("BORN"));
        // Digits and slashes are accepted while typing, yet OK wants two digits each for month and
        // day. The shape is judged before the calendar, hence the format message although 9
        // February 1991 exists.
        p.type_field("BORN", "2/9/1991");
        EXPECT_FALSE(page.ok(p));
        EXPECT_EQ(host.errors.back(), msg::date_format);
        EXPECT_EQ(p.field_text("BORN"), "2/9/1991");
        return 0;
    });
    // AMOUNT was valid at the last two attempts but BORN was not, and neither was written: no
    // field is stored until all on the page have passed.
    EXPECT_EQ(stored(t, 1, "BORN"), "19600101");
    EXPECT_EQ(stored(t, 1, "AMOUNT", false), "   10.00");
}

// With more fields than one page holds, each page is stored by its own OK. The first OK appends
// the record, and cancelling the second page does not take it back.
TEST_F(RecordFormTest, AddStoresOnTheFirstPageAndCancelOnPageTwoKeepsIt) {
    std::vector<D4FIELD> fields;
    // Room for the ten characters a dBASE field name may have and the terminating zero.
    char name[11];
    for (int i = 1; i <= 16; ++i) {
        std::snprintf(name, sizeof name, "F%02d", i);
        fields.push_back(kvtest::field(name, 'C', 6));
    }
    const EditTarget t = make_registered("wide", fields, {}, {{"widekey", "F01"}});
    FormWindow w = window_of(t, kModeAdd);
    std::vector<std::string> captions;
    const int result = show_form(host, w, [&](FormPage &page) {
        captions.push_back(page.layout().caption);
        kvtest::ScriptedPage p(page);
        // The callback runs once for each page shown, so the number of captions collected so far
        // is the page number.
        if (captions.size() == 2) {
            EXPECT_EQ(p.field_text("F16"), "");  // loaded from the new record
            p.type_field("F16", "later");
            return 0;  // Cancel
        }
        EXPECT_EQ(page.layout().edits().size(), 15u);
        p.type_field("F01", "first");
        p.type_field("F15", "last");
        return page.ok(p) ? 1 : 0;
    });
    // The result is the answer of the page that ended the form, so 0 does not mean that nothing
    // was stored.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(captions, (std::vector<std::string>{"Field Edit 1 of 2: WIDE", "Field Edit 2 of 2: WIDE"}));
    // Storing the first page turned the add into an update, so later pages write into the record
    // just appended. Without this change page two would append a record of its own.
    EXPECT_EQ(w.form_mode, kModeUpdate);
    d4select(t.table_ref);
    ASSERT_EQ(d4reccount(), 1);
    EXPECT_EQ(stored(t, 1, "F01"), "first");
    EXPECT_EQ(stored(t, 1, "F15"), "last");
    EXPECT_EQ(stored(t, 1, "F16"), "");
    expect_indexes_check({"widekey"}, t.table_ref);
}

// The old record makes a misplaced write visible: the count must go from 1 to 2, not to 3 as it
// would if each page appended, and record 1 must keep its F01.
TEST_F(RecordFormTest, AddThroughBothPagesWritesOneRecord) {
    std::vector<D4FIELD> fields;
    char name[11];
    for (int i = 1; i <= 16; ++i) {
        std::snprintf(name, sizeof name, "F%02d", i);
        fields.push_back(kvtest::field(name, 'C', 6));
    }
    const EditTarget t = make_registered("wide", fields, {{"old"}}, {});
    FormWindow w = window_of(t, kModeAdd);
    int page_number = 0;
    const int result = show_form(host, w, [&](FormPage &page) {
        kvtest::ScriptedPage p(page);
        ++page_number;
        if (page_number == 1)
            p.type_field("F01", "one");
        else
            p.type_field("F16", "two");
        return page.ok(p) ? 1 : 0;
    });
    EXPECT_EQ(result, 1);
    d4select(t.table_ref);
    ASSERT_EQ(d4reccount(), 2);
    EXPECT_EQ(stored(t, 2, "F01"), "one");
    EXPECT_EQ(stored(t, 2, "F16"), "two");
    EXPECT_EQ(stored(t, 1, "F01"), "old");
}

TEST_F(RecordFormTest, TableWithoutFieldRowsGetsNoForm) {
    // The table is made on disk without being registered, so the dictionary has no field rows from
    // which a form could be generated.
    kvtest::make_table(path("loose.dbf"), customer_fields(), {{"A"}});
    EditTarget t;
    // Table names are padded with blanks to eight characters, as the dictionary keys hold them.
    t.table_name = "LOOSE   ";
    t.table_ref = d4use(path("loose.dbf").c_str());
    d4top();
    FormWindow w = window_of(t, kModeUpdate);
    // Tells a form that was never shown from one that was shown and cancelled, since show_form
    // returns 0 for both.
    bool shown = false;
    EXPECT_EQ(show_form(host, w, [&](FormPage &) {
                  shown = true;
                  return 1;
              }),
              0);
    EXPECT_FALSE(shown);
    EXPECT_EQ(host.errors, std::vector<int>{kMsgFieldsNotFound});
    // The refusal comes before any form row is added, so a later attempt with a registered table
    // starts from an empty form.
    EXPECT_EQ(form_rows("loose"), 0);
}

// Runs OK twice on the same page: first while the record is held elsewhere, then after it is
// released. The second OK must succeed with the text typed before the first, without typing it
// again.
TEST_F(RecordFormTest, ARecordLockedElsewhereKeepsTheTypedValues) {
    const EditTarget t = customers();
    d4select(t.table_ref);
    d4go(2);
    FormWindow w = window_of(t, kModeUpdate);
    d4unlock(-1);  // as every command leaves the table
    // The holder can get its lock only if this program has none on the record, hence the unlock
    // before it and the check that it holds.
    kvtest::LockHolder other(path("custs.dbf"), 2);
    ASSERT_TRUE(other.holding());
    const int result = show_form(host, w, [&](FormPage &page) {
        kvtest::ScriptedPage p(page);
        p.type_field("CITY", "PARIS");
        EXPECT_FALSE(page.ok(p));
        // A record in use is told to the user through a channel of its own and does not appear
        // among the numbered errors.
        EXPECT_EQ(host.told, std::vector<std::string>{kRecordInUse});
        EXPECT_EQ(p.field_text("CITY"), "PARIS");
        other.release();
        EXPECT_EQ(stored(t, 2, "CITY"), "YORK");
        // Puts the table back into the unlocked state it had before the first OK, so the second
        // one has to take its lock again.
        d4unlock(-1);
        return page.ok(p) ? 1 : 0;
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(stored(t, 2, "CITY"), "PARIS");
    expect_indexes_check({"custname", "custcity"}, t.table_ref);
}

TEST_F(RecordFormTest, AnAddWhileAnotherProgramAppendsIsRefused) {
    const EditTarget t = customers();
    FormWindow w = window_of(t, kModeAdd);
    d4unlock(-1);
    // The second argument is 0 here instead of a record number, as there is no record yet: what
    // the append needs is held.
    kvtest::LockHolder other(path("custs.dbf"), 0);
    ASSERT_TRUE(other.holding());
    show_form(host, w, [&](FormPage &page) {
        kvtest::ScriptedPage p(page);
        p.type_field("NAME", "NEW");
        EXPECT_FALSE(page.ok(p));
        return 0;
    });
    EXPECT_EQ(host.told, std::vector<std::string>{kRecordInUse});
    other.release();
    d4select(t.table_ref);
    EXPECT_EQ(d4reccount(), 3);
    // The mode changes to update only after a record was stored. Here it stays add, so a further
    // OK would still append.
    EXPECT_EQ(w.form_mode, kModeAdd);
}

// Every registered index has to be openable before the first byte is written. If the record were
// stored first, the missing index would lack the new key once its file came back.
TEST_F(RecordFormTest, ARegisteredIndexWhoseFileIsMissingStopsTheWrite) {
    const EditTarget t = customers();
    const std::string city_index = path("custcity.ntx");
    // The index is renamed instead of deleted, because the same file with its old keys is put back
    // at the end to be checked against the table.
    const std::string kept = city_index + ".kept";
    std::filesystem::rename(city_index, kept);
    for (const int16_t mode : {kModeUpdate, kModeAdd}) {
        SCOPED_TRACE(mode == kModeUpdate ? "update" : "add");
        // The error list belongs to the fixture and outlives a pass, while the comparison below
        // expects exactly one entry for each pass.
        errors.clear();
        d4select(t.table_ref);
        i4select(t.index_ref);
        ASSERT_EQ(d4go(2), 0);
        d4unlock(-1);
        FormWindow w = window_of(t, mode);
        show_form(host, w, [&](FormPage &page) {
            kvtest::ScriptedPage p(page);
            p.type_field("NAME", "ADAMS");
            p.type_field("CITY", "ZURICH");
            EXPECT_FALSE(page.ok(p));  // the form stays open with the typed values
            EXPECT_EQ(p.field_text("CITY"), "ZURICH");
            return 0;
        });
        ASSERT_EQ(errors.numbers, std::vector<int16_t>{120});  // the engine names the file
        EXPECT_NE(errors.contexts[0].find("CUSTCITY"), std::string::npos) << errors.contexts[0];
        EXPECT_EQ(stored(t, 2, "CITY"), "YORK");
        d4select(t.table_ref);
        // Matters for the add pass: no blank record may be left behind by an append that could not
        // be finished.
        EXPECT_EQ(d4reccount(), 3);
    }
    // With the file back every index still holds every record.
    std::filesystem::rename(kept, city_index);
    // The restored file still has the old keys, so this holds only if neither pass changed the
    // table, and it covers the open name index too.
    expect_indexes_check({"custname", "custcity"}, t.table_ref);
}

// ---- field edit ----------------------------------------------------------------------

class ScriptedEdit : public FieldEditSurface {
  public:
    // Plays the popup's edit control. It holds a reference to the edit, which therefore must
    // outlive it, and starts with the text the edit offers.
    explicit ScriptedEdit(FieldEdit &edit) : edit_(edit), value(edit.starting_text()) {}
    std::string text() override { return value; }
    // Changes the text without calling changed(), so a replacement made by the edit does not start
    // another check of itself.
    void set_text(const std::string &t) override { value = t; }
    void set_focus() override { ++focused; }
    // Puts in the whole text at once and then reports the change, as a control would. The edit may
    // answer by calling set_text, so value can differ from t afterwards.
    void type(const std::string &t) {
        value = t;
        edit_.changed(*this);
    }
    FieldEdit &edit_;
    std::string value;
    int focused = 0;
};

class FieldEditTest : public RecordFormTest {
  protected:
    // Column numbers start at 0 and count the table's own fields when view is empty, otherwise the
    // entries of view. The record must be current before the field is resolved, since its number
    // is taken from the table's position.
    FieldEdit edit_of(const EditTarget &t, int32_t record, int column,
                      const std::vector<EditColumn> &view = {}) {
        d4select(t.table_ref);
        i4select(t.index_ref);
        d4go(record);
        EditField f;
        // A non-fatal check, because gtest's ASSERT macros can be used only in functions that
        // return void.
        EXPECT_EQ(resolve_edit_field(column, view, f), 0);
        return FieldEdit(host, t, f);
    }
};

TEST_F(FieldEditTest, EmptiedDateStoresABlankDate) {
    const EditTarget t = customers();
    FieldEdit edit = edit_of(t, 1, 3);
    EXPECT_EQ(edit.field().name, "BORN");
    ScriptedEdit e(edit);
    EXPECT_EQ(e.value, "01/01/60");
    e.type("");
    EXPECT_TRUE(edit.ok(e));
    EXPECT_EQ(e.value, kBlankDateText);
    // Eight blanks, the full width of a date field; the untrimmed read tells them from a shorter
    // text.
    EXPECT_EQ(stored(t, 1, "BORN", false), "        ");
}

TEST_F(FieldEditTest, NumbersAreCheckedWhileTypingAndOnOk) {
    const EditTarget t = customers();
    FieldEdit edit = edit_of(t, 2, 2);
    ScriptedEdit e(edit);
    EXPECT_EQ(e.value, "20.50");
    // A letter is refused at once and the edit goes back to its starting text, losing the valid 2
    // as well.
    e.type("2x");
    EXPECT_EQ(host.errors, std::vector<int>{msg::numbers_only});
    EXPECT_EQ(e.value, "20.50");  // the starting text again
    e.type("-");
    e.type("--");
    EXPECT_EQ(host.errors.size(), 1u);  // accepted while typing
    EXPECT_FALSE(edit.ok(e));
    EXPECT_EQ(host.errors.back(), msg::too_many_signs);
    EXPECT_EQ(e.value, "20.50");
    EXPECT_EQ(stored(t, 2, "AMOUNT", false), "   20.50");
    // The third decimal is cut to fit N(8,2), and the five characters of -3.12 are padded to
    // eight.
    e.type("-3.125");
    EXPECT_TRUE(edit.ok(e));
    EXPECT_EQ(stored(t, 2, "AMOUNT", false), "   -3.12");
}

TEST_F(FieldEditTest, KeyChangeKeepsEveryIndexAndBadDatesShowTheStoredOne) {
    const EditTarget t = customers();
    FieldEdit name = edit_of(t, 3, 1);  // CITY, the key of the unopened index
    ScriptedEdit e(name);
    e.type("ABERDEEN");
    EXPECT_TRUE(name.ok(e));
    expect_indexes_check({"custname", "custcity"}, t.table_ref);

    FieldEdit born = edit_of(t, 2, 3);
    ScriptedEdit d(born);
    // Refused while typing, the text returns to the stored date. The record form empties its date
    // edit in the same case.
    d.type("02-");
    EXPECT_EQ(host.errors.back(), msg::date_format);
    EXPECT_EQ(d.value, "02/02/70");
    // Each character is allowed, so this gets as far as OK, where 30 February fails the calendar
    // check and nothing is written.
    d.type("02/30/70");
    EXPECT_FALSE(born.ok(d));
    EXPECT_EQ(host.errors.back(), msg::no_such_date);
    EXPECT_EQ(d.value, "02/30/70");  // kept to be mended
    EXPECT_EQ(stored(t, 2, "BORN"), "19700202");
}

TEST_F(FieldEditTest, ExpressionAndMemoColumnsAreRefused) {
    const EditTarget t = make_registered(
        "notes", {kvtest::field("TITLE", 'C', 10), kvtest::field("BODY", 'M', 10)}, {{"A"}}, {});
    d4select(t.table_ref);
    d4go(1);
    EditField f;
    // With no view, column 1 is the table's second field, the memo BODY.
    EXPECT_EQ(resolve_edit_field(1, {}, f), msg::memo_column);
    EXPECT_EQ(resolve_edit_field(0, {{'X', "UPPER(TITLE)"}, {'F', "TITLE"}}, f),
              msg::expression_column);
    // The same number now counts view entries and leads to TITLE, so a view's column number must
    // not be used directly as a field number.
    ASSERT_EQ(resolve_edit_field(1, {{'X', "UPPER(TITLE)"}, {'F', "TITLE"}}, f), 0);
    EXPECT_EQ(f.name, "TITLE");
    EXPECT_EQ(f.record, 1);
}

TEST_F(FieldEditTest, LockedRecordIsToldAndNotWritten) {
    const EditTarget t = customers();
    FieldEdit edit = edit_of(t, 1, 0);
    ScriptedEdit e(edit);
    e.type("JONES-SMYTHE");
    // Done after the typing so that no lock of this program is left on the record when the other
    // holder asks for it.
    d4unlock(-1);
    kvtest::LockHolder other(path("custs.dbf"), 1);
    ASSERT_TRUE(other.holding());
    EXPECT_FALSE(edit.ok(e));
    EXPECT_EQ(host.told, std::vector<std::string>{kRecordInUse});
    EXPECT_EQ(e.value, "JONES-SMYTHE");
    other.release();
    EXPECT_EQ(stored(t, 1, "NAME"), "JONES");
}

// ---- dates of any century, written by another program --------------------------------

constexpr const char *kPython = "/usr/bin/python3";

// The interpreter is looked for first, so the shell is not started without it; the exit status of
// the import then tells whether the module loads.
bool python_dbf_present() {
    return access(kPython, X_OK) == 0 &&
           std::system((std::string(kPython) + " -c 'import dbf' 2>/dev/null").c_str()) == 0;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, not
// an error.
std::string file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class PythonDatesTest : public FieldEditTest {
  protected:
    // pdates.dbf as python3-dbf writes it: ann 1218-01-01, bob 1924-03-15,
    // cy 2024-03-15, di 2099-12-31, registered in the dictionary.
    EditTarget python_dates() {
        const std::vector<D4FIELD> fields = {kvtest::field("NAME", 'C', 10),
                                             kvtest::field("BORN", 'D', 8),
                                             kvtest::field("QTY", 'N', 6, 1)};
        // Registration creates an empty table of the same layout. That file is closed and removed
        // so that python3-dbf can write its own under the same name, while the dictionary rows
        // stay; the fields here must match the ones in the script.
        EditTarget t = make_registered("pdates", fields, {}, {});
        d4select(t.table_ref);
        d4close();
        std::filesystem::remove(path("pdates.dbf"));
        const std::string script =
            "cd '" + dir.string() + "' && " + kPython +
            " -c \"import dbf, datetime\n"
            "t = dbf.Table('pdates.dbf', 'NAME C(10); BORN D; QTY N(6,1)', dbf_type='db3')\n"
            "t.open(dbf.READ_WRITE)\n"
            "for n, y, m, d in (('ann', 1218, 1, 1), ('bob', 1924, 3, 15), ('cy', 2024, 3, 15),"
            " ('di', 2099, 12, 31)):\n"
            "    t.append((n, datetime.date(y, m, d), 1.5))\n"
            "t.close()\"";
        EXPECT_EQ(std::system(script.c_str()), 0);
        // The old reference ended with d4close, so the target gets that of the reopened table.
        t.table_ref = d4use(path("pdates.dbf").c_str());
        EXPECT_GE(t.table_ref, 0);
        return t;
    }
    // The dates as python3-dbf reads them back, one "YYYY-MM-DD" a line.
    std::string python_reads() {
        // The dates come joined by blanks on one line ending in a newline, as the caller compares
        // them. If the process cannot be started the result is empty, and the comparison fails.
        const std::string script = "cd '" + dir.string() + "' && " + kPython +
                                   " -c \"import dbf\n"
                                   "t = dbf.Table('pdates.dbf')\n"
                                   "t.open()\n"
                                   "print(' '.join(str(r.born) for r in t))\"";
        std::string out;
        if (FILE *p = popen(script.c_str(), "r")) {
            char buffer[256];
            while (fgets(buffer, sizeof buffer, p)) out += buffer;
            pclose(p);
        }
        return out;
    }
};

TEST_F(PythonDatesTest, AnUntouchedOkKeepsEveryByteAndTypedDatesLandInTheirCentury) {
    if (!python_dbf_present()) GTEST_SKIP() << "python3-dbf is not installed";
    // A fixed window keeps the expected centuries from moving with the clock. Two digits alone
    // would mean 1948 to 2047.
    kv::app::app().year_window_end = 2047;
    const EditTarget t = python_dates();
    // The whole file is kept, header included, so a rewritten record or a touched header shows up
    // as well as a changed date.
    const std::string before = file_bytes(path("pdates.dbf"));
    const char *shown[] = {"01/01/1218", "03/15/24", "03/15/2024", "12/31/2099"};
    for (int32_t record = 1; record <= 4; ++record) {
        SCOPED_TRACE(record);
        d4select(t.table_ref);
        d4go(record);
        FormWindow w = window_of(t, kModeUpdate);
        EXPECT_EQ(show_form(host, w,
                            [&](FormPage &page) {
                                kvtest::ScriptedPage p(page);
                                EXPECT_EQ(p.field_text("BORN"), shown[record - 1]);
                                return page.ok(p) ? 1 : 0;
                            }),
                  1);
        // The second way to edit, tried on the same record: neither its form nor its popup may
        // write a date back differently from how it was read.
        FieldEdit edit = edit_of(t, record, 1);
        ScriptedEdit e(edit);
        EXPECT_EQ(e.value, shown[record - 1]);
        EXPECT_TRUE(edit.ok(e));
    }
    EXPECT_TRUE(host.errors.empty());
    EXPECT_EQ(file_bytes(path("pdates.dbf")), before);

    // Two digits take the century of the date the field held; four digits
    // are taken as typed.
    struct Typed {
        int32_t record;
        const char *text, *stored;
    } typed[] = {{1, "01/02/18", "12180102"},
                 {2, "03/16/24", "19240316"},
                 {3, "07/04/2026", "20260704"},
                 {4, "01/01/99", "20990101"}};
    // The window alone would read three of these differently: 18 as 2018, 24 as 2024 and 99 as
    // 1999. The held dates make them 1218, 1924 and 2099.
    for (const Typed &c : typed) {
        FieldEdit edit = edit_of(t, c.record, 1);
        ScriptedEdit e(edit);
        e.type(c.text);
        EXPECT_TRUE(edit.ok(e)) << c.text;
        EXPECT_EQ(stored(t, c.record, "BORN"), c.stored) << c.text;
    }
    // A form left untouched on a changed record still changes nothing else.
    EXPECT_EQ(stored(t, 1, "NAME", false), "ann       ");
    EXPECT_EQ(stored(t, 1, "QTY", false), "   1.5");
    d4select(t.table_ref);
    // Closed before the other program reads the file, so that all that was written is on disk.
    d4close();
    EXPECT_EQ(python_reads(), "1218-01-02 1924-03-16 2026-07-04 2099-01-01\n");
    // The window end is global state and would otherwise carry over into the tests that follow.
    kv::app::reset_app();
}

}  // namespace
