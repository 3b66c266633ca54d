// Column statistics of a 1,000,000-record table in one pass (the kvstats
// library as kvdb stats and the program use it): text of few and of a
// million distinct values (the estimate past 100,000), numbers, dates and
// logicals.  Prints seconds per pass; the goal is under 2 s.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "column_stats.h"
#include "kvengine.h"

namespace {

namespace fs = std::filesystem;
constexpr int32_t kRecords = 1000000;

D4FIELD field(const char *name, char type, int16_t width, int16_t decimals = 0) {
    D4FIELD f{};
    // The descriptor starts zeroed and at most 10 characters are copied, so byte 10 of the name
    // stays NUL as D4FIELD requires.
    std::strncpy(f.name, name, sizeof f.name - 1);
    f.type = type;
    f.width = width;
    f.decimals = decimals;
    return f;
}

// A scratch directory with one table of kRecords records, made once.
struct BigTable {
    fs::path dir;
    std::string name;
    BigTable() {
        // mkdtemp overwrites the X's in place, so this must be a writable array.
        char templ[] = "/tmp/kvstats-bench-XXXXXX";
        dir = mkdtemp(templ);
        name = (dir / "ORDERS.DBF").string();
        const D4FIELD fields[] = {field("ORDNO", 'C', 8),      field("CITY", 'C', 14),
                                  field("AMOUNT", 'N', 10, 2), field("QTY", 'N', 4),
                                  field("ORDDATE", 'D', 8),    field("PAID", 'L', 1)};
        d4create(name.c_str(), 6, fields, 0);
        const int width = f4record_width();
        constexpr int32_t kChunk = 10000;
        std::vector<char> images(static_cast<size_t>(width) * kChunk);
        static const char *cities[] = {"LEEDS", "YORK", "PARIS", "LYON", "BERLIN", "KOELN", "ROMA"};
        // kRecords must stay a multiple of kChunk, since each pass appends a full chunk.
        for (int32_t done = 0; done < kRecords; done += kChunk) {
            for (int32_t i = 0; i < kChunk; ++i) {
                const int32_t r = done + i + 1;
                char *p = images.data() + static_cast<size_t>(width) * i;
                char text[64];
                // The pieces must add up to the record width: deletion flag 1 + 8 + 14 + 10 + 4 +
                // 8 + 1 = 46. Record 1 becomes O0000001, YORK, 79.19, 1, 19910202, T. The 64-bit
                // product is needed because 1,000,000 * 7919 exceeds 32 bits, and days stop at 28
                // so that every month is valid.
                std::snprintf(text, sizeof text, " O%07d%-14s%10.2f%4d%04d%02d%02d%c", r,
                              cities[r % 7], (int64_t(r) * 7919 % 1000000) / 100.0, r % 50,
                              1990 + r % 30, 1 + r % 12, 1 + r % 28, r % 3 ? 'T' : 'F');
                std::memcpy(p, text, static_cast<size_t>(width));
                if (r % 97 == 0) std::memset(p + 1 + 8 + 14, ' ', 10);  // blank amounts
            }
            // No index is open, so passing 0 for the keys leaves nothing to rebuild.
            d4append_records(images.data(), kChunk, 0);
        }
        d4close_all();
    }
    ~BigTable() {
        d4close_all();
        fs::remove_all(dir);
    }
};

BigTable &table() {
    // Built on the first call, before the timed loop starts, then shared by later calls and
    // removed at program exit.
    static BigTable t;
    return t;
}

void stats_one_million(benchmark::State &state) {
    BigTable &t = table();
    for (auto _ : state) {
        const int16_t ref = d4use(t.name.c_str());
        d4select(ref);
        kv::stats::Collector collector(kv::stats::columns_of_current_table());
        auto next = [](bool first) {
            // Any non-zero result ends the scan, a failure as well as the end of the table; the
            // record count check below exposes a scan cut short.
            for (int16_t rc = first ? d4top() : d4skip(1); rc == 0; rc = d4skip(1))
                if (d4deleted() != 1) return true;
            return false;
        };
        kv::stats::collect(collector, next, [](int64_t) { return true; });
        const auto figures = collector.figures([](std::string_view s) { return std::string(s); });
        benchmark::DoNotOptimize(figures.data());
        // ORDNO differs in every record, so its distinct count must come from the estimate.
        // SkipWithError does not leave the loop body, so d4close still runs.
        if (collector.records() != kRecords || !figures[0].distinct_estimated)
            state.SkipWithError("wrong figures");
        state.counters["records"] = static_cast<double>(collector.records());
        state.counters["ordno_distinct"] = static_cast<double>(figures[0].distinct);
        d4close();
    }
}
BENCHMARK(stats_one_million)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
