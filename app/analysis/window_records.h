// The records a data window shows, walked once from its first to its last:
// its order, scope, begin and end conditions and filter, deleted records
// left out.  Long walks report progress and can be cancelled.
#pragma once

#include <cstdint>
#include <string>

#include "platform/text_codec.h"
#include "windows/data_window.h"

namespace kv::app {

class WindowRecords {
  public:
    // The window's table and index must be selected (a command handler's
    // scope); `task` names the walk in the progress box.  Deleted records
    // are left out unless `with_deleted` and the window shows them.
    WindowRecords(DataWindow &window, std::string task, bool with_deleted = false);
    ~WindowRecords();  // ends the progress box, goes back to the record that was current
    WindowRecords(const WindowRecords &) = delete;
    WindowRecords &operator=(const WindowRecords &) = delete;

    // To the first (first = true) or the next record the window shows;
    // false when there is none more, or the user cancelled.
    bool next(bool first);
    // Every few thousand records (`done` counted so far): the progress box;
    // false once cancelled.
    bool tick(int64_t done);
    bool cancelled() const { return cancelled_; }
    // The window's state (nullptr when the window went away).
    WindowState *state() const;
    // The table's code page, for the text of its records.
    const TextCodec &codec() const { return codec_; }

  private:
    DataWindow &window_;
    std::string task_;
    TextCodec codec_;
    int32_t return_to_ = 0;
    int64_t total_ = 0;
    int64_t read_at_start_ = 0;
    bool cancelled_ = false, ticked_ = false, locked_ = false, with_deleted_ = false;
};

}  // namespace kv::app
