// The platform in use and the file services that every platform shares.
#include "platform/platform.h"

#include "platform/dialog_surface.h"
#include "file_name.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kv::app {

// Default for platforms without dialogs; -1 is the result that run_dialog promises for a dialog
// that cannot be shown.
int Platform::run_dialog(WindowId, DialogFlow &) {
    return -1;
}

bool Platform::progress(WindowId, const std::string &, int64_t, int64_t) {
    return true;
}

std::string Platform::save_file_name(WindowId, const std::string &, const std::string &,
                                     const std::vector<std::string> &, int &) {
    return {};
}

int run_dialog(WindowId owner, DialogFlow &flow) {
    return platform().run_dialog(owner, flow);
}

std::string on_disk_spelling(const std::string &path) {
    if (path.empty() || path[0] != '/') return path;
    return kv::text::name_on_disk(path);
}

bool Platform::file_exists(const std::string &path) {
    // stat follows links, so a link to a regular file counts as one; a directory does not.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Platform::delete_file(const std::string &path) {
    return ::unlink(path.c_str()) == 0;
}

bool Platform::rename_file(const std::string &from, const std::string &to) {
    // Never replaces an existing file, as the classic rename did not.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // Only EINVAL leads to the second way; other errors, such as EEXIST for a taken name, are
    // final.
    if (errno != EINVAL) return false;
    // A file system without the no-replace rename: a new link cannot
    // replace either.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    return ::unlink(from.c_str()) == 0;
}

}  // namespace kv::app
