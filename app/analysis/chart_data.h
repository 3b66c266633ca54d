// What a chart of a data window shows, computed from the records the
// window shows: a number or date column against the window's order, a
// number summed (or records counted) per day, month or year of a date
// column, or a histogram of one column.  Everything is aggregated before
// it is drawn: at most kMaxPoints points or kMaxBars bars, whatever the
// number of records.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "column_stats.h"
#include "core/commands.h"
#include "windows/data_window.h"

namespace kv::app {

constexpr size_t kMaxPoints = 2000;   // against the order: means of runs of records
constexpr size_t kMaxBars = 60;       // per period: more periods draw as a line
constexpr int kHistogramBins = 20;    // of numbers and dates
constexpr size_t kHistogramValues = 20;  // of text: the most frequent values

enum class ChartKind { by_order, per_period, histogram };
enum class Period { day, month, year };

struct ChartRequest {
    ChartKind kind = ChartKind::per_period;
    std::string value_field;  // by_order, histogram; per_period with sum
    std::string date_field;   // per_period
    Period period = Period::month;
    bool count = false;  // per_period: count records instead of summing
};

struct ChartData {
    // Bars: one label and value each.  Otherwise points (x, y).
    bool bars = true;
    std::vector<std::string> labels;  // UTF-8, decoded from the table's code page
    std::vector<double> values;
    std::vector<std::pair<double, double>> points;
    // Points whose x or y are dates count days since 1970-01-01.
    bool x_dates = false, y_dates = false;
    std::string title, x_title, y_title;
    std::string note;  // how the records were aggregated
    int64_t records = 0;
};

// The fields a chart may use: numbers, dates, text and logicals.
std::vector<stats::Column> chart_fields();  // of the current table

// Computes the chart; nothing when the user cancelled the walk, or with
// `error` set when the request does not fit the table.
std::optional<ChartData> compute_chart(DataWindow &window, const ChartRequest &request,
                                       std::string &error);

// The Chart command of a data window: opens its chart window.
Changed chart_command(CommandContext &context);

}  // namespace kv::app
