// The program's side of the code pages: the conversions of the shared
// code-page library, and the Unicode character helpers of the screen.
#include "platform/text_codec.h"

#include <algorithm>

#include <locale.h>

#include <cctype>
#include <clocale>
#include <cwctype>

#include "code_page.h"
#include "platform/ini_file.h"

namespace kv::app {

// Moves text between the 8-bit bytes of tables and UTF-8, and works on single characters. A
// TextCodec fixes its code page when it is built and leaves the conversion to kv::text; its
// methods differ in what they do with text that does not fit, encode() writing '?' where
// encode_exactly() gives no result. The free functions work through UTF-32: utf8_lower() splits
// the text with utf8_to_chars(), changes each character with lower_char() and joins them with
// chars_to_utf8(). The last two functions find the name of a code page to build a codec with.
bool TextCodec::known(const std::string &codepage) {
    return kv::text::known(codepage);
}

// codepage_ must stay declared before conversion_: members are initialised in that order, and the
// conversion is built from the name already settled. Copies of a codec share the one const
// conversion.
TextCodec::TextCodec(std::string codepage)
    : codepage_(known(codepage) ? kv::text::canonical_name(codepage)
                                : std::string(kDefaultCodepage)),
      conversion_(std::make_shared<const kv::text::CodePage>(codepage_)) {}

std::string TextCodec::decode(std::string_view bytes) const {
    return conversion_->to_utf8(bytes);
}

std::string TextCodec::decode_stored_text(std::string_view bytes) const {
    // A text of a single-byte code page that reads as UTF-8 with more than
    // ASCII would need letters such as "Ã" followed by a symbol in every
    // pair: no description or name is written that way.
    const bool non_ascii = std::any_of(bytes.begin(), bytes.end(),
                                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    // The bytes C3 A9 are valid UTF-8 and come back unchanged as "é"; a lone E9 is not, so it goes
    // through the code page, which in WINDOWS-1252 also gives "é". Pure ASCII takes the code page
    // path too.
    if (non_ascii && kv::text::valid_utf8(bytes)) return std::string(bytes);
    return decode(bytes);
}

std::string TextCodec::encode(std::string_view utf8) const {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const size_t n = kv::text::utf8_sequence(utf8.substr(i));
        // Converting one character at a time confines a failure to that character: in WINDOWS-1252
        // "aЖ" becomes "a?", one mark for the two bytes of the letter.
        auto bytes = n == 0 ? std::nullopt : conversion_->from_utf8(utf8.substr(i, n), nullptr);
        out += bytes ? *bytes : std::string("?");
        // A length of 0 marks a byte that starts no sequence; stepping over it by one keeps the
        // loop moving.
        i += n == 0 ? 1 : n;
    }
    return out;
}

std::optional<std::string> TextCodec::encode_exactly(std::string_view utf8,
                                                     std::string *problem) const {
    kv::text::Unencodable what;
    // The whole text is converted in one call, so a single character that does not fit leaves no
    // bytes at all. problem may be null and is written only on failure.
    auto bytes = conversion_->from_utf8(utf8, &what);
    if (!bytes && problem) *problem = what.describe(codepage_);
    return bytes;
}

std::optional<std::string> TextCodec::expression(std::string_view utf8,
                                                 std::string *problem) const {
    return kv::text::expression_for_table(*conversion_, utf8, problem);
}

char32_t TextCodec::decode_char(unsigned char byte) const {
    const char in = static_cast<char>(byte);
    const std::u32string chars = utf8_to_chars(decode(std::string_view(&in, 1)));
    return chars.empty() ? U'\uFFFD' : chars[0];
}

std::u32string utf8_to_chars(std::string_view utf8) {
    std::u32string out;
    size_t i = 0;
    while (i < utf8.size()) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // The high bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. A
        // continuation byte such as 0xA9 matches no case and gets 0.
        const size_t n = b < 0x80         ? 1
                         : (b >> 5) == 6  ? 2
                         : (b >> 4) == 14 ? 3
                         : (b >> 3) == 30 ? 4
                                          : 0;
        char32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
        // The length is checked against the end of the text before the loop reads any continuation
        // byte.
        bool ok = n > 0 && i + n <= utf8.size();
        for (size_t k = 1; ok && k < n; ++k) {
            const auto cont = static_cast<unsigned char>(utf8[i + k]);
            ok = (cont & 0xC0) == 0x80;
            // Each continuation byte adds six bits: C3 A9 starts with 3, and (3 << 6) | 0x29 is
            // 0xE9, "é".
            c = (c << 6) | (cont & 0x3F);
        }
        if (!ok) {
            out.push_back(U'\uFFFD');
            // Only the lead byte is skipped, and the bytes after it are tried afresh: E2 82 41
            // gives two U+FFFD and then "A", so the letter after a broken sequence survives.
            ++i;
            continue;
        }
        out.push_back(c);
        i += n;
    }
    return out;
}

std::string chars_to_utf8(std::u32string_view chars) {
    std::string out;
    for (char32_t c : chars) {
        // Surrogates and values past U+10FFFF have no UTF-8 form. They are replaced before the
        // length is chosen, so the four-byte case never gets a value too large for it.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = U'\uFFFD';
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // U+20AC, for example, splits into 2, 2 and 0x2C, which gives E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

namespace {

// The C library's Unicode character classes, independent of the locale the
// process runs in.
locale_t unicode_locale() {
    // Made once, at the first call, and kept for the life of the process. A null from newlocale()
    // is kept as well, so the callers test for it.
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}

}  // namespace

char32_t lower_char(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    const locale_t loc = unicode_locale();
    // Without the locale a non-ASCII character stays as it is; is_letter_or_digit() answers false
    // for it in that case.
    return loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc)) : c;
}

bool is_letter_or_digit(char32_t c) {
    if (c < 0x80) return std::isalnum(static_cast<int>(c)) != 0;
    const locale_t loc = unicode_locale();
    return loc && iswalnum_l(static_cast<wint_t>(c), loc) != 0;
}

std::string utf8_lower(std::string_view utf8) {
    std::u32string chars = utf8_to_chars(utf8);
    // One character gives exactly one, so the number of characters holds, though the length in
    // bytes may change. Stray bytes come out as U+FFFD.
    for (char32_t &c : chars) c = lower_char(c);
    return chars_to_utf8(chars);
}

std::string codepage_of_table(const std::string &dbf_path, const std::string &fallback) {
    return kv::text::code_page_of_table(dbf_path, "", fallback).name;
}

std::string configured_codepage(const IniFile &ini) {
    const std::string name =
        kv::text::canonical_name(ini.get("KVPATH", "codepage", kDefaultCodepage));
    // An empty canonical name means that the configured one cannot be used, so the default takes
    // its place.
    return name.empty() ? std::string(kDefaultCodepage) : name;
}

}  // namespace kv::app
