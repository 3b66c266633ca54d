// Padding and trimming of names.
#include "core/text.h"

#include <vector>

#include <algorithm>

namespace kv::app {

// Pads, trims, upper-cases and shortens names and titles, returning new strings. Widths in pad are
// bytes, while title_text counts UTF-8 characters; upper changes ASCII letters only.
std::string pad(std::string_view text, size_t width) {
    std::string out(text.substr(0, std::min(text.size(), width)));
    out.resize(width, ' ');
    return out;
}

std::string trim_right(std::string_view text) {
    const size_t end = text.find_last_not_of(' ');
    // A text that is empty or all blanks has no last non-blank and gives an empty string.
    return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end + 1));
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string title_text(const std::string &text, size_t limit) {
    std::vector<size_t> starts;  // byte offset of each character
    // Continuation bytes have the form 10xxxxxx and are skipped, so a cut never splits a
    // character.
    for (size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    if (starts.size() <= limit) return text;
    const size_t keep = limit > 3 ? limit - 3 : 0;
    std::string head = text.substr(0, keep < starts.size() ? starts[keep] : text.size());
    // "Open the file" with limit 10 keeps "Open th", cuts inside a word and becomes "Open...";
    // limit 11 gives "Open the...".
    const size_t blank = head.find_last_of(' ');
    // Cut at the word's start only when the whole word would follow.
    if (blank != std::string::npos && blank > 0 && text[head.size()] != ' ') head.erase(blank);
    while (!head.empty() && head.back() == ' ') head.pop_back();
    return head + "...";
}

}  // namespace kv::app
