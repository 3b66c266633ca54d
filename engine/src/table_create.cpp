// Table creation: normalises the caller's field definitions, writes the header
// of a new table file and, for tables with memo fields, an empty memo file.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "engine_state.h"
#include "table_internal.h"
#include "file_io.h"
#include "file_paths.h"
#include "file_replace.h"
#include "journal.h"

namespace {

// 32 bytes per descriptor plus the 0x0D terminator and the 0x1A end marker
// must fit a 16-bit signed header length.
constexpr int32_t kMaxHeaderBytes = 32767;
constexpr int32_t kDescriptorBytes = 32;
constexpr int32_t kMemoHeaderBytes = 24;
constexpr int16_t kMemoBlockSize = 512;

void put16(uint8_t *at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void put32(uint8_t *at, uint32_t value) {
    put16(at, value);
    put16(at + 2, value >> 16);
}

bool name_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Writes the stored 32-byte descriptor of one field definition and returns
// the width it adds to the record.  Sets `memo` for a memo field.
int32_t put_descriptor(uint8_t *out, const D4FIELD &in, bool &memo) {
    for (int i = 0; i < 10; ++i) {
        char c = static_cast<char>(u4toupper(static_cast<unsigned char>(in.name[i])));
        if (!name_character(c)) break;
        out[i] = static_cast<uint8_t>(c);
    }

    char type = static_cast<char>(u4toupper(static_cast<unsigned char>(in.type)));
    if (std::strchr("CDFLMN", type) == nullptr || type == '\0') type = 'C';
    out[11] = static_cast<uint8_t>(type);

    int32_t width = in.width < 1 ? 1 : in.width;
    int32_t decimals = in.decimals;
    switch (type) {
        case 'L':
            width = 1;
            break;
        case 'D':
            width = 8;
            break;
        case 'M':
            width = 10;
            memo = true;
            break;
        case 'N':
        case 'F':
            if (width > 19) width = 19;
            // A negative count would be stored as a byte of 200-odd decimals,
            // which no reader can format.
            if (decimals < 0 || width <= 2)
                decimals = 0;
            else if (decimals >= width - 1)
                decimals = width - 2;
            break;
        default:
            break;
    }

    if (type == 'C') {
        put16(out + 16, static_cast<uint32_t>(width));
    } else {
        out[16] = static_cast<uint8_t>(width);
        out[17] = static_cast<uint8_t>(decimals);
    }
    return width;
}

// Builds a new file of `count` bytes under a temporary name beside `file`,
// ready to be put in place.  A failed write is reported with the file's
// name and leaves nothing behind.
bool build_new_file(kv::NewFile &file, const std::string &name, const void *bytes, int32_t count,
                    const char *report_name) {
    if (!kv::new_file_begin(file, kv::resolve_path(name.c_str(), true), 0666)) {
        u4error(100, kv::file_failure(-1, report_name, errno).c_str());
        return false;
    }
    const char *at = static_cast<const char *>(bytes);
    for (int32_t done = 0; done < count;) {
        ssize_t put = ::pwrite(file.fd, at + done, static_cast<size_t>(count - done), done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            u4error(160, kv::file_failure(-1, report_name, put < 0 ? errno : ENOSPC).c_str());
            kv::new_file_abandon(file);
            return false;
        }
        done += static_cast<int32_t>(put);
    }
    return true;
}

// Puts a built file in place (never over an existing file with
// `keep_existing`) and closes it.  `exists` tells that the name was taken.
bool commit_new_file(kv::NewFile &file, bool keep_existing, bool &exists) {
    exists = false;
    if (!kv::new_file_commit(file, keep_existing)) {
        exists = errno == EEXIST;
        return false;
    }
    ::close(file.fd);
    file.fd = -1;
    return true;
}

// Holds an existing table's open lock exclusively for as long as it lives;
// a table that does not exist needs nothing.
struct OpenAlone {
    int16_t handle = -1;
    bool take(const std::string &path, const char *name) {
        if (::access(path.c_str(), F_OK) != 0) return true;
        handle = u4open(path.c_str(), 8 + 3);
        if (handle < 0) return true;  // nothing there that others could hold
        if (kv::open_lock_alone(handle, name) == 0) return true;
        u4close(handle);
        handle = -1;
        return false;
    }
    ~OpenAlone() {
        if (handle >= 0) u4close(handle);
    }
};

bool write_bytes(int fd, const void *bytes, int32_t count) {
    const char *at = static_cast<const char *>(bytes);
    for (int32_t done = 0; done < count;) {
        const ssize_t put = ::pwrite(fd, at + done, static_cast<size_t>(count - done), done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (put == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<int32_t>(put);
    }
    int rc;
    do rc = ::ftruncate(fd, count);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// A table that exists is made again where it lies: its file and its memo
// file keep their inodes, so a program that holds them open sees the new
// table rather than a file renamed away, and a journal beside the table
// saves both whole first, so that a kill leaves the old table or the new
// one.  `handle` holds the table to itself; the whole-file lock keeps out
// every handle that would apply the journal while it is written.  With no
// `memo_header` the memo file is left alone.
bool create_in_place(int16_t handle, const std::string &table_file, const uint8_t *header,
                     int32_t header_bytes, const std::string &memo_file,
                     const uint8_t *memo_header) {
    const int16_t locked = u4lock(handle, kv::kLockBase, kv::kWholeFileLength, kv::engine().lock_wait);
    if (locked != 0) {
        if (locked == -2)
            u4error(400, (table_file + ": locked by another program").c_str());
        return false;
    }
    const std::string anchor = kv::journal_anchor(handle);
    kv::Journal journal;
    bool ok = kv::journal_begin_after_any(journal, anchor);
    int memo_fd = -1;
    std::string memo_path;
    if (ok) ok = journal.save_tail(handle, anchor, 0);
    if (ok && memo_header != nullptr) {
        memo_path = kv::beside_path(kv::resolve_path(memo_file.c_str(), false));
        do memo_fd = ::open(memo_path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        while (memo_fd < 0 && errno == EINTR);
        ok = memo_fd >= 0 ? journal.save_tail(memo_fd, memo_path, 0)
                          : errno == ENOENT && journal.save_absent(memo_path);
    }
    if (ok) ok = journal.seal();
    if (!ok) {
        journal.report_failure(anchor);
        journal.discard();
        if (memo_fd >= 0) ::close(memo_fd);
        u4unlock(handle, kv::kLockBase, kv::kWholeFileLength);
        return false;
    }
    ok = write_bytes(handle, header, header_bytes);
    const char *failed_file = table_file.c_str();
    if (ok && memo_header != nullptr) {
        failed_file = memo_file.c_str();
        if (memo_fd < 0)
            memo_fd = ::open(memo_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             0666);
        ok = memo_fd >= 0 && write_bytes(memo_fd, memo_header, kMemoHeaderBytes);
    }
    if (ok) {
        ok = journal.commit({handle, memo_fd});
        failed_file = table_file.c_str();
    }
    if (!ok) {
        const int error = errno;
        journal.rollback();
        u4error(160, kv::file_failure(-1, failed_file, error).c_str());
    }
    if (memo_fd >= 0) ::close(memo_fd);
    u4unlock(handle, kv::kLockBase, kv::kWholeFileLength);
    return ok;
}

}  // namespace

extern "C" {

int16_t d4create(const char *name, int16_t field_count, const D4FIELD *fields,
                 int16_t keep_existing) {
    if (kv::engine().init_pending && d4init() < 0) return -1;

    if (field_count < 0 || (field_count > 0 && fields == nullptr)) {
        u4error(100, "Field Definitions");
        return -1;
    }
    const int32_t buffer_bytes = kDescriptorBytes * field_count + 34;
    if (buffer_bytes > kMaxHeaderBytes) {
        u4error(100, "Too Many Fields");
        return -1;
    }
    if (name == nullptr || name[0] == '\0') {
        u4error(100, "File Name");
        return -1;
    }

    std::vector<char> full(std::strlen(name) + 8 > 96 ? std::strlen(name) + 8 : 96, '\0');
    u4name_full(full.data(), name, ".DBF");

    int16_t open_ref = d4ref(name);
    if (open_ref >= 0) {
        if (keep_existing) {
            u4error(100, full.data());
            return -1;
        }
        d4select(open_ref);
        if (d4close() < 0) return -1;
    }

    std::vector<uint8_t> header(static_cast<size_t>(buffer_bytes), 0);
    int32_t record_length = 1;
    bool memo = false;
    for (int16_t i = 0; i < field_count; ++i)
        record_length +=
            put_descriptor(header.data() + kDescriptorBytes * (i + 1), fields[i], memo);
    header[static_cast<size_t>(buffer_bytes - 2)] = 0x0D;
    header[static_cast<size_t>(buffer_bytes - 1)] = 0x1A;

    time_t now = time(nullptr);
    struct tm today {};
    localtime_r(&now, &today);
    header[0] = memo ? 0x83 : 0x03;
    header[1] = static_cast<uint8_t>(today.tm_year);
    header[2] = static_cast<uint8_t>(today.tm_mon + 1);
    header[3] = static_cast<uint8_t>(today.tm_mday);
    put32(header.data() + 4, 0);
    put16(header.data() + 8, static_cast<uint32_t>(buffer_bytes - 1));
    // Not read back on open; a record too long to open stores its low bits.
    put16(header.data() + 10, static_cast<uint32_t>(record_length));

    // The memo file sits beside the table under the table's base name.
    const std::string table_file = kv::creation_spelling(name, ".DBF", false);
    const std::string memo_file = kv::creation_spelling(table_file.c_str(), ".DBT", true);
    uint8_t memo_header[kMemoHeaderBytes] = {};
    put32(memo_header, 1);  // next free block
    std::vector<char> base(full.size(), '\0');
    u4name_part(base.data(), full.data(), 0, 0);
    std::memcpy(memo_header + 8, base.data(), std::min<size_t>(std::strlen(base.data()), 8));
    put16(memo_header + 18, 258);
    put16(memo_header + 20, kMemoBlockSize);

    // A table that is replaced must not be open anywhere else: it is held
    // alone while it is made again, in its own file.
    OpenAlone alone;
    if (!keep_existing && !alone.take(kv::resolve_path(table_file.c_str(), false), full.data()))
        return -1;
    if (alone.handle >= 0) {
        if (!create_in_place(alone.handle, table_file, header.data(), buffer_bytes, memo_file,
                             memo ? memo_header : nullptr))
            return -1;
        u4close(alone.handle);
        alone.handle = -1;
        return d4use(name);
    }

    // A new table: each file is built whole under a temporary name and
    // renamed into place, so that a full disk or a kill leaves no part of it.
    kv::NewFile table_new;
    if (!build_new_file(table_new, table_file, header.data(), buffer_bytes, table_file.c_str())) return -1;
    bool exists = false;
    if (!commit_new_file(table_new, keep_existing != 0, exists)) {
        u4error(exists ? 100 : 160, full.data());
        return -1;
    }
    if (!memo) return d4use(name);

    kv::NewFile memo_new;
    bool placed = false;
    if (build_new_file(memo_new, memo_file, memo_header, kMemoHeaderBytes, memo_file.c_str())) {
        placed = commit_new_file(memo_new, keep_existing != 0, exists);
        // With the keep-existing flag a memo file that is there already
        // stays.
        if (!placed && keep_existing && exists) return d4use(name);
        if (!placed) u4error(exists ? 100 : 160, memo_file.c_str());
    }
    if (!placed) {
        ::unlink(kv::resolve_path(table_file.c_str(), false).c_str());
        return -1;
    }
    return d4use(name);
}

}  // extern "C"
