// Row scans, exact look-ups, adds, changes and removals over dictionary
// tables made by the engine.
#include <cstring>
#include <functional>

#include "dictionary/keys.h"
#include "dictionary_test_support.h"
#include "kvengine.h"

namespace {

using namespace kv::app::dict;

// Checks DictionaryFile's adds, look-ups, scans, changes and removals on a fresh dictionary for
// each test, comparing what comes back as row structs with the bytes the engine holds. The engine
// works on a selected table and a current record, so the raw reads with stored() and f4record()
// depend on the look-up, select or d4go just before them. Where a test ends by expecting no
// entries in errors.numbers, the misses and refusals in it must be ordinary results, not engine
// errors.
FieldRow field_row(const std::string &file, int sequence, const std::string &name) {
    FieldRow row;
    row.file = file;
    row.sequence = sequence;
    row.name = name;
    row.type = 'N';
    row.length = 6;
    row.decimals = 2;
    row.description = "Field " + name;
    return row;
}

// The stored text of a field of the record at hand.
std::string stored(const char *field) {
    // The field is sought in the table now selected, and its text keeps the blank padding, so
    // callers compare with "ORDERS  " and not "ORDERS". A null result becomes an empty string,
    // since a std::string must not be built from null.
    const char *text = f4str(f4ref(field));
    return text ? text : "";
}

class DictionaryRowsTest : public kvtest::DictionaryTest {};

TEST_F(DictionaryRowsTest, ScanReturnsOnlyTheRowsOfThatTableInSequenceOrder) {
    DictionaryFile &fields = file(Table::fields);
    // ABC's rows are added out of order, among rows of ABCD and ABCDE.
    for (auto [file_name, sequence] : std::vector<std::pair<const char *, int>>{
             {"ABCD", 1}, {"ABC", 3}, {"ABCDE", 2}, {"ABC", 1}, {"ABCD", 2}, {"abc", 2}})
        ASSERT_GT(fields.add(field_row(file_name, sequence, "F" + std::to_string(sequence))), 0);

    // The name is a prefix of ABCD and ABCDE, so only the blanks that fill the key to eight
    // characters keep their rows out. The row added as "abc" belongs here, as names are stored in
    // upper case.
    const std::vector<FieldRow> rows = fields.rows<FieldRow>(table_key("ABC"));
    ASSERT_EQ(rows.size(), 3u);
    // The three rows went in with sequences 3, 1 and 2; index order, not record order, must bring
    // them back as 1, 2, 3.
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].file, "ABC");
        EXPECT_EQ(rows[i].sequence, static_cast<int>(i) + 1);
    }
    EXPECT_EQ(fields.rows<FieldRow>(table_key("ABCD")).size(), 2u);
    // This key falls between existing ones, so a seek stops at a later row, which the scan must
    // not take for a match.
    EXPECT_TRUE(fields.rows<FieldRow>(table_key("ABCX")).empty());
    EXPECT_TRUE(fields.rows<FieldRow>(table_key("ZZZ")).empty());  // beyond every key
    // The dictionary's own rows are there as well: all fields of kvfields.
    EXPECT_EQ(fields.rows<FieldRow>(table_key("KVFIELDS")).size(), 7u);
    EXPECT_EQ(errors.numbers.size(), 0u);
}

TEST_F(DictionaryRowsTest, ExactLookupNeedsTheWholeKey) {
    DictionaryFile &fields = file(Table::fields);
    const int32_t record = fields.add(field_row("ORDERS", 12, "QTY"));
    ASSERT_GT(record, 0);
    // A second ORDERS row, added last, means find has to move to the record of sequence 12 instead
    // of staying where the latest add left off.
    ASSERT_GT(fields.add(field_row("ORDERS", 1, "ORDNO")), 0);

    // Sequence 12 is stored as "012" and found under the table name and "012".
    EXPECT_EQ(fields.find("ORDERS  012"), record);
    // Both reads rely on find leaving the found record current.
    EXPECT_EQ(stored("FIELD_SEQ"), "012");
    EXPECT_EQ(stored("FILE_NAME"), "ORDERS  ");
    FieldRow row;
    ASSERT_TRUE(fields.get(table_key("orders") + sequence_text(12), row));
    EXPECT_EQ(row.name, "QTY");
    EXPECT_EQ(row.length, 6);
    EXPECT_EQ(row.decimals, 2);
    EXPECT_EQ(row.type, 'N');

    // Near misses: "ORDERS  01" and "ORDERS" are mere beginnings of stored keys, "ORDERS  002" is
    // an absent number between 001 and 012, "ORDERS  12 " has the number unpadded, and "ORDER
    // 012" names another table.
    const char *misses[] = {"ORDERS  01", "ORDERS  002", "ORDERS  12 ", "ORDER   012", "ORDERS"};
    for (const char *key : misses) EXPECT_EQ(fields.find(key), 0) << key;
}

TEST_F(DictionaryRowsTest, EveryRowKindIsStoredAndReadBack) {
    // The leading 0 in these rows is the record number, which is known only once add has returned
    // it. Names are given in lower case to show which members are folded to upper case and which
    // are kept as typed.
    FileRow file_entry{0, "orders", "Orders of customers"};
    IndexRow index_entry{0, "orders", "ordcust", "CUSTNO+DTOS(ORDDATE)"};
    ViewRow view{0,
                 "orders",
                 "open",
                 "Unpaid orders",
                 "orddate",
                 "yellow",
                 "DTOS(ORDDATE) < '19960101'",
                 "DTOS(ORDDATE) > '19961231'",
                 ".NOT. PAID",
                 8,
                 9};
    ColumnRow column{0, "orders", "open", 7, "Amount", "STR(AMOUNT, 10, 2)", 'X'};
    JoinRow join{0, "customer", "orders", "ordcust", "CUSTNO", "bycust"};
    FormRow form;
    form.file = "orders";
    form.form = "GENERIC  1";
    form.id = 0;
    form.field = "HEADER";
    form.length = 16;
    form.decimals = 42;
    form.caption = "Field Edit 1 of 2: ORDERS";
    form.x = 8, form.y = 16, form.cx = 250, form.cy = 142;
    form.style = "1350631552";
    form.picture = "2";

    // Runs the same round trip for each row kind: add the row, fetch it by its own key, then
    // compare. The row's type alone picks the table, through Row::kTable.
    auto check = [&](auto row, auto compare) {
        using Row = decltype(row);
        DictionaryFile &f = file(Row::kTable);
        SCOPED_TRACE(layout(Row::kTable).base_name);
        const int32_t record = f.add(row);
        ASSERT_GT(record, 0);
        Row back;
        // The key comes from the row as typed, lower-case names included, so key() has to fold and
        // pad just as add does or the row is not found.
        ASSERT_TRUE(f.get(row.key(), back));
        EXPECT_EQ(back.record, record);
        // Runs last, while the record that get found is still current; the comparisons that read
        // raw bytes need that.
        compare(back);
    };
    check(file_entry, [](const FileRow &r) {
        EXPECT_EQ(r.name, "ORDERS");
        EXPECT_EQ(r.description, "Orders of customers");
    });
    check(index_entry, [](const IndexRow &r) {
        EXPECT_EQ(r.file, "ORDERS");
        EXPECT_EQ(r.name, "ORDCUST");
        EXPECT_EQ(r.expression, "CUSTNO+DTOS(ORDDATE)");
    });
    check(view, [&](const ViewRow &r) {
        EXPECT_EQ(r.file, "ORDERS");
        EXPECT_EQ(r.name, "OPEN");
        EXPECT_EQ(r.index, "orddate");  // as chosen from the lower-case list
        EXPECT_EQ(r.color, "yellow");
        EXPECT_EQ(r.begin_condition, view.begin_condition);
        EXPECT_EQ(r.end_condition, view.end_condition);
        EXPECT_EQ(r.filter, view.filter);
        EXPECT_EQ(r.scope, 8);
        EXPECT_EQ(r.quick, 9);
        // The row as composed by offset: scope and quick key right-aligned.
        const char *record = f4record();
        // Byte 0 of the record is the deletion flag, so the first field starts at 1: eight
        // characters of table name, then six of view name.
        EXPECT_EQ(std::string(record + 1, 14), "ORDERS  OPEN  ");
        EXPECT_EQ(std::string(record + 45, 8), "orddate ");
        EXPECT_EQ(std::string(record + 53, 6), "yellow");
        // Two numbers of two characters each, blank-padded on the left: scope 8 gives " 8" and
        // quick key 9 gives " 9".
        EXPECT_EQ(std::string(record + 251, 4), " 8 9");
    });
    check(column, [](const ColumnRow &r) {
        EXPECT_EQ(r.file, "ORDERS");
        EXPECT_EQ(r.view, "OPEN");
        EXPECT_EQ(r.sequence, 7);
        EXPECT_EQ(r.heading, "Amount");
        EXPECT_EQ(r.kind, 'X');
        // One field holds both names, the table padded to eight and the view to six, which is the
        // form view_id builds for look-ups.
        EXPECT_EQ(stored("FLD_ID"), "ORDERS  OPEN  ");
        EXPECT_EQ(stored("FLD_SEQ"), "007");
    });
    check(join, [](const JoinRow &r) {
        EXPECT_EQ(r.file, "CUSTOMER");
        EXPECT_EQ(r.to, "ORDERS");
        // Folded to upper case here, unlike the index name in a ViewRow, which keeps its case.
        EXPECT_EQ(r.index, "ORDCUST");
        EXPECT_EQ(r.field, "CUSTNO");
        EXPECT_EQ(r.view, "BYCUST");
        EXPECT_EQ(stored("REL_FIELD"), "CUSTNO    ");
    });
    check(form, [&](const FormRow &r) {
        EXPECT_EQ(r.file, "ORDERS");
        EXPECT_EQ(r.form, "GENERIC  1");
        EXPECT_EQ(r.id, 0);
        EXPECT_EQ(r.length, 16);
        EXPECT_EQ(r.decimals, 42);
        EXPECT_EQ(r.caption, form.caption);
        EXPECT_EQ(r.cx, 250);
        EXPECT_EQ(r.cy, 142);
        EXPECT_EQ(r.picture, "2");
        const char *record = f4record();
        // A zero is written as a digit, not left as a blank field.
        EXPECT_EQ(std::string(record + 1, 4), "   0");
        EXPECT_EQ(std::string(record + 16, 4), "  16");
        EXPECT_EQ(std::string(record + 87, 10), "1350631552");
        // The picture follows the style without a gap: 87 + 10 = 97.
        EXPECT_EQ(record[97], '2');
        EXPECT_EQ(std::string(record + 190, 8), "ORDERS  ");
        EXPECT_EQ(std::string(record + 206, 10), "GENERIC  1");
    });
    EXPECT_EQ(errors.numbers.size(), 0u);
}

TEST_F(DictionaryRowsTest, ChangeRewritesTheRowAndMovesItsKey) {
    DictionaryFile &fields = file(Table::fields);
    const int32_t record = fields.add(field_row("ITEMS", 2, "NAME"));
    ASSERT_GT(fields.add(field_row("ITEMS", 1, "CODE")), 0);
    FieldRow row;
    ASSERT_TRUE(fields.get("ITEMS   002", row));
    row.description = "Item name";
    row.length = 30;
    // The sequence is part of the key, so this change must also move the index entry, from "ITEMS
    // 002" to "ITEMS   005".
    row.sequence = 5;
    ASSERT_TRUE(fields.change(row));

    EXPECT_EQ(fields.find("ITEMS   002"), 0);
    // The same record number under the new key shows that the row was rewritten in place, not
    // added anew.
    EXPECT_EQ(fields.find("ITEMS   005"), record);
    FieldRow back;
    ASSERT_TRUE(fields.get("ITEMS   005", back));
    EXPECT_EQ(back.description, "Item name");
    EXPECT_EQ(back.length, 30);
    EXPECT_EQ(stored("FIELD_LEN"), "  30");  // right-aligned, blank-padded

    const std::vector<FieldRow> rows = fields.rows<FieldRow>(table_key("ITEMS"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "CODE");
    EXPECT_EQ(rows[1].name, "NAME");
    d4select(fields.table_ref());
    // Zero means the index agrees with its table, so no entry of the old key is left behind.
    EXPECT_EQ(i4check(fields.index_ref()), 0);

    FieldRow stale = back;
    stale.record = 9999;  // no such record
    EXPECT_FALSE(fields.change(stale));
}

// A removed row is marked deleted and its leading key fields become the
// sentinel: it sorts behind every real key and no scan meets it.
TEST_F(DictionaryRowsTest, RemoveMarksDeletedAndWritesTheSentinel) {
    // One table to try: how to add a row, the key prefix its three rows share, and the fields that
    // removal must overwrite.
    struct Case {
        Table table;
        std::function<int32_t(DictionaryFile &, int)> add;  // adds row n of table T1
        std::string prefix;
        std::vector<std::pair<const char *, int>> sentinel_fields;  // name, width
    };
    const std::vector<Case> cases = {
        {Table::fields,
         [](DictionaryFile &f, int n) { return f.add(field_row("T1", n, "F")); },
         table_key("T1"),
         {{"FILE_NAME", 8}}},
        {Table::index,
         [](DictionaryFile &f, int n) {
             return f.add(IndexRow{0, "T1", "I" + std::to_string(n), "F"});
         },
         table_key("T1"),
         {{"FILE_NAME", 8}, {"INDEX_NAME", 8}}},
        {Table::tabfld,
         [](DictionaryFile &f, int n) {
             return f.add(ColumnRow{0, "T1", "V1", n, "Head", "F", 'F'});
         },
         view_id("T1", "V1"),
         {{"FLD_ID", 14}}},
        {Table::relate,
         [](DictionaryFile &f, int n) {
             // The joined table varies with n, giving T2, T3 and T4, so the three rows have
             // distinct keys in ascending order.
             return f.add(JoinRow{0, "T1", "T" + std::to_string(n + 1), "I", "F", ""});
         },
         table_key("T1"),
         {{"REL_FILE", 8}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(layout(c.table).base_name);
        DictionaryFile &f = file(c.table);
        std::vector<int32_t> records;
        for (int n = 1; n <= 3; ++n) records.push_back(c.add(f, n));
        // Comparing with the order of adding works because each case adds its rows in ascending
        // key order.
        ASSERT_EQ(f.scan(c.prefix), records);
        EXPECT_FALSE(f.needs_pack());

        // The middle row goes, so the scan has to carry on past the gap to the third.
        ASSERT_TRUE(f.remove(records[1]));
        EXPECT_TRUE(f.needs_pack());
        EXPECT_EQ(f.scan(c.prefix), (std::vector<int32_t>{records[0], records[2]}));

        ASSERT_TRUE(f.select());
        ASSERT_EQ(d4go(records[1]), 0);
        EXPECT_EQ(d4deleted(), 1);
        // The sentinel fills the whole field, so a width of 8 expects eight z's. Lower-case z
        // sorts after the upper-case letters and digits of these keys.
        for (auto [name, width] : c.sentinel_fields)
            EXPECT_EQ(stored(name), std::string(static_cast<size_t>(width), 'z')) << name;
        ASSERT_EQ(d4bottom(), 0);
        EXPECT_EQ(d4recno(), records[1]);  // behind every real key
        EXPECT_EQ(i4check(f.index_ref()), 0);

        // The pack drops the row for good; the other two keep their keys.
        const int32_t count = d4reccount();
        // Until here the deleted row still counts in d4reccount, hence the count taken beforehand.
        ASSERT_EQ(d4pack(), 0);
        ASSERT_TRUE(f.select());
        EXPECT_EQ(d4reccount(), count - 1);
        // Only the number of rows is compared, because packing moves later records down and
        // records[2] no longer holds its old row.
        EXPECT_EQ(f.scan(c.prefix).size(), 2u);
        EXPECT_EQ(i4check(f.index_ref()), 0);
    }
    EXPECT_FALSE(file(Table::fields).remove(9999));
}

// Texts typed in dialogs are UTF-8; the dictionary tables hold them in
// their code page (Windows-1252 here), which the directory reads as well.
TEST_F(DictionaryRowsTest, TextsAreStoredInTheTablesCodePageAndReadBackAsTyped) {
    DictionaryFile &files = file(Table::files);
    FileRow row;
    row.name = "KUNDEN";
    row.description = "Kunden \u2013 Adressen & Kreditlimits (\u20ac)";
    const int32_t record = files.add(row);
    ASSERT_GT(record, 0);
    d4go(record);
    // The blank after \x96 also ends the escape; an A directly behind it would be read as another
    // hex digit.
    const std::string cp1252 = "Kunden \x96 Adressen & Kreditlimits (\x80)";
    // Comparing one blank beyond the text shows that padding starts right there. Dash and euro
    // sign take one byte each, where UTF-8 would need three.
    EXPECT_EQ(stored("FILE_DESC").substr(0, cp1252.size() + 1), cp1252 + " ");
    FileRow back;
    ASSERT_TRUE(files.get(table_key("KUNDEN"), back));
    EXPECT_EQ(back.description, row.description);

    // A view named with a letter beyond ASCII is found by its key, and its
    // columns behind it.
    DictionaryFile &views = file(Table::tabdef);
    ViewRow view;
    view.file = "KUNDEN";
    // Six letters but seven bytes in UTF-8: the name fits the six-character view field only once
    // converted to the code page.
    view.name = "St\u00e4dte";
    view.description = "Nach St\u00e4dten";
    ASSERT_GT(views.add(view), 0);
    ViewRow found;
    ASSERT_TRUE(views.get(view_id("KUNDEN", view.name), found));
    EXPECT_EQ(found.description, view.description);
    DictionaryFile &columns = file(Table::tabfld);
    ColumnRow column;
    column.file = "KUNDEN";
    column.view = view.name;
    column.sequence = 1;
    column.heading = "Stra\u00dfe";
    column.expression = "STREET";
    column.kind = 'F';
    ASSERT_GT(columns.add(column), 0);
    const std::vector<ColumnRow> shown = columns.rows<ColumnRow>(view_id("KUNDEN", view.name));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].heading, column.heading);

    // A character the code page has no place for is refused, naming it, and
    // nothing is added or changed.
    const int32_t count = (files.select(), d4reccount());
    row.name = "GREEK";
    row.description = "\u03a9 units";
    EXPECT_LT(files.add(row), 0);
    EXPECT_NE(files.error().find("U+03A9"), std::string::npos) << files.error();
    EXPECT_EQ((files.select(), d4reccount()), count);
    // back still carries the record number of KUNDEN from the earlier get, so the unstorable text
    // is the only reason for change to fail.
    back.description = "\u03a9";
    EXPECT_FALSE(files.change(back));
    ASSERT_TRUE(files.get(table_key("KUNDEN"), back));
    EXPECT_EQ(back.description, "Kunden \u2013 Adressen & Kreditlimits (\u20ac)");
}

// An earlier version stored typed text as UTF-8: it is recognised and read
// as what was typed, while code-page bytes read as their letters.
TEST_F(DictionaryRowsTest, UtfEightTextOfTheEarlierVersionIsRecognised) {
    DictionaryFile &files = file(Table::files);
    FileRow row;
    row.name = "OLD";
    const int32_t record = files.add(row);
    ASSERT_GT(record, 0);
    files.select();
    d4go(record);
    // Written with engine calls, past DictionaryFile and its conversion, so the field really holds
    // UTF-8 bytes.
    f4r_str(f4ref("FILE_DESC"), "Kunden \u2013 Preise (\u20ac)");
    ASSERT_GE(d4write(record), 0);
    FileRow back;
    ASSERT_TRUE(files.at(record, back));
    EXPECT_EQ(back.description, "Kunden \u2013 Preise (\u20ac)");
    files.select();
    d4go(record);
    // These bytes cannot be UTF-8: \xe9 would open a three-byte sequence, but a blank follows.
    // They must therefore be read as Windows-1252.
    f4r_str(f4ref("FILE_DESC"), "Caf\xe9 \xc0 la carte");
    ASSERT_GE(d4write(record), 0);
    ASSERT_TRUE(files.at(record, back));
    EXPECT_EQ(back.description, "Caf\u00e9 \u00c0 la carte");
}

TEST_F(DictionaryRowsTest, RowsOfAnotherTableAreRefused) {
    // A FieldRow belongs to Table::fields, so the files table turns it down with -1 and an error
    // text.
    EXPECT_EQ(file(Table::files).add(field_row("T1", 1, "F")), -1);
    EXPECT_FALSE(file(Table::files).error().empty());
    EXPECT_EQ(file(Table::files).scan(table_key("T1")).size(), 0u);
    FieldRow row;
    EXPECT_FALSE(file(Table::files).get(table_key("KVFILES"), row));
    EXPECT_TRUE(file(Table::files).rows<FieldRow>(table_key("KVFILES")).empty());
    EXPECT_EQ(errors.numbers.size(), 0u);  // no field was sought in the wrong table
}

TEST_F(DictionaryRowsTest, AttachedPairStaysOpenWhenLetGo) {
    // Lets go of the fixture's own hold on kvindex, so the pair opened below is the test's.
    // TearDown calls close again, which must do no harm.
    dictionary.close();
    const int16_t table = d4use(path("kvindex.dbf").c_str());
    ASSERT_GE(table, 0);
    const int16_t index = i4open(path("kvindex.ntx").c_str());
    ASSERT_GE(index, 0);
    {
        DictionaryFile attached;
        ASSERT_TRUE(attached.attach(Table::index, table, index)) << attached.error();
        EXPECT_EQ(attached.rows<IndexRow>(table_key("KVFILES")).size(), 1u);
    }
    // The attached object has gone out of scope, yet the path still leads to the same reference:
    // attaching does not take over closing the files.
    EXPECT_EQ(d4ref(path("kvindex.dbf").c_str()), table);
    DictionaryFile wrong;
    EXPECT_FALSE(wrong.attach(Table::fields, table, index));  // kvindex is not kvfields
    EXPECT_FALSE(wrong.attach(Table::index, -1, index));
}

}  // namespace
