// Padding and composition of dictionary keys.  Keys compare byte for byte,
// so every name is brought to its exact stored width before it is used.
#include "dictionary/keys.h"

#include <algorithm>
#include <cstdio>

namespace kv::app::dict {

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
