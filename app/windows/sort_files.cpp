// The private folder of the temporary sort indexes, its lock and its upkeep.
#include "windows/sort_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/app_state.h"

namespace kv::app {

namespace {

// The engine keeps an index's name in 63 characters: a folder whose files
// would have longer names is not used.
constexpr size_t kLongestIndexPath = 60;
constexpr const char *kLockName = "lock";
// A folder without its lock file yet may be one a program is making.
constexpr time_t kUnlockedFolderAgeSeconds = 60;

struct SortFiles {
    std::string folder;
    int lock_fd = -1;
    int next_name = 1;
    ~SortFiles() { remove(); }
    void remove();
};

SortFiles &sort_files() {
    return app().part<SortFiles>();
}

// A folder only the user can enter: a real directory (no link) of the
// user's, closed to group and others.
bool private_folder(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

bool make_private_folder(const std::string &path, std::string *problem) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        if (problem) *problem = path + ": " + std::strerror(errno);
        return false;
    }
    if (!private_folder(path)) {
        if (problem) *problem = path + ": not a folder of the user's own closed to others";
        return false;
    }
    return true;
}

// Removes the files of a folder and then the folder.  Only plain names in
// it are removed; nothing is followed.
void remove_folder(const std::string &path) {
    if (DIR *dir = ::opendir(path.c_str())) {
        const int fd = ::dirfd(dir);
        while (const dirent *e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            ::unlinkat(fd, e->d_name, 0);
        }
        ::closedir(dir);
    }
    ::rmdir(path.c_str());
}

bool all_digits(const char *name) {
    if (*name == '\0') return false;
    for (const char *c = name; *c; ++c)
        if (*c < '0' || *c > '9') return false;
    return true;
}

// A folder whose program is gone: its lock can be taken (or it has no lock
// file and is older than a program takes to make one).
bool abandoned(const std::string &folder) {
    const std::string lock = folder + "/" + kLockName;
    const int fd = ::open(lock.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        struct stat st;
        return ::lstat(folder.c_str(), &st) == 0 &&
               std::time(nullptr) - st.st_mtime > kUnlockedFolderAgeSeconds;
    }
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

}  // namespace

void SortFiles::remove() {
    if (folder.empty()) return;
    remove_folder(folder);
    if (lock_fd >= 0) ::close(lock_fd);
    lock_fd = -1;
    folder.clear();
}

std::string sort_directory_root() {
    const std::string pid_part = "/" + std::to_string(::getpid()) + "/S0000.NTX";
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime && runtime[0] == '/' && private_folder(runtime)) {
        const std::string root = std::string(runtime) + "/korvane-sort";
        if (root.size() + pid_part.size() <= kLongestIndexPath) return root;
    }
    const char *tmp = std::getenv("TMPDIR");
    std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
    std::string root = base + "/korvane-sort-" + std::to_string(::geteuid());
    if (root.size() + pid_part.size() > kLongestIndexPath)
        root = "/tmp/korvane-sort-" + std::to_string(::geteuid());
    return root;
}

std::string sort_directory(std::string *problem) {
    SortFiles &files = sort_files();
    if (!files.folder.empty()) return files.folder;
    const std::string root = sort_directory_root();
    if (!make_private_folder(root, problem)) return {};
    const std::string folder = root + "/" + std::to_string(::getpid());
    // A folder of this process id left by a program that is gone.
    if (::access(folder.c_str(), F_OK) == 0 && abandoned(folder)) remove_folder(folder);
    if (!make_private_folder(folder, problem)) return {};
    const std::string lock = folder + "/" + kLockName;
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (problem) *problem = lock + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return {};
    }
    files.folder = folder;
    files.lock_fd = fd;
    return folder;
}

std::string new_sort_index_path(std::string *problem) {
    const std::string folder = sort_directory(problem);
    if (folder.empty()) return {};
    SortFiles &files = sort_files();
    for (;;) {
        const std::string path = folder + "/S" + std::to_string(files.next_name++) + ".NTX";
        if (::access(path.c_str(), F_OK) != 0) return path;
    }
}

void clear_stale_sort_directories() {
    const std::string root = sort_directory_root();
    if (!private_folder(root)) return;
    const std::string own = std::to_string(::getpid());
    DIR *dir = ::opendir(root.c_str());
    if (!dir) return;
    while (const dirent *e = ::readdir(dir)) {
        if (!all_digits(e->d_name) || e->d_name == own) continue;
        const std::string folder = root + "/" + e->d_name;
        struct stat st;
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (abandoned(folder)) remove_folder(folder);
    }
    ::closedir(dir);
}

void remove_sort_directory() {
    sort_files().remove();
}

}  // namespace kv::app
