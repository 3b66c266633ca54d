// kvdb and the code pages of tables: what a table names, the guess of the
// one its text was written in, and recoding from one code page to another.
#include <cstdlib>
#include <sstream>

#include "code_page_texts.h"
#include "kv_fixtures.h"
#include "kvdb_run.h"

namespace {

using namespace kvdb_test;

// Runs the kvdb program on small tables whose text is known and checks what it reports and what it
// leaves on disk. make_table writes the fixture texts in their real code page and then changes the
// language-driver byte, so a test can make the header silent, right or wrong about the bytes. On
// such tables the tests exercise the encoding report, its ranked guess, and recode with its dry
// run, refusal and replacement.
class CodePages : public KvdbRun {
  protected:
    // A table of the texts in the code page (name and memo), whose
    // language-driver byte then becomes `driver`.
    void make_table(const std::string &name, const kvfixture::CodePageTexts &fixture,
                    uint8_t driver) {
        Outcome c = run({"create", name, "NAME:C:60", "NOTE:M", "--codepage", fixture.code_page});
        ASSERT_EQ(c.status, 0) << c.err;
        std::string csv = "NAME,NOTE\n";
        // Each text goes into both NAME and NOTE, so every check covers the table file and the
        // memo file alike.
        for (const std::string &text : fixture.texts) csv += "\"" + text + "\",\"" + text + "\"\n";
        write_file(dir / "rows.csv", csv);
        Outcome i = run({"import", name, "rows.csv"});
        ASSERT_EQ(i.status, 0) << i.err;
        // Done last, because the import must still see the true code page to encode the rows.
        // Afterwards only the header's claim differs; the text bytes stay.
        set_driver(name, driver);
    }
    void set_driver(const std::string &name, uint8_t driver) {
        std::vector<uint8_t> bytes = file_bytes(dir / (name + ".dbf"));
        // Byte 29 of a DBF header is the language driver; 0 means that none is named.
        bytes[29] = driver;
        kvfixture::write_file((dir / (name + ".dbf")).string(), bytes);
    }
    // The code page on the line of rank `rank` of a guess.
    static std::string ranked(const std::string &out, int rank) {
        std::istringstream lines(out);
        std::string line;
        while (std::getline(lines, line)) {
            // A rank line starts with two blanks, then the rank and the code page, so "     1
            // CP866 ..." gives "CP866" for rank 1. The test on the blanks and the length keeps
            // other lines that begin with a number from matching.
            std::istringstream words(line);
            std::string first, page;
            if (words >> first >> page && first == std::to_string(rank) && line.size() > 8 &&
                line.compare(0, 2, "  ") == 0)
                return page;
        }
        return "";
    }
};

TEST_F(CodePages, TheGuessRanksTheCodePageTheTextWasWrittenInFirst) {
    int n = 0;
    for (const auto &fixture : kvfixture::code_page_texts()) {
        // Half of the tables name no code page, half name a wrong one.
        const std::string name = "t" + std::to_string(n);
        const bool no_driver = n++ % 2 == 0;
        // 0x03 names WINDOWS-1252 and 0x65 names CP866, so the byte never names the fixture's own
        // code page. The guess therefore has to come from the text, not from the header.
        const uint8_t wrong = std::string(fixture.code_page) == "WINDOWS-1252" ? 0x65 : 0x03;
        make_table(name, fixture, no_driver ? 0 : wrong);
        Outcome r = run({"encoding", name, "--guess"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ranked(r.out, 1), fixture.code_page) << r.out;
        EXPECT_NE(r.out.find(no_driver ? "names no code page" : "(in use)"), std::string::npos)
            << r.out;
        // The first candidate's sample is one of the texts, read right.
        const std::string first = r.out.substr(r.out.find("     1  "));
        // Only the line of rank 1 is searched; a text read right by a lower candidate must not
        // count.
        const std::string sample = first.substr(0, first.find('\n'));
        bool read_right = false;
        for (const std::string &text : fixture.texts)
            read_right = read_right || sample.find(text) != std::string::npos;
        EXPECT_TRUE(read_right) << sample;
    }
}

TEST_F(CodePages, EncodingSaysWhatEachSourceNames) {
    // The header and the .cpg file disagree on purpose. Both must be listed, and the language
    // driver must win: CP866 is in use although T.CPG says UTF-8.
    make_table("t", kvfixture::code_page_texts()[2], 0x65);
    write_file(dir / "T.CPG", "UTF-8\n");
    Outcome r = run({"encoding", "t"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("byte 29): 0x65 = CP866"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("T.CPG = UTF-8"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("in use: CP866 (language driver 0x65)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("rank"), std::string::npos) << "no guess without --guess";

    // An ASCII-only table: every candidate reads it alike.
    ASSERT_EQ(run({"create", "plain", "NAME:C:10"}).status, 0);
    write_file(dir / "p.csv", "NAME\nSmith\n");
    ASSERT_EQ(run({"import", "plain", "p.csv"}).status, 0);
    r = run({"encoding", "plain", "--guess"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("is ASCII"), std::string::npos) << r.out;
}

// Throws on an unknown name, so that a misspelled code page fails the test instead of passing with
// the wrong texts.
const kvfixture::CodePageTexts &fixture_of(const std::string &code_page) {
    for (const auto &f : kvfixture::code_page_texts())
        if (code_page == f.code_page) return f;
    throw std::runtime_error("no fixture in " + code_page);
}

TEST_F(CodePages, RecodeKeepsEveryCharacterAndEveryIndex) {
    // The dbfread module is optional. Without it the comparison of the texts is skipped, while the
    // checks through kvdb itself still run.
    const bool dbfread = std::system("/usr/bin/python3 -c 'import dbfread' >/dev/null 2>&1") == 0;
    const struct {
        // The third name is the one Python's codecs use for the target code page.
        const char *from, *to, *python;
    } pairs[] = {
        {"CP850", "WINDOWS-1252", "cp1252"},
        {"CP866", "WINDOWS-1251", "cp1251"},
        {"WINDOWS-1251", "CP866", "cp866"},
        {"WINDOWS-1250", "CP852", "cp852"},
        {"WINDOWS-1252", "UTF-8", "utf-8"},
    };
    for (const auto &pair : pairs) {
        // All pairs share one directory. A t.cpg left by the previous pair could otherwise name a
        // code page for the new table; removing a file that is not there is no error.
        for (const char *name : {"t.dbf", "t.dbt", "t.cpg", "byname.ntx"})
            std::filesystem::remove(dir / name);
        const auto &fixture = fixture_of(pair.from);
        make_table("t", fixture, 0);  // byte 29 lost: --from names it
        // The table names no code page at this point, so the index command has to be told which
        // one its keys are in.
        ASSERT_EQ(run({"index", "t", "byname", "NAME", "--encoding", pair.from}).status, 0);

        const auto before = file_bytes(dir / "t.dbf");
        Outcome dry = run({"recode", "t", "byname", "--from", pair.from, "--to", pair.to, "--dry-run"});
        ASSERT_EQ(dry.status, 0) << dry.out << dry.err;
        EXPECT_NE(dry.out.find("would change"), std::string::npos) << dry.out;
        EXPECT_EQ(file_bytes(dir / "t.dbf"), before) << "a dry run writes nothing";

        Outcome r = run({"recode", "t", "byname", "--from", pair.from, "--to", pair.to});
        ASSERT_EQ(r.status, 0) << pair.to << ": " << r.out << r.err;
        EXPECT_NE(r.out.find("rebuilt byname"), std::string::npos) << r.out;
        Outcome check = run({"check", "t", "byname"});
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "t.dbf.kvj"));
        Outcome enc = run({"encoding", "t"});
        // The table named no code page before, and --from and --to held only for that one run, so
        // this shows that recode recorded the target with the table.
        EXPECT_NE(enc.out.find(std::string("in use: ") + pair.to), std::string::npos) << enc.out;

        std::string expected;
        for (const std::string &text : fixture.texts) expected += text + "|" + text + "\n";
        // Reads the result with a separate DBF reader, so that a mistake kvdb made alike in
        // writing and in reading would still show.
        if (dbfread) {
            write_file(dir / "read.py", std::string("import dbfread\n") +
                                            "for r in dbfread.DBF('t.dbf', encoding='" +
                                            pair.python + "'):\n" +
                                            "    print(r['NAME'] + '|' + r['NOTE'])\n");
            Outcome p = run_program("/usr/bin/python3", {"read.py"});
            EXPECT_EQ(p.status, 0) << p.err;
            EXPECT_EQ(p.out, expected) << pair.from << " -> " << pair.to;
        }
    }
}

TEST_F(CodePages, RecodeRefusesACharacterTheTargetLacksAndChangesNothing) {
    make_table("t", fixture_of("CP437"), 0x01);
    ASSERT_EQ(run({"index", "t", "byname", "NAME"}).status, 0);
    const auto table_before = file_bytes(dir / "t.dbf");
    const auto memo_before = file_bytes(dir / "t.dbt");
    const auto index_before = file_bytes(dir / "byname.ntx");
    Outcome r = run({"recode", "t", "byname", "--to", "1252"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("record 2, field NAME: the character 'Ω' (U+03A9) has no place in the "
                         "code page WINDOWS-1252"),
              std::string::npos)
        << r.out;
    // The list goes on after the first bad character: record 5 is reported along with record 2.
    // Two records with the text in two fields each make the 4 texts of the summary.
    EXPECT_NE(r.out.find("record 5, field NOTE: the character 'α'"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("4 texts cannot be carried from CP437 into WINDOWS-1252; nothing was "
                         "written"),
              std::string::npos)
        << r.err;
    // Table, memo and index are compared byte for byte, since a refusal halfway through would
    // leave them in different code pages.
    EXPECT_EQ(file_bytes(dir / "t.dbf"), table_before);
    EXPECT_EQ(file_bytes(dir / "t.dbt"), memo_before);
    EXPECT_EQ(file_bytes(dir / "byname.ntx"), index_before);

    // With a replacement the characters the target lacks become it.
    r = run({"recode", "t", "byname", "--to", "1252", "--replace-with", "?"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("(4 characters replaced)"), std::string::npos) << r.out;
    // Only Ω and α turn into '?'. The characters ¢, ¥, ±, ½ and the accented letters exist in both
    // code pages and must survive, although their byte values differ.
    EXPECT_EQ(run({"dump", "t", "--format", "csv", "--fields", "NAME"}).out,
              "NAME\r\nPreis 50¢ oder 100¥\r\nWiderstand 10? ±5%\r\nCafé Müller\r\n"
              "Größe ½ Zoll\r\n?-Strahlung\r\n");
    // The replaced names change the keys, so the index must have been rebuilt to agree with the
    // table.
    EXPECT_EQ(run({"check", "t", "byname"}).status, 0);
}

}  // namespace
