// Table bytes are 8-bit text in a code page; the screen works in Unicode.
// Text is decoded and encoded here, at the edge of the screen, and nowhere else.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kv::text {
class CodePage;
}

namespace kv::app {

class IniFile;

constexpr const char *kDefaultCodepage = "WINDOWS-1252";

class TextCodec {
  public:
    // An iconv code page name; an unknown name falls back to the default.
    explicit TextCodec(std::string codepage = kDefaultCodepage);

    // Table bytes as UTF-8; bytes that the code page does not define
    // become U+FFFD.
    std::string decode(std::string_view bytes) const;
    // Text the program stored in a dictionary table: bytes in the code page,
    // or, when they hold non-ASCII bytes that read as UTF-8, UTF-8 as an
    // earlier version of the program stored typed text.
    std::string decode_stored_text(std::string_view bytes) const;
    // UTF-8 text as table bytes; characters that the code page cannot hold,
    // and bytes that are not UTF-8, become '?' (for search keys, never for
    // what is stored).
    std::string encode(std::string_view utf8) const;
    // UTF-8 text as table bytes for storing: std::nullopt, with the words
    // naming the first character the code page cannot hold, when there is
    // one; nothing is ever stored as something else.
    std::optional<std::string> encode_exactly(std::string_view utf8, std::string *problem) const;
    // An expression written in UTF-8 as the engine takes it for a table in
    // this code page (kv::text::expression_for_table, the one conversion of
    // expressions); std::nullopt with the words naming the character the
    // code page cannot hold.
    std::optional<std::string> expression(std::string_view utf8, std::string *problem) const;
    // The character that one table byte stands for (U+FFFD when none).
    char32_t decode_char(unsigned char byte) const;

    const std::string &codepage() const { return codepage_; }
    // The conversion itself, for the shared value readers (kvsql_common).
    const kv::text::CodePage &code_page() const { return *conversion_; }

    // True when iconv knows the code page.
    static bool known(const std::string &codepage);

  private:
    std::string codepage_;
    std::shared_ptr<const kv::text::CodePage> conversion_;
};

// UTF-8 text and Unicode characters, whatever the process's locale: the
// characters of the text (each stray byte a U+FFFD), the text again, and
// the simple lower case and the letter-or-digit test of a character.
std::u32string utf8_to_chars(std::string_view utf8);
std::string chars_to_utf8(std::u32string_view chars);
char32_t lower_char(char32_t c);
bool is_letter_or_digit(char32_t c);
// The text in lower case, character by character.
std::string utf8_lower(std::string_view utf8);

// The code page of a table file: its language driver when set, else the
// one a .cpg file beside it names, else the fallback.  An unreadable file
// gives the fallback.
std::string codepage_of_table(const std::string &dbf_path, const std::string &fallback);
// [KVPATH] codepage of KV.INI, WINDOWS-1252 when missing or unknown.
std::string configured_codepage(const IniFile &ini);

}  // namespace kv::app
