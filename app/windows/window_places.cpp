// The data windows' places in KV.INI: "x,y,width,height" under the table's key.
#include "windows/window_places.h"

#include <cstdio>

#include "platform/ini_file.h"

namespace kv::app {

namespace {

// Trailing blanks and slashes off; "" stays "".
std::string trimmed(std::string text, const char *chars) {
    while (!text.empty() && std::string(chars).find(text.back()) != std::string::npos)
        text.pop_back();
    return text;
}

}  // namespace

// With data_path "/data/" and table_name "Customer  " the key is "/data/CUSTOMER". The slashes
// come off first, so that "/data" and "/data/" lead to the same entry.
std::string window_place_key(const std::string &data_path, const std::string &table_name) {
    std::string name = trimmed(table_name, " ");
    // Changes ASCII letters alone and leaves other bytes as they are, so the key does not depend
    // on the locale.
    for (char &c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (name.empty()) return {};
    const std::string key = trimmed(data_path, "/") + "/" + name;
    if (key.find_first_of("=\r\n") != std::string::npos) return {};
    return key;
}

std::optional<WindowPlace> saved_window_place(const IniFile &ini, const std::string &key) {
    if (key.empty()) return std::nullopt;
    const std::string value = ini.get(kWindowPlacesSection, key, "");
    WindowPlace p;
    char extra = 0;
    // The trailing %c catches text after the fourth number: "10,20,300,200x" converts five items
    // and is refused, as is "10,20,300" with three.
    if (std::sscanf(value.c_str(), "%d,%d,%d,%d%c", &p.x, &p.y, &p.width, &p.height, &extra) != 4)
        return std::nullopt;
    constexpr int kLimit = 1 << 15;  // no screen is larger; a bigger number is no place
    // An origin may be negative, down to -32768, while width and height must lie within 1 to
    // 32768.
    if (p.width < 1 || p.height < 1 || p.width > kLimit || p.height > kLimit ||
        p.x < -kLimit || p.x > kLimit || p.y < -kLimit || p.y > kLimit)
        return std::nullopt;
    return p;
}

void keep_window_place(IniFile &ini, const std::string &key, const WindowPlace &place) {
    if (key.empty()) return;
    ini.set(kWindowPlacesSection, key,
            std::to_string(place.x) + "," + std::to_string(place.y) + "," +
                std::to_string(place.width) + "," + std::to_string(place.height));
}

}  // namespace kv::app
