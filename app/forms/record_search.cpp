// The lower-cased record search and the filter check.
#include "forms/record_search.h"

#include <algorithm>

#include "kvengine.h"

namespace kv::app::forms {

std::string lower_text(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char keeps bytes from 128 up from reaching u4tolower as negative
    // numbers where char is signed.
    for (char &c : out) c = static_cast<char>(u4tolower(static_cast<unsigned char>(c)));
    return out;
}

bool record_contains(std::string_view record, std::string_view lower_search) {
    if (lower_search.empty()) return true;
    // Only the record's byte is lowered, so the caller must pass text that went through
    // lower_text(). "smith" finds "SMITH", but "Smith" finds nothing, because a lowered byte never
    // equals 'S'.
    const auto lower_equal = [](char a, char b) {
        return u4tolower(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
    };
    return std::search(record.begin(), record.end(), lower_search.begin(), lower_search.end(),
                       lower_equal) != record.end();
}

bool current_record_contains(std::string_view lower_search) {
    const char *record = f4record();
    const int16_t width = f4record_width();
    // Without a current record nothing matches, not even an empty search text.
    if (record == nullptr || width <= 0) return false;
    return record_contains(std::string_view(record, static_cast<size_t>(width)), lower_search);
}

int filter_check(const std::string &expression) {
    // The evaluation has to come first, as e4type() tells the type of the expression just
    // evaluated.
    if (e4eval(expression.c_str()) == nullptr) return msg::cannot_evaluate;
    return e4type() == 'L' ? 0 : msg::not_logical;
}

}  // namespace kv::app::forms
