// The sign-on: the password against its hash, four tries, the data path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/ini_file.h"
#include "platform/password_hash.h"
#include "shell/recent_paths.h"
#include "shell/sign_on.h"
#include "shell_test_support.h"

namespace kv::app {
namespace {

class SignOnTest : public kvtest::ShellTest {
  protected:
    std::string ini_path() const { return path("KV.INI"); }
    IniFile ini_with(const std::string &password, const std::string &data_path) {
        IniFile ini(ini_path());
        if (!password.empty()) ini.set("KVPASS", "pword", hash_password(password));
        if (!data_path.empty()) ini.set("KVPATH", "path", data_path);
        EXPECT_TRUE(ini.save());
        return IniFile(ini_path());
    }
    // A directory holding the two files that make a data directory.
    std::string data_dir(const std::string &name) {
        const std::filesystem::path dir = path(name);
        std::filesystem::create_directories(dir);
        for (const char *file : {"KVFILES.DBF", "kvfiles.ntx"}) std::ofstream(dir / file) << "x";
        return dir.string();
    }
};

TEST_F(SignOnTest, TriesThenPath) {
    using O = SignOn::Outcome;
    // Letter case is ignored, so "OpenSesamE-" fails for its hyphen alone. An accepted password
    // still leaves the result at 0, because the path is to come. The last entry has 18 characters;
    // cut to 15 it is "opensesameXXXXX", which still differs from the password.
    struct Case {
        const char *name;
        std::vector<std::string> typed;
        std::vector<O> outcomes;
        int result;
    } cases[] = {
        {"right at once", {"opensesame"}, {O::path_next}, 0},
        {"upper case", {"OPENSESAME"}, {O::path_next}, 0},
        {"three wrong then right",
         {"a", "b", "OpenSesamE-", "OpenSesame"},
         {O::retry, O::retry, O::retry, O::path_next},
         0},
        {"four wrong", {"a", "b", "c", "d"}, {O::retry, O::retry, O::retry, O::failed}, -1},
        {"only the first 15 characters are read", {"opensesameXXXXXXXX"}, {O::retry}, 0},
    };
    const IniFile base = ini_with("OpenSesame", "/data/kv");
    for (const Case &c : cases) {
        // A new SignOn per case starts the count of tries afresh; a shared one would carry wrong
        // tries over into the next case.
        IniFile ini(ini_path());
        SignOn s(ini);
        EXPECT_EQ(s.data_path(), "/data/kv") << c.name;
        for (size_t i = 0; i < c.typed.size(); ++i)
            EXPECT_EQ(s.submit_password(c.typed[i]), c.outcomes[i]) << c.name << " try " << i;
        EXPECT_EQ(s.result(), c.result) << c.name;
        if (c.result == -1) {
            EXPECT_EQ(s.step(), SignOn::Step::done);
            EXPECT_EQ(s.submit_password("opensesame"), O::retry);  // over: nothing more
            EXPECT_EQ(s.result(), -1);
        }
    }
}

TEST_F(SignOnTest, FifteenCharacterPasswordsAreReadWhole) {
    ini_with("abcdefghijklmno", "");
    IniFile ini(ini_path());
    SignOn s(ini);
    // Seventeen characters are typed; the cut at 15 drops "pq" and leaves the whole stored
    // password, in the other case.
    EXPECT_EQ(s.submit_password("ABCDEFGHIJKLMNOpq"), SignOn::Outcome::path_next);
}

TEST_F(SignOnTest, TheEditedPathIsSavedAndTheDefaultIsTheHomeDirectory) {
    ini_with("pw", "");
    IniFile ini(ini_path());
    SignOn s(ini);
    EXPECT_EQ(s.data_path(), default_data_path());
    EXPECT_EQ(default_data_path(), std::string(std::getenv("HOME")) + "/korvane");
    EXPECT_EQ(s.submit_path("/too/early"), SignOn::Outcome::retry);  // still the password step
    ASSERT_EQ(s.submit_password("PW"), SignOn::Outcome::path_next);
    const std::string tables = data_dir("tables");
    EXPECT_EQ(s.submit_path(tables), SignOn::Outcome::signed_on);
    EXPECT_EQ(s.result(), 1);
    EXPECT_EQ(s.data_path(), tables);
    // KV.INI learns the path once the directory has opened.
    EXPECT_EQ(IniFile(ini_path()).get("KVPATH", "path", ""), "");
    s.remember_path();
    const IniFile saved(ini_path());
    EXPECT_EQ(saved.get("KVPATH", "path", ""), tables);
    // The password is never written; the hash stays as it was.
    EXPECT_EQ(saved.get("KVPASS", "pword", ""), ini.get("KVPASS", "pword", "x"));
    EXPECT_TRUE(verify_password(saved.get("KVPASS", "pword", ""), "pw"));
    // The path is read at most 64 characters long.
    IniFile ini2(ini_path());
    SignOn s2(ini2);
    ASSERT_EQ(s2.submit_password("pw"), SignOn::Outcome::path_next);
    EXPECT_EQ(s2.submit_path("/" + std::string(80, 'p')), SignOn::Outcome::path_refused);
    EXPECT_NE(s2.path_problem().find("/" + std::string(63, 'p') + "\""), std::string::npos);
}

// A path that is no data directory is refused, naming it; the user types
// another, and KV.INI keeps the last path that worked.
TEST_F(SignOnTest, APathThatIsNoDataDirectoryIsRefusedAndNotSaved) {
    const std::string good = data_dir("good");
    ini_with("pw", good);
    std::filesystem::create_directories(path("plain"));
    std::ofstream(path("plain/notes.txt")) << "x";
    IniFile ini(ini_path());
    SignOn s(ini);
    ASSERT_EQ(s.submit_password("pw"), SignOn::Outcome::path_next);
    struct Case {
        std::string typed, says;
    } cases[] = {{path("plain"), "is not a data directory: it holds no kvfiles.dbf"},
                 {path("missing"), "is not a directory"},
                 {path("plain/notes.txt"), "is not a directory"},
                 {"", "A data path is required"}};
    for (const Case &c : cases) {
        EXPECT_EQ(s.submit_path(c.typed), SignOn::Outcome::path_refused) << c.typed;
        EXPECT_NE(s.path_problem().find(c.says), std::string::npos) << s.path_problem();
        if (!c.typed.empty())
            EXPECT_NE(s.path_problem().find("\"" + c.typed + "\""), std::string::npos);
        EXPECT_EQ(s.step(), SignOn::Step::path);
        EXPECT_EQ(s.result(), 0);
    }
    EXPECT_EQ(IniFile(ini_path()).get("KVPATH", "path", ""), good);
    EXPECT_EQ(s.submit_path(good), SignOn::Outcome::signed_on);
}

// The settings file keeps the mode its user gave it when the sign-on saves
// the path, and a new one is private whatever the umask.
TEST_F(SignOnTest, SigningOnKeepsTheSettingsFilePrivate) {
    const mode_t old_umask = ::umask(0);
    ini_with("pw", "/srv/first");
    struct stat info {};
    ASSERT_EQ(::stat(ini_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    for (mode_t chosen : {0600u, 0640u}) {
        ASSERT_EQ(::chmod(ini_path().c_str(), chosen), 0);
        IniFile ini(ini_path());
        SignOn s(ini);
        ASSERT_EQ(s.submit_password("pw"), SignOn::Outcome::path_next);
        const std::string tables = data_dir("tables");
        ASSERT_EQ(s.submit_path(tables), SignOn::Outcome::signed_on);
        s.remember_path();
        ASSERT_EQ(::stat(ini_path().c_str(), &info), 0);
        // A file others could read is made the user's alone.
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(ini.permissions_note().empty(), chosen == 0600u);
        EXPECT_EQ(IniFile(ini_path()).get("KVPATH", "path", ""), tables);
    }
    ::umask(old_umask);
}

TEST_F(SignOnTest, WithoutAStoredHashNoPasswordSignsOn) {
    // No test code writes this file, so there is no hash to compare with. Even the empty password
    // must not match the missing one, and the tries still run out at the fourth.
    IniFile ini(path("empty.ini"));
    SignOn s(ini);
    for (const char *typed : {"", "korvane", "password"})
        EXPECT_EQ(s.submit_password(typed), SignOn::Outcome::retry);
    EXPECT_EQ(s.submit_password("admin"), SignOn::Outcome::failed);
    EXPECT_EQ(s.result(), -1);
}

// The recent data paths: newest first, each once, at most eight, the ones
// that are no data directory any more left out; a sign-on that worked puts
// its path first in KV.INI on disk.
TEST_F(SignOnTest, RecentDataPathsNewestFirstAndOnlyThoseThatStillWork) {
    std::vector<std::string> dirs;
    for (int i = 0; i < 10; ++i) dirs.push_back(data_dir("d" + std::to_string(i)));
    ini_with("pw", dirs[0]);
    {
        IniFile ini(ini_path());
        for (const std::string &d : dirs) remember_recent_path(ini, d);
        remember_recent_path(ini, dirs[7]);  // again: moves to the front, once
        ASSERT_TRUE(ini.save());
    }
    std::filesystem::remove_all(dirs[8]);  // gone since
    IniFile ini(ini_path());
    const std::vector<std::string> expected = {dirs[7], dirs[9], dirs[6], dirs[5],
                                               dirs[4], dirs[3], dirs[2]};
    EXPECT_EQ(recent_data_paths(ini), expected);
    SignOn s(ini);
    EXPECT_EQ(s.recent_paths(), expected);
    // Signing on to one of them (as picked from the list) puts it first.
    ASSERT_EQ(s.submit_password("pw"), SignOn::Outcome::path_next);
    ASSERT_EQ(s.submit_path(dirs[4]), SignOn::Outcome::signed_on);
    s.remember_path();
    const IniFile saved(ini_path());
    EXPECT_EQ(saved.get("KVPATH", "path", ""), dirs[4]);
    EXPECT_EQ(recent_data_paths(saved), (std::vector<std::string>{dirs[4], dirs[7], dirs[9], dirs[6],
                                                                  dirs[5], dirs[3], dirs[2]}));
    EXPECT_EQ(saved.get(kRecentPathsSection, "path8", "x"), "");
    // A refused path is not remembered.
    IniFile again(ini_path());
    SignOn refused(again);
    ASSERT_EQ(refused.submit_password("pw"), SignOn::Outcome::path_next);
    EXPECT_EQ(refused.submit_path(path("nowhere")), SignOn::Outcome::path_refused);
    refused.remember_path();
    EXPECT_EQ(recent_data_paths(IniFile(ini_path())).front(), dirs[4]);
}

}  // namespace
}  // namespace kv::app
