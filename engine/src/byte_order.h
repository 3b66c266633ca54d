// Numbers inside file images: 16- and 32-bit little-endian values read and
// written at any byte position of a page, header or memo block.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace kv {

static_assert(std::endian::native == std::endian::little,
              "file images are kept in the files' little-endian order");

template <typename T>
inline T get_le(const char *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename T>
inline void put_le(char *p, T v) {
    std::memcpy(p, &v, sizeof v);
}

inline int16_t get16(const char *p) {
    return get_le<int16_t>(p);
}
inline int32_t get32(const char *p) {
    return get_le<int32_t>(p);
}
inline void put16(char *p, int16_t v) {
    put_le(p, v);
}
inline void put32(char *p, int32_t v) {
    put_le(p, v);
}

}  // namespace kv
