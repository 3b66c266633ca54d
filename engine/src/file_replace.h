// New files built whole under a temporary name beside their final name and
// put in place by one rename, so that a kill, a full disk or a power loss
// leaves the old file or the complete new one, never a part of either.
#pragma once

#include <string>

namespace kv {

// A file being built beside `target`.  The temporary name is unique, made
// with an exclusive create that follows no symbolic link.
struct NewFile {
    std::string target;
    std::string temp;
    int fd = -1;
};

// Creates the temporary file for `target` with the given permission bits
// (less the umask); false with errno set when it cannot be made.
bool new_file_begin(NewFile &file, const std::string &target, unsigned mode);
// Renames the file to its target; when it replaces a file, flushes it to
// disk first and the directory after.  With `keep_existing` an existing
// target is never replaced (errno EEXIST).  The descriptor stays open on success.  False with errno
// set; the temporary file is then removed.
bool new_file_commit(NewFile &file, bool keep_existing);
// Closes and removes the temporary file of a build that did not complete.
void new_file_abandon(NewFile &file);

// Removes the staging files that builds of `target` by processes that no
// longer run left beside it (NAME.<pid>.<n>.kvtmp); a live process's file is
// never touched.
void clear_stale_temporaries(const std::string &target);

// fsync of a descriptor and of the directory holding `path`.
bool sync_descriptor(int fd);
bool sync_directory_of(const std::string &path);

}  // namespace kv
