// The sign-on's steps.  The password is only ever held as typed, for the
// moment of the check; nothing but the hash is read or written.
#include "shell/sign_on.h"

#include <cstdio>
#include <cstdlib>

#include "platform/ini_file.h"
#include "platform/password_hash.h"

namespace kv::app {

std::string default_data_path() {
    const char *home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + kDefaultDataPathSuffix;
}

namespace {

// Cut to at most `limit` bytes, never inside a UTF-8 character.
std::string cut(const std::string &text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

// The first `count` characters of UTF-8 text.
std::string first_characters(const std::string &text, int count) {
    size_t i = 0;
    for (int c = 0; c < count && i < text.size(); ++c) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return text.substr(0, i);
}

}  // namespace

SignOn::SignOn(IniFile &ini)
    : ini_(ini),
      hash_(ini.get("KVPASS", "pword", "")),
      data_path_(cut(ini.get("KVPATH", "path", default_data_path()), kPathLimit)) {}

SignOn::Outcome SignOn::submit_password(const std::string &typed) {
    if (step_ != Step::password) return Outcome::retry;
    if (verify_password(hash_, first_characters(typed, kPasswordLimit))) {
        step_ = Step::path;
        return Outcome::path_next;
    }
    if (++failed_ < kSignOnTries) return Outcome::retry;
    result_ = -1;
    step_ = Step::done;
    return Outcome::failed;
}

SignOn::Outcome SignOn::submit_path(const std::string &path) {
    if (step_ != Step::path) return Outcome::retry;
    data_path_ = cut(path, kPathLimit);
    ini_.set("KVPATH", "path", data_path_);
    if (ini_.save() && !ini_.permissions_note().empty())
        std::fprintf(stderr, "Korvane: %s\n", ini_.permissions_note().c_str());
    result_ = 1;
    step_ = Step::done;
    return Outcome::signed_on;
}

}  // namespace kv::app
