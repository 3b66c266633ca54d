// Qualifying records and the walks of a data window, over the engine's
// current table and its selected index.
#include "windows/record_walk.h"

#include <cstring>

#include "kvengine.h"
#include "core/app_state.h"

namespace kv::app {

namespace cursor {

namespace {
// The records the window logic has read, for the benchmarks and tests that
// count them.
struct ReadCount {
    int64_t records = 0;
};

int64_t &records() {
    return app().part<ReadCount>().records;
}

// Results 0, 1 and 2 count as one read; 3 and negative results leave the count as it was. A skip
// over several records still adds only one.
int16_t counted(int16_t rc) {
    if (rc == 0 || rc == 1 || rc == 2) ++records();
    return rc;
}
}  // namespace

int16_t go(int32_t record) {
    // A row may name a record that another program has since removed; the
    // window never reads past the table's end.
    if (record <= 0 || record > d4reccount()) return 3;
    return counted(d4go(record));
}

int16_t skip(int32_t count) {
    return counted(d4skip(count));
}
int16_t top() {
    return counted(d4top());
}
int16_t bottom() {
    return counted(d4bottom());
}
int16_t seek(const std::string &text) {
    return counted(d4seek_str(text.c_str()));
}

int64_t records_read() {
    return records();
}
void reset_count() {
    records() = 0;
}

}  // namespace cursor

RecordConditions::~RecordConditions() {
    release(filter_);
    release(begin_);
    release(end_);
}

void RecordConditions::release(Condition &c) {
    if (c.code) h4free_memory(c.code);
    c.code = nullptr;
}

// Parses again only when the text differs from the last one tried. A text that failed to parse is
// remembered through `tried`, so repeated follow() calls don't parse it, or report it, again.
void RecordConditions::compile(Condition &c, const std::string &text) {
    if (c.tried && c.text == text) return;
    release(c);
    c.text = text;
    c.tried = true;
    if (text.empty()) return;
    char *code = nullptr;
    // On failure the code stays null: an absent filter lets records pass, while an absent begin or
    // end condition is never reached.
    if (e4parse(text.c_str(), &code) >= 0) c.code = code;
}

void RecordConditions::follow(const WindowState &state) {
    compile(filter_, state.filter_expr);
    compile(begin_, state.bof_expr);
    compile(end_, state.eof_expr);
}

bool RecordConditions::is_true(Condition &c) {
    if (!c.code) return false;
    const char *result = e4vary(c.code);
    // A result that is not logical counts as false, so a filter yielding a number or text rejects
    // every record instead of being ignored.
    if (!result || e4type() != 'L') return false;
    int16_t value = 0;
    std::memcpy(&value, result, sizeof value);
    return value != 0;
}

bool RecordConditions::passes_filter() {
    return !filter_.code || is_true(filter_);
}

bool RecordConditions::qualifies() {
    return (show_deleted_ || d4deleted() == 0) && passes_filter();
}

bool RecordConditions::begin_reached() {
    return is_true(begin_);
}

bool RecordConditions::end_reached() {
    return is_true(end_);
}

RecordWalk::RecordWalk(const WindowState &state, RecordConditions &conditions)
    : state_(state), conditions_(conditions) {}

bool RecordWalk::stopped_forward() {
    // The position is tested first, so the end condition is not evaluated when there is no current
    // record.
    return d4eof() || d4recno() <= 0 || conditions_.end_reached();
}

bool RecordWalk::forward(bool include_current) {
    const bool scoped = state_.scope_len > 0;
    if (include_current) {
        if (stopped_forward()) return false;
        if (conditions_.qualifies()) return true;
    }
    for (;;) {
        // Tested before the skip, so the bottom record itself can still be returned but nothing
        // after it.
        if (scoped && d4recno() == state_.bottom_recno) return false;
        if (cursor::skip(1) != 0) return false;
        // The end condition comes before the filter: a record that meets it ends the walk even if
        // it would qualify.
        if (conditions_.end_reached()) return false;
        if (conditions_.qualifies()) return true;
    }
}

bool RecordWalk::backward() {
    const bool scoped = state_.scope_len > 0;
    for (;;) {
        if (scoped && d4recno() == state_.top_recno) return false;
        if (cursor::skip(-1) != 0) return false;
        if (conditions_.begin_reached()) return false;
        if (conditions_.qualifies()) return true;
    }
}

// Leaves the table on the last qualifying record reached, or on the starting record if none was
// passed. With n = 5 and two qualifying records above, it returns 2 and stands on the second.
int RecordWalk::back_over(int n) {
    int passed = 0;
    int32_t last = d4recno();
    while (passed < n) {
        if (!backward()) {
            // The failed backward() may have stopped on a record that does not qualify, so the
            // position is restored.
            cursor::go(last);
            break;
        }
        last = d4recno();
        ++passed;
    }
    return passed;
}

std::string current_key(int16_t index) {
    if (index < 0) return {};
    const char *key = i4eval(index);
    if (!key) return {};
    // The copy ends at the first zero byte or after 338 bytes, so a key without a terminator is
    // not read beyond that.
    return std::string(key, strnlen(key, 338));
}

}  // namespace kv::app
