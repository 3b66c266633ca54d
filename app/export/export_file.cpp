// The export's temporary file: mkstemp beside the target, then fsync and
// rename, or unlink.
#include "export/export_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kv::app {

namespace {

// Writes an export so that the target appears under its name only when it is complete. Text
// gathers in a buffer, goes to a temporary file in the target's folder, and commit() renames that
// file into place; without a successful commit the destructor removes it. The first problem is
// kept and stops later writing.
constexpr size_t kBufferSize = 1 << 16;

// "out.csv" gives "." and "/out.csv" gives "/", where cutting at the slash would leave an empty
// string.
std::string directory_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

ExportFile::ExportFile(std::string target) : target_(std::move(target)) {
    struct stat st;
    if (::stat(target_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        problem_ = target_ + " is a folder";
        return;
    }
    // The same folder keeps the rename within one file system. For /data/out.csv the pattern is
    // /data/.out.csv.XXXXXX, and mkstemp fills in the X's in place, hence the writable copy.
    std::string pattern = directory_of(target_) + "/." + base_of(target_) + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0) {
        problem_ = directory_of(target_) + ": " + std::strerror(errno);
        return;
    }
    temporary_ = name.data();
    // A new file of the user's, as any program makes one: 0666 less the umask.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
}

ExportFile::~ExportFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

void ExportFile::system_failure(const char *what) {
    if (problem_.empty()) problem_ = std::string(what) + " " + target_ + ": " + std::strerror(errno);
}

void ExportFile::fail(std::string problem) {
    if (problem_.empty()) problem_ = std::move(problem);
}

// write() may take only part of the data, so the loop goes on from where it stopped. A result of 0
// sets no errno, so EIO is supplied for the message.
bool ExportFile::flush_buffer() {
    size_t at = 0;
    while (ok() && at < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + at, buffer_.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            system_failure("writing");
            break;
        }
        at += static_cast<size_t>(n);
    }
    buffer_.clear();
    return ok();
}

void ExportFile::write(std::string_view text) {
    if (!ok()) return;
    buffer_.append(text);
    if (buffer_.size() >= kBufferSize) flush_buffer();
}

// The order matters: the contents reach the disk before the rename, so a crash cannot leave the
// target's name on a half-written file. close() is checked too, since it can report a late write
// error.
bool ExportFile::commit() {
    if (ok() && fd_ >= 0) flush_buffer();
    if (ok() && ::fsync(fd_) != 0) system_failure("writing");
    if (fd_ >= 0 && ::close(fd_) != 0) system_failure("writing");
    fd_ = -1;
    if (ok() && ::rename(temporary_.c_str(), target_.c_str()) != 0) system_failure("naming");
    if (!ok()) {
        ::unlink(temporary_.c_str());
        // Cleared so that the destructor does not unlink the name a second time.
        temporary_.clear();
        return false;
    }
    committed_ = true;
    // The new name lasts once the directory is on disk too.
    const int dir = ::open(directory_of(target_).c_str(), O_RDONLY | O_DIRECTORY);
    // The export is already in place, so a failure here does not change the result.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace kv::app
