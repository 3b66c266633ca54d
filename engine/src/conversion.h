// Internals shared by the number and date conversions: the one result
// buffer of c4dtoa, c4dt_format and c4dt_unformat, and a bounded c4encode.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv {

// Result buffer shared by c4dtoa, c4dt_format and c4dt_unformat: each call
// overwrites the previous result of any of them.  Callers hold the pointer,
// so the buffer stays here rather than in EngineState.  c4dtoa uses at most 129
// bytes (128 characters and the terminator).
constexpr int kConversionBufferSize = 130;
extern char conversion_buffer[kConversionBufferSize];

// c4encode into a destination of `capacity` bytes: the target picture is
// cut to capacity - 1 characters, so the result always ends inside it.
void encode_bounded(char *destination, size_t capacity, const char *source,
                    const char *target_picture, const char *source_picture);

}  // namespace kv
