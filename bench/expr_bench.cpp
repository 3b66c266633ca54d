// Benchmarks of the expression engine: parsing, and evaluation per record of
// a typical filter and a typical index key over a table of 1,000 records.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kv_fixtures.h"
#include "kvengine.h"

namespace {

const char *kFilter = "UPPER(NAME) = 'SMITH' .AND. QTY > 10";
const char *kKey = "DTOS(DATE) + STR(AMOUNT, 10, 2)";
constexpr int kRecords = 1000;

void quiet(int16_t, const char *, const char *, void *) {}

// BENCH.DBF: NAME C20, QTY N5, DATE D, AMOUNT N10.2; every fourth record
// is a Smith.
class Table {
  public:
    Table() {
        char templ[] = "/tmp/kvbench-XXXXXX";
        if (mkdtemp(templ) == nullptr) abort();
        dir_ = templ;
        u4error_set_handler(quiet, nullptr);
        kvfixture::Table table;
        table.fields = {
            {"NAME", 'C', 20}, {"QTY", 'N', 5}, {"DATE", 'D', 8}, {"AMOUNT", 'N', 10, 2}};
        table.month = table.day = 1;
        for (int r = 1; r <= kRecords; ++r) {
            char record[64];
            std::snprintf(record, sizeof record, " %-20s%5d%04d%02d%02d%10.2f",
                          r % 4 == 0 ? "Smith" : "Jones", r % 50, 1990 + r % 30, 1 + r % 12,
                          1 + r % 28, r * 1.25 - 300);
            table.records.push_back(record);
        }
        const std::string name = dir_ + "/BENCH.DBF";
        kvfixture::write_file(name, kvfixture::dbf_bytes(table));
        reference_ = d4use(name.c_str());
        if (reference_ < 0 || d4go(1) != 0) abort();
    }
    ~Table() {
        d4close_all();
        std::remove((dir_ + "/BENCH.DBF").c_str());
        rmdir(dir_.c_str());
    }

  private:
    std::string dir_;
    int16_t reference_ = -1;
};

Table &table() {
    static Table t;
    return t;
}

void BM_Parse(benchmark::State &state, const char *text) {
    table();
    for (auto _ : state) {
        char *compiled = nullptr;
        if (e4parse(text, &compiled) < 0) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(compiled);
        h4free_memory(compiled);
    }
}
BENCHMARK_CAPTURE(BM_Parse, filter, kFilter);
BENCHMARK_CAPTURE(BM_Parse, key, kKey);

// Evaluation on the current record only.
void BM_Eval(benchmark::State &state, const char *text, bool key) {
    table();
    d4go(4);
    char *compiled = nullptr;
    if (e4parse(text, &compiled) < 0) {
        state.SkipWithError("parse failed");
        return;
    }
    for (auto _ : state) {
        char *r = key ? e4string(compiled) : e4vary(compiled);
        benchmark::DoNotOptimize(r);
    }
    h4free_memory(compiled);
}
BENCHMARK_CAPTURE(BM_Eval, filter, kFilter, false);
BENCHMARK_CAPTURE(BM_Eval, key, kKey, true);

// A pass over all records in record order, one evaluation per record: the
// figure per item includes reading the record.
void BM_Scan(benchmark::State &state, const char *text, bool key) {
    table();
    char *compiled = nullptr;
    if (e4parse(text, &compiled) < 0) {
        state.SkipWithError("parse failed");
        return;
    }
    int64_t hits = 0;
    for (auto _ : state) {
        for (int16_t rc = d4top(); rc == 0; rc = d4skip(1)) {
            char *r = key ? e4string(compiled) : e4vary(compiled);
            if (!key && r != nullptr && r[0] != 0) ++hits;
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.counters["hits"] = static_cast<double>(hits / state.iterations());
    h4free_memory(compiled);
}
BENCHMARK_CAPTURE(BM_Scan, filter, kFilter, false);
BENCHMARK_CAPTURE(BM_Scan, key, kKey, true);

}  // namespace

BENCHMARK_MAIN();
