// File-name completion and splitting: default extensions, the name without
// its path or extension, and the characters a file name may hold.
#include <cstring>

#include "kvengine.h"

namespace {

// Names are kept to this many characters before an extension is added.
constexpr size_t kNameLimit = 80;
// A name without its path keeps at most the eight characters of a DOS name.
constexpr size_t kBaseLimit = 8;

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

size_t trimmed_length(const char *text, size_t length) {
    while (length > 0 && text[length - 1] == ' ') --length;
    return length;
}

}  // namespace

extern "C" {

void u4name_full(char *destination, const char *name, const char *extension) {
    if (destination == nullptr) return;
    if (name == nullptr) name = "";
    if (extension == nullptr) extension = "";

    size_t length = trimmed_length(name, strnlen(name, kNameLimit));
    std::memmove(destination, name, length);
    destination[length] = '\0';
    destination[length + 1] = '\0';
    u4upper(destination);

    // A full stop in the last component means the name has its extension.
    for (size_t k = length; k > 0; --k) {
        char c = destination[k - 1];
        if (c == '.') return;
        if (is_separator(c)) break;
    }
    if (extension[0] != '.') {
        destination[length++] = '.';
    }
    std::strcpy(destination + length, extension);
}

void u4name_part(char *destination, const char *name, int16_t keep_path, int16_t keep_extension) {
    if (destination == nullptr) return;
    if (name == nullptr) name = "";

    const char *start = name;
    if (!keep_path) {
        for (const char *at = name; *at != '\0'; ++at)
            if (*at == ':' || is_separator(*at)) start = at + 1;
    }
    size_t length = std::strlen(start);
    if (!keep_extension) {
        if (!keep_path && length > kBaseLimit) length = kBaseLimit;
        // The extension is what follows the last full stop of the last
        // component; a full stop in a directory name is not one.
        for (size_t k = length; k > 0; --k) {
            char c = start[k - 1];
            if (c == '.') {
                length = k - 1;
                break;
            }
            if (is_separator(c) || c == ':') break;
        }
    }
    length = trimmed_length(start, length);
    std::memmove(destination, start, length);
    destination[length] = '\0';
}

int16_t u4name_char(int character) {
    if (character >= 'a' && character <= 'z') return 1;
    if (character >= 'A' && character <= 'Z') return 1;
    if (character >= '0' && character <= '9') return 1;
    return character == '.' || character == ':' || character == '\\' || character == '_';
}

}  // extern "C"
