// The texts of a printed page: the page header, and heading and row lines
// laid out in character columns.  Texts are UTF-8; columns count characters.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace kv::app {

// The 24-character local date and time of the C library's time-to-text
// form, without its line feed: "Sat Dec 19 04:57:02 1992".
std::string date_time_text(std::time_t when);

// "<title without trailing blanks>: Page <n>   <date and time>".
std::string page_header(const std::string &title, unsigned page, const std::string &date_time);

// A line of `width` characters, blank at first, with each text written from
// the start of its column (the sum of the widths before it), overwriting
// what lies there.  A column that would start at or beyond the line's
// width ends the line; a text running past the width is cut there.
std::string column_line(const std::vector<int16_t> &col_widths,
                        const std::vector<std::string> &texts, int width);

// The first n characters of a UTF-8 text.
std::string first_characters(const std::string &text, size_t n);
// Number of characters of a UTF-8 text.
size_t character_count(const std::string &text);

// A line of text broken into pieces of at most `width` characters, at the
// last blank of a piece where there is one.  An empty line stays one
// empty piece.
std::vector<std::string> wrapped_line(const std::string &line, int width);

}  // namespace kv::app
