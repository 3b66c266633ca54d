// What the sort tells beyond its interface: the plan it chose last, which
// tests and benchmarks report next to the work that ran.
#pragma once

#include <cstdint>

namespace kv {

// Plan of the last u4sort_init that succeeded: 0 in memory, else the runs;
// -1 before any.
int16_t sort_last_plan();

}  // namespace kv
