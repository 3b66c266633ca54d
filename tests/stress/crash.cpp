// Crash recovery: a writer that appends, changes keys, writes memos, deletes
// and packs is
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

constexpr int32_t kHeaderLength = 32 * 5 + 33;
constexpr int32_t kRecordLength = 1 + 8 + 20 + 8 + 150 + 10;
constexpr int32_t kMemoField = 10;  // the last field: the memo's block number
constexpr int64_t kPage = 4096;
const char *const kPad = "padding that makes a record long enough for several pack passes";

struct Row {
    std::string val;
    int32_t num = 0;
    bool deleted = false;
    std::string memo;  // "seed length" of the memo text, empty for none
    // The fields of the record itself; the memo is compared on its own.
    bool operator==(const Row &o) const {
        return val == o.val && num == o.num && deleted == o.deleted;
    }
};

std::string memo_of(const std::string &memo) {
    unsigned long long seed = 0;
    int length = 0;
    if (memo.empty() || std::sscanf(memo.c_str(), "%llu:%d", &seed, &length) != 2) return "";
    return kvstress::memo_text(seed, length);
}
using Table = std::map<int32_t, Row>;

struct Fields {
    F4REF id, val, num, pad, note;
    void find() {
        id = f4ref("ID");
        val = f4ref("VAL");
        num = f4ref("NUM");
        pad = f4ref("PAD");
        note = f4ref("NOTE");
    }
};

// Every record of the open table: id -> its copies (usually one).
std::map<int32_t, std::vector<std::pair<int32_t, Row>>> scan(const Fields &f) {
    std::map<int32_t, std::vector<std::pair<int32_t, Row>>> copies;
    const int32_t n = d4reccount();
    for (int32_t r = 1; r <= n; ++r) {
        if (d4go(r) != 0) break;
        Row row{trimmed(f4str(f.val)), f4long(f.num), d4deleted() == 1, ""};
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
            f4r_str(f.pad, kPad);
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
            } else if (choice < 95) {
                const int length = random.below(3000);
                const std::string memo =
                    std::to_string(random.next() >> 1) + ":" + std::to_string(length);
                log.line("m " + std::to_string(id) + " " + memo);
                const std::string text = memo_of(memo);
                if (m3write(f.note, recno, text.c_str(), static_cast<int16_t>(length)) != length)
                    give_up("memo write");
                log.line("M " + std::to_string(id));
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
    int kills = 0, lost = 0, changed = 0, unknown = 0, duplicates = 0, rebuilt = 0, unopenable = 0,
        torn = 0, damaged = 0, faults = 0;
    // What a program that trusts the header's record count sees after each
    // kill (a pack in flight aside): the records whose append returned, or
    // one more when the kill came after an append's write but before it was
    // logged as returned.
    int header_equal = 0, header_in_flight = 0, header_wrong = 0;
    std::map<std::string, int> kill_points;
};

// The bytes of a record as the writer stores it.
std::string image(int32_t id, const Row &row) {
    char text[256];
    std::snprintf(text, sizeof text, "%c%8d%-20s%8d%-150s", row.deleted ? '*' : ' ',
                  static_cast<int>(id), row.val.c_str(), static_cast<int>(row.num), kPad);
    return text;  // without the memo field
}

// The record count in the table's header, as a reader that trusts it takes
// it; -1 when it cannot be read.
int64_t header_count() {
    unsigned char bytes[4];
    const int fd = ::open("CRASH.DBF", O_RDONLY);
    const bool read = fd >= 0 && ::pread(fd, bytes, 4, 4) == 4;
    if (fd >= 0) ::close(fd);
    return read ? static_cast<int64_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 |
                                       static_cast<uint32_t>(bytes[3]) << 24)
                : -1;
}

// A kill can cut the write of a record that spans two pages of the file
// system's cache where one page ends: the record then holds the new bytes
// before that point and the old ones after it.  True when the record at
// `recno` is such a mix of the images `before` and `after`.
std::string stored(int32_t recno) {
    const int64_t start = kHeaderLength + static_cast<int64_t>(recno - 1) * kRecordLength;
    std::string bytes(static_cast<size_t>(kRecordLength), '\0');
    const int fd = ::open("CRASH.DBF", O_RDONLY);
    const bool read = fd >= 0 && ::pread(fd, bytes.data(), bytes.size(), start) == kRecordLength;
    if (fd >= 0) ::close(fd);
    return read ? bytes.substr(0, static_cast<size_t>(kRecordLength - kMemoField)) : std::string();
}

bool torn(int32_t recno, int32_t id, const Row &before, const Row &after) {
    const std::string old_image = image(id, before), new_image = image(id, after);
    const int64_t start = kHeaderLength + static_cast<int64_t>(recno - 1) * kRecordLength;
    const std::string bytes = stored(recno);
    if (bytes.empty() || old_image.size() != bytes.size()) return false;
    for (int64_t cut = (start / kPage + 1) * kPage; cut < start + kRecordLength - kMemoField;
         cut += kPage) {
        const size_t k = static_cast<size_t>(cut - start);
        if (bytes.compare(0, k, new_image, 0, k) == 0 &&
            bytes.compare(k, std::string::npos, old_image, k) == 0)
            return true;
    }
    return false;
}

// The operation in flight at the kill: its intent line without a commit line.
struct InFlight {
    char kind = 0;  // 'a', 'u', 'm', 'd', 'p' or 0 for none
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
        if (kind == 'a' || kind == 'u' || kind == 'm' || kind == 'd' || kind == 'p') {
            pending = InFlight{kind, static_cast<int32_t>(id), {}};
            if (fields == 4) pending.row = Row{val, static_cast<int32_t>(num), false, ""};
            if (kind == 'm' && fields >= 3) pending.row.memo = val;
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
        } else if (kind == 'M') {
            expected[pending.id].memo = pending.row.memo;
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
    totals.kill_points[x.kind == 0     ? "between operations"
                       : x.kind == 'a' ? "append"
                       : x.kind == 'u' ? "key update"
                       : x.kind == 'm' ? "memo write"
                       : x.kind == 'd' ? "delete"
                                       : "pack"]++;
    auto fault = [&](int &counter, const std::string &what) {
        ++counter;
        ++totals.faults;
        std::fprintf(stderr, "kill %d: %s\n", totals.kills, what.c_str());
    };
    if (x.kind != 'p') {
        const int64_t trusted = header_count();
        const int64_t returned = static_cast<int64_t>(expected.size());
        if (trusted == returned) {
            ++totals.header_equal;
        } else if (x.kind == 'a' && trusted == returned + 1) {
            ++totals.header_in_flight;
        } else {
            fault(totals.header_wrong, "the header counts " + std::to_string(trusted) +
                                           " records; appends returned for " +
                                           std::to_string(returned));
        }
    }
    if (d4use("CRASH") < 0) {
        fault(totals.lost, "the table does not open " + kvstress::errors().first);
        return before;
    }
    Fields f;
    f.find();
    auto actual = scan(f);
    if (!actual.empty()) {
        const auto &[id, copies] = *actual.begin();
        if (stored(copies[0].first) != image(id, copies[0].second))
            fault(totals.changed, "records are not laid out as the check expects");
    }
    // Each record keeps one copy; the others are deleted and packed away
    // below.  Only an interrupted pack may leave other copies: the old place
    // of a moved record, or a record its cut write left half moved.
    std::vector<int32_t> extra_copies;
    std::map<int32_t, std::string> memo_seen;
    for (const auto &[id, row] : expected) {
        auto it = actual.find(id);
        if (it == actual.end()) {
            if (!(x.kind == 'p' && row.deleted))
                fault(totals.lost, "record " + std::to_string(id) + " lost");
            continue;
        }
        Row updated = row;
        if (x.kind == 'u' && x.id == id) updated = Row{x.row.val, x.row.num, row.deleted, row.memo};
        if (x.kind == 'd' && x.id == id) updated.deleted = true;
        bool kept = false, cut = false;
        for (const auto &[recno, got] : it->second) {
            // A copy is intact when its fields are as committed (or as the
            // change in flight) and its memo reads back as committed (or as
            // the memo write in flight).
            static char buffer[4096];
            const int16_t length = m3read(f.note, recno, buffer, sizeof buffer);
            const std::string text =
                length < 0 ? "?" : std::string(buffer, static_cast<size_t>(length));
            std::string memo = "?";
            if (text == memo_of(row.memo))
                memo = row.memo;
            else if (x.kind == 'm' && x.id == id && text == memo_of(x.row.memo))
                memo = x.row.memo;
            const bool intact = (got == row || got == updated) && memo != "?";
            if (!intact && x.id == id && (x.kind == 'u' || x.kind == 'd') &&
                torn(recno, id, row, updated)) {
                ++totals.torn;
                cut = true;
                memo_seen[id] = memo;
                continue;  // left as the kill left it
            } else if (!intact && x.kind != 'p') {
                fault(totals.changed, "record " + std::to_string(id) + " at " +
                                          std::to_string(recno) + " holds " + got.val +
                                          (got.deleted ? " deleted" : "") + " and a memo of " +
                                          std::to_string(length) + " characters; committed " +
                                          row.val + (row.deleted ? " deleted" : "") +
                                          ", in flight " + std::string(1, x.kind ? x.kind : '-'));
            }
            if (intact && !kept) {
                kept = true;
                memo_seen[id] = memo;
                continue;
            }
            if (x.kind != 'p' && kept)
                fault(totals.changed, "record " + std::to_string(id) + " appears twice");
            if (x.kind == 'p') ++(intact ? totals.duplicates : totals.damaged);
            extra_copies.push_back(recno);
        }
        if (!kept && !cut && !(x.kind == 'p' && row.deleted))
            fault(totals.changed, "record " + std::to_string(id) + " has no intact copy");
    }
    for (const auto &[id, copies] : actual) {
        if (expected.count(id) != 0) continue;
        const bool in_flight =
            x.kind == 'a' && x.id == id && copies.size() == 1 && copies[0].second == x.row;
        if (in_flight) continue;
        if (x.kind != 'p')
            fault(totals.unknown, "record " + std::to_string(id) + " was never written");
        for (const auto &copy : copies) {
            ++totals.damaged;
            extra_copies.push_back(copy.first);
        }
    }
    for (int32_t recno : extra_copies) d4delete(recno);
    const bool repacked = !extra_copies.empty();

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
            fault(totals.faults,
                  std::string("index ") + name + " rebuilt gives " + std::to_string(result));
    }
    if (repacked && d4pack() != 0) fault(totals.faults, "pack of duplicates");

    Table now;
    for (const auto &[id, copies] : scan(f)) {
        now[id] = copies[0].second;
        now[id].memo = memo_seen[id];
    }
    d4close_all();
    return now;
}

void make_files() {
    using kvstress::field;
    const D4FIELD fields[] = {field("ID", 'N', 8), field("VAL", 'C', 20), field("NUM", 'N', 8),
                              field("PAD", 'C', 150), field("NOTE", 'M', 10)};
    if (d4create("CRASH", 5, fields, 0) < 0 || i4index("CVAL", "VAL", 0, 0) < 0 ||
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
        const int faults_before = totals.faults;
        table = check_round(table, log_name, max_id, totals);
        if (totals.faults == faults_before) std::remove(log_name.c_str());
    }
    std::printf("crash: %d kills in %.1f s, %zu records at the end; kill points:", totals.kills,
                kvstress::seconds_now() - start, table.size());
    for (const auto &[point, count] : totals.kill_points)
        std::printf(" %s %d,", point.c_str(), count);
    std::printf(
        "\n       lost %d, changed %d, never written %d; %d writes in flight torn at a "
        "page boundary; %d indexes rebuilt, %d remade; interrupted packs left %d second "
        "copies and %d damaged ones, removed; %d faults (seed %llu, %s)\n"
        "       header count against the appends that returned: equal after %d kills, one more "
        "(the append in flight) after %d, wrong after %d\n",
        totals.lost, totals.changed, totals.unknown, totals.torn, totals.rebuilt, totals.unopenable,
        totals.duplicates, totals.damaged, totals.faults, static_cast<unsigned long long>(seed),
        dir.c_str(), totals.header_equal, totals.header_in_flight, totals.header_wrong);
    const bool ok = totals.faults == 0 && writer_failures == 0;
    if (ok && argc <= 3) {
        for (const char *name : {"CRASH.DBF", "CRASH.DBT", "CVAL.NTX", "CNUM.NTX"})
            std::remove(name);
        rmdir(dir.c_str());
    }
    return ok ? 0 : 1;
}
