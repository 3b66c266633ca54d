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

// Pauses between attempts at a lock held by another program: short at first,
// so that a lock released a moment later is taken within a millisecond or
// so, then longer, up to 20 ms, so that a long wait costs little.
void pause_before_retry(long &pause_ns) {
    struct timespec rest = {0, pause_ns};
    ::nanosleep(&rest, nullptr);
    pause_ns = pause_ns * 2 > 20000000L ? 20000000L : pause_ns * 2;
}

}  // namespace

extern "C" {

int16_t u4lock(int16_t handle, int32_t offset, int32_t length, int16_t wait) {
    long pause_ns = 100000L;
    for (;;) {
        switch (try_range(handle, F_WRLCK, offset, length)) {
            case Outcome::granted:
                return 0;
            case Outcome::refused:
                u4error(400, "errno");
                return -1;
            case Outcome::conflict:
                if (!wait) return -2;
                pause_before_retry(pause_ns);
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
