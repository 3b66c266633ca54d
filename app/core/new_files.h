// The program's new files in the data directory follow one rule: the name
// and the extension in upper case, as the dictionary stores table and
// index names and as the demo's files are spelled.  A new table is marked
// with the code page its texts are written in, so that other programs
// read it without guessing.
#pragma once

#include <string>

namespace kv::app {

// dir/NAME.EXT for a new file; trailing blanks of the name are dropped.
std::string new_file_path(const std::string &dir, const std::string &base_name,
                          const std::string &extension);
// The same in the data directory.
std::string new_data_file(const std::string &base_name, const std::string &extension);

// Marks the table just created at `dbf_path` with the code page (the
// language-driver byte 29, or a .CPG file where no byte names it).  False,
// with the reason in `why`, when it cannot be written.
bool mark_new_table(const std::string &dbf_path, const std::string &code_page, std::string *why);

}  // namespace kv::app
