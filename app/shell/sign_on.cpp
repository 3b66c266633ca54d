// The sign-on's steps.  The password is only ever held as typed, for the
// moment of the check; nothing but the hash is read or written.
#include "shell/sign_on.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/ini_file.h"
#include "platform/password_hash.h"
#include "shell/recent_paths.h"

namespace kv::app {

// Carries the sign-on through its steps, password, path and done, without any window of its own.
// The constructor reads the hash and paths from the IniFile; submit_password() and submit_path()
// each act only in their own step and move it on. After success the caller must call
// remember_path() to store the path. An unset or empty HOME makes the default path relative to the
// current directory.
std::string default_data_path() {
    const char *home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + kDefaultDataPathSuffix;
}

namespace {

// A file of the directory named so in any letter case.
bool holds(const std::filesystem::path &dir, const char *name) {
    // A directory that cannot be opened gives an empty loop through ec, so the file counts as not
    // there.
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec))
        if (strcasecmp(entry.path().filename().c_str(), name) == 0) return true;
    return false;
}

// Cut to at most `limit` bytes, never inside a UTF-8 character.
std::string cut(const std::string &text, size_t limit) {
    if (text.size() <= limit) return text;
    // If a two-byte character fills bytes 63 and 64, a limit of 64 backs up to 63 and drops it
    // whole.
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

// The first `count` characters of UTF-8 text.
std::string first_characters(const std::string &text, int count) {
    // Counts a lead byte with its continuation bytes as one character, so 15 accented letters may
    // take 30 bytes.
    size_t i = 0;
    for (int c = 0; c < count && i < text.size(); ++c) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return text.substr(0, i);
}

}  // namespace

std::string data_directory_problem(const std::string &path) {
    std::error_code ec;
    const std::string named = "The data path \"" + path + "\"";
    if (path.empty()) return "A data path is required.";
    if (!std::filesystem::is_directory(path, ec)) return named + " is not a directory.";
    for (const char *file : {"kvfiles.dbf", "kvfiles.ntx"})
        if (!holds(path, file))
            return named + " is not a data directory: it holds no " + file +
                   ".\nType the path of a data directory (one made by Korvane --setup).";
    return {};
}

SignOn::SignOn(IniFile &ini)
    : ini_(ini),
      hash_(ini.get("KVPASS", "pword", "")),
      data_path_(cut(ini.get("KVPATH", "path", default_data_path()), kPathLimit)),
      recent_(recent_data_paths(ini)) {}

SignOn::Outcome SignOn::submit_password(const std::string &typed) {
    if (step_ != Step::password) return Outcome::retry;
    if (verify_password(hash_, first_characters(typed, kPasswordLimit))) {
        step_ = Step::path;
        return Outcome::path_next;
    }
    // Misses one to three return retry; the fourth ends the sign-on with result -1.
    if (++failed_ < kSignOnTries) return Outcome::retry;
    result_ = -1;
    step_ = Step::done;
    return Outcome::failed;
}

SignOn::Outcome SignOn::submit_path(const std::string &path) {
    if (step_ != Step::path) return Outcome::retry;
    // Cut before the check, so the path tested is exactly the one kept.
    const std::string typed = cut(path, kPathLimit);
    path_problem_ = data_directory_problem(typed);
    if (!path_problem_.empty()) return Outcome::path_refused;
    // Replaced only on success; a refused path leaves the earlier data path in place.
    data_path_ = typed;
    result_ = 1;
    step_ = Step::done;
    return Outcome::signed_on;
}

// Does nothing unless the sign-on succeeded. Both entries change in memory first, so one save
// writes them together.
void SignOn::remember_path() {
    if (result_ != 1) return;
    ini_.set("KVPATH", "path", data_path_);
    remember_recent_path(ini_, data_path_);
    if (ini_.save() && !ini_.permissions_note().empty())
        std::fprintf(stderr, "Korvane: %s\n", ini_.permissions_note().c_str());
}

}  // namespace kv::app
