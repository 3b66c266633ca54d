// Number and text conversions: decimal text to numbers and back, picture
// rearrangement, numeric key text and blank trimming.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "conversion.h"
#include "kvengine.h"

namespace kv {

// c4dtoa builds its text here and returns this address, so each call overwrites the result of the
// one before.
char conversion_buffer[kConversionBufferSize];

// The target picture is copied as a template, then each run of a letter in the source picture
// fills the first run of that letter in the target. Source "19980704" with picture "YYYYMMDD" and
// target "MM/DD/YY" gives "07/04/19": the run's leading characters are kept and the surplus is
// dropped.
void encode_bounded(char *destination, size_t capacity, const char *source,
                    const char *target_picture, const char *source_picture) {
    if (capacity == 0) return;
    if (target_picture == nullptr) target_picture = "";
    // One byte of the capacity stays reserved for the NUL.
    size_t target_length = strnlen(target_picture, capacity - 1);
    memcpy(destination, target_picture, target_length);
    destination[target_length] = '\0';
    if (source == nullptr || source_picture == nullptr) return;

    // Positions are looked up in the (possibly cut) target, so every store
    // lands inside the destination.
    std::string_view target_view(target_picture, target_length);
    size_t i = 0;
    while (source_picture[i] != '\0' && source[i] != '\0') {
        char letter = source_picture[i];
        size_t position = target_view.find(letter);
        // A source character whose picture letter does not occur in the target is skipped.
        if (position == std::string_view::npos) {
            ++i;
            continue;
        }
        destination[position] = source[i++];
        while (source_picture[i] == letter && source[i] != '\0') {
            if (position + 1 < target_length && target_picture[position + 1] == letter) {
                destination[++position] = source[i];
            } else {
                // From here the bound test above fails for the rest of the run, so its characters
                // are consumed without being stored.
                position = target_length;  // the target run is used up
            }
            ++i;
        }
    }
}

}  // namespace kv

namespace {

// Length of the text within its first `limit` characters, stopping at a NUL.
int bounded_length(const char *text, int length, int limit) {
    if (text == nullptr || length <= 0) return 0;
    if (length > limit) length = limit;
    return static_cast<int>(strnlen(text, static_cast<size_t>(length)));
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

extern "C" {

// Converts the longest numeric prefix after leading blanks and ignores what follows, so "12.5abc"
// gives 12.5. The text need not be NUL-terminated, as reading stops at the length.
double c4atod(const char *text, int16_t length) {
    const int n = bounded_length(text, length, 49);
    int i = 0;
    while (i < n && text[i] == ' ') ++i;
    bool negative = false;
    // The sign is taken off here because std::from_chars does not accept a leading plus.
    if (i < n && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';

    // Gather the longest prefix of the form digits [. digits] [e [sign] digits].
    const int start = i;
    int digits = 0;
    while (i < n && is_digit(text[i])) ++i, ++digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && is_digit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return 0.0;
    int end = i;
    bool negative_exponent = false;
    // An exponent counts only when a digit follows it: "2e+" leaves the end behind the 2 and
    // converts as 2.
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        int j = i + 1;
        if (j < n && (text[j] == '-' || text[j] == '+')) negative_exponent = text[j++] == '-';
        if (j < n && is_digit(text[j])) {
            while (j < n && is_digit(text[j])) ++j;
            end = j;
        }
    }

    double value = 0.0;
    auto [ptr, ec] = std::from_chars(text + start, text + end, value, std::chars_format::general);
    (void)ptr;
    // On a range error from_chars leaves the value unmodified, so the exponent's sign tells
    // underflow from overflow: "1e-400" gives 0, "1e400" gives HUGE_VAL.
    if (ec == std::errc::result_out_of_range) {
        // Only an exponent can leave the range within 49 characters.
        value = negative_exponent ? 0.0 : HUGE_VAL;
    } else if (ec != std::errc()) {
        value = 0.0;
    }
    return negative ? -value : value;
}

int32_t c4atol(const char *text, int16_t length) {
    const int n = bounded_length(text, length, 127);
    int i = 0;
    while (i < n && text[i] == ' ') ++i;
    bool negative = false;
    if (i < n && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    // Accumulate modulo 2^32: an overlong number keeps its low 32 bits.
    uint32_t value = 0;
    while (i < n && is_digit(text[i])) value = value * 10u + static_cast<uint32_t>(text[i++] - '0');
    // Negating in unsigned arithmetic lets "-2147483648" come out right without signed overflow.
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

// Keeps the low 16 bits of the c4atol result: "40000" gives -25536.
int16_t c4atoi(const char *text, int16_t length) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(c4atol(text, length))));
}

// Fills exactly the absolute width and writes no NUL. A positive width pads with blanks, a
// negative one with zeros: 42 gives "   42" for 5 and "00042" for -5. A number that does not fit
// becomes asterisks.
void c4ltoa(int32_t value, char *buffer, int16_t width) {
    if (buffer == nullptr) return;
    const int n = width < 0 ? -static_cast<int>(width) : width;
    if (n == 0) return;
    // Widened to 64 bits first, since the smallest int32_t has no positive counterpart in 32 bits.
    uint64_t magnitude = value < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(value))
                                   : static_cast<uint64_t>(value);
    for (int i = n - 1; i >= 0; --i) {
        buffer[i] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    }
    if (magnitude != 0) {
        memset(buffer, '*', static_cast<size_t>(n));
        return;
    }
    if (width > 0) {
        // Stops before the last position so that zero still shows one digit.
        for (int i = 0; i < n - 1 && buffer[i] == '0'; ++i) buffer[i] = ' ';
    }
    if (value < 0) {
        if (buffer[0] != ' ') {
            memset(buffer, '*', static_cast<size_t>(n));
            return;
        }
        // The minus replaces the last blank before the digits.
        int i = 0;
        while (i + 1 < n && buffer[i + 1] == ' ') ++i;
        buffer[i] = '-';
    }
}

// Lays the number out right-aligned in the width, with the point at index w: 3.14159 with width 8
// and 2 decimals has w = 5 and gives "    3.14". Infinities, NaN and numbers too wide become
// asterisks.
char *c4dtoa(double value, int16_t width_in, int16_t decimals_in) {
    char *out = kv::conversion_buffer;
    int width = width_in < 0 ? -static_cast<int>(width_in) : width_in;
    if (width > 128) width = 128;
    int decimals = decimals_in;
    if (decimals > 15) decimals = 15;
    if (decimals > width - 1) decimals = width - 1;
    if (decimals < 1) decimals = 0;
    const int w = decimals > 0 ? width - decimals - 1 : width;

    // The zero fill also supplies the 0 before the point for values below 1, which copy no integer
    // digits.
    memset(out, '0', static_cast<size_t>(width));
    out[width] = '\0';
    if (decimals > 0) out[w] = '.';
    if (width == 0) return out;

    if (!std::isfinite(value)) {
        memset(out, '*', static_cast<size_t>(width));
        return out;
    }

    // The magnitude rounded to the decimals, as "<integer digits>.<decimals>".
    // The largest double has 309 integer digits.
    char digits[400];
    int length = snprintf(digits, sizeof digits, "%.*f", decimals, std::fabs(value));
    if (length < 0 || length >= static_cast<int>(sizeof digits)) {
        memset(out, '*', static_cast<size_t>(width));
        return out;
    }
    const int integer_length = decimals > 0 ? length - decimals - 1 : length;
    const char *fraction = digits + integer_length + (decimals > 0 ? 1 : 0);

    // p: digits before the point; values below 1 have none.
    const int p = (integer_length == 1 && digits[0] == '0') ? 0 : integer_length;
    // The sign belongs to the rounded value: -0.001 with two decimals is 0.00.
    bool negative = false;
    if (value < 0) {
        for (int i = 0; i < length; ++i) {
            if (digits[i] >= '1' && digits[i] <= '9') negative = true;
        }
    }
    // With a single integer position the minus takes the place of the zero: -0.5 in width 3 with 1
    // decimal is "-.5". With none, the position is negative and a negative value cannot be shown.
    const int sign_position = p >= 1 ? w - p - 1 : (w == 1 ? 0 : w - 2);
    if (p > w || (negative && sign_position < 0)) {
        memset(out, '*', static_cast<size_t>(width));
        return out;
    }

    if (p >= 1) {
        memset(out, ' ', static_cast<size_t>(w - p));
        memcpy(out + (w - p), digits, static_cast<size_t>(p));
    } else if (w > 0) {
        memset(out, ' ', static_cast<size_t>(w - 1));
    }
    // Stored after the blanks are laid, which would otherwise erase it.
    if (negative) out[sign_position] = '-';
    if (decimals > 0) memcpy(out + w + 1, fraction, static_cast<size_t>(decimals));
    return out;
}

// The destination must hold the target picture's length plus one byte; a null picture yields an
// empty string.
void c4encode(char *destination, const char *source, const char *target_picture,
              const char *source_picture) {
    if (destination == nullptr) return;
    const size_t length = target_picture ? strlen(target_picture) : 0;
    kv::encode_bounded(destination, length + 1, source, target_picture, source_picture);
}

// Makes numeric text compare bytewise in number order. Leading blanks and minus signs become
// zeros; for a negative number each character is then mirrored around the point, so " -12" becomes
// ",,+*", below every digit, and larger magnitudes sort lower.
int16_t c4clip(char *text, int16_t length) {
    if (text == nullptr || length <= 0) return 0;
    bool minus = false;
    for (int i = 0; i < length && (text[i] == ' ' || text[i] == '-'); ++i) {
        if (text[i] == '-') minus = true;
        text[i] = '0';
    }
    if (minus) {
        for (int i = 0; i < length; ++i) {
            text[i] = static_cast<char>(92 - static_cast<unsigned char>(text[i]));
        }
    }
    return 0;
}

void c4trim_n(char *buffer, int16_t size) {
    if (buffer == nullptr || size <= 0) return;
    char *end = static_cast<char *>(memchr(buffer, '\0', static_cast<size_t>(size)));
    // Without a NUL inside the size, the last byte is given up for one.
    if (end == nullptr) {
        end = buffer + size - 1;
        *end = '\0';
    }
    while (end > buffer && end[-1] == ' ') *--end = '\0';
}

}  // extern "C"
