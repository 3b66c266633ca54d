// Benchmarks of the table routines: open and close, reads by record number,
// a full skip scan, record writes and record locks, on a 10,000-record table.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "kvengine.h"

namespace {

namespace fs = std::filesystem;
constexpr int32_t kRecords = 10000;

// A scratch directory holding one table of kRecords records.
struct Table {
    fs::path dir, old;
    std::string name;
    Table() {
        char templ[] = "/tmp/kvbench-XXXXXX";
        dir = mkdtemp(templ);
        old = fs::current_path();
        fs::current_path(dir);
        name = (dir / "BENCH.DBF").string();
        D4FIELD fields[2] = {};
        std::strcpy(fields[0].name, "NAME");
        fields[0].type = 'C';
        fields[0].width = 40;
        std::strcpy(fields[1].name, "AMOUNT");
        fields[1].type = 'N';
        fields[1].width = 10;
        fields[1].decimals = 2;
        d4create(name.c_str(), 2, fields, 0);
        for (int32_t r = 1; r <= kRecords; ++r) {
            d4blank();
            std::memset(d4ptr()->record + 1, 'a' + r % 26, 40);
            d4append();
        }
        d4close_all();
    }
    ~Table() {
        d4close_all();
        fs::current_path(old);
        fs::remove_all(dir);
    }
};

void open_close(benchmark::State &state) {
    Table t;
    for (auto _ : state) {
        d4use(t.name.c_str());
        d4close();
    }
}
BENCHMARK(open_close);

void go_random(benchmark::State &state) {
    Table t;
    d4use(t.name.c_str());
    d4lock_code(state.range(0));
    uint32_t seed = 1;
    for (auto _ : state) {
        seed = seed * 1103515245u + 12345u;
        benchmark::DoNotOptimize(d4go(1 + static_cast<int32_t>(seed % kRecords)));
    }
    d4lock_code(1);
}
BENCHMARK(go_random)->Arg(1)->Arg(0);

void skip_scan(benchmark::State &state) {
    Table t;
    d4use(t.name.c_str());
    d4lock(-1, 1);
    for (auto _ : state) {
        int32_t n = 0;
        for (int16_t rc = d4top(); rc == 0; rc = d4skip(1)) ++n;
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(skip_scan)->Unit(benchmark::kMillisecond);

void write_record(benchmark::State &state) {
    Table t;
    d4use(t.name.c_str());
    d4go(500);
    for (auto _ : state) benchmark::DoNotOptimize(d4write(500));
}
BENCHMARK(write_record);

void lock_unlock_record(benchmark::State &state) {
    Table t;
    d4use(t.name.c_str());
    for (auto _ : state) {
        d4lock(77, 0);
        d4unlock(77);
    }
}
BENCHMARK(lock_unlock_record);

}  // namespace

// One append after the last record (the record, its end mark and the
// header's record count, written at once so that a program that trusts the
// header sees the record even if this one is killed), under the append lock
// taken once; the table is cut back now and then so that it stays small.
void append_record(benchmark::State &state) {
    Table t;
    d4use(t.name.c_str());
    d4lock(0, 1);
    int64_t appended = 0;
    for (auto _ : state) {
        d4blank();
        d4append();
        if (++appended % 100000 == 0) {
            state.PauseTiming();
            d4zap(kRecords + 1, d4reccount());
            d4lock(0, 1);
            state.ResumeTiming();
        }
    }
    d4close();
}
BENCHMARK(append_record);

// What the header's count adds to an append: one positioned 4-byte write at
// offset 4 of the table file, timed alone on the same file.
void header_count_write(benchmark::State &state) {
    Table t;
    const int fd = ::open(t.name.c_str(), O_RDWR);
    uint32_t count = kRecords;
    for (auto _ : state) {
        ++count;
        benchmark::DoNotOptimize(::pwrite(fd, &count, 4, 4));
    }
    ::close(fd);
}
BENCHMARK(header_count_write);

BENCHMARK_MAIN();
