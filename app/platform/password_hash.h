// The sign-on password as a salted hash: only the hash is ever stored.
// Passwords compare without regard to case, so both sides lower-case first.
#pragma once

#include <string>

namespace kv::app {

// A libsodium password hash string of the lower-cased password; empty when
// hashing failed (out of memory).
std::string hash_password(const std::string &password);
// True when the lower-cased typed text matches the hash; false for an empty
// or malformed hash.
bool verify_password(const std::string &hash, const std::string &typed);

}  // namespace kv::app
