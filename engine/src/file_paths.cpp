// Case-insensitive path resolution: finds a file named in any case within
// directories named in any case, as on the file systems the tables come from.
#include "file_paths.h"

#include "kvengine.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kv {

namespace {

bool exists(const std::string &path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// `directory` is "" for the working directory.
std::string join(const std::string &directory, const std::string &component) {
    if (directory.empty()) return component;
    if (directory.back() == '/') return directory + component;
    return directory + "/" + component;
}

bool same_ignoring_case(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k) {
        unsigned char x = static_cast<unsigned char>(a[k]);
        unsigned char y = static_cast<unsigned char>(b[k]);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// The spelling of `component` inside `directory`: exact when present, else
// the first case-insensitive match by name order, else the component itself.
// `several` is set when there was no exact match but more than one other.
std::string find_spelling(const std::string &directory, const std::string &component,
                          bool *several) {
    if (exists(join(directory, component))) return component;

    DIR *dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) return component;
    std::vector<std::string> matches;
    while (struct dirent *item = ::readdir(dir)) {
        std::string candidate = item->d_name;
        if (same_ignoring_case(candidate, component)) matches.push_back(std::move(candidate));
    }
    ::closedir(dir);
    if (matches.empty()) return component;
    if (several != nullptr && matches.size() > 1) *several = true;
    return *std::min_element(matches.begin(), matches.end());
}

}  // namespace

std::string resolve_path(const char *name, bool for_create, bool *several) {
    (void)for_create;  // a missing component keeps its spelling either way
    if (several != nullptr) *several = false;
    std::string path = name != nullptr ? name : "";
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.empty() || exists(path)) return path;

    std::string resolved = path[0] == '/' ? "/" : "";
    bool searching = true;  // false once a component is missing
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string component = path.substr(start, end - start);
        start = end + 1;
        if (component.empty()) continue;
        if (searching && component != "." && component != "..") {
            component = find_spelling(resolved, component, several);
            searching = exists(join(resolved, component));
        }
        resolved = join(resolved, component);
    }
    return resolved;
}

}  // namespace kv

int32_t u4name_on_disk(const char *name, char *destination, int32_t size, int16_t *several) {
    bool many = false;
    const std::string path = kv::resolve_path(name, false, &many);
    if (several != nullptr) *several = many ? 1 : 0;
    if (destination == nullptr || size <= 0 || path.size() >= static_cast<size_t>(size)) return -1;
    std::memcpy(destination, path.c_str(), path.size() + 1);
    return static_cast<int32_t>(path.size());
}

std::string kv::creation_spelling(const char *name, const char *extension, bool replace) {
    std::string text(name);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    size_t base = text.find_last_of("/\\");
    base = base == std::string::npos ? 0 : base + 1;
    size_t dot = text.find_last_of('.');
    bool has_extension = dot != std::string::npos && dot >= base;
    if (has_extension && !replace) return text;
    // The case of what is put in follows the extension it replaces, else
    // the name.
    size_t from = has_extension ? dot : base;
    bool lower = false, upper = false;
    for (size_t i = from; i < text.size(); ++i) {
        lower = lower || (text[i] >= 'a' && text[i] <= 'z');
        upper = upper || (text[i] >= 'A' && text[i] <= 'Z');
    }
    if (has_extension) text.erase(dot);
    std::string added(extension);
    if (lower && !upper)
        for (char &c : added)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text + added;
}
