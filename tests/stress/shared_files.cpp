// Several programs on one table with random delays, and kills at random
// points; each round is judged from the files once the next handle opened
// them.  Scenarios:
//   rebuild   index rebuilds (i4index over the existing file) beside
//             importers that insert keys: every row in the table and the
//             index, the index passing its check;
//   walks     readers in record and index order beside writers that append,
//             delete and move rows of their own to other keys, and a packer:
//             no walk returns a record twice, out of order or torn, no
//             delete reports success for a record that is live afterwards;
//   create    a create over the table (a new record layout) beside an
//             importer: never a record written in the old layout;
//   plain     a descriptor without the engine writes across pack and zap:
//             its write lands in the table;
//   kill      imports, index rebuilds, packs and zaps killed at random
//             points: the table holds the rows before or after, its index
//             checks out, no journal or temporary file is left;
//   memo      `kvdb memo set` killed at random points,
//   restructure  the program's restructure killed at random points,
//   save      the program's record save (its logic library's record write)
//             killed at random points: the live set and every memo text as
//             expected, the index passing the engine's check and `kvdb
//             check`, python3-dbf reading the table, no journal, staging or
//             KVR* file left.  restructure and save are built where the
//             program's logic library is.
//   kv_shared_files SCENARIO ROUNDS SEED
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "stress_support.h"

#ifdef KV_WITH_PROGRAM
#include "forms/record_write.h"
#include "tables/restructure.h"
#endif

namespace {

using kvstress::Random;

constexpr int kIdWidth = 10;

// ID C(10), CHECK C(10) (the ID reversed: a torn record shows), PAD C(40).
bool make_table(int rows) {
    D4FIELD fields[3] = {kvstress::field("ID", 'C', kIdWidth), kvstress::field("CHECK", 'C', kIdWidth),
                         kvstress::field("PAD", 'C', 40)};
    if (d4create("T", 3, fields, 0) < 0) return false;
    for (int i = 1; i <= rows; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "A%09d", i);
        std::string check(id);
        std::reverse(check.begin(), check.end());
        d4blank();
        f4r_str(f4ref("ID"), id);
        f4r_str(f4ref("CHECK"), check.c_str());
        f4r_str(f4ref("PAD"), "padding");
        if (d4append_records(f4record(), 1, 0) != 0) return false;
    }
    if (i4index("T", "ID", 0, 0) < 0) return false;
    return d4close_all() == 0;
}

std::string id_of_record() {
    return kvstress::trimmed(f4str(f4ref("ID")));
}

bool record_whole() {
    std::string id = id_of_record(), check = kvstress::trimmed(f4str(f4ref("CHECK")));
    std::reverse(check.begin(), check.end());
    return id == check;
}

// Appends `count` rows with ids PREFIX + number under one undoable run with
// their keys; 0 when they were stored.
int import_rows(const char *prefix, int first, int count) {
    if (d4use("T") < 0) return 2;
    if (i4open("T") < 0) return 3;
    if (d4append_begin(0) != 0) {
        d4close_all();
        return 4;
    }
    for (int i = 0; i < count; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "%s%08d", prefix, first + i);
        std::string check(id);
        std::reverse(check.begin(), check.end());
        d4blank();
        f4r_str(f4ref("ID"), id);
        f4r_str(f4ref("CHECK"), check.c_str());
        if (d4append_records(f4record(), 1, 1) != 0) {
            d4append_end(1);
            d4close_all();
            return 5;
        }
    }
    const int16_t kept = d4append_end(0);
    return d4close_all() == 0 && kept == 0 ? 0 : 6;
}

// What a later handle finds: the live ids in record order (with their
// count), whether every record is whole and the index checks out.
struct Found {
    std::vector<std::string> ids;  // live, record order
    int torn = 0;
    int index_check = -9;
    bool opened = false;
};

Found look() {
    Found found;
    if (d4use("T") < 0) return found;
    found.opened = true;
    const int16_t index = i4open("T");
    found.index_check = index < 0 ? -8 : i4check(index);
    d4select(d4ref("T"));
    i4select(-1);
    for (int32_t r = 1, n = d4reccount(); r <= n; ++r) {
        if (d4go(r) != 0) {
            ++found.torn;
            continue;
        }
        if (!record_whole()) ++found.torn;
        if (!d4deleted()) found.ids.push_back(id_of_record());
    }
    d4close_all();
    return found;
}

std::string left_names;  // the files the last leftovers() found

int leftovers() {
    int count = 0;
    left_names.clear();
    DIR *dir = opendir(".");
    if (dir == nullptr) return 0;
    while (dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.size() > 4 && (name.substr(name.size() - 4) == ".kvj" || name.rfind("KVR", 0) == 0 ||
                                (name.size() > 6 && name.substr(name.size() - 6) == ".kvtmp"))) {
            ++count;
            left_names += " " + name;
            ::unlink(name.c_str());
        }
    }
    closedir(dir);
    return count;
}

void fresh_dir(const std::string &dir) {
    std::string cmd = "rm -rf '" + dir + "'/*";
    if (std::system(cmd.c_str()) != 0) std::perror("rm");
}

pid_t spawn(const std::function<int()> &body) {
    const pid_t pid = fork();
    if (pid == 0) {
        kvstress::install_error_counter();
        _exit(body());
    }
    return pid;
}

int wait_all(std::vector<pid_t> &children) {
    return kvstress::wait_children(children, kvstress::seconds_now() + 120);
}

struct Tally {
    std::map<std::string, int> faults;
    std::map<std::string, int> counts;
    void fault(const std::string &kind, int round, const std::string &what) {
        if (faults[kind]++ < 5) std::fprintf(stderr, "round %d: %s: %s\n", round, kind.c_str(), what.c_str());
    }
};

// ---- rebuild: index rebuilds beside importers --------------------------

void rebuild_round(int round, Random &random, Tally &tally) {
    if (!make_table(200)) {
        tally.fault("setup", round, "table not made");
        return;
    }
    std::vector<pid_t> children;
    constexpr int kImporters = 4, kBatches = 5, kBatch = 100;
    for (int w = 0; w < kImporters; ++w) {
        const uint64_t seed = random.next();
        children.push_back(spawn([w, seed] {
            Random own(seed);
            for (int b = 0; b < kBatches; ++b) {
                usleep(static_cast<useconds_t>(own.below(3000)));
                char prefix[4] = {static_cast<char>('B' + w), static_cast<char>('0' + b), 0};
                if (import_rows(prefix, 0, kBatch) != 0) return 1;
            }
            return 0;
        }));
    }
    const uint64_t seed = random.next();
    children.push_back(spawn([seed] {
        Random own(seed);
        for (int k = 0; k < 4; ++k) {
            usleep(static_cast<useconds_t>(own.below(20000)));
            if (d4use("T") < 0) return 2;
            if (i4index("T", "ID", 0, 0) < 0) return 3;
            if (d4close_all() != 0) return 4;
        }
        return 0;
    }));
    const int failed = wait_all(children);
    if (failed) tally.fault("process failed", round, std::to_string(failed));
    Found found = look();
    const size_t expected = 200 + kImporters * kBatches * kBatch;
    if (found.ids.size() != expected)
        tally.fault("rows", round, std::to_string(found.ids.size()) + " of " + std::to_string(expected));
    if (found.index_check != 0) tally.fault("index check", round, std::to_string(found.index_check));
    if (found.torn) tally.fault("torn", round, std::to_string(found.torn));
    if (int left = leftovers()) tally.fault("leftover files", round, std::to_string(left) + left_names);
    ++tally.counts["rounds"];
}

// ---- walks: readers beside writers and a packer --------------------------

// A reader's walk: record order (index < 0) or index order.  Returns a fault
// text, or "" (a walk that fails with an error is not a fault).
std::string walk(bool by_index) {
    if (d4use("T") < 0) return "";
    const int16_t index = i4open("T");
    if (index < 0) {
        d4close_all();
        return "";
    }
    d4select(d4ref("T"));
    i4select(by_index ? index : -1);
    std::set<std::string> seen;
    std::set<int32_t> records;
    std::string last, problem;
    int16_t rc = d4top();
    while (rc == 0 && !d4eof()) {
        if (!record_whole()) {
            problem = "torn record";
            break;
        }
        const std::string id = id_of_record();
        if (!seen.insert(id).second || !records.insert(d4recno()).second) {
            problem = "record " + id + " (" + std::to_string(d4recno()) + ") twice";
            break;
        }
        if (by_index && id < last) {
            problem = "out of order: " + id + " after " + last;
            break;
        }
        last = id;
        rc = d4skip(1);
    }
    d4close_all();
    return problem;
}

void walks_round(int round, Random &random, Tally &tally) {
    if (!make_table(300)) {
        tally.fault("setup", round, "table not made");
        return;
    }
    int pipes[2];
    if (pipe(pipes) != 0) return;
    std::vector<pid_t> children;
    constexpr int kWriters = 8, kReaders = 3;
    // Writers: append own rows, move them to other keys (the first letter of
    // the id: 'B' + w, 'a' + w or '0' + w, so ids stay unique), delete some
    // of the original rows (a row is deleted by one writer only: row i by
    // writer i % kWriters), and log each delete that reported success.
    for (int w = 0; w < kWriters; ++w) {
        const uint64_t seed = random.next();
        children.push_back(spawn([w, seed, pipes] {
            Random own(seed);
            std::vector<std::string> mine;
            for (int op = 0; op < 16; ++op) {
                usleep(static_cast<useconds_t>(own.below(4000)));
                const int what = static_cast<int>(own.below(3));
                if (what == 0) {
                    char prefix[4] = {static_cast<char>('B' + w), static_cast<char>('a' + op), 0};
                    if (import_rows(prefix, 0, 5) != 0) continue;
                    for (int i = 0; i < 5; ++i) {
                        char id[16];
                        std::snprintf(id, sizeof id, "%s%08d", prefix, i);
                        mine.push_back(id);
                    }
                } else if (what == 1 && !mine.empty()) {
                    std::string &id = mine[own.below(static_cast<int>(mine.size()))];
                    std::string moved = id;
                    const char firsts[3] = {static_cast<char>('B' + w), static_cast<char>('a' + w),
                                            static_cast<char>('0' + w)};
                    const int now = id[0] == firsts[1] ? 1 : id[0] == firsts[2] ? 2 : 0;
                    moved[0] = firsts[(now + 1 + static_cast<int>(own.below(2))) % 3];
                    std::string check(moved);
                    std::reverse(check.begin(), check.end());
                    if (d4use("T") < 0 || i4open("T") < 0) {
                        d4close_all();
                        continue;
                    }
                    d4select(d4ref("T"));
                    // Found through the index, its key changed under the record lock.
                    if (d4seek(id.c_str()) == 0 && id_of_record() == id) {
                        f4r_str(f4ref("ID"), moved.c_str());
                        f4r_str(f4ref("CHECK"), check.c_str());
                        if (d4write(d4recno()) == 0 && d4close_all() == 0) id = moved;
                    }
                    d4close_all();
                } else {
                    const int row = 1 + w + kWriters * own.below(300 / kWriters);
                    char id[16];
                    std::snprintf(id, sizeof id, "A%09d", row);
                    if (d4use("T") < 0 || i4open("T") < 0) {
                        d4close_all();
                        continue;
                    }
                    d4select(d4ref("T"));
                    // Found through the index, deleted under the record lock.
                    if (d4seek(id) == 0 && id_of_record() == id && d4delete(d4recno()) == 0 &&
                        d4close_all() == 0) {
                        std::string line = std::string(id) + "\n";
                        if (write(pipes[1], line.data(), line.size()) < 0) return 1;
                    }
                    d4close_all();
                }
            }
            return 0;
        }));
    }
    for (int r = 0; r < kReaders; ++r) {
        children.push_back(spawn([r, pipes] {
            for (int k = 0; k < 10; ++k) {
                std::string problem = walk(r % 2 == 1);
                if (!problem.empty()) {
                    std::string line = "!" + problem + "\n";
                    if (write(pipes[1], line.data(), line.size()) < 0) return 1;
                }
            }
            return 0;
        }));
    }
    const uint64_t seed = random.next();
    children.push_back(spawn([seed, pipes] {
        Random own(seed);
        int packed = 0;
        for (int k = 0; k < 20; ++k) {
            usleep(static_cast<useconds_t>(own.below(5000)));
            if (d4use("T") < 0) continue;
            if (i4open("T") >= 0 && d4pack() == 0) ++packed;
            d4close_all();
        }
        std::string line = "#packs " + std::to_string(packed) + "\n";
        return write(pipes[1], line.data(), line.size()) < 0 ? 1 : 0;
    }));
    close(pipes[1]);
    std::string said;
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipes[0], buffer, sizeof buffer)) > 0) said.append(buffer, static_cast<size_t>(got));
    close(pipes[0]);
    const int failed = wait_all(children);
    if (failed) tally.fault("process failed", round, std::to_string(failed));

    std::set<std::string> deleted;
    size_t at = 0;
    while (at < said.size()) {
        size_t end = said.find('\n', at);
        std::string line = said.substr(at, end - at);
        at = end + 1;
        if (line.rfind("!", 0) == 0)
            tally.fault("walk", round, line.substr(1));
        else if (line.rfind("#packs ", 0) == 0)
            tally.counts["packs done"] += std::atoi(line.c_str() + 7);
        else
            deleted.insert(line);
    }
    Found found = look();
    std::set<std::string> live(found.ids.begin(), found.ids.end());
    if (live.size() != found.ids.size()) tally.fault("duplicate row", round, "");
    for (const std::string &id : deleted)
        if (live.count(id)) tally.fault("delete reported but live", round, id);
    // Every original row that no delete reported is live.
    for (int i = 1; i <= 300; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "A%09d", i);
        if (!deleted.count(id) && !live.count(id)) tally.fault("row lost", round, id);
    }
    if (found.index_check != 0) tally.fault("index check", round, std::to_string(found.index_check));
    if (found.torn) tally.fault("torn", round, std::to_string(found.torn));
    if (int left = leftovers()) tally.fault("leftover files", round, std::to_string(left) + left_names);
    tally.counts["deletes reported"] += static_cast<int>(deleted.size());
    ++tally.counts["rounds"];
}

// ---- create: a create over the table beside an importer ------------------

void create_round(int round, Random &random, Tally &tally) {
    if (!make_table(100)) {
        tally.fault("setup", round, "table not made");
        return;
    }
    std::vector<pid_t> children;
    const uint64_t seed = random.next();
    children.push_back(spawn([seed] {
        Random own(seed);
        for (int b = 0; b < 6; ++b) {
            usleep(static_cast<useconds_t>(own.below(3000)));
            if (d4use("T") < 0) continue;
            d4blank();
            f4r_str(f4ref("ID"), "LATE");
            f4r_str(f4ref("CHECK"), "ETAL");
            d4append_records(f4record(), 1, 0);
            usleep(static_cast<useconds_t>(own.below(2000)));
            d4blank();
            f4r_str(f4ref("ID"), "LATE");
            f4r_str(f4ref("CHECK"), "ETAL");
            d4append_records(f4record(), 1, 0);
            d4close_all();
        }
        return 0;
    }));
    children.push_back(spawn([&random] {
        usleep(static_cast<useconds_t>(random.below(8000)));
        D4FIELD wide[3] = {kvstress::field("ID", 'C', kIdWidth), kvstress::field("CHECK", 'C', kIdWidth),
                           kvstress::field("MORE", 'C', 50)};
        const int16_t made = d4create("T", 3, wide, 0);
        return made >= 0 && d4close_all() == 0 ? 0 : 7;  // 7: refused while open elsewhere
    }));
    int status = 0;
    for (pid_t child : children) waitpid(child, &status, 0);
    // The file must be whole in whatever layout it has now.
    struct stat info {};
    uint8_t head[12] = {};
    const int fd = ::open("T.DBF", O_RDONLY);
    const bool read = fd >= 0 && ::pread(fd, head, 12, 0) == 12 && ::fstat(fd, &info) == 0;
    if (fd >= 0) ::close(fd);
    const int32_t count = head[4] | head[5] << 8 | head[6] << 16 | head[7] << 24;
    const int32_t header = head[8] | head[9] << 8, width = head[10] | head[11] << 8;
    if (!read || info.st_size != header + static_cast<int64_t>(count) * width + 1)
        tally.fault("layout", round,
                    "size " + std::to_string(info.st_size) + " for " + std::to_string(count) + " x " +
                        std::to_string(width));
    std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
    const int again = ::open("T.DBF", O_RDONLY);
    if (again >= 0 && ::pread(again, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size())) {
        for (int32_t r = 0; r < count; ++r) {
            const uint8_t flag = bytes[static_cast<size_t>(header + r * width)];
            if (flag != ' ' && flag != '*') {
                tally.fault("odd deletion byte", round, std::to_string(r + 1));
                break;
            }
        }
    }
    if (again >= 0) ::close(again);
    tally.counts[width == 1 + 2 * kIdWidth + 50 ? "created" : "create refused"]++;
    if (int left = leftovers()) tally.fault("leftover files", round, std::to_string(left) + left_names);
    ++tally.counts["rounds"];
}

// ---- plain: a descriptor without the engine across pack and zap ----------

void plain_round(int round, Random &random, Tally &tally) {
    if (!make_table(50)) {
        tally.fault("setup", round, "table not made");
        return;
    }
    const int fd = ::open("T.DBF", O_RDWR);
    const bool zap = random.below(2) == 1;
    const pid_t pid = spawn([zap] {
        if (d4use("T") < 0 || i4open("T") < 0) return 2;
        d4select(d4ref("T"));
        for (int r = 1; r <= 50; r += 3) d4delete(r);
        const int16_t rc = zap ? d4zap(1, 10) : d4pack();
        return rc == 0 && d4close_all() == 0 ? 0 : 3;
    });
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) tally.fault("pack failed", round, "");
    // The plain program writes "PLAIN" into record 1's PAD.
    const int32_t header = 32 + 3 * 32 + 1;
    if (::pwrite(fd, "PLAIN", 5, header + 1 + 2 * kIdWidth) != 5) tally.fault("plain write", round, "");
    ::close(fd);
    if (d4use("T") < 0 || d4go(1) != 0 || kvstress::trimmed(f4str(f4ref("PAD"))) != "PLAINng")
        tally.fault("plain write lost", round, kvstress::trimmed(f4str(f4ref("PAD"))));
    d4close_all();
    ++tally.counts["rounds"];
}

// ---- kill: writers killed at random points --------------------------------

void kill_round(int round, Random &random, Tally &tally) {
    if (!make_table(3000)) {
        tally.fault("setup", round, "table not made");
        return;
    }
    Found before = look();
    const int what = random.below(4);  // 0 import, 1 index rebuild, 2 pack, 3 zap
    const pid_t pid = spawn([what] {
        switch (what) {
            case 0:
                return import_rows("K", 0, 3000);
            case 1:
                if (d4use("T") < 0) return 2;
                return i4index("T", "ID", 0, 0) >= 0 && d4close_all() == 0 ? 0 : 3;
            default: {
                if (d4use("T") < 0 || i4open("T") < 0) return 2;
                d4select(d4ref("T"));
                for (int r = 1; r <= 3000; r += 2) d4delete(r);
                d4flush(d4ref("T"));
                const int16_t rc = what == 2 ? d4pack() : d4zap(100, 2000);
                return rc == 0 && d4close_all() == 0 ? 0 : 3;
            }
        }
    });
    usleep(static_cast<useconds_t>(random.below(60000)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    Found after = look();
    if (!after.opened) tally.fault("open after kill", round, "");
    if (after.index_check != 0) tally.fault("index check", round, std::to_string(after.index_check));
    if (after.torn) tally.fault("torn", round, std::to_string(after.torn));
    std::set<std::string> ids(after.ids.begin(), after.ids.end());
    if (ids.size() != after.ids.size()) tally.fault("duplicate row", round, "");
    if (what == 0 && after.ids.size() != before.ids.size() && after.ids.size() != before.ids.size() + 3000)
        tally.fault("part of an import", round, std::to_string(after.ids.size()));
    if (what == 1 && after.ids != before.ids) tally.fault("rows changed by a build", round, "");
    if (int left = leftovers()) tally.fault("leftover files", round, std::to_string(left) + left_names);
    static const char *names[] = {"import", "index", "pack-or-delete", "zap-or-delete"};
    ++tally.counts[std::string(names[what]) + (finished ? " finished" : " killed")];
    ++tally.counts["rounds"];
}

// ---- memo, restructure, save: kills of the commands and the program --------

constexpr int kMemoRows = 1500;

std::string memo_of(int row) {
    return kvstress::memo_text(static_cast<uint64_t>(row), 20 + row % 700);
}

// T with a memo field: ID, CHECK, PAD and NOTE; every third row has a memo.
bool make_memo_table(int rows) {
    D4FIELD fields[4] = {kvstress::field("ID", 'C', kIdWidth), kvstress::field("CHECK", 'C', kIdWidth),
                         kvstress::field("PAD", 'C', 40), kvstress::field("NOTE", 'M', 10)};
    if (d4create("T", 4, fields, 0) < 0) return false;
    for (int i = 1; i <= rows; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "A%09d", i);
        std::string check(id);
        std::reverse(check.begin(), check.end());
        d4blank();
        f4r_str(f4ref("ID"), id);
        f4r_str(f4ref("CHECK"), check.c_str());
        f4r_str(f4ref("PAD"), "padding");
        if (d4append() != 0) return false;
        if (i % 3 == 0) {
            const std::string text = memo_of(i);
            if (m3write(f4ref("NOTE"), d4recno(), text.c_str(), static_cast<int16_t>(text.size())) < 0)
                return false;
        }
    }
    if (i4index("T", "ID", 0, 0) < 0) return false;
    return d4close_all() == 0;
}

// The memo texts of the live records by id ("" for none), with the record
// length the table has now.
struct Memos {
    std::map<std::string, std::string> texts;
    int record_width = 0;
    bool read = false;
};

Memos read_memos() {
    Memos memos;
    if (d4use("T") < 0) return memos;
    memos.record_width = f4record_width();
    std::vector<char> buffer(32767);
    for (int32_t r = 1, n = d4reccount(); r <= n; ++r) {
        if (d4go(r) != 0) {
            d4close_all();
            return memos;
        }
        if (d4deleted()) continue;
        const int32_t got = m3read(f4ref("NOTE"), r, buffer.data(), static_cast<int16_t>(buffer.size()));
        memos.texts[id_of_record()] = got > 0 ? std::string(buffer.data(), static_cast<size_t>(got)) : "";
    }
    memos.read = true;
    d4close_all();
    return memos;
}

std::string program_dir() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return ".";
    std::string path(self, static_cast<size_t>(n));
    return path.substr(0, path.find_last_of('/'));
}

std::string kvdb_path() {
    const char *given = std::getenv("KV_KVDB");
    return given != nullptr ? given : program_dir() + "/kvdb";
}

// The exit status of a command run through the shell, its output dropped.
int run_quietly(const std::string &command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// What every kill round checks once the next handle opened the table: the
// index by the engine and by kvdb, python3-dbf reading every row, no file
// left behind.  `live` is the number of live records expected.
void judge_files(int round, const Found &after, size_t live, Tally &tally) {
    if (!after.opened) tally.fault("open after kill", round, "");
    if (after.index_check != 0) tally.fault("index check", round, std::to_string(after.index_check));
    if (after.torn) tally.fault("torn", round, std::to_string(after.torn));
    if (after.ids.size() != live)
        tally.fault("live rows", round, std::to_string(after.ids.size()) + " of " + std::to_string(live));
    std::set<std::string> ids(after.ids.begin(), after.ids.end());
    if (ids.size() != after.ids.size()) tally.fault("duplicate row", round, "");
    if (int left = leftovers()) tally.fault("leftover files", round, std::to_string(left) + left_names);
    if (run_quietly("'" + kvdb_path() + "' check T T.NTX") != 0) tally.fault("kvdb check", round, "");
    const std::string python =
        "/usr/bin/python3 -c \"import dbf, sys\n"
        "t = dbf.Table('T.DBF'); t.open(dbf.READ_ONLY)\n"
        "n = sum(1 for r in t if not dbf.is_deleted(r) and len(tuple(r)) == len(t.field_names))\n"
        "sys.exit(0 if n == " + std::to_string(live) + " else 1)\"";
    if (run_quietly(python) != 0) tally.fault("python3-dbf", round, "");
}

void memo_round(int round, Random &random, Tally &tally) {
    if (!make_memo_table(kMemoRows)) {
        tally.fault("setup", round, "table not made");
        return;
    }
    const Memos before = read_memos();
    const int row = 1 + random.below(kMemoRows);
    char id[16];
    std::snprintf(id, sizeof id, "A%09d", row);
    const std::string text = kvstress::memo_text(random.next(), 1000 + random.below(31000));
    {
        FILE *file = std::fopen("new.txt", "w");
        if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
            tally.fault("setup", round, "text not written");
            if (file) std::fclose(file);
            return;
        }
        std::fclose(file);
    }
    const std::string kvdb = kvdb_path();
    const std::string record = std::to_string(row);
    const pid_t pid = fork();
    if (pid == 0) {
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 1);
        execl(kvdb.c_str(), "kvdb", "memo", "set", "T", record.c_str(), "NOTE", "new.txt", "--index",
              "T.NTX", static_cast<char *>(nullptr));
        _exit(127);
    }
    usleep(static_cast<useconds_t>(random.below(15000)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    ::unlink("new.txt");
    const Found after = look();
    const Memos memos = read_memos();
    if (!memos.read) tally.fault("memos unreadable", round, "");
    for (const auto &[key, old_text] : before.texts) {
        const auto found = memos.texts.find(key);
        const std::string now = found == memos.texts.end() ? "<missing>" : found->second;
        if (key == id ? (now != old_text && now != text) || (finished && now != text) : now != old_text)
            tally.fault("memo text", round, key + (key == id ? " (the one set)" : ""));
    }
    judge_files(round, after, before.texts.size(), tally);
    ++tally.counts[finished ? "memo set finished" : "memo set killed"];
    ++tally.counts["rounds"];
}

#ifdef KV_WITH_PROGRAM

void restructure_round(int round, Random &random, Tally &tally) {
    if (!make_memo_table(kMemoRows)) {
        tally.fault("setup", round, "table not made");
        return;
    }
    const Memos before = read_memos();
    const pid_t pid = spawn([] {
        const std::vector<D4FIELD> wider = {
            kvstress::field("ID", 'C', kIdWidth), kvstress::field("CHECK", 'C', kIdWidth),
            kvstress::field("PAD", 'C', 55), kvstress::field("NOTE", 'M', 10)};
        const kv::app::RestructureResult r =
            kv::app::restructure_table(".", "T", wider, {{"T", "ID"}}, false);
        return r.ok && r.unindexed.empty() ? 0 : 1;
    });
    usleep(static_cast<useconds_t>(random.below(45000)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const Found after = look();
    const Memos memos = read_memos();
    if (!memos.read || memos.texts != before.texts) tally.fault("memo texts", round, "");
    const int old_width = 1 + 2 * kIdWidth + 40 + 10, new_width = old_width + 15;
    if (memos.record_width != (finished ? new_width : memos.record_width) ||
        (memos.record_width != old_width && memos.record_width != new_width))
        tally.fault("record length", round, std::to_string(memos.record_width));
    judge_files(round, after, before.texts.size(), tally);
    ++tally.counts[finished ? "restructure finished"
                            : memos.record_width == new_width ? "restructure killed after"
                                                              : "restructure killed before"];
    ++tally.counts["rounds"];
}

// The program's host of a record save without a dictionary: no registered
// indexes are opened, the table's own index is open already.
class BareHost : public kv::app::forms::FormHost {
  public:
    bool open_pair(kv::app::dict::Table, int16_t &, int16_t &) override { return false; }
    void close_pair(int16_t, int16_t) override {}
    std::string index_path(const std::string &base_name) override { return base_name + ".NTX"; }
    void error(int) override {}
    void tell(const std::string &) override {}
    void busy(bool) override {}
    kv::app::forms::ScreenMetrics screen() override { return {}; }
    int count_form(int delta) override { return delta; }
};

// A child saves records as the program's form does: a record's ID and
// CHECK changed (its key moves in the index), or a new record; each save is
// announced on the pipe before ("try") and after ("done").
void save_round(int round, Random &random, Tally &tally) {
    if (!make_memo_table(kMemoRows)) {
        tally.fault("setup", round, "table not made");
        return;
    }
    const Found before = look();
    int pipes[2];
    if (pipe(pipes) != 0) return;
    const uint64_t seed = random.next();
    const pid_t pid = spawn([seed, pipes] {
        Random own(seed);
        kv::app::forms::EditTarget target;
        target.table_name = "T       ";
        target.table_ref = d4use("T");
        target.index_ref = i4open("T");
        if (target.table_ref < 0 || target.index_ref < 0) return 2;
        BareHost host;
        for (int k = 0; k < 2000; ++k) {
            int32_t record = own.below(4) == 0 ? 0 : 1 + own.below(kMemoRows);
            char id[16];
            std::snprintf(id, sizeof id, "S%04d%05d", k, record);
            std::string check(id);
            std::reverse(check.begin(), check.end());
            const std::string announce = "try " + std::to_string(record) + " " + id + "\n";
            if (write(pipes[1], announce.data(), announce.size()) < 0) return 1;
            if (kv::app::forms::store_record(host, target, record, {{"ID", id}, {"CHECK", check}}) !=
                kv::app::forms::StoreResult::stored)
                return 3;
            const std::string done = "done " + std::to_string(record) + "\n";
            if (write(pipes[1], done.data(), done.size()) < 0) return 1;
        }
        return d4close_all() == 0 ? 0 : 4;
    });
    close(pipes[1]);
    usleep(static_cast<useconds_t>(random.below(60000)));
    kill(pid, SIGKILL);
    std::string said;
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipes[0], buffer, sizeof buffer)) > 0) said.append(buffer, static_cast<size_t>(got));
    close(pipes[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // The ids expected by record number, and the one save that may be cut
    // short (it may have landed or not).
    std::map<int32_t, std::string> expected;
    for (int r = 1; r <= kMemoRows; ++r) {
        char id[16];
        std::snprintf(id, sizeof id, "A%09d", r);
        expected[r] = id;
    }
    int32_t appended = kMemoRows;
    std::string open_id;
    int32_t open_record = -1;
    size_t at = 0;
    while (at < said.size()) {
        const size_t end = said.find('\n', at);
        if (end == std::string::npos) break;
        const std::string line = said.substr(at, end - at);
        at = end + 1;
        char id[32] = {};
        int record = 0;
        if (std::sscanf(line.c_str(), "try %d %31s", &record, id) == 2) {
            open_record = record;
            open_id = id;
        } else if (std::sscanf(line.c_str(), "done %d", &record) == 1) {
            if (open_record == 0) appended = record;
            expected[record] = open_id;
            open_record = -1;
        }
    }
    struct stat journal_left {};
    const bool journal = ::stat("T.DBF.kvj", &journal_left) == 0;
    if (journal) ++tally.counts["journal left by the kill"];
    Found after = look();
    // Record order: a save in flight either landed in its record (or as the
    // next record) or did not.
    std::vector<std::string> wanted;
    for (int32_t r = 1; r <= appended; ++r) wanted.push_back(expected[r]);
    std::vector<std::string> landed = wanted;
    if (open_record > 0) landed[static_cast<size_t>(open_record - 1)] = open_id;
    if (open_record == 0) landed.push_back(open_id);
    if (after.ids != wanted && after.ids != landed)
        tally.fault("records after the save", round,
                    std::to_string(after.ids.size()) + " rows, " + std::to_string(wanted.size()) + " expected");
    judge_files(round, after, after.ids.size() == landed.size() ? landed.size() : wanted.size(), tally);
    (void)before;
    ++tally.counts[finished ? "save finished" : "save killed"];
    ++tally.counts["rounds"];
}

#endif

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kv_shared_files rebuild|walks|create|plain|kill|memo|restructure|save ROUNDS SEED\n");
        return 2;
    }
    const std::string scenario = argv[1];
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
    const uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
    const std::string dir = kvstress::make_work_dir(std::getenv("KV_STRESS_DIR"), "kvshared");
    if (chdir(dir.c_str()) != 0) return 2;
    kvstress::install_error_counter();
    Random random(seed);
    Tally tally;
    for (int round = 0; round < rounds; ++round) {
        fresh_dir(dir);
        if (scenario == "rebuild")
            rebuild_round(round, random, tally);
        else if (scenario == "walks")
            walks_round(round, random, tally);
        else if (scenario == "create")
            create_round(round, random, tally);
        else if (scenario == "plain")
            plain_round(round, random, tally);
        else if (scenario == "kill")
            kill_round(round, random, tally);
        else if (scenario == "memo")
            memo_round(round, random, tally);
#ifdef KV_WITH_PROGRAM
        else if (scenario == "restructure")
            restructure_round(round, random, tally);
        else if (scenario == "save")
            save_round(round, random, tally);
#endif
        else
            return 2;
    }
    int faults = 0;
    std::printf("shared_files %s: %d rounds (seed %llu):", scenario.c_str(), rounds,
                static_cast<unsigned long long>(seed));
    for (const auto &[what, n] : tally.counts) std::printf(" %s %d;", what.c_str(), n);
    for (const auto &[what, n] : tally.faults) {
        std::printf(" FAULT %s %d;", what.c_str(), n);
        faults += n;
    }
    std::printf(" %d faults\n", faults);
    fresh_dir(dir);
    if (std::getenv("KV_STRESS_DIR") == nullptr) rmdir(dir.c_str());
    return faults == 0 ? 0 : 1;
}
