// The kvdbf SQLite module against a native SQLite table holding the same
// data, side by side in one run: an indexed equality lookup, an indexed range
// count, a full-scan aggregate (and the same scan through `kvdb dump`).
//
//   sql_module_bench [--sizes 100000,1000000] [--dir /tmp] [--lookups 20000]
//                    [--ranges 200] [--runs 3] [--kvdb build/bin/kvdb]
//
// The table is ID N 8 (indexed by ID.NTX), NAME C 20, CITY C 14, AMOUNT N 10.2,
// DAY D; the native table has the same rows with an index on id, in a file of
// its own (default settings).  Both are queried through prepared statements
// of one SQLite library in this process; the module runs with the engine's
// default locks (each record read locks its record, block reads their range).
// Figures are the best of --runs rounds, which alternate between the module
// and the native table, on a warm file cache.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "kvengine.h"
#include "kvsqlite.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Builds the same rows twice, as a DBF table with an index and as a native SQLite table, then
// times the same SQL on both and prints the ratios. For each size, main makes a scratch directory,
// build fills it and leaves it as the working directory, and the later steps open their files
// there by relative name. Rows and query parameters come from generators with fixed seeds, so both
// sides answer the same questions. Each query's result is checked while it is timed, and a wrong
// one ends the program.
const char *const kCities[] = {"Paris", "Lyon", "Basel", "Ghent", "Porto", "Turku", "Graz"};

// The name is cut to leave at least one byte of the zeroed array, which keeps it terminated.
D4FIELD field(const char *name, char type, int16_t width, int16_t decimals) {
    D4FIELD f{};
    std::memcpy(f.name, name, std::min(std::strlen(name), sizeof f.name - 1));
    f.type = type;
    f.width = width;
    f.decimals = decimals;
    return f;
}

// Does not return, so callers go on without handling the failure themselves.
void die(const std::string &what) {
    std::fprintf(stderr, "sql_module_bench: %s\n", what.c_str());
    std::exit(1);
}

void exec(sqlite3 *db, const std::string &sql) {
    char *error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
        die(sql.substr(0, 60) + ": " + (error ? error : "?"));
}

struct Row {
    int id;
    std::string name, city, amount, day;
};

// Row i gets id i + 1, so the ids run from 1 to count without gaps, which the lookups and range
// counts rely on. The day stays within 1 to 28 and is valid in every month: i = 30 gives 19900703.
// The amount takes two draws from the generator, so rows must be made in order to come out the
// same again.
Row row_of(int i, std::mt19937 &random) {
    char name[24], amount[16], day[12];
    std::snprintf(name, sizeof name, "Customer %07d", i);
    std::snprintf(amount, sizeof amount, "%d.%02d", static_cast<int>(random() % 100000),
                  static_cast<int>(random() % 100));
    std::snprintf(day, sizeof day, "%04d%02d%02d", 1990 + i % 30, i % 12 + 1, i % 28 + 1);
    return {i + 1, name, kCities[i % 7], amount, day};
}

// bench.dbf with ID.NTX, and bench.db, holding the same rows.
void build(const fs::path &dir, int count) {
    fs::current_path(dir);
    const D4FIELD fields[] = {field("ID", 'N', 8, 0), field("NAME", 'C', 20, 0),
                              field("CITY", 'C', 14, 0), field("AMOUNT", 'N', 10, 2),
                              field("DAY", 'D', 8, 0)};
    if (d4create("bench.dbf", 5, fields, 0) < 0) die("cannot create bench.dbf");
    const int16_t width = f4record_width();
    sqlite3 *db = nullptr;
    sqlite3_open("bench.db", &db);
    exec(db, "CREATE TABLE t(id INTEGER, name TEXT, city TEXT, amount REAL, day TEXT)");
    exec(db, "BEGIN");
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5)", -1, &insert, nullptr);
    std::mt19937 random(42);
    std::string block;
    const int per_block = 4096;
    for (int i = 0; i < count; ++i) {
        const Row r = row_of(i, random);
        char image[128];
        // The image follows the field order of the table behind a blank deletion mark: 1 + 8 + 20
        // + 14 + 10 + 8 = 61 characters. Numbers are set to the right and text to the left, as the
        // fields hold them.
        std::snprintf(image, sizeof image, " %8d%-20s%-14s%10s%s", r.id, r.name.c_str(),
                      r.city.c_str(), r.amount.c_str(), r.day.c_str());
        block.append(image, static_cast<size_t>(width));
        // Appends full blocks and, at the last row, whatever is left: 100000 rows make 24 blocks
        // of 4096 and one of 1696.
        if ((i + 1) % per_block == 0 || i + 1 == count) {
            if (d4append_records(block.data(), static_cast<int32_t>(block.size() / width), 0) < 0)
                die("cannot append");
            block.clear();
        }
        sqlite3_bind_int(insert, 1, r.id);
        // SQLITE_TRANSIENT makes SQLite copy the text. The bindings survive the reset, while the
        // strings end with this pass of the loop.
        sqlite3_bind_text(insert, 2, r.name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, r.city.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 4, std::strtod(r.amount.c_str(), nullptr));
        // Turns 19900703 into 1990-07-03.
        const std::string iso = r.day.substr(0, 4) + "-" + r.day.substr(4, 2) + "-" + r.day.substr(6);
        sqlite3_bind_text(insert, 5, iso.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    // All the inserts share one transaction, which spares a commit for each row.
    exec(db, "COMMIT");
    exec(db, "CREATE INDEX t_id ON t(id)");
    sqlite3_close(db);
    // Indexes bench.dbf, which is still the open table since d4create.
    if (i4index("id.ntx", "ID", 0, 0) < 0) die("cannot build id.ntx");
    d4close_all();
}

// Gives the shortest time in seconds. The work is called once per run, so anything it must not
// carry over between runs has to be set up inside it.
double best_of(int runs, const std::function<void()> &work) {
    double best = 1e100;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// The caller finalizes the statement; sqlite3_close refuses to close a connection that still has
// one.
sqlite3_stmt *prepare(sqlite3 *db, const std::string &sql) {
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        die(sql + ": " + sqlite3_errmsg(db));
    return statement;
}

// Times are in seconds: lookup and range per query, scan for one pass over the table. The sum is
// kept to compare the two sides.
struct Figures {
    double lookup, range, scan;
    double sum;
};

Figures measure(sqlite3 *db, const std::string &table, int count, int lookups, int ranges,
                int runs) {
    Figures f{};
    sqlite3_stmt *lookup = prepare(db, "SELECT amount FROM " + table + " WHERE id = ?1");
    f.lookup = best_of(runs, [&] {
                   // Seeded anew in each run, so every run and both tables look up the same ids.
                   std::mt19937 random(7);
                   for (int i = 0; i < lookups; ++i) {
                       sqlite3_bind_int(lookup, 1, static_cast<int>(random() % count) + 1);
                       if (sqlite3_step(lookup) != SQLITE_ROW) die("lookup found nothing");
                       (void)sqlite3_column_double(lookup, 0);
                       // A statement that has been stepped must be reset before it takes new
                       // bindings.
                       sqlite3_reset(lookup);
                   }
               }) /
               lookups;
    sqlite3_finalize(lookup);
    sqlite3_stmt *range =
        prepare(db, "SELECT count(*) FROM " + table + " WHERE id BETWEEN ?1 AND ?1 + 999");
    f.range = best_of(runs, [&] {
                  std::mt19937 random(9);
                  for (int i = 0; i < ranges; ++i) {
                      // The start lies between 1 and count - 1000, so the range always ends inside
                      // the table and holds exactly 1000 rows: with 100000 rows the last possible
                      // range is 99000 to 99999. This needs a count above 1000.
                      sqlite3_bind_int(range, 1, static_cast<int>(random() % (count - 1000)) + 1);
                      if (sqlite3_step(range) != SQLITE_ROW || sqlite3_column_int(range, 0) != 1000)
                          die("range count is not 1000");
                      sqlite3_reset(range);
                  }
              }) /
              ranges;
    sqlite3_finalize(range);
    sqlite3_stmt *scan = prepare(db, "SELECT sum(amount), count(*) FROM " + table);
    f.scan = best_of(runs, [&] {
        // The row count shows that the scan saw the whole table.
        if (sqlite3_step(scan) != SQLITE_ROW || sqlite3_column_int(scan, 1) != count)
            die("scan count wrong");
        f.sum = sqlite3_column_double(scan, 0);
        sqlite3_reset(scan);
    });
    sqlite3_finalize(scan);
    return f;
}

double kvdb_dump(const std::string &kvdb, int runs) {
    return best_of(runs, [&] {
        // The time covers starting the process as well as the dump. execl comes back only when it
        // fails; the child then leaves with 127, which the parent reports as a failed dump.
        const pid_t pid = fork();
        if (pid == 0) {
            if (!freopen("/dev/null", "w", stdout)) _exit(127);
            execl(kvdb.c_str(), kvdb.c_str(), "dump", "bench.dbf", "--format", "csv", "--fields",
                  "AMOUNT", nullptr);
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("kvdb dump failed");
    });
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<int> sizes{100000, 1000000};
    std::string base = "/tmp", kvdb = "build/bin/kvdb";
    int lookups = 20000, ranges = 200, runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--sizes") {
            // The given list replaces the default sizes. For "5000,20000" the first number ends at
            // the comma at 4 and the next starts at 5; the last one ends with the text.
            sizes.clear();
            for (size_t at = 0; at < value.size();) {
                size_t comma = value.find(',', at);
                if (comma == std::string::npos) comma = value.size();
                sizes.push_back(std::stoi(value.substr(at, comma - at)));
                at = comma + 1;
            }
        } else if (option == "--dir") base = value;
        else if (option == "--lookups") lookups = std::stoi(value);
        else if (option == "--ranges") ranges = std::stoi(value);
        else if (option == "--runs") runs = std::stoi(value);
        else if (option == "--kvdb") kvdb = value;
        else die("unknown option " + option);
    }
    // Made absolute before build changes the working directory, from which a relative path would
    // no longer lead to the program.
    kvdb = fs::absolute(kvdb).string();
    std::printf("SQLite %s; best of %d runs\n\n", sqlite3_libversion(), runs);
    std::printf("%9s  %-34s %12s %12s %7s\n", "records", "task", "kvdbf", "native", "ratio");
    for (int count : sizes) {
        char templ[4096];
        std::snprintf(templ, sizeof templ, "%s/kvsql-bench-XXXXXX", base.c_str());
        if (!mkdtemp(templ)) die("cannot make a scratch directory");
        const fs::path dir = templ;
        const fs::path here = fs::current_path();
        build(dir, count);
        sqlite3 *module = nullptr;
        sqlite3_open(":memory:", &module);
        // The module has to be registered on this connection before a virtual table can use it.
        kvsqlite_register(module);
        exec(module, "CREATE VIRTUAL TABLE v USING kvdbf('bench.dbf', index=id.ntx)");
        sqlite3 *native = nullptr;
        sqlite3_open("bench.db", &native);
        // The rounds alternate between the two, so that a busy moment of the
        // machine does not fall on one side only.
        Figures k{1e100, 1e100, 1e100, 0}, n = k;
        for (int round = 0; round < runs; ++round) {
            for (auto [db, name, best] : {std::tuple{module, "v", &k}, std::tuple{native, "t", &n}}) {
                const Figures f = measure(db, name, count, lookups, ranges, 1);
                // Each figure keeps its own minimum, so the three may come from different rounds.
                best->lookup = std::min(best->lookup, f.lookup);
                best->range = std::min(best->range, f.range);
                best->scan = std::min(best->scan, f.scan);
                best->sum = f.sum;
            }
        }
        // The tolerance is relative, because sums of doubles may differ in their last digits.
        if (std::abs(k.sum - n.sum) > 1e-6 * std::abs(n.sum)) die("the sums differ");
        const double dump = kvdb_dump(kvdb, runs);
        // Takes seconds and scales them for display: 0.0000025 with a scale of 1e6 prints as
        // 2.50us. A ratio above 1 means the module took longer than the native table.
        auto line = [&](const char *task, double a, double b, const char *unit, double scale) {
            std::printf("%9d  %-34s %10.2f%s %10.2f%s %6.2fx\n", count, task, a * scale, unit,
                        b * scale, unit, a / b);
        };
        line("indexed lookup (id = ?)", k.lookup, n.lookup, "us", 1e6);
        line("indexed range count (1000 rows)", k.range, n.range, "us", 1e6);
        line("full scan sum(amount)", k.scan, n.scan, "ms", 1e3);
        std::printf("%9d  %-34s %10.2f%s %12s %6.2fx (kvdbf scan / dump)\n", count,
                    "kvdb dump --fields AMOUNT (csv)", dump * 1e3, "ms", "", k.scan / dump);
        // Both connections and the engine's files are closed, and the old working directory is
        // restored, before the scratch directory is removed.
        sqlite3_close(module);
        sqlite3_close(native);
        d4close_all();
        fs::current_path(here);
        fs::remove_all(dir);
    }
    return 0;
}
