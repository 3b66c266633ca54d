// What the file services share with the table routines: the large-block
// writer with the name of the file it writes in its report.
#pragma once

#include <cstdint>

namespace kv {

// u4huge_write that reports a short write as 160 "Writing to File" with the
// given context (the name of the file written) instead of its own.
int16_t huge_write(int16_t handle, const void *pointer, int32_t count, const char *context);

}  // namespace kv
