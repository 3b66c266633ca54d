// Side by side at a million records, in one run against a PostgreSQL
// server of its own: kvdb migrate against psql's \copy of the same data as
// CSV, and an indexed equality lookup through kvdbf_fdw against the same
// lookup on the migrated native table.  Prints the figures.
//
//   build/bin/kvdbf_bench [RECORDS] [LOOKUPS]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "pg_server.h"

namespace {

namespace fs = std::filesystem;

// steady_clock does not jump when the system time is set, so a difference between two readings is
// real elapsed time.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a program; its standard output, and exits on failure.
std::string run(const std::vector<std::string> &argv, bool quiet = false) {
    // Only standard output goes through the pipe; what the program writes to standard error still
    // reaches the terminal.
    int out[2];
    if (::pipe(out) != 0) std::exit(1);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<char *> args;
        // execv wants pointers to non-const char. They point into the child's copy of argv, which
        // lasts until the program is replaced, and the list must end with a null pointer.
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // The output is read to its end before waitpid. Waiting first could hang, as a program that
    // fills the pipe would block and never exit. The parent's own write end must be closed by now,
    // or read would never see the end.
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Ending by a signal counts as a failure as well as a nonzero exit code; 127 is what the child
    // returns when execv could not start the program.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed (%d): %s\n%s\n", status, argv[0].c_str(),
                     quiet ? "" : text.c_str());
        std::exit(1);
    }
    return text;
}

}  // namespace

int main(int argc, char **argv) {
    const long records = argc > 1 ? std::atol(argv[1]) : 1000000;
    const long lookups = argc > 2 ? std::atol(argv[2]) : 2000;
    // An empty module path means there is no wrapper to load. The exit code stays 0, as it does
    // when the server cannot run, so neither case counts as a failed run.
    if (std::string(KVDBF_MODULE).empty()) {
        std::printf("kvdbf_fdw is not built (sanitizer build): nothing to measure\n");
        return 0;
    }
    kvpg::Server server({{KVDBF_MODULE}, {KVDBF_CONTROL, KVDBF_SCRIPT}});
    if (!server.running()) {
        std::printf("skipped: %s\n", server.why_not().c_str());
        return 0;
    }
    const fs::path data = server.scratch("bench");
    const std::string csv = (data / "people.csv").string();
    {
        // The stream lives in a block of its own, so the file is flushed and closed before kvdb
        // import and \copy read it.
        std::ofstream out(csv);
        // The fixed seed gives the same sequence of random numbers on each run, so the figures of
        // repeated runs are for like data.
        std::mt19937 random(7);
        // Two of the names hold letters outside ASCII, so the data is not made of plain ASCII text
        // alone.
        const char *names[] = {"Martin", "Bernard", "Dubois", "Thomas", "Robert", "Müller",
                               "Schmidt", "Smith", "Jones", "García"};
        out << "CODE,NAME,AMOUNT,DUE,PAID\n";
        for (long i = 1; i <= records; ++i) {
            char line[160];
            // The values are made to fit the table created below: "C" and seven digits fill CODE's
            // eight characters, 99999.99 fits AMOUNT, and days stop at 28 so that every month has
            // them.
            std::snprintf(line, sizeof line, "C%07ld,%s %ld,%ld.%02ld,19%02ld-%02ld-%02ld,%c\n",
                          i, names[random() % 10], long(random() % 1000),
                          long(random() % 100000), long(random() % 100), long(random() % 100),
                          long(random() % 12 + 1), long(random() % 28 + 1),
                          random() % 2 ? 'T' : 'F');
            out << line;
        }
    }
    const std::string table = (data / "PEOPLE").string();
    auto start = std::chrono::steady_clock::now();
    run({KVDB_PROGRAM, "create", table, "CODE:C:8", "NAME:C:20", "AMOUNT:N:10:2", "DUE:D",
         "PAID:L", "--codepage", "1252"});
    run({KVDB_PROGRAM, "import", table, csv});
    run({KVDB_PROGRAM, "index", table, (data / "P_CODE").string(), "CODE"});
    const double load = seconds_since(start);
    server.give_to_server(data);

    std::vector<std::string> psql = server.psql();
    // The default database does not exist until CREATE DATABASE has run, so that one call names
    // "postgres". Each call starts a psql of its own, and its start and connection are part of any
    // time taken around it.
    auto sql = [&](const std::string &statements, const std::string &db = "bench") {
        std::vector<std::string> args = server.psql(db);
        // Unaligned output of rows only, so a count comes back as bare digits and a line end.
        args.insert(args.end(), {"-A", "-t", "-c", statements});
        return run(args);
    };
    sql("CREATE DATABASE bench", "postgres");

    start = std::chrono::steady_clock::now();
    const std::string report = run({KVDB_PROGRAM, "migrate", data.string(), server.uri("bench"),
                                    "--index", "people=P_CODE.NTX"});
    const double migrate = seconds_since(start);
    start = std::chrono::steady_clock::now();
    // Runs on the table the first migrate has just filled, so it must come after it.
    run({KVDB_PROGRAM, "migrate", data.string(), server.uri("bench"), "--verify"});
    const double verify = seconds_since(start);

    // Created outside the timed part, so that `copy` is the loading alone.
    sql("CREATE TABLE csvcopy (code varchar(8), name varchar(20), amount numeric(10,2), "
        "due date, paid boolean)");
    start = std::chrono::steady_clock::now();
    // psql takes a backslash command in -c only by itself, so the index is built in a separate
    // call with its own time.
    sql("\\copy csvcopy FROM '" + csv + "' CSV HEADER");
    const double copy = seconds_since(start);
    start = std::chrono::steady_clock::now();
    sql("CREATE INDEX ON csvcopy (code)");
    const double copy_index = seconds_since(start);

    sql("CREATE EXTENSION kvdbf_fdw; CREATE SERVER files FOREIGN DATA WRAPPER kvdbf_fdw "
        "OPTIONS (directory '" + data.string() + "'); CREATE SCHEMA f; "
        "IMPORT FOREIGN SCHEMA x FROM SERVER files INTO f OPTIONS (indexes 'people=P_CODE.NTX')");
    // EXPLAIN does not run the query; the plan is printed at the end to show how the wrapper means
    // to answer the lookup.
    const std::string plan = sql("EXPLAIN SELECT name FROM f.people WHERE code = 'C0000042'");
    // All lookups run in one DO block, so psql's start is paid once and spread over them. With a
    // million records, i = 1 asks for C0007920 and i = 127 for C0005714 (1005713 % 1000000 + 1).
    // The key numbers stay within 1 to `records`, and a name not found raises an error, which
    // makes run end the benchmark.
    auto lookup = [&](const std::string &relation) {
        // Each lookup is planned with its key as a constant, as a query
        // typed by a client would be.
        const std::string block =
            "DO $$ DECLARE n text; BEGIN FOR i IN 1.." + std::to_string(lookups) +
            " LOOP EXECUTE format('SELECT name FROM " + relation +
            " WHERE code = %L', 'C' || lpad(((i * 7919) % " + std::to_string(records) +
            " + 1)::text, 7, '0')) INTO n; IF n IS NULL THEN RAISE 'missing'; END IF; "
            "END LOOP; END $$";
        const auto t0 = std::chrono::steady_clock::now();
        sql(block);
        // Microseconds for one lookup: 2000 lookups in 0.1 s give 50.
        return seconds_since(t0) / double(lookups) * 1e6;
    };
    const double fdw_us = lookup("f.people");
    const double native_us = lookup("public.people");
    start = std::chrono::steady_clock::now();
    const std::string fdw_count = sql("SELECT count(*) FROM f.people WHERE paid");
    const double fdw_scan = seconds_since(start);
    start = std::chrono::steady_clock::now();
    const std::string native_count = sql("SELECT count(*) FROM public.people WHERE paid");
    const double native_scan = seconds_since(start);

    std::printf("kvdbf bench: %ld records, %ld lookups\n", records, lookups);
    std::printf("  set-up (kvdb create, import, index)     %8.2f s\n", load);
    std::printf("  kvdb migrate (COPY, key, index, verify) %8.2f s\n", migrate);
    std::printf("  kvdb migrate --verify alone             %8.2f s\n", verify);
    std::printf("  psql \\copy of the same CSV              %8.2f s\n", copy);
    // The sum stands nearest to the migrate figure, which includes building an index.
    std::printf("  psql \\copy + CREATE INDEX on code       %8.2f s\n", copy + copy_index);
    std::printf("  equality lookup through kvdbf_fdw       %8.1f us\n", fdw_us);
    std::printf("  equality lookup on the migrated table   %8.1f us\n", native_us);
    // The count is cut at the first line end so that it fits inside the printed line.
    std::printf("  full scan count(*) through kvdbf_fdw    %8.2f s (%s rows)\n", fdw_scan,
                fdw_count.substr(0, fdw_count.find('\n')).c_str());
    std::printf("  full scan count(*) on the migrated table%8.2f s (%s rows)\n", native_scan,
                native_count.substr(0, native_count.find('\n')).c_str());
    std::printf("  plan through kvdbf_fdw:\n%s", plan.c_str());
    std::printf("  migrate report: %s", report.c_str());
    return 0;
}
