// A table the engine refuses to open: when its file reads as damaged, the
// user is offered to salvage what can be read into a new table of the data
// directory, with a report of every value that could not be read.
#pragma once

#include <string>

#include "platform/platform.h"

namespace kv::app {

// The free name of the salvaged table: up to six characters of the base
// name, "S" and a number ("BROKENS1").
std::string salvage_name(const std::string &base_name);

// After the engine refused the table of the directory row.  A table that
// is not damaged (locked, missing, not readable) is left to the engine's
// report.  Returns true when a salvaged table was written.
bool offer_salvage(WindowId owner, const std::string &base_name);

}  // namespace kv::app
