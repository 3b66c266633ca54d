// The accumulators of the column statistics: one per column and kind of
// field, fed the field's bytes of each record image.
#include "column_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kv::stats {

namespace {

// ---- hashing and distinct values --------------------------------------------

uint64_t mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

// Takes the bytes eight at a time, then the 0 to 7 left over as a zero-padded tail: 10 bytes make
// one chunk and a tail of 2. The length goes into the starting value, so fields that differ only
// in how many zero bytes they end with still start from different states.
uint64_t hash_bytes(const char *p, size_t n, uint64_t seed = 0x9e3779b97f4a7c15ULL) {
    uint64_t h = seed ^ (n * 0x100000001b3ULL);
    while (n >= 8) {
        uint64_t chunk;
        // Copied rather than read through a cast pointer, since a field may start at any address
        // in the record.
        std::memcpy(&chunk, p, 8);
        h = (h ^ mix(chunk)) * 0x9fb21c651e98df25ULL;
        p += 8;
        n -= 8;
    }
    uint64_t tail = 0;
    std::memcpy(&tail, p, n);
    return mix(h ^ mix(tail ^ 0xa0761d6478bd642fULL));
}

// Exactly counted values (by 64-bit hash, whose collisions among 100,000
// values are below one in a billion) up to a limit, and a HyperLogLog
// sketch (2^14 registers) fed from the start that takes over past it.
class DistinctCounter {
  public:
    explicit DistinctCounter(size_t limit) : limit_(limit), registers_(kRegisters, 0) {
        table_.assign(1024, 0);
    }

    // Feeds one value, given as its hash; repeats change nothing in either the table or the
    // registers. The top 14 bits pick a register, which keeps the highest rank seen, the rank
    // being the position of the first 1 among the remaining 50 bits.
    void add(uint64_t hash) {
        const uint32_t slot = static_cast<uint32_t>(hash >> (64 - kBits));
        const uint64_t rest = hash << kBits;
        // With all 50 remaining bits zero the rank is 51, one more than any other case can give.
        // The test is needed because __builtin_clzll is undefined for 0.
        const uint8_t rank =
            rest == 0 ? uint8_t(64 - kBits + 1) : uint8_t(__builtin_clzll(rest) + 1);
        if (rank > registers_[slot]) registers_[slot] = rank;
        // The registers are updated before this return and from the first value on, so the sketch
        // already covers everything when the table is dropped.
        if (estimated_) return;
        // 0 marks an empty slot in the table, so a hash of 0 is stored as 1.
        const uint64_t key = hash == 0 ? 1 : hash;
        size_t mask = table_.size() - 1;
        for (size_t at = key & mask;; at = (at + 1) & mask) {
            if (table_[at] == key) return;
            if (table_[at] == 0) {
                table_[at] = key;
                break;
            }
        }
        // With a limit of 3, the fourth different value switches to the estimate for good.
        // Swapping with an empty vector releases the table's memory, which clear() would not
        // promise.
        if (++count_ > limit_) {
            estimated_ = true;
            std::vector<uint64_t>().swap(table_);
            return;
        }
        // At most half the slots are ever taken, so the probe loop above always meets an empty one
        // and ends. Starting from 1024 slots, the 513th value doubles the table to 2048.
        if (count_ * 2 > table_.size()) grow();
    }

    bool estimated() const { return estimated_; }
    // Exact while the table lives; afterwards the HyperLogLog estimate, built from the sum of 2^-r
    // over the registers.
    int64_t count() const {
        if (!estimated_) return static_cast<int64_t>(count_);
        double sum = 0;
        size_t zeros = 0;
        for (uint8_t r : registers_) {
            sum += std::ldexp(1.0, -r);
            if (r == 0) ++zeros;
        }
        const double m = kRegisters;
        double e = 0.7213 / (1 + 1.079 / m) * m * m / sum;
        // For small counts the raw formula is poor, so up to 2.5 * 16384 = 40960 the number of
        // untouched registers is used instead: with 8192 of them still zero, 16384 * ln 2 gives
        // about 11357.
        if (e <= 2.5 * m && zeros > 0) e = m * std::log(m / static_cast<double>(zeros));
        // The switch happened on value limit_ + 1, so at least that many are known to exist and a
        // lower estimate is raised to it.
        return std::max<int64_t>(static_cast<int64_t>(std::llround(e)),
                                 static_cast<int64_t>(limit_) + 1);
    }

  private:
    static constexpr int kBits = 14;
    static constexpr size_t kRegisters = size_t(1) << kBits;

    // Doubling keeps the size a power of two, which the masks here and in add() rely on. The old
    // keys are all different, so they are placed again without comparing.
    void grow() {
        std::vector<uint64_t> old(table_.size() * 2, 0);
        old.swap(table_);
        const size_t mask = table_.size() - 1;
        for (uint64_t key : old) {
            if (key == 0) continue;
            size_t at = key & mask;
            while (table_[at] != 0) at = (at + 1) & mask;
            table_[at] = key;
        }
    }

    // Highest count kept exactly; count_ stops at limit_ + 1 once estimated_ is set.
    size_t limit_;
    size_t count_ = 0;
    bool estimated_ = false;
    std::vector<uint64_t> table_;
    std::vector<uint8_t> registers_;
};

// Spaces and zero bytes both count as blank, in any mixture; a field of width 0 is blank too.
bool all_blank(const char *p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != ' ' && p[i] != '\0') return false;
    return true;
}

std::string trim_right(std::string_view text) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\0')) --end;
    return std::string(text.substr(0, end));
}

// No overflow check: 10^38 is the largest power that fits a signed __int128. An n of 0 or less
// gives 1.
__int128 power10(int n) {
    __int128 p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

constexpr int kMaxDigits = 36;  // stays well inside __int128

}  // namespace

// ---- numbers ----------------------------------------------------------------

bool parse_number(std::string_view stored, Scaled &out) {
    size_t at = 0, end = stored.size();
    while (at < end && stored[at] == ' ') ++at;
    while (end > at && (stored[end - 1] == ' ' || stored[end - 1] == '\0')) --end;
    if (at == end) return false;
    bool negative = false;
    if (stored[at] == '-' || stored[at] == '+') {
        negative = stored[at] == '-';
        ++at;
    }
    __int128 value = 0;
    int digits = 0, scale = 0;
    bool point = false, any = false;
    for (; at < end; ++at) {
        const char c = stored[at];
        if (c >= '0' && c <= '9') {
            any = true;
            // Leading zeros are not counted as digits, so a zero-filled field does not run into
            // kMaxDigits; those after the point still raise the scale.
            if (digits > 0 || c != '0') ++digits;
            if (digits > kMaxDigits) return false;
            value = value * 10 + (c - '0');
            if (point) ++scale;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (at != end) {
        // A floating field may carry an exponent: its value rounded to the
        // digits it shows before the exponent.
        if (stored.substr(0, end).find('*') != std::string_view::npos) return false;
        const std::string text(stored.substr(0, end));
        char *stop = nullptr;
        const double d = std::strtod(text.c_str(), &stop);
        // The whole text must be consumed and the result finite. Below 1e30 there are at most 30
        // digits before the point, so with sign, point and 8 decimals the text needs 40 characters
        // and fits buf.
        if (stop == text.c_str() || *stop != '\0' || !std::isfinite(d) || std::fabs(d) >= 1e30)
            return false;
        char buf[64];
        // The digits seen before the exponent set the decimals, at most 8: "1.25E+02" has two,
        // prints as "125.00" and is parsed again to value 12500, scale 2.
        std::snprintf(buf, sizeof buf, "%.*f", std::min(scale, 8), d);
        return parse_number(buf, out);
    }
    if (!any) return false;
    out.value = negative ? -value : value;
    out.scale = scale;
    return true;
}

// Writes value / 10^scale without going through floating point. Digits are produced from the last
// to the first and then reversed.
std::string decimal_text(__int128 value, int scale) {
    const bool negative = value < 0;
    // The lowest __int128 has no positive counterpart, so 1 is added before negating and again
    // after the change to unsigned.
    unsigned __int128 magnitude =
        negative ? static_cast<unsigned __int128>(-(value + 1)) + 1 : static_cast<unsigned __int128>(value);
    std::string digits;
    do {
        digits += static_cast<char>('0' + static_cast<int>(magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    while (static_cast<int>(digits.size()) <= scale) digits += '0';
    std::reverse(digits.begin(), digits.end());
    if (scale > 0) digits.insert(digits.size() - static_cast<size_t>(scale), ".");
    return negative ? "-" + digits : digits;
}

// Puts a comma between groups of three digits, working from the right so that the positions still
// to come do not shift: 1234567 becomes 1234,567 and then 1,234,567.
std::string grouped(int64_t n) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<size_t>(at), ",");
    return n < 0 ? "-" + digits : digits;
}

// ---- dates ----------------------------------------------------------------------

bool date_days(std::string_view stored, int64_t &days) {
    if (stored.size() < 8) return false;
    int v[8];
    for (int i = 0; i < 8; ++i) {
        if (stored[i] < '0' || stored[i] > '9') return false;
        v[i] = stored[i] - '0';
    }
    const int y = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3];
    const int m = v[4] * 10 + v[5], d = v[6] * 10 + v[7];
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The month is tested before it indexes kDays, so that order must stay. Years below 1000 are
    // refused.
    if (y < 1000 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1] + (m == 2 && leap)) return false;
    // The year is counted from March, which puts the leap day last, so January and February belong
    // to the year before. For 19700101 this gives yy 1969, era 4, yoe 369, doy 306 and doe 135080;
    // 4 * 146097 + 135080 - 719468 is 0.
    const int yy = m <= 2 ? y - 1 : y;
    const int era = yy / 400;
    const int yoe = yy - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    days = int64_t(era) * 146097 + doe - 719468;
    return true;
}

std::string days_date(int64_t z) {
    z += 719468;
    // Division truncates toward zero, so a negative z is shifted first to round down; doe then
    // stays within 0 to 146096.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes out the leap days gathered so far in the 400-year era before dividing by 365. For day
    // 0, doe is 135080, so yoe is 369 and doy 306, which leads to month 1, day 1 and, with the
    // January carry below, 1970.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = yoe + era * 400 + (m <= 2);
    char text[40];
    std::snprintf(text, sizeof text, "%04lld%02lld%02lld", static_cast<long long>(y),
                  static_cast<long long>(m), static_cast<long long>(d));
    return text;
}

// Adds the dashes by position only, without checking the digits. Text of any other length, such as
// the empty extreme of a column without dates, comes back unchanged.
std::string iso_date(std::string_view stored) {
    if (stored.size() != 8) return std::string(stored);
    return std::string(stored.substr(0, 4)) + "-" + std::string(stored.substr(4, 2)) + "-" +
           std::string(stored.substr(6, 2));
}

// ---- accumulators -------------------------------------------------------------

class ColumnAccumulator {
  public:
    ColumnAccumulator(const Column &column, size_t limit) : column_(column), distinct_(limit) {}
    virtual ~ColumnAccumulator() = default;

    void add(const char *record) {
        const char *field = record + column_.offset;
        // Whatever take() refuses lands here, so unreadable numbers, invalid dates and unknown
        // logical letters are counted as blanks along with the empty fields.
        if (!take(field, static_cast<size_t>(column_.width))) ++blanks_;
    }

    Figures figures(int64_t records, const Decoder &decode) const {
        Figures f;
        f.name = column_.name;
        f.type = column_.type;
        f.width = column_.width;
        f.decimals = column_.decimals;
        f.records = records;
        f.blanks = blanks_;
        f.has_distinct = counts_distinct();
        if (f.has_distinct) {
            f.distinct = distinct_.count();
            f.distinct_estimated = distinct_.estimated();
        }
        finish(f, decode);
        return f;
    }

  protected:
    // Takes a field's bytes; false when the field is blank.
    virtual bool take(const char *field, size_t width) = 0;
    virtual void finish(Figures &, const Decoder &) const {}
    virtual bool counts_distinct() const { return true; }

    Column column_;
    DistinctCounter distinct_;
    int64_t blanks_ = 0;
};

namespace {

// Text: extremes as unsigned bytes of the stored text.
class TextColumn : public ColumnAccumulator {
  public:
    using ColumnAccumulator::ColumnAccumulator;

  protected:
    bool take(const char *field, size_t width) override {
        if (all_blank(field, width)) return false;
        distinct_.add(hash_bytes(field, width));
        if (!seen_) {
            min_.assign(field, width);
            max_.assign(field, width);
            seen_ = true;
        } else if (std::memcmp(field, min_.data(), width) < 0) {
            min_.assign(field, width);
        } else if (std::memcmp(field, max_.data(), width) > 0) {
            max_.assign(field, width);
        }
        return true;
    }
    void finish(Figures &f, const Decoder &decode) const override {
        if (!seen_) return;
        // Trimming and decoding wait until the end, so the order is that of the stored bytes and
        // decode runs twice per column instead of once per record.
        f.minimum = decode(trim_right(min_));
        f.maximum = decode(trim_right(max_));
    }

  private:
    bool seen_ = false;
    std::string min_, max_;
};

// Dates (CCYYMMDD): extremes by their digits, which sort as the dates do.
class DateColumn : public TextColumn {
  public:
    using TextColumn::TextColumn;

  protected:
    bool take(const char *field, size_t width) override {
        if (width != 8) return false;
        // Most records repeat a date already checked.
        if (std::memcmp(field, last_valid_, 8) != 0) {
            // c4dt_julian receives a C string, so the eight bytes are copied and terminated. Only
            // its return code matters here; the day number is not used.
            char text[9];
            std::memcpy(text, field, 8);
            text[8] = '\0';
            for (int i = 0; i < 8; ++i)
                if (text[i] < '0' || text[i] > '9') return false;
            double day = 0;
            if (c4dt_julian(text, &day) != 0) return false;
            // Remembered only after both checks have passed, so a rejected field is checked anew
            // each time.
            std::memcpy(last_valid_, field, 8);
        }
        return TextColumn::take(field, width);
    }
    void finish(Figures &f, const Decoder &decode) const override {
        TextColumn::finish(f, decode);
        for (std::string *d : {&f.minimum, &f.maximum}) *d = iso_date(*d);
    }

  private:
    char last_valid_[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
};

// Reads the first byte only. T, t, Y and y are one value and F, f, N and n the other; any other
// byte, a blank or a question mark for instance, makes the field blank.
class LogicalColumn : public ColumnAccumulator {
  public:
    using ColumnAccumulator::ColumnAccumulator;

  protected:
    bool take(const char *field, size_t width) override {
        if (width == 0) return false;
        const char c = field[0];
        bool value;
        if (c == 'T' || c == 't' || c == 'Y' || c == 'y')
            value = true;
        else if (c == 'F' || c == 'f' || c == 'N' || c == 'n')
            value = false;
        else
            return false;
        // Two fixed nonzero keys take the place of hashes, so "T" and "y" count as the same value.
        distinct_.add(value ? 1 : 2);
        (value ? trues_ : falses_) = true;
        return true;
    }
    void finish(Figures &f, const Decoder &) const override {
        if (falses_ || trues_) {
            // F sorts before T: a column holding both runs from F to T, and one with only true
            // values shows T twice.
            f.minimum = falses_ ? "F" : "T";
            f.maximum = trues_ ? "T" : "F";
        }
    }

  private:
    bool trues_ = false, falses_ = false;
};

// Memos: only whether a record has one (a block number other than 0).
class MemoColumn : public ColumnAccumulator {
  public:
    using ColumnAccumulator::ColumnAccumulator;

  protected:
    bool take(const char *field, size_t width) override {
        for (size_t i = 0; i < width; ++i)
            if (field[i] != ' ' && field[i] != '0' && field[i] != '\0') return true;
        return false;
    }
    // A block number tells where a memo is stored, not what it says, so distinct ones would tell
    // nothing about the contents.
    bool counts_distinct() const override { return false; }
};

// Numbers: scaled integers.  The scale is the field's decimals, raised when
// a value carries more (the sum and extremes are raised with it, exactly).
class NumberColumn : public ColumnAccumulator {
  public:
    NumberColumn(const Column &column, size_t limit)
        : ColumnAccumulator(column, limit), scale_(std::clamp(column.decimals, 0, 18)) {}

  protected:
    bool take(const char *field, size_t width) override {
        Scaled n;
        if (!parse_number(std::string_view(field, width), n)) return false;
        // The distinct key: the value with trailing fraction zeros dropped.
        __int128 key = n.value;
        int key_scale = n.scale;
        // 1.50 arrives as 150 with scale 2 and 1.5 as 15 with scale 1; both end as 15 with scale
        // 1. Zero in any form ends with scale 0.
        while (key_scale > 0 && key % 10 == 0) {
            key /= 10;
            --key_scale;
        }
        // The scale goes into the top byte of the upper half, so that 1.5 and 15, which share the
        // digits 15, get different keys.
        const uint64_t halves[2] = {static_cast<uint64_t>(key),
                                    static_cast<uint64_t>(key >> 64) ^ uint64_t(key_scale) << 56};
        distinct_.add(hash_bytes(reinterpret_cast<const char *>(halves), sizeof halves));

        // Must come before v is computed: afterwards scale_ is at least n.scale, and the value
        // only ever needs multiplying up. With scale_ 2, the value 1.234 raises it to 3 and a sum
        // of 150 becomes 1500.
        if (n.scale > scale_) raise_scale(n.scale);
        __int128 v = n.value;
        if (n.scale < scale_ && __builtin_mul_overflow(v, power10(scale_ - n.scale), &v)) {
            overflow_ = true;
            return true;
        }
        if (!seen_) {
            min_ = max_ = v;
            seen_ = true;
        } else {
            min_ = std::min(min_, v);
            max_ = std::max(max_, v);
        }
        ++values_;
        if (__builtin_add_overflow(sum_, v, &sum_)) overflow_ = true;
        return true;
    }

    void finish(Figures &f, const Decoder &) const override {
        if (!seen_) return;
        // overflow_ is never reset. A failed multiplication or addition leaves a wrapped number
        // behind, so none of the accumulated figures are printed after it.
        if (overflow_) {
            f.sum = f.mean = "overflow";
            return;
        }
        f.minimum = decimal_text(min_, scale_);
        f.maximum = decimal_text(max_, scale_);
        f.sum = decimal_text(sum_, scale_);
        // The mean rounded half away from zero at kMeanExtraDecimals more.
        __int128 scaled;
        // The extra decimals can overflow where the sum itself did not; then only the mean is
        // lost. values_ is at least 1 here, as seen_ is set along with the first count.
        if (__builtin_mul_overflow(sum_, power10(kMeanExtraDecimals), &scaled)) {
            f.mean = "overflow";
            return;
        }
        const __int128 n = values_;
        // Division truncates toward zero, and the remainder then decides: -5 / 2 gives q -2 and r
        // 1, and 2 * 1 >= 2 moves q to -3. The sign comes from scaled because q may be 0, as for
        // -1 / 2.
        __int128 q = scaled / n, r = scaled % n;
        if (r < 0) r = -r;
        if (2 * r >= n) q += scaled < 0 ? -1 : 1;
        f.mean = decimal_text(q, scale_ + kMeanExtraDecimals);
    }

  private:
    // Multiplies the sum and both extremes by the same power of ten so that all three keep sharing
    // scale_.
    void raise_scale(int scale) {
        const __int128 factor = power10(scale - scale_);
        if (__builtin_mul_overflow(sum_, factor, &sum_) ||
            __builtin_mul_overflow(min_, factor, &min_) ||
            __builtin_mul_overflow(max_, factor, &max_))
            overflow_ = true;
        scale_ = scale;
    }

    int scale_;
    bool seen_ = false, overflow_ = false;
    int64_t values_ = 0;
    __int128 sum_ = 0, min_ = 0, max_ = 0;
};

// Other field types (binary types of other writers): blanks are all-blank
// or all-zero bytes; distinct values by their bytes.
class RawColumn : public ColumnAccumulator {
  public:
    using ColumnAccumulator::ColumnAccumulator;

  protected:
    bool take(const char *field, size_t width) override {
        if (all_blank(field, width)) return false;
        distinct_.add(hash_bytes(field, width));
        return true;
    }
};

// Picks the accumulator by the field's type letter. A letter not listed gets RawColumn, which
// counts blanks and distinct values but reports no extremes.
std::unique_ptr<ColumnAccumulator> accumulator_for(const Column &c, size_t limit) {
    switch (c.type) {
        case 'C':
            return std::make_unique<TextColumn>(c, limit);
        case 'N':
        case 'F':
            return std::make_unique<NumberColumn>(c, limit);
        case 'D':
            return std::make_unique<DateColumn>(c, limit);
        case 'L':
            return std::make_unique<LogicalColumn>(c, limit);
        case 'M':
        case 'G':
        case 'P':
            return std::make_unique<MemoColumn>(c, limit);
        default:
            return std::make_unique<RawColumn>(c, limit);
    }
}

}  // namespace

// ---- the collector --------------------------------------------------------------

Collector::Collector(std::vector<Column> columns, size_t distinct_limit) {
    for (const Column &c : columns) columns_.push_back(accumulator_for(c, distinct_limit));
}

// Defined here because destroying the accumulators needs the complete ColumnAccumulator.
Collector::~Collector() = default;

void Collector::add(const char *record) {
    for (auto &c : columns_) c->add(record);
    ++records_;
}

// Changes nothing in the accumulators, so it can be called between records. The result keeps the
// order in which the columns were given.
std::vector<Figures> Collector::figures(const Decoder &decode) const {
    std::vector<Figures> out;
    for (const auto &c : columns_) out.push_back(c->figures(records_, decode));
    return out;
}

// Walks the records: next(true) moves to the first, next(false) to each one after, and false ends
// the walk. Without an image function the bytes come from f4record(). Returns false only when tick
// asks to stop; the records added until then stay in the collector.
bool collect(Collector &collector, const std::function<bool(bool first)> &next,
             const std::function<bool(int64_t done)> &tick,
             const std::function<const char *()> &image) {
    int64_t until_tick = kTickRecords;
    for (bool more = next(true); more; more = next(false)) {
        collector.add(image ? image() : f4record());
        if (--until_tick == 0) {
            until_tick = kTickRecords;
            if (tick && !tick(collector.records())) return false;
        }
    }
    // A closing report of the total, whose answer is ignored since nothing is left to stop.
    if (tick) tick(collector.records());
    return true;
}

// Lists the table's fields, or just those in names, in the order asked for and repeated if a name
// is. An unknown name gives an empty list and is stored in *unknown, which is otherwise not
// written.
std::vector<Column> columns_of_current_table(const std::vector<std::string> &names,
                                             std::string *unknown) {
    std::vector<Column> all;
    const D4FIELD *fields = d4fields();
    const int16_t n = f4num_fields();
    for (int16_t j = 0; fields && j < n; ++j) {
        const D4FIELD &f = fields[j];
        if (f.type == '0') continue;  // the hidden null flags of Visual FoxPro
        // strnlen bounds the read to the array, in case a name fills it without a terminating
        // zero.
        all.push_back(Column{std::string(f.name, strnlen(f.name, sizeof f.name)), f.type,
                             f.width, f.decimals, f.offset});
    }
    if (names.empty()) return all;
    std::vector<Column> chosen;
    for (const std::string &name : names) {
        auto same = [&](const Column &c) {
            if (c.name.size() != name.size()) return false;
            // Letters are compared without regard to case; the cast to unsigned char is needed
            // because toupper is undefined for negative values other than EOF.
            for (size_t i = 0; i < name.size(); ++i)
                if (std::toupper(static_cast<unsigned char>(c.name[i])) !=
                    std::toupper(static_cast<unsigned char>(name[i])))
                    return false;
            return true;
        };
        auto it = std::find_if(all.begin(), all.end(), same);
        if (it == all.end()) {
            if (unknown) *unknown = name;
            return {};
        }
        chosen.push_back(*it);
    }
    return chosen;
}

}  // namespace kv::stats
