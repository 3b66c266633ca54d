// The set-up command over a real directory: the fourteen files, the rows
// that describe the dictionary, KV.INI with the password's hash only, and
// the refusal to replace an existing dictionary.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "dictionary/keys.h"
#include "dictionary/setup.h"
#include "dictionary_test_support.h"
#include "kvengine.h"
#include "platform/ini_file.h"
#include "platform/password_hash.h"

namespace {

namespace fs = std::filesystem;
using namespace kv::app;
using namespace kv::app::dict;

// At 12 characters this is within the limit of 15; its mixed case and its spaces matter to the
// checks that ignore case and to the search for a part of it.
constexpr const char *kPassword = "Blue Heron 7";

// The file is read in binary so that comparisons are byte for byte. A file that can't be opened
// gives an empty string.
std::string text_of(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string lower(std::string s) {
    // The cast to unsigned char is needed because std::tolower() is undefined for negative values,
    // which a plain char above 127 can have.
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Nothing is set up in advance here: a test calls set_up() itself, usually with options() as a
// starting point that it then alters. The data directory and KV.INI stay the same between calls
// within one test, so a second call meets what the first one left.
class SetupDirectoryTest : public kvtest::EngineTest {
  protected:
    std::string data() const { return path("data"); }
    std::string ini() const { return path("KV.INI"); }
    setup::Options options(bool demo = false, bool force = false) const {
        setup::Options o;
        o.dir = data();
        o.ini = ini();
        o.demo = demo;
        o.force = force;
        return o;
    }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(data())) names.push_back(e.path().filename());
        // A directory is walked in no particular order, so the names are sorted to be comparable
        // with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(SetupDirectoryTest, CreatesADictionaryThatDescribesItself) {
    std::string error;
    ASSERT_TRUE(setup::set_up(options(), kPassword, error)) << error;

    // The names are built in sorted order, KVFIELDS.DBF, KVFIELDS.NTX, KVFILES.DBF and so on, to
    // match what files() returns. Seven bases with two extensions make fourteen, and one file more
    // or less fails the comparison.
    std::vector<std::string> want;
    for (const char *base :
         {"KVFIELDS", "KVFILES", "KVFORMS", "KVINDEX", "KVRELATE", "KVTABDEF", "KVTABFLD"})
        for (const char *ext : {".DBF", ".NTX"}) want.push_back(std::string(base) + ext);
    EXPECT_EQ(files(), want);

    Dictionary d;
    ASSERT_TRUE(d.open(data())) << d.error();
    for (Table t : all_tables()) {
        SCOPED_TRACE(layout(t).base_name);
        ASSERT_TRUE(d.file(t).select());
        EXPECT_EQ(i4check(d.file(t).index_ref()), 0);
    }
    // One directory entry, one index row and a field row per stored field
    // for each of the seven tables; the other four tables start empty.
    for (Table t : all_tables()) {
        // Names are registered in upper case, so the layout's base name is converted before it is
        // compared or used in a path.
        const std::string name = upper(layout(t).base_name);
        SCOPED_TRACE(name);
        FileRow entry;
        ASSERT_TRUE(d.file(Table::files).get(table_key(name), entry));
        EXPECT_FALSE(entry.description.empty());

        const std::vector<IndexRow> indexes = d.file(Table::index).rows<IndexRow>(table_key(name));
        ASSERT_EQ(indexes.size(), 1u);
        EXPECT_EQ(indexes[0].name, name);

        // The header on disk is the reference here: the field rows must agree with the table as
        // stored, not just with the layout it was made from.
        const kvtest::StoredHeader stored = kvtest::stored_header(data() + "/" + name + ".DBF");
        const std::vector<FieldRow> fields = d.file(Table::fields).rows<FieldRow>(table_key(name));
        // A different count must stop the test, since the loop uses one index for both lists.
        ASSERT_EQ(fields.size(), stored.fields.size());
        for (size_t i = 0; i < fields.size(); ++i) {
            // Sequence numbers start at 1, so the field at i = 0 has sequence 1.
            EXPECT_EQ(fields[i].sequence, static_cast<int>(i) + 1);
            EXPECT_EQ(fields[i].name, stored.fields[i].name);
            EXPECT_EQ(fields[i].type, stored.fields[i].type);
            EXPECT_EQ(fields[i].length, stored.fields[i].width);
            EXPECT_EQ(fields[i].decimals, stored.fields[i].decimals);
            EXPECT_FALSE(fields[i].description.empty());
        }
    }
    for (Table t : {Table::tabdef, Table::tabfld, Table::relate, Table::forms}) {
        // d4reccount() counts the current file, so the table must be selected first.
        d.file(t).select();
        EXPECT_EQ(d4reccount(), 0) << layout(t).base_name;
    }
    // The dictionary is closed and reopened so that the index check below starts from newly opened
    // files.
    d.close();

    // Each registered index expression is the one its index file holds:
    // the key the index keeps for a record equals the expression's value.
    ASSERT_TRUE(d.open(data()));
    // The rows of all tables are gathered first, because the loop body selects other files while
    // it works through them. The range-based for keeps the returned vector alive until the loop
    // ends.
    for (const IndexRow &row : [&] {
             std::vector<IndexRow> all;
             for (Table t : all_tables()) {
                 auto rows = d.file(Table::index).rows<IndexRow>(table_key(layout(t).base_name));
                 all.insert(all.end(), rows.begin(), rows.end());
             }
             return all;
         }()) {
        SCOPED_TRACE(row.name);
        Table t;
        // t has no value until table_by_name() fills it, so an unknown name has to stop the test
        // here.
        ASSERT_TRUE(table_by_name(row.file, t));
        DictionaryFile &f = d.file(t);
        ASSERT_TRUE(f.select());
        // An expression can't be evaluated without a record. Four tables start empty, which leaves
        // files, index and fields to be compared.
        if (d4reccount() == 0) continue;
        ASSERT_EQ(d4top(), 0);
        char *compiled = nullptr;
        ASSERT_GT(e4parse(row.expression.c_str(), &compiled), 0);
        const std::string value = e4string(compiled);
        h4free_memory(compiled);
        EXPECT_EQ(std::string(i4eval(f.index_ref())), value);
    }
    EXPECT_EQ(errors.numbers.size(), 0u);
}

TEST_F(SetupDirectoryTest, IniHoldsThePathAndAHashThatVerifiesThePassword) {
    std::string error;
    ASSERT_TRUE(setup::set_up(options(), kPassword, error)) << error;
    IniFile written(ini());
    EXPECT_EQ(written.get("KVPATH", "path", ""), data());
    // Section and key are spelled in another letter case than below, so this also relies on
    // lookups that ignore case.
    const std::string hash = written.get("kvpass", "PWORD", "");
    EXPECT_TRUE(verify_password(hash, kPassword));
    EXPECT_TRUE(verify_password(hash, upper(kPassword)));  // compared without case
    EXPECT_FALSE(verify_password(hash, "Blue Heron 8"));
    EXPECT_FALSE(verify_password(hash, ""));
    // The password appears nowhere in the file, in any letter case.
    const std::string text = lower(text_of(ini()));
    EXPECT_EQ(text.find(lower(kPassword)), std::string::npos);
    // Looking for the middle word alone catches a password stored in part or with its spaces
    // changed.
    EXPECT_EQ(text.find("heron"), std::string::npos);

    // A second set-up elsewhere keeps the file's other entries and salts anew.
    IniFile keep(ini());
    // An entry that set-up did not write is planted, to see whether it outlives the next run.
    keep.set("KVSIZE", "cx", "800");
    ASSERT_TRUE(keep.save());
    setup::Options second = options();
    // Only the data directory changes. KV.INI is shared with the first run, so its path must be
    // overwritten while KVSIZE stays.
    second.dir = path("second");
    ASSERT_TRUE(setup::set_up(second, kPassword, error)) << error;
    IniFile again(ini());
    EXPECT_EQ(again.get_int("KVSIZE", "cx", 0), 800);
    EXPECT_EQ(again.get("KVPATH", "path", ""), path("second"));
    // The same password gives another hash because of the new salt, so hashes can't be compared as
    // strings; only verify_password() can tell whether a password fits.
    EXPECT_NE(again.get("KVPASS", "pword", ""), hash);
    EXPECT_TRUE(verify_password(again.get("KVPASS", "pword", ""), kPassword));
}

TEST_F(SetupDirectoryTest, AnExistingDictionaryIsKeptUnlessForced) {
    std::string error;
    ASSERT_TRUE(setup::set_up(options(), kPassword, error)) << error;
    {
        Dictionary d;
        ASSERT_TRUE(d.open(data()));
        // This row marks the dictionary as the user's: it must be there after a refused set-up and
        // gone after a forced one.
        ASSERT_GT(d.file(Table::files).add(FileRow{0, "MINE", "The user's own table"}), 0);
    }
    // Both files are kept as bytes, so that a refused run which rewrote either with different
    // content would show.
    const std::string before = text_of(data() + "/KVFILES.DBF");
    const std::string ini_before = text_of(ini());

    EXPECT_FALSE(setup::set_up(options(), kPassword, error));
    EXPECT_NE(error.find("KVFILES.DBF"), std::string::npos) << error;
    EXPECT_EQ(text_of(data() + "/KVFILES.DBF"), before);
    EXPECT_EQ(text_of(ini()), ini_before);

    ASSERT_TRUE(setup::set_up(options(false, true), kPassword, error)) << error;
    Dictionary d;
    ASSERT_TRUE(d.open(data()));
    // A result of 0 means not found: force makes a new dictionary and does not merge the old rows
    // into it.
    EXPECT_EQ(d.file(Table::files).find(table_key("MINE")), 0);
    EXPECT_GT(d.file(Table::files).find(table_key("KVFILES")), 0);
}

TEST_F(SetupDirectoryTest, AFileUnderAnotherSpellingCountsAndIsReplaced) {
    fs::create_directory(data());
    { std::ofstream(data() + "/kvFields.ntx") << "not an index"; }
    { std::ofstream(data() + "/notes.txt") << "user file"; }
    // The name is reported as it is spelled on disk, and notes.txt is not listed because it is
    // none of the dictionary's files.
    EXPECT_EQ(setup::existing_files(data(), false), std::vector<std::string>{"kvFields.ntx"});

    std::string error;
    EXPECT_FALSE(setup::set_up(options(), kPassword, error));
    EXPECT_TRUE(fs::exists(data() + "/kvFields.ntx"));
    EXPECT_FALSE(fs::exists(data() + "/KVFILES.DBF"));  // nothing was made

    ASSERT_TRUE(setup::set_up(options(false, true), kPassword, error)) << error;
    // Where file names are case-sensitive, the old spelling would otherwise remain beside the new
    // KVFIELDS.NTX.
    EXPECT_FALSE(fs::exists(data() + "/kvFields.ntx"));
    EXPECT_TRUE(fs::exists(data() + "/KVFIELDS.NTX"));
    EXPECT_EQ(text_of(data() + "/notes.txt"), "user file");  // not ours: untouched
    Dictionary d;
    EXPECT_TRUE(d.open(data())) << d.error();
}

// A directory that holds other files than tables, indexes and memo files
// (a system directory, a home directory) is made a data directory only
// with --force; one of tables alone is set up at once.
TEST_F(SetupDirectoryTest, ADirectoryOfOtherFilesIsRefusedUnlessForced) {
    fs::create_directories(data() + "/sub");
    { std::ofstream(data() + "/passwd") << "root:x:0:0"; }
    { std::ofstream(data() + "/orders.dbf") << "a table"; }
    // A subdirectory counts as foreign too, while orders.dbf doesn't, although its extension is in
    // lower case.
    EXPECT_EQ(setup::foreign_files(data()), (std::vector<std::string>{"passwd", "sub"}));
    std::string error;
    EXPECT_FALSE(setup::set_up(options(), kPassword, error));
    EXPECT_NE(error.find("holds files that are not tables, indexes or memo files (passwd, sub)"),
              std::string::npos)
        << error;
    // The listing is compared whole, so the refusal must come before a single file is made.
    EXPECT_EQ(files(), (std::vector<std::string>{"orders.dbf", "passwd", "sub"}));
    EXPECT_FALSE(fs::exists(ini()));

    fs::remove(data() + "/passwd");
    fs::remove(data() + "/sub");
    ASSERT_TRUE(setup::set_up(options(), kPassword, error)) << error;
    // The content is not a real table, yet set-up accepts the directory and leaves the file alone:
    // it is judged by its name.
    EXPECT_EQ(text_of(data() + "/orders.dbf"), "a table");

    const std::string other = path("other");
    fs::create_directories(other);
    { std::ofstream(other + "/notes.txt") << "mine"; }
    // Force gets past the foreign file but does not remove it; only files with the dictionary's
    // own names are replaced.
    setup::Options forced = options(false, true);
    forced.dir = other;
    ASSERT_TRUE(setup::set_up(forced, kPassword, error)) << error;
    EXPECT_EQ(text_of(other + "/notes.txt"), "mine");
}

// KV.INI holds the password hash: set-up makes it the user's alone, even
// under a umask that would open it to everyone.
TEST_F(SetupDirectoryTest, TheSettingsFileIsPrivateAfterSetUp) {
    // With a umask of 0 no permission bits are taken away, so a mode of 0600 can come only from
    // set-up itself.
    const mode_t old_umask = ::umask(0);
    std::string error;
    // The result is kept and asserted after the umask is restored. An ASSERT here could return
    // early and leave the whole test process with a umask of 0.
    const bool made = setup::set_up(options(), kPassword, error);
    ::umask(old_umask);
    ASSERT_TRUE(made) << error;
    struct stat info {};
    ASSERT_EQ(::stat(ini().c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions along with the set-user,
    // set-group and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(SetupDirectoryTest, BadPasswordsAndPathsChangeNothing) {
    struct Case {
        std::string password;
        bool accepted;
    };
    std::string fifteen_umlauts;
    // These two bytes are one letter in UTF-8, so fifteen of them take 30 bytes. The limit counts
    // characters: this password is accepted, and one more "x" makes 16 and is refused.
    for (int i = 0; i < 15; ++i) fifteen_umlauts += "\xC3\xA4";
    const Case cases[] = {
        {"", false},
        {"abcdefghijklmnop", false},  // 16 characters: the sign-on reads only 15
        {"abc\x01", false},
        {"tab\there", false},
        {"abcdefghijklmno", true},
        {fifteen_umlauts, true},  // 15 characters in 30 bytes
        {fifteen_umlauts + "x", false},
    };
    // password_problem() returns an empty text for a password that is accepted.
    for (const Case &c : cases)
        EXPECT_EQ(setup::password_problem(c.password).empty(), c.accepted) << c.password;

    std::string error;
    // The password is checked before anything is made, so neither the directory nor KV.INI may
    // exist afterwards.
    EXPECT_FALSE(setup::set_up(options(), "", error));
    EXPECT_FALSE(fs::exists(data()));
    EXPECT_FALSE(fs::exists(ini()));

    // The sign-on keeps 64 characters of the data path: a longer one is refused.
    setup::Options deep = options();
    // The last part alone has 64 characters, so with the test directory before it the path is over
    // the limit wherever the tests run.
    deep.dir = dir.string() + "/" + std::string(64, 'd');
    EXPECT_FALSE(setup::set_up(deep, kPassword, error));
    EXPECT_NE(error.find("64"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(deep.dir));

    setup::Options broken = options();
    broken.dir = path("two\nlines");  // would split the KV.INI entry
    EXPECT_FALSE(setup::set_up(broken, kPassword, error));
    EXPECT_FALSE(fs::exists(broken.dir));

    { std::ofstream(path("plainfile")) << "x"; }
    setup::Options not_dir = options();
    not_dir.dir = path("plainfile");
    EXPECT_FALSE(setup::set_up(not_dir, kPassword, error));
    // The refused runs above all name this same KV.INI, so one check here covers them together.
    EXPECT_FALSE(fs::exists(ini()));

    // Another program's settings file never gets the password hash.
    const std::string foreign = "[client]\nuser=root\n";
    { std::ofstream(path("my.cnf")) << foreign; }
    setup::Options other = options();
    other.ini = path("my.cnf");
    EXPECT_FALSE(setup::set_up(other, kPassword, error));
    EXPECT_NE(error.find("not a Korvane settings file"), std::string::npos) << error;
    std::ifstream in(path("my.cnf"));
    // The whole file is compared, so an entry added at the end would be noticed as well.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), foreign);
}

// Only the parsing is tested, so no directory or engine is needed and the paths in the cases are
// mere text.
TEST(SetupArguments, UsageIsChecked) {
    struct Case {
        std::vector<std::string> args;
        bool valid;
        std::string dir, ini;
        bool demo, force;
    };
    const Case cases[] = {
        {{"--setup"}, false, "", "", false, false},
        {{"--setup", "d"}, true, "d", "", false, false},
        {{"--setup", "--demo", "d", "--force"}, true, "d", "", true, true},
        {{"--setup", "d", "--ini", "k.ini"}, true, "d", "k.ini", false, false},
        {{"--setup", "d", "--ini"}, false, "", "", false, false},
        {{"--setup", "d", "e"}, false, "", "", false, false},
        {{"--setup", "d", "--demo=yes"}, false, "", "", false, false},
        {{"--setup", ""}, false, "", "", false, false},
        {{"--run", "d"}, false, "", "", false, false},
    };
    for (const Case &c : cases) {
        std::vector<std::string> storage = {"Korvane"};
        storage.insert(storage.end(), c.args.begin(), c.args.end());
        std::vector<char *> argv;
        // The pointers refer to the strings in storage, which must not grow or be destroyed while
        // argv is in use. No null pointer ends the list here, so the parser has to go by the
        // count.
        for (std::string &s : storage) argv.push_back(s.data());
        setup::Options o;
        std::string error;
        const bool valid =
            setup::parse_arguments(static_cast<int>(argv.size()), argv.data(), o, error);
        // The trace shows the argument after the first option, or the option itself when it stands
        // alone, as in the first case.
        SCOPED_TRACE(storage.size() > 2 ? storage[2] : storage.back());
        EXPECT_EQ(valid, c.valid);
        // An error text must be present exactly when the arguments are refused.
        EXPECT_EQ(error.empty(), c.valid);
        // What a refused command line leaves in the options is not specified, so only valid cases
        // are compared further.
        if (!valid) continue;
        EXPECT_EQ(o.dir, c.dir);
        EXPECT_EQ(o.ini, c.ini);
        EXPECT_EQ(o.demo, c.demo);
        EXPECT_EQ(o.force, c.force);
    }
}

// run_setup in a child process without a controlling terminal: exit codes,
// the password from the environment, and the message on stderr.
class SetupCommandTest : public SetupDirectoryTest {
  protected:
    struct Outcome {
        // The status stays -1 when the pipe can't be made, and it is also -1 for a child that did
        // not exit normally, so neither can pass for a real exit code.
        int status = -1;
        std::string err;
    };
    Outcome run(std::vector<std::string> args, const char *password) {
        int pipe_fd[2];
        if (pipe(pipe_fd) != 0) return {};
        const pid_t pid = fork();
        if (pid == 0) {
            // A new session has no controlling terminal. A child fresh from fork() does not lead a
            // process group, which setsid() requires.
            setsid();  // no terminal to ask on
            dup2(pipe_fd[1], 2);
            close(pipe_fd[0]);
            const int null_fd = open("/dev/null", O_WRONLY);
            dup2(null_fd, 1);
            // The variable is changed only in the child, so the test process keeps its own
            // environment. A null password removes it, while an empty string sets it to empty.
            if (password)
                setenv(setup::kPasswordVariable, password, 1);
            else
                unsetenv(setup::kPasswordVariable);
            std::vector<std::string> storage = {"Korvane"};
            storage.insert(storage.end(), args.begin(), args.end());
            std::vector<char *> argv;
            for (std::string &s : storage) argv.push_back(s.data());
            argv.push_back(nullptr);
            // _exit() skips the exit handlers and the flushing of buffers inherited from the test
            // process, whose pending output would otherwise appear twice.
            _exit(run_setup(static_cast<int>(storage.size()), argv.data()));
        }
        // The parent must close its copy of the write end, or read() would wait forever for an end
        // of file after the child is gone.
        close(pipe_fd[1]);
        Outcome out;
        char buffer[512];
        ssize_t n;
        while ((n = read(pipe_fd[0], buffer, sizeof buffer)) > 0) out.err.append(buffer, n);
        close(pipe_fd[0]);
        int status = 0;
        // The wait comes after the pipe is drained: a child with more output than the pipe can
        // hold would block on writing and never exit.
        waitpid(pid, &status, 0);
        out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return out;
    }
};

TEST_F(SetupCommandTest, ExitStatusTellsSuccessErrorAndWrongUsage) {
    const std::vector<std::string> command = {"--setup", data(), "--ini", ini()};

    Outcome usage = run({"--setup"}, kPassword);
    EXPECT_EQ(usage.status, kSetupUsage);
    EXPECT_NE(usage.err.find("usage"), std::string::npos) << usage.err;

    // With neither the variable nor a terminal there is no source for a password, so the run must
    // fail and its message must name the variable.
    Outcome no_terminal = run(command, nullptr);
    EXPECT_EQ(no_terminal.status, kSetupFailed);
    EXPECT_NE(no_terminal.err.find(setup::kPasswordVariable), std::string::npos) << no_terminal.err;
    EXPECT_FALSE(fs::exists(data() + "/KVFILES.DBF"));

    Outcome made = run(command, kPassword);
    EXPECT_EQ(made.status, kSetupOk) << made.err;
    EXPECT_TRUE(verify_password(IniFile(ini()).get("KVPASS", "pword", ""), kPassword));

    Outcome again = run(command, kPassword);
    EXPECT_EQ(again.status, kSetupFailed);
    EXPECT_NE(again.err.find("already holds"), std::string::npos) << again.err;
    // The message goes to stderr, where it may be logged, so it must not repeat the password.
    EXPECT_EQ(again.err.find(kPassword), std::string::npos);

    std::vector<std::string> forced = command;
    forced.push_back("--force");
    // Force lifts the refusal over existing files, not the rules for passwords. The variable is
    // set but empty here, unlike in the run without a terminal above.
    EXPECT_EQ(run(forced, "").status, kSetupFailed);  // an empty password is refused
    EXPECT_EQ(run(forced, kPassword).status, kSetupOk);
}

}  // namespace
