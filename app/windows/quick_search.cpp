// Quick-key search: typed letters and digits are collected and sought in
// the window's index, after a prefix of the current key when the window's
// quick key asks for one.  And the key interpolation that stands a scroll
// range of 5000 for an indexed table of any size.
#include <algorithm>
#include <cctype>
#include <ctime>

#include "kvengine.h"
#include "platform/text_codec.h"
#include "core/app_state.h"
#include "core/open_table.h"
#include "core/status_bars.h"
#include "windows/column_sort.h"
#include "windows/record_walk.h"
#include "windows/data_window.h"

namespace kv::app {

namespace {

std::string upper(std::string text) {
    if (!text.empty()) u4upper(text.data());
    return text;
}

bool searchable(unsigned char c, const std::string &table) {
    if (c == '-' || c == '&') return true;
    if (c < 0x80) return std::isalnum(c) != 0;
    return is_letter_or_digit(TextCodec(table_codepage(table)).decode_char(c));
}

// A key's first n characters read as a number in base 100, the character
// codes being the digits.
int64_t base100(const std::string &text, size_t n) {
    int64_t value = 0;
    for (size_t i = 0; i < n; ++i)
        value = value * 100 + (i < text.size() ? static_cast<unsigned char>(text[i]) : ' ');
    return value;
}

}  // namespace

void DataWindow::character(unsigned char c) {
    const HandlerScope scope = own();
    WindowState *s = state();
    if (!s || !browsing_ || s->quick_mode == 0 || s->index_ref < 0) return;
    // A window that shows no record (start record -1) has nothing to seek in.
    if (s->top_recno <= 0) return;
    quick_search(*s, c);
}

bool DataWindow::quick_search(WindowState &s, unsigned char c) {
    select_own();
    const int32_t before = d4recno();
    s.last_action = kMovedByCharacter;
    std::string &typed = app().quick_search.typed;
    int32_t found = 0;
    if (!searchable(c, s.win_table_name)) {
        if (c == '\b' && !typed.empty()) typed.pop_back();
    } else {
        const std::string key = current_key(s.index_ref);
        const size_t wanted = s.quick_mode > 1 ? static_cast<size_t>(s.quick_mode - 1) : 0;
        app().quick_search.prefix = key.substr(0, std::min({wanted, key.size(), kQuickPrefixLimit}));
        const std::string &prefix = app().quick_search.prefix;
        const size_t length = key.size() - prefix.size();
        if (typed.size() < length && typed.size() < kQuickSearchLimit) {
            app().quick_search.codepage = table_codepage(s.win_table_name);
            typed.push_back(static_cast<char>(c));
            typed = upper(typed);
            // No key continuing the typed text (2: only a greater key, 3: none
            // at all) is a miss, and so is a key of which the window shows no
            // record: the first keys of the text may belong to records that
            // the filter leaves out, so the search walks on to the first
            // record the window shows while the key still continues the text.
            // A window sorted descending holds its keys complemented.
            const std::string wanted = prefix + sort_key_text(sort_.get(), typed);
            const int16_t rc = cursor::seek(wanted);
            bool hit = rc >= 0 && rc < 2 && d4eof() == 0 && !conditions_.begin_reached();
            if (hit && !conditions_.qualifies()) {
                RecordWalk walk(s, conditions_);
                hit = false;
                while (!hit && cursor::skip(1) == 0 && d4eof() == 0 && !walk.stopped_forward() &&
                       current_key(s.index_ref).compare(0, wanted.size(), wanted) == 0)
                    hit = conditions_.qualifies();
            }
            if (!hit || conditions_.end_reached()) {
                platform().beep();
                typed.pop_back();
                cursor::go(before);
                d4unlock(-1);
                return false;
            }
            found = d4recno();
            typed = sort_typed_text(sort_.get(),
                                    current_key(s.index_ref).substr(prefix.size(), typed.size()));
            start_record_ = found;
            const size_t page =
                std::min(s.rows.size(), static_cast<size_t>(std::max<int>(s.page_rows, 1)));
            size_t row = std::string::npos;
            for (size_t i = 0; i < page; ++i)
                if (s.rows[i].record == found) row = i;
            if (row != std::string::npos) {
                select_row(row);
            } else if (found == s.top_recno) {
                thumb_position(0);
            } else if (found == s.bottom_recno) {
                thumb_position(s.vscroll_max);
            } else {
                int32_t q;
                if (s.vscroll_max < kScrollLimit) {
                    q = index_steps_to_top(s, found);
                } else {
                    const int32_t per_step = std::max<int32_t>(1, s.record_count / kScrollLimit);
                    cursor::go(found);
                    q = key_interpolation(1) / per_step;
                }
                // A record that is not the top one never lands on position 0,
                // which would show the top instead of it.
                thumb_position(std::clamp<int32_t>(q, 1, s.vscroll_max));
            }
        }
    }
    // A tick while a quick-search text exists shows the text, not a time.
    if (!app().quick_search.empty()) bars().clock_tick(0, 0, 0);
    cursor::go(found > 0 ? found : before);
    d4unlock(-1);
    return found > 0;
}

int32_t DataWindow::index_steps_to_top(WindowState &s, int32_t record) {
    platform().set_cursor(CursorKind::wait);
    cursor::go(record);
    int32_t steps = 0;
    while (d4recno() != s.top_recno && cursor::skip(-1) == 0) ++steps;
    platform().set_cursor(CursorKind::arrow);
    return steps;
}

int32_t DataWindow::key_interpolation(int direction) {
    const HandlerScope scope = own();
    WindowState *s = state();
    if (!s || s->index_ref < 0) return d4recno();
    if (s->key_prefix_len == 0) {
        const int32_t before = d4recno();
        cursor::top();
        const std::string first = upper(current_key(s->index_ref));
        const size_t n = std::min<size_t>(4, first.size());
        s->key_first_prefix = first.substr(0, n);
        s->key_prefix_bias =
            n > 0 && static_cast<unsigned char>(s->key_first_prefix[0]) < 'A' ? 7 : 0;
        s->key_prefix_len = static_cast<int16_t>(n);
        cursor::bottom();
        std::string last = upper(current_key(s->index_ref)).substr(0, n);
        last.resize(n, ' ');
        s->key_last_prefix = last;
        cursor::go(before);
        if (n == 0) return d4recno();
    }
    const size_t n = static_cast<size_t>(s->key_prefix_len);
    const std::string &first = s->key_first_prefix, &last = s->key_last_prefix;
    if (direction == 1) {
        const std::string key = upper(current_key(s->index_ref));
        const int64_t l = base100(last, n), f = base100(first, n), k = base100(key, n);
        int64_t m = 1;
        for (size_t i = 1; i < n; ++i) m *= 100;
        // When the first and last keys agree in their leading characters,
        // the later characters tell the records apart.
        while (m > 1 && (l - f) / m == 0) m /= 100;
        const int64_t span = (l - f) / m;
        if (span <= 0) return 0;
        const int64_t offset = std::max<int64_t>(0, (k - f) / m);
        return static_cast<int32_t>(
            std::min<int64_t>(s->record_count, s->record_count / span * offset));
    }
    const int32_t before = d4recno();
    const int p = s->vscroll_pos;
    std::string text(n, ' ');
    for (size_t i = 0; i < n; ++i) {
        const int lc = static_cast<unsigned char>(last[i]),
                  fc = static_cast<unsigned char>(first[i]);
        const int d = std::abs(lc - fc);
        int c = fc;
        if (d != 0) {
            c = std::min(lc, fc) + p * d / kScrollLimit;
            if (s->key_prefix_bias != 0) c += p * s->key_prefix_bias / kScrollLimit;
        }
        text[i] = static_cast<char>(std::clamp(c, 1, 255));
    }
    const int16_t rc = cursor::seek(upper(text));
    if (rc < 0 || rc == 3) cursor::go(before);
    return d4recno();
}

}  // namespace kv::app
