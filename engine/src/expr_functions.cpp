// The built-in routines of the operator table: arithmetic, comparison, logic,
// text, date and record functions, each working in place on the value stack.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "expr_internal.h"

namespace kv::expr {

namespace {

double num(const Slot &s) {
    return get_double(s.ptr);
}
bool truth(const Slot &s) {
    return get_logical(s.ptr) != 0;
}

void set_number(Slot *s, double value, int16_t type = 'N') {
    put_double(s->ptr, value);
    s->type = type;
    s->len = 8;
}
void set_logical(Slot *s, int16_t value) {
    put_logical(s->ptr, value);
    s->type = 'L';
    s->len = 2;
}
void set_text(Slot *s, int16_t length) {
    s->type = 'C';
    s->len = length;
}

// The comparison value shared by all comparison routines: character values
// compare over the shorter length (a longer first value that begins with the
// second is equal), numbers and dates by sign, logicals by equality.
int compare(const Slot *s) {
    const Slot &a = s[0];
    const Slot &b = s[1];
    switch (a.type) {
        case 'N':
        case 'd': {
            const double x = num(a);
            const double y = num(b);
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        case 'L':
            return truth(a) == truth(b) ? 0 : 1;
        default: {
            const int n = std::min(a.len, b.len);
            for (int i = 0; i < n; ++i) {
                const int d = static_cast<uint8_t>(a.ptr[i]) - static_cast<uint8_t>(b.ptr[i]);
                if (d != 0) return d;
            }
            return a.len < b.len ? -1 : 0;
        }
    }
}

// The 8 characters "CCYYMMDD" of a date value (D or d) into out8.
void date_text(const Slot &s, char *out8) {
    if (s.type == 'd') {
        day_text_of(num(s), out8);
        return;
    }
    std::memset(out8, ' ', 8);
    std::memcpy(out8, s.ptr, static_cast<size_t>(std::clamp<int16_t>(s.len, 0, 8)));
}

// DAY, MONTH and YEAR: the number in characters [from, from + n) of the
// date text; a blank date gives 0.
void date_part(Slot *s, int from, int n) {
    char text[8];
    date_text(*s, text);
    set_number(s, c4atod(text + from, static_cast<int16_t>(n)));
}

}  // namespace

void e4true(Slot *s) {
    if (e4return_len(s, 2) < 0) return;
    set_logical(s, 1);
}

void e4false(Slot *s) {
    if (e4return_len(s, 2) < 0) return;
    set_logical(s, 0);
}

void e4not(Slot *s) {
    set_logical(s, truth(s[0]) ? 0 : 1);
}

void e4and(Slot *s) {
    set_logical(s, truth(s[0]) && truth(s[1]) ? 1 : 0);
}

void e4or(Slot *s) {
    set_logical(s, truth(s[0]) || truth(s[1]) ? 1 : 0);
}

void e4power(Slot *s) {
    if (e4return_len(s, 8) < 0) return;
    set_number(s, std::pow(num(s[0]), num(s[1])));
}

void e4add(Slot *s) {
    const int16_t type = (s[0].type == 'd' || s[1].type == 'd') ? 'd' : 'N';
    set_number(s, num(s[0]) + num(s[1]), type);
}

void e4sub(Slot *s) {
    const int16_t type = s[0].type == s[1].type ? 'N' : 'd';
    set_number(s, num(s[0]) - num(s[1]), type);
}

void e4multiply(Slot *s) {
    set_number(s, num(s[0]) * num(s[1]));
}

void e4divide(Slot *s) {
    set_number(s, num(s[0]) / num(s[1]));
}

// The two values lie back to back already.
void e4concatenate(Slot *s) {
    set_text(s, static_cast<int16_t>(s[0].len + s[1].len));
}

// The first value without its trailing blanks, the second, then the removed
// blanks as spaces.
void e4concat_two(Slot *s) {
    int16_t kept = s[0].len;
    while (kept > 0 && (s[0].ptr[kept - 1] == ' ' || s[0].ptr[kept - 1] == '\0')) --kept;
    const int16_t removed = static_cast<int16_t>(s[0].len - kept);
    std::memmove(s[0].ptr + kept, s[1].ptr, static_cast<size_t>(s[1].len));
    std::memset(s[0].ptr + kept + s[1].len, ' ', static_cast<size_t>(removed));
    set_text(s, static_cast<int16_t>(s[0].len + s[1].len));
}

void e4equal(Slot *s) {
    set_logical(s, compare(s) == 0 ? 1 : 0);
}
void e4not_equal(Slot *s) {
    set_logical(s, static_cast<int16_t>(compare(s)));
}
void e4greater(Slot *s) {
    set_logical(s, compare(s) > 0 ? 1 : 0);
}
void e4less(Slot *s) {
    set_logical(s, compare(s) < 0 ? 1 : 0);
}
void e4greater_eq(Slot *s) {
    set_logical(s, compare(s) >= 0 ? 1 : 0);
}
void e4less_eq(Slot *s) {
    set_logical(s, compare(s) <= 0 ? 1 : 0);
}

// Whether the first value occurs in the second; the empty value occurs in
// every value.
void e4contain(Slot *s) {
    if (e4return_len(s, 2) < 0) return;
    const int16_t n = s[0].len;
    const int16_t m = s[1].len;
    int16_t found = n == 0 ? 1 : 0;
    for (int i = 0; !found && i + n <= m; ++i) {
        if (std::memcmp(s[1].ptr + i, s[0].ptr, static_cast<size_t>(n)) == 0) found = 1;
    }
    set_logical(s, found);
}

namespace {

// The first 8 characters of a character value, blank-padded, terminated.
void first_eight(const Slot &s, char *out9) {
    std::memset(out9, ' ', 8);
    out9[8] = '\0';
    std::memcpy(out9, s.ptr, static_cast<size_t>(std::clamp<int16_t>(s.len, 0, 8)));
}

// The day number of "CCYYMMDD" text as the slot's value; a text that is no
// valid date (a blank one included) fails the slot with 515.
void set_day(Slot *s, const char *date) {
    double day = kBlankDate;
    if (c4dt_julian(date, &day) != 0) {
        s->len = -1;
        u4error(515, eval_state().source);
        return;
    }
    set_number(s, day, 'd');
}

}  // namespace

void e4stod(Slot *s) {
    if (e4return_len(s, 8) < 0) return;
    char text[9];
    first_eight(*s, text);
    set_day(s, text);
}

void e4ctod(Slot *s) {
    if (e4return_len(s, 8) < 0) return;
    // The picture is read by position: a short text reads as blanks there.
    char text[9];
    first_eight(*s, text);
    char digits[9];
    std::memcpy(digits, c4dt_unformat(text, "MM/DD/YY"), 8);
    digits[8] = '\0';
    set_day(s, digits);
}

void e4dtos(Slot *s) {
    if (s->type == 'd') {
        day_text_of(num(*s), s->ptr);
        set_text(s, 8);
        return;
    }
    set_text(s, s->len);
}

void e4dtoc(Slot *s) {
    char text[9];
    date_text(*s, text);
    text[8] = '\0';
    const char *formatted = c4dt_format(text, "MM/DD/YY");
    std::memcpy(s->ptr, formatted, 8);
    set_text(s, 8);
}

void e4date(Slot *s) {
    if (e4return_len(s, 8) < 0) return;
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char text[48];
    std::snprintf(text, sizeof text, "%04d%02d%02d", (local.tm_year + 1900) % 10000,
                  local.tm_mon + 1, local.tm_mday);
    set_number(s, day_number_of(text, 8), 'd');
}

void e4time(Slot *s) {
    if (e4return_len(s, 8) < 0) return;
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char text[48];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour % 100, local.tm_min % 100,
                  local.tm_sec % 100);
    std::memcpy(s->ptr, text, 8);
    set_text(s, 8);
}

void e4day(Slot *s) {
    date_part(s, 6, 2);
}
void e4month(Slot *s) {
    date_part(s, 4, 2);
}
void e4year(Slot *s) {
    date_part(s, 0, 4);
}

namespace {

// The table of DELETED(), DEL() and RECNO(): the one current when the
// expression was parsed.  When it is no longer open the slot fails with 500.
D4TABLE *expression_table(Slot *s) {
    D4TABLE *table = table_slot(eval_state().table);
    if (table == nullptr || table->record == nullptr) {
        s->len = -1;
        u4error(500, eval_state().source);
        return nullptr;
    }
    return table;
}

}  // namespace

void e4deleted(Slot *s) {
    if (e4return_len(s, 2) < 0) return;
    D4TABLE *table = expression_table(s);
    if (table == nullptr) return;
    set_logical(s, table->record[0] == '*' ? 1 : 0);
}

void e4del(Slot *s) {
    if (e4return_len(s, 2) < 0) return;
    D4TABLE *table = expression_table(s);
    if (table == nullptr) return;
    s->ptr[0] = table->record[0];
    set_text(s, 1);
}

void e4recno(Slot *s) {
    if (e4return_len(s, 8) < 0) return;
    D4TABLE *table = expression_table(s);
    if (table == nullptr) return;
    set_number(s, static_cast<double>(table->record_number));
}

void e4reccount(Slot *s) {
    if (e4return_len(s, 8) < 0) return;
    const int16_t reference = eval_state().table;
    if (table_slot(reference) == nullptr) {
        s->len = -1;
        u4error(500, eval_state().source);
        return;
    }
    const int16_t previous = d4select(reference);
    const int32_t count = d4reccount();
    d4select(previous);
    if (count < 0) {
        s->len = -1;
        return;
    }
    set_number(s, static_cast<double>(count));
}

// The chosen value moves to the result place with its type and length.
void e4iif(Slot *s) {
    const Slot &chosen = truth(s[0]) ? s[1] : s[2];
    std::memmove(s->ptr, chosen.ptr, static_cast<size_t>(chosen.len));
    s->type = chosen.type;
    s->len = chosen.len;
}

void e4str(Slot *s) {
    const double value = num(s[0]);
    const int16_t length = count_of(num(s[1]));
    const int16_t decimals = count_of(num(s[2]));
    if (length < 0) {
        s->len = -1;
        return;
    }
    if (e4return_len(s, length) < 0) return;
    // The formatter writes at most 128 characters; a longer result is
    // right-justified behind blanks.
    const int16_t width = std::min<int16_t>(length, 128);
    const char *text = c4dtoa(value, width, decimals);
    std::memset(s->ptr, ' ', static_cast<size_t>(length - width));
    std::memcpy(s->ptr + (length - width), text, static_cast<size_t>(width));
    set_text(s, length);
}

// The room needed is the length of the result; the requested count may run
// far past the value (the default count of a two-argument SUBSTR is 32767).
void e4substr(Slot *s) {
    int16_t start = count_of(num(s[1]));
    const int16_t count = count_of(num(s[2]));
    if (count < 0) {
        s->len = -1;
        return;
    }
    if (start < 1) start = 1;
    int16_t n = 0;
    if (start <= s[0].len) n = std::min<int16_t>(count, static_cast<int16_t>(s[0].len - start + 1));
    if (e4return_len(s, n) < 0) return;
    std::memmove(s->ptr, s->ptr + start - 1, static_cast<size_t>(n));
    set_text(s, n);
}

void e4left(Slot *s) {
    const int16_t count = count_of(num(s[1]));
    if (count < 0) {
        s->len = -1;
        return;
    }
    if (e4return_len(s, count) < 0) return;
    set_text(s, std::min(count, s[0].len));
}

// The start is (length - count) truncated, at least 0, and at most the
// truncated count is taken from there; a negative count gives nothing.
void e4right(Slot *s) {
    const double count = num(s[1]);
    const int16_t length = s[0].len;
    int16_t n = 0;
    int16_t start = 0;
    if (count >= 0 || std::isnan(count)) {
        start = std::max<int16_t>(count_of(static_cast<double>(length) - count), 0);
        start = std::min(start, length);
        n = std::min<int16_t>(std::max<int16_t>(count_of(count), 0),
                              static_cast<int16_t>(length - start));
    }
    if (e4return_len(s, count_of(count)) < 0) return;
    std::memmove(s->ptr, s->ptr + start, static_cast<size_t>(n));
    set_text(s, n);
}

void e4trim(Slot *s) {
    int16_t n = s->len;
    while (n > 0 && s->ptr[n - 1] == ' ') --n;
    set_text(s, n);
}

void e4upper(Slot *s) {
    if (e4return_len(s, s->len + 1) < 0) return;
    for (int i = 0; i < s->len; ++i) {
        const char c = s->ptr[i];
        if (c >= 'a' && c <= 'z') s->ptr[i] = static_cast<char>(c - 'a' + 'A');
    }
    set_text(s, s->len);
}

void e4descend(Slot *s) {
    if (e4return_len(s, s->len + 1) < 0) return;
    for (int i = 0; i < s->len; ++i)
        s->ptr[i] = static_cast<char>(255 - static_cast<uint8_t>(s->ptr[i]));
    set_text(s, s->len);
}

void e4space(Slot *s) {
    const int16_t count = count_of(num(s[0]));
    if (count < 0) {
        s->len = -1;
        return;
    }
    if (e4return_len(s, count) < 0) return;
    std::memset(s->ptr, ' ', static_cast<size_t>(count));
    set_text(s, count);
}

void e4len(Slot *s) {
    if (e4return_len(s, 8) < 0) return;
    set_number(s, static_cast<double>(s->len));
}

void e4val(Slot *s) {
    if (e4return_len(s, 8) < 0) return;
    set_number(s, c4atod(s->ptr, s->len));
}

// Five characters: the first two of the upper-cased value as they are (a
// NUL stands for a character the value does not have), then the codes of
// the consonants that follow, "0" where no code came.
void e4soundex(Slot *s) {
    if (e4return_len(s, 5) < 0) return;
    static const char kCodes[27] = "01230120022455012623010202";
    char result[5] = {'0', '0', '0', '0', '0'};
    auto letter = [s](int i) {
        const char c = i < s->len ? s->ptr[i] : '\0';
        return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    };
    result[0] = letter(0);
    result[1] = letter(1);
    int k = 2;
    for (int i = 2; i < s->len && k < 5; ++i) {
        const char c = letter(i);
        if (c < 'A' || c > 'Z') continue;
        const char code = kCodes[c - 'A'];
        if (code != '0') result[k++] = code;
    }
    std::memcpy(s->ptr, result, 5);
    set_text(s, 5);
}

}  // namespace kv::expr
