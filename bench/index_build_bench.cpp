// Index build of 100,000 and 500,000 records with the default shared work
// area, over a character key and a numeric key; reports the sort's plan.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kvengine.h"
#include "sort_internal.h"

namespace {

// A scratch directory (also the working directory, where spool files go)
// that lives as long as the benchmark program.
struct Scratch {
    std::filesystem::path dir;
    Scratch() {
        char templ[] = "/tmp/kvbench-XXXXXX";
        if (mkdtemp(templ) == nullptr) std::abort();
        dir = templ;
        std::filesystem::current_path(dir);
    }
    ~Scratch() {
        // Tables are closed before their directory is deleted, and the error_code form keeps a
        // failed removal from throwing out of the destructor.
        d4close_all();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// Built on the first call and destroyed at program exit, so a table written for one benchmark is
// found again by the next one of the same size.
Scratch &scratch() {
    static Scratch s;
    return s;
}

// Opens (creating it on first use) a table of `records` random records:
// NAME C(10), QTY N(10,2).
int16_t open_table(int32_t records) {
    scratch();
    const std::string name = "B" + std::to_string(records);
    d4close_all();
    if (!std::filesystem::exists(name + ".DBF")) {
        D4FIELD fields[2] = {};
        std::strcpy(fields[0].name, "NAME");
        fields[0].type = 'C';
        fields[0].width = 10;
        std::strcpy(fields[1].name, "QTY");
        fields[1].type = 'N';
        fields[1].width = 10;
        fields[1].decimals = 2;
        if (d4create(name.c_str(), 2, fields, 0) < 0) return -1;
        D4TABLE *table = d4ptr();
        // Read before d4close, because the slot describes an open table; two fields give 32 * 2 +
        // 33 = 97 bytes.
        const int32_t header = table->header.header_length;
        d4close();
        std::vector<char> bytes;
        {
            std::ifstream in(name + ".DBF", std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        bytes.resize(static_cast<size_t>(header));
        // Seeding with the record count gives the same records for the same size in every program
        // run.
        std::mt19937 random(static_cast<unsigned>(records));
        char record[32];
        for (int32_t r = 0; r < records; ++r) {
            char key[11];
            for (int i = 0; i < 10; ++i) key[i] = static_cast<char>('A' + random() % 26);
            key[10] = '\0';
            // Whole cents from -10000000 to 9999999 give -100000.00 to 99999.99; the lowest value
            // fills all 10 characters of QTY.
            double qty = (static_cast<double>(random() % 20000000) - 10000000) / 100.0;
            // A blank deletion flag, 10 key characters and 10 for the number make the 21 bytes
            // appended below, without the NUL.
            std::snprintf(record, sizeof record, " %s%10.2f", key, qty);
            bytes.insert(bytes.end(), record, record + 21);
        }
        bytes.push_back(0x1A);
        // The stream closes at the end of this block, so the whole file is written before d4use
        // opens it.
        std::ofstream out(name + ".DBF", std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    return d4use(name.c_str());
}

void build(benchmark::State &state, const char *expression) {
    const int32_t records = static_cast<int32_t>(state.range(0));
    if (open_table(records) < 0) {
        state.SkipWithError("table could not be made");
        return;
    }
    for (auto _ : state) {
        // Safety 0 lets each pass replace the index file left by the one before; the close below
        // is timed as well.
        int16_t index = i4index("BENCH", expression, 0, 0);
        if (index < 0) {
            state.SkipWithError("i4index failed");
            return;
        }
        i4close(index);
    }
    state.counters["plan"] = kv::sort_last_plan();
    // The library multiplies by the iterations and divides by the time: 5 builds of 100,000 in one
    // second show 500,000 records/s.
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(records),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}

void BM_BuildCharacterKey(benchmark::State &state) {
    build(state, "NAME");
}
void BM_BuildNumericKey(benchmark::State &state) {
    build(state, "QTY");
}

BENCHMARK(BM_BuildCharacterKey)->Arg(100000)->Arg(500000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildNumericKey)->Arg(100000)->Arg(500000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
