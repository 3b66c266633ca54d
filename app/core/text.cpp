// Padding and trimming of names.
#include "core/text.h"

#include <algorithm>

namespace kv::app {

// Works on copies of names, so the caller's text stays as it was; upper() changes only a to z,
// whatever the locale, and leaves other bytes alone.
std::string pad(std::string_view text, size_t width) {
    std::string out(text.substr(0, std::min(text.size(), width)));
    out.resize(width, ' ');
    return out;
}

std::string trim_right(std::string_view text) {
    const size_t end = text.find_last_not_of(' ');
    // An empty or all-blank text gives an empty string.
    return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end + 1));
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace kv::app
