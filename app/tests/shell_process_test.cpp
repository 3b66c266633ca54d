// One running copy, checked with real processes: a lock held in one process
// keeps a second from starting.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "kv_test_support.h"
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

TEST_F(ProcessTest, ASecondProgramEndsAtOnceAndShowsNothing) {
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    SingleInstance running;
    ASSERT_TRUE(running.acquire(SingleInstance::default_lock_path()));
    EXPECT_EQ(SingleInstance::default_lock_path(), path("korvane.lock"));
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("KORVANE_INI", path("KV.INI").c_str(), 1);
        execl(KORVANE_BINARY, KORVANE_BINARY, static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string printed;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) printed.append(buffer, n);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(printed, "");
    EXPECT_FALSE(std::filesystem::exists(path("KV.INI")));
}

}  // namespace
}  // namespace kv::app
