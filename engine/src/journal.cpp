// The rollback journal: the saved bytes and lengths of files about to be
// changed in place, written and flushed before the change, applied by
// whoever next holds the writer's lock when the writer did not finish.
//
// Layout: "KVJOURN1", a state byte ('O' while it is written, 'S' once it is
// complete and flushed), seven zero bytes; then entries: 'F' a file (name
// length u16, name, length before as i64, -1 for a file that did not exist,
// -2 for one whose length is left as it is), 'R' saved bytes (file number u16, offset i64, count i64, the bytes), and
// 'E' the end; 'C' (an end mark that more entries followed later) is passed
// over.  A light journal is marked 'L' in place of 'S'.  Numbers are
// little-endian.  A name without a slash is a file
// in the journal's directory.
#include "journal.h"

#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine_state.h"
#include "file_io.h"
#include "file_paths.h"
#include "file_replace.h"

namespace kv {

namespace {

constexpr char kMagic[8] = {'K', 'V', 'J', 'O', 'U', 'R', 'N', '1'};
constexpr int64_t kHeaderSize = 16;
constexpr int64_t kStateOffset = 8;
constexpr int64_t kChunk = 1 << 20;
constexpr int64_t kLengthKept = -2;  // a file's length that a rollback leaves

std::string base_of(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string directory_of(const std::string &path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool write_all(int fd, const char *bytes, int64_t count, int64_t offset) {
    while (count > 0) {
        ssize_t put = ::pwrite(fd, bytes, static_cast<size_t>(count), offset);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (put == 0) errno = ENOSPC;
            return false;
        }
        bytes += put;
        count -= put;
        offset += put;
    }
    return true;
}

bool read_all(int fd, char *bytes, int64_t count, int64_t offset) {
    while (count > 0) {
        ssize_t got = ::pread(fd, bytes, static_cast<size_t>(count), offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = EIO;
            return false;
        }
        bytes += got;
        count -= got;
        offset += got;
    }
    return true;
}

void put_le(char *at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<char>(value >> (8 * i));
}

uint64_t get_le(const char *at, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(static_cast<uint8_t>(at[i])) << (8 * i);
    return value;
}

// A journal is data found on disk: the files it may write or remove are
// only tables, memo and index files (by extension), never reached through
// "..", so that a journal planted in a shared directory cannot touch any
// other file of the user's.
bool engine_file_name(const std::string &name, const std::string &anchor_base) {
    if (name.find("/../") != std::string::npos || name.rfind("../", 0) == 0) return false;
    // The file the journal lies beside, whatever its name.
    if (name == anchor_base) return true;
    if (name.size() < 5) return false;
    std::string extension = name.substr(name.size() - 4);
    for (char &c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return extension == ".DBF" || extension == ".DBT" || extension == ".NTX";
}

// The journal read back: its files and, per saved range, where its bytes lie
// in the journal.
struct Parsed {
    bool ours = false;  // begins with the journal's magic
    bool sealed = false;
    bool light = false;
    struct File {
        std::string path;
        int64_t length = -1;
    };
    struct Range {
        int file = 0;
        int64_t offset = 0, count = 0, at = 0;
    };
    std::vector<File> files;
    std::vector<Range> ranges;
};

// Reads the journal's entries; false when it is cut short or malformed.
// `anchor_base` is the name of the file the journal lies beside.
bool parse(int fd, const std::string &dir, const std::string &anchor_base, Parsed &out) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return false;
    const int64_t size = info.st_size;
    char header[kHeaderSize];
    if (size < kHeaderSize) {
        // A writer killed while it began the journal: what is there is the
        // start of an unsealed header, and nothing was changed yet.
        const int64_t got = size;
        if (got > 0 && !read_all(fd, header, got, 0)) return false;
        char expected[kHeaderSize] = {};
        std::memcpy(expected, kMagic, sizeof kMagic);
        expected[kStateOffset] = 'O';
        out.ours = std::memcmp(header, expected, static_cast<size_t>(got)) == 0;
        return false;
    }
    if (!read_all(fd, header, kHeaderSize, 0)) return false;
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return false;
    out.ours = true;
    out.light = header[kStateOffset] == 'L';
    out.sealed = header[kStateOffset] == 'S' || out.light;
    int64_t at = kHeaderSize;
    for (;;) {
        char kind;
        if (at >= size || !read_all(fd, &kind, 1, at)) return false;
        ++at;
        if (kind == 'E') return true;
        if (kind == 'C') continue;
        if (kind == 'F') {
            char fixed[2];
            if (at + 2 > size || !read_all(fd, fixed, 2, at)) return false;
            const int64_t length = static_cast<int64_t>(get_le(fixed, 2));
            at += 2;
            if (length == 0 || at + length + 8 > size) return false;
            std::string name(static_cast<size_t>(length), '\0');
            char size_bytes[8];
            if (!read_all(fd, name.data(), length, at) || !read_all(fd, size_bytes, 8, at + length))
                return false;
            at += length + 8;
            if (name.find('\0') != std::string::npos || !engine_file_name(name, anchor_base)) return false;
            Parsed::File file;
            file.path = name.find('/') == std::string::npos ? dir + "/" + name : name;
            file.length = static_cast<int64_t>(get_le(size_bytes, 8));
            if (file.length < -2) return false;
            out.files.push_back(file);
        } else if (kind == 'R') {
            char fixed[18];
            if (at + 18 > size || !read_all(fd, fixed, 18, at)) return false;
            at += 18;
            Parsed::Range range;
            range.file = static_cast<int>(get_le(fixed, 2));
            range.offset = static_cast<int64_t>(get_le(fixed + 2, 8));
            range.count = static_cast<int64_t>(get_le(fixed + 10, 8));
            range.at = at;
            if (range.file >= static_cast<int>(out.files.size()) || range.offset < 0 ||
                range.count < 0 || range.count > size - at)
                return false;
            at += range.count;
            out.ranges.push_back(range);
        } else {
            return false;
        }
    }
}

// Puts the files back as the journal saved them.
bool apply(int fd, const Parsed &parsed) {
    std::vector<int> open(parsed.files.size(), 0);  // by file number; 0: not yet opened
    bool ok = true;
    std::vector<char> buffer;
    for (const Parsed::Range &range : parsed.ranges) {
        const Parsed::File &file = parsed.files[static_cast<size_t>(range.file)];
        if (file.length == -1) continue;
        int &target = open[static_cast<size_t>(range.file)];
        if (target == 0) {
            do target = ::open(file.path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
            while (target < 0 && errno == EINTR);
            if (target < 0) {
                target = -1;
                ok = false;
            }
        }
        if (target < 0) continue;
        for (int64_t done = 0; done < range.count;) {
            const int64_t piece = std::min(kChunk, range.count - done);
            buffer.resize(static_cast<size_t>(piece));
            if (!read_all(fd, buffer.data(), piece, range.at + done) ||
                !write_all(target, buffer.data(), piece, range.offset + done)) {
                ok = false;
                break;
            }
            done += piece;
        }
    }
    for (size_t n = 0; n < parsed.files.size(); ++n) {
        const Parsed::File &file = parsed.files[n];
        if (file.length == -1) {
            // A file the change made: it goes, with what its own making
            // left beside it (a create's staging files, its build's journal),
            // which only the change's writer could have begun.
            if (::unlink(file.path.c_str()) != 0 && errno != ENOENT) ok = false;
            clear_stale_temporaries(file.path);
            ::unlink(journal_name(file.path).c_str());
            continue;
        }
        int &target = open[n];
        if (target == 0) {
            do target = ::open(file.path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
            while (target < 0 && errno == EINTR);
            if (target < 0) {
                target = -1;
                // A file that is gone has nothing to put back into.
                if (errno != ENOENT) ok = false;
                continue;
            }
        }
        if (target < 0) continue;
        if (file.length == kLengthKept) {
            if (!sync_descriptor(target)) ok = false;
            continue;
        }
        int rc;
        do rc = ::ftruncate(target, file.length);
        while (rc != 0 && errno == EINTR);
        if (rc != 0 || !sync_descriptor(target)) ok = false;
    }
    for (int target : open)
        if (target > 0) ::close(target);
    return ok;
}

}  // namespace

std::string journal_name(const std::string &file_path) {
    return file_path + ".kvj";
}

std::string beside_path(const std::string &target) {
    if (char *real = ::realpath(target.c_str(), nullptr)) {
        std::string path = real;
        ::free(real);
        return path;
    }
    const size_t slash = target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    char *real = ::realpath(dir.empty() ? "/" : dir.c_str(), nullptr);
    if (real == nullptr) return target;
    std::string path = std::string(real) + (std::string(real) == "/" ? "" : "/") + base;
    ::free(real);
    return path;
}

std::string journal_anchor(int16_t handle) {
    FileHandle *known = file_handle(handle);
    if (known == nullptr || known->path.empty()) return std::string();
    if (known->anchor.empty()) {
        known->anchor = known->path;
        if (char *real = ::realpath(known->path.c_str(), nullptr)) {
            known->anchor = real;
            std::free(real);
        }
    }
    return known->anchor;
}

bool journal_present(const std::string &file_path) {
    struct stat info;
    return ::lstat(journal_name(file_path).c_str(), &info) == 0;
}

Journal::~Journal() {
    if (fd_ >= 0) discard();
}

bool Journal::begin_light(const std::string &file_path) {
    const bool ok = begin(file_path);
    light_ = ok;
    return ok;
}

bool Journal::begin(const std::string &file_path) {
    light_ = false;
    end_at_ = -1;
    path_ = journal_name(file_path);
    dir_ = directory_of(file_path);
    anchor_base_ = base_of(file_path);
    files_.clear();
    int fd;
    do fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    created_ = fd >= 0;
    if (fd < 0) return false;
    // The writer holds its journal file locked for the journal's life: a
    // handle that finds the journal can tell a writer at work from one that
    // is gone, whatever table locks either holds.
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    int locked;
    do locked = ::fcntl(fd, F_OFD_SETLK, &whole);
    while (locked != 0 && errno == EINTR);
    fd_ = fd;
    size_ = 0;
    char header[kHeaderSize] = {};
    std::memcpy(header, kMagic, sizeof kMagic);
    header[kStateOffset] = 'O';
    if (!put(header, kHeaderSize)) {
        const int saved = errno;
        discard();
        errno = saved;
        return false;
    }
    return true;
}

bool Journal::put(const void *bytes, int64_t count) {
    if (!write_all(fd_, static_cast<const char *>(bytes), count, size_)) return false;
    size_ += count;
    return true;
}

int Journal::file_number(const std::string &path, int fd, bool absent, bool keep_length) {
    std::string stored = path;
    if (directory_of(path) == dir_) stored = path.substr(path.find_last_of('/') + 1);
    for (size_t n = 0; n < files_.size(); ++n)
        if (files_[n] == stored) return static_cast<int>(n);
    int64_t length = -1;
    if (keep_length) {
        length = kLengthKept;
    } else if (!absent) {
        struct stat info;
        if (::fstat(fd, &info) != 0) return -1;
        length = info.st_size;
    }
    if (stored.empty() || stored.size() > 0xFFFF || files_.size() >= 0xFFFF) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // What the next open would refuse to put back is refused now, before
    // anything changes.
    if (!engine_file_name(stored, anchor_base_)) {
        errno = EINVAL;
        return -1;
    }
    std::string entry(3, '\0');
    entry[0] = 'F';
    put_le(entry.data() + 1, stored.size(), 2);
    entry += stored;
    char size_bytes[8];
    put_le(size_bytes, static_cast<uint64_t>(length), 8);
    entry.append(size_bytes, 8);
    if (!put(entry.data(), static_cast<int64_t>(entry.size()))) return -1;
    files_.push_back(stored);
    return static_cast<int>(files_.size() - 1);
}

bool Journal::copy_range(int fd, int64_t offset, int64_t count) {
    std::vector<char> buffer(static_cast<size_t>(std::min(kChunk, count)));
    for (int64_t done = 0; done < count;) {
        const int64_t piece = std::min(kChunk, count - done);
        if (!read_all(fd, buffer.data(), piece, offset + done) || !put(buffer.data(), piece))
            return false;
        done += piece;
    }
    return true;
}

bool Journal::save_range_only(int fd, const std::string &path, int64_t offset, int64_t count) {
    if (file_number(path, fd, false, true) < 0) return false;
    return save_range(fd, path, offset, count);
}

bool Journal::save_range(int fd, const std::string &path, int64_t offset, int64_t count) {
    const int number = file_number(path, fd, false);
    if (number < 0) return false;
    struct stat info;
    if (::fstat(fd, &info) != 0) return false;
    if (offset >= info.st_size || count <= 0) return true;
    if (count > info.st_size - offset) count = info.st_size - offset;
    char entry[19];
    entry[0] = 'R';
    put_le(entry + 1, static_cast<uint64_t>(number), 2);
    put_le(entry + 3, static_cast<uint64_t>(offset), 8);
    put_le(entry + 11, static_cast<uint64_t>(count), 8);
    return put(entry, sizeof entry) && copy_range(fd, offset, count);
}

bool Journal::save_tail(int fd, const std::string &path, int64_t from) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return false;
    if (from < 0) from = 0;
    if (from >= info.st_size) return file_number(path, fd, false) >= 0;
    return save_range(fd, path, from, info.st_size - from);
}

bool Journal::save_absent(const std::string &path) {
    return file_number(path, -1, true) >= 0;
}

bool Journal::seal() {
    const char end = 'E';
    end_at_ = size_;
    if (light_) {
        const char sealed = 'L';
        return put(&end, 1) && write_all(fd_, &sealed, 1, kStateOffset);
    }
    const char sealed = 'S';
    // The entries reach the disk before the mark that makes them count, and
    // the journal's name before any file changes.
    return put(&end, 1) && sync_descriptor(fd_) && write_all(fd_, &sealed, 1, kStateOffset) &&
           sync_descriptor(fd_) && sync_directory_of(path_);
}

bool Journal::extend(const std::function<bool()> &add) {
    if (fd_ < 0 || end_at_ < 0) return false;
    const int64_t old_end = end_at_;
    const char end = 'E', passed = 'C';
    // The new entries and their end mark are whole before the old end mark
    // lets a reader on to them: one byte, written last.
    const int64_t start = size_;
    const size_t files = files_.size();
    if (!add()) {
        // What was put in part is cut off again, so that entries added
        // later follow the end mark directly.
        const int saved = errno;
        size_ = start;
        files_.resize(files);
        if (::ftruncate(fd_, start) != 0) end_at_ = -1;
        errno = saved;
        return false;
    }
    const int64_t new_end = size_;
    if (!put(&end, 1)) return false;
    if (!light_ && !sync_descriptor(fd_)) return false;
    if (!write_all(fd_, &passed, 1, old_end)) return false;
    if (!light_ && !sync_descriptor(fd_)) return false;
    end_at_ = new_end;
    return true;
}

bool Journal::still_named() const {
    struct stat named, own;
    return fd_ >= 0 && ::lstat(path_.c_str(), &named) == 0 && ::fstat(fd_, &own) == 0 &&
           named.st_dev == own.st_dev && named.st_ino == own.st_ino;
}

bool Journal::commit(const std::vector<int> &changed) {
    bool ok = true;
    for (int fd : changed)
        if (!light_ && fd >= 0 && !sync_descriptor(fd)) ok = false;
    if (!ok) return false;
    if (still_named()) ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
    if (light_) return true;
    // A journal that came back after a power loss would undo a change
    // already reported done: its removal reaches the disk now, once per
    // change.
    sync_directory_of(path_);
    return true;
}

bool Journal::rollback() {
    Parsed parsed;
    bool ok = parse(fd_, dir_, anchor_base_, parsed) && apply(fd_, parsed);
    if (ok && still_named()) ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
    return ok;
}

void Journal::report_failure(const std::string &file_path) const {
    const int error = errno;
    const std::string name = path_.empty() ? journal_name(file_path) : path_;
    u4error(created_ ? 160 : 100, file_failure(-1, name.c_str(), error).c_str());
}

void Journal::discard() {
    if (still_named()) ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
}

int journal_recover(const std::string &file_path) {
    const std::string path = journal_name(file_path);
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == ENOENT ? 0 : -1;
    struct flock test = {};
    test.l_type = F_RDLCK;
    test.l_whence = SEEK_SET;
    int tested;
    do tested = ::fcntl(fd, F_OFD_SETLK, &test);
    while (tested != 0 && errno == EINTR);
    if (tested != 0 && (errno == EAGAIN || errno == EACCES)) {
        ::close(fd);
        return 2;
    }
    Parsed parsed;
    const bool complete = parse(fd, directory_of(file_path), base_of(file_path), parsed);
    int result;
    if (!parsed.ours) {
        // Not a journal of ours: left alone, and the file is not trusted.
        errno = EILSEQ;
        result = -1;
    } else if (!parsed.sealed) {
        // Written up to a kill before any file was changed: nothing to undo.
        ::unlink(path.c_str());
        result = 0;
    } else if (!complete && parsed.light) {
        // A light journal cut short by a power loss: what it guarded was
        // not flushed either, and there is nothing whole to put back.
        ::unlink(path.c_str());
        result = 0;
    } else if (!complete) {
        errno = EILSEQ;
        result = -1;
    } else if (apply(fd, parsed)) {
        ::unlink(path.c_str());
        result = 1;
    } else {
        result = -1;
    }
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return result;
}

bool journal_begin_after_any(Journal &journal, const std::string &file_path) {
    long pause = 100000;
    // A writer at work ends its journal with its record lock; one that
    // keeps it beyond a minute (or any, without the lock wait flag) makes
    // this one fail rather than wait on.
    long waited = 0;
    const long limit = engine().lock_wait ? 60000000000L : 0;
    for (;;) {
        if (journal.begin(file_path)) return true;
        if (errno != EEXIST) return false;
        const int found = journal_recover(file_path);
        if (found < 0) return false;
        if (found == 2) {
            if (waited >= limit) {
                errno = EAGAIN;
                return false;
            }
            waited += pause;
            struct timespec rest = {0, pause};
            ::nanosleep(&rest, nullptr);
            pause = pause * 2 > 2000000 ? 2000000 : pause * 2;
        }
    }
}

}  // namespace kv
