// The rollback journal of in-place changes: before a table, memo or index
// file is changed where it lies, the bytes the change will overwrite and the
// file's length are saved in a journal file beside it; a kill at any point
// leaves the journal, and the next engine handle that takes the lock its
// writer held puts the files back and removes it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv {

// The journal's name beside a file: "<file name>.kvj".  A journal exists
// only while its writer holds the lock that guards its file (a table's whole
// file range or part of it, an index's lock byte), so whoever holds that
// lock and still finds the journal knows its writer is gone.
std::string journal_name(const std::string &file_path);

// One journal being written.  The steps: begin, note what may change, seal
// (the journal is on disk from here and the files may be changed), then
// commit (the changes are on disk and the journal goes) or roll back.
class Journal {
  public:
    Journal() = default;
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;
    ~Journal();

    // Creates the journal beside `file_path`; false with errno set (EEXIST
    // when one is there).
    bool begin(const std::string &file_path);
    // The same for a light journal: nothing of it is flushed (a kill
    // leaves it whole; a power loss may leave it cut short, and such a
    // journal is dropped rather than refused), and its commit flushes no
    // file.
    bool begin_light(const std::string &file_path);
    // After the seal: `add` notes more (save_range, save_absent, ...), and
    // the notes count only once all of them are in the journal.
    bool extend(const std::function<bool()> &add);
    // Saves the bytes of the open file `fd` from `from` to its end, and its
    // length, which a rollback restores.  `path` names it on disk.
    bool save_tail(int fd, const std::string &path, int64_t from);
    // Saves `count` bytes at `offset` (within the file's length).
    bool save_range(int fd, const std::string &path, int64_t offset, int64_t count);
    // The same without the file's length: a rollback puts the bytes back
    // and leaves the length as it is then (others may append meanwhile).
    // Taken for a file not noted otherwise before.
    bool save_range_only(int fd, const std::string &path, int64_t offset, int64_t count);
    // Notes a file that does not exist yet: a rollback removes it.
    bool save_absent(const std::string &path);
    // Flushes the journal: from here on the files may change.
    bool seal();
    // The files' changes are complete: flushes them and removes the journal.
    bool commit(const std::vector<int> &changed);
    // Puts the saved bytes back now and removes the journal; true when every
    // file is as it was.
    bool rollback();
    // Removes a journal that was never sealed (nothing was changed yet).
    void discard();
    // True when the journal's name still names this journal's file.
    bool still_named() const;

    bool active() const { return fd_ >= 0; }
    // Reports the last failure (errno) as 100 when the journal could not be
    // made, else as 160, naming the journal.
    void report_failure(const std::string &file_path) const;
    const std::string &path() const { return path_; }

  private:
    int file_number(const std::string &path, int fd, bool absent, bool keep_length = false);
    bool put(const void *bytes, int64_t count);
    bool copy_range(int fd, int64_t offset, int64_t count);

    int fd_ = -1;
    bool created_ = false;
    bool light_ = false;
    int64_t end_at_ = -1;  // the end mark's offset once sealed
    std::string path_;
    std::string dir_;
    std::string anchor_base_;
    int64_t size_ = 0;
    std::vector<std::string> files_;
};

// When a journal lies beside `file_path`, puts back what it saved and
// removes it.  The caller holds the lock the journal's writer held.  0: no
// journal; 1: the files were put back; 2: its writer is at work (it holds
// the lock every writer takes on its journal file, which a record writer's
// journal beside a table relies on), so it is left; -1: the journal could
// not be applied (errno set), and it is kept.
int journal_recover(const std::string &file_path);

// Begins a journal beside the file; one found there is applied when its
// writer is gone, and waited for (a record writer's, which lasts a record
// lock) while it is at work.
bool journal_begin_after_any(Journal &journal, const std::string &file_path);

// True when a journal lies beside the file (one stat).
bool journal_present(const std::string &file_path);

// The path of a file that may not exist yet as a journal names it: the file
// with its directory's symbolic links resolved, as journal_anchor gives it
// once the file is open.
std::string beside_path(const std::string &target);

// The path a journal of an engine handle's file lies beside: the file's
// name on disk with symbolic links resolved, so that every handle of the
// file finds the same journal.
std::string journal_anchor(int16_t handle);

}  // namespace kv
