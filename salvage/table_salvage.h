// A table file and its memo file read byte by byte, without the engine, so
// that a damaged table can be judged and read as far as it can be: the
// header, the field descriptors, every record's values and the memos, each
// fault with its record, field, raw bytes and reason; and what can be read
// copied into a new clean table.  Shared by kvdb and the program; pure C++
// and POSIX.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::salvage {

// A file that cannot be read or written; the message names it.
struct SalvageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct LintFault {
    int64_t record = 0;  // 0: the header or the memo file as a whole
    std::string field;   // "" when the fault is not a field's
    std::string kind;    // "header", "descriptor", "record count", "end mark", "number", ...
    std::string raw;     // the bytes in hex
    std::string reason;
    std::string describe() const;
};

struct LintField {
    std::string name;  // as stored (a usable name even when the stored one is bad)
    char type = 'C';   // the type kept: a descriptor that cannot be read is kept as C
    int width = 0;
    int decimals = 0;
    int offset = 0;  // in the record, after the deletion flag
};

// Bytes as hex pairs, the first 32 of them ("..." after).
std::string hex_bytes(std::string_view bytes);

// The fault of a stored value of a field, judged on its bytes alone (for a
// memo field: the pointer's form, not the memo).
std::optional<LintFault> stored_value_fault(const LintField &field, std::string_view stored);

class RawTable {
  public:
    // Reads the header and the descriptors, noting their faults; throws
    // SalvageError only when the file cannot be read or is too short for a
    // header.
    RawTable(const std::string &path, const std::string &memo_path);
    ~RawTable();
    RawTable(const RawTable &) = delete;
    RawTable &operator=(const RawTable &) = delete;

    uint8_t version() const { return version_; }
    uint8_t driver() const { return driver_; }
    const std::vector<LintField> &fields() const { return fields_; }
    bool has_memo_fields() const;
    int64_t records() const { return records_; }  // on disk, the incomplete last one too
    const std::vector<LintFault> &header_faults() const { return header_faults_; }

    // The record image (deletion flag first); `present` gets the bytes the
    // file holds of it (less than the record length for a cut-off record).
    std::string record(int64_t number, size_t &present) const;
    std::optional<LintFault> value_fault(const LintField &field, std::string_view stored) const {
        return stored_value_fault(field, stored);
    }
    // The memo at the block of a memo field's stored value: its text, or
    // std::nullopt with the fault.  A blank or zero pointer is "".
    std::optional<std::string> memo(const LintField &field, std::string_view stored,
                                    LintFault &fault, int64_t *first_block = nullptr,
                                    int64_t *blocks = nullptr) const;
    // Walks the memo file's chain of free areas (block-header memo files).
    std::vector<LintFault> memo_chain_faults() const;

  private:
    std::string path_, memo_path_;
    int fd_ = -1, memo_fd_ = -1;
    int64_t size_ = 0, memo_size_ = 0;
    int64_t memo_block_size_ = 512;
    bool block_headers_ = false;
    uint8_t version_ = 0, driver_ = 0;
    int64_t header_length_ = 0, record_length_ = 0, records_ = 0;
    std::vector<LintField> fields_;
    std::vector<LintFault> header_faults_;
};

// Every fault of the table: the header's, then record by record each
// field's (memo pointers past the end or into the header, memos shared by
// two records, unreadable memos) and the memo file's free chain.
std::vector<LintFault> lint_table(const RawTable &table);

// The counts of the faults per kind: "2 number, 1 date".
std::string counts_words(const std::vector<LintFault> &faults);

// The values salvage left blank and the faults it met, and what it wrote.
struct SalvageResult {
    int64_t records = 0;
    std::vector<LintFault> report;
};
// Writes what can be read of the table into a new table `out` (and its
// memos into `memo_out`, when the table has memo fields): the same fields
// (a descriptor that cannot be read kept as text of its width), byte 29
// kept, every value that cannot be read left blank and reported.  The new
// files are written under temporary names and renamed into place; an
// existing file is never replaced.  Throws SalvageError.
SalvageResult salvage_table(const RawTable &table, const std::string &out,
                            const std::string &memo_out);

}  // namespace kv::salvage
