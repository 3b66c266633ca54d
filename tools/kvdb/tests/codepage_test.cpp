// kvdb and the code pages of tables: what a table names, the guess of the
// one its text was written in, and recoding from one code page to another.
#include <sstream>

#include "code_page_texts.h"
#include "kv_fixtures.h"
#include "kvdb_run.h"

namespace {

using namespace kvdb_test;

class CodePages : public KvdbRun {
  protected:
    // A table of the texts in the code page (name and memo), whose
    // language-driver byte then becomes `driver`.
    void make_table(const std::string &name, const kvfixture::CodePageTexts &fixture,
                    uint8_t driver) {
        Outcome c = run({"create", name, "NAME:C:60", "NOTE:M", "--codepage", fixture.code_page});
        ASSERT_EQ(c.status, 0) << c.err;
        std::string csv = "NAME,NOTE\n";
        for (const std::string &text : fixture.texts) csv += "\"" + text + "\",\"" + text + "\"\n";
        write_file(dir / "rows.csv", csv);
        Outcome i = run({"import", name, "rows.csv"});
        ASSERT_EQ(i.status, 0) << i.err;
        set_driver(name, driver);
    }
    void set_driver(const std::string &name, uint8_t driver) {
        std::vector<uint8_t> bytes = file_bytes(dir / (name + ".dbf"));
        bytes[29] = driver;
        kvfixture::write_file((dir / (name + ".dbf")).string(), bytes);
    }
    // The code page on the line of rank `rank` of a guess.
    static std::string ranked(const std::string &out, int rank) {
        std::istringstream lines(out);
        std::string line;
        while (std::getline(lines, line)) {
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
        const uint8_t wrong = std::string(fixture.code_page) == "WINDOWS-1252" ? 0x65 : 0x03;
        make_table(name, fixture, no_driver ? 0 : wrong);
        Outcome r = run({"encoding", name, "--guess"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ranked(r.out, 1), fixture.code_page) << r.out;
        EXPECT_NE(r.out.find(no_driver ? "names no code page" : "(in use)"), std::string::npos)
            << r.out;
        // The first candidate's sample is one of the texts, read right.
        const std::string first = r.out.substr(r.out.find("     1  "));
        const std::string sample = first.substr(0, first.find('\n'));
        bool read_right = false;
        for (const std::string &text : fixture.texts)
            read_right = read_right || sample.find(text) != std::string::npos;
        EXPECT_TRUE(read_right) << sample;
    }
}

TEST_F(CodePages, EncodingSaysWhatEachSourceNames) {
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

}  // namespace
