// How soon a waiting process gets a record lock that another releases: the
// time from the release to the waiter's grant, over many handovers.
//   lock_wait_bench [handovers]
// Each handover forks a waiter that opens the table itself (locks belong to
// the open file), asks for the record lock with waiting on, and reports the
// moment it got it through a pipe; the parent holds the lock for a while
// that varies, releases it and takes the difference (CLOCK_MONOTONIC is the
// same clock in both processes).
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kvengine.h"

namespace {

int64_t now_ns() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    char templ[] = "/tmp/kvlock-XXXXXX";
    if (mkdtemp(templ) == nullptr) return 1;
    std::filesystem::current_path(templ);
    D4FIELD field = {};
    std::strcpy(field.name, "NAME");
    field.type = 'C';
    field.width = 10;
    if (d4create("LOCKS", 1, &field, 0) < 0) return 1;
    for (int r = 0; r < 3; ++r) d4append_blank();
    d4close_all();

    std::vector<double> waits;
    for (int round = 0; round < rounds; ++round) {
        int report[2], go[2];
        if (pipe(report) != 0 || pipe(go) != 0) return 1;
        pid_t pid = fork();
        if (pid == 0) {
            char start;
            if (read(go[0], &start, 1) != 1) _exit(2);
            if (d4use("LOCKS") < 0 || d4lock(2, 1) != 0) _exit(3);
            const int64_t granted = now_ns();
            if (write(report[1], &granted, sizeof granted) != sizeof granted) _exit(4);
            _exit(0);
        }
        if (d4use("LOCKS") < 0 || d4lock(2, 0) != 0) return 1;
        if (write(go[1], "g", 1) != 1) return 1;
        // Held for 20 to 120 ms, so that the waiter is waiting at the release.
        usleep(static_cast<useconds_t>(20000 + (round * 37 % 100) * 1000));
        const int64_t released = now_ns();
        d4unlock(2);
        int64_t granted = 0;
        if (read(report[0], &granted, sizeof granted) != sizeof granted) return 1;
        waitpid(pid, nullptr, 0);
        d4close();
        for (int fd : {report[0], report[1], go[0], go[1]}) close(fd);
        waits.push_back(static_cast<double>(granted - released) / 1e6);
    }
    std::sort(waits.begin(), waits.end());
    double total = 0;
    for (double w : waits) total += w;
    std::printf("%d handovers: median %.3f ms, mean %.3f ms, 90th percentile %.3f ms, longest %.3f ms\n",
                rounds, waits[waits.size() / 2], total / static_cast<double>(waits.size()),
                waits[waits.size() * 9 / 10], waits.back());
    std::filesystem::current_path("/");
    std::filesystem::remove_all(templ);
    return 0;
}
