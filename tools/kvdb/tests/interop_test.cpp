// kvdb with other programs' files: tables written by python3-dbf and GDAL in
// several code pages, memo files written by Perl XBase, FoxPro tables, and
// the SQL that sqlite3 loads.  Each peer program is asked to write or read
// the files; a test is skipped when its peer is not installed.
#include <unistd.h>

#include <cstdlib>

#include "kvdb_run.h"

namespace {

using namespace kvdb_test;

// The scripts and the module probe in kPythonDbf both name this interpreter by full path, so a
// module found by the probe is also there for the scripts. Change both together.
constexpr const char *kPython = "/usr/bin/python3";

// The check is run as shell text, so it may hold quotes and arguments. A program that is not
// installed makes the shell return a nonzero status, which counts as not available, just as a
// failed import does.
bool available(const std::string &check) {
    return std::system((check + " >/dev/null 2>&1").c_str()) == 0;
}

// The helpers run a peer or kvdb itself, check the exit status and return what was printed, so
// that a test compares text. They return a value, which rules out the ASSERT macros; a failed step
// is recorded and the test goes on with whatever output there was.
class Interop : public KvdbRun {
  protected:
    // Runs a Python script in the test directory; fails the test when it
    // does not succeed.
    std::string python(const std::string &script) {
        // Each call overwrites the same script file, so a script is gone once the next one runs.
        write_file(dir / "script.py", script);
        Outcome r = run_program(kPython, {"script.py"});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    std::string perl(const std::string &script) {
        write_file(dir / "script.pl", script);
        Outcome r = run_program("perl", {"script.pl"});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    // The query goes as one argument and the shell program prints in its default list form:
    // columns joined by '|', one row a line. The expected strings in the Sql tests, such as
    // "3|2287.75", rely on that.
    std::string sqlite(const std::string &database, const std::string &query) {
        Outcome r = run_program("sqlite3", {database, query});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    // UTF-8 imported into the table is stored in its code page, as the peer
    // reads it back (`reader`: Python that prints the NAME values joined by
    // '|'); a character outside the code page is refused naming the line,
    // the field and the character, and the file stays as it was.
    void imports_in_its_code_page(const std::string &table, const std::string &reader,
                                  const std::string &first, const char *foreign) {
        // The file starts with a UTF-8 byte order mark, so the heading matches the field NAME only
        // when the mark is dropped first.
        write_file(dir / "new.csv", "\xEF\xBB\xBFNAME\nGrüße Ça\n");
        ok({"import", table, "new.csv"});
        // Import appends: `first` holds the names already in the table, itself joined by '|' when
        // there are several, and the new record comes last.
        EXPECT_EQ(python(reader), first + "|Grüße Ça\n");

        const auto before = file_bytes(dir / (table + ".dbf"));
        write_file(dir / "bad.csv", std::string("NAME\nfine\nnot ") + foreign + "\n");
        Outcome bad = run({"import", table, "bad.csv"});
        EXPECT_EQ(bad.status, 1);
        EXPECT_NE(bad.err.find(std::string("line 3, NAME: the character '") + foreign + "'"),
                  std::string::npos)
            << bad.err;
        EXPECT_EQ(file_bytes(dir / (table + ".dbf")), before);
    }
    std::string ok(const std::vector<std::string> &args, const std::string &input = "") {
        Outcome r = run(args, input);
        EXPECT_EQ(r.status, 0) << testing::PrintToString(args) << ": " << r.err;
        return r.out;
    }
};

// A macro because GTEST_SKIP returns from the function it stands in. Inside a helper function it
// would leave only the helper and the test would run on, so use it directly in a test body, before
// the peer is needed.
#define NEED(check)                                                        \
    do {                                                                   \
        if (!available(check)) GTEST_SKIP() << "not installed: " << check; \
    } while (0)

// One probe for both modules, since the tests write tables with dbf and read them back with
// dbfread.
const char *const kPythonDbf = "/usr/bin/python3 -c 'import dbf, dbfread'";

// The text of each code page's table: what all three hold, and what only
// the one holds.
struct CodePageCase {
    const char *code_page;  // python's name
    const char *text;
    // It must be absent from this code page only: the euro sign serves for cp437 and cp850, but
    // cp1252 has it, so that case takes the Greek omega.
    const char *foreign;  // a character the code page cannot hold
};
// The texts help tell the code pages apart: Ø exists in cp850 but not in cp437, and the euro sign
// only in cp1252. The text that imports_in_its_code_page adds has to exist in all three.
const CodePageCase kCodePages[] = {
    {"cp437", "Müller ½ café", "€"},
    {"cp850", "Øre Müller", "€"},
    {"cp1252", "Café € Grüße", "Ω"},
};

TEST_F(Interop, TablesOfPythonDbfInTheirCodePages) {
    NEED(kPythonDbf);
    for (const CodePageCase &c : kCodePages) {
        SCOPED_TRACE(c.code_page);
        const std::string table = std::string("t_") + c.code_page;
        // The script is UTF-8 source, and dbf encodes the text into the code page when it appends
        // the record. The table then holds one record, with the name padded to 20 bytes.
        const std::string create = "import dbf\nt = dbf.Table('" + table +
                                   ".dbf', 'NAME C(20); QTY N(6,1)', dbf_type='db3', codepage='" +
                                   c.code_page + "')\nt.open(dbf.READ_WRITE)\nt.append(('" +
                                   c.text + "', 1.5))\nt.close()\n";
        python(create);
        // dump decodes as dbfread does, in every format.
        const std::string decoded = python("import dbfread\nfor r in dbfread.DBF('" + table +
                                           ".dbf'):\n    print(r['NAME'])\n");
        EXPECT_EQ(decoded, std::string(c.text) + "\n");
        EXPECT_EQ(ok({"dump", table, "--format", "csv", "--fields", "NAME"}),
                  std::string("NAME\r\n") + c.text + "\r\n");
        EXPECT_NE(ok({"dump", table, "--format", "json"}).find(std::string("\"") + c.text + "\""),
                  std::string::npos);
        // Here the code page comes from the header of the table; the GDAL test below covers the
        // case where a .cpg file supplies it.
        EXPECT_NE(ok({"info", table}).find("(language driver"), std::string::npos);

        const std::string file = "'" + table + ".dbf'";
        // The reader passes no code page, so dbf has to go by the one recorded in the table, which
        // import must therefore have left intact. The strip removes the blanks that pad the field.
        imports_in_its_code_page(table,
                                 "import dbf\nt = dbf.Table(" + file +
                                     ")\nt.open()\n"
                                     "print('|'.join(r.name.strip() for r in t))\n",
                                 c.text, c.foreign);

        // Keys and expressions typed in UTF-8 meet the table's bytes.
        ok({"index", table, table + "_n", "NAME"});
        // The argument is UTF-8, while the index keys are bytes of the code page. The key is found
        // only if it is converted before the search.
        EXPECT_NE(ok({"seek", table, table + "_n", c.text}).find("(found"), std::string::npos);
        // Record 2 is the one imports_in_its_code_page appended, so this line has to come after
        // that call. TRIM takes off the padding to 20 bytes before the comparison.
        EXPECT_NE(ok({"eval", table, "2", "TRIM(NAME) = 'Grüße Ça'"}).find("value:  .T."),
                  std::string::npos);
    }
}

TEST_F(Interop, TablesOfGdalNameTheirCodePageInACpgFile) {
    NEED("ogr2ogr --version");
    NEED(kPythonDbf);
    write_file(dir / "in.csv", "NAME,AMOUNT\n\"Müller Straße\",12.5\n\"Ça va\",-3\n");
    for (const char *code_page : {"CP437", "CP850", "CP1252"}) {
        SCOPED_TRACE(code_page);
        const std::string table = std::string("g_") + code_page;
        // The input has no geometry, so the shapefile driver is used here just for its attribute
        // table. The layer option ENCODING chooses the code page that ends up in the .cpg file.
        Outcome made = run_program("ogr2ogr", {"-f", "ESRI Shapefile", table + ".dbf", "in.csv",
                                               "-lco", std::string("ENCODING=") + code_page});
        ASSERT_EQ(made.status, 0) << made.err;
        ASSERT_TRUE(fs::exists(dir / (table + ".cpg")));
        EXPECT_NE(ok({"info", table}).find("(from " + table + ".cpg)"), std::string::npos);
        // dbfread is told the encoding because it does not consult the .cpg file. AMOUNT is text
        // here, as ogr2ogr takes CSV columns as strings, so 12.5 comes back exactly as typed.
        const std::string decoded = python(
            "import dbfread\n"
            "for r in dbfread.DBF('" +
            table + ".dbf', encoding='" + code_page +
            "'):\n"
            "    print(r['NAME'] + ',' + r['AMOUNT'].strip())\n");
        EXPECT_EQ(decoded, "Müller Straße,12.5\nÇa va,-3\n");
        std::string csv = ok({"dump", table, "--format", "csv"});
        EXPECT_NE(csv.find("Müller Straße"), std::string::npos) << csv;
        EXPECT_NE(csv.find("Ça va"), std::string::npos) << csv;
        // The third character tells the cases apart: '1' in CP1252, which has the euro sign and so
        // needs the omega, against '4' in CP437 and '8' in CP850.
        imports_in_its_code_page(table,
                                 "import dbfread\nprint('|'.join(r['NAME'] for r in dbfread.DBF('" +
                                     table + ".dbf', encoding='" + code_page + "')))\n",
                                 "Müller Straße|Ça va", code_page[2] == '1' ? "Ω" : "€");
    }
    // --encoding goes before everything the table says.
    const std::string forced =
        ok({"dump", "g_CP1252", "--format", "csv", "--encoding", "cp437", "--fields", "NAME"});
    // This reads the table left by the last pass of the loop. Its ü was stored as CP1252, so
    // reading it as CP437 must give a different character, which proves that the option overrides
    // the .cpg file.
    EXPECT_NE(forced.find("Mⁿller"), std::string::npos) << forced;  // 0xFC in CP437
    // A code page name that is not known ends with status 2, unlike the status 1 of an import that
    // is refused because of its data.
    EXPECT_EQ(run({"dump", "g_CP850", "--encoding", "klingon"}).status, 2);
}

TEST_F(Interop, CreateSetsTheCodePageAndTheWidthCountsItsBytes) {
    NEED(kPythonDbf);
    ok({"create", "w", "NAME:C:5", "--codepage", "850"});
    // Byte 29 of the header is the language driver, the place where a table records its code page.
    EXPECT_EQ(file_bytes(dir / "w.dbf").at(29), 0x02);
    // Five characters are five bytes in CP850 ...
    write_file(dir / "fits.csv", "NAME\nÄÖÜäö\n");
    ok({"import", "w", "fits.csv"});
    EXPECT_EQ(python("import dbfread\nprint(next(iter(dbfread.DBF('w.dbf')))['NAME'])\n"),
              "ÄÖÜäö\n");
    // ... and ten bytes in UTF-8, which has no language driver: a .cpg file.
    ok({"create", "u", "NAME:C:5", "--codepage", "UTF-8"});
    EXPECT_EQ(file_bytes(dir / "u.dbf").at(29), 0x00);
    // The same file that fitted above is refused here: each of the five letters takes two bytes in
    // UTF-8, ten in all against a width of five.
    Outcome wide = run({"import", "u", "fits.csv"});
    EXPECT_EQ(wide.status, 1);
    EXPECT_NE(wide.err.find("a text of 10 bytes in the code page UTF-8 is longer than the "
                            "field's width of 5 bytes"),
              std::string::npos)
        << wide.err;
    // The table view lines up by what the text takes on the screen.
    ok({"create", "v", "NAME:C:8", "CITY:C:4"});
    // ÄÖÜ and abc are both three characters, but in UTF-8 the first is six bytes. Padding that
    // counted bytes would set the bars of that row three columns too far left.
    write_file(dir / "v.csv", "NAME,CITY\nÄÖÜ,ab\nabc,cd\n");
    ok({"import", "v", "v.csv"});
    const std::string view = ok({"dump", "v"});
    std::vector<size_t> bars;
    size_t line_start = 0;
    for (size_t at = view.find('\n'); at != std::string::npos; at = view.find('\n', line_start)) {
        std::string line = view.substr(line_start, at - line_start);
        line_start = at + 1;
        // Only lines that begin with a bar belong to the grid; anything else in the view is passed
        // over.
        if (line.rfind("|", 0) != 0) continue;
        // Columns of the last bar, counted in characters.
        size_t columns = 0;
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so Ä, bytes
        // C3 84, adds one column.
        for (unsigned char ch : line) columns += (ch & 0xC0) != 0x80;
        bars.push_back(columns);
    }
    // Fatal on purpose, as the next lines index the vector. The three lines are the heading and
    // the two records.
    ASSERT_EQ(bars.size(), 3u);
    EXPECT_EQ(bars[0], bars[1]);
    EXPECT_EQ(bars[1], bars[2]);
}

// ---- null values and round trips ---------------------------------------------

TEST_F(Interop, EveryFieldTypeRoundTripsThroughCsvAndJsonIsWellFormed) {
    NEED("/usr/bin/python3 -c 'import json'");
    // One list creates both tables, so that the dump of the first fits the second. WIDE is longer
    // than 255, more than a single width byte can express.
    const std::vector<std::string> fields = {"TEXT:C:16", "WIDE:C:300",   "AMOUNT:N:10:2",
                                             "COUNT:N:5", "RATIO:F:12:4", "DAY:D",
                                             "FLAG:L",    "NOTES:M"};
    std::vector<std::string> create = {"create", "src"};
    create.insert(create.end(), fields.begin(), fields.end());
    ok(create);
    const std::string wide(300, 'w');
    // The rows hold the awkward cases: doubled quotes, a comma and a line break inside quotes, a
    // record with every value empty, leading blanks, and numbers that fill their field. For
    // example, 9999999.99 and -999999.99 are each exactly the 10 characters of AMOUNT.
    write_file(dir / "rows.csv",
               "TEXT,WIDE,AMOUNT,COUNT,RATIO,DAY,FLAG,NOTES\n"
               "plain,short,1500.00,42,0.5,20010203,T,a note\n"
               "\"quote \"\" comma, \",\"two\nlines\",-12.50,-9999,-.5,19991231,F,\"x\ny\"\n"
               ",,,,,,,\n"
               "  lead,\"" +
                   wide +
                   "\",9999999.99,99999,9999999.9999,99991231,Y,ü ß\n"
                   "Ünïcödé,\"\",-999999.99,0,0,10000101,N,\n"
                   "marker,,1,2,3,20000229,?,\n");
    ok({"import", "src", "rows.csv"});
    // Markers other programs leave: an overflow, an all-zero date, a "?".
    {
        auto bytes = file_bytes(dir / "src.dbf");
        // The header length is at bytes 8 and 9 and the record length at bytes 10 and 11, low byte
        // first. Records follow the header directly, so the sixth starts five record lengths after
        // it.
        const size_t header = bytes[8] | bytes[9] << 8;
        const size_t length = bytes[10] | bytes[11] << 8;
        const size_t row6 = header + 5 * length;
        // AMOUNT starts after the flag, TEXT (16) and WIDE (300).
        for (size_t k = 0; k < 10; ++k) bytes[row6 + 1 + 16 + 300 + k] = '*';
        // DAY lies behind the deletion flag, TEXT, WIDE, AMOUNT (10), COUNT (5) and RATIO (12), at
        // offset 1 + 16 + 300 + 10 + 5 + 12 = 344 in the record.
        for (size_t k = 0; k < 8; ++k) bytes[row6 + 1 + 16 + 300 + 10 + 5 + 12 + k] = '0';
        std::string image(bytes.begin(), bytes.end());
        write_file(dir / "src.dbf", image);
    }
    const std::string csv = ok({"dump", "src", "--format", "csv"});
    // AMOUNT was imported as 1 and DAY as a real date, so their empty places here come from the
    // markers patched in above. COUNT and RATIO beside them are unharmed.
    EXPECT_NE(csv.find("\r\nmarker,,,2,3.0000,,,\r\n"), std::string::npos) << csv;

    std::vector<std::string> again = {"create", "dst"};
    again.insert(again.end(), fields.begin(), fields.end());
    ok(again);
    write_file(dir / "dump.csv", csv);
    ok({"import", "dst", "dump.csv"});
    // The dumps are compared rather than the files, since the markers in src become plain empty
    // values in dst and the bytes may differ.
    EXPECT_EQ(ok({"dump", "dst", "--format", "csv"}), csv);
    EXPECT_EQ(ok({"dump", "dst", "--format", "json"}), ok({"dump", "src", "--format", "json"}));

    // JSON parses; numbers are numbers or null, dates CCYY-MM-DD or null.
    write_file(dir / "dump.json", ok({"dump", "src", "--format", "json"}));
    // The script tests type() against int and float instead of using isinstance, because a Python
    // bool is also an int and would pass as a number.
    const std::string verdict = python(
        "import json, re\n"
        "rows = json.load(open('dump.json', encoding='utf-8'))\n"
        "assert len(rows) == 6, len(rows)\n"
        "for r in rows:\n"
        "    for k in ('AMOUNT', 'COUNT', 'RATIO'):\n"
        "        assert r[k] is None or type(r[k]) in (int, float), (k, r[k])\n"
        "    assert r['DAY'] is None or re.fullmatch(r'\\d{4}-\\d\\d-\\d\\d', r['DAY'])\n"
        "    assert r['FLAG'] in (True, False, None)\n"
        "print([r['AMOUNT'] for r in rows], [r['DAY'] for r in rows],\n"
        "      [r['FLAG'] for r in rows], rows[3]['NOTES'], rows[2]['TEXT'])\n");
    // The blank before the line end is the separator print puts before the last value, the empty
    // TEXT of the all-empty third row.
    EXPECT_EQ(verdict,
              "[1500.0, -12.5, None, 9999999.99, -999999.99, None] "
              "['2001-02-03', '1999-12-31', None, '9999-12-31', '1000-01-01', None] "
              "[True, False, None, True, False, None] ü ß \n");
}

// ---- memo layouts ------------------------------------------------------------------

TEST_F(Interop, MemoSetKeepsTheLayoutOfAPerlXBaseMemoFile) {
    NEED("perl -MXBase -e 1");
    // XBase counts records from 0 and kvdb from 1, so A1 is record 1 in the commands below. The
    // 700 characters of A2 take more than one 512-byte block.
    perl(
        "use XBase;\n"
        "my $t = XBase->create(name => 'pmemo.dbf', field_names => ['ID', 'NOTES'],\n"
        "    field_types => ['C', 'M'], field_lengths => [5, 10], field_decimals => [0, 0],\n"
        "    version => 4) or die XBase->errstr;\n"
        "$t->set_record(0, 'A1', 'first note from perl') or die $t->errstr;\n"
        "$t->set_record(1, 'A2', 'x' x 700) or die $t->errstr;\n"
        "$t->set_record(2, 'A3', '') or die $t->errstr;\n"
        "$t->close;\n");
    EXPECT_EQ(ok({"memo", "get", "pmemo", "1", "NOTES"}), "first note from perl");
    const std::string longer(1500, 'L');
    write_file(dir / "one.txt", "rewritten by kvdb: Grüße");
    write_file(dir / "two.txt", longer);
    // Record 1 replaces an existing memo and record 3 gets its first one. A2 is not touched, so
    // reading it back shows that neither write ran over its blocks.
    ok({"memo", "set", "pmemo", "1", "NOTES", "one.txt"});
    ok({"memo", "set", "pmemo", "3", "NOTES", "two.txt"});
    const std::string read_back = perl(
        "use XBase;\n"
        "my $t = XBase->new('pmemo.dbf') or die XBase->errstr;\n"
        "for my $n (0 .. 2) { my (undef, $id, $m) = $t->get_record($n, 'ID', 'NOTES');\n"
        "    print \"$id:\", length($m), ':', substr($m, 0, 30), \"\\n\"; }\n");
    // Perl reads the code page's bytes: 'ü' and 'ß' are one byte each.
    EXPECT_EQ(read_back,
              "A1:24:rewritten by kvdb: Gr\xfc\xdf"
              "e\n"
              "A2:700:" +
                  std::string(30, 'x') +
                  "\n"
                  "A3:1500:" +
                  std::string(30, 'L') + "\n");
    // Entries written by kvdb carry the block header the file uses.
    const auto memo = file_bytes(dir / "pmemo.dbt");
    const std::string bytes(memo.begin(), memo.end());
    // The length 17 is given because the text holds zero bytes: 8 of block header and 9 of
    // "rewritten". The header's own length, 0x20 or 32, counts itself along with the 24 bytes of
    // text.
    EXPECT_NE(bytes.find(std::string("\xff\xff\x08\x00\x20\x00\x00\x00rewritten", 17)),
              std::string::npos);
}

// Expressions typed in UTF-8 reach the engine in the table's code page:
// filters of dump, delete and recall find what eval of the same condition
// finds, and an index key with a literal has the length its bytes give and
// is sought.  A character the code page cannot hold is refused, named.
TEST_F(Interop, LiteralsInExpressionsAreInTheTablesCodePage) {
    struct Case {
        const char *code_page;
        const char *word;     // one character a byte in the code page
        const char *prefix;   // one character
        const char *foreign;  // not in the code page
    } cases[] = {
        {"cp1251", "Привет", "Ж", "Ω"}, {"cp866", "Привет", "Ж", "€"},
        {"cp852", "Łódź", "Ś", "Ж"},    {"cp437", "Müller", "½", "Ж"},
        {"cp1252", "Grüße", "€", "Ж"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code_page);
        const std::string table = std::string("x_") + c.code_page;
        ok({"create", table, "NAME:C:10", "--codepage", c.code_page});
        write_file(dir / "rows.csv", std::string("NAME\nplain\n") + c.word + "\n");
        ok({"import", table, "rows.csv"});
        const std::string condition = std::string("NAME = '") + c.word + "'";
        EXPECT_NE(ok({"eval", table, "2", condition}).find("value:  .T."), std::string::npos);
        const std::string found = ok({"dump", table, "--filter", condition, "--format", "csv"});
        EXPECT_EQ(found, std::string("NAME\r\n") + c.word + "\r\n");
        EXPECT_NE(ok({"delete", table, "--filter", condition}).find("1 record marked deleted"),
                  std::string::npos);
        EXPECT_NE(ok({"recall", table, "--filter", condition}).find("1 record recalled"),
                  std::string::npos);

        const std::string key = std::string("'") + c.prefix + "'+NAME";
        ok({"index", table, table + "_k", key});
        const std::string info = ok({"info", table, "--index", table + "_k"});
        EXPECT_NE(info.find("key " + key + ", type C, length 11"), std::string::npos) << info;
        EXPECT_NE(ok({"seek", table, table + "_k", std::string(c.prefix) + c.word})
                      .find("NAME: " + std::string(c.word)),
                  std::string::npos);
        EXPECT_NE(ok({"check", table, table + "_k"}).find(": ok"), std::string::npos);

        Outcome refused = run({"dump", table, "--filter", std::string("NAME = '") + c.foreign + "'"});
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find(std::string("the filter: the character '") + c.foreign + "'"),
                  std::string::npos)
            << refused.err;
    }
}

// A field named _DELETED (another program's table) would collide with the
// column --deleted adds: the mark goes in _DELETED_1, told on standard
// error, in csv, json, sql and export alike, and import reads it back.
TEST_F(Interop, AFieldNamedDeletedMovesTheMarkColumn) {
    NEED("sqlite3 -version");
    ok({"create", "d", "XDELETED:C:3", "NAME:C:5"});
    {
        auto bytes = file_bytes(dir / "d.dbf");
        bytes[32] = '_';  // the first field's name: _DELETED
        write_file(dir / "d.dbf", std::string(bytes.begin(), bytes.end()));
    }
    write_file(dir / "a.csv", "_DELETED,NAME\nyes,ann\nno,bob\n");
    ok({"import", "d", "a.csv"});
    ok({"delete", "d", "2"});
    const char *note = "the deletion mark is in the column _DELETED_1";
    Outcome csv = run({"dump", "d", "--deleted", "--format", "csv"});
    EXPECT_EQ(csv.out, "_DELETED_1,_DELETED,NAME\r\n,yes,ann\r\n*,no,bob\r\n");
    EXPECT_NE(csv.err.find(note), std::string::npos) << csv.err;
    EXPECT_NE(ok({"dump", "d", "--deleted", "--format", "json"})
                  .find("\"_deleted_1\": true, \"_DELETED\": \"no\""),
              std::string::npos);
    write_file(dir / "d.sql", ok({"dump", "d", "--deleted", "--format", "sql"}));
    Outcome loaded = run_program("sh", {"-c", "sqlite3 dumped.db < d.sql"});
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(sqlite("dumped.db", "SELECT _DELETED_1, _DELETED FROM d ORDER BY NAME"),
              "0|yes\n1|no\n");
    ok({"export", "d", "out.db", "--deleted"});
    EXPECT_EQ(sqlite("out.db", "SELECT _DELETED_1, _DELETED FROM d ORDER BY NAME"),
              "0|yes\n1|no\n");
    // What dump wrote imports back with its marks.
    write_file(dir / "back.csv", csv.out);
    ok({"import", "d", "back.csv"});
    EXPECT_EQ(ok({"dump", "d", "--deleted", "--format", "csv"}),
              "_DELETED_1,_DELETED,NAME\r\n,yes,ann\r\n*,no,bob\r\n,yes,ann\r\n*,no,bob\r\n");
}

// A dBASE IV memo file stays one when block 1 is freed: a longer text moved
// elsewhere, another written into the freed block, then imports with memos.
// Perl XBase and dbfread read every memo back.
TEST_F(Interop, ADbaseFourMemoFileKeepsItsLayoutWhenBlocksAreFreed) {
    NEED("perl -MXBase -e 1");
    NEED(kPythonDbf);
    perl(
        "use XBase;\n"
        "my $t = XBase->create(name => 't4.dbf', field_names => ['ID', 'NOTES'],\n"
        "    field_types => ['C', 'M'], field_lengths => [5, 10], field_decimals => [0, 0],\n"
        "    version => 4) or die XBase->errstr;\n"
        "$t->set_record(0, 'A1', 'first') or die $t->errstr;\n"
        "$t->set_record(1, 'A2', 'second') or die $t->errstr;\n"
        "$t->set_record(2, 'A3', 'third') or die $t->errstr;\n"
        "$t->close;\n");
    write_file(dir / "long.txt", std::string(1000, 'L'));
    write_file(dir / "s2.txt", "short two");
    ok({"memo", "set", "t4", "1", "NOTES", "long.txt"});
    ok({"memo", "set", "t4", "2", "NOTES", "s2.txt"});
    write_file(dir / "a.csv", "ID,NOTES\nA4,fourth memo\n");
    write_file(dir / "b.csv", "ID,NOTES\nA5,fifth memo\n");
    ok({"import", "t4", "a.csv"});
    ok({"import", "t4", "b.csv"});
    const std::string expected = "A1:1000:LLLLLLLLLL\nA2:9:short two\nA3:5:third\n"
                                 "A4:11:fourth mem\nA5:10:fifth memo\n";
    EXPECT_EQ(perl("use XBase;\n"
                   "my $t = XBase->new('t4.dbf') or die XBase->errstr;\n"
                   "for my $n (0 .. $t->last_record) {\n"
                   "    my (undef, $id, $m) = $t->get_record($n, 'ID', 'NOTES');\n"
                   "    print \"$id:\", (defined $m ? length($m) . ':' . substr($m, 0, 10)\n"
                   "                                : 'undef'), \"\\n\"; }\n"),
              expected);
    // dbfread takes an entry's length for its text's, so it reads the eight
    // bytes of the next block's start behind each text, as it does in Perl's
    // own files: the text is what comes before them.
    EXPECT_EQ(python("import dbfread\n"
                     "for r in dbfread.DBF('t4.dbf'):\n"
                     "    m = r['NOTES'].rstrip('\\0')\n"
                     "    print('%s:%d:%s' % (r['ID'], len(m), m[:10]))\n"),
              expected);
    EXPECT_EQ(ok({"memo", "get", "t4", "2", "NOTES"}), "short two");
}

// A dBASE III memo file of python-dbf names no table in its header (NUL
// bytes): every append path takes it, with and without a memo column.
TEST_F(Interop, ImportsIntoAPythonDbfMemoTable) {
    NEED(kPythonDbf);
    python("import dbf\n"
           "t = dbf.Table('p3.dbf', 'NAME C(10); NOTES M', dbf_type='db3')\n"
           "t.open(dbf.READ_WRITE)\nt.append(('x', 'their memo'))\nt.close()\n");
    write_file(dir / "plain.csv", "NAME\nplain\n");
    write_file(dir / "memo.csv", "NAME,NOTES\nwith,our memo\n");
    ok({"import", "p3", "plain.csv"});
    ok({"import", "p3", "memo.csv"});
    EXPECT_EQ(python("import dbf\nt = dbf.Table('p3.dbf')\nt.open(dbf.READ_ONLY)\n"
                     "print('|'.join('%s=%s' % (r.name.strip(), r.notes) for r in t))\n"),
              "x=their memo|plain=|with=our memo\n");
}

// The end mark ends the records: padding after it (NULs, a second end mark)
// is cut off and reported by repair, never counted, and Perl XBase and GDAL
// then read the same four records.
TEST_F(Interop, RepairCutsWhatFollowsTheEndMark) {
    NEED("perl -MXBase -e 1");
    ok({"create", "pad", "NAME:C:6"});
    write_file(dir / "pad.csv", "NAME\none\ntwo\nthree\nfour\n");
    ok({"import", "pad", "pad.csv"});
    const auto sound = file_bytes(dir / "pad.dbf");
    const std::string intact(sound.begin(), sound.end());
    struct Case {
        const char *name;
        std::string tail;
        const char *report;
    } cases[] = {{"NULs", std::string(45, '\0'), "removed 45 bytes after the end mark behind record 4"},
                 {"double mark", "\x1A", "removed 1 byte after the end mark behind record 4"},
                 {"blanks", std::string(70, ' '), "removed 70 bytes after the end mark behind record 4"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "pad.dbf", intact + c.tail);
        EXPECT_NE(ok({"info", "pad"}).find("records:       4\n"), std::string::npos);
        const std::string out = ok({"repair", "pad"});
        EXPECT_NE(out.find(c.report), std::string::npos) << out;
        EXPECT_EQ(out.find("record count in the header"), std::string::npos) << out;
        EXPECT_EQ(file_bytes(dir / "pad.dbf").size(), intact.size());
        EXPECT_EQ(perl("use XBase;\nmy $t = XBase->new('pad.dbf') or die XBase->errstr;\n"
                       "print join('|', map { ($t->get_record($_, 'NAME'))[1] } 0 .. "
                       "$t->last_record), \"\\n\";\n"),
                  "one|two|three|four\n");
        if (available("ogrinfo --version")) {
            Outcome r = run_program("ogrinfo", {"-ro", "-al", "-so", "pad.dbf"});
            EXPECT_NE(r.out.find("Feature Count: 4"), std::string::npos) << r.out;
        }
    }
}

// ---- the FoxPro family ------------------------------------------------------------------

TEST_F(Interop, FoxProTablesReadAsDbfreadReadsThemAndAreNotWritten) {
    NEED(kPythonDbf);
    // The first record fills every field of the Visual FoxPro table. The second has an empty name
    // and memo, missing dates and number, a negative currency amount and a very large double.
    python(
        "import dbf, datetime\n"
        "t = dbf.Table('fox.dbf', 'NAME C(12); CNT I; PRICE Y; STAMP T; RATIO B; NOTES M; "
        "OK L; DAY D; QTY N(8,2)', dbf_type='vfp', codepage='cp1252')\n"
        "t.open(dbf.READ_WRITE)\n"
        "t.append(('Müller', 42, 1.2345, datetime.datetime(2021, 3, 4, 5, 6, 7), 0.1,\n"
        "          'memo text ü', True, datetime.date(2020, 2, 29), -12.5))\n"
        "t.append(('', -7, -99.99, None, 1e300, '', False, None, None))\n"
        "t.close()\n"
        "t = dbf.Table('fp2.dbf', 'NAME C(12); NOTES M; QTY N(6,1); DAY D', dbf_type='fp',\n"
        "              codepage='cp850')\n"
        "t.open(dbf.READ_WRITE)\n"
        "t.append(('Øre', 'fox two memo', 3.5, datetime.date(1999, 12, 31)))\n"
        "t.close()\n");
    for (const char *table : {"fox", "fp2"}) {
        SCOPED_TRACE(table);
        write_file(dir / "dump.json", ok({"dump", table, "--format", "json"}));
        // Dates are compared in ISO form. Decimals and floats may differ by one part in 10^15, as
        // JSON hands them back as floats; integers, texts, logical values and None must match
        // exactly.
        const std::string compared = python(
            "import json, dbfread, decimal, datetime\n"
            "mine = json.load(open('dump.json', encoding='utf-8'))\n"
            "theirs = list(dbfread.DBF('" +
            std::string(table) +
            ".dbf'))\n"
            "assert len(mine) == len(theirs)\n"
            "for m, t in zip(mine, theirs):\n"
            "    for k, v in t.items():\n"
            "        if isinstance(v, (datetime.date, datetime.datetime)):\n"
            "            v = v.isoformat()\n"
            "        if isinstance(v, (decimal.Decimal, float)):\n"
            "            assert abs(float(v) - m[k]) <= abs(float(v)) * 1e-15, (k, v, m[k])\n"
            "        else:\n"
            "            assert m[k] == v, (k, v, m[k])\n"
            "print('same', len(mine))\n");
        // The second letter picks the expected count: fox has two records, fp2 has one.
        EXPECT_EQ(compared, std::string("same ") + (table[1] == 'o' ? "2" : "1") + "\n");
    }
    EXPECT_NE(ok({"info", "fox"}).find("format:        Visual FoxPro"), std::string::npos);
    EXPECT_EQ(ok({"memo", "get", "fox", "1", "NOTES"}), "memo text ü");

    // Commands that would change or index the table refuse it by name.
    const auto before = file_bytes(dir / "fox.dbf");
    write_file(dir / "row.csv", "NAME\nx\n");
    write_file(dir / "memo.txt", "x");
    // The record, the field and the input files named here all exist, so that the refusal comes
    // from the kind of table and not from a bad argument.
    const std::vector<std::vector<std::string>> writes = {
        {"import", "fox", "row.csv"},
        {"delete", "fox", "1"},
        {"recall", "fox", "1"},
        {"pack", "fox"},
        {"zap", "fox", "1", "1"},
        {"repair", "fox"},
        {"memo", "set", "fox", "1", "NOTES", "memo.txt"},
        {"index", "fox", "n", "NAME"},
    };
    for (const auto &args : writes) {
        Outcome r = run(args);
        EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
        EXPECT_NE(r.err.find("is a Visual FoxPro table (version 0x30)"), std::string::npos)
            << r.err;
    }
    // Compared once after the loop, which covers all the commands together.
    EXPECT_EQ(file_bytes(dir / "fox.dbf"), before);

    // A missing memo file is named with the extension it really has.
    fs::remove(dir / "fox.fpt");
    // info still succeeds and reports the loss, while dump, which needs the memo texts, fails.
    EXPECT_NE(ok({"info", "fox"}).find("memo file:     fox.FPT (missing)"), std::string::npos);
    Outcome missing = run({"dump", "fox"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("the memo file fox.FPT is missing"), std::string::npos)
        << missing.err;
}

// ---- SQL --------------------------------------------------------------------------

class Sql : public Interop {
  protected:
    // The order matters: record 4 must be imported before it can be deleted, and the base class
    // has to be set up before the first command runs. Each Sql test then starts with three live
    // records, one deleted one and three indexes.
    void SetUp() override {
        Interop::SetUp();
        ok({"create", "cust", "CUSTNO:C:6", "NAME:C:20", "BALANCE:N:10:2", "SINCE:D", "ACTIVE:L",
            "NOTES:M"});
        write_file(dir / "rows.csv",
                   "CUSTNO,NAME,BALANCE,SINCE,ACTIVE,NOTES\n"
                   "C1,O'Brien,1500.00,20010203,T,first note\n"
                   "C2,\"Say \"\"hi\"\"\",-12.50,,F,\n"
                   "C3,Müller,800.25,19991231,,\"it's\nmulti\"\n"
                   "C4,gone,99.00,20200229,T,\n");
        ok({"import", "cust", "rows.csv"});
        ok({"delete", "cust", "4"});
        ok({"index", "cust", "custno", "CUSTNO"});
        ok({"index", "cust", "names", "upper(name)"});
        ok({"index", "cust", "mixed", "CUSTNO+NAME"});
    }
};

TEST_F(Sql, ExportWritesTheTableIntoSqliteWithItsIndexes) {
    NEED("sqlite3 -version");
    // Uses run instead of ok because the test needs the error stream: the export succeeds, yet
    // warns about the index it leaves out.
    Outcome r = run(
        {"export", "cust", "out.db", "--index", "custno", "--index", "names", "--index", "mixed"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("mixed: the key CUSTNO+NAME is neither a field nor UPPER of one"),
              std::string::npos)
        << r.err;
    // The deleted C4 is left out: 1500.00 - 12.50 + 800.25 = 2287.75. C2 has no date, so
    // count(SINCE) is 2, and the flags true, false and null add up to 1.
    EXPECT_EQ(sqlite("out.db",
                     "SELECT count(*), sum(BALANCE), count(SINCE), "
                     "sum(ACTIVE), typeof(ACTIVE) FROM cust"),
              "3|2287.75|2|1|integer\n");
    EXPECT_EQ(sqlite("out.db", "SELECT NAME, NOTES FROM cust WHERE CUSTNO = 'C3'"),
              "Müller|it's\nmulti\n");
    // quote makes a null visible; printed plainly it would look like an empty text. It also shows
    // that a false flag is 0 and not null.
    EXPECT_EQ(sqlite("out.db", "SELECT quote(SINCE), quote(ACTIVE) FROM cust WHERE CUSTNO='C2'"),
              "NULL|0\n");
    // The query plan names the index SQLite would use, which proves that the index exists and also
    // that it suits the query.
    EXPECT_NE(sqlite("out.db", "EXPLAIN QUERY PLAN SELECT * FROM cust WHERE CUSTNO = 'C2'")
                  .find("USING INDEX cust_custno"),
              std::string::npos);
    EXPECT_NE(sqlite("out.db", "EXPLAIN QUERY PLAN SELECT * FROM cust WHERE upper(NAME) = 'X'")
                  .find("USING INDEX cust_names"),
              std::string::npos);

    // Deleted records come along on request; a table name from the command
    // line stays a name.
    ok({"export", "cust", "out.db", "--deleted", "--table", "x\"; DROP TABLE cust; --"});
    // In SQL a double quote inside a quoted name is written twice, so this is the very name given
    // to --table. Three live records and one deleted give 4, and _DELETED is 1 for the deleted
    // one.
    EXPECT_EQ(
        sqlite("out.db", "SELECT count(*), sum(_DELETED) FROM \"x\"\"; DROP TABLE cust; --\""),
        "4|1\n");
    EXPECT_EQ(sqlite("out.db", "SELECT count(*) FROM cust"), "3\n");
    // An existing table is not replaced; the database keeps what it had.
    const auto before = file_bytes(dir / "out.db");
    Outcome again = run({"export", "cust", "out.db"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("already holds a table \"cust\""), std::string::npos) << again.err;
    EXPECT_EQ(file_bytes(dir / "out.db"), before);
}

TEST_F(Sql, DumpAsSqlLoadsIntoAnotherDatabaseWithEqualValues) {
    NEED("sqlite3 -version");
    const std::string sql = ok({"dump", "cust", "--format", "sql", "--index", "names"});
    EXPECT_NE(sql.find("CREATE TABLE \"cust\" (\"CUSTNO\" VARCHAR(6), \"NAME\" VARCHAR(20), "
                       "\"BALANCE\" NUMERIC(10,2), \"SINCE\" DATE, \"ACTIVE\" BOOLEAN, "
                       "\"NOTES\" TEXT);"),
              std::string::npos)
        << sql;
    // The apostrophe is doubled, the number keeps its two decimals unquoted, and the date changes
    // from 20010203 to ISO form.
    EXPECT_NE(sql.find("VALUES ('C1', 'O''Brien', 1500.00, '2001-02-03', TRUE, 'first note');"),
              std::string::npos)
        << sql;
    EXPECT_NE(sql.find("CREATE INDEX \"cust_names\" ON \"cust\" (UPPER(\"NAME\"));"),
              std::string::npos);
    // The dump goes in on standard input, so sqlite3 has to accept it as a complete script.
    Outcome loaded = run_program("sqlite3", {"loaded.db"}, sql);
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    ok({"export", "cust", "exported.db"});
    const std::string query =
        "SELECT CUSTNO, NAME, BALANCE, quote(SINCE), quote(ACTIVE), NOTES FROM cust ORDER BY 1";
    // Both routes, SQL text and direct export, must give the same values. Sorting by CUSTNO keeps
    // the record order from mattering, and quote keeps null apart from empty.
    EXPECT_EQ(sqlite("loaded.db", query), sqlite("exported.db", query));
    // Checks a value outright, since two databases that were wrong in the same way would still
    // compare equal.
    EXPECT_EQ(sqlite("loaded.db", "SELECT NAME FROM cust WHERE CUSTNO = 'C2'"), "Say \"hi\"\n");
}

// Stored bytes as other programs leave them: numbers with a sign, leading
// zeros, an overflow mark or no digits; dates that are blank, impossible
// or all zeros; logicals in either case or unknown; text ending in NULs.
// The export binds the plain ones straight from the record image and must
// give what the general conversion gives, which `dump --format sql` uses.
TEST_F(Sql, ExportTakesOddStoredValuesAsTheDumpDoes) {
    NEED("sqlite3 -version");
    ok({"create", "odd", "T:C:6", "N:N:8:2", "I:N:5", "D:D", "L:L"});
    // T C6, N N8.2, I N5, D, L: 28 bytes after the deletion flag.
    const std::vector<std::string> records = {
        std::string("abc   " "    1.50" "  +12" "20240229" "t", 28),
        std::string("z     " "-12.5000" "  -42" "19000101" "F", 28),
        std::string("a\0\0\0\0\0" "-0001.25" "00007" "20230230" "y", 28),
        std::string("x,\"y\" " "********" "  -0 " "00000000" "?", 28),
        std::string("      " "        " "     " "        " " ", 28),
        std::string("tab\tx " "   .5   " "1 2  " "1999123 " "N", 28),
    };
    std::string csv = "T,N,I,D,L\n";
    for (size_t k = 0; k < records.size(); ++k) csv += "x,1,1,,\n";
    write_file(dir / "odd.csv", csv);
    ok({"import", "odd", "odd.csv"});
    auto bytes = file_bytes(dir / "odd.dbf");
    const size_t header = bytes[8] | bytes[9] << 8;
    for (size_t k = 0; k < records.size(); ++k) {
        ASSERT_EQ(records[k].size(), 28u);
        std::copy(records[k].begin(), records[k].end(), bytes.begin() + header + k * 29 + 1);
    }
    write_file(dir / "odd.dbf", std::string(bytes.begin(), bytes.end()));
    Outcome loaded = run_program("sqlite3", {"loaded.db"}, ok({"dump", "odd", "--format", "sql"}));
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    ok({"export", "odd", "exported.db"});
    const std::string query =
        "SELECT quote(T), quote(N), typeof(N), quote(I), typeof(I), quote(D), quote(L) FROM odd";
    const std::string exported = sqlite("exported.db", query);
    EXPECT_EQ(exported, sqlite("loaded.db", query));
    EXPECT_NE(exported.find("'abc'|1.5|real|12|integer|'2024-02-29'|1"), std::string::npos)
        << exported;
}

// ---- repair -----------------------------------------------------------------------

TEST_F(Interop, RepairMakesTheHeaderAgreeWithTheRecordsOnDisk) {
    ok({"create", "r", "NAME:C:6"});
    write_file(dir / "r.csv", "NAME\none\ntwo\nthree\n");
    ok({"import", "r", "r.csv"});
    ok({"index", "r", "rn", "NAME"});
    auto bytes = file_bytes(dir / "r.dbf");
    const size_t header = bytes[8] | bytes[9] << 8;
    const std::string intact(bytes.begin(), bytes.end());
    // A record is the deletion flag plus 6 bytes of NAME, so three take 21 bytes, and the end mark
    // adds one.
    ASSERT_EQ(bytes.size(), header + 3 * 7 + 1);

    // A crash left the count at 5, half a record and no end mark.
    std::string damaged = intact.substr(0, intact.size() - 1) + " fou";
    // The count of records starts at byte 4, low byte first, so this one byte is enough for small
    // counts. The text added above is 4 of the 7 bytes of a record: a blank flag and three
    // letters.
    damaged[4] = 5;
    write_file(dir / "r.dbf", damaged);
    // The index is named so that repair rebuilds it from the corrected table; the check further
    // down confirms it.
    Outcome r = run({"repair", "r", "rn"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("record count in the header: 5 -> 3"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("removed 4 bytes after the last complete record (an incomplete record)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("wrote the end mark after record 3"), std::string::npos);
    EXPECT_NE(r.out.find("rebuilt rn"), std::string::npos);
    auto mended = file_bytes(dir / "r.dbf");
    // Fatal, because the comparison below reads as many bytes of the intact image as the mended
    // file has.
    ASSERT_EQ(mended.size(), intact.size());
    // Apart from the date of the last update the file is as before the crash.
    EXPECT_TRUE(std::equal(mended.begin() + 4, mended.end(), intact.begin() + 4));
    EXPECT_EQ(ok({"check", "r", "rn"}), "rn: ok: every record has its key, in order\n");

    // A count short of the records on disk goes up; then nothing is left.
    damaged = std::string(mended.begin(), mended.end());
    // The opposite damage: the header claims one record while three complete ones are on disk, so
    // repair must trust the file's length and not cut it back.
    damaged[4] = 1;
    write_file(dir / "r.dbf", damaged);
    EXPECT_NE(ok({"repair", "r"}).find("record count in the header: 1 -> 3"), std::string::npos);
    const auto sound = file_bytes(dir / "R.DBF");
    // A second run on the repaired table must find no difference and write nothing.
    EXPECT_NE(ok({"repair", "r"}).find("nothing to repair; the header agrees with the 3 records"),
              std::string::npos);
    EXPECT_EQ(file_bytes(dir / "R.DBF"), sound);  // not even the date changes
}

}  // namespace
