// kvdb with damaged tables: check without indexes finds each fault with its
// record and field, salvage copies what can be read into a new table that
// other programs read, and dump --lenient reads past bad values.
#include <cstdlib>

#include "kv_fixtures.h"
#include "kvdb_run.h"

namespace {

using namespace kvdb_test;

class Damaged : public KvdbRun {
  public:
    // t.dbf / t.dbt: four records with a memo each but the third.
    void make_table() {
        // The ASSERTs here end only make_table() itself, and they need it to return void.
        Outcome c = run({"create", "t", "NAME:C:10", "N:N:6:2", "D:D", "L:L", "NOTE:M"});
        ASSERT_EQ(c.status, 0) << c.err;
        write_file(dir / "r.csv",
                   "NAME,N,D,L,NOTE\nab,1.5,20200101,T,hello\ncd,2,20210203,F,world\n"
                   "ef,3,,T,\ngh,-4.25,19991231,N,last note\n");
        Outcome i = run({"import", "t", "r.csv"});
        ASSERT_EQ(i.status, 0) << i.err;
        bytes = file_bytes(dir / "t.dbf");
        // Both lengths come from the table's own header, so offsets follow what create wrote. For
        // these fields the width is 1 + 10 + 6 + 8 + 1 + 10 = 36 bytes, the flag included.
        header = static_cast<size_t>(kvfixture::get16(bytes, 8));
        width = static_cast<size_t>(kvfixture::get16(bytes, 10));
    }
    // Offsets of the fields in a record: flag 0, NAME 1, N 11, D 17, L 25, NOTE 26.
    void put(int record, size_t offset, const std::string &text) {
        // Records count from 1, so put(2, 11, ...) starts at header + 36 + 11. Nothing checks the
        // range or the field's width: a text that is too long runs into the next field, and a
        // short one leaves old bytes behind it, so callers pad with blanks to the full width.
        const size_t at = header + static_cast<size_t>(record - 1) * width + offset;
        std::copy(text.begin(), text.end(), bytes.begin() + static_cast<long>(at));
    }
    void save() { kvfixture::write_file((dir / "t.dbf").string(), bytes); }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a
    // failure the caller still gets whatever was printed.
    std::string ok(const std::vector<std::string> &args) {
        Outcome r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    // The check goes through the shell, so it may carry its own quotes; its output is dropped and
    // only exit status 0 counts as installed.
    static bool available(const std::string &check) {
        return std::system((check + " >/dev/null 2>&1").c_str()) == 0;
    }
    // The image of t.dbf as last read or edited; it may differ from the file until save().
    std::vector<uint8_t> bytes;
    size_t header = 0, width = 0;
};

// One damage at a time: the line check must print, and its exit status.
TEST_F(Damaged, CheckFindsEachFaultWithItsRecordAndField) {
    // The damage is a plain function pointer, which a lambda converts to only without captures;
    // that is why the fixture is passed in as an argument.
    struct Case {
        const char *what;
        void (*damage)(Damaged &);
        const char *line;
    } cases[] = {
        {"none", [](Damaged &) {}, "no faults in 4 records of 5 fields"},
        {"number", [](Damaged &t) { t.put(2, 11, " 1x.50"); },
         "record 2, field N: number: '1x.50' is not a number [20 31 78 2E 35 30]"},
        {"date", [](Damaged &t) { t.put(1, 17, "20210230"); },
         "record 1, field D: date: '20210230' is an impossible date"},
        {"logical", [](Damaged &t) { t.put(4, 25, "Q"); },
         "record 4, field L: logical: 'Q' is none of T, F, Y, N, ? or blank [51]"},
        {"flag", [](Damaged &t) { t.put(3, 0, "#"); },
         "record 3: deletion flag: the deletion flag is neither blank nor '*' [23]"},
        {"memo past end", [](Damaged &t) { t.put(4, 26, "       900"); },
         "record 4, field NOTE: memo pointer: block 900 is past the end of the memo file"},
        {"memo not a number", [](Damaged &t) { t.put(1, 26, "      x1  "); },
         "record 1, field NOTE: memo pointer: 'x1' is not a block number"},
        {"memo shared", [](Damaged &t) { t.put(3, 26, "         1"); },
         "record 3, field NOTE: memo shared: its memo at block 1 is also the memo of record 1, "
         "field NOTE"},
        {"count", [](Damaged &t) { kvfixture::put32(t.bytes, 4, 9); },
         "table: record count: the header counts 9 records; the file holds 4 complete ones"},
        {"truncated",
         [](Damaged &t) { t.bytes.resize(t.header + 3 * t.width + 20); },
         "table: truncated record: record 4 is cut off: 20 of its 36 bytes are in the file"},
        {"garbage",
         [](Damaged &t) {
             // The sound file ends with its end mark 0x1A, so bytes appended here lie behind it
             // and count as garbage, not as a record.
             for (char c : std::string("junk!")) t.bytes.push_back(static_cast<uint8_t>(c));
         },
         "table: end mark: 5 bytes of garbage after the end mark behind record 4"},
        {"no end mark", [](Damaged &t) { t.bytes.pop_back(); },
         "table: end mark: the end mark 0x1A after the last record is missing"},
        {"descriptor type", [](Damaged &t) { t.bytes[32 + 32 + 11] = 'X'; },
         "table: descriptor: descriptor 2 (N): the field type 'X' is not one of C, N, F, D, L, "
         "M; its bytes are read as text"},
        {"descriptor name", [](Damaged &t) { t.bytes[32] = '1'; },
         "the name '1AME' is not a field name; read as FIELD1"},
        {"descriptors unended", [](Damaged &t) { t.bytes[32 * 6] = 'Z'; },
         "the descriptors do not end with 0x0D"},
    };
    for (const Case &c : cases) {
        // Makes the table anew for each case, so that one damage cannot hide or add to another.
        make_table();
        c.damage(*this);
        save();
        Outcome r = run({"check", "t"});
        // Wrapped in std::string because == on two char pointers would compare addresses, not
        // text.
        EXPECT_EQ(r.status, std::string(c.what) == "none" ? 0 : 1) << c.what << "\n" << r.out;
        // Looks for the line anywhere in the output, so a damage may cause further faults without
        // failing its case.
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.what << "\n" << r.out;
        for (const char *name : {"t.dbf", "t.dbt"}) std::filesystem::remove(dir / name);
    }
}

TEST_F(Damaged, CheckFindsALoopingFreeChainAndCountsPerKind) {
    make_table();
    bytes[0] = 0x8B;  // a dBASE IV table: its memo file keeps a chain of free areas
    put(2, 11, "   abc");
    put(3, 11, "  ?.? ");
    save();
    std::vector<uint8_t> memo = file_bytes(dir / "t.dbt");
    // Eight blocks of 512 bytes, numbered 0 to 7, so both links of the chain stay inside the file
    // and the loop is the only thing wrong with it.
    memo.resize(512 * 8, 0);
    kvfixture::put32(memo, 0, 6);          // the chain starts at block 6 ...
    kvfixture::put32(memo, 6 * 512, 7);    // ... which leads to 7
    kvfixture::put32(memo, 6 * 512 + 4, 1);
    kvfixture::put32(memo, 7 * 512, 6);    // ... which leads back to 6
    kvfixture::put32(memo, 7 * 512 + 4, 1);
    kvfixture::write_file((dir / "t.dbt").string(), memo);
    Outcome r = run({"check", "t"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("table: memo chain: the chain of free areas loops: the area at block 7 "
                         "leads back to block 6"),
              std::string::npos)
        << r.out;
    // The two bad numbers are records 2 and 3 above; the loop counts as one fault, however often
    // it could be followed.
    EXPECT_NE(r.out.find("t: 3 faults: 1 memo chain, 2 number"), std::string::npos) << r.out;
}

TEST_F(Damaged, SalvageCopiesWhatCanBeReadAndReportsTheRest) {
    make_table();
    put(2, 11, " 1x.50");
    put(2, 25, "Q");
    put(1, 17, "20211340");
    put(4, 26, "       900");
    // The header now claims 7 records while the file holds 4; the summary expected below shows
    // that salvage goes by the records present.
    kvfixture::put32(bytes, 4, 7);
    bytes[29] = 0x65;
    for (char c : std::string("junk")) bytes.push_back(static_cast<uint8_t>(c));
    save();
    // Taken after save(), so the comparison below is with the damaged files, not the sound ones.
    const auto table_before = file_bytes(dir / "t.dbf");
    const auto memo_before = file_bytes(dir / "t.dbt");

    Outcome r = run({"salvage", "t", "s"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *line :
         {"record 1, field D: date: '20211340' is an impossible date; left blank [32 30 32 31 31 33 "
          "34 30]",
          "record 2, field N: number: '1x.50' is not a number; left blank [20 31 78 2E 35 30]",
          "record 2, field L: logical: 'Q' is none of T, F, Y, N, ? or blank; left blank [51]",
          "record 4, field NOTE: memo pointer: block 900 is past the end",
          "salvaged 4 records of 5 fields from t into s and s.dbt"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(file_bytes(dir / "t.dbf"), table_before) << "the damaged table is unchanged";
    EXPECT_EQ(file_bytes(dir / "t.dbt"), memo_before);
    EXPECT_EQ(file_bytes(dir / "s.dbf")[29], 0x65) << "byte 29 kept";

    // The new table is clean, and every readable value is the original's.
    Outcome check = run({"check", "s"});
    EXPECT_EQ(check.status, 0) << check.out;
    // Unreadable values come out empty while the rest of their record survives: record 2 loses N
    // and L but keeps its date and memo. Record 4 has no note, since block 900 does not exist,
    // although its text still lies in t.dbt.
    EXPECT_EQ(ok({"dump", "s", "--format", "csv", "--encoding", "1252"}),
              "NAME,N,D,L,NOTE\r\nab,1.50,,T,hello\r\ncd,,20210203,,world\r\nef,3.00,,T,\r\n"
              "gh,-4.25,19991231,N,\r\n");
    // Salvage never writes over a file.
    Outcome again = run({"salvage", "t", "s"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("exists"), std::string::npos) << again.err;

    // Other programs read it without an error.
    const std::string expected = "ab|hello\ncd|world\nef|\ngh|\n";
    // Each reader is probed on its own, so a missing one skips only its block and the checks
    // before it still count.
    if (available("/usr/bin/python3 -c 'import dbfread'")) {
        write_file(dir / "a.py",
                   "import dbfread\nfor r in dbfread.DBF('s.dbf', encoding='cp866'):\n"
                   "    print(r['NAME'] + '|' + (r['NOTE'] or ''))\n");
        Outcome p = run_program("/usr/bin/python3", {"a.py"});
        EXPECT_EQ(p.status, 0) << p.err;
        EXPECT_EQ(p.out, expected);
    }
    if (available("/usr/bin/python3 -c 'import dbf'")) {
        write_file(dir / "b.py",
                   "import dbf\nt = dbf.Table('s.dbf', codepage='cp866')\nt.open()\n"
                   "for r in t:\n    print(r.name.strip() + '|' + (r.note or '').strip())\n");
        // Fields come back from this library padded to their width, hence the strip() in the
        // script; dbfread has already trimmed them.
        Outcome p = run_program("/usr/bin/python3", {"b.py"});
        EXPECT_EQ(p.status, 0) << p.err;
        EXPECT_EQ(p.out, expected);
    }
    if (available("perl -MXBase -e 1")) {
        write_file(dir / "c.pl",
                   "use XBase;\nmy $t = XBase->new('s.dbf') or die XBase->errstr;\n"
                   "for my $i (0 .. $t->last_record) {\n"
                   "  my ($del, $name, $n, $d, $l, $note) = $t->get_record($i) or die $t->errstr;\n"
                   "  print \"$name|\" . ($note // '') . \"\\n\";\n}\n");
        // Records count from 0 here and get_record returns the deletion flag first; the script
        // turns an undefined note into an empty text to match the other readers.
        Outcome p = run_program("perl", {"c.pl"});
        EXPECT_EQ(p.status, 0) << p.err;
        EXPECT_EQ(p.out, expected);
    }
}

TEST_F(Damaged, LenientDumpReadsPastBadValuesWithWarnings) {
    make_table();
    put(2, 11, " 1x.50");
    put(4, 26, "       900");
    save();
    // The last memo's text runs to the end of the file without its end mark.
    std::vector<uint8_t> memo = file_bytes(dir / "t.dbt");
    // Keeps blocks 0 and 1 and three bytes of block 2, so record 2's memo "world" is cut to "wor",
    // the bytes 77 6F 72 in the warning.
    memo.resize(512 * 2 + 3);
    kvfixture::write_file((dir / "t.dbt").string(), memo);
    Outcome r = run({"dump", "t", "--format", "csv", "--lenient", "--fields", "NOTE,N,NAME"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Columns follow the order given to --fields. The cut memo is left empty, not shown as "wor",
    // and bad values do not change the exit status; they are told on standard error, which keeps
    // the CSV readable.
    EXPECT_EQ(r.out, "NOTE,N,NAME\r\nhello,1.50,ab\r\n,,cd\r\n,3.00,ef\r\n,-4.25,gh\r\n");
    EXPECT_NE(r.err.find("warning: record 2, field NOTE: memo text: the text at block 2 runs to "
                         "the end of the memo file without its end mark 0x1A [77 6F 72]"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("warning: record 2, field N: number: '1x.50' is not a number"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("warning: record 4, field NOTE: memo"), std::string::npos) << r.err;
}

}  // namespace
