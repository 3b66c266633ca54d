// Dates: "CCYYMMDD" text to day numbers and back, and dates laid out by
// pictures such as "MM/DD/YY" (with month names for runs of three or more M).
#include <cmath>
#include <cstring>

#include "conversion.h"
#include "kvengine.h"

namespace {

// Day number of the blank date; greater than every real day number.
constexpr double kBlankDay = 1.0E100;
// Day number of 31 December of year 0, the day before 1 January 0001.
constexpr int64_t kDayZero = 1721425;

// Days before each month in a common year; entry 12 is the year's length.
constexpr int kMonthStart[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

constexpr char kMonthNames[13][10] = {
    "         ", "January  ", "February ", "March    ", "April    ", "May      ", "June     ",
    "July     ", "August   ", "September", "October  ", "November ", "December "};

bool is_leap(int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int64_t floor_div(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days from 1 January 0001 to 1 January of the year.
int64_t days_before_year(int64_t year) {
    const int64_t y = year - 1;
    return 365 * y + floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400);
}

// The first 8 characters of a date text, blanks where the text ends early.
void date_chars(const char *text, char out[8]) {
    memset(out, ' ', 8);
    if (text != nullptr) memcpy(out, text, strnlen(text, 8));
}

char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

}  // namespace

extern "C" {

int16_t c4julian(int16_t year, int16_t month, int16_t day) {
    if (year < 0 || month < 1 || month > 12 || day < 1) return -1;
    const int leap_day = (is_leap(year) && month > 2) ? 1 : 0;
    const int length =
        kMonthStart[month] - kMonthStart[month - 1] + ((month == 2 && is_leap(year)) ? 1 : 0);
    if (day > length) return -1;
    return static_cast<int16_t>(kMonthStart[month - 1] + day + leap_day);
}

int16_t c4dt_julian(const char *text, double *day_number) {
    char date[8];
    date_chars(text, date);
    const int16_t year = c4atoi(date, 4);
    // Years before 1000 (and the text of 8 blanks) are the blank date.
    if (year < 1000) {
        if (day_number != nullptr) *day_number = kBlankDay;
        return -2;
    }
    const int16_t day_of_year = c4julian(year, c4atoi(date + 4, 2), c4atoi(date + 6, 2));
    if (day_of_year < 1) return -1;
    if (day_number != nullptr) {
        *day_number = static_cast<double>(kDayZero + days_before_year(year) + day_of_year);
    }
    return 0;
}

void c4dt_str(char *text, const double *day_number) {
    if (text == nullptr || day_number == nullptr) return;
    const double value = *day_number;
    if (value == kBlankDay) {
        memset(text, ' ', 8);
        text[8] = '\0';
        return;
    }
    // Far outside every 4-digit year (or not a number): the date cannot be
    // written, like a number that does not fit its field.
    if (!(std::fabs(value) < 1.0E10)) {
        memset(text, '*', 8);
        return;
    }
    const int64_t e = static_cast<int64_t>(std::trunc(value)) - kDayZero;

    int64_t year = static_cast<int64_t>(std::trunc(static_cast<double>(e) / 365.2425)) + 1;
    int64_t d = e - days_before_year(year);
    // The estimate is off by at most a year in the range of real dates; the
    // loops also settle the years far before it.
    while (d <= 0) {
        --year;
        d = e - days_before_year(year);
    }
    while (d > 365 + (is_leap(year) ? 1 : 0)) {
        d -= 365 + (is_leap(year) ? 1 : 0);
        ++year;
    }

    const int leap = is_leap(year) ? 1 : 0;
    int month = 0;
    int day = 0;
    for (int m = 1; m <= 12; ++m) {
        const int next_start = kMonthStart[m] + ((leap && d > 59) ? 1 : 0);
        if (next_start >= d) {
            month = m;
            day = static_cast<int>(d) - kMonthStart[m - 1] - ((leap && m > 2) ? 1 : 0);
            break;
        }
    }
    if (month == 0) {
        u4error(950, "C3DT_DBF");
        day = 0;
    }
    // A year outside 0 .. 9999 does not fit and comes out as "****".
    c4ltoa(static_cast<int32_t>(year), text, -4);
    c4ltoa(month, text + 4, -2);
    c4ltoa(day, text + 6, -2);
}

char *c4dt_format(const char *date_text, const char *picture) {
    char *result = kv::conversion_buffer;
    memset(result, ' ', kv::kConversionBufferSize);
    char date[9];
    date_chars(date_text, date);
    date[8] = '\0';
    kv::encode_bounded(result, kv::kConversionBufferSize, date, picture, "CCYYMMDD");

    // A run of three or more M in the picture spells the month out.
    const size_t length = strlen(result);
    const char *first_m = picture != nullptr ? strchr(picture, 'M') : nullptr;
    if (first_m != nullptr && static_cast<size_t>(first_m - picture) < length) {
        const size_t start = static_cast<size_t>(first_m - picture);
        size_t run = 0;
        while (start + run < length && picture[start + run] == 'M') ++run;
        if (run > 2) {
            int month = c4atoi(date + 4, 2);
            if (month < 0) month = 1;
            if (month > 12) month = 12;
            for (size_t i = 0; i < run; ++i) {
                result[start + i] = i < 9 ? kMonthNames[month][i] : ' ';
            }
        }
    }
    return result;
}

char *c4dt_unformat(const char *text, const char *picture) {
    char *result = kv::conversion_buffer;
    memset(result, ' ', 8);
    result[8] = '\0';
    if (picture == nullptr) picture = "";
    if (text == nullptr) text = "";

    int count_c = 0, count_y = 0, count_m = 0, count_d = 0;
    const char *first_m = nullptr;
    bool text_ended = false;
    for (size_t i = 0; picture[i] != '\0'; ++i) {
        if (!text_ended && text[i] == '\0') text_ended = true;
        const char c = text_ended ? ' ' : text[i];
        switch (picture[i]) {
            case 'C':
                if (count_c < 2) result[0 + count_c] = c;
                ++count_c;
                break;
            case 'Y':
                if (count_y < 2) result[2 + count_y] = c;
                ++count_y;
                break;
            case 'M':
                if (count_m == 0) first_m = text_ended ? nullptr : text + i;
                if (count_m < 2) result[4 + count_m] = c;
                ++count_m;
                break;
            case 'D':
                if (count_d < 2) result[6 + count_d] = c;
                ++count_d;
                break;
            default:
                break;
        }
    }
    if (memcmp(result, "        ", 8) == 0) return result;

    if (count_c == 0) memcpy(result, "19", 2);
    if (count_y == 0) memcpy(result + 2, "01", 2);
    if (count_m == 0) memcpy(result + 4, "01", 2);
    if (count_d == 0) memcpy(result + 6, "01", 2);

    if (count_m >= 3) {
        // The month by name: up to three letters, compared without case.
        result[4] = result[5] = ' ';
        char name[3];
        int length = 0;
        if (first_m != nullptr) {
            const int wanted = count_m < 3 ? count_m : 3;
            for (; length < wanted && first_m[length] != '\0'; ++length) {
                name[length] = first_m[length];
            }
        }
        while (length > 0 && name[length - 1] == ' ') --length;
        for (int i = 0; i < length; ++i)
            name[i] = i == 0 ? ascii_upper(name[i]) : ascii_lower(name[i]);
        for (int month = 1; length > 0 && month <= 12; ++month) {
            if (memcmp(name, kMonthNames[month], static_cast<size_t>(length)) == 0) {
                c4ltoa(month, result + 4, -2);
                break;
            }
        }
    }
    for (int i = 0; i < 8; ++i) {
        if (result[i] == ' ') result[i] = '0';
    }
    return result;
}

}  // extern "C"
