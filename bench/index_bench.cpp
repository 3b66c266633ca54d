// Benchmarks of the index engine on a 20,000-key index over C(10): adding
// keys in random order, seeks, a full walk, key changes through record
// writes, and seeks with the page cache held to a few buffers.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "index_internal.h"
#include "kvengine.h"

namespace {

namespace fs = std::filesystem;
constexpr int32_t kKeys = 20000;

std::string key_of(int32_t n) {
    char text[16];
    std::snprintf(text, sizeof text, "K%09d", n * 7919 % 1000003);
    return text;
}

// An empty index file over CODE: the header page and an empty root leaf.
void write_empty_index(const char *file) {
    std::vector<uint8_t> b(2048, 0);
    auto put16 = [&](size_t at, int v) {
        b[at] = static_cast<uint8_t>(v);
        b[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    const int half = ((1020 / 20) - 1) / 2, max = 2 * half;
    put16(0, 6);
    b[5] = 4;  // root at 1024
    put16(12, 18);
    put16(14, 10);
    put16(18, max);
    put16(20, half);
    std::memcpy(&b[22], "CODE", 4);
    for (int i = 0; i <= max; ++i) put16(1024 + 2 + 2 * i, 2 * max + 4 + i * 18);
    FILE *f = std::fopen(file, "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

// A scratch directory with a table of kKeys records and its index filled
// through i4add in random order.
struct Fixture {
    fs::path dir, old;
    int16_t index = -1;
    std::vector<int32_t> order;
    Fixture() {
        char templ[] = "/tmp/kvbench-XXXXXX";
        dir = mkdtemp(templ);
        old = fs::current_path();
        fs::current_path(dir);
        D4FIELD fields[1] = {};
        std::strcpy(fields[0].name, "CODE");
        fields[0].type = 'C';
        fields[0].width = 10;
        d4create("codes", 1, fields, 0);
        for (int32_t r = 1; r <= kKeys; ++r) {
            d4blank();
            f4r_str(f4ref("CODE"), key_of(r).c_str());
            d4append();
        }
        d4unlock(-1);
        order.resize(kKeys);
        for (int32_t i = 0; i < kKeys; ++i) order[static_cast<size_t>(i)] = i + 1;
        std::shuffle(order.begin(), order.end(), std::mt19937(3));
    }
    void fresh_index() {
        if (index >= 0) i4close(index);
        write_empty_index("codes.ntx");
        index = i4open("codes");
    }
    void fill() {
        fresh_index();
        for (int32_t r : order) i4add(index, key_of(r).c_str(), r);
        i4unlock(index);
    }
    ~Fixture() {
        d4close_all();
        fs::current_path(old);
        fs::remove_all(dir);
    }
};

void BM_AddRandomOrder(benchmark::State &state) {
    Fixture f;
    for (auto _ : state) {
        state.PauseTiming();
        f.fresh_index();
        state.ResumeTiming();
        for (int32_t r : f.order) i4add(f.index, key_of(r).c_str(), r);
        i4unlock(f.index);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_AddRandomOrder)->Unit(benchmark::kMillisecond);

void seek_all(benchmark::State &state, int16_t cache_limit) {
    Fixture f;
    f.fill();
    kv::index_cache_limit(cache_limit);
    int32_t i = 0;
    for (auto _ : state) {
        int32_t r = f.order[static_cast<size_t>(i++ % kKeys)];
        benchmark::DoNotOptimize(i4seek(f.index, key_of(r).c_str()));
    }
    kv::index_cache_limit(0);
    state.SetItemsProcessed(state.iterations());
}
void BM_Seek(benchmark::State &state) {
    seek_all(state, 0);
}
void BM_SeekWithFourBuffers(benchmark::State &state) {
    seek_all(state, 4);
}
BENCHMARK(BM_Seek);
BENCHMARK(BM_SeekWithFourBuffers);

void BM_WalkAllKeys(benchmark::State &state) {
    Fixture f;
    f.fill();
    for (auto _ : state) {
        i4top(f.index);
        int32_t n = 1;
        while (i4skip(f.index, 1) == 1) ++n;
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_WalkAllKeys)->Unit(benchmark::kMillisecond);

// d4write of a record whose key changed: the old item out, the new one in.
void BM_WriteMovesKey(benchmark::State &state) {
    Fixture f;
    f.fill();
    int32_t i = 0;
    for (auto _ : state) {
        int32_t r = f.order[static_cast<size_t>(i++ % kKeys)];
        d4go(r);
        std::string k = key_of(r + kKeys * (i / kKeys + 1));
        f4r_str(f4ref("CODE"), k.c_str());
        d4write(r);
    }
    d4unlock(-1);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteMovesKey);

void BM_CheckIndex(benchmark::State &state) {
    Fixture f;
    f.fill();
    for (auto _ : state) benchmark::DoNotOptimize(i4check(f.index));
    d4unlock(-1);
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_CheckIndex)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
