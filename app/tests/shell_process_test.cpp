// One running copy, checked with real processes: a lock held in one process
// keeps a second from starting.
#include <gtest/gtest.h>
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
    }
    EXPECT_EQ(child_acquires(lock), 0);
    std::filesystem::create_symlink(path("elsewhere"), path("link.lock"));
    SingleInstance via_link;
    EXPECT_FALSE(via_link.acquire(path("link.lock")));
    EXPECT_FALSE(std::filesystem::exists(path("elsewhere")));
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
