// The lock of the one running copy: an open-file-description lock, so it
// belongs to this open of the file and ends with the process.
#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace kv::app {

namespace {

// Cuts at the last slash, so "/run/user/1000/korvane.lock" gives "/run/user/1000", "/korvane.lock"
// gives "/" and a bare "korvane.lock" gives ".". The result is never empty for these forms and can
// go to stat or be joined with a file name.
std::string parent_of(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Empty when the directory belongs to this user and nobody else may create
// or remove files in it; else why not.
std::string private_directory_problem(const std::string &dir) {
    struct stat info {};
    // stat follows a symbolic link, so the owner and mode tested below are those of the directory
    // it leads to.
    if (::stat(dir.c_str(), &info) != 0)
        return "the directory " + dir + " cannot be used: " + std::strerror(errno);
    if (!S_ISDIR(info.st_mode)) return dir + " is not a directory";
    if (info.st_uid != ::geteuid()) return "the directory " + dir + " belongs to another user";
    // Only the write bits matter: mode 0755 passes, 0775 is refused for its group bit.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "the directory " + dir + " can be written by other users";
    return {};
}

}  // namespace

SingleInstance::~SingleInstance() {
    // The socket goes before the lock. Were the lock released first, a new copy could already have
    // bound its own socket at this path, and the unlink would remove that one.
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        ::unlink(socket_path(lock_path_).c_str());
    }
    if (fd_ >= 0) ::close(fd_);
}

bool SingleInstance::acquire(const std::string &lock_path) {
    // A repeated call must not open the file again: the second open would be a separate
    // description, and its lock would conflict with the one already held.
    if (fd_ >= 0) return true;
    failure_.clear();
    const std::string dir = parent_of(lock_path);
    if (std::string problem = private_directory_problem(dir); !problem.empty()) {
        failure_ = "the lock that keeps a second copy from starting cannot be taken: " + problem;
        return false;
    }
    // A lock file left from an earlier run is simply reopened, since the lock counts and not the
    // file's existence. O_CLOEXEC keeps started programs from inheriting the descriptor and
    // holding the lock after this process ends; O_NOFOLLOW refuses a symbolic link in the file's
    // place.
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        failure_ = "the lock file " + lock_path + " cannot be opened: " + std::strerror(errno);
        return false;
    }
    // The zeroed fields matter: start 0 and length 0 cover the whole file, and l_pid must be 0 for
    // this kind of lock.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        // A conflict is the running copy; anything else is a failure.
        if (error != EAGAIN && error != EACCES)
            failure_ = "the lock file " + lock_path + " cannot be locked: " + std::strerror(error);
        return false;
    }
    fd_ = fd;
    lock_path_ = lock_path;
    return true;
}

namespace {

// sizeof counts the terminating zero, so both sides use sizeof kActivate - 1, which is 9 bytes on
// the wire.
constexpr char kActivate[] = "activate\n";

bool socket_address(const std::string &path, sockaddr_un &address) {
    address = {};
    address.sun_family = AF_UNIX;
    // The terminating zero must fit too: with the 108 bytes Linux gives sun_path, 107 characters
    // pass and 108 are refused.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

std::string SingleInstance::socket_path(const std::string &lock_path) {
    return parent_of(lock_path) + "/korvane.socket";
}

int SingleInstance::listen() {
    if (listen_fd_ >= 0) return listen_fd_;
    // Without the lock the unlink below could take away the socket of the running copy.
    if (fd_ < 0) return -1;
    const std::string path = socket_path(lock_path_);
    sockaddr_un address;
    if (!socket_address(path, address)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Whoever holds the lock owns the socket: one left behind is stale.
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    ::chmod(path.c_str(), 0600);
    listen_fd_ = fd;
    return fd;
}

bool SingleInstance::take_activation_request(int listen_fd) {
    // An accepted socket does not inherit the listener's non-blocking mode, which is why the loop
    // below polls before it reads.
    const int peer = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) return false;
    // Only a copy of the same user may ask.
    ucred who {};
    socklen_t size = sizeof who;
    bool same_user = ::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &who, &size) == 0 &&
                     who.uid == ::geteuid();
    char request[16] = {};
    size_t got = 0;
    pollfd wait{peer, POLLIN, 0};
    // The request may arrive in pieces, so reading goes on until 9 bytes are in. A peer that stays
    // silent for 500 ms ends the loop, and one of another user is not read at all.
    while (same_user && got < sizeof kActivate - 1 && ::poll(&wait, 1, 500) == 1) {
        const ssize_t n = ::read(peer, request + got, sizeof kActivate - 1 - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(peer);
    return same_user && std::strncmp(request, kActivate, sizeof kActivate - 1) == 0;
}

bool SingleInstance::ask_to_activate(const std::string &lock_path) {
    sockaddr_un address;
    if (!socket_address(socket_path(lock_path), address)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // No reply is read: true means the request was handed over, not that the window has come
    // forward.
    bool sent = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                ::write(fd, kActivate, sizeof kActivate - 1) ==
                    static_cast<ssize_t>(sizeof kActivate - 1);
    ::close(fd);
    return sent;
}

std::string SingleInstance::default_lock_path() {
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        if (private_directory_problem(runtime).empty())
            return std::string(runtime) + "/korvane.lock";
    std::string config;
    if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
        config = xdg;
    } else {
        const char *home = std::getenv("HOME");
        config = std::string(home && *home ? home : ".") + "/.config";
    }
    const std::string dir = config + "/korvane";
    std::error_code ec;
    // The mode is set just for a directory created here; an existing one keeps its own. Errors
    // stay in ec and are not reported here: acquire() examines the directory again and puts the
    // reason in failure_.
    if (!std::filesystem::exists(dir, ec)) {
        std::filesystem::create_directories(dir, ec);
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, ec);
    }
    return dir + "/korvane.lock";
}

}  // namespace kv::app
