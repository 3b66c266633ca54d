// A data window ordered by one of its columns.  A click on a heading (or
// Sort by Column on the column last clicked) builds a temporary index over
// that column in the program's private sort folder (windows/sort_files.h):
// never registered in the dictionary, never beside the table, removed when
// the order is left or the window closes.  The first click orders
// ascending, a second click on the same heading descending, a third goes
// back to the window's own order (its index or record order).
//
// Keys: character columns by UPPER(column), dates by DTOS, logicals as "T"
// or "F", numbers by STR(column + 10^w, w + 1, d) (w the integer digits a
// value of the field can have, so negative values sort before positive
// ones), view expression columns by their upper-cased text padded to their
// length.  Descending is the same key under DESCEND() (every byte
// complemented), so every walk, seek and scroll of the window works as in
// any index; quick search complements what is typed.  Memo columns are not
// sorted (the user is told).
//
// The window's scope and its begin and end conditions still decide which
// records it shows: the index takes only the records of the window's own
// range (its own index's key between those of its top and bottom record,
// or sharing the scope's leading characters; record numbers in record
// order), through a filter routine that also keeps records written later
// out of it.  Its filter and deleted records apply as before.
//
// The engine keeps the index current on every write through this program
// (the index is open on the table).  A write by another program is noticed
// by the table file's size and modification time: the next refresh (the
// window gaining the focus, or any of its commands) builds the index again.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "core/window_state.h"

namespace kv::app {

// The key an order by column c of the window uses (the window's table
// current).  Empty `expression` when the column cannot be ordered;
// `refusal` then says why.
struct SortKey {
    std::string expression;  // in the table's bytes
    bool searchable = false; // quick search can seek typed text in it
    std::string refusal;
};
SortKey column_sort_key(const WindowState &s, size_t column, bool descending);

// Which records of the table a sorted window keeps to: those of its own
// order's range.
struct SortRange {
    enum class Kind { all, records, keys, prefix } kind = Kind::all;
    int16_t own_index = -1;
    int32_t first = 0, last = 0;  // record numbers (Kind::records)
    std::string low, high;        // keys of the own index (keys: both, prefix: low)
    // The current record of the table lies in the range.
    bool contains() const;
};

// The table file as last seen: a change of size or time means a write.
struct FileStamp {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    bool operator==(const FileStamp &o) const;
};
FileStamp stamp_of(const std::string &path);

struct ColumnSort {
    int16_t index = -1;  // the temporary index, -1 while none
    std::string path;
    size_t column = 0;
    bool descending = false;
    bool searchable = false;
    std::string heading;  // as the title names it
    // The window's own settings, given back when the order is left.
    int16_t own_index = -1, own_scope = 0, own_quick = 0;
    std::string own_bof, own_eof;
    int32_t own_top = 0;
    SortRange range;
    int filter_slot = -1;
    std::string table_path;
    FileStamp stamp;
};

// Text typed for a quick search as the key holds it, and back.
std::string sort_key_text(const ColumnSort *sort, const std::string &typed);
std::string sort_typed_text(const ColumnSort *sort, const std::string &key);

}  // namespace kv::app
