// Page header, column lines and line breaking of printed text.
#include "print/print_text.h"

#include <algorithm>
#include <cstdio>

namespace kv::app {

namespace {

// Byte length of the UTF-8 sequence that starts at text[i] (1 for a stray
// byte, so that any text can be walked).
size_t sequence_length(const std::string &text, size_t i) {
    // Without the cast a signed char would make bytes from 0x80 up negative, and they would pass
    // for ASCII.
    const auto c = static_cast<unsigned char>(text[i]);
    // The top bits of the first byte tell the length: 0xC3 >> 5 is 6, so 2 bytes; 0xE2 >> 4 is 14,
    // so 3. A continuation byte matches no pattern and counts as 1.
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text is shortened to the bytes left, so callers that
    // step by the result stop exactly at text.size().
    return std::min(n, text.size() - i);
}

// The text split into characters.
std::vector<std::string> characters(const std::string &text) {
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size();) {
        const size_t n = sequence_length(text, i);
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

// Takes the cells from `from` up to but not including `to`; an end beyond the last cell is
// harmless.
std::string joined(const std::vector<std::string> &cells, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to && i < cells.size(); ++i) out += cells[i];
    return out;
}

}  // namespace

std::string date_time_text(std::time_t when) {
    static const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm t{};
    localtime_r(&when, &t);
    char text[64];
    // The C library counts months from 0 and years from 1900. The day is padded with a blank, not
    // a zero, which keeps the text the same length on the 5th and the 15th.
    std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %d", kDays[t.tm_wday % 7],
                  kMonths[t.tm_mon % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  t.tm_year + 1900);
    return text;
}

std::string page_header(const std::string &title, unsigned page, const std::string &date_time) {
    // A title that is empty or all blanks has no such position; the header then starts with the
    // colon.
    const size_t end = title.find_last_not_of(' ');
    std::string out = end == std::string::npos ? std::string() : title.substr(0, end + 1);
    out += ": Page " + std::to_string(page) + "   " + date_time;
    return out;
}

// With widths {4, 3}, texts {"abcdef", "xy"} and width 8, "abcdef" is written at 0 and "xy" at 4
// over its tail, giving "abcdxy" and two blanks.
std::string column_line(const std::vector<int16_t> &col_widths,
                        const std::vector<std::string> &texts, int width) {
    if (width <= 0) return {};
    // One string per cell, not one byte, so a multi-byte character takes a single column.
    std::vector<std::string> line(static_cast<size_t>(width), " ");
    long start = 0;
    for (size_t k = 0; k < texts.size(); ++k) {
        if (start >= width) break;
        const std::vector<std::string> cells = characters(texts[k]);
        for (size_t i = 0; i < cells.size() && start + static_cast<long>(i) < width; ++i)
            line[static_cast<size_t>(start) + i] = cells[i];
        // A negative width counts as 0, so the next text starts in the same column and never to
        // the left of it.
        start += k < col_widths.size() ? std::max<int16_t>(col_widths[k], 0) : 0;
        if (k >= col_widths.size()) break;  // no width: nothing can follow it
    }
    return joined(line, 0, line.size());
}

// The cut falls between whole sequences, never inside one; an n beyond the text's length gives the
// whole text.
std::string first_characters(const std::string &text, size_t n) {
    size_t i = 0;
    for (size_t count = 0; i < text.size() && count < n; ++count) i += sequence_length(text, i);
    return text.substr(0, i);
}

size_t character_count(const std::string &text) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++count) i += sequence_length(text, i);
    return count;
}

// "aaa bbb ccc" at width 7 finds the blank in cell 7, so the first piece is "aaa bbb"; the blank
// is skipped and "ccc" is left.
std::vector<std::string> wrapped_line(const std::string &line, int width) {
    const std::vector<std::string> cells = characters(line);
    if (width <= 0 || cells.size() <= static_cast<size_t>(width)) return {line};
    std::vector<std::string> out;
    size_t from = 0;
    const size_t w = static_cast<size_t>(width);
    // `from` never passes cells.size(), so this unsigned subtraction cannot wrap.
    while (cells.size() - from > w) {
        // Break at the last blank that lets the piece fill the width at
        // most; a piece without a blank is cut at the width.
        size_t cut = from + w;
        // The search begins one cell past the piece, since a blank there lets the piece use the
        // full width. It stops before `from`, so each cut moves forward and the loop ends.
        for (size_t i = from + w; i > from; --i) {
            if (cells[i] == " ") {
                cut = i;
                break;
            }
        }
        std::string piece = joined(cells, from, cut);
        const size_t end = piece.find_last_not_of(' ');
        out.push_back(end == std::string::npos ? std::string() : piece.substr(0, end + 1));
        from = cut;
        while (from < cells.size() && cells[from] == " ") ++from;
    }
    // When only blanks followed the last cut they have been skipped, and no empty piece is added.
    if (from < cells.size()) out.push_back(joined(cells, from, cells.size()));
    return out;
}

}  // namespace kv::app
