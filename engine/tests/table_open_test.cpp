// Opening and closing tables: header parsing, field descriptors, the initial
// slot state, bad and hostile files, and what closing writes into the header.
#include <time.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>

#include "kv_test_support.h"

namespace {

using kvfixture::Field;
using kvfixture::Table;

class TableOpenTest : public kvtest::EngineTest {
  protected:
    void make(const std::string &name, const std::vector<uint8_t> &bytes) {
        kvtest::write_bytes(path(name), bytes);
    }
};

TEST_F(TableOpenTest, BuildsDescriptorsAndInitialState) {
    Table spec;
    spec.fields = {{"name", 'C', 10, 0}, {"AMOUNT", 'N', 8, 2}, {"born", 'D', 8, 0},
                   {"OK", 'L', 1, 0},    {"NOTES", 'M', 10, 0}, {"WIDE", 'C', 300, 0}};
    spec.records = {" first", " second"};
    spec.header_count = 7;
    spec.version = 0x03;  // the memo flag is not what makes a memo field
    make("people.dbf", kvfixture::dbf_bytes(spec));

    int16_t ref = d4use(path("people.dbf").c_str());
    ASSERT_GE(ref, 0);
    EXPECT_EQ(d4select(-1), ref);
    D4TABLE *t = d4ptr();
    ASSERT_NE(t, nullptr);

    struct Expected {
        const char *name;
        char type;
        int16_t width, decimals, offset;
    } expected[] = {{"NAME", 'C', 10, 0, 1}, {"AMOUNT", 'N', 8, 2, 11}, {"BORN", 'D', 8, 0, 19},
                    {"OK", 'L', 1, 0, 27},   {"NOTES", 'M', 10, 0, 28}, {"WIDE", 'C', 300, 0, 38}};
    ASSERT_EQ(t->num_fields, 6);
    D4FIELD *fields = d4fields();
    ASSERT_EQ(fields, t->fields);
    for (int j = 0; j < 6; ++j) {
        SCOPED_TRACE(j);
        EXPECT_STREQ(fields[j].name, expected[j].name);
        EXPECT_EQ(fields[j].name[10], '\0');
        EXPECT_EQ(fields[j].type, expected[j].type);
        EXPECT_EQ(fields[j].width, expected[j].width);
        EXPECT_EQ(fields[j].decimals, expected[j].decimals);
        EXPECT_EQ(fields[j].offset, expected[j].offset);
    }
    EXPECT_EQ(t->record_width, 338);
    EXPECT_EQ(t->header.header_length, 32 * 6 + 33);
    EXPECT_EQ(t->header.version, 0x03);
    EXPECT_EQ(t->header.record_count, -1);  // the header's 7 is not taken

    // Positioned after the end, nothing locked, no memo, no index; both
    // images blank and the area NUL-terminated.
    EXPECT_EQ(t->record_number, 1);
    EXPECT_EQ(t->bof, 0);
    EXPECT_EQ(t->eof, 1);
    EXPECT_EQ(t->changed, 0);
    EXPECT_EQ(t->file_lock, -1);
    EXPECT_EQ(t->locked_record, 0);
    EXPECT_EQ(t->memo_handle, -1);
    EXPECT_EQ(t->index_newest, -1);
    EXPECT_EQ(t->index_selected, -1);
    EXPECT_EQ(t->record, t->record_area + 338);
    EXPECT_EQ(std::string(t->record_area), std::string(2 * 338, ' '));

    std::string upper = path("people.dbf");
    u4upper(upper.data());
    EXPECT_STREQ(d4name(), upper.c_str());
    EXPECT_EQ(d4reccount(), 2);
}

TEST_F(TableOpenTest, OneTableUnderEverySpelling) {
    make("CUSTOMER.DBF", kvfixture::dbf_bytes(kvtest::small_table({"a"})));
    make("orders.dbf", kvfixture::dbf_bytes(kvtest::small_table({})));

    int16_t customer = d4use(path("customer").c_str());
    ASSERT_GE(customer, 0);
    for (const char *spelling : {"CUSTOMER", "customer.dbf", "Customer.DBF", "customer  "}) {
        SCOPED_TRACE(spelling);
        EXPECT_EQ(d4use(path(spelling).c_str()), customer);
    }
    int16_t orders = d4use(path("ORDERS").c_str());
    ASSERT_GE(orders, 0);
    EXPECT_NE(orders, customer);
    // Reopening an open table selects it.
    EXPECT_EQ(d4use(path("customer").c_str()), customer);
    EXPECT_EQ(d4select(-1), customer);
    EXPECT_TRUE(errors.numbers.empty());

    EXPECT_EQ(d4close(), 0);
    EXPECT_EQ(d4select(-1), orders);
    EXPECT_EQ(d4close(), 0);
    EXPECT_EQ(d4ptr(), nullptr);
}

TEST_F(TableOpenTest, FieldCountFollowsTerminatorOrHeaderLength) {
    struct Case {
        const char *what;
        int header_length;
        int terminator_at;  // 0: none
        int16_t fields;
    } cases[] = {
        {"no fields", 33, 32, 0},
        {"no terminator", 32 + 32 * 3, 0, 3},
        {"early terminator", 32 + 32 * 4 + 1, 32 + 32 * 2, 2},
        {"terminator after a partial slot", 32 + 32 * 2 + 20, 32 + 32 * 2, 2},
        {"fixed part only", 32, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A descriptor in every whole 32-byte slot of the header.
        Table shape;
        shape.fields.assign(static_cast<size_t>((c.header_length - 32) / 32), {"F", 'C', 3});
        shape.header_length = c.header_length;
        shape.terminator_at = c.terminator_at;
        shape.end_marker = false;
        shape.year = shape.month = shape.day = 0;
        std::vector<uint8_t> b = kvfixture::dbf_bytes(shape);
        make("shape.dbf", b);
        ASSERT_GE(d4use(path("shape.dbf").c_str()), 0);
        EXPECT_EQ(d4ptr()->num_fields, c.fields);
        // Records keep the header's length, which covers every descriptor.
        EXPECT_EQ(d4ptr()->record_width, kvfixture::record_length(shape.fields));
        EXPECT_EQ(d4reccount(), 0);
        EXPECT_EQ(d4close(), 0);
    }
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(TableOpenTest, BadFilesReportAndLeaveNoSlot) {
    make("keep.dbf", kvfixture::dbf_bytes(kvtest::small_table({"x"})));
    int16_t keep = d4use(path("keep.dbf").c_str());
    ASSERT_GE(keep, 0);
    std::vector<uint8_t> good = kvfixture::dbf_bytes(kvtest::small_table({"row"}));
    // The slot the next open takes: each failed open must give it back.
    make("probe.dbf", good);
    int16_t probe = d4use(path("probe.dbf").c_str());
    ASSERT_GE(probe, 0);
    ASSERT_EQ(d4close(), 0);

    auto with_header_length = [&](uint32_t length) {
        std::vector<uint8_t> b = good;
        kvfixture::put16(b, 8, length);
        return b;
    };
    auto with_record_length = [&](uint32_t length) {
        std::vector<uint8_t> b = good;
        kvfixture::put16(b, 10, length);
        return b;
    };
    // The header length ends 20 bytes into the second descriptor.
    Table two;
    two.fields = {{"A", 'C', 3, 0}, {"B", 'C', 3, 0}};
    std::vector<uint8_t> cut = kvfixture::dbf_bytes(two);
    kvfixture::put16(cut, 8, 32 + 32 + 20);
    Table wide;
    wide.fields = {{"A", 'C', 20000, 0}, {"B", 'C', 12767, 0}};  // 1 + 32,767
    Table widest;
    widest.fields = {{"A", 'C', 65535, 0}};

    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int16_t error;
    } cases[] = {
        {"zero length", {}, 200},
        {"nine bytes", std::vector<uint8_t>(good.begin(), good.begin() + 9), 200},
        {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 50), 200},
        {"header length 32,768", with_header_length(32768), 200},
        {"header length 65,535", with_header_length(65535), 200},
        {"header length below the fixed part", with_header_length(20), 200},
        {"header length cuts a descriptor", cut, 200},
        {"record length shorter than the fields", with_record_length(2), 200},
        {"record length 0", with_record_length(0), 200},
        {"record length 32,768", kvfixture::dbf_bytes(wide), 260},
        {"character width 65,535", kvfixture::dbf_bytes(widest), 260},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        make("bad.dbf", c.bytes);
        errors.clear();
        EXPECT_EQ(d4use(path("bad.dbf").c_str()), -1);
        EXPECT_EQ(errors.numbers, std::vector<int16_t>{c.error});
        EXPECT_EQ(errors.contexts, std::vector<std::string>{path("bad.dbf")});  // as on disk
        EXPECT_EQ(d4select(-1), keep);
        EXPECT_EQ(d4ref(path("bad.dbf").c_str()), -1);
    }
    errors.clear();
    EXPECT_EQ(d4use(path("missing.dbf").c_str()), -1);
    EXPECT_EQ(errors.numbers, std::vector<int16_t>{120});

    // Every failed open gave its slot back, and closing leaves only the
    // kept table.
    make("next.dbf", good);
    int16_t next = d4use(path("next.dbf").c_str());
    EXPECT_EQ(next, probe);
    EXPECT_EQ(d4close(), 0);
    EXPECT_EQ(d4select(-1), keep);
    EXPECT_EQ(d4close(), 0);
    EXPECT_EQ(d4ptr(), nullptr);

    // The largest record length accepted opens.
    wide.fields[1].width = 12766;
    make("widest.dbf", kvfixture::dbf_bytes(wide));
    ASSERT_GE(d4use(path("widest.dbf").c_str()), 0);
    EXPECT_EQ(d4ptr()->record_width, 32767);
}

TEST_F(TableOpenTest, HostileFilesNeverCrashOrLeak) {
    std::mt19937 random(20240915);
    std::vector<uint8_t> base = kvfixture::dbf_bytes(kvtest::small_table({"one", "two", "three"}));
    int opened = 0, refused = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> b;
        if (round % 3 == 0) {
            b.resize(random() % 400);
            for (uint8_t &byte : b) byte = static_cast<uint8_t>(random());
        } else {
            // A valid table with a few bytes of its header or body changed.
            b = base;
            for (int k = 0; k < 1 + round % 5; ++k) {
                size_t at = random() % (round % 2 ? 64 : b.size());
                b[at] = static_cast<uint8_t>(random());
            }
            b.resize(random() % (b.size() + 1));
        }
        make("noise.dbf", b);
        errors.clear();
        int16_t ref = d4use(path("noise.dbf").c_str());
        if (ref < 0) {
            ++refused;
            ASSERT_EQ(errors.numbers.size(), 1u);
            EXPECT_TRUE(errors.numbers[0] == 200 || errors.numbers[0] == 260);
            EXPECT_EQ(d4ptr(), nullptr);
            continue;
        }
        ++opened;
        EXPECT_GE(d4reccount(), 0);
        for (int16_t rc = d4top(); rc == 0; rc = d4skip(1)) {
        }
        d4bottom();
        d4skip(-2);
        EXPECT_EQ(d4close(), 0);
        EXPECT_EQ(d4ptr(), nullptr);
    }
    EXPECT_GT(opened, 0);
    EXPECT_GT(refused, 0);
}

// Closing a table that was only read leaves its bytes and modification time
// as they were, whatever its header says.  After a change, close writes the
// date and the count derived from the file length, and nothing else.
TEST_F(TableOpenTest, CloseWritesDateAndCountOnlyAfterAChange) {
    struct Case {
        const char *what;
        int records;
        int32_t header_count;
        int extra_bytes;  // beyond the last whole record (marker included)
    } cases[] = {
        {"count too high", 3, 99, 1},
        {"count too low", 4, 0, 1},
        {"partial record at the end", 2, 2, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Table spec = kvtest::small_table({});
        for (int r = 0; r < c.records; ++r) spec.records.push_back(" rec" + std::to_string(r));
        spec.header_count = c.header_count;
        spec.end_marker = false;
        std::vector<uint8_t> before = kvfixture::dbf_bytes(spec);
        before.insert(before.end(), static_cast<size_t>(c.extra_bytes), 0x1A);
        make("dated.dbf", before);
        // An old modification time, which any write would replace.
        const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
        std::filesystem::last_write_time(path("dated.dbf"), old_time);

        ASSERT_GE(d4use(path("dated.dbf").c_str()), 0);
        ASSERT_EQ(d4go(c.records), 0);
        EXPECT_EQ(d4reccount(), c.records);
        EXPECT_EQ(d4close(), 0);
        EXPECT_EQ(kvtest::read_bytes(path("dated.dbf")), before);
        EXPECT_EQ(std::filesystem::last_write_time(path("dated.dbf")), old_time);

        // A record marked deleted and recalled is the same record again, but
        // the table was written.
        ASSERT_GE(d4use(path("dated.dbf").c_str()), 0);
        ASSERT_EQ(d4delete(1), 0);
        ASSERT_EQ(d4recall(1), 0);
        time_t now = time(nullptr);
        EXPECT_EQ(d4close(), 0);
        struct tm today {};
        localtime_r(&now, &today);

        std::vector<uint8_t> after = kvtest::read_bytes(path("dated.dbf"));
        ASSERT_EQ(after.size(), before.size());
        EXPECT_EQ(after[1], today.tm_year);
        EXPECT_EQ(after[2], today.tm_mon + 1);
        EXPECT_EQ(after[3], today.tm_mday);
        uint32_t count = after[4] | after[5] << 8 | after[6] << 16 | uint32_t{after[7]} << 24;
        EXPECT_EQ(count, static_cast<uint32_t>(c.records));
        // Nothing but bytes 1 to 7 changed.
        after[1] = before[1], after[2] = before[2], after[3] = before[3];
        for (int i = 4; i < 8; ++i) after[i] = before[i];
        EXPECT_EQ(after, before);
    }
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(TableOpenTest, CloseKeepsTheCountOfAnAppend) {
    make("grow.dbf", kvfixture::dbf_bytes(kvtest::small_table({"a", "b"})));
    ASSERT_GE(d4use(path("grow.dbf").c_str()), 0);
    d4blank();
    ASSERT_EQ(d4append(), 0);
    EXPECT_EQ(d4recno(), 3);
    // Another program cuts the file short; the count our append set stays.
    std::vector<uint8_t> cut = kvtest::read_bytes(path("grow.dbf"));
    cut.resize(cut.size() - 2 * 11);
    int32_t cut_length = static_cast<int32_t>(cut.size());
    ASSERT_EQ(u4set_length(d4ptr()->handle, cut_length), 0);
    EXPECT_EQ(d4close(), 0);
    std::vector<uint8_t> after = kvtest::read_bytes(path("grow.dbf"));
    EXPECT_EQ(after[4], 3);
}

TEST_F(TableOpenTest, CloseSelectsTheNewestAndCloseAllEmptiesTheEngine) {
    int16_t refs[3];
    const char *names[3] = {"a.dbf", "b.dbf", "c.dbf"};
    for (int i = 0; i < 3; ++i) {
        make(names[i], kvfixture::dbf_bytes(kvtest::small_table({"r"})));
        refs[i] = d4use(path(names[i]).c_str());
        ASSERT_GE(refs[i], 0);
    }
    // Closing an older table leaves the newest current.
    d4select(refs[0]);
    EXPECT_EQ(d4close(), 0);
    EXPECT_EQ(d4select(-1), refs[2]);
    EXPECT_EQ(d4ref(path("a.dbf").c_str()), -1);
    // Closing the newest makes its predecessor the newest.
    EXPECT_EQ(d4close(), 0);
    EXPECT_EQ(d4select(-1), refs[1]);

    make("d.dbf", kvfixture::dbf_bytes(kvtest::small_table({})));
    make("e.dbf", kvfixture::dbf_bytes(kvtest::small_table({})));
    ASSERT_GE(d4use(path("d.dbf").c_str()), 0);
    ASSERT_GE(d4use(path("e.dbf").c_str()), 0);
    EXPECT_EQ(d4close_all(), 0);
    EXPECT_EQ(d4ptr(), nullptr);
    EXPECT_EQ(d4select(-1), -1);
    for (const char *name : {"b.dbf", "d.dbf", "e.dbf"}) EXPECT_EQ(d4ref(path(name).c_str()), -1);
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(TableOpenTest, ExclusiveUseHoldsTheWholeFile) {
    make("solo.dbf", kvfixture::dbf_bytes(kvtest::small_table({"r"})));
    int16_t ref = d4use_excl(path("solo.dbf").c_str());
    ASSERT_GE(ref, 0);
    EXPECT_EQ(d4ptr()->file_lock, 1);
    EXPECT_EQ(d4locked(12345), 1);
    EXPECT_EQ(d4close(), 0);
    EXPECT_EQ(d4use_excl(path("nothing.dbf").c_str()), -1);
    EXPECT_EQ(errors.numbers, std::vector<int16_t>{120});
}

TEST_F(TableOpenTest, NoCurrentTable) {
    EXPECT_EQ(d4close(), -1);
    EXPECT_EQ(d4fields(), nullptr);
    EXPECT_EQ(errors.numbers, (std::vector<int16_t>{240, 240}));
    EXPECT_EQ(d4close_all(), 0);
}

}  // namespace

// A directory whose name holds a blank is part of every table's name there:
// two tables of such a directory stay two tables, and each is found again.
TEST_F(TableOpenTest, BlanksInTheDirectoryDoNotMergeTables) {
    std::filesystem::create_directory(dir / "my data");
    const std::string first = path("my data/first.dbf");
    const std::string second = path("my data/second.dbf");
    D4FIELD field{};
    std::memcpy(field.name, "NAME", 5);
    field.type = 'C';
    field.width = 10;
    int16_t a = d4create(first.c_str(), 1, &field, 0);
    ASSERT_GE(a, 0);
    int16_t b = d4create(second.c_str(), 1, &field, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(d4ref(first.c_str()), a);
    EXPECT_EQ(d4ref(second.c_str()), b);
    // Blank padding after the base name is still cut off.
    EXPECT_EQ(d4ref((path("my data/second") + "   ").c_str()), b);
    EXPECT_TRUE(errors.numbers.empty());
}
