// Key texts of the dictionary: names padded with blanks to their stored
// widths, sequence numbers as three digits, control numbers as four.
#pragma once

#include <string>
#include <string_view>

#include "core/text.h"

namespace kv::app::dict {

constexpr size_t kTableNameWidth = 8;  // also index names
constexpr size_t kViewNameWidth = 6;
constexpr size_t kFieldNameWidth = 10;
constexpr size_t kFormNameWidth = 10;
constexpr size_t kSequenceWidth = 3;
constexpr size_t kControlWidth = 4;
constexpr int kMaxSequence = 999;

// pad, trim_right and upper of the core serve the keys too.
using kv::app::pad;
using kv::app::trim_right;
using kv::app::upper;

// A table or index name as stored and sought: upper case, 8 characters.
std::string table_key(std::string_view name);
// A view name: upper case, 6 characters.
std::string view_key(std::string_view name);
// A field name: 10 characters, as given.
std::string field_key(std::string_view name);
// The 14 characters of a view's key, also the fld_id of its columns.
std::string view_id(std::string_view table, std::string_view view);
// 0 to 999 as three digits with leading zeros ("001"); other values are
// clamped into that range.
std::string sequence_text(int n);
// A form's control number right-aligned in four characters ("   0").
std::string control_text(int n);
// The deletion sentinel for a field of that width: "zzz...".
std::string sentinel(size_t width);

}  // namespace kv::app::dict
