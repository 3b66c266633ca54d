// Column statistics over a data window's records, through the statistics
// library that kvdb stats uses too.
#include "analysis/column_statistics.h"

#include <algorithm>

#include "analysis/window_records.h"
#include "column_stats.h"
#include "core/app_state.h"
#include "core/text.h"
#include "kvengine.h"

namespace kv::app {

namespace {

// The window's field columns: a view's field columns in its order (its
// expression columns have no field to count), else every field.
std::vector<stats::Column> window_columns(const WindowState &s) {
    std::vector<std::string> names;
    for (const ViewColumn &c : s.view_columns)
        if (c.kind == 'F') names.push_back(trim_right(c.content));
    if (!s.view_columns.empty() && names.empty()) return {};
    std::vector<stats::Column> columns;
    for (const stats::Column &c : stats::columns_of_current_table())
        if (names.empty() || std::find(names.begin(), names.end(), c.name) != names.end())
            columns.push_back(c);
    if (names.empty()) return columns;
    // In the view's order.
    std::vector<stats::Column> ordered;
    for (const std::string &n : names)
        for (const stats::Column &c : columns)
            if (c.name == n) ordered.push_back(c);
    return ordered;
}

}  // namespace

std::string WindowStatistics::text() const {
    return stats::format_table(figures, records);
}

std::optional<WindowStatistics> window_statistics(DataWindow &window) {
    WindowRecords records(window, "Column statistics");
    WindowState *s = records.state();
    if (!s) return std::nullopt;
    const std::vector<stats::Column> columns = window_columns(*s);
    if (columns.empty()) return std::nullopt;
    stats::Collector collector(columns);
    platform().set_cursor(CursorKind::wait);
    const bool complete = stats::collect(
        collector, [&](bool first) { return records.next(first); },
        [&](int64_t done) { return records.tick(done); });
    platform().set_cursor(CursorKind::arrow);
    if (!complete || records.cancelled()) return std::nullopt;
    const TextCodec &codec = records.codec();
    return WindowStatistics{
        collector.figures([&](std::string_view bytes) { return codec.decode(bytes); }),
        collector.records()};
}

void StatisticsFlow::start(DialogSurface &surface) {
    surface.set_text(kIdTitle, title_);
    surface.set_text(dlg371::text, text_);
}

void StatisticsFlow::notify(DialogSurface &surface, int control, Notify what) {
    if (what != Notify::clicked) return;
    if (control == dlg371::copy) platform().set_clipboard_text(text_);
    if (control == dlg371::ok || control == kIdCancel) surface.end(control);
}

bool column_statistics_command(CommandContext &context) {
    if (!context.data_window) return false;
    DataWindow &window = *context.data_window;
    std::optional<WindowStatistics> figures = window_statistics(window);
    if (!figures) return false;
    WindowState *s = app().windows.lock(window.id());
    const std::string title =
        "Column Statistics - " + (s ? trim_right(s->title) : std::string("Korvane"));
    StatisticsFlow flow(title, figures->text());
    run_dialog(window.id(), flow);
    window.select_own();
    return false;
}

}  // namespace kv::app
