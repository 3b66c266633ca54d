// ASCII case conversion of texts and characters, and pointer identity.
#include "kvengine.h"

extern "C" {

int u4toupper(int character) {
    // The letter distance is 32, so 'd' (100) becomes 'D' (68); other values come back unchanged.
    return character >= 'a' && character <= 'z' ? character - ('a' - 'A') : character;
}

int u4tolower(int character) {
    return character >= 'A' && character <= 'Z' ? character + ('a' - 'A') : character;
}

char *u4upper(char *text) {
    if (text == nullptr) return text;
    // Converts in place; non-ASCII bytes, negative where char is signed, fail the range test and
    // stay unchanged.
    for (char *at = text; *at != '\0'; ++at) *at = static_cast<char>(u4toupper(*at));
    return text;
}

char *u4lower(char *text) {
    if (text == nullptr) return text;
    for (char *at = text; *at != '\0'; ++at) *at = static_cast<char>(u4tolower(*at));
    return text;
}

int16_t u4ptr_equal(const void *a, const void *b) {
    // Compares addresses, not contents; two nulls are equal.
    return a == b ? 1 : 0;
}

}  // extern "C"
