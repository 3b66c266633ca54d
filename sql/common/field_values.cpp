// Field values between stored records and typed values, in both directions.
// Pure conversions: no table is selected and nothing is written here.
#include "field_values.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kv::sql {

namespace {

// Plain range comparison keeps the locale out of it, and a byte above 0x7F, negative where char is
// signed, is simply no digit.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Built byte by byte, so neither the host's byte order nor the alignment of p matters: 10 27 00 00
// gives 10000. The caller must have checked that four bytes are there.
uint32_t little32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

Value make(Value::Kind kind, std::string text = "") {
    Value v;
    v.kind = kind;
    v.text = std::move(text);
    return v;
}

std::string double_text(double value) {
    char out[40];
    std::snprintf(out, sizeof out, "%.15g", value);
    if (std::strtod(out, nullptr) != value) std::snprintf(out, sizeof out, "%.17g", value);
    return out;
}

std::string two(int value) {
    char out[16];
    std::snprintf(out, sizeof out, "%02d", value);
    return out;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char &c : out) c = static_cast<char>(u4toupper(static_cast<unsigned char>(c)));
    return out;
}

// A decimal number: optional sign, digits, optional point and digits.
std::optional<std::string> number_form(const D4FIELD &field, std::string_view value,
                                       std::string &error) {
    std::string text = trim(value);
    const size_t width = static_cast<size_t>(field.width);
    // Empty input is stored as blanks over the whole width, which number_value reads back as null.
    if (text.empty()) return std::string(width, ' ');
    size_t at = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        ++at;
    }
    std::string whole, fraction;
    while (at < text.size() && is_digit(text[at])) whole += text[at++];
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && is_digit(text[at])) fraction += text[at++];
    }
    if (at != text.size() || (whole.empty() && fraction.empty())) {
        error = "'" + text + "' is not a number";
        return std::nullopt;
    }
    // Zeros beyond the field's decimals carry no value and are dropped; any other surplus digit is
    // refused rather than rounded. With 2 decimals "1.500" becomes "1.50", but "1.505" is an
    // error.
    const size_t decimals = field.decimals > 0 ? static_cast<size_t>(field.decimals) : 0;
    while (fraction.size() > decimals && fraction.back() == '0') fraction.pop_back();
    if (fraction.size() > decimals) {
        error = "'" + text + "' has more decimals than the field's " + std::to_string(decimals);
        return std::nullopt;
    }
    // The check above leaves at most `decimals` digits here, so the unsigned subtraction cannot
    // wrap around.
    fraction.append(decimals - fraction.size(), '0');
    size_t lead = whole.find_first_not_of('0');
    whole = lead == std::string::npos ? "0" : whole.substr(lead);
    // Zero is stored without a sign: "-0.00" becomes "0.00".
    if (whole == "0" && fraction.find_first_not_of('0') == std::string::npos) negative = false;
    std::string stored = (negative ? "-" : "") + whole + (decimals > 0 ? "." + fraction : "");
    // A negative value below one may drop its leading zero to fit (-.5).
    if (stored.size() > width && negative && whole == "0") stored = "-." + fraction;
    // The width counts sign and point too: with 2 decimals, "1234.5" becomes "1234.50" and needs 7
    // bytes.
    if (stored.size() > width) {
        error = "'" + text + "' does not fit the field's width of " + std::to_string(width);
        return std::nullopt;
    }
    // Numbers are right-aligned: "-12.5" in a field of width 8 with 2 decimals is stored as "
    // -12.50".
    return std::string(width - stored.size(), ' ') + stored;
}

std::optional<std::string> date_form(std::string_view value, std::string &error) {
    std::string text = trim(value);
    // No date is stored as eight blanks, also when it is spelled with zeros, so that date_value
    // gives null for it.
    if (text.empty() || text == "00000000" || text == "0000-00-00") return std::string(8, ' ');
    std::string digits = text;
    if (text.size() == 10 && text[4] == '-' && text[7] == '-')
        digits = text.substr(0, 4) + text.substr(5, 2) + text.substr(8, 2);
    // The digit check comes first, so c4dt_julian only has to judge whether eight digits name a
    // real day; "2023-02-30" has the right form and is refused there.
    double day = 0;
    bool all_digits = digits.size() == 8;
    for (char c : digits) all_digits = all_digits && is_digit(c);
    if (!all_digits || c4dt_julian(digits.c_str(), &day) != 0) {
        error = "'" + text + "' is not a date (CCYYMMDD or CCYY-MM-DD)";
        return std::nullopt;
    }
    return digits;
}

// `error` is written only on failure; on success it keeps what the caller had in it.
std::optional<std::string> encoded(std::string_view utf8, const kv::text::CodePage &text,
                                   std::string &error) {
    kv::text::Unencodable problem;
    auto bytes = text.from_utf8(utf8, &problem);
    if (!bytes) error = problem.describe(text.name());
    return bytes;
}

}  // namespace

bool Value::is_true() const {
    return kind == logical && (text == "T" || text == "Y");
}

// Judged by the spelling, not the amount: "12" passes, while "12.00" and "1e+20" do not.
bool Value::integral() const {
    return kind == number && text.find_first_of(".eE") == std::string::npos;
}

std::string trim_right(std::string_view text) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\0')) --end;
    return std::string(text.substr(0, end));
}

// Only blanks are cut at the front, but blanks and NULs at the end. Tabs stay, and text of nothing
// but blanks becomes "".
std::string trim(std::string_view text) {
    size_t start = 0;
    while (start < text.size() && text[start] == ' ') ++start;
    return trim_right(text.substr(start));
}

// A stored decimal number without its padding and needless leading zeros,
// or null for blanks, an overflow ("*") or anything that is not a number.
Value number_value(std::string_view stored) {
    // The digits are carried over as text, so a wide number loses no precision: "  -012.50" gives
    // "-12.50", with the stored decimals kept, and "-.5" gives "-0.5".
    const std::string text = trim(stored);
    if (text.empty() || text.find('*') != std::string::npos) return Value{};
    size_t at = 0;
    std::string sign;
    if (text[0] == '-' || text[0] == '+') {
        if (text[0] == '-') sign = "-";
        ++at;
    }
    const size_t whole_start = at;
    while (at < text.size() && is_digit(text[at])) ++at;
    std::string whole = text.substr(whole_start, at - whole_start);
    std::string fraction;
    bool point = false;
    if (at < text.size() && text[at] == '.') {
        point = true;
        const size_t f = ++at;
        while (at < text.size() && is_digit(text[at])) ++at;
        fraction = text.substr(f, at - f);
    }
    // Whatever is not a plain decimal gets here. "1.5E3" becomes "1500"; for "." or "12A" strtod
    // stops before the end, and "1E999" is not finite, so these are null.
    if (at != text.size() || (whole.empty() && fraction.empty())) {
        // Floating fields may carry an exponent.
        char *end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (end == nullptr || *end != '\0' || !std::isfinite(value)) return Value{};
        char out[32];
        std::snprintf(out, sizeof out, "%.15g", value);
        return make(Value::number, out);
    }
    const size_t lead = whole.find_first_not_of('0');
    whole = lead == std::string::npos ? "0" : whole.substr(lead);
    return make(Value::number, sign + whole + (point && !fraction.empty() ? "." + fraction : ""));
}

Value date_value(std::string_view stored) {
    const std::string text = trim(stored);
    if (text.size() != 8) return Value{};
    for (char c : text)
        if (!is_digit(c)) return Value{};
    double day = 0;
    // All zeros, years before 1000 and impossible dates are no date.
    if (c4dt_julian(text.c_str(), &day) != 0) return Value{};
    return make(Value::date, text);
}

// Memo fields must be handled by the caller, as Table::value does: here they would fall to the
// default and return their pointer as text.
Value stored_value(const D4FIELD &field, std::string_view stored, const kv::text::CodePage &text) {
    switch (field.type) {
        case 'N':
        case 'F':
            return number_value(stored);
        case 'D':
            return date_value(stored);
        case 'L': {
            // An empty view counts as a blank. Lower-case letters are taken too, and any other
            // byte, "?" included, is null.
            const char l =
                stored.empty()
                    ? ' '
                    : static_cast<char>(u4toupper(static_cast<unsigned char>(stored[0])));
            if (l == 'T' || l == 'Y' || l == 'F' || l == 'N')
                return make(Value::logical, std::string(1, l));
            return Value{};
        }
        default:
            // The padding is cut before decoding; leading blanks belong to the text and stay.
            return make(Value::string, text.to_utf8(trim_right(stored)));
    }
}

// Two results must be kept apart: std::nullopt says that this is no binary field of this kind, so
// the caller goes on to other readings, while an empty Value says that the field was read and is
// null.
std::optional<Value> foxpro_binary_value(char type, std::string_view stored, bool visual_foxpro) {
    const auto *p = reinterpret_cast<const unsigned char *>(stored.data());
    const size_t width = stored.size();
    switch (type) {
        case 'I':
            if (width != 4) break;
            return make(Value::number, std::to_string(static_cast<int32_t>(little32(p))));
        case 'Y': {
            if (width != 8) break;
            const int64_t value =
                static_cast<int64_t>(uint64_t(little32(p)) | uint64_t(little32(p + 4)) << 32);
            // Negating in unsigned arithmetic also works for the smallest 64-bit value, which has
            // no positive counterpart in int64_t.
            const uint64_t magnitude =
                value < 0 ? uint64_t(0) - static_cast<uint64_t>(value) : uint64_t(value);
            char out[32];
            // The sign is printed apart because the whole part may be zero: -5 gives "-0.0005",
            // and -12345 gives "-1.2345".
            std::snprintf(out, sizeof out, "%s%llu.%04llu", value < 0 ? "-" : "",
                          static_cast<unsigned long long>(magnitude / 10000),
                          static_cast<unsigned long long>(magnitude % 10000));
            return make(Value::number, out);
        }
        case 'B': {
            if (!visual_foxpro || width != 8) break;
            double value;
            // Copied because a field inside a record need not be aligned for a double.
            std::memcpy(&value, p, sizeof value);
            if (!std::isfinite(value)) return Value{};
            return make(Value::number, double_text(value));
        }
        case 'T': {
            if (width != 8) break;
            // The first four bytes are the day, the next four the milliseconds since midnight. Day
            // 0 means an empty field, whatever the time part holds.
            const uint32_t day = little32(p), ms = little32(p + 4);
            if (day == 0) return Value{};
            double julian = day;
            char date[10] = {};
            c4dt_str(date, &julian);
            const std::string d(date, 8);
            // Fractions of a second are dropped: 45296789 ms is 45296 seconds, written as
            // 12:34:56.
            const uint32_t seconds = ms / 1000;
            std::string text = d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) + "T" +
                               two(static_cast<int>(seconds / 3600)) + ":" +
                               two(static_cast<int>(seconds / 60 % 60)) + ":" +
                               two(static_cast<int>(seconds % 60));
            return make(Value::datetime, text);
        }
        default:
            break;
    }
    return std::nullopt;
}

std::optional<uint32_t> fpt_block(std::string_view stored, bool visual_foxpro) {
    if (visual_foxpro && stored.size() == 4)
        return little32(reinterpret_cast<const unsigned char *>(stored.data()));
    const std::string digits = trim(stored);
    // Blank text skips the loop and gives 0, no memo. The limit is tested after each digit, so
    // `block` never exceeds 32 bits before the next multiplication and the 64-bit sum cannot
    // overflow.
    uint64_t block = 0;
    for (char c : digits) {
        if (!is_digit(c)) return std::nullopt;
        block = block * 10 + static_cast<uint64_t>(c - '0');
        if (block > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(block);
}

FptMemo::~FptMemo() {
    if (fd_ >= 0) ::close(fd_);
}

bool FptMemo::open(const std::string &path, Fault &fault) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        fault = Fault::cannot_open;
        return false;
    }
    unsigned char header[8];
    if (::pread(fd_, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        ::close(fd_);
        // Back to -1, so that is_open() says no and the destructor does not close a number that
        // may belong to another file by then.
        fd_ = -1;
        fault = Fault::too_short;
        return false;
    }
    // Bytes 02 00 mean blocks of 512. A size of 0 is taken as 1, which makes the block numbers
    // plain byte offsets.
    block_size_ = uint32_t(header[6]) << 8 | header[7];
    if (block_size_ == 0) block_size_ = 1;
    // The size is taken once, here; read() measures entry lengths against it.
    size_ = ::lseek(fd_, 0, SEEK_END);
    fault = Fault::none;
    return true;
}

std::optional<std::string> FptMemo::read(uint32_t block, Fault &fault) const {
    unsigned char head[8];
    // Widened first: a 32-bit block number times a 16-bit block size needs up to 48 bits.
    const int64_t at = static_cast<int64_t>(block) * block_size_;
    if (::pread(fd_, head, sizeof head, at) != static_cast<ssize_t>(sizeof head)) {
        fault = Fault::beyond_end;
        return std::nullopt;
    }
    const uint32_t length = uint32_t(head[4]) << 24 | uint32_t(head[5]) << 16 |
                            uint32_t(head[6]) << 8 | head[7];
    // Tested before the buffer is allocated, since a damaged length can claim almost 4 GiB. In a
    // file of 1000 bytes, an entry at 640 may hold at most 1000 - 640 - 8 = 352 bytes.
    if (static_cast<int64_t>(length) > size_ - at - 8) {
        fault = Fault::too_long;
        return std::nullopt;
    }
    std::string data(length, '\0');
    if (length > 0 && ::pread(fd_, data.data(), length, at + 8) != static_cast<ssize_t>(length)) {
        fault = Fault::read_failed;
        return std::nullopt;
    }
    fault = Fault::none;
    return data;
}

// Only the length is tested, not the digits; text of any other length comes back trimmed but
// otherwise as it is.
std::string iso_date(const std::string &stored) {
    std::string text = trim(stored);
    if (text.size() != 8) return text;
    return text.substr(0, 4) + "-" + text.substr(4, 2) + "-" + text.substr(6, 2);
}

// Y and N are kept as letters of their own, whereas the words YES and NO turn into T and F.
std::string logical_letter(std::string_view value) {
    std::string text = upper(trim(value));
    if (text == "T" || text == "Y" || text == "F" || text == "N" || text == "?") return text;
    if (text == ".T." || text == "TRUE" || text == "YES") return "T";
    if (text == ".F." || text == "FALSE" || text == "NO") return "F";
    return "";
}

// Both tests look at encoded bytes, so the text must be in the code page already. The limit also
// keeps lengths within the int16_t that the engine's memo calls take.
std::string memo_problem(std::string_view text) {
    if (text.size() > static_cast<size_t>(kMemoLimit))
        return "a memo text of " + std::to_string(text.size()) +
               " bytes is longer than the 32766 bytes a memo holds";
    if (text.find('\x1a') != std::string_view::npos)
        return "a memo text may not contain the byte 0x1A, which ends a memo in the file";
    return "";
}

std::optional<std::string> stored_form(const D4FIELD &field, std::string_view value,
                                       const kv::text::CodePage &text, std::string &error) {
    const size_t width = field.width > 0 ? static_cast<size_t>(field.width) : 0;
    switch (field.type) {
        case 'C': {
            // Tested on the untrimmed value, because trim_right would silently remove NULs at the
            // end.
            if (value.find('\0') != std::string_view::npos) {
                error = "the text contains a NUL byte";
                return std::nullopt;
            }
            // Surplus blanks at the end do not count against the width, which is compared in
            // encoded bytes: "é" is two bytes in UTF-8 but one in a code page such as 1252.
            auto bytes = encoded(trim_right(value), text, error);
            if (!bytes) return std::nullopt;
            if (bytes->size() > width) {
                error = "a text of " + std::to_string(bytes->size()) + " bytes in the code page " +
                        text.name() + " is longer than the field's width of " +
                        std::to_string(width) + " bytes";
                return std::nullopt;
            }
            return *bytes + std::string(width - bytes->size(), ' ');
        }
        case 'N':
        case 'F':
            return number_form(field, value, error);
        case 'D':
            return date_form(value, error);
        case 'L': {
            // Blank input is stored as a blank, the null of a logical field, so an empty letter
            // below can only mean bad input.
            if (trim(value).empty()) return std::string(" ");
            std::string letter = logical_letter(value);
            if (letter.empty()) {
                error = "'" + trim(value) + "' is not a logical value (T, F, Y, N, true, false)";
                return std::nullopt;
            }
            return letter;
        }
        case 'M': {
            // Not trimmed, unlike character fields: blanks at the end of a memo are part of it.
            auto bytes = encoded(value, text, error);
            if (!bytes) return std::nullopt;
            error = memo_problem(*bytes);
            if (!error.empty()) return std::nullopt;
            return bytes;
        }
        default:
            error = std::string("the field type '") + field.type + "' cannot be written";
            return std::nullopt;
    }
}

}  // namespace kv::sql
