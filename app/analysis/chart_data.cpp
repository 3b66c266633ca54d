// The series of a data window's chart: one walk over the window's records,
// aggregated into at most a few thousand points or a few dozen bars.
#include "analysis/chart_data.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>

#include "analysis/window_records.h"
#include "core/app_state.h"
#include "core/table_scope.h"
#include "kvengine.h"

namespace kv::app {

namespace {

// Turns the records a data window shows into chart data that is ready to draw. compute_chart
// checks the request against the fields of the window's table, then walks the records once and
// collects a series, totals per period or histogram counts, depending on the kind of chart. After
// the walk it condenses what it collected into bars or points, with titles and a note. The helpers
// read the engine's current record, so the window's table must be selected while they run. A
// cancelled walk yields no chart.
const stats::Column *find_field(const std::vector<stats::Column> &fields, const std::string &name) {
    for (const stats::Column &c : fields)
        if (c.name == name) return &c;
    return nullptr;
}

bool is_number(const stats::Column &c) {
    return c.type == 'N' || c.type == 'F';
}

// The view points into the engine's record buffer and owns nothing. Text that must outlive the
// current record has to be copied, as period_key and the text histogram do.
std::string_view field_bytes(const stats::Column &c) {
    return std::string_view(f4record() + c.offset, static_cast<size_t>(c.width));
}

// A number or date field's value of the current record as a double (dates:
// days since 1970); false for a blank.
bool plotted_value(const stats::Column &c, double &out) {
    if (is_number(c)) {
        stats::Scaled n;
        if (!stats::parse_number(field_bytes(c), n)) return false;
        // The parsed number is an integer with a count of decimals: a value of 1250 with scale 2
        // becomes 12.5.
        out = static_cast<double>(n.value) / std::pow(10.0, n.scale);
        return true;
    }
    int64_t days;
    // Types other than numbers and dates fall through to false, so a caller can't tell them from a
    // blank. compute_chart therefore checks the field's type before the walk.
    if (c.type == 'D' && stats::date_days(field_bytes(c), days)) {
        out = static_cast<double>(days);
        return true;
    }
    return false;
}

// Cuts the key out of a stored date by position: "20240315" gives "2024-03-15", "2024-03" or
// "2024". The parts have a fixed width and run from year to day, so the text order of the keys is
// their date order, which the map of periods relies on. The caller has already passed the date
// through date_days.
std::string period_key(std::string_view date, Period period) {
    switch (period) {
        case Period::year:
            return std::string(date.substr(0, 4));
        case Period::month:
            return std::string(date.substr(0, 4)) + "-" + std::string(date.substr(4, 2));
        case Period::day:
            break;
    }
    return std::string(date.substr(0, 4)) + "-" + std::string(date.substr(4, 2)) + "-" +
           std::string(date.substr(6, 2));
}

// The months or years from the first key to the last, none left out.
std::vector<std::string> continuous_keys(const std::string &first, const std::string &last,
                                         Period period) {
    // Counts up from the first key in the same format as period_key, so the results can be looked
    // up among the collected periods. From "2023-11" to "2024-02" it gives 2023-11, 2023-12,
    // 2024-01 and 2024-02. The first key must not be later than the last.
    std::vector<std::string> keys;
    int year = std::stoi(first.substr(0, 4));
    int month = period == Period::month ? std::stoi(first.substr(5, 2)) : 1;
    char text[16];
    for (;;) {
        if (period == Period::year)
            std::snprintf(text, sizeof text, "%04d", year);
        else
            std::snprintf(text, sizeof text, "%04d-%02d", year, month);
        keys.push_back(text);
        // Comparing as text works because the numbers are zero-padded. The size limit ends the
        // loop even if the last key is not reached.
        if (keys.back() >= last || keys.size() > 100000) break;
        // For years the first test already holds, so the month stays at 1 and the year advances on
        // each pass. For months the year advances after December.
        if (period == Period::year || ++month > 12) {
            month = 1;
            ++year;
        }
    }
    return keys;
}

const char *period_name(Period p) {
    return p == Period::day ? "day" : p == Period::month ? "month" : "year";
}

}  // namespace

// Hands over the window's id through a service that the user interface installs, which keeps this
// code free of widgets. Until the service is set, the command does nothing.
Changed chart_command(CommandContext &context) {
    if (context.data_window && app().services.chart_window_opener)
        app().services.chart_window_opener(context.data_window->id());
    return Changed::nothing;
}

// Reads whichever table is current, so callers select the window's table with a TableScope first.
// The columns are returned as copies and stay usable after the scope ends.
std::vector<stats::Column> chart_fields() {
    std::vector<stats::Column> out;
    for (const stats::Column &c : stats::columns_of_current_table())
        if (std::strchr("NFDCL", c.type)) out.push_back(c);
    return out;
}

// The request is checked in full before the first record is read. An empty result with an empty
// error means that the window has no state or that the walk was cancelled; a request that does not
// fit sets the error text.
std::optional<ChartData> compute_chart(DataWindow &window, const ChartRequest &request,
                                       std::string &error) {
    WindowState *s = window.state();
    if (!s) return std::nullopt;
    const TableScope scope(s->table_ref, s->index_ref);
    // value and date below point into this vector, so it must stay alive and unchanged until the
    // chart is finished.
    const std::vector<stats::Column> fields = chart_fields();
    const stats::Column *value = find_field(fields, request.value_field);
    const stats::Column *date = find_field(fields, request.date_field);
    ChartData chart;
    const bool per_period = request.kind == ChartKind::per_period;
    if (per_period && (!date || date->type != 'D')) {
        error = "Choose a date field for the periods.";
        return std::nullopt;
    }
    // Counting records per period is the one request that needs no value field. Past this point
    // value can be null in that case alone.
    if (!value && !(per_period && request.count)) {
        error = "Choose a field to chart.";
        return std::nullopt;
    }
    // Against the order, numbers and dates pass; a sum per period takes numbers only, since adding
    // up dates means nothing. A histogram accepts any of the chart fields, and a count ignores the
    // value field's type.
    if (value && (request.kind == ChartKind::by_order || (per_period && !request.count)) &&
        !is_number(*value) && !(request.kind == ChartKind::by_order && value->type == 'D')) {
        error = request.kind == ChartKind::by_order
                    ? "Only a number or date field can be charted against the order."
                    : "Only a number field can be summed.";
        return std::nullopt;
    }

    WindowRecords records(window, "Chart");
    const TextCodec &codec = records.codec();
    int64_t seen = 0;
    std::vector<double> series;                         // by_order
    std::vector<int64_t> ranks;                         // by_order: rank of each value
    // Ordered by key, so the first and last entries are the earliest and latest period.
    std::map<std::string, std::pair<double, int64_t>> periods;  // key: sum, count
    std::unordered_map<std::string, int64_t> text_counts;       // histogram of text
    std::vector<double> histogram_values;
    // Text and logical fields are counted by distinct value; numbers and dates are sorted into
    // classes of equal width instead.
    const bool text_histogram =
        request.kind == ChartKind::histogram && value && !is_number(*value) && value->type != 'D';

    for (bool more = records.next(true); more; more = records.next(false)) {
        // Counts records with blank values too, so it serves both as the position in the window's
        // order and as the total in the notes.
        ++seen;
        double v = 0;
        switch (request.kind) {
            case ChartKind::by_order:
                if (plotted_value(*value, v)) {
                    series.push_back(v);
                    // Keeping the rank beside the value lets skipped blanks show as gaps: if the
                    // second of three records is blank, the values stand at 1 and 3.
                    ranks.push_back(seen);
                }
                break;
            case ChartKind::per_period: {
                int64_t days;
                const std::string_view d = field_bytes(*date);
                // Leaves the switch, not the loop: a record without a valid date joins no period
                // but is still counted in seen.
                if (!stats::date_days(d, days)) break;
                // The slot is created before the value is looked at, so a period whose values are
                // all blank still appears, with a sum of 0.
                auto &slot = periods[period_key(d, request.period)];
                if (request.count) {
                    ++slot.second;
                } else if (plotted_value(*value, v)) {
                    slot.first += v;
                    ++slot.second;
                }
                break;
            }
            case ChartKind::histogram:
                if (text_histogram) {
                    // Padding is trimmed so that equal texts share one count. A field of nothing
                    // but padding ends up under the empty key, which is labelled "(blank)" later.
                    std::string_view b = field_bytes(*value);
                    while (!b.empty() && (b.back() == ' ' || b.back() == '\0')) b.remove_suffix(1);
                    ++text_counts[std::string(b)];
                } else if (plotted_value(*value, v)) {
                    histogram_values.push_back(v);
                }
                break;
        }
        // Progress is reported once per kTickRecords records. When tick returns false the loop
        // ends early, and the check after it discards the partial result if the walk was
        // cancelled.
        if (seen % stats::kTickRecords == 0 && !records.tick(seen)) break;
    }
    if (records.cancelled()) return std::nullopt;
    chart.records = seen;
    const std::string value_name = value ? value->name : std::string();

    switch (request.kind) {
        case ChartKind::by_order: {
            chart.bars = false;
            chart.y_dates = value->type == 'D';
            chart.title = value_name + " in the window's order";
            chart.x_title = "Record in order";
            chart.y_title = value_name;
            const size_t n = series.size();
            // Rounds the run length up so that the limit holds: 2,000 values give runs of 1, while
            // 4,500 give (4500 + 1999) / 2000 = 3 and thus 1,500 points. The minimum of 1 keeps
            // the loop's step above zero.
            const size_t run = std::max<size_t>(1, (n + kMaxPoints - 1) / kMaxPoints);
            for (size_t at = 0; at < n; at += run) {
                const size_t end = std::min(n, at + run);
                double sum = 0;
                for (size_t i = at; i < end; ++i) sum += series[i];
                // The point stands at the rank of the run's first value. The last run may be
                // shorter, so the sum is divided by its real length.
                chart.points.push_back({static_cast<double>(ranks[at]),
                                        sum / static_cast<double>(end - at)});
            }
            chart.note = run > 1 ? "Each point: the mean of " + stats::grouped(static_cast<int64_t>(run)) +
                                       " records in order (" + stats::grouped(static_cast<int64_t>(n)) +
                                       " values)"
                                 : stats::grouped(static_cast<int64_t>(n)) + " values";
            break;
        }
        case ChartKind::per_period: {
            chart.title = (request.count ? std::string("Records") : value_name) + " per " +
                          period_name(request.period) + " of " + date->name;
            chart.x_title = date->name;
            chart.y_title = request.count ? "Records" : "Sum of " + value_name;
            std::vector<std::string> keys;
            // Empty months and years are filled in so that the axis has no hidden gaps. Days are
            // not filled in: just the days found in the records appear.
            if (!periods.empty() && request.period != Period::day)
                keys = continuous_keys(periods.begin()->first, periods.rbegin()->first,
                                       request.period);
            else
                for (const auto &p : periods) keys.push_back(p.first);
            // Looks up with find because a filled-in key has no entry; it counts as 0 and the map
            // stays as it is.
            auto amount = [&](const std::string &key) {
                auto it = periods.find(key);
                if (it == periods.end()) return 0.0;
                return request.count ? static_cast<double>(it->second.second) : it->second.first;
            };
            // Up to 60 periods are drawn as bars, so five years of months still fit. From 61 on
            // they become points on a date axis.
            if (keys.size() <= kMaxBars) {
                for (const std::string &k : keys) {
                    chart.labels.push_back(k);
                    chart.values.push_back(amount(k));
                }
            } else {
                chart.bars = false;
                chart.x_dates = true;
                for (const std::string &k : keys) {
                    // Completes the key to a stored date at the start of its period: "2024"
                    // becomes "20240101" and "2024-03" becomes "20240301". The key's length tells
                    // which parts it has.
                    std::string stored = k.substr(0, 4) + (k.size() > 4 ? k.substr(5, 2) : "01") +
                                         (k.size() > 7 ? k.substr(8, 2) : "01");
                    int64_t days;
                    if (stats::date_days(stored, days))
                        chart.points.push_back({static_cast<double>(days), amount(k)});
                }
            }
            chart.note = stats::grouped(seen) + " records in " + stats::grouped(static_cast<int64_t>(keys.size())) +
                         " " + period_name(request.period) + (keys.size() == 1 ? "" : "s");
            break;
        }
        case ChartKind::histogram: {
            chart.title = "Histogram of " + value_name;
            chart.x_title = value_name;
            chart.y_title = "Records";
            if (text_histogram) {
                std::vector<std::pair<std::string, int64_t>> counts(text_counts.begin(),
                                                                    text_counts.end());
                // The most frequent values come first. Ties are settled by the text itself,
                // because the hash map's own order is unspecified and could change which values
                // make the cut.
                std::sort(counts.begin(), counts.end(), [](const auto &a, const auto &b) {
                    return a.second != b.second ? a.second > b.second : a.first < b.first;
                });
                int64_t others = 0;
                for (size_t i = 0; i < counts.size(); ++i) {
                    if (i >= kHistogramValues) {
                        others += counts[i].second;
                        continue;
                    }
                    chart.labels.push_back(counts[i].first.empty() ? "(blank)"
                                                                   : codec.decode(counts[i].first));
                    chart.values.push_back(static_cast<double>(counts[i].second));
                }
                // others is above zero only when there are more than kHistogramValues distinct
                // values, so the subtraction below can't wrap around.
                if (others > 0) {
                    chart.labels.push_back(
                        "(" + stats::grouped(static_cast<int64_t>(counts.size() - kHistogramValues)) +
                        " other values)");
                    chart.values.push_back(static_cast<double>(others));
                }
                chart.note = stats::grouped(seen) + " records, the " +
                             stats::grouped(static_cast<int64_t>(std::min(counts.size(), kHistogramValues))) +
                             " most frequent values";
                break;
            }
            if (histogram_values.empty()) {
                chart.note = "No values";
                break;
            }
            const auto [lo_it, hi_it] =
                std::minmax_element(histogram_values.begin(), histogram_values.end());
            const double lo = *lo_it, hi = *hi_it;
            const bool dates = value->type == 'D';
            // Dates in whole days; numbers in the field's decimals.
            const double step = hi > lo ? (hi - lo) / kHistogramBins : 1.0;
            std::vector<int64_t> bins(hi > lo ? kHistogramBins : 1, 0);
            for (double v : histogram_values) {
                size_t b = hi > lo ? static_cast<size_t>((v - lo) / step) : 0;
                // The highest value falls just past the end: (100 - 0) / 5 is 20, while the last
                // index is 19. It is counted in the last class.
                if (b >= bins.size()) b = bins.size() - 1;
                ++bins[b];
            }
            auto label = [&](double v) {
                // A class edge can fall within a day. Rounding down gives the day it lies in, also
                // before 1970, where a plain cast would round the negative number up.
                if (dates) return stats::iso_date(stats::days_date(static_cast<int64_t>(std::floor(v))));
                char text[64];
                std::snprintf(text, sizeof text, "%.*f", std::clamp(value->decimals, 0, 6), v);
                return std::string(text);
            };
            for (size_t b = 0; b < bins.size(); ++b) {
                // A bar is labelled with the lower edge of its class.
                chart.labels.push_back(label(lo + step * static_cast<double>(b)));
                chart.values.push_back(static_cast<double>(bins[b]));
            }
            chart.note = stats::grouped(static_cast<int64_t>(histogram_values.size())) + " values in " +
                         std::to_string(bins.size()) + " classes from " + label(lo) + " to " +
                         label(hi);
            break;
        }
    }
    return chart;
}

}  // namespace kv::app
