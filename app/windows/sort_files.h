// The private directory of the temporary indexes that order a data window
// by one of its columns.  They never lie beside the table: they belong to
// this run of the program alone, in a folder only the user can enter
// ($XDG_RUNTIME_DIR/korvane-sort when that is the user's own and closed to
// others, else /tmp/korvane-sort-<uid>), one subfolder per running program
// named by its process id.  The program keeps a lock on a file in its
// subfolder while it runs, so a start can tell the subfolders of programs
// that are gone (their lock is free) and removes them with what they hold:
// a killed program leaves nothing that the next start does not clear.
#pragma once

#include <string>

namespace kv::app {

// The folder of this program (made, mode 0700, on first use); "" when none
// can be made, `problem` then says why.
std::string sort_directory(std::string *problem = nullptr);
// A new file name in that folder for a temporary index ("" as above).
std::string new_sort_index_path(std::string *problem = nullptr);
// Removes the folders of programs that are gone (the program's start).
void clear_stale_sort_directories();
// Removes this program's folder and everything in it (the program's end;
// also when the application state is reset).
void remove_sort_directory();

// The parent folder all programs' folders lie in ("" when none is usable).
std::string sort_directory_root();

}  // namespace kv::app
