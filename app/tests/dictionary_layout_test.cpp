// The stored layouts of the dictionary tables, read byte by byte from the
// files the dictionary creates, and the key texts it composes.
#include <cstring>

#include "dictionary/keys.h"
#include "dictionary_test_support.h"
#include "kvengine.h"

namespace {

using namespace kv::app::dict;
using kvtest::stored_header;

// One table's expected shape. The field list is compared in order and in full, so an extra,
// missing or moved field fails the test as surely as a wrong width.
struct Expected {
    const char *file;
    int record_length;  // 0 where only the fields matter
    std::vector<kvtest::StoredField> fields;
};

// Offsets that other readers rely on (rows read or composed by offset).
const std::vector<Expected> &expected_layouts() {
    // Within each table, every offset is the previous offset plus the previous width, starting at
    // 1 because byte 0 is the deletion flag. The last offset plus its width gives the record
    // length: for KVFILES 9 + 48 = 57, for KVTABDEF 253 + 2 = 255. Whoever changes a width here
    // must therefore shift all later offsets and the length as well.
    static const std::vector<Expected> all = {
        {"KVFILES.DBF", 57, {{"FILE_NAME", 'C', 8, 0, 1}, {"FILE_DESC", 'C', 48, 0, 9}}},
        {"KVFIELDS.DBF",
         78,
         {{"FIELD_SEQ", 'C', 3, 0, 1},
          {"FIELD_NAME", 'C', 10, 0, 4},
          {"FIELD_TYPE", 'C', 1, 0, 14},
          {"FIELD_LEN", 'N', 4, 0, 15},
          {"FIELD_DEC", 'N', 3, 0, 19},
          {"FIELD_DESC", 'C', 48, 0, 22},
          {"FILE_NAME", 'C', 8, 0, 70}}},
        {"KVINDEX.DBF",
         81,
         {{"FILE_NAME", 'C', 8, 0, 1},
          {"INDEX_NAME", 'C', 8, 0, 9},
          {"INDEX_EXPR", 'C', 64, 0, 17}}},
        {"KVTABDEF.DBF",
         255,
         {{"VIEW_FILE", 'C', 8, 0, 1},
          {"VIEW_NAME", 'C', 6, 0, 9},
          {"VIEW_DESC", 'C', 30, 0, 15},
          {"VIEW_INDEX", 'C', 8, 0, 45},
          {"VIEW_COLOR", 'C', 6, 0, 53},
          {"VIEW_BOF", 'C', 64, 0, 59},
          {"VIEW_EOF", 'C', 64, 0, 123},
          {"VIEW_FILT", 'C', 64, 0, 187},
          {"VIEW_SCOPE", 'N', 2, 0, 251},
          {"VIEW_QUICK", 'N', 2, 0, 253}}},
        {"KVTABFLD.DBF",
         107,
         {{"FLD_ID", 'C', 14, 0, 1},
          {"FLD_SEQ", 'C', 3, 0, 15},
          {"FLD_HEAD", 'C', 24, 0, 18},
          {"FLD_EXPR", 'C', 64, 0, 42},
          {"FLD_TYPE", 'C', 1, 0, 106}}},
        {"KVRELATE.DBF",
         41,
         {{"REL_FILE", 'C', 8, 0, 1},
          {"REL_TO", 'C', 8, 0, 9},
          {"REL_INDEX", 'C', 8, 0, 17},
          {"REL_FIELD", 'C', 10, 0, 25},
          {"REL_TABLE", 'C', 6, 0, 35}}},
    };
    return all;
}

// kvforms: the named fields at their offsets; the room around them is free.
const std::vector<kvtest::StoredField> &form_fields() {
    // Unlike the lists above, this one has gaps: FRM_STYLE ends at 97 but FRM_DBF starts at 190,
    // and FRM_DBF ends at 198 while FRM_NAME starts at 206. The offsets cannot be worked out from
    // the neighbouring entries. FRM_PIC is left out because its width is not fixed; the test
    // checks it separately.
    static const std::vector<kvtest::StoredField> all = {
        {"FRM_ID", 'C', 4, 0, 1},     {"FRM_FIELD", 'C', 10, 0, 5},  {"FRM_TYPE", 'C', 1, 0, 15},
        {"FRM_LEN", 'N', 4, 0, 16},   {"FRM_DEC", 'N', 3, 0, 20},    {"FRM_CAP", 'C', 48, 0, 23},
        {"FRM_X", 'N', 4, 0, 71},     {"FRM_Y", 'N', 4, 0, 75},      {"FRM_CX", 'N', 4, 0, 79},
        {"FRM_CY", 'N', 4, 0, 83},    {"FRM_STYLE", 'C', 10, 0, 87}, {"FRM_DBF", 'C', 8, 0, 190},
        {"FRM_NAME", 'C', 10, 0, 206}};
    return all;
}

class DictionaryLayoutTest : public kvtest::DictionaryTest {};

TEST_F(DictionaryLayoutTest, StoredTablesHaveTheFixedFieldsAndOffsets) {
    // The headers are read straight from disk, past the engine, so the dictionary lets go of its
    // files first.
    dictionary.close();
    for (const Expected &e : expected_layouts()) {
        SCOPED_TRACE(e.file);
        const kvtest::StoredHeader h = stored_header(path(e.file));
        EXPECT_EQ(h.record_length, e.record_length);
        // This has to stop the test, because the loop below indexes the stored fields by the
        // expected count. A file too short to hold a header gives an empty list and ends here.
        ASSERT_EQ(h.fields.size(), e.fields.size());
        for (size_t i = 0; i < e.fields.size(); ++i) {
            EXPECT_EQ(h.fields[i].name, e.fields[i].name);
            EXPECT_EQ(h.fields[i].type, e.fields[i].type) << e.fields[i].name;
            EXPECT_EQ(h.fields[i].width, e.fields[i].width) << e.fields[i].name;
            EXPECT_EQ(h.fields[i].decimals, e.fields[i].decimals) << e.fields[i].name;
            EXPECT_EQ(h.fields[i].offset, e.fields[i].offset) << e.fields[i].name;
        }
    }
    const kvtest::StoredHeader forms = stored_header(path("KVFORMS.DBF"));
    // Looked up by name rather than by position, since kvforms may hold fields that the list does
    // not mention.
    for (const kvtest::StoredField &want : form_fields()) {
        SCOPED_TRACE(want.name);
        bool found = false;
        for (const kvtest::StoredField &have : forms.fields) {
            if (have.name != want.name) continue;
            found = true;
            EXPECT_EQ(have.type, want.type);
            EXPECT_EQ(have.width, want.width);
            EXPECT_EQ(have.offset, want.offset);
        }
        EXPECT_TRUE(found);
    }
    // The picture field starts at 97 and is at least one character wide.
    bool picture = false;
    // The flag stays false when no such field exists, so a missing picture field fails just like a
    // misplaced one.
    for (const kvtest::StoredField &have : forms.fields)
        if (have.name == "FRM_PIC") picture = have.offset == 97 && have.width >= 1;
    EXPECT_TRUE(picture);
}

// Fixed widths let keys be joined without separators: a table name takes 8 characters, a view name
// 6, and a view id 8 + 6 = 14. Table and view names are turned to upper case, while a field name
// keeps its case. Zero padding makes sequence texts sort as numbers, "002" before "012", and the z
// of the sentinel sorts behind capitals and digits in ASCII.
TEST(DictionaryKeys, NamesNumbersAndSentinelsHaveTheirStoredWidths) {
    struct Case {
        std::string got, want;
    };
    const Case cases[] = {
        {table_key("ABC"), "ABC     "},
        {table_key("orders"), "ORDERS  "},
        {table_key("TOOLONGNAME"), "TOOLONGN"},
        {view_key("y1996"), "Y1996 "},
        {field_key("Qty"), "Qty       "},
        {view_id("orders", "open"), "ORDERS  OPEN  "},
        {sequence_text(1), "001"},
        {sequence_text(12), "012"},
        {sequence_text(999), "999"},
        {control_text(0), "   0"},
        {control_text(2001), "2001"},
        {sentinel(8), "zzzzzzzz"},
        {sentinel(14), "zzzzzzzzzzzzzz"},
        {pad("", 3), "   "},
        {trim_right("AB  C  "), "AB  C"},
        {trim_right("   "), ""},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.want);
}

TEST_F(DictionaryLayoutTest, IndexesHoldTheComposedKeys) {
    // The stored key of each table's first row is its key fields side by side.
    struct Case {
        Table table;
        std::string first_key;
    };
    // KVFIELDS sorts before KVFILES because E comes before L, so its rows come first. The name
    // fills all 8 characters, which is why no blanks show in these keys. Their lengths are 8, 8 +
    // 3 = 11 and 8 + 8 = 16.
    const Case cases[] = {
        {Table::files, "KVFIELDS"},
        {Table::fields, "KVFIELDS001"},
        {Table::index, "KVFIELDSKVFIELDS"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(layout(c.table).base_name);
        DictionaryFile &f = file(c.table);
        // d4top moves within the current table, so the right one must be selected before it.
        ASSERT_TRUE(f.select());
        ASSERT_EQ(d4top(), 0);
        EXPECT_EQ(std::string(i4eval(f.index_ref())), c.first_key);
        // The declared key length must agree with the key the index expression really yields.
        EXPECT_EQ(static_cast<int>(c.first_key.size()), layout(c.table).key_length());
    }
}

TEST_F(DictionaryLayoutTest, ForeignTablesAndIndexesAreRefused) {
    dictionary.close();
    // A directory of its own keeps the foreign files apart from the real dictionary, which uses
    // the same base names.
    std::filesystem::create_directory(dir / "other");
    const std::string other = path("other");
    // Writes a table with one row and an index, then closes it, so that the open under test starts
    // from the files alone. A failed assertion leaves only this lambda; the test itself goes on.
    auto make = [&](const char *base, std::vector<D4FIELD> fields, const char *key) {
        const std::string table = other + "/" + base + ".dbf";
        ASSERT_GE(d4create(table.c_str(), static_cast<int16_t>(fields.size()), fields.data(), 0),
                  0);
        ASSERT_EQ(d4append_blank(), 0);
        f4r_str(f4j_ref(1), "ROW1");
        ASSERT_EQ(d4write(d4recno()), 0);
        ASSERT_GE(i4index((other + "/" + base + ".ntx").c_str(), key, 0, 0), 0);
        ASSERT_EQ(d4close(), 0);
    };
    auto field = [](const char *name, char type, int16_t width) {
        // Starting from zeroes matters: members not set here stay zero, and strncpy adds no
        // terminator after a ten-letter name such as INDEX_NAME.
        D4FIELD f{};
        std::strncpy(f.name, name, 10);
        f.type = type;
        f.width = width;
        return f;
    };
    // A name field two characters too wide; an index over the description.
    make("kvfiles", {field("FILE_NAME", 'C', 10), field("FILE_DESC", 'C', 48)}, "FILE_NAME");
    // The fields here are as expected, so only the index key can be the reason for the refusal.
    make("kvindex",
         {field("FILE_NAME", 'C', 8), field("INDEX_NAME", 'C', 8), field("INDEX_EXPR", 'C', 64)},
         "INDEX_EXPR");
    struct Case {
        Table table;
        const char *complaint;
    };
    // The message must name the culprit: the field for the wrong layout, the index file for the
    // wrong key.
    const Case cases[] = {{Table::files, "FILE_NAME"}, {Table::index, "kvindex.ntx"}};
    for (const Case &c : cases) {
        DictionaryFile f;
        EXPECT_FALSE(f.open(other, c.table));
        EXPECT_NE(f.error().find(c.complaint), std::string::npos) << f.error();
        EXPECT_FALSE(f.is_open());
    }
    // Neither table was left open.
    EXPECT_LT(d4ref((other + "/kvfiles.dbf").c_str()), 0);
    // A negative reference means that the engine does not have the table open.
    EXPECT_LT(d4ref((other + "/kvindex.dbf").c_str()), 0);
    // No kvforms was made in this directory, so the open must report failure.
    DictionaryFile missing;
    EXPECT_FALSE(missing.open(other, Table::forms));
}

}  // namespace
