// Opening and closing the tables and indexes of the data directory: a file
// that the engine already holds is reused, and a file stays open while
// another registered window uses it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace kv::app {

constexpr const char *kTableExtension = ".dbf";
constexpr const char *kIndexExtension = ".ntx";
constexpr int16_t kEmptyTable = -2;  // the emptiness check refused the table

// Opens base name + extension in the data directory (trailing blanks of the
// name dropped) as an index of the current table or as a table, reusing an
// open one, and leaves it selected.  A newly opened table with no records fails the emptiness check unless skipped: it is closed again,
// "<base name> is empty!" is shown, and the result is -2.  Engine failures
// are reported by the engine; the result is then negative.
int16_t open_by_name(const std::string &base_name, const std::string &extension, bool is_index,
                     bool skip_empty_check);
// The same, and on any failure the window that has the focus is marked
// active again.
int16_t open_by_name_window(const std::string &base_name, const std::string &extension,
                            bool is_index, bool skip_empty_check);

// The records the current table's header counts and the whole records its
// file holds; -1 for what cannot be read.  Fewer held than counted: the
// file was cut short or damaged.
struct TableLength {
    int64_t counted = -1, held = -1;
    bool cut_short() const { return held >= 0 && counted > held; }
};
TableLength length_of_current_table();
// When the current table is cut short, tells the user so (caption
// "Korvane"), with both numbers.  True when it warned.
bool warn_if_cut_short(WindowId owner, const std::string &base_name);

// Closes the index and then the table (-1 for either keeps it) unless a
// registered window other than the given one uses it.
void close_unless_shared(WindowId window, int16_t table, int16_t index);

}  // namespace kv::app
