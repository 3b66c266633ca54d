// New files put in place by one rename: temporary names beside the target,
// exclusive creation without following links, and the flushes that make the
// rename survive a power loss.
#include "file_replace.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kv {

bool sync_descriptor(int fd) {
    int rc;
    do rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    // A file system without fsync support (EINVAL) has nothing to flush.
    return rc == 0 || errno == EINVAL;
}

bool sync_directory_of(const std::string &path) {
    size_t slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = sync_descriptor(fd);
    ::close(fd);
    return ok;
}

// Removes the temporary files that builds of `target` by processes that no
// longer run left beside it (a kill between their start and their rename):
// names of the form NAME.<pid>.<n>.kvtmp whose process is gone.  A live
// process's file is never touched.
void clear_stale_temporaries(const std::string &target) {
    const size_t slash = target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    DIR *listing = ::opendir(dir.c_str());
    if (listing == nullptr) return;
    while (const dirent *entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.size() <= base.size() + 7 || name.compare(0, base.size(), base) != 0 ||
            name[base.size()] != '.' || name.compare(name.size() - 6, 6, ".kvtmp") != 0)
            continue;
        char *end = nullptr;
        const long pid = std::strtol(name.c_str() + base.size() + 1, &end, 10);
        if (pid <= 0 || end == nullptr || *end != '.' || pid == static_cast<long>(::getpid()))
            continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        ::unlinkat(::dirfd(listing), name.c_str(), 0);
    }
    ::closedir(listing);
}

bool new_file_begin(NewFile &file, const std::string &target, unsigned mode) {
    file.target = target;
    file.fd = -1;
    clear_stale_temporaries(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".%ld.%d.kvtmp", static_cast<long>(::getpid()),
                      attempt);
        file.temp = target + suffix;
        int fd;
        do
            fd = ::open(file.temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(mode));
        while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            file.fd = fd;
            return true;
        }
        if (errno != EEXIST) break;
    }
    file.temp.clear();
    return false;
}

bool new_file_commit(NewFile &file, bool keep_existing) {
    // A file that takes the place of another reaches the disk before its
    // name does, so that a power loss leaves the old file or the whole new
    // one.  A file under a new name costs no flush: losing it loses nothing
    // that was there.
    struct stat info;
    const bool replacing = !keep_existing && ::lstat(file.target.c_str(), &info) == 0;
    if (replacing && !sync_descriptor(file.fd)) {
        int saved = errno;
        new_file_abandon(file);
        errno = saved;
        return false;
    }
    int rc;
    if (keep_existing) {
        rc = ::renameat2(AT_FDCWD, file.temp.c_str(), AT_FDCWD, file.target.c_str(),
                         RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // No rename without replacing here: a hard link fails on an
            // existing name just as well.
            rc = ::link(file.temp.c_str(), file.target.c_str());
            if (rc == 0) ::unlink(file.temp.c_str());
        }
    } else {
        rc = ::rename(file.temp.c_str(), file.target.c_str());
    }
    if (rc != 0) {
        int saved = errno;
        new_file_abandon(file);
        errno = saved;
        return false;
    }
    file.temp.clear();
    if (replacing) sync_directory_of(file.target);
    return true;
}

void new_file_abandon(NewFile &file) {
    if (file.fd >= 0) ::close(file.fd);
    file.fd = -1;
    if (!file.temp.empty()) ::unlink(file.temp.c_str());
    file.temp.clear();
}

}  // namespace kv
