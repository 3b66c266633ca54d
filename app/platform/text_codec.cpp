// Code page conversion through the C library's iconv, one character at a
// time past any byte the conversion refuses, so no input stops the text.
#include "platform/text_codec.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <locale.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cwctype>
#include <vector>

#include "platform/ini_file.h"

namespace kv::app {

namespace {

// One iconv conversion, closed when it goes out of scope.
class Conversion {
  public:
    Conversion(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
    ~Conversion() {
        if (ok()) iconv_close(cd_);
    }
    Conversion(const Conversion &) = delete;
    Conversion &operator=(const Conversion &) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts all of the input; at an invalid or unconvertible sequence the
    // replacement is written and `skip(in, left)` input bytes are passed.
    template <typename Skip>
    std::string run(std::string_view input, std::string_view replacement, Skip skip) {
        std::string out;
        std::vector<char> buffer(4 * input.size() + 16);
        char *in = const_cast<char *>(input.data());
        size_t in_left = input.size();
        while (in_left > 0) {
            char *o = buffer.data();
            size_t o_left = buffer.size();
            const size_t r = iconv(cd_, &in, &in_left, &o, &o_left);
            out.append(buffer.data(), buffer.size() - o_left);
            if (r != static_cast<size_t>(-1)) break;
            if (errno == E2BIG) continue;
            // EILSEQ or EINVAL: an unknown or incomplete character.
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
            out.append(replacement);
            const size_t n = skip(in, in_left);
            in += n;
            in_left -= n;
        }
        return out;
    }

  private:
    iconv_t cd_;
};

// Length of the UTF-8 sequence that starts with the byte (1 for a stray byte).
size_t utf8_length(const char *p, size_t left) {
    const auto c = static_cast<unsigned char>(*p);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    return n <= left ? n : left;
}

}  // namespace

bool TextCodec::known(const std::string &codepage) {
    return !codepage.empty() && Conversion("UTF-8", codepage.c_str()).ok();
}

TextCodec::TextCodec(std::string codepage)
    : codepage_(known(codepage) ? std::move(codepage) : std::string(kDefaultCodepage)) {}

std::string TextCodec::decode(std::string_view bytes) const {
    Conversion c("UTF-8", codepage_.c_str());
    if (c.ok()) return c.run(bytes, "\xEF\xBF\xBD", [](const char *, size_t) { return 1; });
    // Without the conversion the bytes are read as Latin-1.
    std::u32string chars(bytes.begin(), bytes.end());
    for (char32_t &ch : chars) ch &= 0xFF;
    return chars_to_utf8(chars);
}

std::string TextCodec::encode(std::string_view utf8) const {
    Conversion c(codepage_.c_str(), "UTF-8");
    if (c.ok()) return c.run(utf8, "?", utf8_length);
    std::string out;
    for (char32_t ch : utf8_to_chars(utf8)) out.push_back(ch < 0x100 ? static_cast<char>(ch) : '?');
    return out;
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
        const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
        bool ok = n > 0 && i + n <= utf8.size();
        for (size_t k = 1; ok && k < n; ++k) {
            const auto cont = static_cast<unsigned char>(utf8[i + k]);
            ok = (cont & 0xC0) == 0x80;
            c = (c << 6) | (cont & 0x3F);
        }
        if (!ok) {
            out.push_back(U'\uFFFD');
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
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = U'\uFFFD';
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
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
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}

}  // namespace

char32_t lower_char(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    const locale_t loc = unicode_locale();
    return loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc)) : c;
}

bool is_letter_or_digit(char32_t c) {
    if (c < 0x80) return std::isalnum(static_cast<int>(c)) != 0;
    const locale_t loc = unicode_locale();
    return loc && iswalnum_l(static_cast<wint_t>(c), loc) != 0;
}

std::string utf8_lower(std::string_view utf8) {
    std::u32string chars = utf8_to_chars(utf8);
    for (char32_t &c : chars) c = lower_char(c);
    return chars_to_utf8(chars);
}

std::string codepage_of_language_driver(uint8_t driver) {
    // The language-driver identifiers that xBase table headers carry.
    struct Driver {
        uint8_t id;
        const char *codepage;
    };
    static constexpr Driver kDrivers[] = {
        {0x01, "CP437"},
        {0x02, "CP850"},
        {0x03, "WINDOWS-1252"},
        {0x04, "MACINTOSH"},
        {0x08, "CP865"},
        {0x09, "CP437"},
        {0x0A, "CP850"},
        {0x0B, "CP437"},
        {0x0D, "CP437"},
        {0x0E, "CP850"},
        {0x0F, "CP437"},
        {0x10, "CP850"},
        {0x11, "CP437"},
        {0x12, "CP850"},
        {0x13, "CP932"},
        {0x14, "CP850"},
        {0x15, "CP437"},
        {0x16, "CP850"},
        {0x17, "CP865"},
        {0x18, "CP437"},
        {0x19, "CP437"},
        {0x1A, "CP850"},
        {0x1B, "CP437"},
        {0x1C, "CP863"},
        {0x1D, "CP850"},
        {0x1F, "CP852"},
        {0x22, "CP852"},
        {0x23, "CP852"},
        {0x24, "CP860"},
        {0x25, "CP850"},
        {0x26, "CP866"},
        {0x37, "CP850"},
        {0x40, "CP852"},
        {0x4D, "CP936"},
        {0x4E, "CP949"},
        {0x4F, "CP950"},
        {0x50, "CP874"},
        {0x57, "WINDOWS-1252"},
        {0x58, "WINDOWS-1252"},
        {0x59, "WINDOWS-1252"},
        {0x64, "CP852"},
        {0x65, "CP866"},
        {0x66, "CP865"},
        {0x67, "CP861"},
        {0x6A, "CP737"},
        {0x6B, "CP857"},
        {0x6C, "CP863"},
        {0x78, "CP950"},
        {0x79, "CP949"},
        {0x7A, "CP936"},
        {0x7B, "CP932"},
        {0x7C, "CP874"},
        {0x7D, "WINDOWS-1255"},
        {0x7E, "WINDOWS-1256"},
        {0x86, "CP737"},
        {0x87, "CP852"},
        {0x88, "CP857"},
        {0x96, "MAC-CYRILLIC"},
        {0x97, "MAC-CENTRALEUROPE"},
        {0x98, "MAC-GREEK"},
        {0xC8, "WINDOWS-1250"},
        {0xC9, "WINDOWS-1251"},
        {0xCA, "WINDOWS-1254"},
        {0xCB, "WINDOWS-1253"},
        {0xCC, "WINDOWS-1257"},
    };
    for (const Driver &d : kDrivers)
        if (d.id == driver) return d.codepage;
    return {};
}

namespace {

// Opens the file for reading; when its exact spelling does not exist, the
// file of the directory whose name matches without regard to case.
int open_any_case(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    DIR *d = ::opendir(dir.c_str());
    if (!d) return -1;
    int found = -1;
    while (const dirent *e = ::readdir(d)) {
        if (strcasecmp(e->d_name, name.c_str()) == 0) {
            found = ::open((dir + "/" + e->d_name).c_str(), O_RDONLY | O_CLOEXEC);
            break;
        }
    }
    ::closedir(d);
    return found;
}

}  // namespace

std::string codepage_of_table(const std::string &dbf_path, const std::string &fallback) {
    unsigned char header[32];
    const int fd = open_any_case(dbf_path);
    if (fd < 0) return fallback;
    const ssize_t got = ::pread(fd, header, sizeof header, 0);
    ::close(fd);
    if (got < 30) return fallback;
    const std::string named = codepage_of_language_driver(header[29]);
    return !named.empty() && TextCodec::known(named) ? named : fallback;
}

std::string configured_codepage(const IniFile &ini) {
    const std::string name = ini.get("KVPATH", "codepage", kDefaultCodepage);
    return TextCodec::known(name) ? name : std::string(kDefaultCodepage);
}

}  // namespace kv::app
