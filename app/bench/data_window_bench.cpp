// Data windows over a 500,000-record indexed table: opening a window, Page
// Down and thumb moves.  Each figure comes with the records the step read,
// which should stay near the rows the window shows, not the table's size.
//
// The table is made once in $KV_BENCH_DIR (default /tmp/korvane-bench) and
// reused by later runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kvengine.h"
#include "platform/scripted_platform.h"
#include "core/app_state.h"
#include "windows/data_window.h"
#include "windows/record_walk.h"
#include "windows/scripted_surface.h"

namespace {

using namespace kv::app;

constexpr int kRecords = 500000;

std::string bench_dir() {
    const char *env = std::getenv("KV_BENCH_DIR");
    return env ? env : "/tmp/korvane-bench";
}

D4FIELD field(const char *name, char type, int width, int decimals = 0) {
    D4FIELD f{};
    std::strncpy(f.name, name, 10);
    f.type = type;
    f.width = static_cast<int16_t>(width);
    f.decimals = static_cast<int16_t>(decimals);
    return f;
}

void put16(std::vector<unsigned char> &b, size_t at, int v) {
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
}

// An index file whose root is an empty leaf; the appends fill it.
bool write_empty_index(const std::string &path, const std::string &expression, int key_length) {
    const int half = ((1020 / (key_length + 10)) - 1) / 2, max = 2 * half;
    std::vector<unsigned char> b(2048, 0);
    put16(b, 0, 6);
    put16(b, 2, 1);
    put16(b, 4, 1024);
    put16(b, 12, key_length + 8);
    put16(b, 14, key_length);
    put16(b, 18, max);
    put16(b, 20, half);
    std::memcpy(&b[22], expression.c_str(), expression.size());
    for (int i = 0; i <= max; ++i) put16(b, 1024 + 2 + 2 * i, 2 * max + 4 + i * (key_length + 8));
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    return std::fclose(f) == 0 && ok;
}

bool make_table(const std::string &dir) {
    const std::string table = dir + "/BIG.DBF", index = dir + "/BIGNAME.NTX";
    if (std::filesystem::exists(table) && std::filesystem::exists(index)) return true;
    std::filesystem::create_directories(dir);
    std::fprintf(stderr, "making %d records in %s ...\n", kRecords, dir.c_str());
    const D4FIELD fields[] = {field("NAME", 'C', 24), field("CITY", 'C', 16),
                              field("AMOUNT", 'N', 10, 2), field("BORN", 'D', 8)};
    if (d4create(table.c_str(), 4, fields, 0) < 0) return false;
    if (!write_empty_index(index, "UPPER(NAME)", 24) || i4open(index.c_str()) < 0) return false;
    static const char *first[] = {"ANNA",  "BOB",  "CARL",  "DORA", "EMIL", "FAY",  "GUS",
                                  "HELGA", "IVAN", "JOY",   "KURT", "LENA", "MAX",  "NINA",
                                  "OTTO",  "PIA",  "QUINN", "ROSA", "SVEN", "TINA", "UDO",
                                  "VERA",  "WALT", "XENA",  "YURI", "ZOE"};
    std::mt19937 random(7);
    char name[32], amount[16], born[16];
    for (int i = 1; i <= kRecords; ++i) {
        std::snprintf(name, sizeof name, "%s %c%c%c %06d", first[random() % 26],
                      'A' + static_cast<int>(random() % 26), 'A' + static_cast<int>(random() % 26),
                      'A' + static_cast<int>(random() % 26), i);
        std::snprintf(amount, sizeof amount, "%10.2f", (random() % 1000000) / 100.0);
        std::snprintf(born, sizeof born, "19%02d%02d%02d", static_cast<int>(random() % 99),
                      1 + static_cast<int>(random() % 12), 1 + static_cast<int>(random() % 28));
        d4blank();
        f4r_str(f4j_ref(1), name);
        f4r_str(f4j_ref(2), i % 2 ? "LEEDS" : "YORK");
        f4r_str(f4j_ref(3), amount);
        f4r_str(f4j_ref(4), born);
        if (d4append() != 0) return false;
    }
    d4unlock(-1);
    return d4close() == 0;
}

// One window over the big table, as the Open command leaves it.
struct BigWindow {
    ScriptedPlatform platform;
    ScriptedDataSurface surface;
    std::unique_ptr<DataWindow> window;

    BigWindow() {
        set_platform(&platform);
        AppState &a = app();
        a.data_path = bench_dir();
        a.font_height = 16;
        a.external_leading = 2;
        a.cell_width = 8;
        a.menu_height = 20;
        surface.width = 800;
        surface.height = 600;
    }
    ~BigWindow() {
        if (window && !window->closed()) window->close();
        set_platform(nullptr);
    }
    bool open() {
        if (window) window->close();
        WindowOpening opening;
        NewWindowSettings &s = opening.settings;
        s.table_ref = d4ref((bench_dir() + "/BIG.DBF").c_str());
        if (s.table_ref < 0) s.table_ref = d4use((bench_dir() + "/BIG.DBF").c_str());
        if (s.table_ref < 0) return false;
        s.index_ref = i4open((bench_dir() + "/BIGNAME.NTX").c_str());
        if (s.index_ref < 0) return false;
        s.table_name = "BIG";
        s.index_name = "BIGNAME";
        s.head_color = kRed;
        d4select(s.table_ref);
        i4select(s.index_ref);
        d4top();
        opening.start_record = d4recno();
        window = std::make_unique<DataWindow>(0x2000, 0x100, surface);
        surface.window = window.get();
        surface.destroyed = false;
        if (!window->create(opening)) return false;
        window->size();
        surface.invalidate();
        surface.pump();
        return true;
    }
};

void report(benchmark::State &state, int64_t reads, const WindowState *s) {
    state.counters["records_read_per_step"] =
        benchmark::Counter(static_cast<double>(reads), benchmark::Counter::kAvgIterations);
    if (s) {
        state.counters["rows_shown"] = s->page_rows;
        state.counters["row_table"] = static_cast<double>(s->rows.size());
    }
}

void BM_OpenDataWindow(benchmark::State &state) {
    if (!make_table(bench_dir())) return state.SkipWithError("cannot make the table");
    BigWindow big;
    int64_t reads = 0;
    for (auto _ : state) {
        cursor::reset_count();
        if (!big.open()) return state.SkipWithError("cannot open the window");
        reads += cursor::records_read();
    }
    report(state, reads, big.window->state());
}

void BM_PageDown(benchmark::State &state) {
    if (!make_table(bench_dir())) return state.SkipWithError("cannot make the table");
    BigWindow big;
    if (!big.open()) return state.SkipWithError("cannot open the window");
    int64_t reads = 0;
    for (auto _ : state) {
        const WindowState *s = big.window->state();
        if (s->vscroll_pos >= s->vscroll_max) {
            state.PauseTiming();
            big.window->key_down(NavigationKey::home, false);
            state.ResumeTiming();
        }
        cursor::reset_count();
        big.window->key_down(NavigationKey::page_down, false);
        big.surface.pump();
        reads += cursor::records_read();
    }
    report(state, reads, big.window->state());
}

void BM_ThumbMove(benchmark::State &state) {
    if (!make_table(bench_dir())) return state.SkipWithError("cannot make the table");
    BigWindow big;
    if (!big.open()) return state.SkipWithError("cannot open the window");
    std::mt19937 random(11);
    int64_t reads = 0;
    for (auto _ : state) {
        const int p = 1 + static_cast<int>(random() % 4998);
        cursor::reset_count();
        big.window->vscroll(ScrollCode::thumb_position, p);
        big.surface.pump();
        reads += cursor::records_read();
    }
    report(state, reads, big.window->state());
}

BENCHMARK(BM_OpenDataWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageDown)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThumbMove)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
