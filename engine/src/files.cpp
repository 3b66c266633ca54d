// File handles: open and create in the engine's modes, close, remove,
// position, length and large-block reads and writes.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "engine_state.h"
#include "file_io.h"
#include "file_paths.h"

namespace {

// Largest piece handed to one system read or write.
constexpr int32_t kPiece = 65520;

constexpr int kOpenFlags = O_RDWR | O_CLOEXEC;

// Handles are 16-bit; a descriptor beyond that cannot be handed out.
int16_t as_handle(int fd) {
    if (fd < 0) return -1;
    if (fd > INT16_MAX) {
        ::close(fd);
        return -1;
    }
    return static_cast<int16_t>(fd);
}

int open_existing(const std::string &path) {
    int fd;
    do fd = ::open(path.c_str(), kOpenFlags);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int create_new(const std::string &path, bool replace) {
    int flags = kOpenFlags | O_CREAT | (replace ? O_TRUNC : O_EXCL);
    int fd;
    do fd = ::open(path.c_str(), flags, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

extern "C" {

int16_t u4open(const char *name, int16_t mode) {
    bool quiet = (mode & 8) != 0;
    int16_t action = static_cast<int16_t>(mode & 7);
    const char *context = name != nullptr ? name : "";
    std::string path = kv::resolve_path(name, action == 1 || action == 2);

    int16_t handle = -1;
    int16_t failure = 100;
    switch (action) {
        case 1: {
            int16_t existing = as_handle(open_existing(path));
            if (existing >= 0) {
                ::close(existing);
                break;
            }
            handle = as_handle(create_new(path, false));
            break;
        }
        case 2:
            ::unlink(path.c_str());
            handle = as_handle(create_new(path, true));
            break;
        case 0:
        case 4:
            failure = 120;
            handle = as_handle(open_existing(path));
            break;
        default:
            handle = as_handle(open_existing(path));
            break;
    }
    if (handle < 0 && !quiet) u4error(failure, context);
    return handle;
}

int16_t u4close(int16_t handle) {
    if (handle < 0) return -1;
    return ::close(handle) == 0 ? 0 : -1;
}

int16_t u4remove(const char *name) {
    if (name == nullptr) return -1;
    std::string path = kv::resolve_path(name, false);
    return ::unlink(path.c_str()) == 0 ? 0 : -1;
}

int32_t u4seek(int16_t handle, int32_t offset) {
    if (handle < 0 || offset < 0) return -1;
    off_t position = ::lseek(handle, offset, SEEK_SET);
    return position < 0 ? -1 : static_cast<int32_t>(position);
}

int32_t u4filelength(int16_t handle) {
    struct stat info;
    if (handle < 0 || ::fstat(handle, &info) != 0 || info.st_size > INT32_MAX) return -1;
    return static_cast<int32_t>(info.st_size);
}

int16_t u4set_length(int16_t handle, int32_t length) {
    if (handle < 0 || length < 0) return -1;
    int result;
    do result = ::ftruncate(handle, length);
    while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : -1;
}

int32_t u4huge_read(int16_t handle, void *pointer, int32_t count) {
    char *at = static_cast<char *>(pointer);
    int32_t total = 0;
    while (total < count) {
        int32_t piece = count - total < kPiece ? count - total : kPiece;
        ssize_t got = ::read(handle, at + total, piece);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            u4error(140, "u4huge_read");
            return -1;
        }
        if (got == 0) break;  // end of file
        total += static_cast<int32_t>(got);
    }
    return total;
}

int16_t u4huge_write(int16_t handle, const void *pointer, int32_t count) {
    return kv::huge_write(handle, pointer, count, "u4huge_write");
}

}  // extern "C"

int16_t kv::huge_write(int16_t handle, const void *pointer, int32_t count, const char *context) {
    const char *at = static_cast<const char *>(pointer);
    int32_t total = 0;
    while (total < count) {
        int32_t piece = count - total < kPiece ? count - total : kPiece;
        ssize_t put = ::write(handle, at + total, piece);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            u4error(160, context);
            return -1;
        }
        total += static_cast<int32_t>(put);
    }
    return 0;
}
