// Reading and writing KV.INI in the manner of Windows private profile files:
// first match wins, names without regard to case, values as written.
#include "platform/ini_file.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kv::app {

namespace {

std::string trim(const std::string &s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

bool same_name(const std::string &a, const std::string &b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) {
    std::ifstream in(path_, std::ios::binary);
    std::string text, section;
    while (std::getline(in, text)) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        Line line{text, section, {}, {}};
        const std::string t = trim(text);
        if (!t.empty() && t.front() == '[') {
            const auto close = t.find(']');
            section = trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            line.section = section;
        } else if (!t.empty() && t.front() != ';') {
            const auto eq = t.find('=');
            if (eq != std::string::npos && eq > 0) {
                line.key = trim(t.substr(0, eq));
                line.value = trim(t.substr(eq + 1));
            }
        }
        lines_.push_back(std::move(line));
    }
}

const IniFile::Line *IniFile::find(const std::string &section, const std::string &key) const {
    for (const Line &line : lines_) {
        if (!line.key.empty() && same_name(line.section, section) && same_name(line.key, key))
            return &line;
    }
    return nullptr;
}

std::string IniFile::get(const std::string &section, const std::string &key,
                         const std::string &fallback) const {
    const Line *line = find(section, key);
    return line ? line->value : fallback;
}

int IniFile::get_int(const std::string &section, const std::string &key, int fallback) const {
    const Line *line = find(section, key);
    if (!line) return fallback;
    const char *start = line->value.c_str();
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(start, &end, 10);
    if (end == start || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return fallback;
    return static_cast<int>(value);
}

void IniFile::set(const std::string &section, const std::string &key, const std::string &value) {
    std::string clean = value;
    for (char &c : clean)
        if (c == '\n' || c == '\r') c = ' ';  // a value stays on its line
    for (Line &line : lines_) {
        if (!line.key.empty() && same_name(line.section, section) && same_name(line.key, key)) {
            line.value = clean;
            line.text = line.key + "=" + clean;
            return;
        }
    }
    // A new key goes after the last entry of its section, a new section at
    // the end of the file.
    long last = -1;
    std::string section_name = section;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (same_name(lines_[i].section, section) && !trim(lines_[i].text).empty()) {
            last = static_cast<long>(i);
            section_name = lines_[i].section;
        }
    }
    if (last < 0) {
        if (!lines_.empty() && !trim(lines_.back().text).empty())
            lines_.push_back({"", lines_.back().section, {}, {}});
        lines_.push_back({"[" + section + "]", section, {}, {}});
        last = static_cast<long>(lines_.size()) - 1;
    }
    lines_.insert(lines_.begin() + last + 1, Line{key + "=" + clean, section_name, key, clean});
}

bool IniFile::save() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path target(path_);
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    const std::string temp = path_ + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        for (const Line &line : lines_) out << line.text << "\n";
        out.flush();
        if (!out) {
            out.close();
            fs::remove(temp, ec);
            return false;
        }
    }
    fs::rename(temp, target, ec);
    if (ec) {
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

std::string IniFile::default_path() {
    if (const char *env = std::getenv("KORVANE_INI"); env && *env) return env;
    if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        return std::string(xdg) + "/korvane/KV.INI";
    const char *home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config/korvane/KV.INI";
}

}  // namespace kv::app
