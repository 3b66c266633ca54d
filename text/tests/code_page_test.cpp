// Tests of the code-page library: names, driver bytes, .cpg files, the
// conversions both ways and display widths.
#include "code_page.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "kv_fixtures.h"
#include "kvengine.h"

namespace {

using namespace kv::text;
namespace fs = std::filesystem;

// Pins the code-page library to literal expected values: names and driver bytes first, then
// conversions, then the choice of a table's code page, then display widths. The conversion tests
// share one pattern, in which from_utf8 fills an Unencodable whose offset, character and wording
// are compared. The two table tests write real files into a fresh mkdtemp directory under /tmp and
// remove it at the end. The second of them also opens its tables in the engine, so d4initialize
// comes before the first d4use and d4close_all before the directory goes.
TEST(CodePageNames, UsersSpellingsBecomeIconvNames) {
    // LDID/ takes a decimal driver byte: 87 is 0x57, which the next test maps to WINDOWS-1252 as
    // well. 28591 is the Windows number of ISO-8859-1. An unknown or empty name gives an empty
    // string, the result cmd_recode tests for.
    const struct {
        const char *given, *wanted;
    } cases[] = {
        {"cp850", "CP850"},
        {"850", "CP850"},
        {"1252", "WINDOWS-1252"},
        {"CP1252", "WINDOWS-1252"},
        {"windows-1251", "WINDOWS-1251"},
        {"ANSI 1252", "WINDOWS-1252"},
        {" utf8\r\n", "UTF-8"},
        {"LDID/87", "WINDOWS-1252"},
        {"LDID/2", "CP850"},
        {"ISO-8859-1", "ISO-8859-1"},
        {"28591", "ISO-8859-1"},
        {"KLINGON", ""},
        {"", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(canonical_name(c.given), c.wanted) << c.given;
}

TEST(CodePageNames, DriverBytesBothWays) {
    EXPECT_EQ(code_page_of_driver(0x01), "CP437");
    EXPECT_EQ(code_page_of_driver(0x02), "CP850");
    // Two bytes stand for WINDOWS-1252, 0x03 and 0x57, but the way back gives 0x03, so a byte read
    // from a table need not be the one written again.
    EXPECT_EQ(code_page_of_driver(0x03), "WINDOWS-1252");
    EXPECT_EQ(code_page_of_driver(0x57), "WINDOWS-1252");
    EXPECT_EQ(code_page_of_driver(0xC9), "WINDOWS-1251");
    EXPECT_EQ(code_page_of_driver(0x00), "");
    EXPECT_EQ(code_page_of_driver(0xFF), "");
    EXPECT_EQ(driver_of_code_page("cp437"), 0x01);
    EXPECT_EQ(driver_of_code_page("850"), 0x02);
    EXPECT_EQ(driver_of_code_page("windows-1252"), 0x03);
    // 0x00 means that no driver byte names the code page; for such a page cmd_recode writes a .cpg
    // file.
    EXPECT_EQ(driver_of_code_page("UTF-8"), 0x00);
    // Every byte written for a code page reads back as that code page.
    for (const char *name : {"CP437", "CP850", "CP852", "CP866", "WINDOWS-1250", "WINDOWS-1253"})
        EXPECT_EQ(code_page_of_driver(driver_of_code_page(name)), name);
}

TEST(CodePageConversion, BytesToUtf8AndBack) {
    // The last text is split into two literals because a hex escape takes in as many hex digits as
    // follow: the e after \x9f would otherwise become part of the number.
    const struct {
        const char *code_page;
        std::string bytes;
        const char *utf8;
    } cases[] = {
        {"CP437", "M\x81ller \x9a\xe1", "Müller Üß"},
        {"CP850", "\x85t\x82 \x9d", "àté Ø"},
        {"WINDOWS-1252", "Caf\xe9 \x80\x96", "Café €–"},
        {"WINDOWS-1251", "\xcf\xf0\xe8", "При"},
        {"UTF-8",
         "Stra\xc3\x9f"
         "e",
         "Straße"},
    };
    for (const auto &c : cases) {
        CodePage cp(c.code_page);
        EXPECT_EQ(cp.to_utf8(c.bytes), c.utf8) << c.code_page;
        Unencodable problem;
        auto back = cp.from_utf8(c.utf8, &problem);
        // ASSERT leaves the test here, so the dereference below is not reached with an empty
        // optional.
        ASSERT_TRUE(back.has_value()) << c.code_page << ": " << problem.describe(c.code_page);
        EXPECT_EQ(*back, c.bytes) << c.code_page;
    }
}

TEST(CodePageConversion, WhatTheCodePageCannotHoldIsNamed) {
    CodePage cp437("CP437");
    Unencodable problem;
    EXPECT_FALSE(cp437.from_utf8("ab€c", &problem).has_value());
    // The offset counts bytes of the UTF-8 input from 0: a and b take 0 and 1, so the euro sign
    // starts at 2.
    EXPECT_EQ(problem.offset, 2u);
    EXPECT_EQ(problem.character, "€");
    EXPECT_EQ(problem.code_point, 0x20ACu);
    EXPECT_EQ(problem.describe("CP437"),
              "the character '€' (U+20AC) has no place in the code page CP437");
    // Input that is not UTF-8 at all is refused, not taken as bytes.
    CodePage cp1252("WINDOWS-1252");
    // 0xE9 would be é in WINDOWS-1252, but in UTF-8 it opens a three-byte sequence and a t cannot
    // continue one. The offset is 3, after the bytes of "ok ".
    EXPECT_FALSE(cp1252.from_utf8("ok \xe9t\xe9", &problem).has_value());
    EXPECT_EQ(problem.offset, 3u);
    EXPECT_EQ(problem.describe("WINDOWS-1252"), "the text is not valid UTF-8");
    CodePage utf8("UTF-8");
    // The bytes would decode to U+D800. UTF-8 input is checked even when the target is UTF-8 too,
    // instead of being passed through.
    EXPECT_FALSE(utf8.from_utf8("\xed\xa0\x80", &problem).has_value());  // a surrogate
    // A byte the code page leaves undefined reads as the replacement mark.
    EXPECT_EQ(cp1252.to_utf8("a\x81z"), "a\xEF\xBF\xBDz");
}

TEST(CodePageOfTable, OptionThenDriverThenCpgThenFallback) {
    char templ[] = "/tmp/kvtext-test-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    const fs::path dir = templ;
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // the look-up reads the file.
    auto write = [&](const fs::path &path, const std::string &bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    };
    kvfixture::Table header;  // a table of no fields and no records
    header.language_driver = 0x02;
    kvfixture::write_file((dir / "T.DBF").string(), kvfixture::dbf_bytes(header));
    const std::string table = (dir / "t.dbf").string();  // found in any case

    TableCodePage by_driver = code_page_of_table(table, "");
    EXPECT_EQ(by_driver.name, "CP850");
    EXPECT_EQ(by_driver.source, Source::driver);
    EXPECT_EQ(by_driver.driver, 0x02);
    // The header still says 0x02, so this shows that a given option outranks the driver byte.
    EXPECT_EQ(code_page_of_table(table, "CP437").source, Source::option);

    // With a driver byte of 0 the header names nothing, and the look-up goes on to the .cpg file.
    header.language_driver = 0;
    kvfixture::write_file((dir / "T.DBF").string(), kvfixture::dbf_bytes(header));
    write(dir / "T.CPG", "ANSI 1251\n");
    TableCodePage by_cpg = code_page_of_table(table, "");
    EXPECT_EQ(by_cpg.name, "WINDOWS-1251");
    EXPECT_EQ(by_cpg.source, Source::cpg_file);
    // The path comes back in the spelling on disk, although the table was given as t.dbf.
    EXPECT_EQ(fs::path(by_cpg.cpg_path).filename(), "T.CPG");

    // A .cpg file with an unknown name does not stop the look-up: it falls through to the third
    // argument.
    write(dir / "T.CPG", "no such page");
    TableCodePage by_fallback = code_page_of_table(table, "", "cp437");
    EXPECT_EQ(by_fallback.name, "CP437");
    EXPECT_EQ(by_fallback.source, Source::fallback);
    EXPECT_EQ(code_page_of_table((dir / "missing.dbf").string(), "").name, kDefaultCodePage);
    fs::remove_all(dir);
}

// Two tables whose names differ only in case: the engine and the code-page
// look-up take the same one for any other spelling (the exact spelling
// first, else the first in byte order), and each exact spelling its own.
TEST(CodePageOfTable, TwoNamesDifferingInCaseFindOneRule) {
    char templ[] = "/tmp/kvtext-test-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    const fs::path dir = templ;
    kvfixture::Table upper;
    upper.fields = {{"NAME", 'C', 4, 0}};
    // The first character of a record is its deletion flag, a blank for a live record; the four
    // after it fill NAME.
    upper.records = {" AAAA", " BBBB"};
    upper.language_driver = 0x65;  // CP866
    kvfixture::write_file((dir / "CUST.DBF").string(), kvfixture::dbf_bytes(upper));
    kvfixture::Table lower = upper;
    lower.records = {" CCCC"};
    lower.language_driver = 0x03;  // Windows-1252
    kvfixture::write_file((dir / "cust.dbf").string(), kvfixture::dbf_bytes(lower));

    // U (0x55) sorts before u (0x75), so CUST.DBF is the first match for a mixed spelling. The
    // record counts, 2 and 1, tell which file the engine opened.
    struct Case {
        const char *spelling;
        const char *code_page;
        int32_t records;
    } cases[] = {{"Cust.dbf", "CP866", 2}, {"CUST.dbf", "CP866", 2},
                 {"CUST.DBF", "CP866", 2}, {"cust.dbf", "WINDOWS-1252", 1}};
    d4initialize(4, 4, 4, 8, 32768L);
    for (const Case &c : cases) {
        const std::string path = (dir / c.spelling).string();
        EXPECT_EQ(code_page_of_table(path, "").name, c.code_page) << c.spelling;
        const int16_t ref = d4use(path.c_str());
        ASSERT_GE(ref, 0) << c.spelling;
        EXPECT_EQ(d4reccount(), c.records) << c.spelling;
        d4close();
        int16_t several = 0;
        char found[4096];
        ASSERT_GT(u4name_on_disk(path.c_str(), found, sizeof found, &several), 0);
        const std::string spelling = c.spelling;
        EXPECT_EQ(several, spelling == "CUST.DBF" || spelling == "cust.dbf" ? 0 : 1) << spelling;
    }
    char small[8];
    // The directory's path alone is longer than 8 bytes, so the result is -1 and not a shortened
    // path.
    EXPECT_EQ(u4name_on_disk((dir / "cust.dbf").c_str(), small, sizeof small, nullptr), -1);
    d4close_all();
    fs::remove_all(dir);
}

TEST(Utf8Text, WidthsFittingAndMarks) {
    EXPECT_EQ(display_width("abc"), 3u);
    EXPECT_EQ(display_width("Müller"), 6u);
    EXPECT_EQ(display_width("e\xcc\x81"), 1u);  // e and a combining acute
    EXPECT_EQ(display_width("日本"), 4u);
    EXPECT_EQ(fit_width("Müller", 3), "Mül");
    // A wide character is not split: two take 4 columns and a third would need 6, so the text ends
    // at 4 of the 5.
    EXPECT_EQ(fit_width("日本語", 5), "日本");
    EXPECT_EQ(fit_width("ab", 5), "ab");
    EXPECT_EQ(byte_order_mark("\xEF\xBB\xBFNAME"), 3u);
    EXPECT_EQ(byte_order_mark("NAME"), 0u);
    EXPECT_TRUE(valid_utf8("Straße"));
    EXPECT_FALSE(valid_utf8("\xc0\xaf"));  // overlong
}

}  // namespace
