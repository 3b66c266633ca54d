// The harness of the kvdb tests: runs the real program in a fresh
// directory and collects its output, its exit status and the files it leaves.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kvengine.h"

namespace kvdb_test {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string out, err;
};

inline std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}

inline std::vector<uint8_t> file_bytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

class KvdbRun : public ::testing::Test {
  protected:
    fs::path dir;
    // A file size limit for the next runs (0: none): a full disk.
    rlim_t size_limit = 0;
    // The user the next runs run as; -1: ours.
    uid_t run_as = static_cast<uid_t>(-1);
    // The kvdb the runs start, and where it finds the engine library ("":
    // beside the build, as linked).
    std::string program = KVDB_PROGRAM;
    std::string library_path;

    // Copies kvdb and the engine library into `where` (made 0755, as are the
    // copies) and runs those from now on: another user must reach what it
    // runs, wherever the checkout lies.  Fails the test naming the file it
    // could not copy.
    void run_copies_in(const fs::path &where) {
        std::error_code ec;
        fs::create_directories(where, ec);
        fs::permissions(where, fs::perms(0755), ec);
        const fs::path copy = where / "kvdb", library = where / KVENGINE_SONAME;
        for (const auto &[from, to] : {std::pair<fs::path, fs::path>{KVDB_PROGRAM, copy},
                                       {KVENGINE_LIBRARY, library}}) {
            fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
            ASSERT_FALSE(ec) << "cannot copy " << from << " to " << to
                             << " for another user to run: " << ec.message();
            fs::permissions(to, fs::perms(0755), ec);
        }
        program = copy.string();
        library_path = where.string();
    }

    void SetUp() override {
        char templ[] = "/tmp/kvdb-test-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir = templ;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Runs kvdb in the test directory; standard input from `input`.
    Outcome run(const std::vector<std::string> &args, const std::string &input = "") {
        return run_program(program, args, input);
    }

    // Runs another program (found on the PATH) in the test directory.
    Outcome run_program(const std::string &program, const std::vector<std::string> &args,
                        const std::string &input = "") {
        int in[2], out[2], err[2];
        EXPECT_EQ(::pipe(in), 0);
        EXPECT_EQ(::pipe(out), 0);
        EXPECT_EQ(::pipe(err), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
            if (run_as != static_cast<uid_t>(-1) && (::setgid(run_as) != 0 || ::setuid(run_as) != 0))
                ::_exit(126);
            if (::chdir(dir.c_str()) != 0) ::_exit(127);
            if (!library_path.empty()) ::setenv("LD_LIBRARY_PATH", library_path.c_str(), 1);
            if (size_limit > 0) {
                struct rlimit limit = {size_limit, RLIM_INFINITY};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            std::vector<char *> argv{const_cast<char *>(program.c_str())};
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            ::execvp(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        if (!input.empty()) {
            EXPECT_EQ(::write(in[1], input.data(), input.size()),
                      static_cast<ssize_t>(input.size()));
        }
        ::close(in[1]);
        Outcome r;
        // Read both pipes without letting either fill up.
        struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        int open = 2;
        while (open > 0) {
            ::poll(fds, 2, -1);
            for (auto &p : fds) {
                if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP))) continue;
                char buffer[4096];
                ssize_t n = ::read(p.fd, buffer, sizeof buffer);
                if (n <= 0) {
                    ::close(p.fd);
                    p.fd = -1;
                    --open;
                } else {
                    (p.fd == out[0] ? r.out : r.err).append(buffer, static_cast<size_t>(n));
                }
            }
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return r;
    }
};

}  // namespace kvdb_test
