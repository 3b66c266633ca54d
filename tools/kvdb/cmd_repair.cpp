// The repair subcommand: after a crash the header of a table may count
// records that never reached the disk, or miss some that did, and the end
// mark may be missing.  Repair makes the header agree with the complete
// records on disk and rebuilds the indexes it is given; nothing else.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>
#include <algorithm>

#include "kvdb.h"

namespace kvdb {

namespace {

// The table file opened a second time for the header and the end mark,
// while the engine holds the whole-file lock.
class RawFile {
  public:
    // Without O_CREAT a missing path is an error rather than a new empty file.
    explicit RawFile(const std::string &path) : path_(path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0) fail("cannot open " + path + " for the repair: " + std::strerror(errno));
    }
    ~RawFile() { ::close(fd_); }
    int64_t size() const {
        struct stat info;
        if (::fstat(fd_, &info) != 0) fail("cannot read the size of " + path_);
        return info.st_size;
    }
    // The offset is explicit, so calls share no file position. A short read counts as a failure,
    // so callers never work on a partly filled buffer.
    void read(void *buffer, size_t length, int64_t at) const {
        if (::pread(fd_, buffer, length, at) != static_cast<ssize_t>(length))
            fail("reading " + path_ + " failed");
    }
    void write(const void *buffer, size_t length, int64_t at) const {
        if (::pwrite(fd_, buffer, length, at) != static_cast<ssize_t>(length))
            fail("writing " + path_ + " failed: " + std::strerror(errno));
    }
    void truncate(int64_t length) const {
        if (::ftruncate(fd_, length) != 0)
            fail("shortening " + path_ + " failed: " + std::strerror(errno));
    }
    void sync() const {
        if (::fsync(fd_) != 0) fail("writing " + path_ + " to disk failed");
    }

  private:
    std::string path_;
    int fd_ = -1;
};

// The record position of the first end mark among the `complete` records
// and the byte behind them (the 0x1A where a record would start), or -1 when
// there is none before the last complete record's end.
int64_t first_end_mark(const RawFile &file, int64_t header_length, int64_t record_length,
                       int64_t complete) {
    const int64_t per_read = std::max<int64_t>(1, (1 << 20) / record_length);
    std::vector<unsigned char> chunk;
    for (int64_t first = 0; first < complete; first += per_read) {
        const int64_t records = std::min(per_read, complete - first);
        chunk.resize(static_cast<size_t>(records * record_length));
        file.read(chunk.data(), chunk.size(), header_length + first * record_length);
        for (int64_t k = 0; k < records; ++k)
            if (chunk[static_cast<size_t>(k * record_length)] == 0x1A) return first + k;
    }
    return -1;
}

}  // namespace

int cmd_repair(const Args &args) {
    Table table = open_table(args.positional[0]);
    const std::vector<std::string> paths(args.positional.begin() + 1, args.positional.end());
    d4select(table.ref);
    // No other program may append or write while the header is mended.
    check(d4lock(-1, args.has("no-wait") ? 0 : 1), "locking " + table.path);
    const D4TABLE *t = d4ptr();
    const int64_t header_length = t->header.header_length;
    const int64_t record_length = t->record_width;

    std::vector<std::string> changes;
    {
        RawFile file(table.file);
        const int64_t size = file.size();
        if (size < header_length)
            fail(table.path + " is shorter (" + std::to_string(size) + " bytes) than its header (" +
                 std::to_string(header_length) + " bytes); there are no records to count");
        int64_t complete = (size - header_length) / record_length;
        if (complete > INT32_MAX) fail(table.path + " holds more records than a table counts");
        // The end mark ends the records: what follows the first one is cut
        // off (more end marks, zeros or other programs' padding), never
        // counted.
        int64_t marked = first_end_mark(file, header_length, record_length, complete);
        if (marked < 0 && size > header_length + complete * record_length + 1) {
            unsigned char behind = 0;
            file.read(&behind, 1, header_length + complete * record_length);
            if (behind == 0x1A) marked = complete;
        }
        if (marked >= 0) {
            const int64_t keep = header_length + marked * record_length + 1;
            if (keep < size) {
                file.truncate(keep);
                changes.push_back("removed " + std::to_string(size - keep) + " byte" +
                                  (size - keep == 1 ? "" : "s") + " after the end mark behind " +
                                  (marked == 0 ? std::string("the header")
                                               : "record " + std::to_string(marked)));
            }
            complete = marked;
        }
        const int64_t current = header_length + complete * record_length;
        const int64_t rest = file.size() - current;
        const int64_t end = current;

        unsigned char stored[4];
        file.read(stored, sizeof stored, 4);
        const uint32_t header_count = uint32_t(stored[0]) | uint32_t(stored[1]) << 8 |
                                      uint32_t(stored[2]) << 16 | uint32_t(stored[3]) << 24;
        unsigned char last = 0;
        if (rest > 0) file.read(&last, 1, end);
        const bool end_mark_ok = rest == 1 && last == 0x1A;

        if (!end_mark_ok) {
            if (rest > 0) {
                file.truncate(end);
                changes.push_back("removed " + std::to_string(rest) + " byte" +
                                  (rest == 1 ? "" : "s") + " after the last complete record (" +
                                  (rest == 1 ? "a wrong end mark" : "an incomplete record") + ")");
            }
            const unsigned char mark = 0x1A;
            file.write(&mark, 1, end);
            changes.push_back("wrote the end mark after record " + std::to_string(complete));
        }
        if (header_count != static_cast<uint32_t>(complete)) {
            const uint32_t count = static_cast<uint32_t>(complete);
            const unsigned char bytes[4] = {
                static_cast<unsigned char>(count), static_cast<unsigned char>(count >> 8),
                static_cast<unsigned char>(count >> 16), static_cast<unsigned char>(count >> 24)};
            file.write(bytes, sizeof bytes, 4);
            changes.push_back("record count in the header: " + std::to_string(header_count) +
                              " -> " + std::to_string(complete));
        }
        if (!changes.empty()) file.sync();
    }

    for (const std::string &path : paths) {
        const int16_t index = open_index(table, path);
        d4select(table.ref);
        check(i4reindex(index), "rebuilding " + path);
        changes.push_back("rebuilt " + path);
    }
    d4select(table.ref);
    check(d4unlock(-1), "unlocking " + table.path);
    const int32_t count = d4reccount();
    check(count, "counting the records");
    if (changes.empty()) {
        std::printf("%s: nothing to repair; the header agrees with the %d records on disk\n",
                    table.path.c_str(), count);
    } else {
        std::printf("%s: repaired, %d records\n", table.path.c_str(), count);
        for (const std::string &change : changes) std::printf("  %s\n", change.c_str());
    }
    return kExitOk;
}

}  // namespace kvdb
