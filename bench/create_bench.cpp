// Throughput of appending, packing and zapping a table of customer-sized
// records, with the default shared work area and with none at all.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "kvengine.h"

namespace {

// A fresh directory per benchmark run, removed afterwards.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char templ[] = "/tmp/kvbench-XXXXXX";
        path = mkdtemp(templ);
    }
    ~ScratchDir() {
        // The tables are closed before their files are deleted. Passing an error code keeps
        // remove_all from throwing, which in a destructor would end the program.
        d4close_all();
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string table() const { return (path / "BENCH").string(); }
};

int16_t create_table(const std::string &name) {
    // Zeroed first, so decimals stay 0 where none are set. The widths add up to 40 + 30 + 12 + 8 =
    // 90 characters of data per record.
    D4FIELD fields[4] = {};
    std::strcpy(fields[0].name, "NAME");
    fields[0].type = 'C';
    fields[0].width = 40;
    std::strcpy(fields[1].name, "CITY");
    fields[1].type = 'C';
    fields[1].width = 30;
    std::strcpy(fields[2].name, "AMOUNT");
    fields[2].type = 'N';
    fields[2].width = 12;
    fields[2].decimals = 2;
    std::strcpy(fields[3].name, "SINCE");
    fields[3].type = 'D';
    fields[3].width = 8;
    return d4create(name.c_str(), 4, fields, 0);
}

void fill(int32_t count, bool delete_every_other) {
    const F4REF name = f4ref("NAME"), amount = f4ref("AMOUNT");
    for (int32_t i = 0; i < count; ++i) {
        d4blank();
        f4r_str(name, "Customer name of typical length");
        f4r_double(amount, i * 1.25);
        // The first byte of a record is its delete mark. Odd values of i are marked, so 100000
        // records leave 50000 after a pack.
        if (delete_every_other && i % 2 == 1) f4record()[0] = '*';
        d4append();
    }
    d4unlock(-1);
}

void BM_Append(benchmark::State &state) {
    const int32_t count = static_cast<int32_t>(state.range(0));
    ScratchDir dir;
    // Creating the table is part of the time measured here, unlike in the two benchmarks below.
    for (auto _ : state) {
        create_table(dir.table());
        fill(count, false);
        benchmark::DoNotOptimize(d4reccount());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_Append)->Arg(10000)->Unit(benchmark::kMillisecond);

// range(0): records; range(1): 1 with the default work area, 0 without one.
void BM_PackHalfDeleted(benchmark::State &state) {
    const int32_t count = static_cast<int32_t>(state.range(0));
    // Set before any table is created; the call at the end puts the default back for the
    // benchmarks that run afterwards.
    d4buf_init(state.range(1) ? 64512 : 0, 0, 65536);
    ScratchDir dir;
    for (auto _ : state) {
        state.PauseTiming();
        create_table(dir.table());
        fill(count, true);
        state.ResumeTiming();
        if (d4pack() != 0) state.SkipWithError("pack failed");
    }
    // Counts the records before the pack, deleted ones included.
    state.SetItemsProcessed(state.iterations() * count);
    d4buf_init(64512, 0, 65536);
}
BENCHMARK(BM_PackHalfDeleted)->Args({100000, 1})->Args({100000, 0})->Unit(benchmark::kMillisecond);

void BM_ZapFirstHalf(benchmark::State &state) {
    const int32_t count = static_cast<int32_t>(state.range(0));
    ScratchDir dir;
    for (auto _ : state) {
        state.PauseTiming();
        create_table(dir.table());
        fill(count, false);
        state.ResumeTiming();
        // For 100000 records the range is 1 to 50000.
        if (d4zap(1, count / 2) != 0) state.SkipWithError("zap failed");
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ZapFirstHalf)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
