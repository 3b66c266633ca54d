// The records of a data window: which of them qualify for a row, and walks
// through them in the window's order that end where the window's range ends.
//
// A record qualifies when it is not deleted (unless the window shows deleted
// records) and the filter, if any, is true.
// A forward walk ends at the end of the table, at a record for which the
// end condition is true, and in a scoped window after the bottom record; a
// backward walk ends at the beginning, at a record for which the begin
// condition is true, and in a scoped window at the top record.  Every walk
// works on the engine's current table, which the caller has selected.
#pragma once

#include <cstdint>
#include <string>

#include "core/window_state.h"

namespace kv::app {

// Positioning through here counts the records it reads, so that tests and
// benchmarks can tell how much a window reads for what it shows.
namespace cursor {
int16_t go(int32_t record);  // refuses record numbers outside the table (result 3)
int16_t skip(int32_t count);
int16_t top();
int16_t bottom();
int16_t seek(const std::string &text);
int64_t records_read();
void reset_count();
}  // namespace cursor

// A window's filter, begin and end conditions, compiled once against the
// window's table.  A condition that does not compile is reported once by
// the engine and then counts as absent.
class RecordConditions {
  public:
    RecordConditions() = default;
    ~RecordConditions();
    RecordConditions(const RecordConditions &) = delete;
    RecordConditions &operator=(const RecordConditions &) = delete;

    // Takes the texts of the state; recompiles those that changed.  The
    // window's table must be current.
    void follow(const WindowState &state);

    bool has_filter() const { return filter_.code != nullptr; }
    // Deleted records qualify too while the window shows them.
    void show_deleted(bool on) { show_deleted_ = on; }
    bool showing_deleted() const { return show_deleted_; }
    bool has_begin() const { return begin_.code != nullptr; }
    bool has_end() const { return end_.code != nullptr; }
    // The current record is not deleted and passes the filter.
    bool qualifies();
    bool passes_filter();
    bool begin_reached();  // the begin condition is true
    bool end_reached();    // the end condition is true

  private:
    struct Condition {
        std::string text;
        char *code = nullptr;
        bool tried = false;
    };
    static void compile(Condition &c, const std::string &text);
    static bool is_true(Condition &c);
    static void release(Condition &c);

    Condition filter_, begin_, end_;
    bool show_deleted_ = false;
};

// Walks over the current table in the window's order.
class RecordWalk {
  public:
    RecordWalk(const WindowState &state, RecordConditions &conditions);

    // From the current record to the next one that qualifies, itself
    // included (`include_current`) or not.  False when the walk ends first;
    // the table is then wherever the walk stopped.
    bool forward(bool include_current);
    // To the previous record that qualifies, the current one left out.
    bool backward();
    // Back over n qualifying records; the number actually passed.
    int back_over(int n);

    // The current record lies past the window's range (end of table or end
    // condition), so a forward walk would stop here.
    bool stopped_forward();

  private:
    const WindowState &state_;
    RecordConditions &conditions_;
};

// The key of the current record in the index, as stored ("" without one).
std::string current_key(int16_t index);

}  // namespace kv::app
