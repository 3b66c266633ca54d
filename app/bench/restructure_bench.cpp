// The restructure of a table with an index: 100,000 and 1,000,000 records
// of 60 bytes, one field widened, the index rebuilt.  Each run builds the
// table afresh (not timed) in $KV_BENCH_DIR (default /tmp/korvane-bench).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kvengine.h"
#include "tables/restructure.h"

namespace {

// Times kv::app::restructure_table on a STOCK table whose NAME field grows from 39 to 49
// characters while the STID index on ID is rebuilt. Restructure has make_table write the table
// with the clock paused, then resumes it for that one call. make_table ends with d4close_all, and
// a failure there or earlier stops the benchmark with an error instead of a time.
D4FIELD field(const char *name, char type, int width, int decimals = 0) {
    D4FIELD f{};
    std::strncpy(f.name, name, 10);
    f.type = type;
    f.width = static_cast<int16_t>(width);
    f.decimals = static_cast<int16_t>(decimals);
    return f;
}

// make_table deletes the returned directory with everything in it, so the fixed subdirectory keeps
// the other contents of $KV_BENCH_DIR out of reach.
std::string bench_dir() {
    const char *env = std::getenv("KV_BENCH_DIR");
    return std::string(env ? env : "/tmp/korvane-bench") + "/restructure";
}

bool make_table(const std::string &dir, int records) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const D4FIELD fields[3] = {field("ID", 'C', 10), field("NAME", 'C', 39), field("AMOUNT", 'N', 10, 2)};
    if (d4create((dir + "/STOCK.DBF").c_str(), 3, fields, 0) < 0) return false;
    // A record image is one leading byte, blank here, then the fields in order: 1 + 10 + 39 + 10 =
    // 60 bytes. The widths in the format string below must agree with the field list.
    const int width = 1 + 10 + 39 + 10;
    std::vector<char> images(static_cast<size_t>(width) * 10000);
    for (int done = 0; done < records;) {
        // Batches of at most 10,000 records keep the buffer at 600,000 bytes for either table
        // size.
        const int batch = std::min(10000, records - done);
        for (int k = 0; k < batch; ++k) {
            char *image = images.data() + static_cast<size_t>(k) * width;
            std::snprintf(image, static_cast<size_t>(width) + 1, " %010d%-39s%10.2f",
                          (done + k) * 7919 % records, "name", (done + k) * 0.5);
        }
        if (d4append_records(images.data(), batch, 0) != 0) return false;
        done += batch;
    }
    if (i4index((dir + "/STID.NTX").c_str(), "ID", 0, 0) < 0) return false;
    return d4close_all() == 0;
}

void Restructure(benchmark::State &state) {
    const int records = static_cast<int>(state.range(0));
    const std::string dir = bench_dir();
    const std::vector<D4FIELD> wider = {field("ID", 'C', 10), field("NAME", 'C', 49),
                                        field("AMOUNT", 'N', 10, 2)};
    for (auto _ : state) {
        state.PauseTiming();
        if (!make_table(dir, records)) {
            state.SkipWithError("table not made");
            return;
        }
        state.ResumeTiming();
        const kv::app::RestructureResult r =
            kv::app::restructure_table(dir, "STOCK", wider, {{"STID", "ID"}}, false);
        // An index left in `unindexed` ends the run even when `ok` is set, since the time would
        // not cover a finished rebuild.
        if (!r.ok || !r.unindexed.empty()) {
            state.SkipWithError(r.problem.c_str());
            return;
        }
    }
    state.counters["records"] = records;
    // The early returns skip this, so after a failure the files stay until make_table next clears
    // the directory.
    std::filesystem::remove_all(dir);
}
// The fixed count also bounds the untimed work, as every iteration builds its table anew.
BENCHMARK(Restructure)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
