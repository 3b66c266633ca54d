// Table locks shared with other processes: the whole file, the append lock
// and one record lock per table, as byte ranges beyond the data.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "engine_state.h"
#include "file_io.h"
#include "file_paths.h"
#include "index_internal.h"
#include "index_order.h"
#include "journal.h"
#include "read_block.h"
#include "table_internal.h"

namespace {

// A file put in place of the table by a rename (another program's
// restructure, an older engine's pack) leaves a handle opened before with
// the old file, which has no name left (no links).  Once a first lock is
// granted on such a handle, it moves to the file that now bears the table's
// name and takes the same lock there, so that nothing is read from or
// written to the replaced file under a lock; when the new file's records are
// laid out otherwise (header or record length), the handle stays and the
// lock fails with a report naming the table, so that nothing is ever written
// in the old layout.  A handle whose file still has its name costs one fstat.
int16_t follow_replaced_file(D4TABLE *t, int32_t offset, int32_t length, int16_t wait) {
    struct stat open_file, named;
    if (::fstat(t->handle, &open_file) != 0 || open_file.st_nlink > 0) return 0;
    const kv::FileHandle *known = kv::file_handle(t->handle);
    const std::string path =
        known != nullptr && !known->path.empty() ? known->path : kv::resolve_path(t->name, false);
    if (::stat(path.c_str(), &named) != 0) return 0;
    if (open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino) return 0;
    const bool read_only = kv::handle_read_only(t->handle);
    int fd;
    do fd = ::open(path.c_str(), (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return 0;
    const int16_t result = u4lock(static_cast<int16_t>(fd), offset, length, wait);
    if (result == -2) {
        ::close(fd);
        u4unlock(t->handle, offset, length);
        return result;
    }
    uint8_t layout[4];
    if (result == 0 && ::pread(fd, layout, 4, 8) == 4 &&
        ((layout[0] | (layout[1] << 8)) != t->header.header_length ||
         (layout[2] | (layout[3] << 8)) != t->record_width)) {
        ::close(fd);
        u4unlock(t->handle, offset, length);
        u4error(400, (std::string(t->name) +
                      ": the table's structure was changed by another program; open it again")
                         .c_str());
        return -1;
    }
    if (result != 0 || ::dup2(fd, t->handle) < 0) {
        ::close(fd);
        return 0;
    }
    ::close(fd);
    kv::set_handle_path(t->handle, path);
    t->header.record_count = -1;
    return 0;
}

// A journal beside the table (journal.h) is left by a pack, zap or run of
// appends whose writer is gone once its whole lock range can be had: the
// table and its indexes are put back before anything is read under the lock
// just granted.  A writer at work holds part of the range, so its journal is
// left alone.  The lock asked for is held again afterwards.
int16_t recover_table(D4TABLE *t, int32_t offset, int32_t length, int16_t wait) {
    const std::string anchor = kv::journal_anchor(t->handle);
    if (anchor.empty() || !kv::journal_present(anchor)) return 0;
    const bool whole = offset == kv::kLockBase && length == kv::kWholeFileLength;
    if (!whole && u4lock(t->handle, kv::kLockBase, kv::kWholeFileLength, 0) != 0) return 0;
    const int recovered = kv::journal_recover(anchor);
    const int error = errno;
    // Only files put back change what was read ahead: a journal whose writer
    // is at work is left, and a walk reading beside that writer goes on.
    if (recovered != 0 && recovered != 2) kv::read_block_drop(kv::table_reference(t));
    t->header.record_count = -1;
    // Pages cached of the indexes may be of the files before they were put
    // back: they are read again.
    if (recovered == 1)
        for (int16_t index = t->index_newest; index >= 0; index = kv::index_prev(index)) {
            kv::index_drop_buffers(index);
            kv::index_reload(index);
        }
    int16_t result = 0;
    if (!whole) {
        u4unlock(t->handle, kv::kLockBase, kv::kWholeFileLength);
        result = u4lock(t->handle, offset, length, wait);
    }
    if (recovered < 0) {
        if (result == 0) u4unlock(t->handle, offset, length);
        u4error(160, kv::file_failure(-1, kv::journal_name(anchor).c_str(), error).c_str());
        return -1;
    }
    return result;
}

// What a first lock on a table checks once granted.
int16_t after_first_lock(D4TABLE *t, int32_t offset, int32_t length, int16_t wait) {
    int16_t result = follow_replaced_file(t, offset, length, wait);
    if (result == 0) result = recover_table(t, offset, length, wait);
    return result;
}

// Number of index-pool entries: a bound for walks along an index chain.
int16_t index_walk_limit() {
    char *pool = kv::engine().index_pool;
    return pool == nullptr ? 0 : kv::pool_count(pool);
}

// One try at the open lock: granted, conflict (another handle's lock), or
// refused (errno set).
int open_lock_try(int16_t handle, short type) {
    struct flock range = {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = kv::kOpenByte;
    range.l_len = 1;
    int result;
    do result = ::fcntl(handle, F_OFD_SETLK, &range);
    while (result != 0 && errno == EINTR);
    if (result == 0 || errno == ENOLCK || errno == EINVAL) return 0;
    return errno == EAGAIN || errno == EACCES ? 1 : -1;
}

}  // namespace

int16_t kv::first_lock_checks(D4TABLE *t, int32_t offset, int32_t length) {
    return after_first_lock(t, offset, length, 0);
}

int16_t kv::open_lock_share(int16_t handle, const char *name, int16_t wait) {
    long pause = 100000;
    for (;;) {
        const int rc = open_lock_try(handle, F_RDLCK);
        if (rc == 0) return 0;
        if (rc < 0) {
            u4error(400, kv::file_failure(handle, name, errno).c_str());
            return -1;
        }
        if (!wait) {
            u4error(400, (kv::file_failure(handle, name, 0) +
                          ": in use by another program that needs it to itself")
                             .c_str());
            return -1;
        }
        struct timespec rest = {0, pause};
        ::nanosleep(&rest, nullptr);
        pause = pause * 2 > 2000000 ? 2000000 : pause * 2;
    }
}

int16_t kv::open_lock_alone(int16_t handle, const char *name) {
    const int rc = open_lock_try(handle, F_WRLCK);
    if (rc == 0) return 0;
    if (rc < 0) {
        u4error(400, kv::file_failure(handle, name, errno).c_str());
        return -1;
    }
    u4error(400, (kv::file_failure(handle, name, 0) + ": open in another program").c_str());
    return -1;
}

extern "C" {

int16_t d4lock(int32_t record, int16_t wait) {
    D4TABLE *t = kv::current_table_or_report("d4lock");
    if (t == nullptr) return -1;
    if (record < -1) record = -1;
    wait = wait != 0 ? 1 : 0;

    if (t->file_lock == 1) return 0;
    if (record > 0 && t->locked_record == record) return 0;
    if (record == 0 && t->file_lock == 0) return 0;

    // A record whose lock byte has no 32-bit offset cannot be locked; the
    // locks held stay as they are.
    if (record > kv::kLockMaxRecord) {
        u4error(400, t->name);
        return -1;
    }
    if (record == -1 && d4unlock(-1) < 0) return -1;
    if (record > 0 && t->locked_record != 0 && d4unlock(1) < 0) return -1;

    const bool first_lock = t->file_lock == -1 && t->locked_record == 0;
    int16_t result;
    if (record >= 0) {
        result = u4lock(t->handle, kv::kLockBase + record, 1, wait);
        if (result == 0 && first_lock)
            result = after_first_lock(t, kv::kLockBase + record, 1, wait);
        if (result == 0) {
            if (record > 0) {
                t->locked_record = record;
            } else {
                t->file_lock = 0;
            }
        }
    } else {
        result = u4lock(t->handle, kv::kLockBase, kv::kWholeFileLength, wait);
        if (result == 0 && first_lock)
            result = after_first_lock(t, kv::kLockBase, kv::kWholeFileLength, wait);
        if (result == 0) t->file_lock = 1;
    }
    return result;
}

int16_t d4unlock(int32_t record) {
    D4TABLE *t = kv::current_table_or_report("d4unlock");
    if (t == nullptr) return -1;
    if (record < -1) record = -1;
    int16_t reference = kv::table_reference(t);
    bool failed = false;

    // A journal of record writes ends before a lock it relies on goes: the
    // changed record first, then the index pages, then the journal.
    const bool releases = (t->file_lock == 1 && record == -1) ||
                          (t->file_lock == 0 && record <= 0) ||
                          (t->locked_record != 0 && record != 0);
    if (releases && kv::engine().write_journal) {
        if (d4buf_clear_base(reference) < 0) return -1;
        if (kv::write_journal_commit(kv::table_slot(reference)) < 0) return -1;
        t = kv::table_slot(reference);
    }

    // The changed record goes back while its lock still protects it; a failed
    // write-back keeps the lock.
    if (t->file_lock == 1 && record == -1) {
        if (d4buf_clear_base(reference) < 0) return -1;
        if (u4unlock(t->handle, kv::kLockBase, kv::kWholeFileLength) < 0) failed = true;
        t->file_lock = -1;
        t->locked_record = 0;
        t->header.record_count = -1;  // others may append from now on
    } else {
        if (t->file_lock == 0 && record <= 0) {
            if (d4buf_clear_base(reference) < 0) return -1;
            if (u4unlock(t->handle, kv::kLockBase, 1) < 0) failed = true;
            t->header.record_count = -1;
            t->file_lock = -1;
        }
        if (t->locked_record != 0 && record != 0) {
            if (d4buf_clear_base(reference) < 0) return -1;
            if (u4unlock(t->handle, kv::kLockBase + t->locked_record, 1) < 0) failed = true;
            t->locked_record = 0;
        }
    }
    if (record == -1 && t->index_newest >= 0 && kv::index_release_locks(t) < 0) failed = true;
    return failed ? -1 : 0;
}

int16_t d4locked(int32_t record) {
    D4TABLE *t = d4ptr();
    if (t == nullptr) return 0;
    if (t->file_lock == 1) return 1;
    if (record > 0) return t->locked_record == record ? 1 : 0;
    if (record == 0) return t->file_lock == 0 ? 1 : 0;
    return 0;
}

int16_t d4lock_all(int16_t wait, int16_t free_blocks) {
    D4TABLE *t = kv::current_table_or_report("d4lock_all");
    if (t == nullptr) return -1;
    if (t->file_lock != 1 && d4unlock(-1) < 0) return -1;
    int16_t result = d4lock(-1, wait);
    if (result < 0) return result;

    int16_t steps = index_walk_limit();
    for (int16_t index = t->index_newest; index >= 0 && steps-- > 0;
         index = kv::index_prev(index)) {
        result = i4lock(index, wait);
        if (result < 0) return result;
        if (free_blocks && i4free(index) < 0) return -1;
    }
    return 0;
}

int16_t d4lock_alone(int16_t alone) {
    D4TABLE *t = kv::current_table_or_report("d4lock_alone");
    if (t == nullptr) return -1;
    if (!alone) return kv::open_lock_share(t->handle, t->name, 1);
    return kv::open_lock_alone(t->handle, t->name);
}

int16_t d4lock_wait(int16_t flag) {
    int16_t previous = kv::engine().lock_wait;
    if (flag == 0 || flag == 1) kv::engine().lock_wait = flag;
    return previous;
}

int16_t d4lock_code(int16_t code) {
    int16_t previous = kv::engine().read_lock;
    if (code >= -1 && code <= 2) kv::engine().read_lock = code;
    return previous;
}

}  // extern "C"
