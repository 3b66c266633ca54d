// Case-insensitive resolution of engine file names to the paths on disk.
// The engine names files in upper case; the directories hold any spelling.
#pragma once

#include <string>

namespace kv {

// The path on disk for an engine file name.  Backslashes count as
// separators.  When the exact path does not exist, each component is looked
// up case-insensitively: the exact spelling first, else the first
// case-insensitive match among the directory's names sorted by name.  A
// component without a match keeps its given spelling, so with for_create a
// new file gets the given name for its last component inside the resolved
// directories, and an open of a missing file fails as it would anyway.
std::string resolve_path(const char *name, bool for_create);

}  // namespace kv
