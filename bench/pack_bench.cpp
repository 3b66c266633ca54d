// Pack, zap and an index built again over its file: 200,000 records of 69
// bytes with one index, every third record deleted (pack) or the middle
// half removed (zap).  The table and index are put back from copies before
// each run, outside the timing.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "kvengine.h"

namespace {

// Times three maintenance operations on one table that is built once and then reused. The scratch
// object creates the table and index and keeps untouched copies of both; before each timed
// operation the copies are written back and the files opened again. The operations work on
// whatever table is open in the engine and use relative names, so the scratch directory has to
// stay the working directory throughout.
constexpr int32_t kRecords = 200000;

struct Scratch {
    std::filesystem::path dir;
    Scratch() {
        char templ[] = "/tmp/kvbench-pack-XXXXXX";
        if (mkdtemp(templ) == nullptr) std::abort();
        dir = templ;
        std::filesystem::current_path(dir);
        D4FIELD fields[2] = {};
        std::strcpy(fields[0].name, "ID");
        fields[0].type = 'C';
        fields[0].width = 8;
        std::strcpy(fields[1].name, "PAD");
        fields[1].type = 'C';
        fields[1].width = 60;
        if (d4create("PACKED", 2, fields, 0) < 0) std::abort();
        for (int32_t i = 1; i <= kRecords; ++i) {
            char id[16];
            // 7919 shares no factor with 200000, so the IDs are all different and run from 0 to
            // 199999 in scattered order: record 1 gets 00007919, record 200000 gets 00000000. The
            // largest product, 1,583,800,000, still fits 32 bits.
            std::snprintf(id, sizeof id, "%08d", (i * 7919) % kRecords);
            d4blank();
            f4r_str(f4ref("ID"), id);
            f4r_str(f4ref("PAD"), "padding that makes the record long");
            // The first byte of the record is its deletion mark. It is set after d4blank and
            // before the append, and marks 66,666 records.
            if (i % 3 == 0) f4record()[0] = '*';
            if (d4append_records(f4record(), 1, 0) != 0) std::abort();
        }
        // Everything is closed before the files are copied, so the copies are taken from finished
        // files.
        if (i4index("PACKED", "ID", 0, 0) < 0 || d4close_all() != 0) std::abort();
        std::filesystem::copy_file("PACKED.DBF", "ORIGINAL.DBF");
        std::filesystem::copy_file("PACKED.NTX", "ORIGINAL.NTX");
    }
    ~Scratch() {
        d4close_all();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // The table and index as made, in the files' own inodes.
    void restore() {
        // Closes the files the previous run left open before their contents are replaced.
        d4close_all();
        std::filesystem::copy_file("ORIGINAL.DBF", "PACKED.DBF",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file("ORIGINAL.NTX", "PACKED.NTX",
                                   std::filesystem::copy_options::overwrite_existing);
        if (d4use("PACKED") < 0 || i4open("PACKED") < 0) std::abort();
    }
};

Scratch &scratch() {
    static Scratch s;
    return s;
}

void run(benchmark::State &state, int what) {
    Scratch &s = scratch();
    for (auto _ : state) {
        state.PauseTiming();
        s.restore();
        state.ResumeTiming();
        // The zap takes out records 50000 to 150000.
        int16_t rc = what == 0   ? d4pack()
                     : what == 1 ? d4zap(kRecords / 4, 3 * kRecords / 4)
                                 : (i4index("PACKED", "ID", 0, 0) >= 0 ? 0 : -1);
        if (rc != 0) state.SkipWithError("failed");
    }
    state.counters["records"] = kRecords;
}

void pack(benchmark::State &state) {
    run(state, 0);
}
void zap(benchmark::State &state) {
    run(state, 1);
}
void index_again(benchmark::State &state) {
    run(state, 2);
}

}  // namespace

BENCHMARK(pack)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(zap)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(index_again)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_MAIN();
