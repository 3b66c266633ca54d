// The table engine against SQLite on the same customer data set: appends,
// index builds, seeks, walks, a filtered scan, pack and memos, at several sizes.
//
//   engine_vs_sqlite_bench [--sizes 100000,1000000] [--dir /tmp] [--seeks 100000]
//                          [--runs 3]
//
// Each size is built afresh in a scratch directory under --dir (removed at
// the end).  The engine runs every operation twice: in shared mode (default
// lock codes: each read locks its record or block, each seek its index) and
// with the table and its indexes locked as a whole.  SQLite runs with its
// default settings (rollback journal, synchronous FULL) twice as well: in
// autocommit, where every lookup is a transaction of its own (as every
// engine read in shared mode takes its locks), and with each operation in
// one transaction (as the locked mode holds its locks throughout).  Scans
// turn every field of every row they return into text on both sides; the
// pack includes marking the records it removes, as SQLite's DELETE does.
// Figures are seconds of wall time on a warm file cache; with --runs N every
// figure is measured N times and printed as the best and the median.
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kvengine.h"

namespace {

namespace fs = std::filesystem;

// ---- the data set ----------------------------------------------------------

struct Customer {
    // The character arrays are one longer than the table's fields of 8, 24, 16 and 8, to hold the
    // terminating null.
    char custno[9];
    char name[25];
    char city[17];
    double balance;
    char since[9];
    bool active;
};

// The lists have 20, 18 and 20 entries, and the divisors in make_customers are written out as
// these numbers. A list that gets shorter without its divisor would be read past its end.
const char *const kFirst[] = {"Ada",  "Bruno", "Clara", "Dmitri", "Elena", "Farid", "Greta",
                              "Hugo", "Ines",  "Jonas", "Kira",   "Luca",  "Mona",  "Nils",
                              "Olga", "Paul",  "Quinn", "Rosa",   "Sven",  "Tara"};
const char *const kLast[] = {"Keller", "Moreau", "Novak",  "Dubois", "Rossi",   "Berg",
                             "Larsen", "Horvat", "Silva",  "Meyer",  "Fischer", "Laurent",
                             "Weber",  "Petit",  "Jansen", "Kowal",  "Nagy",    "Costa"};
// Paris comes in three spellings, so about 3 customers in 20 pass the city test of the filtered
// scan, and only because it converts to upper case first.
const char *const kCities[] = {"Paris", "PARIS",  "paris",   "Lyon",  "Basel",  "Ghent",  "Porto",
                               "Graz",  "Turku",  "Bergen",  "Lille", "Nantes", "Geneva", "Utrecht",
                               "Brno",  "Krakow", "Sevilla", "Bari",  "Tartu",  "Cork"};

std::vector<Customer> make_customers(int32_t n) {
    // The seed depends only on n, so repeated runs of one size work on the same records and their
    // times can be compared.
    std::mt19937_64 random(20240601u + static_cast<unsigned>(n));
    std::vector<int32_t> numbers(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) numbers[static_cast<size_t>(i)] = i + 1;
    // Each number from 1 to n is used once, but in mixed order. An exact seek therefore has one
    // record to find, and appends reach the customer number index out of key order.
    std::shuffle(numbers.begin(), numbers.end(), random);
    std::vector<Customer> out(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        Customer &c = out[static_cast<size_t>(i)];
        std::snprintf(c.custno, sizeof c.custno, "C%07d", numbers[static_cast<size_t>(i)]);
        std::snprintf(c.name, sizeof c.name, "%s %s %u", kFirst[random() % 20],
                      kLast[random() % 18], static_cast<unsigned>(random() % 1000));
        std::snprintf(c.city, sizeof c.city, "%s", kCities[random() % 20]);
        // Drawn in cents: 0 to 2499999, less 500000, over 100 gives -5000.00 to 19999.99, which
        // fits the BALANCE field. The cast to a signed type comes before the subtraction, as an
        // unsigned difference would wrap round instead of going below 0.
        c.balance = static_cast<double>(static_cast<int64_t>(random() % 2500000) - 500000) / 100.0;
        // Days stop at 28 so that the date is valid in every month; the years run from 1990 to
        // 2024.
        std::snprintf(c.since, sizeof c.since, "%04d%02d%02d",
                      1990 + static_cast<int>(random() % 35), 1 + static_cast<int>(random() % 12),
                      1 + static_cast<int>(random() % 28));
        c.active = random() % 3 != 0;
    }
    return out;
}

// Memo texts of 1 to 10 KB, cut from one block of words.
std::vector<std::string> make_texts(int32_t n) {
    std::mt19937_64 random(77u + static_cast<unsigned>(n));
    std::string block;
    while (block.size() < 16384) {
        block += kLast[random() % 18];
        block += random() % 9 == 0 ? ".\r\n" : " ";
    }
    std::vector<std::string> texts(static_cast<size_t>(n));
    for (auto &t : texts) {
        // Lengths run from 1024 to 1024 + 9216 = 10240. The block holds at least 16384 characters,
        // so the divisor in the next line is at least 6144 and cannot be 0. The upper limit also
        // fits the int16_t in which the memo calls take a length.
        size_t length = 1024 + random() % 9217;
        size_t start = random() % (block.size() - length);
        t = block.substr(start, length);
    }
    return texts;
}

// ---- timing and results ----------------------------------------------------

double seconds_of(const std::function<void()> &work) {
    // The steady clock does not jump when the system time is set, so a clock change during a run
    // cannot distort a figure.
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The times measured for one figure on one side.
struct Samples {
    std::vector<double> seconds;
    double best() const {
        return seconds.empty() ? 0 : *std::min_element(seconds.begin(), seconds.end());
    }
    // Sorts a copy, so the samples keep the order in which they were measured. An even count
    // averages the two middle values: 1, 2, 4 and 9 seconds give (2 + 4) / 2 = 3.
    double median() const {
        if (seconds.empty()) return 0;
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        size_t m = sorted.size() / 2;
        return sorted.size() % 2 ? sorted[m] : (sorted[m - 1] + sorted[m]) / 2;
    }
};

// One row of the result table for one size. engine_size fills the first two sample sets and the
// units, sqlite_size the other two sets, so the units used for SQLite's times are those the engine
// side stored.
struct Figure {
    Samples shared, locked, autocommit, transaction;
    int64_t units = 1;  // records or lookups the figure is made of
};

// Operation name -> size -> figure, in the order of first appearance.
std::vector<std::string> g_order;
std::map<std::string, std::map<int32_t, Figure>> g_results;

// Creates the figure on first use. The count test has to come before the lookup: g_results[op]
// would insert the operation itself, and it would then be missing from g_order and from the
// printed tables.
Figure &figure(const std::string &op, int32_t size) {
    if (!g_results.count(op)) g_order.push_back(op);
    return g_results[op][size];
}


// Serves both sides; the engine error number is the last one the engine recorded, also when the
// step that failed was SQLite's. The exit skips the rest of main, so the scratch directory of the
// current turn stays on disk.
[[noreturn]] void die(const char *what) {
    std::fprintf(stderr, "engine_vs_sqlite_bench: %s failed (engine error %d)\n", what,
                 u4error_last());
    std::exit(1);
}

// Only negative codes end the run. Positive ones pass, because callers also hand in table and
// index references and the byte count of m3read.
void need(int64_t rc, const char *what) {
    if (rc < 0) die(what);
}

// ---- the engine side ---------------------------------------------------------

struct Refs {
    F4REF custno, name, city, balance, since, active;
};

// The names are looked up in the current table, so the table must be created or selected first.
// append_all does this once before its loop, which keeps the lookup out of the cost per record.
Refs refs() {
    return Refs{f4ref("CUSTNO"),  f4ref("NAME"),  f4ref("CITY"),
                f4ref("BALANCE"), f4ref("SINCE"), f4ref("ACTIVE")};
}

int16_t create_customer_table(const char *name) {
    D4FIELD fields[6] = {};
    auto set = [](D4FIELD &f, const char *n, char type, int16_t width, int16_t decimals) {
        // strncpy fills the rest of the 10 characters with nulls, which ends the names used here;
        // the longest, BALANCE, has 7.
        std::strncpy(f.name, n, 10);
        f.type = type;
        f.width = width;
        f.decimals = decimals;
    };
    set(fields[0], "CUSTNO", 'C', 8, 0);
    set(fields[1], "NAME", 'C', 24, 0);
    set(fields[2], "CITY", 'C', 16, 0);
    set(fields[3], "BALANCE", 'N', 12, 2);
    set(fields[4], "SINCE", 'D', 8, 0);
    set(fields[5], "ACTIVE", 'L', 1, 0);
    // The callers go on to use the new table as the current one, without selecting it.
    int16_t ref = d4create(name, 6, fields, 0);
    need(ref, "d4create");
    return ref;
}

void append_all(const std::vector<Customer> &data) {
    Refs r = refs();
    for (const Customer &c : data) {
        d4blank();
        f4r_str(r.custno, c.custno);
        f4r_str(r.name, c.name);
        f4r_str(r.city, c.city);
        f4r_double(r.balance, c.balance);
        f4r_str(r.since, c.since);
        f4r_char(r.active, c.active ? 'T' : 'F');
        need(d4append(), "d4append");
    }
}

// Locks the table and its indexes as a whole in the locked mode.
void lock_if(bool locked) {
    if (locked) need(d4lock_all(1, 0), "d4lock_all");
}
// Called in both modes, since the shared mode takes locks of its own while it reads and writes.
// The calls within timed work make the release part of the figure.
void unlock_all() {
    need(d4unlock(-1), "d4unlock");
}

// Being volatile, it forces each store to happen, so the compiler cannot drop reads whose values
// are not used otherwise.
volatile char g_sink;

// Turns every field of the current record into text, as a query's result
// columns are.
void row_text() {
    // Fields are numbered from 1, and 6 is the number of fields in create_customer_table. One
    // character is stored, but f4str has to produce the text first.
    for (int16_t j = 1; j <= 6; ++j) g_sink = *f4str(f4j_ref(j));
}

// An index of -1 stands for record order. The loop goes on while the engine returns 0, so an error
// ends it just as the end of the table does; the callers compare the count with n to notice a walk
// that was cut short.
int64_t walk(int16_t index) {
    i4select(index);
    int64_t n = 0;
    for (int16_t rc = d4top(); rc == 0; rc = d4skip(1)) {
        row_text();
        ++n;
    }
    return n;
}

struct EngineRun {
    int16_t table = -1, by_name = -1, by_balance = -1, by_custno = -1;
};

// Runs the operations for one size in one mode, in an order that matters: seeks and walks need the
// indexes built before them, and the pack comes after them because it changes the record count.
// Files are created by bare name, so the current directory must be a fresh one. There may be no
// more texts than customers, as each memo record takes its number from data.
void engine_size(int32_t n, bool locked, const std::vector<Customer> &data,
                 const std::vector<int32_t> &seek_order, const std::vector<std::string> &texts) {
    // Adds one sample per call, so the runs of one size collect in the same figure. The units are
    // set and not summed, as they are the same in each run.
    auto put = [&](const char *op, double s, int64_t units) {
        Figure &f = figure(op, n);
        (locked ? f.locked : f.shared).seconds.push_back(s);
        f.units = units;
    };
    EngineRun e;

    // Appending, without an index and with two open indexes.
    put("append, no index", seconds_of([&] {
            // Creating the table is timed along with the appends, as CREATE TABLE is on the SQLite
            // side.
            e.table = create_customer_table("CUST");
            lock_if(locked);
            append_all(data);
            unlock_all();
        }),
        n);
    {
        // A second table takes the indexed appends, so that CUST still has no index when the
        // builds are timed. Creating it and its empty indexes is left out of the figure.
        create_customer_table("CUST2");
        int16_t a = i4index("CUST2_NO", "CUSTNO", 0, 0);
        int16_t b = i4index("CUST2_NM", "NAME", 0, 0);
        need(a, "i4index");
        need(b, "i4index");
        unlock_all();
        put("append, two indexes", seconds_of([&] {
                lock_if(locked);
                append_all(data);
                unlock_all();
            }),
            n);
        need(d4close(), "d4close");
        // The index builds below work on the current table, so CUST has to be selected again once
        // CUST2 is closed.
        d4select(e.table);
    }

    // Index builds: character and numeric keys (and the seek key).
    put("index build, C key", seconds_of([&] {
            e.by_name = i4index("BYNAME", "NAME", 0, 0);
            need(e.by_name, "i4index NAME");
            unlock_all();
        }),
        n);
    put("index build, N key", seconds_of([&] {
            e.by_balance = i4index("BYBAL", "BALANCE", 0, 0);
            need(e.by_balance, "i4index BALANCE");
            unlock_all();
        }),
        n);
    // Needed by the seeks, but not timed.
    e.by_custno = i4index("BYNO", "CUSTNO", 0, 0);
    need(e.by_custno, "i4index CUSTNO");
    unlock_all();

    // Random exact seeks on the customer number.
    int64_t found = 0;
    put("exact seeks", seconds_of([&] {
            lock_if(locked);
            F4REF name = f4ref("NAME");
            for (int32_t k : seek_order) {
                // The key is taken from the data, so it exists and 0 is expected. A positive code
                // passes need and is caught after the loop, where the number of hits must equal
                // the number of seeks.
                int16_t rc = d4seek_key(e.by_custno, data[static_cast<size_t>(k)].custno);
                need(rc, "d4seek_key");
                found += rc == 0;
                // Touches the record that was found, as the SQLite side reads the name column of
                // its row.
                g_sink = *f4ptr(name);
            }
            unlock_all();
        }),
        static_cast<int64_t>(seek_order.size()));
    if (found != static_cast<int64_t>(seek_order.size())) die("seeks found too few keys");

    // Walks in index order and in record order.
    int64_t walked = 0;
    put("walk, index order", seconds_of([&] {
            lock_if(locked);
            walked = walk(e.by_name);
            unlock_all();
        }),
        n);
    if (walked != n) die("index walk");
    put("walk, record order", seconds_of([&] {
            lock_if(locked);
            walked = walk(-1);
            unlock_all();
        }),
        n);
    if (walked != n) die("record walk");

    // A filtered scan in record order.
    int64_t matches = 0;
    put("filtered scan", seconds_of([&] {
            lock_if(locked);
            i4select(-1);
            char *filter = nullptr;
            // Parsed once, then evaluated for each record. The parsed form is allocated by the
            // engine and has to be given back with h4free_memory after the loop.
            need(e4parse("UPPER(CITY) = 'PARIS' .AND. BALANCE > 1000", &filter), "e4parse");
            for (int16_t rc = d4top(); rc == 0; rc = d4skip(1)) {
                char *result = e4vary(filter);
                if (result == nullptr) die("e4vary");
                int16_t logical;
                // The result comes as a char pointer to a 16-bit logical value; copying its bytes
                // avoids any demand on the pointer's alignment.
                std::memcpy(&logical, result, sizeof logical);
                if (logical != 0) {
                    row_text();
                    ++matches;
                }
            }
            h4free_memory(filter);
            unlock_all();
        }),
        n);
    figure("filtered scan", n).units = n;
    // Static, so it lasts from call to call: the first run of a size stores its count, and later
    // runs in either mode must arrive at the same one.
    static std::map<int32_t, int64_t> expected_matches;
    if (expected_matches.count(n) && expected_matches[n] != matches) die("filter count");
    expected_matches[n] = matches;

    // Every tenth record marked and packed away, two indexes rebuilt.
    i4close(e.by_balance);
    d4select(e.table);
    put("delete every 10th + pack", seconds_of([&] {
            lock_if(locked);
            // For 100000 records this marks 10, 20 and so on up to 100000, which makes 10000
            // deletes.
            for (int32_t r = 10; r <= n; r += 10) need(d4delete(r), "d4delete");
            unlock_all();
            need(d4pack(), "d4pack");
        }),
        n);
    // The integer division counts the marked records: with 25 records, 10 and 20 go and 25 - 2 =
    // 23 stay.
    if (d4reccount() != n - n / 10) die("pack count");
    need(d4close(), "d4close");

    // Memo writes and reads of 1 to 10 KB.
    const int32_t memos = static_cast<int32_t>(texts.size());
    D4FIELD fields[2] = {};
    std::strcpy(fields[0].name, "CUSTNO");
    fields[0].type = 'C';
    fields[0].width = 8;
    std::strcpy(fields[1].name, "NOTES");
    fields[1].type = 'M';
    fields[1].width = 10;
    need(d4create("NOTES", 2, fields, 0), "d4create NOTES");
    F4REF custno = f4ref("CUSTNO"), notes = f4ref("NOTES");
    // The records are appended with empty memos before the timing starts, so the figure below
    // covers the memo writes alone. Record k + 1 belongs to texts[k].
    for (int32_t k = 0; k < memos; ++k) {
        d4blank();
        f4r_str(custno, data[static_cast<size_t>(k)].custno);
        need(d4append(), "d4append NOTES");
    }
    unlock_all();
    put("memo writes", seconds_of([&] {
            lock_if(locked);
            for (int32_t k = 0; k < memos; ++k) {
                const std::string &t = texts[static_cast<size_t>(k)];
                need(m3write(notes, k + 1, t.data(), static_cast<int16_t>(t.size())), "m3write");
            }
            unlock_all();
        }),
        memos);
    // 32767 is the largest int16_t, the type in which m3read is given the buffer size.
    std::vector<char> buffer(32767);
    int64_t bytes = 0;
    put("memo reads", seconds_of([&] {
            lock_if(locked);
            for (int32_t k = 0; k < memos; ++k) {
                // Reads the memos in scattered order: with 10000 of them, k = 0, 1 and 2 give
                // records 1, 7920 and 5839. As 7919 is prime, each record comes up once unless the
                // number of memos is a multiple of it, and the check of the total length below
                // depends on that.
                int32_t r = 1 + static_cast<int32_t>((static_cast<int64_t>(k) * 7919) % memos);
                int16_t got = m3read(notes, r, buffer.data(), static_cast<int16_t>(buffer.size()));
                need(got, "m3read");
                bytes += got;
            }
            unlock_all();
        }),
        memos);
    int64_t want = 0;
    for (const auto &t : texts) want += static_cast<int64_t>(t.size());
    if (bytes != want) die("memo read length");
    need(d4close_all(), "d4close_all");
}

// ---- the SQLite side ---------------------------------------------------------

sqlite3 *g_db = nullptr;

// For statements whose rows are of no interest. An error prints the statement with SQLite's
// message and ends the process, so callers need no check.
void exec(const char *sql) {
    char *message = nullptr;
    if (sqlite3_exec(g_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s: %s\n", sql, message ? message : "");
        std::exit(1);
    }
}

// The caller owns the statement and must finalize it, as sqlite3_close refuses to close a
// connection that still has statements.
sqlite3_stmt *prepare(const char *sql) {
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(g_db, sql, -1, &s, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s: %s\n", sql, sqlite3_errmsg(g_db));
        std::exit(1);
    }
    return s;
}

void sqlite_insert_all(const char *table, const std::vector<Customer> &data) {
    std::string sql = std::string("INSERT INTO ") + table + " VALUES (?, ?, ?, ?, ?, ?)";
    sqlite3_stmt *s = prepare(sql.c_str());
    // One transaction around all rows; in autocommit each row would be committed, and synced to
    // disk, on its own.
    exec("BEGIN");
    for (const Customer &c : data) {
        // SQLITE_STATIC makes SQLite use the text where it is instead of copying it. That holds
        // here because data stays unchanged until the statement is finished.
        sqlite3_bind_text(s, 1, c.custno, -1, SQLITE_STATIC);
        sqlite3_bind_text(s, 2, c.name, -1, SQLITE_STATIC);
        sqlite3_bind_text(s, 3, c.city, -1, SQLITE_STATIC);
        sqlite3_bind_double(s, 4, c.balance);
        sqlite3_bind_text(s, 5, c.since, -1, SQLITE_STATIC);
        sqlite3_bind_int(s, 6, c.active ? 1 : 0);
        // Naming a column that does not exist makes exec fail, and its error path then ends the
        // run.
        if (sqlite3_step(s) != SQLITE_DONE) exec("SELECT raise_error");
        // A statement must be reset before it can be stepped again; the bound values are
        // overwritten in the next round.
        sqlite3_reset(s);
    }
    exec("COMMIT");
    sqlite3_finalize(s);
}

// The counterpart of walk and row_text: the query must return at least 6 columns without NULLs,
// since the text pointer of each is read. Numbers are converted to text by SQLite on the way. An
// error ends the loop like the last row does, which the callers that compare the count will
// notice.
int64_t sqlite_rows(const char *sql) {
    sqlite3_stmt *s = prepare(sql);
    int64_t n = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
        for (int c = 0; c < 6; ++c)
            g_sink = *reinterpret_cast<const char *>(sqlite3_column_text(s, c));
        ++n;
    }
    sqlite3_finalize(s);
    return n;
}

// Follows engine_size step by step under the same operation names, so that both sides meet in one
// figure. A single call serves both SQLite modes, timing only the lookups separately for each.
// exec and prepare work on g_db, which is set here first and cleared at the end.
void sqlite_size(int32_t n, const std::vector<Customer> &data,
                 const std::vector<int32_t> &seek_order, const std::vector<std::string> &texts) {
    if (sqlite3_open("cust.db", &g_db) != SQLITE_OK) die("sqlite3_open");
    const char *columns =
        "(custno TEXT, name TEXT, city TEXT, balance REAL, since TEXT, active INTEGER)";
    // Operations that are one statement, or that write, are the same in
    // both SQLite modes: they count for both.
    auto put = [&](const char *op, double s) {
        figure(op, n).autocommit.seconds.push_back(s);
        figure(op, n).transaction.seconds.push_back(s);
    };
    auto put_autocommit = [&](const char *op, double s) {
        figure(op, n).autocommit.seconds.push_back(s);
    };
    auto put_transaction = [&](const char *op, double s) {
        figure(op, n).transaction.seconds.push_back(s);
    };

    put("append, no index", seconds_of([&] {
            exec((std::string("CREATE TABLE customer ") + columns).c_str());
            sqlite_insert_all("customer", data);
        }));
    exec((std::string("CREATE TABLE customer2 ") + columns).c_str());
    exec("CREATE INDEX c2_no ON customer2(custno)");
    exec("CREATE INDEX c2_nm ON customer2(name)");
    // Only the inserts are timed; the table and its two empty indexes are made beforehand, as on
    // the engine side.
    put("append, two indexes", seconds_of([&] { sqlite_insert_all("customer2", data); }));
    exec("DROP TABLE customer2");

    put("index build, C key", seconds_of([&] { exec("CREATE INDEX byname ON customer(name)"); }));
    put("index build, N key", seconds_of([&] { exec("CREATE INDEX bybal ON customer(balance)"); }));
    exec("CREATE INDEX byno ON customer(custno)");

    // Returns the time instead of storing it, so the same loop can be run once for each mode.
    // Preparing the statement is part of the time, but happens once for all seeks.
    auto seeks = [&](bool one_transaction) {
        return seconds_of([&] {
            sqlite3_stmt *s = prepare("SELECT * FROM customer WHERE custno = ?");
            // In one read transaction the cache stays valid throughout.
            if (one_transaction) exec("BEGIN");
            for (int32_t k : seek_order) {
                sqlite3_bind_text(s, 1, data[static_cast<size_t>(k)].custno, -1, SQLITE_STATIC);
                if (sqlite3_step(s) != SQLITE_ROW) die("sqlite seek");
                // Result columns count from 0, so 1 is the name; parameters, as in the bind above,
                // count from 1.
                g_sink = *reinterpret_cast<const char *>(sqlite3_column_text(s, 1));
                // In autocommit the reset also ends the read transaction, so the next seek has to
                // start a new one.
                sqlite3_reset(s);
            }
            if (one_transaction) exec("COMMIT");
            sqlite3_finalize(s);
        });
    };
    put_autocommit("exact seeks", seeks(false));
    put_transaction("exact seeks", seeks(true));
    put("walk, index order", seconds_of([&] {
            if (sqlite_rows("SELECT * FROM customer ORDER BY name") != n) die("sqlite walk");
        }));
    put("walk, record order", seconds_of([&] {
            if (sqlite_rows("SELECT * FROM customer") != n) die("sqlite walk");
        }));
    put("filtered scan", seconds_of([&] {
            sqlite_rows("SELECT * FROM customer WHERE upper(city) = 'PARIS' AND balance > 1000");
        }));
    // Leaves two indexes, on name and custno, for the pack to carry along, matching the engine
    // side where the balance index is closed at this point.
    exec("DROP INDEX bybal");
    put("delete every 10th + pack", seconds_of([&] {
            // The rows were inserted in data order into an empty table and so got rowids 1 to n;
            // these are the same customers as the engine's records 10, 20 and so on.
            exec("DELETE FROM customer WHERE rowid % 10 = 0");
            // DELETE only frees space within the file; VACUUM rewrites it, as the pack does for
            // the table. It cannot run inside a transaction, so it is a call of its own.
            exec("VACUUM");
        }));

    const int32_t memos = static_cast<int32_t>(texts.size());
    exec("CREATE TABLE notes (id INTEGER PRIMARY KEY, custno TEXT, notes TEXT)");
    put("memo writes", seconds_of([&] {
            sqlite3_stmt *s = prepare("INSERT INTO notes VALUES (?, ?, ?)");
            exec("BEGIN");
            for (int32_t k = 0; k < memos; ++k) {
                const std::string &t = texts[static_cast<size_t>(k)];
                // Ids start at 1 like the engine's record numbers, so memo_reads can use the same
                // formula for its order.
                sqlite3_bind_int(s, 1, k + 1);
                sqlite3_bind_text(s, 2, data[static_cast<size_t>(k)].custno, -1, SQLITE_STATIC);
                sqlite3_bind_text(s, 3, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
                if (sqlite3_step(s) != SQLITE_DONE) die("sqlite memo insert");
                sqlite3_reset(s);
            }
            exec("COMMIT");
            sqlite3_finalize(s);
        }));
    auto memo_reads = [&](bool one_transaction) {
        return seconds_of([&] {
            sqlite3_stmt *s = prepare("SELECT notes FROM notes WHERE id = ?");
            if (one_transaction) exec("BEGIN");
            for (int32_t k = 0; k < memos; ++k) {
                sqlite3_bind_int(s, 1,
                                 1 + static_cast<int>((static_cast<int64_t>(k) * 7919) % memos));
                if (sqlite3_step(s) != SQLITE_ROW) die("sqlite memo read");
                // The blob call hands out the stored bytes of the text without converting them.
                g_sink = *reinterpret_cast<const char *>(sqlite3_column_blob(s, 0));
                sqlite3_reset(s);
            }
            if (one_transaction) exec("COMMIT");
            sqlite3_finalize(s);
        });
    };
    put_autocommit("memo reads", memo_reads(false));
    put_transaction("memo reads", memo_reads(true));
    sqlite3_close(g_db);
    g_db = nullptr;
}

// ---- driver ----------------------------------------------------------------

void print_machine() {
    struct utsname u;
    uname(&u);
    std::string cpu = "unknown";
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);)
        if (line.rfind("model name", 0) == 0) {
            // The line has the form "model name : value"; adding 2 to the position of the colon
            // steps over it and the space after it. Without such a line the name stays "unknown".
            cpu = line.substr(line.find(':') + 2);
            break;
        }
    std::printf("machine: %s, %ld cores, %s %s; SQLite %s\n", cpu.c_str(),
                sysconf(_SC_NPROCESSORS_ONLN), u.sysname, u.release, sqlite3_libversion());
}

// One markdown table per size: best and median of each side; the ratios
// compare medians, shared mode with autocommit and locked with one
// transaction.
void print_size(int32_t n, int runs) {
    std::printf("\n## %d records (%d runs; seconds, best / median)\n\n", n, runs);
    std::printf("| operation | shared | locked | sqlite autocommit | sqlite one transaction "
                "| shared / autocommit | locked / transaction |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
    for (const std::string &op : g_order) {
        // A ratio above 1 means that the engine took longer: medians of 0.30 and 0.20 seconds
        // print as 1.50x.
        const Figure &f = g_results[op][n];
        std::printf("| %s | %.4f / %.4f | %.4f / %.4f | %.4f / %.4f | %.4f / %.4f | %.2fx | %.2fx |\n",
                    op.c_str(), f.shared.best(), f.shared.median(), f.locked.best(),
                    f.locked.median(), f.autocommit.best(), f.autocommit.median(),
                    f.transaction.best(), f.transaction.median(),
                    f.shared.median() / f.autocommit.median(),
                    f.locked.median() / f.transaction.median());
    }
    std::fflush(stdout);
}

void print_scaling(const std::vector<int32_t> &sizes) {
    if (sizes.size() < 2) return;
    const double n0 = sizes.front(), n1 = sizes.back();
    // If the total time grows as n log n, the time per record grows as log n. From 100000 to
    // 1000000 records that is 6 / 5 = 1.20, whichever base the logarithm has.
    const double bound = std::log(n1) / std::log(n0);
    std::printf("\n== scaling: median microseconds per record (per lookup for seeks) ==\n");
    std::printf("growth = per-record time at %d / at %d; n log n allows x%.2f\n", sizes.back(),
                sizes.front(), bound);
    for (const std::string &op : g_order) {
        for (int side = 0; side < 4; ++side) {
            const char *label = side == 0   ? "shared"
                                : side == 1 ? "locked"
                                : side == 2 ? "sqlite-ac"
                                            : "sqlite-tx";
            std::printf("%-26s %-7s", op.c_str(), label);
            double first = 0, last = 0;
            for (int32_t n : sizes) {
                const Figure &f = g_results[op][n];
                const Samples &samples = side == 0   ? f.shared
                                         : side == 1 ? f.locked
                                         : side == 2 ? f.autocommit
                                                     : f.transaction;
                double s = samples.median();
                // Divides by the units and not by n, since seeks and memos have counts of their
                // own: 0.5 seconds for 100000 lookups are 5 microseconds each.
                double per = s * 1e6 / static_cast<double>(f.units);
                if (n == sizes.front()) first = per;
                last = per;
                std::printf(" %9.3f", per);
            }
            // Compares the last size given with the first, so the sizes should be listed in rising
            // order. The remark appears only a tenth above the bound: for 1.20, from a growth of
            // more than 1.32.
            double growth = last / first;
            std::printf("   growth x%.2f %s\n", growth,
                        growth <= bound * 1.1 ? "" : "(above n log n)");
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<int32_t> sizes = {100000, 1000000};
    std::string base = "/tmp";
    int32_t seeks = 100000;
    int runs = 3;
    // Options are read in pairs of name and value. A last argument without a value is not looked
    // at, and an unknown name is passed over together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--sizes") {
            sizes.clear();
            std::string list = argv[i + 1];
            // Cuts the list at its commas: in "100,2000" the first part ends at 3 and the next
            // starts at 4. The last part ends at the end of the string, which puts the position
            // beyond it and stops the loop.
            for (size_t at = 0; at < list.size();) {
                size_t comma = list.find(',', at);
                if (comma == std::string::npos) comma = list.size();
                sizes.push_back(std::stoi(list.substr(at, comma - at)));
                at = comma + 1;
            }
        } else if (option == "--dir") {
            base = argv[i + 1];
        } else if (option == "--seeks") {
            seeks = std::stoi(argv[i + 1]);
        } else if (option == "--runs") {
            runs = std::max(1, std::stoi(argv[i + 1]));
        }
    }
    print_machine();
    // Sends the engine's reports to stderr, so they do not mix with the tables on stdout.
    u4error_set_handler(
        [](int16_t number, const char *, const char *context, void *) {
            std::fprintf(stderr, "engine error %d: %s (%s)\n", number, u4error_text(number),
                         context);
        },
        nullptr);
    // Both sides create their files in the current directory, so each turn moves into its scratch
    // directory and comes back here.
    const fs::path start = fs::current_path();
    for (int32_t n : sizes) {
        std::vector<Customer> data = make_customers(n);
        std::mt19937 random(99u);
        std::vector<int32_t> order(static_cast<size_t>(seeks));
        // Gives positions 0 to n - 1 in data; some may repeat and others be left out. The fixed
        // seed makes the order the same in each run.
        for (auto &k : order) k = static_cast<int32_t>(random() % static_cast<uint32_t>(n));
        // A memo for every tenth record, at most 50,000 of them.
        std::vector<std::string> texts = make_texts(std::clamp(n / 10, 1, 50000));
        // Shared, locked and SQLite in turn, `runs` times over.
        for (int turn = 0; turn < 3 * runs; ++turn) {
            // With 3 runs, turns 0 to 8 give the modes 0, 1, 2 three times. Taking turns spreads a
            // slow change in the machine's load over all of them, where running one mode to the
            // end first would burden it alone.
            const int mode = turn % 3;
            std::string templ = base + "/kvbench-XXXXXX";
            // mkdtemp changes the name in place and needs a terminated, writable buffer.
            std::vector<char> name(templ.begin(), templ.end());
            name.push_back('\0');
            if (mkdtemp(name.data()) == nullptr) die("mkdtemp");
            fs::current_path(name.data());
            if (mode == 2)
                sqlite_size(n, data, order, texts);
            else
                engine_size(n, mode == 1, data, order, texts);
            // Goes back first, so that the directory being removed is not the current one.
            fs::current_path(start);
            fs::remove_all(name.data());
        }
        print_size(n, runs);
    }
    print_scaling(sizes);
    return 0;
}
