// Shared fixtures of the engine tests: an error recorder in place of the
// error box, and a fresh temporary directory per test.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kv_fixtures.h"
#include "kvengine.h"

namespace kvtest {

// Collects the numbers and texts that u4error hands to the error handler.
struct ErrorRecorder {
    std::vector<int16_t> numbers;
    std::vector<std::string> texts;
    std::vector<std::string> contexts;

    void install() { u4error_set_handler(&ErrorRecorder::record, this); }
    void clear() {
        numbers.clear();
        texts.clear();
        contexts.clear();
    }
    static void record(int16_t number, const char *text, const char *context, void *user) {
        auto *self = static_cast<ErrorRecorder *>(user);
        self->numbers.push_back(number);
        self->texts.push_back(text ? text : "");
        self->contexts.push_back(context ? context : "");
    }
};

// Each test runs in its own temporary directory (also the working directory,
// where the sort's spool files go) with every table closed before and after.
class EngineTest : public ::testing::Test {
  protected:
    ErrorRecorder errors;
    std::filesystem::path dir;
    std::filesystem::path old_cwd;

    void SetUp() override {
        char templ[] = "/tmp/kvtest-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        old_cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        errors.install();
        d4close_all();
        errors.clear();
    }
    void TearDown() override {
        d4close_all();
        u4error_set_handler(nullptr, nullptr);
        std::filesystem::current_path(old_cwd);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string path(const std::string &name) const { return (dir / name).string(); }
};

// A field definition as d4create takes it.
inline D4FIELD field(const char *name, char type, int width, int decimals = 0) {
    D4FIELD f = {};
    std::memcpy(f.name, name, ::strnlen(name, 10));
    f.type = type;
    f.width = static_cast<int16_t>(width);
    f.decimals = static_cast<int16_t>(decimals);
    return f;
}

// Runs `body` in a forked child, which opens its own tables (locks belong to
// open files, and a child shares its parent's), and returns the child's exit
// code: the body's result, or -1 when the child did not exit normally.
inline int exit_code_in_child(const std::function<int()> &body) {
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) _exit(body());
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Limits the size of the files this process writes to `bytes`
// (RLIM_INFINITY lifts the limit again): a write that would take a file past
// it fails with EFBIG, as on a full disk, rather than ending the process
// with SIGXFSZ.  For a forked child (exit_code_in_child); false when the
// limit could not be set.
inline bool limit_file_size(rlim_t bytes) {
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {bytes, RLIM_INFINITY};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// Runs `body` in a forked child whose files cannot grow past `bytes` from
// the start, and returns its exit code as exit_code_in_child does (125 when
// the limit could not be set).
inline int exit_code_under_file_size_limit(rlim_t bytes, const std::function<int()> &body) {
    return exit_code_in_child([&] { return limit_file_size(bytes) ? body() : 125; });
}

// A child process with a pipe each way: it reports with one byte and waits
// for one byte before it goes on.
struct Child {
    int to_child[2] = {-1, -1};
    int to_parent[2] = {-1, -1};
    pid_t pid = -1;
    int status = -1;

    template <typename Body>
    explicit Child(Body body) {
        if (pipe(to_child) != 0 || pipe(to_parent) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(to_child[1]);
            close(to_parent[0]);
            _exit(body(*this));
        }
        close(to_child[0]);
        close(to_parent[1]);
    }
    ~Child() {
        close(to_child[1]);
        close(to_parent[0]);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
    // In the child.
    void tell_parent() const { EXPECT_EQ(write(to_parent[1], "x", 1), 1); }
    bool parent_said(int ms) const {
        struct pollfd p = {to_child[0], POLLIN, 0};
        return poll(&p, 1, ms) > 0;
    }
    // Waits for the parent's byte and takes it: 1 when it came.
    bool parent_told() const {
        char c;
        return read(to_child[0], &c, 1) == 1;
    }
    // In the parent.
    bool wait_for_child() const {
        char c;
        return read(to_parent[0], &c, 1) == 1;
    }
    void tell_child() const { EXPECT_EQ(write(to_child[1], "x", 1), 1); }
    // True once the child has ended (its status is kept for exit_code).
    bool exited() {
        if (pid <= 0) return true;
        if (waitpid(pid, &status, WNOHANG) != pid) return false;
        pid = -1;
        return true;
    }
    int exit_code() {
        if (pid > 0 && waitpid(pid, &status, 0) == pid) pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

inline void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    kvfixture::write_file(path, bytes);
}

inline std::vector<uint8_t> read_bytes(const std::string &path) {
    return kvfixture::read_file(path);
}

// A small table of two fields (NAME C 6, NUM N 4) with the given records,
// each given without its deletion flag.
inline kvfixture::Table small_table(const std::vector<std::string> &rows) {
    kvfixture::Table table;
    table.fields = {{"NAME", 'C', 6}, {"NUM", 'N', 4}};
    for (const std::string &row : rows) table.records.push_back(" " + row);
    return table;
}

}  // namespace kvtest
