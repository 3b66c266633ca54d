// Reading and writing KV.INI in the manner of Windows private profile files:
// first match wins, names without regard to case, values as written.
#include "platform/ini_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kv::app {

namespace {

std::string trim(const std::string &s) {
    // Text of nothing but blanks gives "", and blanks inside stay: " a b " becomes "a b".
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

bool same_name(const std::string &a, const std::string &b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The whole settings file, or "" when it is missing or unreadable.  Opened
// without blocking, so that a FIFO under the name cannot hang the start;
// anything but a regular file of at most kSizeLimit bytes is refused with
// the reason in `error`.
std::string read_settings(const std::string &path, std::string &error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // A missing file is no error: the settings start empty, and save() may create the file later.
    if (fd < 0) return {};
    std::string text;
    struct stat info {};
    // Asks about the open descriptor, not the path, so the file checked is the very one read
    // below.
    if (::fstat(fd, &info) != 0) {
        error = path + " cannot be read: " + std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        // The reason does more than inform: save() refuses while an error is set, so a file
        // refused here is never replaced.
        error = path + " is not a regular file; settings are kept only in a regular file";
    } else if (info.st_size > IniFile::kSizeLimit) {
        error = path + " is larger than a settings file can be (" +
                std::to_string(IniFile::kSizeLimit / 1024) + " KB)";
    } else {
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
            // Checked again while reading, as the file may have grown since fstat. The text is
            // dropped whole, so that half a file is not taken for the settings.
            if (static_cast<long long>(text.size()) > IniFile::kSizeLimit) {
                error = path + " is larger than a settings file can be";
                text.clear();
                break;
            }
        }
    }
    ::close(fd);
    return text;
}

bool write_whole(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the text, so the loop goes on from where it stopped; a
        // signal merely repeats the call.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) {
    // Each line is kept with its raw text next to the parsed parts, so save() can write comments,
    // blank lines and unknown entries back as they were.
    std::istringstream in(read_settings(path_, error_));
    std::string text, section;
    while (std::getline(in, text)) {
        // getline leaves the carriage return of a CR LF file; it goes here, and save() ends lines
        // with a line feed alone.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        Line line{text, section, {}, {}};
        const std::string t = trim(text);
        if (!t.empty() && t.front() == '[') {
            const auto close = t.find(']');
            // In "[KVPATH]" the bracket closes at 7, so 6 characters from position 1 give KVPATH.
            // Without a closing bracket the rest of the line is the name.
            section = trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            line.section = section;
        } else if (!t.empty() && t.front() != ';') {
            const auto eq = t.find('=');
            // Splits at the first equals sign: "a=b=c" has key "a" and value "b=c". A line with no
            // sign, or with nothing before it, keeps an empty key, which lookups pass over.
            if (eq != std::string::npos && eq > 0) {
                line.key = trim(t.substr(0, eq));
                line.value = trim(t.substr(eq + 1));
            }
        }
        lines_.push_back(std::move(line));
    }
}

const IniFile::Line *IniFile::find(const std::string &section, const std::string &key) const {
    // The pointer returned leads into lines_, so it must not be kept across a set(), which may
    // insert a line.
    for (const Line &line : lines_) {
        if (!line.key.empty() && same_name(line.section, section) && same_name(line.key, key))
            return &line;
    }
    return nullptr;
}

std::string IniFile::get(const std::string &section, const std::string &key,
                         const std::string &fallback) const {
    const Line *line = find(section, key);
    // A key that is there with nothing after the sign gives "", not the fallback.
    return line ? line->value : fallback;
}

int IniFile::get_int(const std::string &section, const std::string &key, int fallback) const {
    const Line *line = find(section, key);
    if (!line) return fallback;
    const char *start = line->value.c_str();
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an old ERANGE would otherwise spoil
    // a good value.
    errno = 0;
    const long value = std::strtol(start, &end, 10);
    // "12 KB" gives 12, as reading stops at the first non-digit, while "abc" gives the fallback.
    // So does 3000000000: it fits a 64-bit long but not an int.
    if (end == start || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return fallback;
    return static_cast<int>(value);
}

void IniFile::set(const std::string &section, const std::string &key, const std::string &value) {
    std::string clean = value;
    for (char &c : clean)
        if (c == '\n' || c == '\r') c = ' ';  // a value stays on its line
    for (Line &line : lines_) {
        // Changes the first match, the same line find() returns. The key keeps its spelling in the
        // file, but blanks around the sign go: "Size = 4" set to 5 becomes "Size=5".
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
        // Blank lines do not count, so the gap before the next section stays below the new entry.
        // With [A], x=1, a blank and [B], last is 1 and the entry goes in at 2.
        if (same_name(lines_[i].section, section) && !trim(lines_[i].text).empty()) {
            last = static_cast<long>(i);
            // Takes the section's spelling from the file, not the caller's.
            section_name = lines_[i].section;
        }
    }
    if (last < 0) {
        // A blank line sets the new section off from what stands before it.
        if (!lines_.empty() && !trim(lines_.back().text).empty())
            lines_.push_back({"", lines_.back().section, {}, {}});
        lines_.push_back({"[" + section + "]", section, {}, {}});
        last = static_cast<long>(lines_.size()) - 1;
    }
    lines_.insert(lines_.begin() + last + 1, Line{key + "=" + clean, section_name, key, clean});
}

bool IniFile::save() {
    if (!error_.empty()) return false;
    namespace fs = std::filesystem;
    const fs::path target(path_);
    // A bare file name has no parent path, so the current directory is used.
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code ec;
    // Failures in this block are not reported here; if the directory is still missing, creating
    // the temporary file fails and save() returns false.
    if (!fs::exists(dir, ec)) {
        fs::create_directories(dir, ec);
        // The directory made for the settings is the user's alone.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
    // A file that is there keeps its mode, but never lets others read the
    // password hash; a new one is the user's alone.
    mode_t mode = 0600;
    struct stat info {};
    bool tightened = false;
    if (::stat(path_.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) return false;
        mode = info.st_mode & 07777;
        // Any right for group or others counts: 0644 and 0640 both become 0600, while 0400 stays
        // as it is.
        if ((mode & 077) != 0) {
            mode = 0600;
            tightened = true;
        }
    }
    std::string text;
    for (const Line &line : lines_) text += line.text + "\n";

    std::string temp;
    int fd = -1;
    // Only a name already taken leads to another try; any other error ends the save at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // An unpredictable name; a file or link planted under it only makes
        // the exclusive create fail, and the next name is tried.
        unsigned char random[6] = {};
        if (::getrandom(random, sizeof random, 0) != sizeof random)
            for (unsigned char &b : random)
                b = static_cast<unsigned char>(attempt * 37 + ::getpid());
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%02x%02x%02x%02x%02x%02x.tmp", random[0], random[1],
                      random[2], random[3], random[4], random[5]);
        // The temporary file lies in the target's own directory, because rename can replace a file
        // in one step only within a file system.
        temp = (dir / (target.filename().string() + suffix)).string();
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    // The order matters: the mode is set while the file still has its temporary name, and fsync
    // puts the text on disk before the rename, so a crash should leave either the old settings or
    // the whole new ones.
    bool ok = ::fchmod(fd, mode) == 0 && write_whole(fd, text) && ::fsync(fd) == 0;
    // close stands first so that it runs even after a failure; its own error counts as a failed
    // save too.
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temp.c_str(), path_.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // Puts the rename itself on disk. The new file is in place already, so a failure here does not
    // change the result.
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    // Set only now, as the old file kept its wider mode until the rename succeeded.
    if (tightened)
        permissions_note_ = path_ +
                            " could be read by other users; it holds the password hash and is "
                            "now readable by you alone (mode 0600).";
    return true;
}

bool IniFile::korvane_settings() const {
    static const char *const kSections[] = {"KVSIZE", "KVPASS", "KVPATH", "KVWINDOWS",
                                            "KVRECENT"};
    // True only if each line that is neither blank nor a comment belongs to a known section. An
    // entry above the first header has the section name "" and so fails; an empty file passes.
    for (const Line &line : lines_) {
        const std::string t = trim(line.text);
        if (t.empty() || t.front() == ';') continue;
        bool known = false;
        for (const char *section : kSections) known = known || same_name(line.section, section);
        if (!known) return false;
        // Inside a known section: its header or an entry.
        if (t.front() != '[' && line.key.empty()) return false;
    }
    // A refused file has no lines and would pass the loop, so the error decides.
    return error_.empty();
}

std::string IniFile::home_problem() {
    const char *home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return "HOME is not set, so there is no home directory for the settings";
    // A relative path would put the settings in a different place for each directory the program
    // is started from.
    if (*home != '/') return std::string("HOME (") + home + ") is not an absolute path";
    struct stat info {};
    // stat follows links, so a HOME that is a link to a directory is accepted.
    if (::stat(home, &info) != 0 || !S_ISDIR(info.st_mode))
        return std::string("HOME (") + home + ") is not a directory";
    return {};
}

std::string IniFile::default_path() {
    // This variable names the file itself, while the next one names a directory:
    // XDG_CONFIG_HOME=/x gives /x/korvane/KV.INI. An empty variable counts as not set.
    if (const char *env = std::getenv("KORVANE_INI"); env && *env) return env;
    if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        return std::string(xdg) + "/korvane/KV.INI";
    const char *home = std::getenv("HOME");
    // Without HOME the path starts at the current directory; home_problem() is what reports that
    // case.
    return std::string(home && *home ? home : ".") + "/.config/korvane/KV.INI";
}

}  // namespace kv::app
