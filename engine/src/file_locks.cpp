// Byte-range locks on open-file-description locks, which belong to the open
// file and so keep two opens of one file in a process apart.
#include <errno.h>
#include <fcntl.h>
#include <time.h>

#include "kvengine.h"

namespace {

enum class Outcome { granted, conflict, refused };

Outcome try_range(int16_t handle, short type, int32_t offset, int32_t length) {
    struct flock range = {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = offset;
    range.l_len = length;
    int result;
    do result = ::fcntl(handle, F_OFD_SETLK, &range);
    while (result != 0 && errno == EINTR);
    if (result == 0) return Outcome::granted;
    // A file system without lock support cannot keep anyone out: no conflict.
    if (errno == ENOLCK || errno == EINVAL) return Outcome::granted;
    if (errno == EAGAIN || errno == EACCES) return Outcome::conflict;
    return Outcome::refused;
}

// Sleeps until the clock's seconds count has moved past the one it shows now:
// a pause of at most one second.
void wait_next_second() {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    const time_t second = now.tv_sec;
    for (;;) {
        ::clock_gettime(CLOCK_REALTIME, &now);
        if (now.tv_sec != second) return;
        struct timespec rest = {0, 1000000000L - now.tv_nsec};
        ::nanosleep(&rest, nullptr);
    }
}

}  // namespace

extern "C" {

int16_t u4lock(int16_t handle, int32_t offset, int32_t length, int16_t wait) {
    for (;;) {
        switch (try_range(handle, F_WRLCK, offset, length)) {
            case Outcome::granted:
                return 0;
            case Outcome::refused:
                u4error(400, "errno");
                return -1;
            case Outcome::conflict:
                if (!wait) return -2;
                wait_next_second();
                break;
        }
    }
}

int16_t u4unlock(int16_t handle, int32_t offset, int32_t length) {
    if (try_range(handle, F_UNLCK, offset, length) == Outcome::refused) {
        u4error(450, "errno");
        return -1;
    }
    return 0;
}

}  // extern "C"
