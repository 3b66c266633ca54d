// The lock of the one running copy: an open-file-description lock, so it
// belongs to this open of the file and ends with the process.
#include "shell/single_instance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace kv::app {

namespace {

std::string parent_of(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Empty when the directory belongs to this user and nobody else may create
// or remove files in it; else why not.
std::string private_directory_problem(const std::string &dir) {
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0)
        return "the directory " + dir + " cannot be used: " + std::strerror(errno);
    if (!S_ISDIR(info.st_mode)) return dir + " is not a directory";
    if (info.st_uid != ::geteuid()) return "the directory " + dir + " belongs to another user";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "the directory " + dir + " can be written by other users";
    return {};
}

}  // namespace

SingleInstance::~SingleInstance() {
    if (fd_ >= 0) ::close(fd_);
}

bool SingleInstance::acquire(const std::string &lock_path) {
    if (fd_ >= 0) return true;
    failure_.clear();
    const std::string dir = parent_of(lock_path);
    if (std::string problem = private_directory_problem(dir); !problem.empty()) {
        failure_ = "the lock that keeps a second copy from starting cannot be taken: " + problem;
        return false;
    }
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        failure_ = "the lock file " + lock_path + " cannot be opened: " + std::strerror(errno);
        return false;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        const int error = errno;
        ::close(fd);
        // A conflict is the running copy; anything else is a failure.
        if (error != EAGAIN && error != EACCES)
            failure_ = "the lock file " + lock_path + " cannot be locked: " + std::strerror(error);
        return false;
    }
    fd_ = fd;
    return true;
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
    if (!std::filesystem::exists(dir, ec)) {
        std::filesystem::create_directories(dir, ec);
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, ec);
    }
    return dir + "/korvane.lock";
}

}  // namespace kv::app
