// Texts of the two bars; the widgets that paint them ask here what to show.
#include "core/status_bars.h"

#include <cstdio>
#include <ctime>

#include "kvengine.h"
#include "core/app_state.h"

namespace kv::app {

// Keeps the texts of the message bar and the clock bar and asks an attached surface to repaint
// them. The clock bar doubles as the quick-search display, so the application's quick-search text
// decides which of the two is shown. The single StatusBars object lives in the application state.
StatusBars &bars() {
    return app().part<StatusBars>();
}

bool StatusBars::set_message(const std::string &text) {
    message_ = text;
    // The comparison is with the text last painted, not last set, so a text whose paint has not
    // yet happened requests a repaint again.
    if (message_ == painted_) return false;
    if (surface_) surface_->repaint_message_bar();
    return true;
}

void StatusBars::clock_tick(int hours, int minutes, int seconds) {
    if (app().quick_search.empty()) clock_ = clock_text(hours, minutes, seconds);
    if (surface_) surface_->repaint_clock_bar();
}

std::string StatusBars::clock_display() const {
    return app().quick_search.empty() ? clock_ : app().quick_search_text();
}

void StatusBars::reset() {
    message_ = " ";
    painted_.clear();
    clock_ = "HH:MM:SS";
}

void clear_quick_search() {
    // This must precede the tick, which leaves the clock text alone while a quick search is
    // present.
    app().quick_search.clear();
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    bars().clock_tick(local.tm_hour, local.tm_min, local.tm_sec);
}

std::string clock_text(int hours, int minutes, int seconds) {
    auto two = [](int v) {
        char b[16];
        std::snprintf(b, sizeof b, v > 9 ? "%d" : "0%d", v);
        return std::string(b);
    };
    return two(hours) + ":" + two(minutes) + ":" + two(seconds);
}

std::string status_line_text(const WindowState &state, const RowEntry &row) {
    const int16_t previous = d4select(state.table_ref);
    const int32_t count = d4reccount();
    // The caller's table is selected again, since the count could only be read from the current
    // table.
    d4select(previous);
    char buffer[160];
    // A line longer than 159 bytes is truncated to fit the buffer.
    std::snprintf(buffer, sizeof buffer, "%s%s%s%s%s%li%s%li%s", "Database  ",
                  state.win_table_name.c_str(), "   Index  ", state.win_index_name.c_str(),
                  "   Record ", static_cast<long>(row.record), " of ", static_cast<long>(count),
                  "          ");
    return buffer;
}

void show_status_line(const WindowState &state, const RowEntry &row) {
    if (row.selected) bars().set_message(status_line_text(state, row));
}

}  // namespace kv::app
