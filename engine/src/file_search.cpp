// Directory search for ordinary files matching a shell wildcard pattern,
// compared without regard to case; one search is in progress at a time.
#include <dirent.h>
#include <errno.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine_state.h"
#include "file_paths.h"
#include "kvengine.h"

namespace {

// The found name is copied as 14 bytes: up to 12 characters and NULs.
constexpr size_t kNameBytes = 14;
constexpr size_t kNameLimit = 12;

// The system's answers when nothing (more) is found.
constexpr int16_t kFileNotFound = 2;
constexpr int16_t kNoMoreFiles = 18;

using Search = kv::FileSearch;

Search &search() {
    return kv::engine().search;
}

int16_t hand_out(char *destination) {
    Search &s = search();
    if (s.next >= s.names.size()) return kNoMoreFiles;
    char name[kNameBytes] = {};
    std::memcpy(name, s.names[s.next].data(), s.names[s.next].size());
    ++s.next;
    if (destination != nullptr) std::memcpy(destination, name, kNameBytes);
    return 0;
}

}  // namespace

extern "C" {

int16_t u4file_first(const char *pattern, char *destination) {
    Search &s = search();
    s.names.clear();
    s.next = 0;

    std::string text = pattern != nullptr ? pattern : "";
    std::replace(text.begin(), text.end(), '\\', '/');
    size_t slash = text.rfind('/');
    std::string directory = slash == std::string::npos ? "" : text.substr(0, slash + 1);
    std::string wildcard = slash == std::string::npos ? text : text.substr(slash + 1);

    std::string where = directory.empty() ? "." : kv::resolve_path(directory.c_str(), false);
    DIR *dir = ::opendir(where.c_str());
    if (dir == nullptr) return static_cast<int16_t>(errno != 0 ? errno : kFileNotFound);
    while (struct dirent *item = ::readdir(dir)) {
        std::string name = item->d_name;
        // Hidden entries and names too long for the caller's buffer are
        // left out, as are directories and anything not an ordinary file.
        if (name.empty() || name[0] == '.' || name.size() > kNameLimit) continue;
        if (::fnmatch(wildcard.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
        struct stat info;
        std::string full = where + "/" + name;
        if (::stat(full.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        s.names.push_back(std::move(name));
    }
    ::closedir(dir);
    std::sort(s.names.begin(), s.names.end());
    if (s.names.empty()) return kFileNotFound;
    return hand_out(destination);
}

int16_t u4file_next(char *destination) {
    return hand_out(destination);
}

}  // extern "C"
