// The recent data paths in KV.INI.
#include "shell/recent_paths.h"

#include <algorithm>

#include "platform/ini_file.h"
#include "shell/sign_on.h"

namespace kv::app {

namespace {

// Keeps a short list of data paths in numbered INI keys, path1 being the newest. Remembering a
// path reads the filtered list, moves the path to the front and writes the places again.
std::string key_of(int n) {
    return "path" + std::to_string(n);
}

}  // namespace

std::vector<std::string> recent_data_paths(const IniFile &ini) {
    std::vector<std::string> paths;
    for (int n = 1; n <= kRecentPathLimit; ++n) {
        const std::string path = ini.get(kRecentPathsSection, key_of(n), "");
        // Gaps and repeats are skipped, so later paths move up; of two equal ones the newer place
        // counts.
        if (path.empty() || std::find(paths.begin(), paths.end(), path) != paths.end()) continue;
        if (data_directory_problem(path).empty()) paths.push_back(path);
    }
    return paths;
}

void remember_recent_path(IniFile &ini, const std::string &path) {
    std::vector<std::string> paths = recent_data_paths(ini);
    paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
    // With A, B, C stored, remembering B gives B, A, C. A ninth path is not written below.
    paths.insert(paths.begin(), path);
    for (int n = 1; n <= kRecentPathLimit; ++n) {
        if (n <= static_cast<int>(paths.size()))
            ini.set(kRecentPathsSection, key_of(n), paths[static_cast<size_t>(n - 1)]);
        else if (!ini.get(kRecentPathsSection, key_of(n), "").empty())
            ini.set(kRecentPathsSection, key_of(n), "");  // a place left by a path now gone
    }
}

}  // namespace kv::app
