// Data windows over a 500,000-record indexed table: opening a window, Page
// Down and thumb moves, statistics, charts, export; and a join window over 2,000,000 records following
// a parent of 500,000.  Each figure comes with the records the step read,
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
#include "analysis/chart_data.h"
#include "analysis/column_statistics.h"
#include "core/app_state.h"
#include "export/window_export.h"
#include "views/join_window.h"
#include "windows/data_window.h"
#include "windows/record_walk.h"
#include "windows/scripted_surface.h"

namespace {

using namespace kv::app;

// Times the work of data windows over generated tables: opening, paging and thumb moves,
// whole-table walks for statistics, charts and export, and a child window following its parent's
// key. A benchmark makes its tables when they are absent, then opens a BigWindow or a
// JoinedWindows, which set the global platform and text metrics that the windows use. The window
// is driven by direct calls, and pump() on its surface carries out the painting that results.
// Where reads are reported, the global cursor count is reset just before the step and added up
// just after it, so nothing else that reads records may come between.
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

// Low byte first, whatever the machine's own order: 1024 is stored as 0 and then 4.
void put16(std::vector<unsigned char> &b, size_t at, int v) {
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
}

// An index file whose root is an empty leaf; the appends fill it.
bool write_empty_index(const std::string &path, const std::string &expression, int key_length) {
    // An entry takes key_length + 8 bytes plus a two-byte offset, so key_length + 10 of the page.
    // For a 24-byte key 1020 / 34 is 30, half is 14 and max is 28. Halving first keeps max even,
    // so a full page splits into two equal halves.
    const int half = ((1020 / (key_length + 10)) - 1) / 2, max = 2 * half;
    // Two blocks of 1024 bytes, the header and the root leaf. The leaf's first two bytes are its
    // key count and are not written below: their zero is what makes it empty.
    std::vector<unsigned char> b(2048, 0);
    put16(b, 0, 6);
    put16(b, 2, 1);
    // Where the root leaf starts; the offsets written below must go to the same place.
    put16(b, 4, 1024);
    put16(b, 12, key_length + 8);
    put16(b, 14, key_length);
    put16(b, 18, max);
    put16(b, 20, half);
    // Copied without its terminator, which the zeroed buffer supplies. The expression has to end
    // inside the header block.
    std::memcpy(&b[22], expression.c_str(), expression.size());
    // The leaf has max + 1 offsets, one more than its keys, and the entries start right behind
    // them: 2 bytes of count and 2 * (max + 1) of offsets make 2 * max + 4. With max 28 the first
    // entry is at 60 and the last at 60 + 28 * 32 = 956, ending at 988 within the 1024 bytes.
    for (int i = 0; i <= max; ++i) put16(b, 1024 + 2 + 2 * i, 2 * max + 4 + i * (key_length + 8));
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    // fclose comes first in the test so that the file is closed even after a short write; its own
    // result counts because buffered bytes may fail only then.
    return std::fclose(f) == 0 && ok;
}

bool make_table(const std::string &dir) {
    const std::string table = dir + "/BIG.DBF", index = dir + "/BIGNAME.NTX";
    // Both files must be there, since the index is filled only while the table is being appended
    // to. After a change to the data, delete them to have them built again.
    if (std::filesystem::exists(table) && std::filesystem::exists(index)) return true;
    std::filesystem::create_directories(dir);
    std::fprintf(stderr, "making %d records in %s ...\n", kRecords, dir.c_str());
    const D4FIELD fields[] = {field("NAME", 'C', 24), field("CITY", 'C', 16),
                              field("AMOUNT", 'N', 10, 2), field("BORN", 'D', 8)};
    if (d4create(table.c_str(), 4, fields, 0) < 0) return false;
    // The index is opened while the new table is current and before the first append, so that
    // every record gets its key. The key length of 24 is the width of NAME and must change with
    // it.
    if (!write_empty_index(index, "UPPER(NAME)", 24) || i4open(index.c_str()) < 0) return false;
    static const char *first[] = {"ANNA",  "BOB",  "CARL",  "DORA", "EMIL", "FAY",  "GUS",
                                  "HELGA", "IVAN", "JOY",   "KURT", "LENA", "MAX",  "NINA",
                                  "OTTO",  "PIA",  "QUINN", "ROSA", "SVEN", "TINA", "UDO",
                                  "VERA",  "WALT", "XENA",  "YURI", "ZOE"};
    std::mt19937 random(7);
    char name[32], amount[16], born[16];
    for (int i = 1; i <= kRecords; ++i) {
        // The record number at the end makes every name different, as in "ANNA XKD 000001". The
        // longest takes 5 + 1 + 3 + 1 + 6 = 16 characters, within the field's 24.
        std::snprintf(name, sizeof name, "%s %c%c%c %06d", first[random() % 26],
                      'A' + static_cast<int>(random() % 26), 'A' + static_cast<int>(random() % 26),
                      'A' + static_cast<int>(random() % 26), i);
        std::snprintf(amount, sizeof amount, "%10.2f", (random() % 1000000) / 100.0);
        std::snprintf(born, sizeof born, "19%02d%02d%02d", static_cast<int>(random() % 99),
                      1 + static_cast<int>(random() % 12), 1 + static_cast<int>(random() % 28));
        d4blank();
        // Fields are addressed by position, counted from 1 in the order of the array given to
        // d4create; a change to that order must be made here too.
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
    // Declared before the window, so they are destroyed after it and the surface it refers to
    // stays valid.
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
    // The window is closed while the platform is still set, so whatever closing needs from it is
    // there.
    ~BigWindow() {
        if (window && !window->closed()) window->close();
        set_platform(nullptr);
    }
    // May be called again on the same object: the window before is closed first, and its surface
    // serves the new one. False at the first step that fails.
    bool open() {
        if (window) window->close();
        WindowOpening opening;
        NewWindowSettings &s = opening.settings;
        s.table_ref = d4ref((bench_dir() + "/BIG.DBF").c_str());
        // A negative reference means the table is not open yet; only then is it opened.
        if (s.table_ref < 0) s.table_ref = d4use((bench_dir() + "/BIG.DBF").c_str());
        if (s.table_ref < 0) return false;
        s.index_ref = i4open((bench_dir() + "/BIGNAME.NTX").c_str());
        if (s.index_ref < 0) return false;
        s.table_name = "BIG";
        s.index_name = "BIGNAME";
        s.head_color = kRed;
        d4select(s.table_ref);
        i4select(s.index_ref);
        // With the index selected, the top is the first record in name order, not record 1. The
        // selections must therefore come before this.
        d4top();
        opening.start_record = d4recno();
        window = std::make_unique<DataWindow>(0x2000, 0x100, surface);
        surface.window = window.get();
        // The surface was used by the window just closed, so its destroyed mark is cleared for the
        // new one.
        surface.destroyed = false;
        if (!window->create(opening)) return false;
        window->size();
        // Marks the whole window for painting, so that an opening includes reading and drawing its
        // first page.
        surface.invalidate();
        surface.pump();
        return true;
    }
};

// `reads` is the sum over all iterations, and kAvgIterations divides it: 3,000 reads in 100
// iterations are shown as 30. Without a window state only that figure is given.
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
        // From the second iteration on, this time also includes closing the window before.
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
        // At the end of the table Page Down would have nowhere to go, so the window goes back to
        // the top with the clock stopped. The count is reset after that, which keeps the reads of
        // the jump out of the figure.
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
    // The fixed seed gives the same series of thumb positions in each run, so that runs can be
    // compared.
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

// ---- a join: 500,000 parents over 2,000,000 children ------------------------------

constexpr int kParents = 500000, kChildrenEach = 4;

bool make_join_tables(const std::string &dir) {
    const std::string parent = dir + "/JPARENT.DBF", child = dir + "/JCHILD.DBF";
    const std::string parent_index = dir + "/JPARENT.NTX", child_index = dir + "/JCHILD.NTX";
    // All four files must exist; if one is absent, both tables and both indexes are made again.
    if (std::filesystem::exists(parent) && std::filesystem::exists(child) &&
        std::filesystem::exists(parent_index) && std::filesystem::exists(child_index))
        return true;
    std::filesystem::create_directories(dir);
    std::fprintf(stderr, "making %d parents and %d children in %s ...\n", kParents,
                 kParents * kChildrenEach, dir.c_str());
    const D4FIELD parent_fields[] = {field("CUST", 'C', 8), field("NAME", 'C', 24)};
    const D4FIELD child_fields[] = {field("CUST", 'C', 8), field("ORDNO", 'C', 10),
                                    field("AMOUNT", 'N', 10, 2)};
    char cust[16], ordno[16], amount[16];
    if (d4create(parent.c_str(), 2, parent_fields, 0) < 0) return false;
    if (!write_empty_index(parent_index, "CUST", 8) || i4open(parent_index.c_str()) < 0)
        return false;
    for (int i = 1; i <= kParents; ++i) {
        // Padded with zeros so that the text order of the keys is also their numeric order.
        std::snprintf(cust, sizeof cust, "%08d", i);
        d4blank();
        f4r_str(f4j_ref(1), cust);
        f4r_str(f4j_ref(2), "CUSTOMER");
        if (d4append() != 0) return false;
    }
    d4unlock(-1);
    // The parent table is closed before the child is created, so the appends that follow go to the
    // child and its index.
    if (d4close() != 0) return false;
    if (d4create(child.c_str(), 3, child_fields, 0) < 0) return false;
    // The key length is that of both fields together, 8 + 10. With CUST in front, the orders of
    // one customer lie side by side in the index, which lets the join show them as one run.
    if (!write_empty_index(child_index, "CUST+ORDNO", 18) || i4open(child_index.c_str()) < 0)
        return false;
    for (int i = 1; i <= kParents * kChildrenEach; ++i) {
        // Four children in a row share a parent: 1 to 4 give customer 1, 5 gives 1 + 4 / 4 = 2,
        // and 2,000,000 gives 500,000, the last parent.
        std::snprintf(cust, sizeof cust, "%08d", 1 + (i - 1) / kChildrenEach);
        std::snprintf(ordno, sizeof ordno, "%010d", i);
        std::snprintf(amount, sizeof amount, "%10.2f", (i % 100000) / 100.0);
        d4blank();
        f4r_str(f4j_ref(1), cust);
        f4r_str(f4j_ref(2), ordno);
        f4r_str(f4j_ref(3), amount);
        if (d4append() != 0) return false;
    }
    d4unlock(-1);
    return d4close() == 0;
}

// The parent window over JPARENT and its join child over JCHILD, as the
// Join command leaves them.
struct JoinedWindows {
    ScriptedPlatform platform;
    ScriptedDataSurface parent_surface, child_surface;
    std::unique_ptr<DataWindow> parent, child;

    JoinedWindows() {
        set_platform(&platform);
        AppState &a = app();
        a.data_path = bench_dir();
        a.font_height = 16;
        a.external_leading = 2;
        a.cell_width = 8;
        a.menu_height = 20;
        for (ScriptedDataSurface *s : {&parent_surface, &child_surface}) {
            s->width = 800;
            s->height = 600;
        }
        register_join_commands(commands());
    }
    ~JoinedWindows() {
        if (parent && !parent->closed()) parent->close();
        set_platform(nullptr);
    }
    // Uses the table and index already open, if any, and opens them otherwise. Both are left
    // selected, and the caller relies on that for its d4top or seek.
    static bool open_pair(const char *table, const char *index, NewWindowSettings &s) {
        s.table_ref = d4ref((bench_dir() + table).c_str());
        if (s.table_ref < 0) s.table_ref = d4use((bench_dir() + table).c_str());
        if (s.table_ref < 0) return false;
        d4select(s.table_ref);
        s.index_ref = i4ref((bench_dir() + index).c_str());
        if (s.index_ref < 0) s.index_ref = i4open((bench_dir() + index).c_str());
        if (s.index_ref < 0) return false;
        i4select(s.index_ref);
        return true;
    }
    // The parent comes first because the child is created with its id. Each window's start record
    // is taken right after its own open_pair, as the second call selects other files.
    bool open() {
        WindowOpening p;
        if (!open_pair("/JPARENT.DBF", "/JPARENT.NTX", p.settings)) return false;
        p.settings.table_name = "JPARENT";
        d4top();
        p.start_record = d4recno();
        parent = std::make_unique<DataWindow>(0x2000, 0x100, parent_surface);
        parent_surface.window = parent.get();
        if (!parent->create(p)) return false;
        parent->size();

        WindowOpening c;
        if (!open_pair("/JCHILD.DBF", "/JCHILD.NTX", c.settings)) return false;
        const std::string key = "00000001";
        // The key is only the CUST part of CUST+ORDNO, so the seek looks for the first order of
        // customer 1. Results of 0 and 1 are accepted, higher ones end the opening.
        if (d4seek_str(key.c_str()) > 1) return false;
        c.start_record = d4recno();
        const JoinConditions conditions = join_conditions("CUST+ORDNO", key);
        c.settings.table_name = "JCHILD";
        c.settings.join_key = key;
        c.settings.bof_expr = conditions.begin;
        c.settings.eof_expr = conditions.end;
        // The length of the join key, equal to the width of CUST.
        c.settings.scope_len = 8;
        c.settings.quick_mode = 0;
        c.join_parent = parent->id();
        c.join_field = "CUST";
        child = std::make_unique<DataWindow>(0x2010, parent->id(), child_surface);
        child_surface.window = child.get();
        if (!child->create(c)) return false;
        child->size();
        // The parent is painted before the child, since it is the parent's repaint that makes the
        // child follow.
        parent_surface.invalidate();
        parent_surface.pump();
        child_surface.pump();
        return true;
    }
};

// One step of the parent's selection (Down, or Page Down) and the repaint
// that makes the child follow; the records read are the parent's repaint
// of its page and the child's follow together.
void join_follow(benchmark::State &state, NavigationKey step) {
    if (!make_join_tables(bench_dir())) return state.SkipWithError("cannot make the tables");
    JoinedWindows windows;
    if (!windows.open()) return state.SkipWithError("cannot open the windows");
    int64_t reads = 0;
    int64_t follows = 0;
    std::string last_key;
    for (auto _ : state) {
        cursor::reset_count();
        windows.parent->key_down(step, false);
        // The whole parent page is marked, so each step counts a full repaint and not just the
        // rows the key changed.
        windows.parent_surface.invalidate();
        windows.parent_surface.pump();
        reads += cursor::records_read();
        const WindowState *c = windows.child->state();
        // Counts the steps that gave the child a new key. A figure below the number of iterations
        // means that some steps left the child where it was.
        if (c->join_key != last_key) ++follows;
        last_key = c->join_key;
    }
    report(state, reads, windows.child->state());
    state.counters["child_rows"] = windows.child->state()->record_count;
    state.counters["follows"] = static_cast<double>(follows);
    // Nobody answers a message box here, so one that came up means a step went wrong, and the run
    // is reported as failed in spite of its figures.
    if (!windows.platform.boxes.empty()) state.SkipWithError("a box came up");
}

// The child alone following keys anywhere in the parent: a seek, then the
// rows it shows.
void BM_JoinChildFollowsAnyKey(benchmark::State &state) {
    if (!make_join_tables(bench_dir())) return state.SkipWithError("cannot make the tables");
    JoinedWindows windows;
    if (!windows.open()) return state.SkipWithError("cannot open the windows");
    std::mt19937 random(13);
    int64_t reads = 0;
    char key[16];
    for (auto _ : state) {
        // Keys from 1 to kParents, padded like CUST, so each one has a parent and its four
        // children.
        std::snprintf(key, sizeof key, "%08d", 1 + static_cast<int>(random() % kParents));
        cursor::reset_count();
        // Called directly, without moving the parent's selection, so that no repaint of the parent
        // enters the figure.
        follow_parent(*windows.parent, key);
        windows.child_surface.pump();
        reads += cursor::records_read();
    }
    report(state, reads, windows.child->state());
    state.counters["child_rows"] = windows.child->state()->record_count;
    if (!windows.platform.boxes.empty()) state.SkipWithError("a box came up");
}

void BM_JoinFollowDown(benchmark::State &state) {
    join_follow(state, NavigationKey::down);
}
void BM_JoinFollowPageDown(benchmark::State &state) {
    join_follow(state, NavigationKey::page_down);
}

// Column statistics and a chart over every record of the window, walked in
// its index order (each record read once, in key order).
void BM_WindowStatistics(benchmark::State &state) {
    if (!make_table(bench_dir())) return state.SkipWithError("cannot make the table");
    BigWindow big;
    if (!big.open()) return state.SkipWithError("cannot open the window");
    for (auto _ : state) {
        // Selects the window's own table and index before the records are walked.
        big.window->select_own();
        const auto figures = window_statistics(*big.window);
        // A walk that ended early would give a good time for less work, so the count must be the
        // whole table.
        if (!figures || figures->records != kRecords) return state.SkipWithError("wrong count");
    }
    state.counters["records"] = kRecords;
}

// Export of every record of the window in its index order, in each format
// (the file in the bench directory, replaced at each run).
void BM_Export(benchmark::State &state) {
    if (!make_table(bench_dir())) return state.SkipWithError("cannot make the table");
    BigWindow big;
    if (!big.open()) return state.SkipWithError("cannot open the window");
    // The argument serves both as the ExportFormat and as the index into `extension`, so the two
    // must keep the same order: 1 has to be the format written as .xlsx.
    const auto format = static_cast<ExportFormat>(state.range(0));
    const char *extension[] = {".csv", ".xlsx", ".json"};
    const std::string file = bench_dir() + "/export" + extension[state.range(0)];
    for (auto _ : state) {
        big.window->select_own();
        const ExportResult r = export_window(*big.window, file, format);
        if (!r.ok || r.records != kRecords) return state.SkipWithError(r.problem.c_str());
    }
    state.counters["records"] = kRecords;
    // The size of the file left by the last iteration, in millions of bytes.
    state.counters["MB"] = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
}

void BM_ChartPerYear(benchmark::State &state) {
    if (!make_table(bench_dir())) return state.SkipWithError("cannot make the table");
    BigWindow big;
    if (!big.open()) return state.SkipWithError("cannot open the window");
    // Amounts grouped by year of birth. The years made run from 1900 to 1998, so 500,000 records
    // come down to at most 99 groups.
    ChartRequest request;
    request.value_field = "AMOUNT";
    request.date_field = "BORN";
    request.period = Period::year;
    size_t bars = 0;
    for (auto _ : state) {
        std::string error;
        const auto chart = compute_chart(*big.window, request, error);
        if (!chart) return state.SkipWithError(error.c_str());
        bars = chart->labels.size() + chart->points.size();
    }
    state.counters["bars_or_points"] = static_cast<double>(bars);
}

BENCHMARK(BM_OpenDataWindow)->Unit(benchmark::kMillisecond);
// The benchmarks that walk the whole table have a fixed, small number of iterations; for the short
// steps the library chooses the number itself.
BENCHMARK(BM_WindowStatistics)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ChartPerYear)->Unit(benchmark::kMillisecond)->Iterations(3);
// DenseRange includes both ends, so this runs three times, with format 0, 1 and 2.
BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond)->Iterations(2)->DenseRange(0, 2)->ArgName("format");
BENCHMARK(BM_PageDown)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThumbMove)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JoinChildFollowsAnyKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JoinFollowDown)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JoinFollowPageDown)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
