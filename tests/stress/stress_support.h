// What the stress and crash programs share: a silent error counter, a small
// random source, line logs written with fsync, and child process handling.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kvengine.h"

namespace kvstress {

// Engine errors are counted, and their first few texts kept for the report.
struct Errors {
    int count = 0;
    std::string first;
};
inline Errors &errors() {
    static Errors e;
    return e;
}
inline void count_error(int16_t number, const char *text, const char *context, void *) {
    Errors &e = errors();
    if (++e.count <= 3)
        e.first += "[" + std::to_string(number) + " " + (text ? text : "") + " " +
                   (context ? context : "") + "] ";
}
inline void install_error_counter() {
    u4error_set_handler(count_error, nullptr);
}

// xorshift64*: the same sequence for the same seed on every machine.
struct Random {
    uint64_t state;
    explicit Random(uint64_t seed) : state(seed * 2654435761u + 0x9E3779B97F4A7C15ull) {}
    uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 2685821657736338717ull;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
};

// Text of a memo: its length and letters follow from the seed alone, so a
// log line names it by seed and length.
inline std::string memo_text(uint64_t seed, int length) {
    Random r(seed);
    std::string text(static_cast<size_t>(length), ' ');
    for (char &c : text) c = static_cast<char>('a' + r.below(26));
    return text;
}

// An append-only log of lines; each line reaches the disk before log()
// returns.
class Log {
  public:
    explicit Log(const std::string &path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666)) {
        if (fd_ < 0) {
            std::perror(path.c_str());
            _exit(3);
        }
    }
    ~Log() { ::close(fd_); }
    Log(const Log &) = delete;
    Log &operator=(const Log &) = delete;
    void line(const std::string &text) {
        std::string all = text + "\n";
        const char *p = all.data();
        size_t left = all.size();
        while (left > 0) {
            ssize_t n = ::write(fd_, p, left);
            if (n <= 0) _exit(3);
            p += n;
            left -= static_cast<size_t>(n);
        }
        ::fdatasync(fd_);
    }

  private:
    int fd_;
};

inline std::vector<std::string> read_lines(const std::string &path) {
    std::vector<std::string> lines;
    FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return lines;
    char buffer[512];
    std::string current;
    while (std::fgets(buffer, sizeof buffer, f) != nullptr) {
        current += buffer;
        if (!current.empty() && current.back() == '\n') {
            current.pop_back();
            lines.push_back(current);
            current.clear();
        }
    }
    // A last line without its newline was cut by a kill: it was never written.
    std::fclose(f);
    return lines;
}

inline double seconds_now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Waits for every child until the deadline; children still running then are
// killed.  Returns the number of children that did not exit with status 0.
inline int wait_children(std::vector<pid_t> &children, double deadline) {
    int failed = 0;
    size_t left = children.size();
    while (left > 0) {
        int status = 0;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid > 0) {
            --left;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
            continue;
        }
        if (seconds_now() > deadline) {
            for (pid_t child : children) kill(child, SIGKILL);
            while (waitpid(-1, &status, 0) > 0) {
            }
            std::fprintf(stderr, "deadline passed: %zu processes killed\n", left);
            return failed + static_cast<int>(left);
        }
        usleep(20000);
    }
    return failed;
}

inline std::string make_work_dir(const char *given, const char *prefix) {
    if (given != nullptr && *given != '\0') {
        mkdir(given, 0777);
        return given;
    }
    std::string templ = std::string("/tmp/") + prefix + "-XXXXXX";
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        std::perror("mkdtemp");
        exit(2);
    }
    return buffer.data();
}

inline D4FIELD field(const char *name, char type, int width, int decimals = 0) {
    D4FIELD f = {};
    std::strncpy(f.name, name, 10);
    f.type = type;
    f.width = static_cast<int16_t>(width);
    f.decimals = static_cast<int16_t>(decimals);
    return f;
}

// Field text without the blanks that pad it.
inline std::string trimmed(const char *text) {
    std::string s(text ? text : "");
    while (!s.empty() && s.back() == ' ') s.pop_back();
    size_t start = s.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : s.substr(start);
}

}  // namespace kvstress
