// KV.INI reading and writing, the password hash and the code pages at the
// edge of the screen.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "kv_test_support.h"
#include "platform/ini_file.h"
#include "platform/password_hash.h"
#include "platform/screen_fit.h"
#include "platform/text_codec.h"

namespace kv::app {
namespace {

class SettingsTest : public kvtest::EngineTest {
  protected:
    std::string ini_path() const { return path("conf/KV.INI"); }
    void write(const std::string &text) {
        std::filesystem::create_directories(dir / "conf");
        std::ofstream(ini_path(), std::ios::binary) << text;
    }
    std::string read() const {
        std::ifstream in(ini_path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(SettingsTest, ReadsLikeAProfileFile) {
    write(
        "; placement\r\n[kvsize]\r\nX = "
        "12\r\ncx=640px\r\nbad=wide\r\n\r\n[KVPATH]\r\npath=/data/kv\r\n"
        "path=/second\r\n");
    const IniFile ini(ini_path());
    struct Case {
        const char *section, *key, *fallback, *want;
    } cases[] = {
        {"KVSIZE", "x", "-", "12"},
        {"KvSize", "CX", "-", "640px"},
        {"KVPATH", "path", "-", "/data/kv"},  // the first entry wins
        {"KVPATH", "missing", "dflt", "dflt"},
        {"NOSECTION", "x", "dflt", "dflt"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ini.get(c.section, c.key, c.fallback), c.want) << c.section << "." << c.key;
    EXPECT_EQ(ini.get_int("KVSIZE", "x", 5), 12);
    EXPECT_EQ(ini.get_int("KVSIZE", "cx", 5), 640);  // the leading number
    EXPECT_EQ(ini.get_int("KVSIZE", "bad", 5), 5);
    EXPECT_EQ(ini.get_int("KVSIZE", "absent", -7), -7);
    EXPECT_EQ(IniFile(path("nothing/here.ini")).get("A", "b", "none"), "none");
}

TEST_F(SettingsTest, SetKeepsWhatItDoesNotTouchAndSavesAtomically) {
    write("; my notes\n[KVSIZE]\nx=1\n\n[Other]\nkeep=me\n");
    IniFile ini(ini_path());
    ini.set("kvsize", "X", "3");
    ini.set("KVSIZE", "y", "4");
    ini.set("KVPASS", "pword", "line\nbreak");
    ASSERT_TRUE(ini.save());
    EXPECT_EQ(read(),
              "; my notes\n[KVSIZE]\nx=3\ny=4\n\n[Other]\nkeep=me\n\n[KVPASS]\npword=line break\n");
    const IniFile again(ini_path());
    EXPECT_EQ(again.get("KVSIZE", "y", ""), "4");
    EXPECT_EQ(again.get("KVPASS", "pword", ""), "line break");
    // No temporary file is left beside it.
    int files = 0;
    for (auto &e : std::filesystem::directory_iterator(dir / "conf")) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

TEST_F(SettingsTest, SaveCreatesTheDirectoryAndFailsCleanlyWhereItCannot) {
    IniFile fresh(path("a/b/KV.INI"));
    fresh.set("KVPATH", "path", "/x");
    EXPECT_TRUE(fresh.save());
    EXPECT_EQ(IniFile(path("a/b/KV.INI")).get("KVPATH", "path", ""), "/x");
    std::ofstream(path("plainfile")) << "x";
    IniFile blocked(path("plainfile/KV.INI"));  // a file where the directory should be
    blocked.set("A", "b", "c");
    EXPECT_FALSE(blocked.save());
}

mode_t mode_of(const std::string &file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The settings hold the password hash: a new file is the user's alone,
// whatever the umask; a file the user set to a private mode keeps it, and one
// that others may read is made 0600 at the save, with a note for the user.
TEST_F(SettingsTest, ANewFileIsPrivateAndARewrittenOneKeepsItsMode) {
    const mode_t old_umask = ::umask(0);
    IniFile fresh(ini_path());
    fresh.set("KVPASS", "pword", "hash");
    ASSERT_TRUE(fresh.save());
    EXPECT_EQ(mode_of(ini_path()), 0600u);
    EXPECT_EQ(mode_of(path("conf")), 0700u);
    for (mode_t chosen : {0600u, 0640u, 0400u, 0644u, 0604u}) {
        SCOPED_TRACE(chosen);
        ASSERT_EQ(::chmod(ini_path().c_str(), chosen), 0);
        IniFile again(ini_path());
        again.set("KVSIZE", "x", std::to_string(chosen));
        ASSERT_TRUE(again.save());
        const bool loose = (chosen & 077) != 0;
        EXPECT_EQ(mode_of(ini_path()), loose ? 0600u : chosen);
        EXPECT_EQ(again.permissions_note().empty(), !loose);
        if (loose) EXPECT_NE(again.permissions_note().find(ini_path()), std::string::npos);
        EXPECT_EQ(IniFile(ini_path()).get("KVSIZE", "x", ""), std::to_string(chosen));
    }
    ::umask(old_umask);
}

// Links planted beside the settings, under the name a save might have used
// for its temporary file, are neither followed nor removed.
TEST_F(SettingsTest, APlantedLinkIsLeftUntouched) {
    write("[KVPATH]\npath=/old\n");
    std::ofstream(path("victim")) << "precious";
    for (const std::string &name :
         {"KV.INI.tmp" + std::to_string(::getpid()), std::string("KV.INI.tmp")})
        std::filesystem::create_symlink(path("victim"), dir / "conf" / name);
    IniFile ini(ini_path());
    ini.set("KVPATH", "path", "/new");
    ASSERT_TRUE(ini.save());
    EXPECT_EQ(IniFile(ini_path()).get("KVPATH", "path", ""), "/new");
    std::ifstream in(path("victim"));
    std::string victim((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(victim, "precious");
    int links = 0;
    for (auto &e : std::filesystem::directory_iterator(dir / "conf")) links += e.is_symlink();
    EXPECT_EQ(links, 2);
}

// A settings path that names no regular file, or a file larger than a
// settings file can be, is refused with a reason and never written.
TEST_F(SettingsTest, APathThatIsNoSettingsFileIsRefused) {
    std::filesystem::create_directories(dir / "adir");
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    std::ofstream(path("huge")) << std::string(IniFile::kSizeLimit + 1, 'x');
    struct Case {
        std::string file;
        const char *reason;
    } cases[] = {
        {path("adir"), "is not a regular file"},
        {path("fifo"), "is not a regular file"},  // and start-up does not hang on it
        {"/dev/zero", "is not a regular file"},
        {path("huge"), "larger than a settings file can be"},
    };
    for (const Case &c : cases) {
        IniFile ini(c.file);
        EXPECT_NE(ini.error().find(c.reason), std::string::npos) << c.file << ": " << ini.error();
        EXPECT_EQ(ini.get("KVPATH", "path", "none"), "none");
        ini.set("KVPATH", "path", "/x");
        EXPECT_FALSE(ini.save()) << c.file;
    }
    EXPECT_EQ(std::filesystem::file_size(path("huge")),
              static_cast<uintmax_t>(IniFile::kSizeLimit + 1));
    EXPECT_TRUE(std::filesystem::is_fifo(path("fifo")));
    EXPECT_EQ(IniFile(path("missing.ini")).error(), "");
}

// Only the three sections of Korvane's settings (with comments and blank
// lines) make a file a Korvane settings file; --setup refuses any other.
TEST_F(SettingsTest, AKorvaneSettingsFileHoldsOnlyItsSections) {
    struct Case {
        const char *text;
        bool korvane;
    } cases[] = {
        {"", true},
        {"; comment\n\n[KVSIZE]\nx=1\n[kvpass]\npword=h\n[KVPath]\npath=/d\n", true},
        {"[mysql]\nuser=root\n", false},
        {"user=root\n[KVPATH]\npath=/d\n", false},
        {"[KVPATH]\npath=/d\nnot an entry\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        write(c.text);
        EXPECT_EQ(IniFile(ini_path()).korvane_settings(), c.korvane);
    }
    EXPECT_TRUE(IniFile(path("missing.ini")).korvane_settings());
}

// A home directory that is not set, not absolute or not a directory is
// named as the reason to stop.
TEST(HomeDirectory, AnUnusableHomeIsNamed) {
    const char *saved = std::getenv("HOME");
    const std::string keep = saved ? saved : "";
    EXPECT_EQ(IniFile::home_problem(), "");
    for (const char *home : {"", "relative/dir", "/nonexistent/korvane-home"}) {
        setenv("HOME", home, 1);
        EXPECT_FALSE(IniFile::home_problem().empty()) << home;
    }
    unsetenv("HOME");
    EXPECT_NE(IniFile::home_problem().find("HOME is not set"), std::string::npos);
    if (saved) setenv("HOME", keep.c_str(), 1);
}

TEST_F(SettingsTest, DefaultPathFollowsTheEnvironment) {
    const char *saved_ini = std::getenv("KORVANE_INI");
    const char *saved_xdg = std::getenv("XDG_CONFIG_HOME");
    const std::string keep_ini = saved_ini ? saved_ini : "", keep_xdg = saved_xdg ? saved_xdg : "";
    setenv("KORVANE_INI", "/some/where/KV.INI", 1);
    EXPECT_EQ(IniFile::default_path(), "/some/where/KV.INI");
    unsetenv("KORVANE_INI");
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(IniFile::default_path(), "/cfg/korvane/KV.INI");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(IniFile::default_path(),
              std::string(std::getenv("HOME")) + "/.config/korvane/KV.INI");
    if (saved_ini) setenv("KORVANE_INI", keep_ini.c_str(), 1);
    if (saved_xdg) setenv("XDG_CONFIG_HOME", keep_xdg.c_str(), 1);
}

TEST(PasswordHash, IsSaltedAndComparesWithoutRegardToCase) {
    const std::string a = hash_password("Secret1");
    const std::string b = hash_password("secret1");
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b);  // salted
    EXPECT_EQ(a.find("ecret"), std::string::npos);
    struct Case {
        const char *typed;
        bool ok;
    } cases[] = {{"secret1", true}, {"SECRET1", true},   {"sEcReT1", true},
                 {"secret", false}, {"secret12", false}, {"", false}};
    for (const Case &c : cases) {
        EXPECT_EQ(verify_password(a, c.typed), c.ok) << c.typed;
        EXPECT_EQ(verify_password(b, c.typed), c.ok) << c.typed;
    }
    EXPECT_TRUE(verify_password(hash_password("ÄBC"), "äbc"));
    EXPECT_FALSE(verify_password("", "secret1"));
    EXPECT_FALSE(verify_password("not a hash", "secret1"));
    EXPECT_FALSE(verify_password(std::string(300, '$'), "secret1"));
}

TEST(TextCodec, DecodesAndEncodesTheCodePages) {
    struct Case {
        const char *codepage;
        std::string bytes;
        const char *utf8;
    } cases[] = {
        {"WINDOWS-1252", "Caf\xE9 \x80", "Café €"}, {"CP437", "\x84\x94\x81 \xE1", "äöü ß"},
        {"CP850", "\x8E\x99\x9A", "ÄÖÜ"},           {"WINDOWS-1251", "\xCF\xF0\xE8", "При"},
        {"CP866", "\x8F\xE0\xA8", "При"},           {"WINDOWS-1250", "\x8A\x9E", "Šž"},
    };
    for (const Case &c : cases) {
        const TextCodec codec(c.codepage);
        EXPECT_EQ(codec.codepage(), c.codepage);
        EXPECT_EQ(codec.decode(c.bytes), c.utf8) << c.codepage;
        EXPECT_EQ(codec.encode(c.utf8), c.bytes) << c.codepage;
    }
    const TextCodec cp1252("WINDOWS-1252");
    // Bytes the code page leaves undefined and characters it cannot hold.
    EXPECT_EQ(cp1252.decode("a\x81z"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(cp1252.encode("aПz€"), "a?z\x80");
    EXPECT_EQ(cp1252.decode(std::string("a\0b", 3)), std::string("a\0b", 3));
    // Bytes that are not UTF-8 cannot be written as anything but '?'.
    EXPECT_EQ(cp1252.encode("a\xFFz"), "a?z");
    EXPECT_EQ(cp1252.decode_char(0xE9), U'\u00E9');
    // What is stored is converted exactly or refused with the character.
    std::string problem;
    EXPECT_EQ(cp1252.encode_exactly("Café €", &problem),
              std::optional<std::string>("Caf\xE9 \x80"));
    EXPECT_EQ(cp1252.encode_exactly("aПz", &problem), std::nullopt);
    EXPECT_EQ(problem, "the character 'П' (U+041F) has no place in the code page WINDOWS-1252");
    EXPECT_EQ(TextCodec("NO-SUCH-CODEPAGE").codepage(), kDefaultCodepage);
}

TEST_F(SettingsTest, CodePageComesFromTheLanguageDriverElseTheSetting) {
    struct Case {
        uint8_t driver;
        const char *want;
    } cases[] = {{0x00, "FALLBACK"},     {0x01, "CP437"},        {0x02, "CP850"},
                 {0x03, "WINDOWS-1252"}, {0x57, "WINDOWS-1252"}, {0x64, "CP852"},
                 {0x65, "CP866"},        {0xC9, "WINDOWS-1251"}, {0xEE, "FALLBACK"}};
    for (const Case &c : cases) {
        kvfixture::Table table;  // no fields, no records
        table.language_driver = c.driver;
        kvtest::write_bytes(path("t.dbf"), kvfixture::dbf_bytes(table));
        const std::string want = std::string(c.want) == "FALLBACK" ? "CP850" : c.want;
        EXPECT_EQ(codepage_of_table(path("t.dbf"), "CP850"), want) << int(c.driver);
    }
    // Without a language driver a .cpg file beside the table names it.
    kvtest::write_bytes(path("t.dbf"), kvfixture::dbf_bytes({}));
    const std::string cpg = "ANSI 1251\r\n";
    kvtest::write_bytes(path("T.CPG"), std::vector<uint8_t>(cpg.begin(), cpg.end()));
    EXPECT_EQ(codepage_of_table(path("t.dbf"), "CP850"), "WINDOWS-1251");
    kvtest::write_bytes(path("short.dbf"), {0x03, 0x01});
    EXPECT_EQ(codepage_of_table(path("short.dbf"), "CP850"), "CP850");
    EXPECT_EQ(codepage_of_table(path("missing.dbf"), "CP850"), "CP850");

    write("[KVPATH]\ncodepage=CP437\n");
    EXPECT_EQ(configured_codepage(IniFile(ini_path())), "CP437");
    write("[KVPATH]\ncodepage=KLINGON\n");
    EXPECT_EQ(configured_codepage(IniFile(ini_path())), kDefaultCodepage);
    write("");
    EXPECT_EQ(configured_codepage(IniFile(ini_path())), kDefaultCodepage);
}

}  // namespace
// Windows are moved, and shrunk when they must be, into the screen's area:
// here a small screen of 640 x 480 whose free area starts below a panel.
TEST(ScreenFit, WindowsLieWhollyOnTheScreen) {
    const ScreenRect screen{0, 24, 640, 456};
    struct Case {
        ScreenRect window, want;
    } cases[] = {
        {{100, 100, 300, 200}, {100, 100, 300, 200}},  // already on it
        {{500, 400, 560, 480}, {80, 24, 560, 456}},    // below and right: moved, shrunk to fit
        {{-50, 0, 200, 100}, {0, 24, 200, 100}},       // left of and above the area
        {{0, 559, 560, 480}, {0, 24, 560, 456}},       // the help window of a tall screen
        {{10, 30, 2000, 2000}, {0, 24, 640, 456}},     // larger than the screen
    };
    for (const Case &c : cases) {
        const ScreenRect got = fit_on_screen(c.window, screen);
        EXPECT_EQ(got, c.want) << c.window.x << "," << c.window.y;
    }
    // A screen of no size leaves the window alone.
    EXPECT_EQ(fit_on_screen({5, 5, 10, 10}, {}), (ScreenRect{5, 5, 10, 10}));
}

}  // namespace kv::app
