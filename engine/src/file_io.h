// What the file services share with the table routines: the large-block
// writer with the name of the file it writes in its report, and the plain
// reader at a handle's position.
#pragma once

#include <cstdint>

namespace kv {

// u4huge_write that reports a short write as 160 "Writing to File" with the
// given context (the name of the file written) instead of its own.
int16_t huge_write(int16_t handle, const void *pointer, int32_t count, const char *context);

// Reads up to `count` bytes at the handle's position and moves it on: fewer
// only at the end of the file, -1 when the system read fails (not reported).
int32_t read_some(int16_t handle, void *to, int32_t count);

}  // namespace kv
