// Code pages of table text: which one a table uses, and the conversions
// between its bytes and UTF-8.  One implementation (iconv) for every tool
// and the program; pure C++ and POSIX.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::text {

// Tables whose header names no code page and that have no .cpg file.
constexpr const char *kDefaultCodePage = "WINDOWS-1252";

// The iconv name for a code page as users and other programs write it
// ("cp850", "850", "1252", "windows-1252", "latin1", "ANSI 1252",
// "UTF8"...), or "" when iconv does not know it.
std::string canonical_name(std::string_view name);
// True when iconv converts between the code page and UTF-8.
bool known(std::string_view name);

// The code page that a table header's language-driver byte (offset 29)
// names, or "" when the byte is 0 or unknown.
std::string code_page_of_driver(uint8_t driver);
// The language-driver byte that marks a table in this code page, or 0 when
// no driver byte stands for it (UTF-8, for example).
uint8_t driver_of_code_page(std::string_view name);

// Where a table's code page came from.
enum class Source { option, driver, cpg_file, fallback };

struct TableCodePage {
    std::string name;  // iconv name
    Source source;
    uint8_t driver = 0;    // the header's byte 29 as read
    std::string cpg_path;  // the .cpg file when it decided
};

// The code page of a table file: `chosen` when not empty (the caller has
// checked it), else its language-driver byte, else a .cpg file beside it
// (same base name, any case), else `fallback`.  An unreadable or unknown
// entry is passed over.
TableCodePage code_page_of_table(const std::string &dbf_path, const std::string &chosen,
                                 const std::string &fallback = kDefaultCodePage);
// The code page the .cpg file beside a table names (same base name, any
// case), or "" when there is none or it names none iconv knows; the file's
// path goes to `cpg_path` when the file exists.
std::string code_page_of_cpg(const std::string &dbf_path, std::string *cpg_path = nullptr);
// The code page a .cpg file names, or "" when it names none iconv knows.
std::string code_page_of_cpg_text(std::string_view text);

// Marks a new table file with its code page, as other programs look for
// it: the language-driver byte (offset 29) when one stands for the code
// page, else a .cpg file beside the table (its extension in the case of
// the table's).  False, with the reason in `why`, when the write fails.
bool mark_table_code_page(const std::string &dbf_path, std::string_view code_page,
                          std::string *why);

// A character that the code page cannot hold, or a byte sequence that is
// not UTF-8.
struct Unencodable {
    size_t offset = 0;      // byte offset in the UTF-8 input
    std::string character;  // the character as UTF-8 ("" for bad UTF-8)
    uint32_t code_point = 0;
    std::string describe(const std::string &code_page) const;
};

// Conversions between one code page and UTF-8.  Not copyable; a converter
// keeps its iconv descriptors for repeated use.
class CodePage {
  public:
    // An unknown name gives the default code page; use known() first.
    explicit CodePage(std::string name = kDefaultCodePage);
    ~CodePage();
    CodePage(const CodePage &) = delete;
    CodePage &operator=(const CodePage &) = delete;

    const std::string &name() const { return name_; }

    // Table bytes as UTF-8; a byte the code page does not define becomes
    // U+FFFD.
    std::string to_utf8(std::string_view bytes) const;
    // UTF-8 as table bytes; std::nullopt with the first character that
    // has no place in the code page (or the first bad UTF-8 sequence).
    std::optional<std::string> from_utf8(std::string_view utf8, Unencodable *problem) const;

  private:
    std::string name_;
    bool utf8_ = false;
    void *decode_ = nullptr;  // iconv_t, code page -> UTF-8
    void *encode_ = nullptr;  // iconv_t, UTF-8 -> code page
};

// ---- expressions ------------------------------------------------------------

// An expression the user wrote (UTF-8: typed, or a stored definition read
// as text) in the bytes the engine compares with the table's fields: the
// table's code page.  Names, operators and numbers are ASCII, which every
// code page here holds as ASCII, so the whole text is converted, once, and
// its literals come out as the table stores them.  Every caller that hands
// an expression to the engine converts it here.  std::nullopt with the
// refusal in `refusal` ("the character 'Ω' (U+03A9) has no place in the code
// page WINDOWS-1252") when the code page cannot hold a character.
std::optional<std::string> expression_for_table(const CodePage &table_code_page,
                                                std::string_view utf8, std::string *refusal);

// ---- UTF-8 text -----------------------------------------------------------

// The length of the valid UTF-8 sequence at the start of the text, or 0.
size_t utf8_sequence(std::string_view text);
bool valid_utf8(std::string_view text);
// Terminal columns a UTF-8 text takes: combining marks 0, East Asian wide
// and full-width characters 2, others 1.
size_t display_width(std::string_view utf8);
// The longest start of the text that takes at most `columns` columns,
// never cutting a character.
std::string_view fit_width(std::string_view utf8, size_t columns);
// Length of a UTF-8 byte-order mark at the start of the text (3 or 0).
size_t byte_order_mark(std::string_view text);

}  // namespace kv::text
