// Code pages through the C library's iconv: names, the language-driver
// byte, .cpg files, and conversion to and from UTF-8.
#include "code_page.h"

#include "file_name.h"

#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <vector>

namespace kv::text {

namespace {

// The value iconv_open returns when it fails. It is not null, so a handle has to be compared with
// this before it is used or closed.
const iconv_t kNoConversion = reinterpret_cast<iconv_t>(-1);

// Spellings in this table must equal what canonical_name produces, because driver_of_code_page
// compares them as plain strings.
struct Driver {
    uint8_t id;
    const char *code_page;
};

// The language-driver identifiers that xBase table headers carry.  The
// first entry of a code page is the one written for it.
constexpr Driver kDrivers[] = {
    {0x01, "CP437"},        {0x02, "CP850"},
    {0x03, "WINDOWS-1252"}, {0x04, "MACINTOSH"},
    {0x64, "CP852"},        {0x65, "CP866"},
    {0x66, "CP865"},        {0x67, "CP861"},
    {0x6A, "CP737"},        {0x6B, "CP857"},
    {0x6C, "CP863"},        {0x24, "CP860"},
    {0x7B, "CP932"},        {0x7A, "CP936"},
    {0x79, "CP949"},        {0x78, "CP950"},
    {0x7C, "CP874"},        {0x7D, "WINDOWS-1255"},
    {0x7E, "WINDOWS-1256"}, {0xC8, "WINDOWS-1250"},
    {0xC9, "WINDOWS-1251"}, {0xCA, "WINDOWS-1254"},
    {0xCB, "WINDOWS-1253"}, {0xCC, "WINDOWS-1257"},
    {0x96, "MAC-CYRILLIC"}, {0x97, "MAC-CENTRALEUROPE"},
    {0x98, "MAC-GREEK"},    {0x08, "CP865"},
    {0x09, "CP437"},        {0x0A, "CP850"},
    {0x0B, "CP437"},        {0x0D, "CP437"},
    {0x0E, "CP850"},        {0x0F, "CP437"},
    {0x10, "CP850"},        {0x11, "CP437"},
    {0x12, "CP850"},        {0x13, "CP932"},
    {0x14, "CP850"},        {0x15, "CP437"},
    {0x16, "CP850"},        {0x17, "CP865"},
    {0x18, "CP437"},        {0x19, "CP437"},
    {0x1A, "CP850"},        {0x1B, "CP437"},
    {0x1C, "CP863"},        {0x1D, "CP850"},
    {0x1F, "CP852"},        {0x22, "CP852"},
    {0x23, "CP852"},        {0x25, "CP850"},
    {0x26, "CP866"},        {0x37, "CP850"},
    {0x40, "CP852"},        {0x4D, "CP936"},
    {0x4E, "CP949"},        {0x4F, "CP950"},
    {0x50, "CP874"},        {0x57, "WINDOWS-1252"},
    {0x58, "WINDOWS-1252"}, {0x59, "WINDOWS-1252"},
    {0x86, "CP737"},        {0x87, "CP852"},
    {0x88, "CP857"},
};

// Only ASCII letters are raised, so the result does not depend on the locale. Names in UTF-8 or
// with other high bytes keep those bytes unchanged.
std::string upper_trimmed(std::string_view name) {
    size_t start = 0, end = name.size();
    while (start < end && (name[start] == ' ' || name[start] == '\t')) ++start;
    // The end loses more than the start does: a name cut from a text file or a fixed-size buffer
    // may trail a carriage return, a newline or zero bytes.
    while (end > start && (name[end - 1] == ' ' || name[end - 1] == '\t' || name[end - 1] == '\r' ||
                           name[end - 1] == '\n' || name[end - 1] == 0))
        --end;
    std::string out(name.substr(start, end - start));
    for (char &c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Empty text counts as no number, so a bare "CP" or "LDID/" is not taken for a numbered page and
// std::stoi never gets an empty string.
bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Both directions are tried because CodePage opens one converter each way; a page that iconv can
// only read or only write counts as unknown.
bool iconv_knows(const std::string &name) {
    if (name.empty()) return false;
    iconv_t a = iconv_open("UTF-8", name.c_str());
    if (a == kNoConversion) return false;
    iconv_close(a);
    iconv_t b = iconv_open(name.c_str(), "UTF-8");
    if (b == kNoConversion) return false;
    iconv_close(b);
    return true;
}

// The code point of the valid UTF-8 sequence of length n at p.
uint32_t code_point(const unsigned char *p, size_t n) {
    // The mask drops the length bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. Each later byte adds six bits, so E2 82 AC gives 0x2, then 0x82, then 0x20AC, the
    // euro sign. Nothing is checked here; utf8_sequence must have returned n for this position.
    if (n == 1) return p[0];
    uint32_t value = p[0] & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) value = (value << 6) | (p[k] & 0x3F);
    return value;
}

// Opens the file for reading, found under the engine's file-name rule.
int open_any_case(const std::string &path, std::string *found_path = nullptr) {
    const std::string full = name_on_disk(path);
    const int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC);
    // The caller owns the descriptor and closes it. On failure the result is negative and
    // found_path is left untouched.
    if (fd >= 0 && found_path) *found_path = full;
    return fd;
}

// Reads at most `limit` bytes from the start of the file and ignores the rest. A failed read looks
// the same as an empty file.
std::string read_small_file(int fd, size_t limit) {
    std::string text(limit, '\0');
    const ssize_t got = ::pread(fd, text.data(), limit, 0);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return text;
}

// Runs a conversion over all of the input.  At a sequence the conversion
// refuses, `on_refused` gets the input position and returns how many bytes
// to pass (after appending any replacement), or 0 to stop.
template <typename OnRefused>
bool convert(iconv_t cd, std::string_view input, std::string &out, OnRefused on_refused) {
    // A call without buffers puts the converter back in its initial state, so nothing left by an
    // earlier text affects this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // Four bytes of room per input byte, the longest UTF-8 character: 10 bytes of input get 56.
    // The buffer is reused on every turn, since its contents go to `out` right after each call.
    std::vector<char> buffer(4 * input.size() + 16);
    char *in = const_cast<char *>(input.data());
    size_t in_left = input.size();
    while (in_left > 0) {
        char *o = buffer.data();
        size_t o_left = buffer.size();
        const size_t r = iconv(cd, &in, &in_left, &o, &o_left);
        // Output made before a stop is kept, and must be appended before on_refused runs, so that
        // a replacement lands behind the text that precedes it.
        out.append(buffer.data(), buffer.size() - o_left);
        if (r != static_cast<size_t>(-1)) break;
        // The output buffer was full. iconv has already advanced `in` and `in_left`, so the next
        // turn goes on from there.
        if (errno == E2BIG) continue;
        // Any other error, an incomplete sequence at the end included, leaves `in` at the start of
        // the sequence that was refused. Its offset is what the callback gets.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const size_t pass = on_refused(static_cast<size_t>(in - input.data()));
        if (pass == 0) return false;
        in += pass;
        // The count is unsigned: without the limit, passing more bytes than remain would wrap
        // around and keep the loop running.
        in_left -= pass > in_left ? in_left : pass;
    }
    return true;
}

}  // namespace

// Brings the many spellings of a code page to the one that the driver table and iconv use, or
// gives "" when there is none. "cp1252", "ANSI 1252" and "1252" all become "WINDOWS-1252".
std::string canonical_name(std::string_view text) {
    std::string name = upper_trimmed(text);
    if (name.empty()) return {};
    // "LDID/87" names a driver byte instead of a page: 87 is 0x57, which the table maps to
    // WINDOWS-1252. Zero and numbers above 255 do not fit a driver byte and give "".
    if (name.rfind("LDID/", 0) == 0 && all_digits(name.substr(5))) {
        const int id = std::stoi(name.substr(5));
        return id > 0 && id < 256 ? code_page_of_driver(static_cast<uint8_t>(id)) : std::string();
    }
    // Each prefix ends in a blank, so "CP 866" is cut here while "CP866" is left for the test
    // below. Trimming again removes further blanks behind the prefix.
    for (const char *prefix : {"ANSI ", "OEM ", "CP ", "CODEPAGE "})
        if (name.rfind(prefix, 0) == 0)
            name = upper_trimmed(name.substr(std::string(prefix).size()));
    if (name == "UTF8" || name == "UTF-8" || name == "65001") return "UTF-8";
    // Both prefixes are taken off only when digits alone follow. The bare number then decides the
    // family, so "CP1251" ends as "WINDOWS-1251".
    if (name.rfind("CP", 0) == 0 && all_digits(name.substr(2))) name = name.substr(2);
    if (name.rfind("WINDOWS-", 0) == 0 && all_digits(name.substr(8))) name = name.substr(8);
    // Four digits starting with 125 are Windows pages, 2859x is ISO-8859-x (28591 gives
    // ISO-8859-1), and other numbers get "CP" in front, as 866 gives CP866.
    if (all_digits(name)) {
        if (name.size() == 4 && name.rfind("125", 0) == 0)
            name = "WINDOWS-" + name;
        else if (name.size() == 5 && name.rfind("2859", 0) == 0)
            name = "ISO-8859-" + name.substr(4);
        else
            name = "CP" + name;
    }
    return iconv_knows(name) ? name : std::string();
}

bool known(std::string_view name) {
    return !canonical_name(name).empty();
}

// An identifier that is not in the table, 0 among them, gives "". Whether iconv supports the page
// is not tested here; code_page_of_table does that itself.
std::string code_page_of_driver(uint8_t driver) {
    for (const Driver &d : kDrivers)
        if (d.id == driver) return d.code_page;
    return {};
}

// The name is made canonical first, so "866" finds CP866 and returns 0x65. The scan takes the
// first match: WINDOWS-1252 gives 0x03, not 0x57. A result of 0 means no driver byte exists for
// the page, and an unknown name ends there too, since "" matches no entry.
uint8_t driver_of_code_page(std::string_view name) {
    const std::string wanted = canonical_name(name);
    for (const Driver &d : kDrivers)
        if (wanted == d.code_page) return d.id;
    return 0;
}

std::string code_page_of_cpg_text(std::string_view text) {
    // The name is the first line of the file.
    const size_t end = text.find_first_of("\r\n");
    // Without a line end `end` is npos, and substr then takes the whole text.
    return canonical_name(text.substr(0, end));
}

std::string code_page_of_cpg(const std::string &dbf_path, std::string *cpg_path) {
    const size_t slash = dbf_path.rfind('/');
    const size_t dot = dbf_path.rfind('.');
    // A dot counts as the start of an extension only behind the last slash: "/data.d/table" has
    // none and keeps its full name.
    const std::string base = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                                 ? dbf_path.substr(0, dot)
                                 : dbf_path;
    std::string found;
    const int fd = open_any_case(base + ".cpg", &found);
    if (fd < 0) return {};
    const std::string text = read_small_file(fd, 256);
    ::close(fd);
    // Set as soon as the file is found, even if its text names no known page. code_page_of_table
    // therefore copies the path only after the name proved usable.
    if (cpg_path) *cpg_path = found;
    return code_page_of_cpg_text(text);
}

// Records the code page where code_page_of_table looks for it: in byte 29 of the header when a
// driver identifier exists, otherwise in a .cpg file beside the table.
bool mark_table_code_page(const std::string &dbf_path, std::string_view code_page,
                          std::string *why) {
    const std::string name = canonical_name(code_page);
    const uint8_t driver = driver_of_code_page(name);
    // Reads errno, so nothing may change it between the failing call and this one. It returns
    // false to let callers write `written || failed(...)`.
    const auto failed = [&](const std::string &file) {
        if (why) *why = file + ": " + std::strerror(errno);
        return false;
    };
    if (driver != 0) {
        const int fd = ::open(dbf_path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return failed(dbf_path);
        const bool written = ::pwrite(fd, &driver, 1, 29) == 1;
        // close may overwrite errno, which the message still needs.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return written || failed(dbf_path);
    }
    const size_t slash = dbf_path.rfind('/');
    const size_t dot = dbf_path.rfind('.');
    const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string base = has_ext ? dbf_path.substr(0, dot) : dbf_path;
    // The new extension follows the case of the table's: TABLE.DBF gets TABLE.CPG, table.dbf gets
    // table.cpg. Only the first letter of the extension is looked at.
    const bool upper = has_ext && dbf_path.size() > dot + 1 &&
                       std::isupper(static_cast<unsigned char>(dbf_path[dot + 1]));
    const std::string cpg = base + (upper ? ".CPG" : ".cpg");
    // An existing file is replaced. With O_NOFOLLOW a symbolic link of that name makes the open
    // fail, so the file it points to is not overwritten.
    const int fd = ::open(cpg.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return failed(cpg);
    const std::string text = name + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return written || failed(cpg);
}

// The first source that yields a name wins: the caller's choice, the driver byte, the .cpg file,
// the fallback. `source` tells which one it was.
TableCodePage code_page_of_table(const std::string &dbf_path, const std::string &chosen,
                                 const std::string &fallback) {
    TableCodePage result{chosen, Source::option, 0, {}};
    if (const int fd = open_any_case(dbf_path); fd >= 0) {
        unsigned char header[32];
        // Byte 29 is the thirtieth, hence the minimum of 30. A shorter file leaves the driver at
        // 0. The byte is read before the choice is looked at, so the result reports it even when
        // `chosen` decides.
        if (::pread(fd, header, sizeof header, 0) >= 30) result.driver = header[29];
        ::close(fd);
    }
    if (!chosen.empty()) return result;
    // A driver whose page iconv lacks does not end the search; the .cpg file gets its turn.
    if (const std::string named = code_page_of_driver(result.driver);
        !named.empty() && iconv_knows(named)) {
        result.name = named;
        result.source = Source::driver;
        return result;
    }
    std::string cpg_path;
    if (const std::string named = code_page_of_cpg(dbf_path, &cpg_path); !named.empty()) {
        result.name = named;
        result.source = Source::cpg_file;
        result.cpg_path = cpg_path;
        return result;
    }
    result.name = known(fallback) ? canonical_name(fallback) : std::string(kDefaultCodePage);
    result.source = Source::fallback;
    return result;
}

std::string Unencodable::describe(const std::string &code_page) const {
    // An empty `character` is how from_utf8 marks malformed input, as opposed to a valid character
    // that the page lacks.
    if (character.empty()) return "the text is not valid UTF-8";
    char number[16];
    std::snprintf(number, sizeof number, "U+%04X", code_point);
    return "the character '" + character + "' (" + number + ") has no place in the code page " +
           code_page;
}

// An unknown name does not fail: the object takes the default page, so name_ can differ from what
// was asked for. For UTF-8 no converters are opened, and both conversions test utf8_ before they
// would use one.
CodePage::CodePage(std::string name) {
    name_ = canonical_name(name);
    if (name_.empty()) name_ = kDefaultCodePage;
    utf8_ = name_ == "UTF-8";
    if (!utf8_) {
        decode_ = iconv_open("UTF-8", name_.c_str());
        encode_ = iconv_open(name_.c_str(), "UTF-8");
    }
}

CodePage::~CodePage() {
    // A handle may be unset, for UTF-8, or hold the failure value; neither may go to iconv_close.
    if (decode_ && decode_ != kNoConversion) iconv_close(static_cast<iconv_t>(decode_));
    if (encode_ && encode_ != kNoConversion) iconv_close(static_cast<iconv_t>(encode_));
}

std::string CodePage::to_utf8(std::string_view bytes) const {
    std::string out;
    bool plain = true;
    // Text with only bytes below 0x80 is returned as it stands, without iconv. This takes those
    // bytes to mean ASCII in whatever page is set.
    for (char c : bytes) plain = plain && static_cast<unsigned char>(c) < 0x80;
    if (plain) return std::string(bytes);
    if (utf8_ || decode_ == kNoConversion) {
        // Valid sequences pass; any other byte stands for itself unknown.
        for (size_t i = 0; i < bytes.size();) {
            // A lone E9 before "t" is no sequence: it becomes U+FFFD, and the scan resumes at the
            // "t", so one bad byte does not swallow its neighbours.
            const size_t n = utf8_sequence(bytes.substr(i));
            if (n == 0) {
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(bytes.substr(i, n));
                i += n;
            }
        }
        return out;
    }
    out.reserve(bytes.size() * 2);
    convert(static_cast<iconv_t>(decode_), bytes, out, [&](size_t) {
        out += "\xEF\xBF\xBD";
        // Passing a single byte lets the conversion try again at the very next one.
        return size_t{1};
    });
    return out;
}

// Unlike to_utf8, this never substitutes: text that cannot be stored exactly gives nullopt, and
// `problem`, if given, holds the byte offset and the character.
std::optional<std::string> CodePage::from_utf8(std::string_view utf8, Unencodable *problem) const {
    // The input must be UTF-8 before anything else is asked of it.
    for (size_t i = 0; i < utf8.size();) {
        const size_t n = utf8_sequence(utf8.substr(i));
        if (n == 0) {
            if (problem) *problem = Unencodable{i, {}, 0};
            return std::nullopt;
        }
        i += n;
    }
    bool plain = true;
    for (char c : utf8) plain = plain && static_cast<unsigned char>(c) < 0x80;
    if (plain || utf8_) return std::string(utf8);
    std::string out;
    size_t refused_at = 0;
    const bool done = encode_ != kNoConversion &&
                      convert(static_cast<iconv_t>(encode_), utf8, out, [&](size_t at) {
                          refused_at = at;
                          // Zero makes convert stop at the first refusal and return false; what
                          // `out` holds by then is dropped.
                          return size_t{0};
                      });
    if (done) return out;
    if (problem) {
        const size_t n = utf8_sequence(utf8.substr(refused_at));
        const auto *p = reinterpret_cast<const unsigned char *>(utf8.data() + refused_at);
        *problem = Unencodable{refused_at, std::string(utf8.substr(refused_at, n ? n : 1)),
                               n ? code_point(p, n) : 0};
    }
    return std::nullopt;
}

// Length in bytes of the UTF-8 character at the start of the text, or 0 when there is no complete,
// valid one. Callers that step over bad input must advance by a byte of their own, or they would
// loop forever.
size_t utf8_sequence(std::string_view text) {
    if (text.empty()) return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const unsigned char c = p[0];
    size_t n;
    if (c < 0x80) return 1;
    // C0 and C1 could only begin overlong forms and F5 upwards lies beyond Unicode, so they fall
    // to the last branch together with stray continuation bytes.
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF)
        n = 3;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4;
    else
        return 0;
    // A character cut off by the end of the text is invalid. This test must come before the loop,
    // which reads p[1] to p[n - 1].
    if (text.size() < n) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((p[k] & 0xC0) != 0x80) return 0;
    // No overlong forms, surrogates or values beyond U+10FFFF.
    if (c == 0xE0 && p[1] < 0xA0) return 0;
    // ED A0 80 would decode to 0xD800, the first surrogate.
    if (c == 0xED && p[1] >= 0xA0) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;
    // F4 8F BF BF is U+10FFFF, the last code point; a second byte of 90 or more would go past it.
    if (c == 0xF4 && p[1] >= 0x90) return 0;
    return n;
}

bool valid_utf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const size_t n = utf8_sequence(text.substr(i));
        if (n == 0) return false;
        i += n;
    }
    return true;
}

namespace {

// Terminal columns of one code point: 0 for marks that join the character before them, 2 for East
// Asian wide forms and emoji, otherwise 1. The ranges include both ends.
int columns_of(uint32_t cp) {
    struct Range {
        uint32_t first, last;
    };
    static constexpr Range kZero[] = {
        {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
        {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
        {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF},
    };
    static constexpr Range kWide[] = {
        {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF}, {0x3400, 0x4DBF},
        {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},
        {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F},
        {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
    };
    for (const Range &r : kZero)
        if (cp >= r.first && cp <= r.last) return 0;
    for (const Range &r : kWide)
        if (cp >= r.first && cp <= r.last) return 2;
    return 1;
}

}  // namespace

size_t display_width(std::string_view utf8) {
    size_t width = 0;
    for (size_t i = 0; i < utf8.size();) {
        const size_t n = utf8_sequence(utf8.substr(i));
        if (n == 0) {
            // An invalid byte takes one column, the width of the single U+FFFD that to_utf8 shows
            // for it. fit_width counts the same way, and the two must agree.
            ++width;
            ++i;
            continue;
        }
        width += static_cast<size_t>(
            columns_of(code_point(reinterpret_cast<const unsigned char *>(utf8.data() + i), n)));
        i += n;
    }
    return width;
}

// The longest prefix that fits, never splitting a character. The view points into the caller's
// text and lives no longer than it.
std::string_view fit_width(std::string_view utf8, size_t columns) {
    size_t width = 0, i = 0;
    while (i < utf8.size()) {
        size_t n = utf8_sequence(utf8.substr(i));
        const size_t w = n == 0
                             ? 1
                             : static_cast<size_t>(columns_of(code_point(
                                   reinterpret_cast<const unsigned char *>(utf8.data() + i), n)));
        if (n == 0) n = 1;
        // A wide character that would overlap the limit is left out: two ideographs in 3 columns
        // give only the first, 2 columns wide. Marks of width 0 still pass when the columns are
        // full, so an accent stays with its letter.
        if (width + w > columns) break;
        width += w;
        i += n;
    }
    return utf8.substr(0, i);
}

// The number of bytes to skip at the start of the text; text shorter than the mark gives 0.
size_t byte_order_mark(std::string_view text) {
    return text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
}

std::optional<std::string> expression_for_table(const CodePage &table_code_page,
                                                std::string_view utf8, std::string *refusal) {
    Unencodable problem;
    std::optional<std::string> bytes = table_code_page.from_utf8(utf8, &problem);
    // `refusal` is written only on failure, so a caller should test the returned optional and not
    // the string.
    if (!bytes && refusal != nullptr) *refusal = problem.describe(table_code_page.name());
    return bytes;
}

}  // namespace kv::text
