// Numbers inside file images: 16- and 32-bit little-endian values read and
// written at any byte position of a page, header or memo block.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace kv {

static_assert(std::endian::native == std::endian::little,
              "file images are kept in the files' little-endian order");

inline int16_t get16(const char *p) {
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void put16(char *p, int16_t v) {
    std::memcpy(p, &v, 2);
}
inline int32_t get32(const char *p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void put32(char *p, int32_t v) {
    std::memcpy(p, &v, 4);
}

}  // namespace kv
