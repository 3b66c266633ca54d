// Password hashing with libsodium's crypto_pwhash_str (Argon2id, interactive
// limits); the text is lower-cased as Unicode text before it is hashed.
#include "platform/password_hash.h"

#include <sodium.h>

#include "platform/text_codec.h"

namespace kv::app {

namespace {

bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string lowered(const std::string &password) {
    return utf8_lower(password);
}

}  // namespace

std::string hash_password(const std::string &password) {
    if (!sodium_ready()) return {};
    const std::string text = lowered(password);
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, text.data(), text.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return {};
    return out;
}

bool verify_password(const std::string &hash, const std::string &typed) {
    if (!sodium_ready() || hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
    const std::string text = lowered(typed);
    char stored[crypto_pwhash_STRBYTES] = {};
    hash.copy(stored, hash.size());
    return crypto_pwhash_str_verify(stored, text.data(), text.size()) == 0;
}

}  // namespace kv::app
