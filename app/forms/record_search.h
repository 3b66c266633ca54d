// The tests behind a data window's Search and Filter: whether a record
// holds the search text, and whether a typed filter can stand.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv::app::forms {

constexpr size_t kSearchLimit = 63;   // characters of the search text
constexpr size_t kFilterLimit = 126;  // characters of a filter typed in the dialog

namespace msg {
constexpr int search_not_found = 1112;  // "Search string not found."
constexpr int not_logical = 1143;       // "Expression must evaluate as logical TRUE or FALSE."
constexpr int no_record_passes = 1144;  // "No records found that pass filter."
constexpr int cannot_evaluate = 1148;   // "Unable to evaluate expression."
}  // namespace msg

// ASCII letters in lower case; other bytes as they are.
std::string lower_text(std::string_view text);

// True when the record, as stored (deletion mark and every field in file
// order), holds the lower-case text anywhere once lower-cased: inside a
// field or across field boundaries, numbers and dates in their stored form.
bool record_contains(std::string_view record, std::string_view lower_search);
// The same for the current record of the current table.
bool current_record_contains(std::string_view lower_search);

// The filter check on the current record: 0 when the text evaluates to a
// logical value; 1148 when it cannot be evaluated; 1143 when its value is
// not logical.
int filter_check(const std::string &expression);

}  // namespace kv::app::forms
