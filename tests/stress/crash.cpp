// Crash recovery: a writer that appends, changes keys, deletes and packs is
// killed with SIGKILL at random moments, again and again; after each kill the
// table must open with every committed record as committed, and an index that
// i4check rejects must be rebuilt by i4reindex into one that it accepts.
//   kv_crash [kills] [seed] [directory]
//
// The writer logs an intent line before each engine call and a commit line
// after it returns, each with fsync: an operation is committed once its commit
// line is in the log.  At most the one operation in flight may show either way.
#include <map>

#include "stress_support.h"

namespace {

using kvstress::Random;
using kvstress::trimmed;

struct Row {
    std::string val;
    int32_t num = 0;
    bool deleted = false;
    bool operator==(const Row &o) const {
        return val == o.val && num == o.num && deleted == o.deleted;
    }
};
using Table = std::map<int32_t, Row>;

struct Fields {
    F4REF id, val, num, pad;
    void find() {
        id = f4ref("ID");
        val = f4ref("VAL");
        num = f4ref("NUM");
        pad = f4ref("PAD");
    }
};

// Every record of the open table: id -> its copies (usually one).
std::map<int32_t, std::vector<std::pair<int32_t, Row>>> scan(const Fields &f) {
    std::map<int32_t, std::vector<std::pair<int32_t, Row>>> copies;
    const int32_t n = d4reccount();
    for (int32_t r = 1; r <= n; ++r) {
        if (d4go(r) != 0) break;
        Row row{trimmed(f4str(f.val)), f4long(f.num), d4deleted() == 1};
        copies[f4long(f.id)].push_back({r, row});
    }
    return copies;
}

// The writer: runs until it is killed.  `first_id` keeps ids unique across
// rounds; `pack_first` starts the round with a pack so that kills land in it.
// Once its files are open it writes one byte to `ready`.
[[noreturn]] void run_writer(const std::string &log_name, int32_t first_id, uint64_t seed,
                             bool pack_first, int ready) {
    kvstress::install_error_counter();
    Random random(seed);
    auto give_up = [](const char *what) {
        std::fprintf(stderr, "writer: %s failed %s\n", what, kvstress::errors().first.c_str());
        _exit(1);
    };
    if (d4use("CRASH") < 0 || i4open("CVAL") < 0 || i4open("CNUM") < 0) give_up("open");
    Fields f;
    f.find();
    kvstress::Log log(log_name);
    std::vector<std::pair<int32_t, int32_t>> live;  // (id, record number)
    auto rescan = [&] {
        live.clear();
        for (const auto &[id, copies] : scan(f))
            if (!copies[0].second.deleted) live.push_back({id, copies[0].first});
    };
    rescan();
    if (::write(ready, "r", 1) != 1) give_up("start");
    int32_t next_id = first_id;
    for (int op = 0;; ++op) {
        const int choice = random.below(100);
        if ((pack_first && op == 0) || (op % 150 == 149)) {
            log.line("p");
            if (d4pack() != 0) give_up("pack");
            log.line("P");
            rescan();
        } else if (choice < 55 || live.empty()) {
            const int32_t id = next_id++;
            const std::string val = "V" + std::to_string(id) + "-0";
            const int32_t num = random.below(200001) - 100000;
            log.line("a " + std::to_string(id) + " " + val + " " + std::to_string(num));
            d4blank();
            f4r_long(f.id, id);
            f4r_str(f.val, val.c_str());
            f4r_long(f.num, num);
            f4r_str(f.pad, "padding that makes a record long enough for several pack passes");
            if (d4append() != 0) give_up("append");
            log.line("A " + std::to_string(id));
            live.push_back({id, d4recno()});
        } else {
            const size_t pick = static_cast<size_t>(random.below(static_cast<int>(live.size())));
            const auto [id, recno] = live[pick];
            if (d4go(recno) != 0 || f4long(f.id) != id) give_up("go");
            if (choice < 88) {
                const std::string val = "V" + std::to_string(id) + "-" + std::to_string(op);
                const int32_t num = random.below(200001) - 100000;
                log.line("u " + std::to_string(id) + " " + val + " " + std::to_string(num));
                f4r_str(f.val, val.c_str());
                f4r_long(f.num, num);
                if (d4write(recno) != 0) give_up("write");
                log.line("U " + std::to_string(id));
            } else {
                log.line("d " + std::to_string(id));
                if (d4delete(recno) != 0) give_up("delete");
                log.line("D " + std::to_string(id));
                live.erase(live.begin() + static_cast<long>(pick));
            }
        }
        // Locks are sometimes kept across operations, so that a kill also
        // finds index pages that were never written.
        if (random.below(3) != 0 && d4unlock(-1) != 0) give_up("unlock");
    }
}

struct Totals {
    int kills = 0, lost = 0, changed = 0, unknown = 0, duplicates = 0, rebuilt = 0,
        unopenable = 0, faults = 0;
    std::map<std::string, int> kill_points;
};

// The operation in flight at the kill: its intent line without a commit line.
struct InFlight {
    char kind = 0;  // 'a', 'u', 'd', 'p' or 0 for none
    int32_t id = 0;
    Row row;
};

// Applies the committed operations of a round's log to the expected table.
InFlight replay(const std::string &log_name, Table &expected, int32_t &max_id) {
    InFlight pending;
    for (const std::string &line : kvstress::read_lines(log_name)) {
        char kind = 0, val[64] = {};
        long id = 0, num = 0;
        int fields = std::sscanf(line.c_str(), "%c %ld %63s %ld", &kind, &id, val, &num);
        if (kind == 'a' || kind == 'u' || kind == 'd' || kind == 'p') {
            pending = InFlight{kind, static_cast<int32_t>(id), {}};
            if (fields == 4) pending.row = Row{val, static_cast<int32_t>(num), false};
            if (kind == 'a' && id > max_id) max_id = static_cast<int32_t>(id);
            continue;
        }
        if (kind == 'P') {
            for (auto it = expected.begin(); it != expected.end();)
                it = it->second.deleted ? expected.erase(it) : std::next(it);
        } else if (kind == 'A') {
            expected[pending.id] = pending.row;
        } else if (kind == 'U') {
            expected[pending.id].val = pending.row.val;
            expected[pending.id].num = pending.row.num;
        } else if (kind == 'D') {
            expected[pending.id].deleted = true;
        }
        pending = InFlight{};
    }
    return pending;
}

// Checks the files after one kill and repairs what a rebuild repairs;
// returns the table as it now stands.
Table check_round(const Table &before, const std::string &log_name, int32_t &max_id,
                  Totals &totals) {
    Table expected = before;
    const InFlight x = replay(log_name, expected, max_id);
    totals.kill_points[x.kind == 0 ? "between operations"
                       : x.kind == 'a' ? "append"
                       : x.kind == 'u' ? "key update"
                       : x.kind == 'd' ? "delete"
                                       : "pack"]++;
    auto fault = [&](int &counter, const std::string &what) {
        ++counter;
        ++totals.faults;
        std::fprintf(stderr, "kill %d: %s\n", totals.kills, what.c_str());
    };
    if (d4use("CRASH") < 0) {
        fault(totals.lost, "the table does not open " + kvstress::errors().first);
        return before;
    }
    Fields f;
    f.find();
    auto actual = scan(f);
    for (const auto &[id, row] : expected) {
        auto it = actual.find(id);
        if (it == actual.end()) {
            if (!(x.kind == 'p' && row.deleted)) fault(totals.lost, "record " + std::to_string(id) + " lost");
            continue;
        }
        if (it->second.size() > 1) {
            if (x.kind == 'p')
                totals.duplicates += static_cast<int>(it->second.size()) - 1;
            else
                fault(totals.changed, "record " + std::to_string(id) + " appears twice");
        }
        for (const auto &[recno, got] : it->second) {
            Row updated = row;
            if (x.kind == 'u' && x.id == id) updated = Row{x.row.val, x.row.num, row.deleted};
            if (x.kind == 'd' && x.id == id) updated.deleted = true;
            if (!(got == row) && !(got == updated))
                fault(totals.changed, "record " + std::to_string(id) + " at " +
                                          std::to_string(recno) + " holds " + got.val +
                                          (got.deleted ? " deleted" : "") + ", committed " +
                                          row.val + (row.deleted ? " deleted" : "") +
                                          ", in flight " + std::string(1, x.kind ? x.kind : '-'));
        }
    }
    for (const auto &[id, copies] : actual) {
        if (expected.count(id) != 0) continue;
        const bool in_flight = x.kind == 'a' && x.id == id && copies.size() == 1 &&
                               copies[0].second == x.row;
        if (!in_flight) fault(totals.unknown, "record " + std::to_string(id) + " was never written");
    }

    // An interrupted pack leaves a moved record at its old place as well:
    // the extra copies are deleted and packed away.
    bool repacked = false;
    for (const auto &[id, copies] : actual)
        for (size_t c = 1; c < copies.size(); ++c) {
            d4delete(copies[c].first);
            repacked = true;
        }

    for (const char *name : {"CVAL", "CNUM"}) {
        int16_t index = i4open(name);
        if (index < 0) {
            ++totals.unopenable;
            index = i4index(name, std::string(name) == "CVAL" ? "VAL" : "NUM", 0, 0);
            if (index < 0) {
                fault(totals.lost, std::string("index ") + name + " cannot be made again");
                continue;
            }
        }
        if (i4check(index) != 0) {
            ++totals.rebuilt;
            if (i4reindex(index) != 0) fault(totals.faults, std::string("rebuild of ") + name);
        }
        if (int32_t result = i4check(index); result != 0)
            fault(totals.faults, std::string("index ") + name + " rebuilt gives " +
                                     std::to_string(result));
    }
    if (repacked && d4pack() != 0) fault(totals.faults, "pack of duplicates");

    Table now;
    for (const auto &[id, copies] : scan(f)) now[id] = copies[0].second;
    d4close_all();
    return now;
}

void make_files() {
    using kvstress::field;
    const D4FIELD fields[] = {field("ID", 'N', 8), field("VAL", 'C', 20), field("NUM", 'N', 8),
                              field("PAD", 'C', 150)};
    if (d4create("CRASH", 4, fields, 0) < 0 || i4index("CVAL", "VAL", 0, 0) < 0 ||
        i4index("CNUM", "NUM", 0, 0) < 0 || d4close() != 0) {
        std::fprintf(stderr, "cannot create the files %s\n", kvstress::errors().first.c_str());
        exit(2);
    }
}

}  // namespace

int main(int argc, char **argv) {
    const int kills = argc > 1 ? std::atoi(argv[1]) : 40;
    const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    const std::string dir = kvstress::make_work_dir(argc > 3 ? argv[3] : nullptr, "kvcrash");
    if (chdir(dir.c_str()) != 0) return 2;
    kvstress::install_error_counter();
    make_files();
    Random random(seed);
    Totals totals;
    Table table;
    int32_t max_id = 0;
    int writer_failures = 0;
    const double start = kvstress::seconds_now();
    for (int round = 0; round < kills; ++round) {
        const std::string log_name = "log-" + std::to_string(round) + ".txt";
        const uint64_t writer_seed = random.next();
        const bool pack_first = round % 4 == 3;
        int ready[2];
        if (pipe(ready) != 0) return 2;
        pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            run_writer(log_name, max_id + 1, writer_seed, pack_first, ready[1]);
        }
        if (pid < 0) return 2;
        close(ready[1]);
        char byte;
        const bool started = ::read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        // A round that starts with a pack is cut within the time a pack
        // takes; the others run up to 300 ms.
        if (started)
            usleep(static_cast<useconds_t>(pack_first ? random.below(4000)
                                                      : 1000 + random.below(300000)));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFSIGNALED(status)) {
            ++writer_failures;
            std::fprintf(stderr, "round %d: the writer ended by itself\n", round);
        } else {
            ++totals.kills;
        }
        table = check_round(table, log_name, max_id, totals);
        std::remove(log_name.c_str());
    }
    std::printf("crash: %d kills in %.1f s, %zu records at the end; kill points:", totals.kills,
                kvstress::seconds_now() - start, table.size());
    for (const auto &[point, count] : totals.kill_points) std::printf(" %s %d,", point.c_str(), count);
    std::printf("\n       lost %d, changed %d, never written %d; %d indexes rebuilt, %d "
                "remade, %d copies left by interrupted packs removed; %d faults (seed %llu)\n",
                totals.lost, totals.changed, totals.unknown, totals.rebuilt, totals.unopenable,
                totals.duplicates, totals.faults, static_cast<unsigned long long>(seed));
    const bool ok = totals.faults == 0 && writer_failures == 0;
    if (ok && argc <= 3) {
        for (const char *name : {"CRASH.DBF", "CVAL.NTX", "CNUM.NTX"}) std::remove(name);
        rmdir(dir.c_str());
    }
    return ok ? 0 : 1;
}
