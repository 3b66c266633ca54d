// check without indexes and salvage: a table judged byte by byte, and what
// can be read of a damaged table and memo file copied into a new clean
// table with a report of every value that could not be read.  Neither
// changes the damaged files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>

#include "kvdb.h"
#include "table_lint.h"

namespace kvdb {

namespace {

namespace fs = std::filesystem;

struct Files {
    std::string table, memo;  // as on disk ("" for no memo file)
};

// The table file and its memo file for a name the user typed.
Files files_of(const std::string &name) {
    std::string path = absolute_path(name);
    if (!has_extension(fs::path(path).filename().string())) path += ".DBF";
    Files files;
    files.table = spelling_on_disk(path);
    if (!exists_in_any_case(path)) fail("cannot open " + name + ": no such table file");
    std::string memo = files.table;
    const size_t dot = memo.rfind('.');
    memo = memo.substr(0, dot) + ".DBT";
    if (exists_in_any_case(memo)) files.memo = spelling_on_disk(memo);
    return files;
}

void put32(std::string &bytes, size_t at, uint32_t value) {
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>(value >> (8 * k));
}

// A new file written whole under a temporary name beside it, then renamed
// to its name; nothing else holds a file that does not exist yet.
class NewFile {
  public:
    explicit NewFile(std::string path) : path_(std::move(path)) {
        temp_ = path_ + "." + std::to_string(::getpid()) + ".kvtmp";
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0) fail("cannot create " + temp_ + ": " + std::strerror(errno));
    }
    ~NewFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!done_) ::unlink(temp_.c_str());
    }
    void write(const std::string &bytes, int64_t at) {
        if (::pwrite(fd_, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size()))
            fail("writing " + path_ + " failed: " + std::strerror(errno));
    }
    void finish() {
        if (::fsync(fd_) != 0 || ::close(fd_) != 0)
            fail("writing " + path_ + " failed: " + std::strerror(errno));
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
    int64_t add(const std::string &text) {
        const int64_t block = next_;
        std::string entry = text + "\x1A\x1A";
        entry.resize((entry.size() + 511) / 512 * 512, '\0');
        file_.write(entry, block * 512);
        next_ += static_cast<int64_t>(entry.size() / 512);
        return block;
    }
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
    int64_t next_ = 1;
};

std::string counts_words(const std::vector<LintFault> &faults) {
    std::map<std::string, int> counts;
    for (const LintFault &f : faults) ++counts[f.kind];
    std::string words;
    for (const auto &[kind, n] : counts) words += (words.empty() ? "" : ", ") + std::to_string(n) + " " + kind;
    return words;
}

}  // namespace

int cmd_lint(const Args &args) {
    const Files files = files_of(args.positional[0]);
    const RawTable table(files.table, files.memo);
    const std::vector<LintFault> faults = lint_table(table);
    for (const LintFault &fault : faults) std::printf("%s\n", fault.describe().c_str());
    if (faults.empty()) {
        std::printf("%s: no faults in %lld records of %zu fields\n", args.positional[0].c_str(),
                    static_cast<long long>(table.records()), table.fields().size());
        return kExitOk;
    }
    std::printf("%s: %zu fault%s: %s\n", args.positional[0].c_str(), faults.size(),
                faults.size() == 1 ? "" : "s", counts_words(faults).c_str());
    return kExitError;
}

int cmd_salvage(const Args &args) {
    const Files files = files_of(args.positional[0]);
    std::string out = absolute_path(args.positional[1]);
    check_output_name(out);
    const std::string out_base = fs::path(out).filename().string();
    if (!has_extension(out_base)) out += std::any_of(out_base.begin(), out_base.end(), ::islower) ? ".dbf" : ".DBF";
    std::string memo_out;
    if (auto memo = args.value("memo")) {
        memo_out = absolute_path(*memo);
        check_output_name(memo_out);
    }
    const RawTable table(files.table, files.memo);
    if (table.fields().empty()) fail(args.positional[0] + ": no field descriptor can be read");
    if (memo_out.empty() && table.has_memo_fields()) {
        const std::string base = out.substr(0, out.rfind('.'));
        memo_out = base + (std::any_of(out_base.begin(), out_base.end(), ::islower) ? ".dbt" : ".DBT");
    }
    for (const std::string &target : {out, memo_out}) {
        if (target.empty()) continue;
        if (exists_in_any_case(target))
            fail(target + " exists; salvage writes a new table and never replaces a file");
    }

    std::vector<LintFault> report;
    for (const LintFault &f : table.header_faults()) report.push_back(f);
    std::unique_ptr<MemoWriter> memos;
    if (!memo_out.empty())
        memos = std::make_unique<MemoWriter>(memo_out, fs::path(out).stem().string());
    NewFile dbf(out);

    // The header and descriptors of the new table: the fields as read,
    // packed without padding; byte 29 kept.
    const auto &fields = table.fields();
    int record_length = 1;
    for (const LintField &f : fields) record_length += f.width;
    const int header_length = 32 * static_cast<int>(fields.size() + 1) + 1;
    std::string header(static_cast<size_t>(header_length), '\0');
    header[0] = static_cast<char>(memos ? 0x83 : 0x03);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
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
        header.replace(at, std::min<size_t>(f.name.size(), 10), f.name.substr(0, 10));
        header[at + 11] = f.type;
        const int width = f.type == 'C' ? f.width % 256 : f.width;
        header[at + 16] = static_cast<char>(width);
        header[at + 17] = static_cast<char>(f.type == 'C' ? f.width / 256 : f.decimals);
    }
    header[static_cast<size_t>(header_length - 1)] = 0x0D;

    int64_t written = 0;
    std::string block;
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
            if (static_cast<size_t>(f.offset + f.width) > present) {
                const size_t have = present > static_cast<size_t>(f.offset) ? present - f.offset : 0;
                report.push_back(LintFault{r, f.name, "truncated record", hex_bytes(stored.substr(0, have)),
                                           "the record is cut off before the end of the field; left blank"});
                value.assign(static_cast<size_t>(f.width), ' ');
            } else if (f.type == 'M') {
                LintFault fault;
                const auto text = table.memo(f, stored, fault);
                value.assign(static_cast<size_t>(f.width), ' ');
                if (!text) {
                    fault.record = r;
                    fault.reason += "; left blank";
                    report.push_back(fault);
                } else if (!text->empty() && memos) {
                    const std::string number = std::to_string(memos->add(*text));
                    value.replace(value.size() - number.size(), number.size(), number);
                }
            } else if (auto fault = table.value_fault(f, stored)) {
                fault->record = r;
                fault->reason += "; left blank";
                report.push_back(*fault);
                value.assign(static_cast<size_t>(f.width), ' ');
            }
            fresh.replace(static_cast<size_t>(f.offset), static_cast<size_t>(f.width), value);
        }
        block += fresh;
        ++written;
        flush(false);
    }
    flush(true);
    put32(header, 4, static_cast<uint32_t>(written));
    dbf.write(header, 0);
    dbf.write("\x1A", header_length + written * record_length);
    if (memos) memos->finish();
    dbf.finish();

    for (const LintFault &fault : report) std::printf("%s\n", fault.describe().c_str());
    std::printf("salvaged %lld records of %zu fields from %s into %s%s%s; %zu value%s or fault%s "
                "reported%s%s\n",
                static_cast<long long>(written), fields.size(), args.positional[0].c_str(),
                args.positional[1].c_str(), memo_out.empty() ? "" : " and ",
                memo_out.empty() ? "" : fs::path(memo_out).filename().c_str(), report.size(),
                report.size() == 1 ? "" : "s", report.size() == 1 ? "" : "s",
                report.empty() ? "" : ": ", counts_words(report).c_str());
    return kExitOk;
}

}  // namespace kvdb
