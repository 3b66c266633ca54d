// The lock of the one running copy: an open-file-description lock, so it
// belongs to this open of the file and ends with the process.
#include "shell/single_instance.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace kv::app {

SingleInstance::~SingleInstance() {
    if (fd_ >= 0) ::close(fd_);
}

bool SingleInstance::acquire(const std::string &lock_path) {
    if (fd_ >= 0) return true;
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

std::string SingleInstance::default_lock_path() {
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::string(runtime) + "/korvane.lock";
    return "/tmp/korvane-" + std::to_string(::getuid()) + ".lock";
}

}  // namespace kv::app
