// One running copy, checked with real processes: a lock held in one process
// keeps a second from starting, and the second asks the first to come to
// the front.  And the command line of the program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>
#include <string>

#include "kv_test_support.h"
#include "shell/program_options.h"
#include "shell/single_instance.h"

namespace kv::app {
namespace {

class ProcessTest : public kvtest::EngineTest {
  protected:
    // Exit status of a child that tries to take the lock itself.
    int child_acquires(const std::string &lock) {
        const pid_t pid = fork();
        if (pid == 0) {
            SingleInstance mine;  // opens the file anew after the fork
            _exit(mine.acquire(lock) ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(ProcessTest, TheLockAdmitsOneCopy) {
    const std::string lock = path("korvane.lock");
    {
        SingleInstance first;
        ASSERT_TRUE(first.acquire(lock));
        EXPECT_TRUE(first.acquire(lock));  // already held by this one
        EXPECT_EQ(child_acquires(lock), 1);
        SingleInstance second;  // another open in this process conflicts too
        EXPECT_FALSE(second.acquire(lock));
        EXPECT_EQ(second.failure(), "");  // a running copy is no failure
    }
    EXPECT_EQ(child_acquires(lock), 0);
    std::filesystem::create_symlink(path("elsewhere"), path("link.lock"));
    SingleInstance via_link;
    EXPECT_FALSE(via_link.acquire(path("link.lock")));
    EXPECT_NE(via_link.failure().find("cannot be opened"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path("elsewhere")));
}

// Where others may create files, another user could take the lock first and
// keep Korvane from starting: such a directory is refused with the reason,
// and the default lock goes to the user's own directory instead.
TEST_F(ProcessTest, TheLockLivesOnlyInADirectoryOfTheUsersOwn) {
    std::filesystem::create_directories(dir / "shared");
    ASSERT_EQ(::chmod(path("shared").c_str(), 0777), 0);
    SingleInstance in_shared;
    EXPECT_FALSE(in_shared.acquire(path("shared/korvane.lock")));
    EXPECT_NE(in_shared.failure().find("can be written by other users"), std::string::npos)
        << in_shared.failure();
    EXPECT_FALSE(std::filesystem::exists(path("shared/korvane.lock")));

    const char *saved_runtime = std::getenv("XDG_RUNTIME_DIR");
    const char *saved_config = std::getenv("XDG_CONFIG_HOME");
    const std::string keep_runtime = saved_runtime ? saved_runtime : "";
    const std::string keep_config = saved_config ? saved_config : "";
    setenv("XDG_CONFIG_HOME", path("cfg").c_str(), 1);
    for (const char *runtime : {"shared", ""}) {
        SCOPED_TRACE(runtime);
        if (*runtime)
            setenv("XDG_RUNTIME_DIR", path(runtime).c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(SingleInstance::default_lock_path(), path("cfg/korvane/korvane.lock"));
        struct stat info {};
        ASSERT_EQ(::stat(path("cfg/korvane").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        SingleInstance mine;
        EXPECT_TRUE(mine.acquire(SingleInstance::default_lock_path())) << mine.failure();
    }
    if (saved_runtime)
        setenv("XDG_RUNTIME_DIR", keep_runtime.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    if (saved_config)
        setenv("XDG_CONFIG_HOME", keep_config.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

// The program run as a process: its exit status and what it printed.
struct ProgramRun {
    int status = -1;
    std::string out, err;
};
ProgramRun run_korvane(const std::vector<std::string> &args, const std::string &ini,
                const std::function<void()> &while_running = {}) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("KORVANE_INI", ini.c_str(), 1);
        std::vector<char *> argv{const_cast<char *>(KORVANE_BINARY)};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(KORVANE_BINARY, argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    if (while_running) while_running();
    ProgramRun r;
    auto drain = [](int fd, std::string &to) {
        char buffer[512];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) to.append(buffer, n);
        close(fd);
    };
    drain(out[0], r.out);
    drain(err[0], r.err);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A second start asks the running copy, through the socket beside the lock,
// to come to the front, tells the user so and ends without touching KV.INI.
TEST_F(ProcessTest, ASecondStartBringsTheRunningCopyToTheFront) {
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    SingleInstance running;
    ASSERT_TRUE(running.acquire(SingleInstance::default_lock_path()));
    EXPECT_EQ(SingleInstance::default_lock_path(), path("korvane.lock"));
    const int listening = running.listen();
    ASSERT_GE(listening, 0);
    EXPECT_EQ(SingleInstance::socket_path(path("korvane.lock")), path("korvane.socket"));
    bool asked = false;
    const ProgramRun second = run_korvane({}, path("KV.INI"), [&] {
        pollfd wait{listening, POLLIN, 0};
        if (poll(&wait, 1, 20000) == 1) asked = SingleInstance::take_activation_request(listening);
    });
    EXPECT_TRUE(asked);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out, "");
    EXPECT_NE(second.err.find("already running"), std::string::npos) << second.err;
    EXPECT_NE(second.err.find("front"), std::string::npos) << second.err;
    EXPECT_FALSE(std::filesystem::exists(path("KV.INI")));
    // Nobody listening (a copy that cannot answer): the second start still ends.
    EXPECT_FALSE(SingleInstance::ask_to_activate(path("nobody/korvane.lock")));
}

// --help and --version answer on standard output and end; an unknown option
// is named on standard error and ends with 2.  None needs a display or KV.INI.
TEST_F(ProcessTest, HelpVersionAndUnknownOptions) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *out, *err;  // texts that must appear
    } cases[] = {
        {{"--help"}, 0, "--ini FILE", ""},
        {{"-h"}, 0, "--setup DIR", ""},
        {{"--version"}, 0, "Korvane 1.29\n", ""},
        {{"--frobnicate"}, 2, "", "unknown option --frobnicate"},
        {{"--ini"}, 2, "", "--ini needs"},
        {{"stray"}, 2, "", "unexpected argument stray"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        const ProgramRun r = run_korvane(c.args, path("KV.INI"));
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        if (c.status == 2) EXPECT_NE(r.err.find("usage: Korvane"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(path("KV.INI")));
}

// The command line as the program reads it, Qt's own options left to Qt.
TEST(ProgramOptionsTest, ReadsTheCommandLine) {
    using Action = ProgramOptions::Action;
    struct Case {
        std::vector<const char *> args;
        Action action;
        const char *ini;
    } cases[] = {
        {{}, Action::run, ""},
        {{"--ini", "/tmp/k.ini"}, Action::run, "/tmp/k.ini"},
        {{"--ini=/tmp/k.ini"}, Action::run, "/tmp/k.ini"},
        {{"-platform", "offscreen", "--ini", "a"}, Action::run, "a"},
        {{"-style=fusion"}, Action::run, ""},
        {{"--setup", "/tmp/x", "--demo"}, Action::setup, ""},
        {{"--ini", "a", "--setup", "x"}, Action::error, "a"},
        {{"--version", "--bogus"}, Action::version, ""},
        {{"--bogus", "--help"}, Action::error, ""},
    };
    for (const Case &c : cases) {
        std::vector<char *> argv{const_cast<char *>("Korvane")};
        for (const char *a : c.args) argv.push_back(const_cast<char *>(a));
        const ProgramOptions o = parse_program_options(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(o.action, c.action) << (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(o.ini_path, c.ini);
    }
}

}  // namespace
}  // namespace kv::app
