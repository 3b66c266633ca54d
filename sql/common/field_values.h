// Field values between the stored record and the outside: stored bytes to
// typed values (text in UTF-8, numbers without padding, dates, logicals,
// null for blanks), and typed input to the stored form of a field.  Shared
// by kvdb and the SQL modules, so that every front reads and writes a field
// the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "code_page.h"
#include "kvengine.h"

namespace kv::sql {

// Longest memo text stored: the memo reader returns at most 32,766
// characters, so a longer text would not come back whole.
constexpr int32_t kMemoLimit = 32766;

// A field value as the outputs see it.  Blank and all-zero dates, blank or
// "*"-filled numbers (an overflow) and "?" or blank logicals are null.
struct Value {
    enum Kind { null, string, number, date, logical, datetime } kind = null;
    std::string text;       // string: UTF-8; number: decimal text without padding;
                            // date: CCYYMMDD; datetime: CCYY-MM-DDTHH:MM:SS;
                            // logical: the stored letter, T, Y, F or N
    bool integral() const;  // a number without a fractional part
    bool is_true() const;
};

std::string trim_right(std::string_view text);  // blanks and NULs
std::string trim(std::string_view text);

// Stored decimal number ("  -12.50", "1.5E3" of a floating field).
Value number_value(std::string_view stored);
// Stored CCYYMMDD; null unless a real calendar date.
Value date_value(std::string_view stored);
// The value of stored field text of a dBASE-family field (not memos); text
// is decoded from `text`.
Value stored_value(const D4FIELD &field, std::string_view stored, const kv::text::CodePage &text);
// The binary field types of the FoxPro family: I (32-bit integer), Y
// (currency, 4 decimals), B (double, Visual FoxPro only) and T (day number
// and milliseconds).  std::nullopt for any other type or a wrong width.
std::optional<Value> foxpro_binary_value(char type, std::string_view stored, bool visual_foxpro);
// The block number a FoxPro memo field points at (binary in Visual FoxPro's
// 4-byte fields, digits otherwise): 0 for none, std::nullopt when the field
// holds anything else.
std::optional<uint32_t> fpt_block(std::string_view stored, bool visual_foxpro);

// A FoxPro .FPT memo file: a header with the block size (bytes 6-7,
// big-endian), entries of a type and a length (4 bytes each, big-endian)
// followed by the data.  Read only.
class FptMemo {
  public:
    enum class Fault { none, cannot_open, too_short, beyond_end, too_long, read_failed };
    FptMemo() = default;
    ~FptMemo();
    FptMemo(const FptMemo &) = delete;
    FptMemo &operator=(const FptMemo &) = delete;
    bool is_open() const { return fd_ >= 0; }
    bool open(const std::string &path, Fault &fault);
    // The data of the entry at `block` (as stored, in the table's code page).
    std::optional<std::string> read(uint32_t block, Fault &fault) const;

  private:
    int fd_ = -1;
    uint32_t block_size_ = 64;
    int64_t size_ = 0;
};

// ISO form CCYY-MM-DD of a stored CCYYMMDD date.
std::string iso_date(const std::string &stored);

// The stored logical letter of a value ("" for bad input).
std::string logical_letter(std::string_view value);
// Checks a memo text in its code page; "" when it can be stored.
std::string memo_problem(std::string_view text);
// The stored form of a value typed for a field: exactly the field's width
// (memos: the text in the code page, any length up to kMemoLimit), or
// std::nullopt with the reason in `error`.  Text that the code page cannot
// hold, numbers that do not fit or have too many decimals, dates that do
// not exist are refused, never stored as something else.
std::optional<std::string> stored_form(const D4FIELD &field, std::string_view value,
                                       const kv::text::CodePage &text, std::string &error);

}  // namespace kv::sql
