// Dates as the program shows them and reads them back from what is typed.
// A stored date is "CCYYMMDD".  Dates of 1900 to 1999 are shown "MM/DD/YY",
// every other one "MM/DD/YYYY", so that a shown date never stands for two
// days.  A typed date is "MM/DD/YY" or "MM/DD/YYYY"; a two-digit year is
// taken in the century of the date the field held, else in the hundred-year
// window that ends with the year of `[KVPATH] yearwindowend` in KV.INI
// (default: 20 years after the current year).
#pragma once

#include <string>
#include <string_view>

namespace kv::app {

class IniFile;

constexpr const char *kBlankDate = "  /  /  ";
// Characters a date column or edit needs at most ("MM/DD/YYYY").
constexpr int kShownDateWidth = 10;
// How far past the current year the default year window reaches.
constexpr int kYearWindowAhead = 20;

// The shown form of a stored date: the blank date for blanks, "MM/DD/YY"
// for 19YY, "MM/DD/YYYY" otherwise; bytes that are no date are shown as the
// engine's picture gives them.
std::string shown_date(std::string_view stored);

struct TypedDate {
    enum Kind { blank, date, malformed, no_such_day } kind = blank;
    std::string stored;  // "CCYYMMDD" for `date`, eight blanks for `blank`
};

// Reads a typed date.  Empty, or starting with a blank: the blank date.
// Otherwise "MM/DD/YY" or "MM/DD/YYYY" of digits, else `malformed`; a month
// outside 1 to 12, day 0, or a day past the month's end (02/29 of a year
// that is no leap year) is `no_such_day`.  `held` is the stored date the
// field held (its century places a two-digit year); `window_end` is the
// last year of the two-digit window.
TypedDate read_typed_date(std::string_view text, std::string_view held, int window_end);

// The last year a two-digit year may stand for when no date places it: the
// program's setting, else the current year plus kYearWindowAhead.
int year_window_end();
// The window's end as KV.INI sets it; 0 when the setting is missing or
// not a year.
int configured_year_window(const IniFile &ini);

}  // namespace kv::app
