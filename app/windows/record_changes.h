// The record changes a data window made, newest last, as Undo takes them
// back: each the record's image before the change and the image the window
// wrote.  An added record's "before" image is the one written with the
// delete mark set, so that undoing the add marks it deleted: records are
// never removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv::app {

struct RecordChange {
    int32_t record = 0;
    std::string before;  // the whole record image, delete mark first
    std::string after;   // the image as this window wrote it
};

class RecordChanges {
  public:
    // How many changes are kept; the oldest goes first.
    static constexpr size_t kLimit = 100;

    // Notes a change; one that left the record as it was is not noted.
    void note(RecordChange change) {
        if (change.record <= 0 || change.before == change.after) return;
        if (changes_.size() == kLimit) changes_.erase(changes_.begin());
        changes_.push_back(std::move(change));
    }
    bool empty() const { return changes_.empty(); }
    size_t size() const { return changes_.size(); }
    const RecordChange &newest() const { return changes_.back(); }
    void drop_newest() { changes_.pop_back(); }

  private:
    std::vector<RecordChange> changes_;
};

}  // namespace kv::app
