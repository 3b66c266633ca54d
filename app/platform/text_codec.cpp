// Code page conversion through the C library's iconv, one character at a
// time past any byte the conversion refuses, so no input stops the text.
#include "platform/text_codec.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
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

QString TextCodec::decode(std::string_view bytes) const {
    Conversion c("UTF-8", codepage_.c_str());
    if (!c.ok()) return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    const std::string utf8 = c.run(bytes, "\xEF\xBF\xBD", [](const char *, size_t) { return 1; });
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string TextCodec::encode(const QString &text) const {
    const QByteArray utf8 = text.toUtf8();
    Conversion c(codepage_.c_str(), "UTF-8");
    if (!c.ok()) return text.toLatin1().toStdString();
    return c.run(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())), "?",
                 utf8_length);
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
