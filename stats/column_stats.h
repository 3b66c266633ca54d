// Column statistics of a table: per field the records seen, blanks,
// distinct values, minimum and maximum, and for numbers the exact sum and
// mean, gathered in one pass over record images.
//
// Blanks are what the value readers treat as no value: blank, all-zero or
// impossible dates, blank or overflowed ("*") numbers and anything else that
// is not a number, logicals other than T, Y, F and N, and text or memo
// fields that hold only blanks.  Numbers are summed as scaled integers (at
// the field's decimals, or more when a value carries more), so sums and
// means have no floating-point residue.  Text compares as unsigned bytes of
// the table's code page, as index keys do.  Distinct values are counted
// exactly up to `kDistinctLimit`; past it the count is a HyperLogLog
// estimate (about 1% off) and says so.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kvengine.h"

namespace kv::stats {

// Distinct values counted exactly per column; beyond, an estimate.
constexpr size_t kDistinctLimit = 100000;
// Decimals the mean shows beyond the sum's.
constexpr int kMeanExtraDecimals = 2;

// What a column is: a field of the table.
struct Column {
    std::string name;
    char type = 'C';
    int width = 0;
    int decimals = 0;
    int offset = 1;  // first byte in the record image (the deletion flag is byte 0)
};

// The columns of the current table's fields, in order (all of them when
// `names` is empty; else those named, in that order).  An unknown name
// gives an empty list and the name in `unknown`.
std::vector<Column> columns_of_current_table(const std::vector<std::string> &names = {},
                                             std::string *unknown = nullptr);

// The figures of one column, as text ready to show.
struct Figures {
    std::string name;
    char type = 'C';
    int width = 0, decimals = 0;
    int64_t records = 0;
    int64_t blanks = 0;
    bool has_distinct = false;  // memos are not counted
    int64_t distinct = 0;
    bool distinct_estimated = false;
    // Empty when the column has no such figure (no values, or not ordered).
    // Numbers in plain decimal text, dates as CCYY-MM-DD, text in UTF-8
    // with trailing blanks removed.
    std::string minimum, maximum;
    std::string sum, mean;  // numbers only
};

// Turns stored text of the table's code page into UTF-8.
using Decoder = std::function<std::string(std::string_view)>;

class ColumnAccumulator;

class Collector {
  public:
    explicit Collector(std::vector<Column> columns, size_t distinct_limit = kDistinctLimit);
    ~Collector();
    Collector(const Collector &) = delete;
    Collector &operator=(const Collector &) = delete;

    // One record image (as f4record() gives it, at least as long as the
    // fields reach).
    void add(const char *record);
    int64_t records() const { return records_; }
    std::vector<Figures> figures(const Decoder &decode) const;

  private:
    std::vector<std::unique_ptr<ColumnAccumulator>> columns_;
    int64_t records_ = 0;
};

// One pass over records: `next(first)` moves the engine's current table to
// the first (first = true) or next record that counts and returns false
// when there is none; each record's image (f4record(), or what `image`
// makes of the current record) is added.  `tick(done)` is called every
// `kTickRecords` records and again at the end; when it returns false the
// pass stops.  True when the pass ran to the end.
constexpr int64_t kTickRecords = 4096;
bool collect(Collector &collector, const std::function<bool(bool first)> &next,
             const std::function<bool(int64_t done)> &tick,
             const std::function<const char *()> &image = {});

// ---- output ---------------------------------------------------------------

// A text table: a line with the record count, then one row per column.
std::string format_table(const std::vector<Figures> &figures, int64_t records);
// One JSON object: {"records": N, "columns": [...]}; sums, means and
// numeric extremes as JSON numbers written exactly, others as strings.
std::string format_json(const std::vector<Figures> &figures, int64_t records);
// How a distinct count reads: "12", or "~1,234,567 (estimated)".
std::string distinct_text(const Figures &f);

// ---- pieces, exposed for tests --------------------------------------------

// A stored number as a scaled integer: digits and the number of decimals
// it carries.  False for blanks, overflows and text that is no number.
struct Scaled {
    __int128 value = 0;
    int scale = 0;
};
bool parse_number(std::string_view stored, Scaled &out);
// Decimal text of value / 10^scale, e.g. (-1234, 2) -> "-12.34".
std::string decimal_text(__int128 value, int scale);
// A count with thousands separated: "1,234,567".
std::string grouped(int64_t n);

// ---- dates (proleptic Gregorian calendar) ---------------------------------

// Days since 1970-01-01 of a stored CCYYMMDD date; false for a date that
// does not exist or a year before 1000.
bool date_days(std::string_view stored, int64_t &days);
// The stored form CCYYMMDD of days since 1970-01-01.
std::string days_date(int64_t days);
// CCYY-MM-DD of a stored CCYYMMDD date.
std::string iso_date(std::string_view stored);

}  // namespace kv::stats
