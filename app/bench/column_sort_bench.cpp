// A click on a column heading of a data window over 1,000,000 records: the
// temporary index over the column is built and the window shows the first
// rows of the new order.  One figure per kind of column, ascending and
// descending (the second click on a heading).
//
// The table is made once in $KV_BENCH_DIR (default /tmp/korvane-bench) and
// reused by later runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kvengine.h"
#include "platform/scripted_platform.h"
#include "core/app_state.h"
#include "windows/column_sort.h"
#include "windows/data_window.h"
#include "windows/scripted_surface.h"
#include "windows/sort_files.h"

namespace {

using namespace kv::app;

// Times the click on a column heading that sorts a data window over a generated table.
// heading_click makes the table when it is absent, opens a SortWindow on it, and in each iteration
// puts the window back to its starting order with the clock stopped before it clicks and paints
// with the clock running. SortWindow sets the global platform and the text metrics in the
// application state, so it has to exist before the window is opened and outlive it.
constexpr int kRecords = 1000000;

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

// NAME C 24, CITY C 16, AMOUNT N 10.2, BORN D: 59 bytes a record, appended
// in blocks of record images.
bool make_table(const std::string &dir) {
    // An existing file counts as made whatever it holds, so after a change to the fields or to
    // kRecords it must be deleted by hand to be built again.
    const std::string table = dir + "/SORT1M.DBF";
    if (std::filesystem::exists(table)) return true;
    std::filesystem::create_directories(dir);
    std::fprintf(stderr, "making %d records in %s ...\n", kRecords, table.c_str());
    const D4FIELD fields[] = {field("NAME", 'C', 24), field("CITY", 'C', 16),
                              field("AMOUNT", 'N', 10, 2), field("BORN", 'D', 8)};
    if (d4create(table.c_str(), 4, fields, 0) < 0) return false;
    static const char *first[] = {"ANNA", "BOB", "CARL", "DORA", "EMIL", "FAY", "GUS", "HELGA",
                                  "IVAN", "JOY", "KURT", "LENA", "MAX",  "NINA", "OTTO", "PIA"};
    // The fixed seed lets one build make the same table again; the order in which the random()
    // arguments below are evaluated is the compiler's choice.
    std::mt19937 random(7);
    // One byte for the deleted mark, then 24 + 16 + 10 + 8 for the fields, makes 59.
    constexpr int kWidth = 59, kBlock = 4096;
    std::vector<char> images(static_cast<size_t>(kWidth) * kBlock);
    for (int done = 0; done < kRecords;) {
        // The last block is short: 244 full blocks hold 999,424 records, leaving 576.
        const int n = std::min(kBlock, kRecords - done);
        for (int i = 0; i < n; ++i) {
            char *r = images.data() + static_cast<size_t>(i) * kWidth;
            char text[64];
            // The leading blank marks the record as not deleted. Each field is padded to its full
            // width, so the text is exactly 59 characters and the copy below leaves out the
            // terminator. Amounts run from -10000.00 to 9999.99, and days stop at 28 so that every
            // month has them.
            std::snprintf(text, sizeof text, " %-24.24s%-16.16s%10.2f19%02d%02d%02d",
                          (std::string(first[random() % 16]) + " " +
                           std::to_string(100000 + random() % 900000))
                              .c_str(),
                          random() % 2 ? "LEEDS" : "YORK",
                          (static_cast<int>(random() % 2000000) - 1000000) / 100.0,
                          static_cast<int>(random() % 99), 1 + static_cast<int>(random() % 12),
                          1 + static_cast<int>(random() % 28));
            std::memcpy(r, text, kWidth);
        }
        if (d4append_records(images.data(), n, 1) != 0) return false;
        done += n;
    }
    d4unlock(-1);
    return d4close() == 0;
}

struct SortWindow {
    // Platform and surface are declared before the window, so they are destroyed after it.
    ScriptedPlatform platform;
    ScriptedDataSurface surface;
    std::unique_ptr<DataWindow> window;

    SortWindow() {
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
    // The window is closed before the sort directory is removed, and the platform is unset last so
    // that both steps still have it.
    ~SortWindow() {
        if (window && !window->closed()) window->close();
        remove_sort_directory();
        set_platform(nullptr);
    }
    bool open() {
        WindowOpening opening;
        NewWindowSettings &s = opening.settings;
        s.table_ref = d4use((bench_dir() + "/SORT1M.DBF").c_str());
        if (s.table_ref < 0) return false;
        s.table_name = "SORT1M";
        s.head_color = kRed;
        // The table must be selected and at its top before d4recno() can give the window's first
        // record.
        d4select(s.table_ref);
        d4top();
        opening.start_record = d4recno();
        window = std::make_unique<DataWindow>(0x2000, 0x100, surface);
        surface.window = window.get();
        if (!window->create(opening)) return false;
        window->size();
        surface.pump();
        return true;
    }
    // x of a click on column c's heading.
    int heading_x(size_t c) {
        const WindowState *s = window->state();
        int left = 0;
        // Widths are in characters: with 24 and 16 before it, column 2 gives 40 * 8 + 3 = 323. No
        // scroll offset is added, so this holds while the first column is at the left edge.
        for (size_t i = 0; i < c; ++i) left += s->col_widths[i] * app().cell_width;
        return left + 3;
    }
};

void heading_click(benchmark::State &state, size_t column, bool descending) {
    if (!make_table(bench_dir())) return state.SkipWithError("cannot make the table");
    SortWindow w;
    if (!w.open()) return state.SkipWithError("cannot open the window");
    for (auto _ : state) {
        state.PauseTiming();
        w.window->remove_sort();
        // For the descending figure the ascending order is built here, untimed, which makes the
        // timed click the second one.
        if (descending) w.window->sort_by_column(column, false);
        w.window->state()->active = 1;
        state.ResumeTiming();
        w.window->left_click(w.heading_x(column), 4);
        // Painting stays inside the timed part, so the figure covers the first rows of the new
        // order too.
        w.surface.pump();
        if (!w.window->column_sort()) return state.SkipWithError("the order was not built");
    }
    state.counters["records"] = kRecords;
}

void BM_HeadingClickName(benchmark::State &state) {
    heading_click(state, 0, false);
}
void BM_HeadingClickNameDescending(benchmark::State &state) {
    heading_click(state, 0, true);
}
void BM_HeadingClickAmount(benchmark::State &state) {
    heading_click(state, 2, false);
}
void BM_HeadingClickAmountDescending(benchmark::State &state) {
    heading_click(state, 2, true);
}
// BORN has at most 99 * 12 * 28 = 33,264 different dates, about 30 records to each, so this index
// is full of equal keys, unlike the one on NAME.
void BM_HeadingClickDate(benchmark::State &state) {
    heading_click(state, 3, false);
}

}  // namespace

// Three fixed iterations keep the library from repeating a million-record sort until its minimum
// time is reached.
BENCHMARK(BM_HeadingClickName)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HeadingClickNameDescending)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HeadingClickAmount)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HeadingClickAmountDescending)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HeadingClickDate)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
