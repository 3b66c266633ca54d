// Table bytes are 8-bit text in a code page; the screen works in Unicode.
// Text is decoded and encoded here, at the edge of the screen, and nowhere else.
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv::app {

class IniFile;

constexpr const char *kDefaultCodepage = "WINDOWS-1252";

class TextCodec {
  public:
    // An iconv code page name; an unknown name falls back to the default.
    explicit TextCodec(std::string codepage = kDefaultCodepage);

    // Bytes that the code page does not define become U+FFFD.
    QString decode(std::string_view bytes) const;
    // Characters that the code page cannot hold become '?'.
    std::string encode(const QString &text) const;

    const std::string &codepage() const { return codepage_; }

    // True when iconv knows the code page.
    static bool known(const std::string &codepage);

  private:
    std::string codepage_;
};

// The code page named by a table header's language-driver byte (offset 29),
// or "" when the byte is 0 or unknown.
std::string codepage_of_language_driver(uint8_t driver);
// The code page of a table file: its language driver when set, else the
// fallback.  An unreadable file gives the fallback.
std::string codepage_of_table(const std::string &dbf_path, const std::string &fallback);
// [KVPATH] codepage of KV.INI, WINDOWS-1252 when missing or unknown.
std::string configured_codepage(const IniFile &ini);

}  // namespace kv::app
