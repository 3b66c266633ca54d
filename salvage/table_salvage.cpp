// Reading a table and its memo file byte by byte: the header and the
// descriptors as far as they hold, each record's values judged on their own,
// the memos found through their pointers, the memo file's free chain; and
// the salvage of what can be read into a new table.
#include "table_salvage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include <ctime>
#include <map>
#include <memory>

namespace kv::salvage {

namespace {

// Throws by value, so a failure during salvage unwinds through ~NewFile, which removes the
// temporary files not yet renamed.
[[noreturn]] void fail(std::string message) {
    throw SalvageError(std::move(message));
}

// Strips blanks and NUL bytes alike from both ends, so a field padded with zeros counts as blank
// just like one padded with spaces. Bytes inside the text stay, and text made only of padding
// gives an empty string.
std::string trim(std::string_view text) {
    size_t start = 0, end = text.size();
    while (start < end && (text[start] == ' ' || text[start] == '\0')) ++start;
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\0')) --end;
    return std::string(text.substr(start, end - start));
}

// Low byte first, as the table and memo headers store their numbers. Each byte is widened to
// uint32_t before its shift, because a promoted int could not hold a high byte of 0x80 or more
// shifted by 24.
uint32_t little32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool digit(char c) {
    return c >= '0' && c <= '9';
}

// Control bytes become dots so that a damaged value cannot break a report line; bytes from 0x80 up
// pass unchanged. The bytes a and 0x01 come out as 'a.'.
std::string quoted(std::string_view bytes) {
    std::string out;
    for (char c : bytes) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '.' : c;
    return "'" + out + "'";
}

bool leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// A whole decimal number, a sign, a point and for F an exponent allowed;
// blanks around it (left- and right-aligned numbers).
bool number_text(std::string_view text, bool exponent) {
    const std::string t = trim(text);
    size_t at = 0;
    if (at < t.size() && (t[at] == '-' || t[at] == '+')) ++at;
    // Counts digits on both sides of the point together, so "12.", ".5" and "-3" pass while a lone
    // sign or point fails the test for zero digits below.
    size_t digits = 0;
    while (at < t.size() && digit(t[at])) ++at, ++digits;
    if (at < t.size() && t[at] == '.') {
        ++at;
        while (at < t.size() && digit(t[at])) ++at, ++digits;
    }
    if (digits == 0) return false;
    // An "e" that is not taken here, because the field is of type N, stays unread and fails the
    // final test for the end of the text.
    if (exponent && at < t.size() && (t[at] == 'e' || t[at] == 'E')) {
        ++at;
        if (at < t.size() && (t[at] == '-' || t[at] == '+')) ++at;
        size_t e = 0;
        while (at < t.size() && digit(t[at])) ++at, ++e;
        if (e == 0) return false;
    }
    // Anything left over makes the text no number: "1 2" stops at the inner blank, since only the
    // outer blanks were trimmed.
    return at == t.size();
}

// Returns the name up to its first NUL, or an empty string when it does not start with a letter or
// holds something other than letters, digits and underscores. The caller takes the empty string as
// the sign to make up a name.
std::string valid_name(std::string_view stored) {
    std::string name(stored.substr(0, stored.find('\0')));
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) return "";
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return "";
    return name;
}

// Writes the value low byte first, the counterpart of little32. The string must already reach at
// least four bytes past the position, as nothing here makes it longer.
void put32(std::string &bytes, size_t at, uint32_t value) {
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>(value >> (8 * k));
}

// A new file written whole under a temporary name beside it, then renamed
// to its name; nothing else holds a file that does not exist yet.
class NewFile {
  public:
    explicit NewFile(std::string path) : path_(std::move(path)) {
        temp_ = path_ + "." + std::to_string(::getpid()) + ".kvtmp";
        // O_EXCL makes the open fail if the temporary name is already there, so bytes of another
        // file are never mixed into this one. The process number in the name keeps two running
        // processes apart.
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0) fail("cannot create " + temp_ + ": " + std::strerror(errno));
    }
    // Without a completed finish() the temporary file is deleted, so an exception on the way
    // leaves no half-written file behind.
    ~NewFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!done_) ::unlink(temp_.c_str());
    }
    // Writes at an explicit position, which lets the callers put the header in last, once the
    // counts in it are known. A short write is treated as a failure.
    void write(const std::string &bytes, int64_t at) {
        if (::pwrite(fd_, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size()))
            fail("writing " + path_ + " failed: " + std::strerror(errno));
    }
    // The data is flushed to disk before the rename, so the final name does not come to stand for
    // contents that were not yet stored. Call it once, after the last write.
    void finish() {
        if (::fsync(fd_) != 0 || ::close(fd_) != 0)
            fail("writing " + path_ + " failed: " + std::strerror(errno));
        // Marks the descriptor as closed, so that the destructor does not close the number again
        // if the rename below fails.
        fd_ = -1;
        if (::rename(temp_.c_str(), path_.c_str()) != 0)
            fail("cannot put " + path_ + " in place: " + std::strerror(errno));
        done_ = true;
    }

  private:
    std::string path_, temp_;
    int fd_ = -1;
    bool done_ = false;
};

// The memo file of the new table: dBASE III entries (the text and 0x1A
// twice) in 512-byte blocks after a header block.
class MemoWriter {
  public:
    MemoWriter(const std::string &path, const std::string &table_base)
        : file_(path), base_(table_base) {}
    // Appends one memo and returns its first block, the number that goes into the record's memo
    // field. The two end marks count towards the size: 510 characters fill one block exactly,
    // while 511 make 513 bytes and take two.
    int64_t add(const std::string &text) {
        const int64_t block = next_;
        std::string entry = text + "\x1A\x1A";
        // Rounds up to whole blocks with zero bytes, so that the next entry starts on a block
        // boundary and next_ stays equal to the first unused block.
        entry.resize((entry.size() + 511) / 512 * 512, '\0');
        file_.write(entry, block * 512);
        next_ += static_cast<int64_t>(entry.size() / 512);
        return block;
    }
    // The header goes in last because its first four bytes hold the next free block, which is
    // known only after the last add(). Until then block 0 is unwritten.
    void finish() {
        std::string header(512, '\0');
        put32(header, 0, static_cast<uint32_t>(next_));
        std::string base = base_.substr(0, 8);
        for (char &c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        header.replace(8, base.size(), base);
        header[18] = 0x02;  // 258
        header[19] = 0x01;
        header[20] = 0x00;  // block size 512
        header[21] = 0x02;
        file_.write(header, 0);
        file_.finish();
    }

  private:
    NewFile file_;
    std::string base_;
    // Block 0 is the header, so memos start at block 1; a pointer of 0 can thus never mean a
    // stored memo.
    int64_t next_ = 1;
};

}  // namespace

// Shows at most 32 bytes, as pairs of digits with blanks between, and adds dots when there are
// more. The bytes are made unsigned first, since a negative char would give a negative index into
// the digits.
std::string hex_bytes(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    const size_t shown = std::min<size_t>(bytes.size(), 32);
    for (size_t k = 0; k < shown; ++k) {
        if (k > 0) out += ' ';
        const auto b = static_cast<unsigned char>(bytes[k]);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    if (bytes.size() > shown) out += " ...";
    return out;
}

// A record number of 0 stands for the table as a whole. A fault in record 3 reads like "record 3,
// field CODE: number: 'x' is not a number [78]", with the raw bytes in brackets only if there are
// some.
std::string LintFault::describe() const {
    std::string where = record > 0 ? "record " + std::to_string(record) : "table";
    if (!field.empty()) where += ", field " + field;
    std::string text = where + ": " + kind + ": " + reason;
    if (!raw.empty()) text += " [" + raw + "]";
    return text;
}

// Works in order through the fixed header, the descriptors, the memo file and the record count,
// each step using lengths that the one before has settled. It throws only if the table cannot be
// opened or has no full 32-byte header; other damage is collected in header_faults_ and reading
// goes on with a corrected value.
RawTable::RawTable(const std::string &path, const std::string &memo_path)
    : path_(path), memo_path_(memo_path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) fail("cannot open " + path + ": " + std::strerror(errno));
    struct stat info;
    if (::fstat(fd_, &info) != 0) fail("cannot read the size of " + path);
    size_ = info.st_size;
    unsigned char head[32];
    if (size_ < 32 || ::pread(fd_, head, 32, 0) != 32)
        fail(path + " is too short (" + std::to_string(size_) + " bytes) for a table header");
    auto header_fault = [&](std::string kind, std::string raw, std::string reason) {
        header_faults_.push_back(LintFault{0, "", std::move(kind), std::move(raw), std::move(reason)});
    };
    version_ = head[0];
    driver_ = head[29];
    // Held in 64 bits so that the product of count and record length further down cannot overflow,
    // even for a count near the 32-bit limit.
    const int64_t count = little32(head + 4);
    header_length_ = head[8] | head[9] << 8;
    record_length_ = head[10] | head[11] << 8;
    const std::string head_bytes(reinterpret_cast<const char *>(head), 32);
    // The low three bits are 3 for version bytes such as 0x03, 0x83 and 0x8B. An unknown version
    // is only reported, because the descriptors may still be readable.
    if ((version_ & 0x07) != 3 && version_ != 0x30 && version_ != 0x31 && version_ != 0x32)
        header_fault("header", hex_bytes(head_bytes.substr(0, 1)),
                     "the version byte names no table format of the dBASE family");

    // Descriptors: 32 bytes each from byte 32 up to the 0x0D that ends them.
    const int64_t descriptor_end = std::min<int64_t>(size_, header_length_ > 32 ? header_length_ : size_);
    int64_t at = 32;
    bool ended = false;
    // Offset 0 of a record is the deletion flag, so the first field starts at 1. Offsets are
    // summed from the widths, not taken from the descriptors.
    int offset = 1;
    std::set<std::string> names;
    // The number n counts descriptors as they lie on disk, including those left out below, so the
    // reports and the made-up names point to the right place.
    for (int n = 1; at < descriptor_end; ++n, at += 32) {
        unsigned char first = 0;
        if (::pread(fd_, &first, 1, at) != 1) break;
        // The end mark is looked for before a whole descriptor is read, since fewer than 32 bytes
        // may follow it.
        if (first == 0x0D) {
            ended = true;
            break;
        }
        unsigned char d[32];
        if (at + 32 > descriptor_end || ::pread(fd_, d, 32, at) != 32) {
            header_fault("descriptor", "", "descriptor " + std::to_string(n) +
                                               " is cut off by the end of the header");
            break;
        }
        const std::string raw(reinterpret_cast<const char *>(d), 32);
        LintField field;
        field.name = valid_name(raw.substr(0, 11));
        field.type = static_cast<char>(std::toupper(d[11]));
        field.width = d[16];
        field.decimals = d[17];
        const std::string label = "descriptor " + std::to_string(n);
        // A name that cannot be used is replaced by one made from the position, FIELD3 for the
        // third descriptor. The field itself is kept, as dropping it would shift all the fields
        // behind it.
        if (field.name.empty() || names.count(field.name)) {
            const std::string stored = quoted(raw.substr(0, raw.find('\0') < 11 ? raw.find('\0') : 11));
            field.name = "FIELD" + std::to_string(n);
            header_fault("descriptor", hex_bytes(raw.substr(0, 11)),
                         label + ": the name " + stored +
                             (names.count(field.name) ? " is given twice" : " is not a field name") +
                             "; read as " + field.name);
        }
        names.insert(field.name);
        // The decimals byte serves as the high byte of the width: 44 with 1 decimal means 44 + 256
        // = 300 characters. This has to come before the width test, because a width of 256 is
        // stored with a low byte of 0.
        if (field.type == 'C' && field.decimals > 0) {  // long character fields
            field.width += field.decimals * 256;
            field.decimals = 0;
        }
        std::string problem;
        switch (field.type) {
            case 'C':
                if (field.width < 1) problem = "a character field of width 0";
                break;
            case 'N':
            case 'F':
                if (field.width < 1 || field.width > 20)
                    problem = "a number of width " + std::to_string(field.width);
                else if (field.decimals > 0 && field.decimals >= field.width)
                    problem = "a number of width " + std::to_string(field.width) + " with " +
                              std::to_string(field.decimals) + " decimals";
                break;
            case 'D':
                if (field.width != 8) problem = "a date of width " + std::to_string(field.width);
                break;
            case 'L':
                if (field.width != 1) problem = "a logical of width " + std::to_string(field.width);
                break;
            case 'M':
                if (field.width != 10) problem = "a memo of width " + std::to_string(field.width);
                break;
            default:
                problem = std::string("the field type ") + quoted(raw.substr(11, 1)) +
                          " is not one of C, N, F, D, L, M";
        }
        if (!problem.empty()) {
            header_fault("descriptor", hex_bytes(raw.substr(11, 7)),
                         label + " (" + field.name + "): " + problem +
                             (field.width > 0 ? "; its bytes are read as text" : "; left out"));
            // A field with a faulty descriptor is read on as text of the stated width. Its bytes
            // still count towards the offsets, and no value test for numbers, dates or memos is
            // applied to them.
            field.type = 'C';
            field.decimals = 0;
        }
        // A field of width 0 takes no bytes in the record, so leaving it out moves no other
        // offset.
        if (field.width < 1) continue;
        field.offset = offset;
        offset += field.width;
        fields_.push_back(field);
    }
    if (!ended)
        header_fault("header", "",
                     "the descriptors do not end with 0x0D within the header of " +
                         std::to_string(header_length_) + " bytes");
    if (header_length_ < at + 1 || header_length_ > size_)
        header_fault("header", hex_bytes(head_bytes.substr(8, 2)),
                     "the header length " + std::to_string(header_length_) +
                         (header_length_ > size_ ? " is beyond the end of the file"
                                                 : " cuts off the descriptors, which take " +
                                                       std::to_string(at + 1) + " bytes"));
    // Here at is the position of the 0x0D, or the place where it should have been, so the header
    // takes at least at + 1 bytes. With two descriptors, at is 32 + 64 = 96, and a stated length
    // of 96 is raised to 97.
    if (header_length_ < at + 1) header_length_ = at + 1;
    // The offset now equals the flag byte plus all field widths. Raising the record length to it
    // keeps each field inside the record image and the length at 1 or more, which the divisions
    // below need. A longer stated length is kept, and its extra bytes are ignored.
    if (record_length_ < offset) {
        header_fault("header", hex_bytes(head_bytes.substr(10, 2)),
                     "the record length " + std::to_string(record_length_) +
                         " is shorter than the fields, which take " + std::to_string(offset) +
                         " bytes; the fields' length is used");
        record_length_ = offset;
    }

    // A memo file that cannot be opened is no header fault. memo_fd_ then stays negative, and
    // memo() reports it for each pointer that needs the file.
    if (!memo_path_.empty() && has_memo_fields()) {
        memo_fd_ = ::open(memo_path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (memo_fd_ >= 0 && ::fstat(memo_fd_, &info) == 0) {
            memo_size_ = info.st_size;
            unsigned char m[24] = {};
            if (::pread(memo_fd_, m, sizeof m, 0) == static_cast<ssize_t>(sizeof m)) {
                // The stored block size counts only if the version byte has bit 0x08 set and the
                // size is a multiple of 32; otherwise memo_block_size_ keeps its initial value.
                const int size = m[20] | m[21] << 8;
                if ((version_ & 0x08) && size >= 32 && size % 32 == 0) memo_block_size_ = size;
            }
            unsigned char entry[2] = {};
            // Without that version bit, the first entry decides: if block 1 starts with two 0xFF
            // bytes, the file is taken to use entry headers. The block size must be settled before
            // this read.
            block_headers_ = (version_ & 0x08) ||
                             (::pread(memo_fd_, entry, 2, memo_block_size_) == 2 && entry[0] == 0xFF &&
                              entry[1] == 0xFF);
        }
    }

    // The records on disk against the count, and what follows them.
    const int64_t data = std::max<int64_t>(0, size_ - header_length_);
    // With a header of 97 bytes, records of 10 and a file of 128 bytes, 31 bytes of data give 3
    // complete records and a rest of 1, the room for the end mark.
    int64_t complete = data / record_length_;
    int64_t rest = data % record_length_;
    unsigned char byte = 0;
    const int64_t counted_end = header_length_ + count * record_length_;
    // The stated count is believed if the file holds that many records and 0x1A stands right
    // behind them: 97 + 3 * 10 = 127 in the example above. Anything after the mark is then
    // garbage, even if it would make up more whole records.
    if (count <= complete && counted_end < size_ && ::pread(fd_, &byte, 1, counted_end) == 1 &&
        byte == 0x1A) {
        records_ = count;
        if (size_ > counted_end + 1)
            header_fault("end mark", "",
                         std::to_string(size_ - counted_end - 1) +
                             " bytes of garbage after the end mark behind record " +
                             std::to_string(count));
        return;
    }
    // Reached only when the stated count did not lead to an end mark, so the size of the file
    // decides. Three records of 10 bytes plus a mark padded to 10 would otherwise count as four.
    if (rest == 0 && complete > 0) {
        // A full last "record" that is only the end mark and padding.
        std::string last(static_cast<size_t>(record_length_), '\0');
        if (::pread(fd_, last.data(), last.size(), header_length_ + (complete - 1) * record_length_) ==
                static_cast<ssize_t>(last.size()) &&
            last[0] == 0x1A) {
            --complete;
            rest = record_length_;
        }
    }
    records_ = complete;
    if (count != complete)
        header_fault("record count", hex_bytes(head_bytes.substr(4, 4)),
                     "the header counts " + std::to_string(count) + " records; the file holds " +
                         std::to_string(complete) + " complete ones");
    if (rest == 0) {
        header_fault("end mark", "", "the end mark 0x1A after the last record is missing");
    } else if (rest > 1 || ::pread(fd_, &byte, 1, header_length_ + complete * record_length_) != 1 ||
               byte != 0x1A) {
        unsigned char flag = 0;
        ::pread(fd_, &flag, 1, header_length_ + complete * record_length_);
        // A rest that begins with a valid deletion flag is taken as the start of a record and
        // counted, so its whole fields can still be read. record() tells the callers how many of
        // its bytes are there.
        if (flag == ' ' || flag == '*') {
            ++records_;
            header_fault("truncated record", "",
                         "record " + std::to_string(records_) + " is cut off: " +
                             std::to_string(rest) + " of its " + std::to_string(record_length_) +
                             " bytes are in the file");
        } else {
            header_fault("end mark", "",
                         std::to_string(rest) + " bytes after record " + std::to_string(complete) +
                             " are neither a record nor the end mark");
        }
    }

}

RawTable::~RawTable() {
    if (fd_ >= 0) ::close(fd_);
    if (memo_fd_ >= 0) ::close(memo_fd_);
}

bool RawTable::has_memo_fields() const {
    return std::any_of(fields_.begin(), fields_.end(), [](const LintField &f) { return f.type == 'M'; });
}

// Records are numbered from 1. The image returned has the full record length, with blanks for what
// the file lacks, and present says how many bytes were really read, 0 on a read error. Callers
// must compare a field's end with present before they judge its value.
std::string RawTable::record(int64_t number, size_t &present) const {
    std::string image(static_cast<size_t>(record_length_), ' ');
    const ssize_t got = ::pread(fd_, image.data(), image.size(),
                                header_length_ + (number - 1) * record_length_);
    present = got > 0 ? static_cast<size_t>(got) : 0;
    std::fill(image.begin() + static_cast<long>(present), image.end(), ' ');
    return image;
}

// Judges one value by its field type alone and returns nothing if it is acceptable. The record
// number in the fault is 0 and has to be filled in by whoever knows the record.
std::optional<LintFault> stored_value_fault(const LintField &field, std::string_view stored) {
    const std::string t = trim(stored);
    auto fault = [&](std::string kind, std::string reason) {
        return LintFault{0, field.name, std::move(kind), hex_bytes(stored), std::move(reason)};
    };
    switch (field.type) {
        case 'N':
        case 'F':
            // A blank number is an empty value, and one made only of asterisks is the usual sign
            // of a number too wide for its field; neither is reported.
            if (t.empty() || t.find_first_not_of('*') == std::string::npos) return std::nullopt;
            if (!number_text(stored, field.type == 'F'))
                return fault("number", quoted(t) + " is not a number");
            return std::nullopt;
        case 'D': {
            if (t.empty() || t == "00000000") return std::nullopt;
            if (t.size() != 8 || !std::all_of(t.begin(), t.end(), digit))
                return fault("date", quoted(t) + " is not a date of the form CCYYMMDD");
            const int year = std::stoi(t.substr(0, 4)), month = std::stoi(t.substr(4, 2)),
                      day = std::stoi(t.substr(6, 2));
            static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            // The month is tested before it is used as an index into the days. February gets its
            // extra day only in leap years, so 20000229 passes and 19000229 is reported.
            if (year < 1 || month < 1 || month > 12 || day < 1 ||
                day > days[month - 1] + (month == 2 && leap(year) ? 1 : 0))
                return fault("date", quoted(t) + " is an impossible date");
            return std::nullopt;
        }
        case 'L':
            if (std::string("TFYN?tfyn ").find(stored.empty() ? ' ' : stored[0]) == std::string::npos)
                return fault("logical", quoted(stored) + " is none of T, F, Y, N, ? or blank");
            return std::nullopt;
        case 'M':
            if (!t.empty() && !std::all_of(t.begin(), t.end(), digit))
                return fault("memo pointer", quoted(t) + " is not a block number");
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

// Three results are possible: the text, an empty string for a blank or zero pointer, or nothing,
// with the reason in fault. The fault is partly filled in on success too, so look at it only when
// nothing came back. first_block and blocks are set only when an entry was really read.
std::optional<std::string> RawTable::memo(const LintField &field, std::string_view stored,
                                          LintFault &fault, int64_t *first_block,
                                          int64_t *blocks) const {
    fault = LintFault{0, field.name, "memo pointer", hex_bytes(stored), ""};
    const std::string t = trim(stored);
    if (t.empty() || !std::all_of(t.begin(), t.end(), digit)) {
        if (t.empty()) return std::string();
        fault.reason = quoted(t) + " is not a block number";
        return std::nullopt;
    }
    // Converts at most the last twelve digits, which keeps std::stoll in range and the later
    // product with the block size within 64 bits. For a 10-digit pointer the start is 12 - 12 = 0,
    // so the whole text is used.
    const int64_t block = std::stoll(t.substr(std::max<size_t>(t.size(), 12) - 12));
    if (block == 0) return std::string();
    if (memo_fd_ < 0) {
        fault.reason = "block " + std::to_string(block) + ", but the memo file " +
                       (memo_path_.empty() ? std::string("is missing") : memo_path_ + " cannot be read");
        return std::nullopt;
    }
    // The header takes 512 bytes whatever the block size, rounded up to whole blocks: 8 blocks of
    // 64 bytes, or 1 block of 512 or 1024.
    const int64_t header_blocks = (512 + memo_block_size_ - 1) / memo_block_size_;
    if (block < header_blocks) {
        fault.reason = "block " + std::to_string(block) + " lies in the memo file's header";
        return std::nullopt;
    }
    const int64_t at = block * memo_block_size_;
    if (at >= memo_size_) {
        fault.reason = "block " + std::to_string(block) + " is past the end of the memo file (" +
                       std::to_string(memo_size_ / memo_block_size_) + " blocks)";
        return std::nullopt;
    }
    fault.kind = "memo text";
    std::string text;
    unsigned char head[8];
    // The form is decided entry by entry, from its first two bytes, not from the kind of file.
    const bool header_entry = ::pread(memo_fd_, head, 8, at) == 8 && head[0] == 0xFF && head[1] == 0xFF;
    if (header_entry) {
        const int64_t length = little32(head + 4);
        // The stated length includes the 8 bytes of the entry's head. Testing it against the file
        // size before the resize keeps a damaged length from asking for a huge buffer, and the
        // lower limit keeps length - 8 from going negative.
        if (length < 8 || at + length > memo_size_) {
            fault.raw = hex_bytes(std::string(reinterpret_cast<char *>(head), 8));
            fault.reason = "the entry at block " + std::to_string(block) + " claims " +
                           std::to_string(length) + " bytes, more than the memo file holds";
            return std::nullopt;
        }
        text.resize(static_cast<size_t>(length - 8));
        if (::pread(memo_fd_, text.data(), text.size(), at + 8) != static_cast<ssize_t>(text.size())) {
            fault.reason = "reading the entry at block " + std::to_string(block) + " failed";
            return std::nullopt;
        }
    } else {
        // Text up to the first 0x1A.
        char buffer[4096];
        int64_t from = at;
        bool ended = false;
        // Reads in pieces of 4096 bytes, since the length is not known beforehand. A read error
        // ends the loop just as the end of the file does, and both leave ended false, so the text
        // so far is not returned as a memo.
        for (;;) {
            const ssize_t got = ::pread(memo_fd_, buffer, sizeof buffer, from);
            if (got <= 0) break;
            const void *mark = std::memchr(buffer, 0x1A, static_cast<size_t>(got));
            if (mark) {
                text.append(buffer, static_cast<size_t>(static_cast<const char *>(mark) - buffer));
                ended = true;
                break;
            }
            text.append(buffer, static_cast<size_t>(got));
            from += got;
        }
        if (!ended) {
            fault.raw = hex_bytes(text);
            fault.reason = "the text at block " + std::to_string(block) +
                           " runs to the end of the memo file without its end mark 0x1A";
            return std::nullopt;
        }
    }
    // The size in blocks counts the 8-byte head or the single end mark along with the text. In
    // 512-byte blocks, 600 characters with an end mark give (600 + 1 + 511) / 512 = 2.
    if (first_block) *first_block = block;
    if (blocks)
        *blocks = (static_cast<int64_t>(text.size()) + (header_entry ? 8 : 1) + memo_block_size_ - 1) /
                  memo_block_size_;
    return text;
}

// Follows the list of free areas from the pointer in the file's first four bytes; each area starts
// with the next block and its own size in blocks. Only files with entry headers are looked at. The
// walk ends at a pointer past the end of the file or at the first fault, since the pointers behind
// a fault mean little.
std::vector<LintFault> RawTable::memo_chain_faults() const {
    std::vector<LintFault> faults;
    if (memo_fd_ < 0 || !block_headers_) return faults;
    unsigned char word[8];
    if (::pread(memo_fd_, word, 4, 0) != 4) return faults;
    int64_t current = little32(word), previous = 0;
    std::set<int64_t> seen;
    auto fault = [&](std::string raw, std::string reason) {
        faults.push_back(LintFault{0, "", "memo chain", std::move(raw), std::move(reason)});
    };
    while (current > 0 && current * memo_block_size_ < memo_size_) {
        seen.insert(current);
        if (::pread(memo_fd_, word, 8, current * memo_block_size_) != 8) break;
        const std::string raw = hex_bytes(std::string(reinterpret_cast<char *>(word), 8));
        const int64_t next = little32(word), size = little32(word + 4);
        // The next area has to lie further on in the file than the current one. As the block
        // numbers only grow, the walk is sure to end even in a damaged file.
        if (seen.count(next) || (next <= current && next > 0)) {
            fault(raw, "the chain of free areas loops: the area at block " + std::to_string(current) +
                           " leads back to block " + std::to_string(next));
            break;
        }
        // An area of 3 blocks at block 5 covers blocks 5 to 7, so the next one may start at block
        // 8 at the earliest.
        if (size < 1 || next < current + size) {
            fault(raw, "the free area at block " + std::to_string(current) + " of " +
                           std::to_string(size) + " blocks overlaps the next, at block " +
                           std::to_string(next));
            break;
        }
        previous = current;
        current = next;
    }
    (void)previous;
    return faults;
}

// Gathers the header faults, then those of each record, the memos that share blocks and the free
// chain. Memo positions are collected during the pass over the records and compared afterwards,
// because memos of different records need not lie in record order.
std::vector<LintFault> lint_table(const RawTable &table) {
    std::vector<LintFault> faults = table.header_faults();
    struct Use {
        int64_t first, end, record;
        std::string field;
    };
    std::vector<Use> uses;
    for (int64_t r = 1; r <= table.records(); ++r) {
        size_t present = 0;
        const std::string image = table.record(r, present);
        if (image[0] != ' ' && image[0] != '*')
            faults.push_back(LintFault{r, "", "deletion flag", hex_bytes(image.substr(0, 1)),
                                       "the deletion flag is neither blank nor '*'"});
        for (const LintField &field : table.fields()) {
            // Fields lie in rising offsets, so once one is cut off the later ones are too. The
            // truncated record itself is already among the header faults.
            if (static_cast<size_t>(field.offset + field.width) > present) break;
            const std::string_view stored =
                std::string_view(image).substr(static_cast<size_t>(field.offset), static_cast<size_t>(field.width));
            if (field.type == 'M') {
                LintFault fault;
                int64_t first = 0, blocks = 0;
                if (!table.memo(field, stored, fault, &first, &blocks)) {
                    fault.record = r;
                    faults.push_back(fault);
                } else if (first > 0) {
                    uses.push_back(Use{first, first + blocks, r, field.name});
                }
            } else if (auto fault = table.value_fault(field, stored)) {
                fault->record = r;
                faults.push_back(*fault);
            }
        }
    }
    // Sorting by first block brings memos that may clash next to each other. The end is exclusive:
    // a memo of 2 blocks at block 4 ends at 6, so one starting at 5 overlaps it and one at 6 does
    // not.
    std::stable_sort(uses.begin(), uses.end(), [](const Use &a, const Use &b) { return a.first < b.first; });
    for (size_t k = 1; k < uses.size(); ++k) {
        const Use &before = uses[k - 1];
        if (uses[k].first < before.end)
            faults.push_back(LintFault{
                uses[k].record, uses[k].field, "memo shared", "",
                "its memo at block " + std::to_string(uses[k].first) +
                    (uses[k].first == before.first ? " is also the memo of record "
                                                   : " overlaps the memo of record ") +
                    std::to_string(before.record) + ", field " + before.field});
    }
    for (LintFault &fault : table.memo_chain_faults()) faults.push_back(std::move(fault));
    // Table-wide faults carry record 0 and so come first. The sort is stable, which keeps the
    // faults of one record in the order they were found.
    std::stable_sort(faults.begin(), faults.end(),
                     [](const LintFault &a, const LintFault &b) { return a.record < b.record; });
    return faults;
}

// The map puts the kinds in alphabetical order, giving text like "2 date, 1 number"; no faults
// give an empty string.
std::string counts_words(const std::vector<LintFault> &faults) {
    std::map<std::string, int> counts;
    for (const LintFault &f : faults) ++counts[f.kind];
    std::string words;
    for (const auto &[kind, n] : counts) words += (words.empty() ? "" : ", ") + std::to_string(n) + " " + kind;
    return words;
}

// Copies each record into a fresh image, blanks the values that cannot be read and reports each of
// them. Both output files stay under temporary names until all is written, and a failure throws
// instead of returning a partial result.
SalvageResult salvage_table(const RawTable &table, const std::string &out,
                            const std::string &memo_out) {
    std::vector<LintFault> report;
    for (const LintFault &f : table.header_faults()) report.push_back(f);
    // This test comes before any file is created, because the rename at the end would silently
    // replace an existing file.
    for (const std::string &target : {out, memo_out}) {
        if (!target.empty() && ::access(target.c_str(), F_OK) == 0)
            fail(target + " exists; salvage writes a new table and never replaces a file");
    }
    std::unique_ptr<MemoWriter> memos;
    if (!memo_out.empty() && table.has_memo_fields()) {
        // Takes the file name without directory and extension for the memo header. If there is no
        // slash, rfind gives npos, and npos + 1 wraps to 0, so the whole name is used.
        std::string stem = out.substr(out.rfind('/') + 1);
        stem = stem.substr(0, stem.rfind('.'));
        memos = std::make_unique<MemoWriter>(memo_out, stem);
    }
    NewFile dbf(out);

    // The header and descriptors of the new table: the fields as read,
    // packed without padding; byte 29 kept.
    const auto &fields = table.fields();
    // One byte for the deletion flag plus the widths. RawTable summed its offsets the same way, so
    // f.offset is valid in the new record as well as in the old, even if the old records had
    // unused bytes at their end.
    int record_length = 1;
    for (const LintField &f : fields) record_length += f.width;
    // One 32-byte header, 32 bytes for each field and the closing 0x0D: two fields give 32 * 3 + 1
    // = 97.
    const int header_length = 32 * static_cast<int>(fields.size() + 1) + 1;
    std::string header(static_cast<size_t>(header_length), '\0');
    header[0] = static_cast<char>(memos ? 0x83 : 0x03);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900, so 2024 is 124 and is stored as 24.
    header[1] = static_cast<char>(local.tm_year % 100);
    header[2] = static_cast<char>(local.tm_mon + 1);
    header[3] = static_cast<char>(local.tm_mday);
    header[8] = static_cast<char>(header_length & 0xFF);
    header[9] = static_cast<char>(header_length >> 8);
    header[10] = static_cast<char>(record_length & 0xFF);
    header[11] = static_cast<char>(record_length >> 8);
    header[29] = static_cast<char>(table.driver());
    for (size_t k = 0; k < fields.size(); ++k) {
        const LintField &f = fields[k];
        const size_t at = 32 * (k + 1);
        // At most 10 characters go into the 11-byte name, so at least one zero byte ends it. The
        // replaced length equals the new one, which keeps the header at its size.
        header.replace(at, std::min<size_t>(f.name.size(), 10), f.name.substr(0, 10));
        header[at + 11] = f.type;
        const int width = f.type == 'C' ? f.width % 256 : f.width;
        header[at + 16] = static_cast<char>(width);
        // The reverse of the reading of long character fields: a width of 300 is stored as 300 %
        // 256 = 44 in the width byte and 300 / 256 = 1 in the decimals byte.
        header[at + 17] = static_cast<char>(f.type == 'C' ? f.width / 256 : f.decimals);
    }
    header[static_cast<size_t>(header_length - 1)] = 0x0D;

    int64_t written = 0;
    std::string block;
    // Collects records up to about a megabyte before writing. written already includes the records
    // waiting in the block, so their start is found by subtracting the block's size: 97 + 3 * 10 -
    // 30 = 97 for the first three records. Hence written must be raised before each call.
    auto flush = [&](bool last) {
        if (!last && block.size() < (1 << 20)) return;
        dbf.write(block, header_length + written * record_length - static_cast<int64_t>(block.size()));
        block.clear();
    };
    for (int64_t r = 1; r <= table.records(); ++r) {
        size_t present = 0;
        const std::string image = table.record(r, present);
        std::string fresh(static_cast<size_t>(record_length), ' ');
        if (image[0] == '*') {
            fresh[0] = '*';
        } else if (image[0] != ' ') {
            report.push_back(LintFault{r, "", "deletion flag", hex_bytes(image.substr(0, 1)),
                                       "the deletion flag is neither blank nor '*'; the record is kept live"});
        }
        for (const LintField &f : fields) {
            const std::string_view stored =
                std::string_view(image).substr(static_cast<size_t>(f.offset), static_cast<size_t>(f.width));
            std::string value(stored);
            // A field that is only partly in the file is blanked whole, since the front part of a
            // number or date could pass for a different valid value.
            if (static_cast<size_t>(f.offset + f.width) > present) {
                const size_t have = present > static_cast<size_t>(f.offset) ? present - f.offset : 0;
                report.push_back(LintFault{r, f.name, "truncated record", hex_bytes(stored.substr(0, have)),
                                           "the record is cut off before the end of the field; left blank"});
                value.assign(static_cast<size_t>(f.width), ' ');
            } else if (f.type == 'M') {
                LintFault fault;
                const auto text = table.memo(f, stored, fault);
                // The old block number must not be carried over, as it means nothing in the new
                // memo file. The field stays blank unless a memo is stored below.
                value.assign(static_cast<size_t>(f.width), ' ');
                if (!text) {
                    fault.record = r;
                    fault.reason += "; left blank";
                    report.push_back(fault);
                } else if (!text->empty() && memos) {
                    const std::string number = std::to_string(memos->add(*text));
                    // The new block number is right-aligned: block 12 becomes eight blanks and
                    // "12" in a field of width 10.
                    value.replace(value.size() - number.size(), number.size(), number);
                }
            } else if (auto fault = table.value_fault(f, stored)) {
                fault->record = r;
                fault->reason += "; left blank";
                report.push_back(*fault);
                value.assign(static_cast<size_t>(f.width), ' ');
            }
            // The value must still have exactly the field's width here; a shorter or longer one
            // would shift the fields behind it and change the record's length.
            fresh.replace(static_cast<size_t>(f.offset), static_cast<size_t>(f.width), value);
        }
        block += fresh;
        ++written;
        flush(false);
    }
    flush(true);
    // The number of records is known only now, so the header is completed and written after them.
    put32(header, 4, static_cast<uint32_t>(written));
    dbf.write(header, 0);
    dbf.write("\x1A", header_length + written * record_length);
    // The memo file takes its final name first, so the new table does not appear before the memos
    // its records point to.
    if (memos) memos->finish();
    dbf.finish();

    return SalvageResult{written, std::move(report)};
}

}  // namespace kv::salvage
