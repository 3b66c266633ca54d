// Byte-range locks on open-file-description locks, which belong to the open
// file and so keep two opens of one file in a process apart.
#include <errno.h>
#include <fcntl.h>
#include <time.h>

#include "file_io.h"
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

// A waiter retries after a pause that starts at a tenth of a millisecond
// and doubles up to two milliseconds, so that it gets a released lock within
// a few milliseconds while a long wait costs next to nothing.
constexpr long kFirstPause = 100000;  // nanoseconds
constexpr long kLongestPause = 2000000;

void pause_for(long &nanoseconds) {
    struct timespec rest = {0, nanoseconds};
    ::nanosleep(&rest, nullptr);
    nanoseconds = nanoseconds * 2 > kLongestPause ? kLongestPause : nanoseconds * 2;
}

}  // namespace

extern "C" {

int16_t u4lock(int16_t handle, int32_t offset, int32_t length, int16_t wait) {
    // A file open for reading only takes a shared lock: it still keeps out
    // every writer (whose locks are exclusive), and the system refuses an
    // exclusive lock on it.
    const short type = kv::handle_read_only(handle) ? F_RDLCK : F_WRLCK;
    long pause = kFirstPause;
    for (;;) {
        switch (try_range(handle, type, offset, length)) {
            case Outcome::granted:
                return 0;
            case Outcome::refused:
                u4error(400, kv::file_failure(handle, "", errno).c_str());
                return -1;
            case Outcome::conflict:
                if (!wait) return -2;
                pause_for(pause);
                break;
        }
    }
}

int16_t u4unlock(int16_t handle, int32_t offset, int32_t length) {
    if (try_range(handle, F_UNLCK, offset, length) == Outcome::refused) {
        u4error(450, kv::file_failure(handle, "", errno).c_str());
        return -1;
    }
    return 0;
}

}  // extern "C"
