// Padding and composition of dictionary keys.  Keys compare byte for byte,
// so every name is brought to its exact stored width before it is used.
#include "dictionary/keys.h"

#include <algorithm>
#include <cstdio>

namespace kv::app::dict {

std::string pad(std::string_view text, size_t width) {
    std::string out(text.substr(0, std::min(text.size(), width)));
    out.resize(width, ' ');
    return out;
}

std::string trim_right(std::string_view text) {
    const size_t end = text.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end + 1));
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string table_key(std::string_view name) {
    return pad(upper(name), kTableNameWidth);
}

std::string view_key(std::string_view name) {
    return pad(upper(name), kViewNameWidth);
}

std::string field_key(std::string_view name) {
    return pad(name, kFieldNameWidth);
}

std::string view_id(std::string_view table, std::string_view view) {
    return table_key(table) + view_key(view);
}

std::string sequence_text(int n) {
    char text[8];
    std::snprintf(text, sizeof text, "%03d", std::clamp(n, 0, kMaxSequence));
    return text;
}

std::string control_text(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "%4d", std::clamp(n, -999, 9999));
    return text;
}

std::string sentinel(size_t width) {
    return std::string(width, 'z');
}

}  // namespace kv::app::dict
