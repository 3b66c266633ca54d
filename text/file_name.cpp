// The engine's case-insensitive file look-up behind a std::string.
#include "file_name.h"

#include <vector>

#include "kvengine.h"

namespace kv::text {

// Gives u4name_on_disk a buffer 4096 bytes larger than the path, since a match may be spelled at
// another length, and returns the path unchanged when the result is negative.
std::string name_on_disk(const std::string &path, bool *several) {
    std::vector<char> buffer(path.size() + 4096);
    int16_t many = 0;
    int32_t length = u4name_on_disk(path.c_str(), buffer.data(),
                                    static_cast<int32_t>(buffer.size()), &many);
    if (several != nullptr) *several = many != 0;
    if (length < 0) return path;
    return std::string(buffer.data(), static_cast<size_t>(length));
}

}  // namespace kv::text
