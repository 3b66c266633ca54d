// Index builds of large tables with the default shared work area, against
// SQLite's CREATE INDEX over the same keys, and the build time per record
// as the table grows.
//   large_build_bench [--sizes 100000,1000000,...] [--wide N] [--sqlite 1000000,...]
//                     [--dir DIR] [--runs N]
// The table has one character field KEY C(10) (C(100) for --wide) of random
// capital letters; SQLite gets the same keys in a table t(k TEXT) and times
// CREATE INDEX alone.  Wall-clock seconds, the best of --runs.
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

using Clock = std::chrono::steady_clock;

// Expects decimal numbers separated by single commas. strtol moves p behind the number it read,
// and the comma is then stepped over: "100000,2000" gives two entries. An empty text gives an
// empty list, which switches that group of rows off.
std::vector<long> parse_list(const char *text) {
    std::vector<long> out;
    for (const char *p = text; *p;) {
        out.push_back(std::strtol(p, const_cast<char **>(&p), 10));
        if (*p == ',') ++p;
    }
    return out;
}

// Random keys, `length` bytes each, the same for the same size.
std::vector<char> make_keys(long records, int length) {
    // The seed depends on both arguments (1,000,000 keys of 10 bytes give 7000010), so the engine
    // and SQLite builds each generate identical keys without sharing a buffer.
    std::mt19937_64 random(static_cast<uint64_t>(records) * 7 + static_cast<uint64_t>(length));
    std::vector<char> keys(static_cast<size_t>(records) * static_cast<size_t>(length));
    for (char &c : keys) c = static_cast<char>('A' + random() % 26);
    return keys;
}

// Writes the table NAME.DBF holding the keys and opens it.
int16_t write_table(const std::string &name, const std::vector<char> &keys, long records,
                    int length) {
    // d4create supplies a valid header; the records are then written straight into the file,
    // bypassing the engine's appends, and the table is opened only once the file is complete.
    D4FIELD field = {};
    std::strcpy(field.name, "KEY");
    field.type = 'C';
    field.width = static_cast<int16_t>(length);
    if (d4create(name.c_str(), 1, &field, 0) < 0) return -1;
    const int32_t header = d4ptr()->header.header_length;
    d4close();
    // Opening for both reading and writing keeps the header that d4create wrote; output mode alone
    // would truncate the file.
    std::fstream out(name + ".DBF", std::ios::binary | std::ios::in | std::ios::out);
    std::vector<char> head(static_cast<size_t>(header));
    out.read(head.data(), header);
    // The record count goes into bytes 4 to 7, low byte first: 1,000,000 is 0x000F4240 and is
    // stored as 40 42 0F 00.
    for (int i = 0; i < 4; ++i) head[4 + static_cast<size_t>(i)] = static_cast<char>(records >> (8 * i));
    // The seek is needed to switch the stream from reading to writing; after the header is
    // rewritten, the position is exactly where the first record belongs.
    out.seekp(0);
    out.write(head.data(), header);
    std::vector<char> block;
    for (long r = 0; r < records; ++r) {
        block.push_back(' ');
        const char *key = keys.data() + static_cast<size_t>(r) * static_cast<size_t>(length);
        block.insert(block.end(), key, key + length);
        // Collects about 4 MiB per write; with 10-byte keys a block goes out at 381,301 records of
        // 11 bytes. The second condition writes the shorter last block.
        if (block.size() >= (1u << 22) || r + 1 == records) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
            block.clear();
        }
    }
    out.put(0x1A);
    // Closing flushes the buffered bytes, which d4use must find on disk.
    out.close();
    return d4use(name.c_str());
}

struct EngineFigure {
    // Larger than any real time, so the first run always replaces it in std::min.
    double seconds = 1e30;
    int plan = 0;
};

EngineFigure engine_build(long records, int length, int runs) {
    const std::string name = "K" + std::to_string(records) + "L" + std::to_string(length);
    const std::vector<char> keys = make_keys(records, length);
    EngineFigure figure;
    if (write_table(name, keys, records, length) < 0) {
        std::fprintf(stderr, "table %s could not be written\n", name.c_str());
        std::exit(1);
    }
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        // Only this call is timed. Safety 0 lets later runs replace the index file that the first
        // one created.
        int16_t index = i4index(name.c_str(), "KEY", 0, 0);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (index < 0) {
            std::fprintf(stderr, "the build of %ld records failed\n", records);
            std::exit(1);
        }
        figure.plan = kv::sort_last_plan();
        figure.seconds = std::min(figure.seconds, seconds);
        i4close(index);
    }
    // Files must be closed before they are deleted; deleting them here frees the disk space before
    // the next size.
    d4close_all();
    std::filesystem::remove(name + ".DBF");
    std::filesystem::remove(name + ".NTX");
    return figure;
}

// sqlite3_exec reports success as SQLITE_OK and sqlite3_step as SQLITE_DONE or SQLITE_ROW, so one
// check serves both; anything else ends the program.
void sqlite_check(int rc, sqlite3 *db, const char *what) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
    std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
}

double sqlite_build(long records, int length, int runs) {
    const std::vector<char> keys = make_keys(records, length);
    std::filesystem::remove("keys.db");
    sqlite3 *db = nullptr;
    sqlite_check(sqlite3_open("keys.db", &db), db, "open");
    // Without a rollback journal or syncs, and with all inserts in the one transaction begun here,
    // loading stays quick. The transaction remains open until the COMMIT below.
    sqlite_check(sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                                  "CREATE TABLE t(k TEXT); BEGIN;",
                              nullptr, nullptr, nullptr),
                 db, "create");
    sqlite3_stmt *insert = nullptr;
    sqlite_check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?)", -1, &insert, nullptr), db,
                 "prepare");
    for (long r = 0; r < records; ++r) {
        // The keys carry no NUL, so the length is passed. SQLITE_STATIC makes SQLite use the
        // buffer without copying it, which requires keys to outlive the statement.
        sqlite3_bind_text(insert, 1, keys.data() + static_cast<size_t>(r) * static_cast<size_t>(length),
                          length, SQLITE_STATIC);
        sqlite_check(sqlite3_step(insert), db, "insert");
        // A statement that has been stepped must be reset before it can be bound again.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite_check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), db, "commit");
    double best = 1e30;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        sqlite_check(sqlite3_exec(db, "CREATE INDEX tk ON t(k);", nullptr, nullptr, nullptr), db,
                     "create index");
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        // Dropped outside the timed span, so the next run can create the index under the same
        // name.
        sqlite_check(sqlite3_exec(db, "DROP INDEX tk;", nullptr, nullptr, nullptr), db, "drop");
    }
    sqlite3_close(db);
    std::filesystem::remove("keys.db");
    return best;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<long> sizes = {100000, 1000000, 2000000, 10000000};
    std::vector<long> wide = {1000000};
    std::vector<long> sqlite_sizes = {1000000, 10000000};
    std::string dir;
    int runs = 1;
    // Options come in pairs with their values; a last option without a value is ignored, and an
    // unknown one is skipped together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--sizes") sizes = parse_list(argv[i + 1]);
        else if (option == "--wide") wide = parse_list(argv[i + 1]);
        else if (option == "--sqlite") sqlite_sizes = parse_list(argv[i + 1]);
        else if (option == "--dir") dir = argv[i + 1];
        else if (option == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    }
    std::filesystem::path scratch =
        dir.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(dir);
    char templ[4096];
    std::snprintf(templ, sizeof templ, "%s/kvlarge-XXXXXX", scratch.string().c_str());
    if (mkdtemp(templ) == nullptr) return 1;
    // Table, index and keys.db names carry no path, and spool files go to the current directory,
    // so all of them land here.
    std::filesystem::current_path(templ);

    std::printf("| records | key | plan | build s | ns per record | per record vs first | sqlite s | engine/sqlite |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    double first = 0;
    auto row = [&](long records, int length, bool per_record) {
        EngineFigure e = engine_build(records, length, runs);
        const double ns = e.seconds * 1e9 / static_cast<double>(records);
        // The first narrow row becomes the baseline and shows 1.00x; if it took 400 ns per record,
        // a later 500 ns shows 1.25x.
        if (per_record && first == 0) first = ns;
        std::printf("| %ld | %d | %d | %.3f | %.1f |", records, length, e.plan, e.seconds, ns);
        if (per_record) std::printf(" %.2fx |", ns / first);
        else std::printf(" |");
        // SQLite runs only for narrow keys of a listed size; the default wide size of 1,000,000 is
        // also in that list, but per_record keeps it out.
        if (std::find(sqlite_sizes.begin(), sqlite_sizes.end(), records) != sqlite_sizes.end() &&
            per_record) {
            const double s = sqlite_build(records, length, runs);
            // A ratio below 1 means the engine was faster.
            std::printf(" %.3f | %.2fx |\n", s, e.seconds / s);
        } else {
            std::printf(" | |\n");
        }
        // Shows each finished row at once, even when the output is a pipe or file.
        std::fflush(stdout);
    };
    for (long records : sizes) row(records, 10, true);
    for (long records : wide) row(records, 100, false);
    d4close_all();
    // Leaves the scratch directory before it is removed.
    std::filesystem::current_path("/");
    std::error_code ec;
    std::filesystem::remove_all(templ, ec);
    return 0;
}
