// The engine's rule for finding a file named in any letter case, for the
// C++ callers (the code pages, kvdb and the program) that look files up.
#pragma once

#include <string>

namespace kv::text {

// The path on disk that `path` names under the engine's rule
// (u4name_on_disk): its exact spelling when that exists, else per component
// the case-insensitive match first in byte order; a component without a
// match keeps its spelling.  `several` (when given) tells whether some
// component had no exact match but several case-insensitive ones.
std::string name_on_disk(const std::string &path, bool *several = nullptr);

}  // namespace kv::text
