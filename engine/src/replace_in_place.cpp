// Files beside a table given new contents where they lie: the targets are
// saved whole in a journal beside the table before anything is built, the
// built files are copied into them, and a kill at any point is undone by
// the next handle, which also removes the built files.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "engine_state.h"
#include "file_io.h"
#include "file_replace.h"
#include "journal.h"
#include "table_internal.h"

namespace {

constexpr int64_t kChunk = 1 << 20;

kv::ReplaceRun &run() {
    std::unique_ptr<kv::ReplaceRun> &held = kv::engine().replace;
    if (!held) held = std::make_unique<kv::ReplaceRun>();
    return *held;
}

int open_no_follow(const std::string &path, int flags) {
    int fd;
    do fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Copies the whole of `from` over `to` and cuts `to` to its length.
bool copy_over(int from, int to) {
    struct stat info;
    if (::fstat(from, &info) != 0) return false;
    std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(kChunk, info.st_size + 1)));
    for (int64_t done = 0; done < info.st_size;) {
        const ssize_t got = ::pread(from, buffer.data(), buffer.size(), done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = EIO;
            return false;
        }
        for (ssize_t put_done = 0; put_done < got;) {
            const ssize_t put = ::pwrite(to, buffer.data() + put_done,
                                         static_cast<size_t>(got - put_done), done + put_done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                if (put == 0) errno = ENOSPC;
                return false;
            }
            put_done += put;
        }
        done += got;
    }
    int rc;
    do rc = ::ftruncate(to, info.st_size);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// The current table is closed and the run forgotten; `rc` passes through.
int16_t finish(int16_t rc) {
    kv::ReplaceRun &r = run();
    if (r.table >= 0 && d4select(r.table) >= 0) {
        D4TABLE *t = d4ptr();
        // Nothing of the old layout may go back into the file.
        t->changed = 0;
        kv::table_side(r.table).keep_header = true;
        if (d4close() < 0) rc = -1;
    }
    kv::engine().replace.reset();
    return rc;
}

}  // namespace

extern "C" {

int16_t d4replace_begin(int16_t count, const char *const *targets, const char *const *built) {
    D4TABLE *t = kv::current_table_or_report("d4replace_begin()");
    if (t == nullptr) return -1;
    kv::ReplaceRun &r = run();
    if (r.table >= 0 || count < 1 || targets == nullptr || built == nullptr) {
        u4error(950, "d4replace_begin()");
        return -1;
    }
    // An index of the table open here would write pages of the old
    // layout into a file that may be one of the targets.
    if (t->file_lock != 1 || t->index_newest >= 0) {
        u4error(400, (std::string(t->name) +
                      (t->file_lock != 1 ? ": not locked whole" : ": its indexes are open"))
                         .c_str());
        return -1;
    }
    if (kv::write_journal_commit(t) < 0) return -1;
    t = d4ptr();
    const std::string anchor = kv::journal_anchor(t->handle);
    bool ok = kv::journal_begin_after_any(r.journal, anchor);
    for (int16_t i = 0; ok && i < count; ++i) {
        if (built[i] == nullptr) {
            errno = EINVAL;
            ok = false;
            break;
        }
        const std::string target = targets[i] == nullptr ? std::string() : kv::beside_path(targets[i]);
        const std::string made = kv::beside_path(built[i]);
        struct stat info;
        if (::lstat(made.c_str(), &info) == 0) {
            errno = EEXIST;
            ok = false;
            break;
        }
        if (!target.empty()) {
            const int fd = open_no_follow(target, O_RDONLY);
            if (fd >= 0) {
                ok = r.journal.save_tail(fd, target, 0);
                ::close(fd);
            } else {
                ok = errno == ENOENT && r.journal.save_absent(target);
            }
        }
        ok = ok && r.journal.save_absent(made);
        r.targets.push_back(target);
        r.built.push_back(made);
    }
    if (ok) ok = r.journal.seal();
    if (!ok) {
        r.journal.report_failure(anchor);
        r.journal.discard();
        kv::engine().replace.reset();
        return -1;
    }
    r.table = kv::table_reference(t);
    return 0;
}

int16_t d4replace_end(int16_t undo) {
    kv::ReplaceRun &r = run();
    if (r.table < 0) return 0;
    bool ok = !undo;
    std::string failed;
    int error = 0;
    std::vector<int> changed;
    for (size_t i = 0; ok && i < r.targets.size(); ++i) {
        if (r.targets[i].empty()) continue;
        const int from = open_no_follow(r.built[i], O_RDONLY);
        // A file the caller did not build leaves its target as it is.
        if (from < 0 && errno == ENOENT && i > 0) continue;
        const int to = from < 0 ? -1 : open_no_follow(r.targets[i], O_RDWR | O_CREAT);
        ok = from >= 0 && to >= 0 && copy_over(from, to);
        if (!ok) {
            error = errno;
            failed = from < 0 ? r.built[i] : r.targets[i];
        }
        if (from >= 0) ::close(from);
        if (to >= 0) changed.push_back(to);
    }
    // The built files go while the journal still names them: a kill from
    // here on leaves either the journal, whose rollback gives the old
    // contents, or the new contents with nothing left beside them.
    if (ok)
        for (const std::string &made : r.built) ::unlink(made.c_str());
    if (ok && !r.journal.commit(changed)) {
        ok = false;
        error = errno;
        failed = r.targets.front();
    }
    for (int fd : changed) ::close(fd);
    if (ok) return finish(0);
    // Undone: the targets as they were, the built files gone.
    const bool back = r.journal.rollback();
    if (!undo) u4error(160, kv::file_failure(-1, failed.c_str(), error).c_str());
    if (!back) u4error(160, kv::file_failure(-1, r.journal.path().c_str(), errno).c_str());
    return finish(undo && back ? 0 : -1);
}

}  // extern "C"
