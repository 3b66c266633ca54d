// Benchmarks of the engine frame: pool entries, file opens by name in either
// case, byte-range locks and the sequential reader and writer.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kvengine.h"

namespace {

namespace fs = std::filesystem;

// A scratch directory that is the working directory while it lives.
struct Scratch {
    fs::path dir, old;
    Scratch() {
        char templ[] = "/tmp/kvbench-XXXXXX";
        dir = mkdtemp(templ);
        old = fs::current_path();
        fs::current_path(dir);
    }
    ~Scratch() {
        fs::current_path(old);
        fs::remove_all(dir);
    }
};

void pool_get_free(benchmark::State &state) {
    char *pool = nullptr;
    h4create(&pool, 64, 32, 16);
    int16_t list = h4get(&pool, -1);
    for (auto _ : state) {
        int16_t entry = h4get(&pool, list);
        benchmark::DoNotOptimize(entry);
        h4free(&pool, entry);
    }
    h4free_memory(pool - 8);
}
BENCHMARK(pool_get_free);

// Opens a file among `range(0)` others by its stored name and by another case.
void open_by_name(benchmark::State &state) {
    Scratch scratch;
    for (int k = 0; k < state.range(0); ++k)
        std::fclose(std::fopen(("table" + std::to_string(k) + ".dbf").c_str(), "w"));
    const char *name = state.range(1) ? "TABLE7.DBF" : "table7.dbf";
    for (auto _ : state) {
        int16_t handle = u4open(name, 0);
        u4close(handle);
    }
    state.SetLabel(state.range(1) ? "other case" : "exact");
}
BENCHMARK(open_by_name)->Args({10, 0})->Args({10, 1})->Args({500, 0})->Args({500, 1});

void lock_unlock(benchmark::State &state) {
    Scratch scratch;
    int16_t handle = u4open("LOCK.DAT", 2);
    for (auto _ : state) {
        u4lock(handle, 1000000000, 1, 0);
        u4unlock(handle, 1000000000, 1);
    }
    u4close(handle);
}
BENCHMARK(lock_unlock);

// Writes and reads 16 MiB in records of 100 bytes through a buffer of range(0).
void sequential_io(benchmark::State &state) {
    Scratch scratch;
    constexpr int32_t kTotal = 16 << 20;
    constexpr uint16_t kRecord = 100;
    std::vector<char> buffer(static_cast<size_t>(state.range(0))), record(kRecord, 'r');
    int16_t handle = u4open("SEQ.DAT", 2);
    for (auto _ : state) {
        u4write_init(handle, buffer.data(), static_cast<uint16_t>(state.range(0)), 0);
        for (int32_t at = 0; at + kRecord <= kTotal; at += kRecord) u4write(record.data(), kRecord);
        u4write_flush();
        u4read_init(handle, buffer.data(), static_cast<uint16_t>(state.range(0)), 0);
        for (int32_t at = 0; at + kRecord <= kTotal; at += kRecord) u4read(record.data(), kRecord);
    }
    state.SetBytesProcessed(state.iterations() * 2 * int64_t{kTotal});
    u4close(handle);
}
BENCHMARK(sequential_io)->Arg(1024)->Arg(16384)->Arg(64512)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
