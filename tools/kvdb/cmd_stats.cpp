// The stats subcommand: the column statistics of a table's live records
// (those a filter selects), through the statistics library the program
// uses too.
#include <cstdio>

#include "column_stats.h"
#include "kvdb.h"

namespace kvdb {

namespace {

// Checks the options, collects figures over the live records that pass the filter, and writes them
// as a table or JSON. The table must be selected before its columns are looked up, its records
// counted or the scan begun, since those calls work on the current table. Output is formatted only
// after the scan, so a failed read prints no partial figures.
std::vector<std::string> field_list(const std::optional<std::string> &list) {
    std::vector<std::string> names;
    if (!list) return names;
    size_t start = 0;
    // The test is <= so that a trailing comma is caught: in "A,B," start reaches 4, the size, and
    // the empty last name is refused. After "A,B" start is 4 and the size 3, so the loop ends.
    while (start <= list->size()) {
        size_t comma = list->find(',', start);
        if (comma == std::string::npos) comma = list->size();
        std::string name = trim(std::string_view(*list).substr(start, comma - start));
        start = comma + 1;
        if (name.empty()) usage_error("--fields: an empty field name");
        names.push_back(name);
    }
    return names;
}

}  // namespace

int cmd_stats(const Args &args) {
    const std::string format = args.value("format").value_or("table");
    if (format != "table" && format != "json") usage_error("--format must be table or json");
    const std::vector<std::string> names = field_list(args.value("fields"));

    Table table = open_table(args.positional[0], true);
    d4select(table.ref);
    std::string unknown;
    std::vector<kv::stats::Column> columns = kv::stats::columns_of_current_table(names, &unknown);
    if (!unknown.empty()) fail("--fields: the table has no field " + unknown);

    std::optional<Filter> filter;
    if (auto text = args.value("filter")) filter.emplace(*text);

    kv::stats::Collector collector(columns);
    const int32_t count = d4reccount();
    check(count, "counting the records");
    Progress progress("stats", count);
    // Deleted records are left out, as a data window leaves them out.
    auto next = [&](bool first) {
        // Each call stops at one record that counts: the first starts at the top, later ones a
        // step further on, and the loop skips deleted records before the filter is asked.
        for (int16_t rc = first ? d4top() : d4skip(1);; rc = d4skip(1)) {
            check(rc, "reading the records");
            if (rc != 0) return false;
            if (d4deleted() == 1) continue;
            if (filter && !filter->matches()) continue;
            return true;
        }
    };
    kv::stats::collect(collector, next, [&](int64_t) {
        // Progress goes by record number, since the total includes the records left out.
        progress.update(d4recno());
        return true;
    });
    progress.finish();

    const auto figures = collector.figures([](std::string_view s) { return as_utf8(s); });
    const std::string out = format == "json"
                                ? kv::stats::format_json(figures, collector.records())
                                : kv::stats::format_table(figures, collector.records());
    std::fwrite(out.data(), 1, out.size(), stdout);
    return kExitOk;
}

}  // namespace kvdb
