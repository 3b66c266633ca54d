// The sign-on: the password against its hash, four tries, the data path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/ini_file.h"
#include "platform/password_hash.h"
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
};

TEST_F(SignOnTest, TriesThenPath) {
    using O = SignOn::Outcome;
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
    EXPECT_EQ(s.submit_path("/srv/tables"), SignOn::Outcome::signed_on);
    EXPECT_EQ(s.result(), 1);
    EXPECT_EQ(s.data_path(), "/srv/tables");
    const IniFile saved(ini_path());
    EXPECT_EQ(saved.get("KVPATH", "path", ""), "/srv/tables");
    // The password is never written; the hash stays as it was.
    EXPECT_EQ(saved.get("KVPASS", "pword", ""), ini.get("KVPASS", "pword", "x"));
    EXPECT_TRUE(verify_password(saved.get("KVPASS", "pword", ""), "pw"));
    // The path is read at most 64 characters long.
    IniFile ini2(ini_path());
    SignOn s2(ini2);
    ASSERT_EQ(s2.submit_password("pw"), SignOn::Outcome::path_next);
    s2.submit_path("/" + std::string(80, 'p'));
    EXPECT_EQ(s2.data_path().size(), 64u);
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
        ASSERT_EQ(s.submit_path("/srv/tables"), SignOn::Outcome::signed_on);
        ASSERT_EQ(::stat(ini_path().c_str(), &info), 0);
        // A file others could read is made the user's alone.
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(ini.permissions_note().empty(), chosen == 0600u);
        EXPECT_EQ(IniFile(ini_path()).get("KVPATH", "path", ""), "/srv/tables");
    }
    ::umask(old_umask);
}

TEST_F(SignOnTest, WithoutAStoredHashNoPasswordSignsOn) {
    IniFile ini(path("empty.ini"));
    SignOn s(ini);
    for (const char *typed : {"", "korvane", "password"})
        EXPECT_EQ(s.submit_password(typed), SignOn::Outcome::retry);
    EXPECT_EQ(s.submit_password("admin"), SignOn::Outcome::failed);
    EXPECT_EQ(s.result(), -1);
}

}  // namespace
}  // namespace kv::app
