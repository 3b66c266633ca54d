// CSV cells and JSON values of field values, and the CSV cells made
// straight from a record image for the plain cases (most of a large dump).
#include "value_text.h"

#include <cstring>

namespace kv::sql {

// Text with nothing special costs one scan and one copy, and an empty text comes back empty,
// without quotes. Otherwise each inner quote is written twice: a"b,c becomes "a""b,c".
std::string csv_field(std::string_view text) {
    // One pass over the text (find_first_of would search the set once for
    // every character).
    bool plain = true;
    for (char c : text)
        if (c == ',' || c == '"' || c == '\r' || c == '\n') {
            plain = false;
            break;
        }
    if (plain) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string plain_text(const Value &value, bool iso) {
    switch (value.kind) {
        case Value::null:
            return "";
        case Value::date:
            return iso ? iso_date(value.text) : value.text;
        default:
            return value.text;
    }
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            // A whole character is copied at once and i moves by its length; moving by one would
            // land inside the sequence and turn its remaining bytes into replacements.
            const size_t n = kv::text::utf8_sequence(text.substr(i));
            if (n > 0) {
                out.append(text.substr(i, n));
                i += n;
            } else {
                // These are the three UTF-8 bytes of U+FFFD. Only one input byte is passed over,
                // so a good character right behind a stray byte is still found.
                out += "\xEF\xBF\xBD";
                ++i;
            }
        }
    }
    return out + "\"";
}

std::string json_value(const Value &value) {
    switch (value.kind) {
        case Value::null:
            return "null";
        case Value::number: {
            // JSON has no leading "." or "+" and no bare "-.5".
            std::string text = value.text;
            if (!text.empty() && text[0] == '+') text.erase(0, 1);
            // The place where the number proper begins: 1 behind a minus sign, else 0. The zero
            // thus goes in after the sign: "-.5" becomes "-0.5", and "+.5", whose plus is already
            // gone, becomes "0.5".
            const size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
            if (text.size() > digits && text[digits] == '.') text.insert(digits, "0");
            if (!text.empty() && text.back() == '.') text.pop_back();
            return text;
        }
        case Value::date:
            return json_string(iso_date(value.text));
        case Value::logical:
            return value.is_true() ? "true" : "false";
        default:
            return json_string(value.text);
    }
}

namespace {

// Takes blanks off both ends but NUL bytes off the right end only. The result is a view into s and
// lives no longer than the bytes behind it.
std::string_view trimmed(std::string_view s) {
    size_t start = 0, end = s.size();
    while (start < end && s[start] == ' ') ++start;
    while (end > start && (s[end - 1] == ' ' || s[end - 1] == '\0')) --end;
    return s.substr(start, end - start);
}

bool digit(char c) {
    return c >= '0' && c <= '9';
}

// Every character is checked before the first append, so a false return leaves `line` untouched
// for the general path. Only the right end is trimmed; leading blanks belong to the text.
bool text_cell(std::string &line, std::string_view stored) {
    size_t end = stored.size();
    while (end > 0 && (stored[end - 1] == ' ' || stored[end - 1] == '\0')) --end;
    for (size_t k = 0; k < end; ++k) {
        const char c = stored[k];
        // A byte from 0x80 up is refused whether char is signed (it is then negative, so below
        // 0x20) or unsigned (it is then above 0x7e).
        if (c < 0x20 || c > 0x7e || c == ',' || c == '"') return false;
    }
    line.append(stored.data(), end);
    return true;
}

// Text in JSON quotes when no character of it needs an escape or converting.
bool json_text(std::string &line, std::string_view stored) {
    size_t end = stored.size();
    while (end > 0 && (stored[end - 1] == ' ' || stored[end - 1] == '\0')) --end;
    for (size_t k = 0; k < end; ++k) {
        const char c = stored[k];
        // A comma may pass here, unlike in text_cell, but a backslash may not, since JSON would
        // need it escaped.
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
    }
    line += '"';
    line.append(stored.data(), end);
    line += '"';
    return true;
}

// Blank is null (an empty cell); [-]digits[.digits] loses its needless
// leading zeros; anything else takes the general path.
bool number_cell(std::string &line, std::string_view stored) {
    const std::string_view t = trimmed(stored);
    if (t.empty()) return true;
    size_t at = 0;
    const bool minus = t[0] == '-';
    if (t[0] == '-' || t[0] == '+') ++at;
    const size_t whole = at;
    while (at < t.size() && digit(t[at])) ++at;
    const size_t whole_end = at;
    size_t fraction = at, fraction_end = at;
    if (at < t.size() && t[at] == '.') {
        fraction = ++at;
        while (at < t.size() && digit(t[at])) ++at;
        fraction_end = at;
    }
    // Refuses leftover characters, as in "1e5", and forms without any digit, such as "-" or ".".
    // The test has to stand before the first append, because false promises an unchanged `line`.
    if (at != t.size() || (whole_end == whole && fraction_end == fraction)) return false;
    size_t lead = whole;
    while (lead < whole_end && t[lead] == '0') ++lead;
    if (minus) line += '-';
    // A whole part that is all zeros, or missing before the point, still needs one digit: "000"
    // gives "0" and "-.5" gives "-0.5". "-007.50" gives "-7.50", as zeros of the fraction are
    // kept.
    if (lead == whole_end)
        line += '0';
    else
        line.append(t.data() + lead, whole_end - lead);
    // With no digits behind the point the point is dropped too, so "7." is written as "7".
    if (fraction_end > fraction) {
        line += '.';
        line.append(t.data() + fraction, fraction_end - fraction);
    }
    return true;
}

// Eight digits of a real date; anything else is null.
bool date_cell(std::string &line, std::string_view stored) {
    const std::string_view t = trimmed(stored);
    // True with nothing appended is how a null date is reported; append_json depends on that.
    if (t.size() != 8) return true;
    char text[9];
    for (size_t k = 0; k < 8; ++k) {
        if (!digit(t[k])) return true;
        text[k] = t[k];
    }
    text[8] = '\0';
    double day = 0;
    // The day number is not used. The call is there to refuse eight digits that name no day, such
    // as 19990230.
    if (c4dt_julian(text, &day) == 0) line.append(text, 8);
    return true;
}

}  // namespace

FastCsvCells::FastCsvCells(const kv::text::CodePage &text, bool enabled) : enabled_(enabled) {
    if (!enabled_) return;
    // Text fields go straight only when the code page leaves ASCII as it is.
    std::string ascii;
    for (int c = 0x20; c < 0x7f; ++c) ascii += static_cast<char>(c);
    // All 95 printable characters are tried once here, so that append and append_json only have to
    // look at a flag for each cell.
    ascii_text_ = text.to_utf8(ascii) == ascii;
}

bool FastCsvCells::append(std::string &line, const D4FIELD &field, const char *image) const {
    if (!enabled_) return false;
    // `image` is the start of the whole record, and the field's offset and width must lie inside
    // it; neither is checked here.
    std::string_view stored(image + field.offset, static_cast<size_t>(field.width));
    switch (field.type) {
        case 'C':
            return ascii_text_ && text_cell(line, stored);
        case 'N':
        case 'F':
            return number_cell(line, stored);
        case 'D':
            return date_cell(line, stored);
        case 'L': {
            const char l = static_cast<char>(u4toupper(static_cast<unsigned char>(stored[0])));
            // Any other letter, a blank included, adds nothing and still returns true: the cell is
            // null, and the general path is not needed.
            if (l == 'T' || l == 'Y' || l == 'F' || l == 'N') line += l;
            return true;
        }
        default:
            return false;
    }
}

bool FastCsvCells::append_json(std::string &line, const D4FIELD &field, const char *image) const {
    if (!enabled_) return false;
    std::string_view stored(image + field.offset, static_cast<size_t>(field.width));
    switch (field.type) {
        case 'C':
            return ascii_text_ && json_text(line, stored);
        case 'N':
        case 'F':
            // Blank has to be caught first, because number_cell reports it as done without writing
            // anything, which would leave a JSON member without a value.
            if (trimmed(stored).empty()) {
                line += "null";
                return true;
            }
            // The cell's number text is JSON's: no "+", no leading or
            // trailing ".".
            return number_cell(line, stored);
        case 'D': {
            // date_cell returns true for null and for a date alike, so the growth of `line` from
            // this mark tells them apart.
            const size_t at = line.size();
            date_cell(line, stored);
            if (line.size() == at) {
                line += "null";
                return true;
            }
            // CCYYMMDD as "CCYY-MM-DD".
            char day[12] = {'"'};
            // The twelve bytes are a quote, ten characters of date and a quote, with no NUL, hence
            // the explicit size in replace. The digits are copied out of `line` before it is
            // changed: 19991231 becomes "1999-12-31".
            std::memcpy(day + 1, line.data() + at, 4);
            day[5] = '-';
            std::memcpy(day + 6, line.data() + at + 4, 2);
            day[8] = '-';
            std::memcpy(day + 9, line.data() + at + 6, 2);
            day[11] = '"';
            line.replace(at, 8, day, sizeof day);
            return true;
        }
        case 'L': {
            const char l = static_cast<char>(u4toupper(static_cast<unsigned char>(stored[0])));
            line += l == 'T' || l == 'Y' ? "true" : l == 'F' || l == 'N' ? "false" : "null";
            return true;
        }
        default:
            return false;
    }
}

}  // namespace kv::sql
