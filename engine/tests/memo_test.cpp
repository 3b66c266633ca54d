// Memo files: block arithmetic of the end-marker writer, both entry layouts
// on reading, the free chain of m4write, the header checks and conversions,
// memo locks against another process, and files shared with python3-dbf.
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kv_test_support.h"

namespace {

int32_t le32(const std::vector<uint8_t> &b, size_t at) {
    return static_cast<int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                static_cast<uint32_t>(b[at + 3]) << 24);
}

std::string pattern(int length, char first) {
    std::string text(static_cast<size_t>(length), ' ');
    for (int i = 0; i < length; ++i)
        text[static_cast<size_t>(i)] = static_cast<char>(first + i % 26);
    return text;
}

std::string right_aligned(int32_t block) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d", block);
    return text;
}

class MemoTest : public kvtest::EngineTest {
  protected:
    int16_t table = -1;
    F4REF notes = -1;
    std::string dbt_name;

    // `dbase4`: the table's version byte marks a dBASE IV table, whose memo
    // file takes block-header entries.
    void create(const std::string &name, bool dbase4 = false) {
        D4FIELD fields[2] = {};
        std::strcpy(fields[0].name, "NAME");
        fields[0].type = 'C';
        fields[0].width = 10;
        std::strcpy(fields[1].name, "NOTES");
        fields[1].type = 'M';
        fields[1].width = 10;
        table = d4create(name.c_str(), 2, fields, 0);
        ASSERT_GE(table, 0);
        dbt_name = name + ".DBT";
        if (dbase4) {
            d4close_all();
            auto dbf = kvtest::read_bytes(path(name + ".DBF"));
            dbf[0] = 0x8B;
            kvtest::write_bytes(path(name + ".DBF"), dbf);
            table = d4use(name.c_str());
            ASSERT_GE(table, 0);
        }
        notes = f4ref("NOTES");
        ASSERT_GE(notes, 0);
    }
    std::vector<uint8_t> dbt() const { return kvtest::read_bytes(path(dbt_name)); }
    void patch(size_t at, const std::vector<uint8_t> &bytes) {
        auto file = dbt();
        if (file.size() < at + bytes.size()) file.resize(at + bytes.size());
        std::memcpy(file.data() + at, bytes.data(), bytes.size());
        kvtest::write_bytes(path(dbt_name), file);
    }
    std::string field_text() const { return std::string(f4ptr(notes), 10); }
    // Reads a memo through m3read with a buffer of `size` bytes.
    std::string read(int32_t record, int16_t size = 32767) {
        std::vector<char> buffer(static_cast<size_t>(size) + 1, '#');
        int16_t length = m3read(notes, record, buffer.data(), size);
        EXPECT_GE(length, 0);
        if (length < 0) return "<failed>";
        EXPECT_EQ(std::strlen(buffer.data()), static_cast<size_t>(length));
        return std::string(buffer.data(), static_cast<size_t>(length));
    }
};

// Where m3write puts an entry and what it leaves as the next free block:
// the text and two 0x1A fill whole blocks; a rewrite stays in place when the
// old blocks (up to the one holding the end marker) have room.
TEST_F(MemoTest, EndMarkerBlockArithmetic) {
    struct Case {
        int first, second;  // text lengths; second 0: no rewrite
        int32_t block, next_free;
    } cases[] = {
        {600, 0, 1, 3},    {512, 0, 1, 3},    {511, 0, 1, 3},     {510, 0, 1, 2},
        {1, 0, 1, 2},      {0, 0, 1, 2},      {600, 700, 1, 3},   {600, 1022, 1, 3},
        {600, 1023, 3, 6}, {600, 1100, 3, 6}, {100, 400, 1, 2},   {100, 510, 1, 2},
        {100, 511, 2, 4},  {100, 600, 2, 4},  {1100, 1534, 1, 4}, {1100, 1535, 4, 8},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
        create("M" + std::to_string(n++));
        const std::string first = pattern(c.first, 'a');
        ASSERT_EQ(m3write(notes, 1, first.data(), static_cast<int16_t>(first.size())), c.first);
        EXPECT_EQ(d4reccount(), 1);
        std::string last = first;
        if (c.second > 0) {
            last = pattern(c.second, 'A');
            ASSERT_EQ(m3write(notes, 1, last.data(), static_cast<int16_t>(last.size())), c.second);
        }
        ASSERT_EQ(d4go(1), 0);
        EXPECT_EQ(field_text(), right_aligned(c.block));
        auto file = dbt();
        EXPECT_EQ(le32(file, 0), c.next_free);
        EXPECT_EQ(file[4], 0x1A);
        const size_t at = static_cast<size_t>(c.block) * 512;
        ASSERT_GE(file.size(), at + last.size() + 2);
        EXPECT_EQ(std::string(file.begin() + at, file.begin() + at + last.size()), last);
        EXPECT_EQ(file[at + last.size()], 0x1A);
        EXPECT_EQ(file[at + last.size() + 1], 0x1A);
        if (c.block != 1) {  // the old entry stays where it was, unreferenced
            EXPECT_EQ(std::string(file.begin() + 512, file.begin() + 512 + first.size()), first);
        }
        EXPECT_EQ(read(1), last);
        EXPECT_EQ(m3exist(notes), 1);
        d4close_all();
    }
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(MemoTest, RecordsWithoutMemoReadEmpty) {
    create("EMPTY");
    ASSERT_EQ(d4append_blank(), 0);
    EXPECT_EQ(read(1), "");
    EXPECT_EQ(m3exist(notes), 0);
    // Beyond the record count: empty text and a blank image.
    f4r_str(f4ref("NAME"), "KEPT");
    std::vector<char> buffer(16, '#');
    EXPECT_EQ(m3read(notes, 5, buffer.data(), 16), 0);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(std::string(f4record(), 21), std::string(21, ' '));
    EXPECT_EQ(m4read(notes, 1, buffer.data(), -1), -1);
    EXPECT_TRUE(errors.numbers.empty());
}

// A walk in record order reads the memos of each block of records
// together with the block: every text is the one a read of the record alone
// gives, in both layouts, for blank, short, long (longer than one stretch
// of the memo file read at a time) and cut reads, and a memo written
// through the same handle during the walk reads as written.
TEST_F(MemoTest, AWalkInRecordOrderReadsEveryMemoAsAReadAloneDoes) {
    for (bool dbase4 : {false, true}) {
        SCOPED_TRACE(dbase4 ? "block-header entries" : "end-marker entries");
        create(dbase4 ? "WALK4" : "WALK3", dbase4);
        constexpr int32_t kRecords = 900;
        auto text_of = [](int32_t r) {
            if (r % 7 == 0) return std::string();
            const int length = r % 50 == 1 ? 30000 : r % 13 == 0 ? 3000 : 20 + r % 300;
            return pattern(length, static_cast<char>('a' + r % 20));
        };
        for (int32_t r = 1; r <= kRecords; ++r) {
            const std::string text = text_of(r);
            if (text.empty()) {
                ASSERT_EQ(d4append_blank(), 0);
            } else {
                const int16_t length = static_cast<int16_t>(text.size());
                ASSERT_EQ(dbase4 ? m4write(notes, r, text.data(), length)
                                 : m3write(notes, r, text.data(), length),
                          length);
            }
        }
        std::vector<std::string> alone(kRecords + 1);
        for (int32_t r = 1; r <= kRecords; ++r) alone[r] = read(r);
        for (int32_t r : {1, 2, 7, 13, 51}) ASSERT_EQ(alone[r], text_of(r)) << r;

        const std::string rewritten = pattern(700, 'Q');
        int32_t walked = 0;
        for (int16_t rc = d4top(); rc == 0; rc = d4skip(1)) {
            const int32_t r = d4recno();
            ++walked;
            if (r == 400) {
                const int16_t length = static_cast<int16_t>(rewritten.size());
                ASSERT_EQ(dbase4 ? m4write(notes, 450, rewritten.data(), length)
                                 : m3write(notes, 450, rewritten.data(), length),
                          length);
                alone[450] = rewritten;
                ASSERT_EQ(d4go(r), 0);
            }
            ASSERT_EQ(read(r), alone[r]) << "record " << r;
            if (r % 97 == 0) ASSERT_EQ(read(r, 11), alone[r].substr(0, 10)) << "record " << r;
        }
        EXPECT_EQ(walked, kRecords);
        d4close_all();
    }
    EXPECT_TRUE(errors.numbers.empty());
}

// Texts placed together under one memo lock read back through the records
// that point at them, in either layout; an empty text blanks its field,
// and the entries follow the ones placed one at a time.
TEST_F(MemoTest, TextsPlacedTogetherReadBackThroughTheirRecords) {
    for (bool dbase4 : {false, true}) {
        SCOPED_TRACE(dbase4 ? "block-header entries" : "end-marker entries");
        create(dbase4 ? "MANY4" : "MANY3", dbase4);
        ASSERT_EQ(m3place(notes, "first", 5), 5);
        ASSERT_EQ(d4append(), 0);
        const std::vector<std::string> texts = {pattern(10, 'a'), "", pattern(511, 'b'),
                                                pattern(512, 'c'), pattern(5000, 'd')};
        std::vector<std::string> images(texts.size(), std::string(21, ' '));
        std::vector<const char *> pointers;
        std::vector<int16_t> lengths;
        std::vector<char *> places;
        for (size_t i = 0; i < texts.size(); ++i) {
            pointers.push_back(texts[i].data());
            lengths.push_back(static_cast<int16_t>(texts[i].size()));
            images[i].replace(1, 10, "old       ");
            places.push_back(images[i].data() + 11);  // NAME C 10, then NOTES
        }
        ASSERT_EQ(m3place_texts(notes, static_cast<int32_t>(texts.size()), pointers.data(),
                                lengths.data(), places.data()),
                  0);
        for (const std::string &image : images)
            ASSERT_EQ(d4append_records(image.data(), 1, 1), 0);
        EXPECT_EQ(std::string(images[1], 11, 10), std::string(10, ' '));
        EXPECT_EQ(read(1), "first");
        for (size_t i = 0; i < texts.size(); ++i)
            EXPECT_EQ(read(static_cast<int32_t>(i) + 2), texts[i]) << i;
        // A text placed on its own afterwards lands behind them.
        ASSERT_EQ(m3write(notes, 7, "last", 4), 4);
        EXPECT_EQ(read(7), "last");
        EXPECT_EQ(read(6), texts[4]);
        d4close_all();
    }
    EXPECT_TRUE(errors.numbers.empty());
}

// Both layouts through buffers of every interesting size: the text is cut
// at size - 1 and nothing is written past the buffer, also for buffers
// smaller than an entry header.
TEST_F(MemoTest, ReadsCutToTheBuffer) {
    create("CUT");
    const std::string text = pattern(50, 'a');
    ASSERT_EQ(m3write(notes, 1, text.data(), 50), 50);  // end-marker entry
    ASSERT_EQ(m4write(notes, 2, text.data(), 50), 50);  // block-header entry
    for (int32_t record : {1, 2}) {
        for (int16_t size : {1, 2, 3, 7, 8, 9, 10, 50, 51, 600}) {
            SCOPED_TRACE(testing::Message() << "record " << record << " size " << size);
            std::vector<char> buffer(static_cast<size_t>(size) + 8, '#');
            int16_t expected = static_cast<int16_t>(std::min<int>(50, size - 1));
            ASSERT_EQ(m4read(notes, record, buffer.data(), size), expected);
            EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(expected)),
                      text.substr(0, static_cast<size_t>(expected)));
            EXPECT_EQ(buffer[static_cast<size_t>(expected)], '\0');
            for (size_t i = static_cast<size_t>(size); i < buffer.size(); ++i)
                ASSERT_EQ(buffer[i], '#') << "written past the buffer at " << i;
        }
    }
}

TEST_F(MemoTest, EntryLengthOutsideLimitReports640) {
    for (int32_t length : {40000, 32768, -5}) {
        SCOPED_TRACE(length);
        create("BIG", true);
        ASSERT_EQ(m4write(notes, 1, "0123456789", 10), 10);
        d4close_all();
        patch(512 + 4, {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                        static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)});
        table = d4use("BIG");
        notes = f4ref("NOTES");
        errors.clear();
        char buffer[64];
        EXPECT_EQ(m4read(notes, 1, buffer, sizeof buffer), -1);
        EXPECT_EQ(errors.numbers, std::vector<int16_t>{640});
        d4close_all();
    }
}

TEST_F(MemoTest, HeaderNamingAnotherTableReports620) {
    create("OWNER");
    ASSERT_EQ(m3write(notes, 1, "text", 4), 4);
    d4close_all();
    patch(8, {'O', 'T', 'H', 'E', 'R', 0, 0, 0, 0, 0});
    table = d4use("OWNER");
    notes = f4ref("NOTES");
    EXPECT_EQ(m4open(table), -1);
    EXPECT_EQ(errors.numbers, std::vector<int16_t>{620});
    EXPECT_EQ(d4ptr()->memo_handle, -1);
    errors.clear();
    EXPECT_EQ(read(1), "text");  // m3read looks at no header
    EXPECT_TRUE(errors.numbers.empty());

    // Names are compared without regard to case: programs on this system
    // write the name of the file as they found it.
    d4close_all();
    patch(8, {'o', 'w', 'N', 'e', 'r', 0, 0, 0, 0, 0});
    table = d4use("OWNER");
    EXPECT_GE(m4open(table), 0);
    EXPECT_TRUE(errors.numbers.empty());
}

// m4write: block-header entries, block numbers with leading zeros, the old
// entry's blocks joining the free chain and the first fitting area reused.
TEST_F(MemoTest, BlockHeaderWriterKeepsFreeChain) {
    create("CHAIN", true);
    const std::string a = pattern(100, 'a'), b = pattern(100, 'k'), c = pattern(700, 'A'),
                      d = pattern(50, 'q');
    ASSERT_EQ(m4write(notes, 1, a.data(), 100), 100);  // block 1
    ASSERT_EQ(m4write(notes, 2, b.data(), 100), 100);  // block 2
    ASSERT_EQ(d4go(1), 0);
    EXPECT_EQ(field_text(), "0000000001");
    auto file = dbt();
    EXPECT_EQ(le32(file, 0), 3);
    EXPECT_EQ(file[512], 0xFF);
    EXPECT_EQ(file[513], 0xFF);
    EXPECT_EQ(le32(file, 512 + 4), 108);
    EXPECT_EQ(file[512 + 2], 8);

    // 700 + 8 bytes need two blocks: block 1 becomes a free area, the entry
    // goes to the end.
    ASSERT_EQ(m4write(notes, 1, c.data(), 700), 700);
    ASSERT_EQ(d4go(1), 0);
    EXPECT_EQ(field_text(), "0000000003");
    file = dbt();
    EXPECT_EQ(le32(file, 0), 1);
    EXPECT_EQ(le32(file, 512), 5);      // next area: the end of the file
    EXPECT_EQ(le32(file, 512 + 4), 1);  // one block
    M4DATA *data = m4check(notes);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->free_areas, 1);
    EXPECT_EQ(data->free_blocks, 1);
    EXPECT_EQ(data->touching_areas, 0);
    EXPECT_EQ(data->used_blocks, 3);
    EXPECT_EQ(data->unaccounted_blocks, 0);

    ASSERT_EQ(m4write(notes, 3, d.data(), 50), 50);  // reuses block 1
    ASSERT_EQ(d4go(3), 0);
    EXPECT_EQ(field_text(), "0000000001");
    EXPECT_EQ(le32(dbt(), 0), 5);
    data = m4check(notes);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->free_areas, 0);
    EXPECT_EQ(data->used_blocks, 4);
    EXPECT_EQ(data->unaccounted_blocks, 0);
    EXPECT_EQ(read(1), c);
    EXPECT_EQ(read(2), b);
    EXPECT_EQ(read(3), d);

    // An empty text removes the memo.
    ASSERT_EQ(m4write(notes, 2, "", 0), 0);
    ASSERT_EQ(d4go(2), 0);
    EXPECT_EQ(field_text(), std::string(10, ' '));
    EXPECT_EQ(m4exist(notes), 0);
    EXPECT_EQ(read(2), "");
    EXPECT_TRUE(errors.numbers.empty());
}

TEST_F(MemoTest, ConvertAndRenameRewriteTheHeader) {
    create("OLD");
    ASSERT_EQ(m3write(notes, 1, "kept text", 9), 9);
    d4close_all();
    // A memo file of another program: only the next free block is set.
    auto file = dbt();
    std::fill(file.begin() + 4, file.begin() + 24, 0);
    file.resize(1300);
    kvtest::write_bytes(path(dbt_name), file);
    ASSERT_EQ(m4convert("old"), 0);
    file = dbt();
    EXPECT_EQ(le32(file, 0), 3);  // ceil(1300 / 512)
    EXPECT_EQ(le32(file, 4), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&file[8]), 10),
              std::string("OLD\0\0\0\0\0\0\0", 10));
    EXPECT_EQ(file[18] | file[19] << 8, 258);
    EXPECT_EQ(file[20] | file[21] << 8, 512);

    std::filesystem::rename(path("OLD.DBF"), path("NEWNAME.DBF"));
    std::filesystem::rename(path("OLD.DBT"), path("NEWNAME.DBT"));
    ASSERT_EQ(m4renamed("newname.dbf"), 0);
    table = d4use("NEWNAME");
    ASSERT_GE(table, 0);
    notes = f4ref("NOTES");
    EXPECT_GE(m4open(table), 0);
    char buffer[32];
    EXPECT_EQ(m4read(notes, 1, buffer, sizeof buffer), 9);
    EXPECT_STREQ(buffer, "kept text");
    EXPECT_EQ(m4convert("missing"), -1);
    EXPECT_EQ(errors.numbers, std::vector<int16_t>{120});
}

// A missing memo file is named beside the table as the table is spelled on
// disk, however the table was opened; one in another case is still found.
TEST_F(MemoTest, AMissingMemoFileIsNamedAsBesideTheTableOnDisk) {
    create("notes");
    ASSERT_EQ(m3write(notes, 1, "kept", 4), 4);
    d4close_all();
    ASSERT_TRUE(std::filesystem::exists(path("notes.dbt")));
    std::filesystem::rename(path("notes.dbt"), path("away"));
    for (const char *spelling : {"NOTES", "notes", "Notes.DBF"}) {
        SCOPED_TRACE(spelling);
        errors.clear();
        table = d4use(spelling);
        ASSERT_GE(table, 0);
        EXPECT_EQ(m4open(table), -1);
        EXPECT_EQ(errors.numbers, std::vector<int16_t>{120});
        EXPECT_EQ(errors.contexts,
                  std::vector<std::string>{"notes.dbt: No such file or directory"});
        d4close_all();
    }
    std::filesystem::rename(path("away"), path("NOTES.DBT"));
    errors.clear();
    table = d4use("notes");
    ASSERT_GE(table, 0);
    EXPECT_GE(m4open(table), 0);
    char buffer[16];
    EXPECT_EQ(m4read(f4ref("NOTES"), 1, buffer, sizeof buffer), 4);
    EXPECT_TRUE(errors.numbers.empty());
}

// While another process holds the whole memo file locked, readers and
// writers that do not wait return -2 without a report.
TEST_F(MemoTest, LockConflictsReturnMinusTwo) {
    create("SHARED");
    ASSERT_EQ(m3write(notes, 1, "text", 4), 4);
    d4close_all();
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int16_t handle = u4open("SHARED.DBT", 0);
        char c = handle >= 0 && u4lock(handle, 0, 2147483647, 0) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(release[0], &c, 1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    table = d4use("SHARED");
    notes = f4ref("NOTES");
    int16_t wait = d4lock_wait(0);
    char buffer[16];
    EXPECT_EQ(m3read(notes, 1, buffer, sizeof buffer), -2);
    EXPECT_EQ(m4read(notes, 1, buffer, sizeof buffer), -2);
    EXPECT_EQ(m3write(notes, 1, "other", 5), -2);
    EXPECT_EQ(m4write(notes, 1, "other", 5), -2);
    EXPECT_TRUE(errors.numbers.empty());
    (void)!::write(release[1], &c, 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(m3read(notes, 1, buffer, sizeof buffer), 4);
    d4lock_wait(wait);
}

// ---- files shared with python3-dbf, a reader and writer of dBase III ----

bool peer_available() {
    return std::system("/usr/bin/python3 -c 'import dbf' 2>/dev/null") == 0;
}

std::string run_peer(const std::string &script) {
    kvtest::write_bytes("peer.py", std::vector<uint8_t>(script.begin(), script.end()));
    FILE *out = popen("/usr/bin/python3 peer.py 2>&1", "r");
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, out)) > 0) text.append(chunk, n);
    pclose(out);
    return text;
}

const std::vector<std::string> &peer_texts() {
    static const std::vector<std::string> texts = {"short memo",       pattern(511, 'a'),
                                                   pattern(512, 'b'),  "",
                                                   pattern(1500, 'c'), "line one\r\nline two"};
    return texts;
}

TEST_F(MemoTest, PeerReadsOurMemos) {
    if (!peer_available()) GTEST_SKIP() << "python3-dbf is not installed";
    create("OURS");
    const auto &texts = peer_texts();
    for (size_t i = 0; i < texts.size(); ++i) {
        // Every text first goes in as a shorter one, so rewrites in place
        // and moved entries both occur.
        std::string draft = texts[i].substr(0, texts[i].size() / 2) + "~";
        ASSERT_EQ(m3write(notes, static_cast<int32_t>(i + 1), draft.data(),
                          static_cast<int16_t>(draft.size())),
                  static_cast<int16_t>(draft.size()));
        ASSERT_EQ(m3write(notes, static_cast<int32_t>(i + 1), texts[i].data(),
                          static_cast<int16_t>(texts[i].size())),
                  static_cast<int16_t>(texts[i].size()));
    }
    d4close_all();
    std::string got = run_peer(
        "import dbf\n"
        "t = dbf.Table('OURS.DBF')\n"
        "t.open(dbf.READ_ONLY)\n"
        "for r in t:\n"
        "    print(repr(r.notes))\n");
    std::string expected;
    for (const auto &text : texts) {
        std::string quoted;
        for (char ch : text) {
            if (ch == '\r')
                quoted += "\\r";
            else if (ch == '\n')
                quoted += "\\n";
            else
                quoted += ch;
        }
        expected += "'" + quoted + "'\n";
    }
    EXPECT_EQ(got, expected);
}

TEST_F(MemoTest, WeReadPeerMemos) {
    if (!peer_available()) GTEST_SKIP() << "python3-dbf is not installed";
    const auto &texts = peer_texts();
    std::string script =
        "import dbf\n"
        "t = dbf.Table('theirs.dbf', 'name C(10); notes M', dbf_type='db3')\n"
        "t.open(dbf.READ_WRITE)\n";
    for (const auto &text : texts) {
        std::string literal;
        for (char ch : text) {
            if (ch == '\r')
                literal += "\\r";
            else if (ch == '\n')
                literal += "\\n";
            else
                literal += ch;
        }
        script += "t.append(('x', '" + literal + "'))\n";
    }
    script += "t.close()\nprint('done')\n";
    ASSERT_EQ(run_peer(script), "done\n");
    table = d4use("theirs.dbf");
    ASSERT_GE(table, 0);
    notes = f4ref("NOTES");
    dbt_name = "theirs.dbt";
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(read(static_cast<int32_t>(i + 1)), texts[i]) << i;
    // Their header names no table (NUL bytes), which the checking open
    // takes as it takes the header m4convert writes.
    d4close_all();
    table = d4use("theirs.dbf");
    EXPECT_GE(m4open(table), 0);
    EXPECT_TRUE(errors.numbers.empty());
    d4close_all();
    ASSERT_EQ(m4convert("theirs.dbf"), 0);
    table = d4use("theirs.dbf");
    notes = f4ref("NOTES");
    EXPECT_GE(m4open(table), 0);
    // And a memo written here now goes behind theirs, readable by both.
    const std::string added = pattern(700, 'A');
    ASSERT_EQ(m3write(notes, 1, added.data(), 700), 700);
    EXPECT_EQ(read(2), texts[1]);
    d4close_all();
    std::string got = run_peer(
        "import dbf\n"
        "t = dbf.Table('theirs.dbf')\n"
        "t.open(dbf.READ_ONLY)\n"
        "print(t[0].notes == '" +
        added + "', t[1].notes == '" + texts[1] + "')\n");
    EXPECT_EQ(got, "True True\n");
}

}  // namespace

// m3place writes the memo before there is a record: the image points at it
// and the record appended afterwards reads it back; a program killed in
// between leaves the table without the record, never a record without its
// memo.
TEST_F(MemoTest, PlacedMemoIsOnDiskBeforeTheRecordPointsAtIt) {
    create("PLACED");
    const std::string text(700, 'p');
    d4blank();
    f4r_str(f4ref("NAME"), "FIRST");
    ASSERT_EQ(m3place(notes, text.c_str(), static_cast<int16_t>(text.size())), 700);
    EXPECT_EQ(field_text(), right_aligned(1));
    EXPECT_EQ(d4reccount(), 0);  // nothing written to the table yet
    EXPECT_EQ(dbt().size(), 512u + 702u);
    EXPECT_STREQ(f4str(f4ref("NAME")), "FIRST     ");  // the image is kept
    ASSERT_EQ(d4append(), 0);
    EXPECT_EQ(read(1), text);

    // A second placed memo goes to a new entry; an empty text blanks the field.
    d4blank();
    ASSERT_EQ(m3place(notes, "short", 5), 5);
    EXPECT_EQ(field_text(), right_aligned(3));
    ASSERT_EQ(m3place(notes, "", 0), 0);
    EXPECT_EQ(field_text(), std::string(10, ' '));
    EXPECT_EQ(read(1), text);
    EXPECT_TRUE(errors.numbers.empty());
}

namespace {

// A table of the FoxPro family keeps its memos in a .FPT file and may hold
// binary fields: its records are read, but nothing is written to it and no
// memo is looked for in a .DBT file.
TEST_F(MemoTest, FoxProTablesAreReadButNeverWritten) {
    create("FOX");
    d4blank();
    f4r_str(f4ref("NAME"), "kept");
    ASSERT_EQ(d4append(), 0);
    ASSERT_EQ(m3write(notes, 1, "old memo", 8), 8);
    d4close_all();
    for (uint8_t version : {0x30, 0x31, 0xF5}) {
        SCOPED_TRACE(static_cast<int>(version));
        auto dbf = kvtest::read_bytes(path("FOX.DBF"));
        dbf[0] = version;
        kvtest::write_bytes(path("FOX.DBF"), dbf);
        const auto dbt_before = dbt();
        table = d4use("FOX");
        ASSERT_GE(table, 0);
        notes = f4ref("NOTES");
        ASSERT_EQ(d4go(1), 0);
        EXPECT_EQ(std::string(f4str(f4ref("NAME"))), "kept      ");
        errors.clear();
        char buffer[32];
        EXPECT_EQ(m3read(notes, 1, buffer, sizeof buffer), -1);
        EXPECT_EQ(m4write(notes, 1, "new", 3), -1);
        EXPECT_EQ(d4append_blank(), -1);
        EXPECT_EQ(d4delete(1), -1);
        EXPECT_EQ(d4pack(), -1);
        EXPECT_EQ(d4zap(1, 1), -1);
        EXPECT_EQ(errors.numbers, std::vector<int16_t>(6, 210));
        EXPECT_NE(errors.contexts.back().find(version == 0xF5 ? "FoxPro table (version 0xF5)"
                                                              : "Visual FoxPro table"),
                  std::string::npos)
            << errors.contexts.back();
        d4close_all();
        EXPECT_EQ(kvtest::read_bytes(path("FOX.DBF")).size(), dbf.size());
        EXPECT_EQ(dbt(), dbt_before);
    }
}

}  // namespace

namespace {

// Writers keep to the layout a memo file has: its first entry tells, and a
// file without entries goes by the table's version byte.
// The layout comes from what marks the file, never from a block that the
// free chain can reuse: the version byte, else a block size other than 512
// in the memo header.  Both writers keep to it, and a freed block 1 changes
// nothing.
TEST_F(MemoTest, LayoutOfTheMemoFileForWriters) {
    struct Case {
        const char *table;
        uint8_t version;     // written into the table header before the look
        int16_t block_size;  // written into the memo header; 0: left
        int write;           // 0 none, 3 m3write, 4 m4write
        int16_t layout;
    } cases[] = {
        {"EMPTY3", 0x83, 0, 0, 0}, {"EMPTY4", 0x8B, 0, 0, 1}, {"PERL4", 0x84, 0, 0, 1},
        {"ENDS", 0x8B, 0, 3, 1},   {"HEADS", 0x83, 0, 4, 0},  {"WIDE", 0x83, 1024, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table);
        create(c.table);
        d4close_all();
        auto dbf = kvtest::read_bytes(path(std::string(c.table) + ".DBF"));
        dbf[0] = c.version;
        kvtest::write_bytes(path(std::string(c.table) + ".DBF"), dbf);
        if (c.block_size != 0)
            patch(20, {static_cast<uint8_t>(c.block_size), static_cast<uint8_t>(c.block_size >> 8)});
        table = d4use(c.table);
        ASSERT_GE(table, 0);
        notes = f4ref("NOTES");
        if (c.write == 3) ASSERT_EQ(m3write(notes, 1, "text", 4), 4);
        if (c.write == 4) ASSERT_EQ(m4write(notes, 1, "text", 4), 4);
        EXPECT_EQ(m4layout(table), c.layout);
        if (c.write != 0) {
            // The entry is in the file's layout, whichever writer wrote it.
            const auto file = dbt();
            const size_t at = static_cast<size_t>(d4ptr()->memo_block_size);
            ASSERT_GT(file.size(), at + 1);
            EXPECT_EQ(file[at] == 0xFF && file[at + 1] == 0xFF, c.layout == 1);
        }
        d4close_all();
    }
    errors.clear();
    EXPECT_EQ(m4layout(5), -1);
    EXPECT_EQ(errors.numbers, std::vector<int16_t>{240});

    // A dBASE IV memo file whose block 1 is freed stays one: every later
    // write, m3write, m3place or m4write, takes a block-header entry from
    // the free chain and leaves the live entries alone.
    create("FREED", true);
    const std::string first = pattern(100, 'a'), second = pattern(100, 'k'),
                      longer = pattern(1000, 'L'), third = pattern(60, 'q'),
                      fourth = pattern(30, 'z');
    ASSERT_EQ(m4write(notes, 1, first.data(), 100), 100);   // block 1
    ASSERT_EQ(m4write(notes, 2, second.data(), 100), 100);  // block 2
    ASSERT_EQ(m3write(notes, 1, longer.data(), 1000), 1000);  // block 1 freed
    EXPECT_EQ(m4layout(table), 1);
    ASSERT_EQ(m3write(notes, 3, third.data(), 60), 60);  // into block 1
    d4blank();
    ASSERT_EQ(m3place(notes, fourth.data(), 30), 30);
    ASSERT_EQ(d4append(), 0);
    EXPECT_EQ(read(1), longer);
    EXPECT_EQ(read(2), second);
    EXPECT_EQ(read(3), third);
    EXPECT_EQ(read(4), fourth);
    const auto file = dbt();
    for (int32_t record = 1; record <= 4; ++record) {
        ASSERT_EQ(d4go(record), 0);
        const size_t at = static_cast<size_t>(c4atol(f4ptr(notes), 10)) * 512;
        EXPECT_TRUE(file[at] == 0xFF && file[at + 1] == 0xFF) << record;
    }
    ASSERT_NE(m4check(notes), nullptr);
    EXPECT_EQ(_MDATA.unaccounted_blocks, 0);
}

}  // namespace

// A damaged header whose next free block lies at the end of the 32-bit
// range leaves no room for a new entry: the write fails with 160 and the
// memo file stays as it was.
TEST_F(MemoTest, ANextFreeBlockAtTheEndOfTheRangeIsRefused) {
    create("EDGE");
    d4blank();
    ASSERT_EQ(d4append(), 0);
    for (const std::vector<uint8_t> &next : {std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0x7F},
                                             std::vector<uint8_t>{0x00, 0x00, 0x80, 0x00}}) {
        patch(0, next);
        const auto before = dbt();
        errors.clear();
        EXPECT_EQ(m3write(notes, 1, "text", 4), -1);
        EXPECT_EQ(errors.numbers, std::vector<int16_t>{160});
        EXPECT_EQ(dbt(), before);
        EXPECT_EQ(read(1), "");
    }
}

// Next to the end of the 32-bit offsets a memo either reads back or is
// refused with the file unchanged; the old text is never lost by a write
// that reports success.  Both layouts, at each next free block around the
// last one that holds the entry.
TEST_F(MemoTest, AMemoJustBelowTwoGigabytesReadsBackOrIsRefused) {
    // Longer than the old entry's block, so that it goes to the next free
    // block.
    const std::string text = pattern(1000, 'n');
    for (const bool dbase4 : {false, true}) {
        for (const int32_t next : {4194250, 4194301, 4194302, 4194303}) {
            SCOPED_TRACE(std::to_string(next) + (dbase4 ? " dBASE IV" : " dBASE III"));
            const std::string name = dbase4 ? "EDGE4" : "EDGE3";
            create(name, dbase4);
            ASSERT_EQ(m3write(notes, 1, "old text", 8), 8);
            patch(0, {static_cast<uint8_t>(next), static_cast<uint8_t>(next >> 8),
                      static_cast<uint8_t>(next >> 16), static_cast<uint8_t>(next >> 24)});
            const auto before = dbt();
            errors.clear();
            const int16_t written = m3write(notes, 1, text.data(), 1000);
            // A block-header entry may end at the last offset; behind an
            // end-marker entry the next free block must still be a block.
            const bool fits = dbase4 ? static_cast<int64_t>(next) * 512 + 1008 <= INT32_MAX
                                     : (static_cast<int64_t>(next) + 2) * 512 <= INT32_MAX;
            if (fits) {
                EXPECT_EQ(written, 1000);
                EXPECT_EQ(read(1), text);
            } else {
                EXPECT_EQ(written, -1);
                EXPECT_EQ(errors.numbers, std::vector<int16_t>{160});
                EXPECT_EQ(dbt(), before);
                EXPECT_EQ(read(1), "old text");
            }
            d4close_all();
            std::filesystem::remove(path(dbt_name));
            std::filesystem::remove(path(name + ".DBF"));
        }
    }
}
