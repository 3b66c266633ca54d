// The engine keeps one current table and one selected index per table for
// the whole program, and any window's handler may run while another one
// waits in a message box, a dialog or the engine's error box.  A handler
// therefore works inside a TableScope: its own table and index are selected
// for the scope's lifetime, and the selection it found is given back at the
// end, so that a handler that ran in between changes nothing for the one it
// interrupted.
#pragma once

#include <cstdint>

namespace kv::app {

class TableScope {
  public:
    // Selects the table (and, when it is open, the index; -1: record order).
    TableScope(int16_t table, int16_t index);
    ~TableScope();
    TableScope(const TableScope &) = delete;
    TableScope &operator=(const TableScope &) = delete;

    // Selects the table and index again (after a call that may have let
    // another window's handler in).
    void reselect() const;

  private:
    int16_t table_, index_;
    int16_t previous_table_ = -1, previous_index_ = -1;
};

}  // namespace kv::app
