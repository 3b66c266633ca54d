// Blank-padded names: the dictionary, the window state and the directory
// all keep names in fixed widths.
#pragma once

#include <string>
#include <string_view>

namespace kv::app {

// The text left-aligned in exactly `width` characters: blank-padded, or cut.
std::string pad(std::string_view text, size_t width);
// The text without trailing blanks.
std::string trim_right(std::string_view text);
// ASCII upper case; names stored in keys are upper case.
std::string upper(std::string_view text);

// UTF-8 text of at most `limit` characters for a title: whole when it fits,
// else cut after the last whole word that fits (a single long word where it
// must) and ended with "...".
std::string title_text(const std::string &text, size_t limit);

}  // namespace kv::app
