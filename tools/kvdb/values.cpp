// Field values between the user's text and the stored record: reading whole
// fields and memos, and checking typed values before anything is written.
#include <cstring>
#include <vector>

#include "kvdb.h"

namespace kvdb {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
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
    const size_t decimals = field.decimals > 0 ? static_cast<size_t>(field.decimals) : 0;
    while (fraction.size() > decimals && fraction.back() == '0') fraction.pop_back();
    if (fraction.size() > decimals) {
        error = "'" + text + "' has more decimals than the field's " + std::to_string(decimals);
        return std::nullopt;
    }
    fraction.append(decimals - fraction.size(), '0');
    size_t lead = whole.find_first_not_of('0');
    whole = lead == std::string::npos ? "0" : whole.substr(lead);
    if (whole == "0" && fraction.find_first_not_of('0') == std::string::npos) negative = false;
    std::string stored = (negative ? "-" : "") + whole + (decimals > 0 ? "." + fraction : "");
    // A negative value below one may drop its leading zero to fit (-.5).
    if (stored.size() > width && negative && whole == "0") stored = "-." + fraction;
    if (stored.size() > width) {
        error = "'" + text + "' does not fit the field's width of " + std::to_string(width);
        return std::nullopt;
    }
    return std::string(width - stored.size(), ' ') + stored;
}

std::optional<std::string> date_form(std::string_view value, std::string &error) {
    std::string text = trim(value);
    if (text.empty() || text == "00000000" || text == "0000-00-00") return std::string(8, ' ');
    std::string digits = text;
    if (text.size() == 10 && text[4] == '-' && text[7] == '-')
        digits = text.substr(0, 4) + text.substr(5, 2) + text.substr(8, 2);
    double day = 0;
    bool all_digits = digits.size() == 8;
    for (char c : digits) all_digits = all_digits && is_digit(c);
    if (!all_digits || c4dt_julian(digits.c_str(), &day) != 0) {
        error = "'" + text + "' is not a date (CCYYMMDD or CCYY-MM-DD)";
        return std::nullopt;
    }
    return digits;
}

}  // namespace

std::string trim_right(std::string_view text) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\0')) --end;
    return std::string(text.substr(0, end));
}

std::string trim(std::string_view text) {
    size_t start = 0;
    while (start < text.size() && text[start] == ' ') ++start;
    return trim_right(text.substr(start));
}

F4REF field_named(const std::string &name) {
    std::string wanted = upper(trim(name));
    if (wanted.empty() || wanted.size() > 10) return -1;
    for (int16_t j = 1; j <= f4num_fields(); ++j) {
        F4REF ref = f4j_ref(j);
        if (wanted == f4name(ref)) return ref;
    }
    return -1;
}

std::string field_text(F4REF ref) {
    const char *at = f4ptr(ref);
    int16_t width = f4width(ref);
    if (at == nullptr || width <= 0) return "";
    return std::string(at, static_cast<size_t>(width));
}

std::string memo_text(F4REF ref, int32_t record) {
    // A blank pointer is no memo (dump --lenient blanks one it cannot read).
    if (trim(field_text(ref)).empty()) return "";
    std::vector<char> buffer(static_cast<size_t>(kMemoLimit) + 1);
    int16_t length = m3read(ref, record, buffer.data(), static_cast<int16_t>(buffer.size()));
    check(length, "reading the memo of record " + std::to_string(record));
    return std::string(buffer.data(), static_cast<size_t>(length));
}

std::string logical_letter(std::string_view value) {
    std::string text = upper(trim(value));
    if (text == "T" || text == "Y" || text == "F" || text == "N" || text == "?") return text;
    if (text == ".T." || text == "TRUE" || text == "YES") return "T";
    if (text == ".F." || text == "FALSE" || text == "NO") return "F";
    return "";
}

std::string memo_problem(std::string_view text) {
    if (text.size() > static_cast<size_t>(kMemoLimit))
        return "a memo text of " + std::to_string(text.size()) +
               " bytes is longer than the 32766 bytes a memo holds";
    if (text.find('\x1a') != std::string_view::npos)
        return "a memo text may not contain the byte 0x1A, which ends a memo in the file";
    return "";
}

bool memo_block_headers(const Table &table) {
    static int layout = -1;  // one table a run
    if (layout < 0) layout = m4layout(table.ref) == 1 ? 1 : 0;
    return layout == 1;
}

int16_t write_memo(const Table &table, F4REF ref, int32_t record, const std::string &text) {
    const auto length = static_cast<int16_t>(text.size());
    d4select(table.ref);
    return memo_block_headers(table) ? m4write(ref, record, text.data(), length)
                                     : m3write(ref, record, text.data(), length);
}

std::optional<std::string> stored_form(const D4FIELD &field, std::string_view value,
                                       std::string &error) {
    const size_t width = field.width > 0 ? static_cast<size_t>(field.width) : 0;
    switch (field.type) {
        case 'C': {
            if (value.find('\0') != std::string_view::npos) {
                error = "the text contains a NUL byte";
                return std::nullopt;
            }
            kv::text::Unencodable problem;
            auto bytes = table_text().from_utf8(trim_right(value), &problem);
            if (!bytes) {
                error = problem.describe(table_text().name());
                return std::nullopt;
            }
            std::string text = std::move(*bytes);
            if (text.size() > width) {
                error = "a text of " + std::to_string(text.size()) + " bytes in the code page " +
                        table_text().name() + " is longer than the field's width of " +
                        std::to_string(width) + " bytes";
                return std::nullopt;
            }
            return text + std::string(width - text.size(), ' ');
        }
        case 'N':
        case 'F':
            return number_form(field, value, error);
        case 'D':
            return date_form(value, error);
        case 'L': {
            if (trim(value).empty()) return std::string(" ");
            std::string letter = logical_letter(value);
            if (letter.empty()) {
                error = "'" + trim(value) + "' is not a logical value (T, F, Y, N, true, false)";
                return std::nullopt;
            }
            return letter;
        }
        case 'M': {
            kv::text::Unencodable problem;
            auto bytes = table_text().from_utf8(value, &problem);
            if (!bytes) {
                error = problem.describe(table_text().name());
                return std::nullopt;
            }
            error = memo_problem(*bytes);
            if (!error.empty()) return std::nullopt;
            return std::move(*bytes);
        }
        default:
            error = std::string("the field type '") + field.type + "' cannot be written";
            return std::nullopt;
    }
}

}  // namespace kvdb
