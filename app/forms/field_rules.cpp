// The typed-value rules of record forms and field edits: one implementation
// that both use, so that a value accepted in one is accepted in the other.
#include "forms/field_rules.h"

#include <algorithm>


namespace kv::app::forms {

namespace {

// Holds the value rules of typed fields as plain functions of a field's shape and text, with no
// state between calls. A stored value goes through display_text to be edited, typing_check looks
// at the characters while it is typed, ok_check judges the whole text, and stored_text turns it
// into the table's form. stored_text reports no errors, so ok_check must have accepted the text
// first.
bool only(std::string_view text, std::string_view allowed) {
    return text.find_first_not_of(allowed) == std::string_view::npos;
}

std::string trim_left(std::string_view text) {
    const size_t first = text.find_first_not_of(' ');
    return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

std::string trim_right(std::string_view text) {
    const size_t last = text.find_last_not_of(' ');
    return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}

// The characters of t before its point that the layout copies into the
// integer positions ("+" already dropped).
std::string integer_part(std::string_view text) {
    // A minus stays and counts as a character: "-5.2" gives "-5", "+12.5" gives "12".
    std::string t(text);
    const size_t plus = t.find('+');
    if (plus != std::string::npos) t.erase(plus, 1);
    const size_t point = t.find('.');
    return point == std::string::npos ? t : t.substr(0, point);
}

int integer_positions(int width, int decimals) {
    // One position goes to the point: width 6 with 2 decimals leaves 3. The result can be
    // negative, so number_fits clamps it.
    return decimals > 0 ? width - decimals - 1 : width;
}

}  // namespace

std::string display_text(const FieldShape &field, std::string_view stored) {
    switch (field.type) {
        case 'C':
            return trim_right(stored);
        case 'D':
            return shown_date(stored);
        case 'L': {
            const std::string value = trim_right(stored);
            return value.empty() ? std::string(kLogicalFalse) : value.substr(0, 1);
        }
        case 'N': {
            // Some programs store numbers left-aligned; the trailing blanks
            // would fail the number check of a field the user never touched.
            std::string value = trim_right(trim_left(stored));
            if (!value.empty()) return value;
            value = "0";
            // Two decimals give "0.00".
            if (field.decimals > 0) value += "." + std::string(static_cast<size_t>(field.decimals), '0');
            return value;
        }
        default:
            return std::string(stored);
    }
}

int typing_check(char type, std::string_view text) {
    switch (type) {
        case 'D':
            return only(text, kDateCharacters) ? 0 : msg::date_format;
        case 'L':
            return only(text, kLogicalCharacters) ? 0 : msg::logical_values;
        case 'N':
            // Only the characters are checked, so half-typed text such as "-" or "1." may stand;
            // the order and number of signs and points wait for ok_check.
            return only(text, kNumberCharacters) ? 0 : msg::numbers_only;
        default:
            return 0;
    }
}

bool number_fits(std::string_view text, int width, int decimals) {
    // With width 6 and 2 decimals "123.4" fits, but "-123" needs 4 of the 3 positions and does
    // not.
    return static_cast<int>(integer_part(text).size()) <= std::max(0, integer_positions(width, decimals));
}

OkCheck ok_check(const FieldShape &field, std::string_view text) {
    OkCheck result;
    switch (field.type) {
        case 'D':
            switch (read_typed_date(text, field.held, year_window_end()).kind) {
                case TypedDate::blank:
                    // A replacement without a message is still valid: the caller shows the blank
                    // date and goes on to store it.
                    result.replace = true;
                    result.replacement = kBlankDateText;
                    break;
                case TypedDate::malformed:
                    result.message = msg::date_format;
                    break;
                case TypedDate::no_such_day:
                    result.message = msg::no_such_date;
                    break;
                case TypedDate::date:
                    break;
            }
            break;
        case 'L':
            if (!only(text, kLogicalCharacters)) {
                result.message = msg::logical_values;
                result.replace = true;
                result.replacement = kLogicalFalse;
            }
            break;
        case 'N': {
            // An empty number is valid and is stored as zero by number_layout; leaving here also
            // makes text[0] below sure to exist.
            if (text.empty()) break;
            const size_t signs = std::count(text.begin(), text.end(), '-') +
                                 std::count(text.begin(), text.end(), '+');
            if (!only(text, kNumberCharacters))
                result.message = msg::numbers_only;
            else if (signs > 1)
                result.message = msg::too_many_signs;
            else if (signs == 1 && text[0] != '-' && text[0] != '+')
                result.message = msg::sign_first;
            else if (std::count(text.begin(), text.end(), '.') > 1)
                result.message = msg::too_many_decimals;
            else if (!number_fits(text, field.width, field.decimals))
                result.note = kNumberTooLarge;
            break;
        }
        default:
            break;
    }
    return result;
}

std::string number_layout(std::string_view text, int width, int decimals) {
    if (width <= 0) return {};
    std::string out(static_cast<size_t>(width), ' ');
    // This zero is what remains of an empty text when the field has no decimals.
    out.back() = '0';
    std::string t(text);
    const size_t plus = t.find('+');
    // Blanked rather than erased, so with width 8 and 2 decimals "+12.345" becomes " 12.345" here
    // and "   12.34" at the end.
    if (plus != std::string::npos) t[plus] = ' ';
    const size_t point = t.find('.');

    int last_integer = width - 1;
    // With no room for a point the field is laid out as an integer. Width 3 with 2 decimals puts
    // the point at 0 and leaves no integer position.
    if (decimals > 0 && width - decimals - 1 >= 0) {
        const int at = width - decimals - 1;
        out[static_cast<size_t>(at)] = '.';
        // Zeros go in first and typed digits overwrite them, so ".5" in width 6 with 2 decimals
        // becomes "  0.50".
        if (at >= 1) out[static_cast<size_t>(at - 1)] = '0';
        for (int i = at + 1; i < width; ++i) out[static_cast<size_t>(i)] = '0';
        if (point != std::string::npos) {
            int to = at + 1;
            for (size_t from = point + 1; from < t.size() && to < width; ++from, ++to)
                out[static_cast<size_t>(to)] = t[from];
        }
        last_integer = at - 1;
    }
    const std::string integer = point == std::string::npos ? t : t.substr(0, point);
    int to = last_integer;
    // Copies from the right and stops at the left edge, dropping leading digits that have no room;
    // ok_check refuses such numbers beforehand.
    for (size_t i = integer.size(); i > 0 && to >= 0; --i, --to)
        out[static_cast<size_t>(to)] = integer[i - 1];
    return out;
}

std::string stored_text(const FieldShape &field, std::string_view text) {
    switch (field.type) {
        case 'D': {
            const TypedDate date = read_typed_date(text, field.held, year_window_end());
            // Blank and unreadable texts both give eight blanks, the length of a CCYYMMDD date.
            return date.kind == TypedDate::date ? date.stored : std::string(8, ' ');
        }
        case 'N':
            return number_layout(text, field.width, field.decimals);
        default:
            return std::string(text);
    }
}

}  // namespace kv::app::forms
