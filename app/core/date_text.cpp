// The shown and typed forms of dates, one implementation for the grid, the
// printouts, the record forms and the field edit.
#include "core/date_text.h"

#include <algorithm>
#include <ctime>

#include "core/app_state.h"
#include "kvengine.h"
#include "platform/ini_file.h"

namespace kv::app {

namespace {

// Turns stored dates into shown text and typed text back into stored dates. read_typed_date checks
// the form first, then places a two-digit year by the held date or the year window, and checks the
// calendar last. number() and days_in_month() test nothing themselves, so digits() must have
// passed before the one and the month must be 1 to 12 before the other.
bool digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

int number(std::string_view text) {
    int n = 0;
    for (char c : text) n = n * 10 + (c - '0');
    return n;
}

int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

std::string two(int n) {
    return {static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
}

}  // namespace

std::string shown_date(std::string_view stored) {
    const std::string_view date = stored.substr(0, std::min<size_t>(stored.size(), 8));
    if (date.find_first_not_of(' ') == std::string_view::npos) return kBlankDate;
    if (date.size() == 8 && digits(date)) {
        std::string shown = std::string(date.substr(4, 2)) + "/" + std::string(date.substr(6, 2)) + "/";
        // "19991231" becomes "12/31/99", but "20240105" becomes "01/05/2024".
        return shown + std::string(date.substr(0, 2) == "19" ? date.substr(2, 2) : date.substr(0, 4));
    }
    // c4dt_format takes a C string, and a string_view need not end in a NUL, hence the copy.
    const std::string copy(date);
    const char *shown = c4dt_format(copy.c_str(), "MM/DD/YY");
    return shown ? std::string(shown) : std::string(kBlankDate);
}

TypedDate read_typed_date(std::string_view text, std::string_view held, int window_end) {
    TypedDate result;
    if (text.empty() || text[0] == ' ') {
        result.stored = std::string(8, ' ');
        return result;
    }
    result.kind = TypedDate::malformed;
    // The length test comes first because it makes reading text[2] and text[5] valid.
    if ((text.size() != 8 && text.size() != 10) || text[2] != '/' || text[5] != '/') return result;
    const std::string_view mm = text.substr(0, 2), dd = text.substr(3, 2), yy = text.substr(6);
    if (!digits(mm) || !digits(dd) || !digits(yy)) return result;
    int year = number(yy);
    if (yy.size() == 2) {
        const std::string_view held_date = held.substr(0, std::min<size_t>(held.size(), 8));
        if (held_date.size() == 8 && digits(held_date)) {
            // The held century wins over the window: with "20240105" held, a typed 99 means 2099.
            year += number(held_date.substr(0, 2)) * 100;
        } else {
            const int first = window_end - 99;
            // Finds the one year in first..window_end with these last two digits. For window_end
            // 2045, first is 1946: 50 gives 1946 + 4 = 1950, and 30 gives 1946 + 84 = 2030. Adding
            // 100 before the second remainder is needed because % yields a negative result for a
            // negative left side.
            year = first + ((year - first) % 100 + 100) % 100;
        }
    }
    const int month = number(mm), day = number(dd);
    result.kind = TypedDate::no_such_day;
    // The month's range must be tested before days_in_month, which indexes its table with it.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > days_in_month(year, month))
        return result;
    result.kind = TypedDate::date;
    result.stored = two(year / 100) + two(year % 100) + two(month) + two(day);
    return result;
}

int year_window_end() {
    if (app().year_window_end > 0) return app().year_window_end;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900 + kYearWindowAhead;
}

int configured_year_window(const IniFile &ini) {
    const int year = ini.get_int("KVPATH", "yearwindowend", 0);
    // The lower bound of 100 keeps the window's first year, end - 99, at 1 or later. A result of 0
    // makes year_window_end fall back to the current year.
    return year >= 100 && year <= 9999 ? year : 0;
}

}  // namespace kv::app
