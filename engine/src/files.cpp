// File handles: open and create in the engine's modes, close, remove,
// position, length and large-block reads and writes.
//
// The position of every handle the engine opened is kept here rather than in
// the kernel, so that a positioned read or write is one pread or pwrite
// instead of an lseek followed by a read or write.  Only regular files are
// tracked; other files the engine opens (devices, pipes) and handles it did
// not open use the system's position.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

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

int open_existing(const std::string &path, int flags = kOpenFlags) {
    int fd;
    do fd = ::open(path.c_str(), flags);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// A file the user may only read opens for reading: `denied` is the reason
// the open for writing failed (0 when it did not), -1 the failed open.
int open_for_use(const std::string &path, int &denied) {
    denied = 0;
    int fd = open_existing(path);
    if (fd >= 0 || (errno != EACCES && errno != EROFS && errno != EPERM)) return fd;
    const int reason = errno;
    fd = open_existing(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        denied = reason;
    else
        errno = reason;
    return fd;
}

int create_new(const std::string &path, bool replace) {
    int flags = kOpenFlags | O_CREAT | (replace ? O_TRUNC : O_EXCL);
    int fd;
    do fd = ::open(path.c_str(), flags, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// What the engine keeps of each handle it opened (in the engine state).
using Handle = kv::FileHandle;
std::vector<Handle> &handles = kv::engine_instance.file_handles;

Handle *known(int16_t handle) {
    if (handle < 0 || static_cast<size_t>(handle) >= handles.size()) return nullptr;
    Handle &h = handles[static_cast<size_t>(handle)];
    return h.open ? &h : nullptr;
}

int64_t *tracked(int16_t handle) {
    Handle *h = known(handle);
    return h != nullptr && h->position >= 0 ? &h->position : nullptr;
}

// Starts keeping a new handle: its name on disk, how it was opened, and for
// a regular file its position (at 0).
void track(int16_t handle, const std::string &path, int denied) {
    if (static_cast<size_t>(handle) >= handles.size())
        handles.resize(static_cast<size_t>(handle) + 1);
    Handle &h = handles[static_cast<size_t>(handle)];
    h = Handle{};
    h.open = true;
    h.denied = denied;
    h.path = path;
    struct stat info;
    if (::fstat(handle, &info) == 0 && S_ISREG(info.st_mode)) h.position = 0;
}

void untrack(int16_t handle) {
    if (Handle *h = known(handle)) *h = Handle{};
}

void mark_written(int16_t handle) {
    if (Handle *h = known(handle)) h->written = true;
}

// One system read of up to `count` bytes at the handle's position, which it
// advances: pread where the engine keeps the position, else a plain read.
ssize_t read_once(int16_t handle, char *to, int32_t count) {
    int64_t *at = tracked(handle);
    ssize_t got = at ? ::pread(handle, to, static_cast<size_t>(count), *at)
                     : ::read(handle, to, static_cast<size_t>(count));
    if (got > 0 && at) *at += got;
    return got;
}

ssize_t write_once(int16_t handle, const char *from, int32_t count) {
    int64_t *at = tracked(handle);
    ssize_t put = at ? ::pwrite(handle, from, static_cast<size_t>(count), *at)
                     : ::write(handle, from, static_cast<size_t>(count));
    if (put > 0 && at) *at += put;
    if (put > 0) mark_written(handle);
    return put;
}

}  // namespace

std::string kv::file_failure(int16_t handle, const char *name, int error) {
    const Handle *h = known(handle);
    std::string text = h != nullptr && !h->path.empty() ? h->path : std::string(name ? name : "");
    // A write through a handle opened for reading fails for the reason the
    // file could not be opened for writing.
    if (h != nullptr && h->denied != 0 && error == EBADF) error = h->denied;
    if (error != 0) text += std::string(": ") + std::strerror(error);
    return text;
}

kv::FileHandle *kv::file_handle(int16_t handle) {
    return known(handle);
}

bool kv::same_file(int16_t a, int16_t b) {
    struct stat first, second;
    if (a < 0 || b < 0 || ::fstat(a, &first) != 0 || ::fstat(b, &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

void kv::set_handle_path(int16_t handle, const std::string &path) {
    if (Handle *h = known(handle)) {
        h->path = path;
        h->anchor.clear();
    }
}

void kv::note_written(int16_t handle) {
    mark_written(handle);
}

bool kv::handle_written(int16_t handle) {
    const Handle *h = known(handle);
    return h != nullptr && h->written;
}

bool kv::handle_read_only(int16_t handle) {
    const Handle *h = known(handle);
    return h != nullptr && h->denied != 0;
}

int32_t kv::read_some(int16_t handle, void *to, int32_t count) {
    char *at = static_cast<char *>(to);
    int32_t total = 0;
    while (total < count) {
        ssize_t got = read_once(handle, at + total, count - total);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;  // end of file
        total += static_cast<int32_t>(got);
    }
    return total;
}

extern "C" {

int16_t u4open(const char *name, int16_t mode) {
    bool quiet = (mode & 8) != 0;
    int16_t action = static_cast<int16_t>(mode & 7);
    const char *context = name != nullptr ? name : "";
    std::string path = kv::resolve_path(name, action == 1 || action == 2);

    int16_t handle = -1;
    int16_t failure = 100;
    int denied = 0;
    int error = 0;
    switch (action) {
        case 1: {
            int16_t existing = as_handle(open_existing(path, O_RDONLY | O_CLOEXEC));
            if (existing >= 0) {
                ::close(existing);
                error = EEXIST;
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
            handle = as_handle(open_for_use(path, denied));
            break;
        default:
            handle = as_handle(open_existing(path));
            break;
    }
    if (handle < 0 && error == 0) error = errno;
    if (handle < 0 && !quiet) {
        // The name as on disk where the file exists, with the system's reason.
        const std::string text = (path.empty() ? std::string(context) : path) +
                                 (error != 0 ? std::string(": ") + std::strerror(error) : "");
        u4error(failure, text.c_str());
    }
    if (handle >= 0) track(handle, path, denied);
    return handle;
}

int16_t u4close(int16_t handle) {
    if (handle < 0) return -1;
    untrack(handle);
    return ::close(handle) == 0 ? 0 : -1;
}

int16_t u4remove(const char *name) {
    if (name == nullptr) return -1;
    std::string path = kv::resolve_path(name, false);
    return ::unlink(path.c_str()) == 0 ? 0 : -1;
}

int32_t u4seek(int16_t handle, int32_t offset) {
    if (handle < 0 || offset < 0) return -1;
    if (int64_t *at = tracked(handle)) {
        *at = offset;
        return offset;
    }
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
    if (result == 0) mark_written(handle);
    return result == 0 ? 0 : -1;
}

int32_t u4huge_read(int16_t handle, void *pointer, int32_t count) {
    char *at = static_cast<char *>(pointer);
    int32_t total = 0;
    while (total < count) {
        int32_t piece = count - total < kPiece ? count - total : kPiece;
        ssize_t got = read_once(handle, at + total, piece);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            u4error(140, kv::file_failure(handle, "u4huge_read", errno).c_str());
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
        ssize_t put = write_once(handle, at + total, piece);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A write that takes nothing has run out of room.
            u4error(160, kv::file_failure(handle, context, put < 0 ? errno : ENOSPC).c_str());
            return -1;
        }
        total += static_cast<int32_t>(put);
    }
    return 0;
}
