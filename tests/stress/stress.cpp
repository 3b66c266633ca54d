// Multi-process stress: several processes share one table with two indexes
// and a memo file through the engine's waiting locks, then one checker proves
// that every committed change is there and that both indexes are sound.
//   kv_stress [processes] [operations per process] [seed] [directory]
#include <map>

#include "stress_support.h"

namespace {

using kvstress::Random;
using kvstress::trimmed;

// What a process knows of one of its records.
struct Record {
    // Zero marks an entry that no append has filled in; check() relies on that to notice two
    // appends given the same record number.
    int32_t recno = 0;
    int owner = 0;
    // Serials count from 1 without gaps, so the record with serial s sits at own[s - 1].
    int serial = 0;
    // Number of successful updates, seen in the table only as the last three digits of the key;
    // check() leaves it at zero.
    int version = 0;
    std::string key;
    int32_t num = 0;
    bool deleted = false;
    bool has_memo = false;
    // Seed and length stand for the whole memo text, which memo_text() rebuilds when it is to be
    // compared.
    uint64_t memo_seed = 0;
    int memo_length = 0;
};

// Counts of one process for its closing line; failures are counted apart from them and alone
// decide the exit status.
struct Tally {
    int appends = 0, updates = 0, deletes = 0, memos = 0, seeks = 0, walks = 0, steps = 0;
    int record_steps = 0;  // records read by walks in record order
    int changed_under_walk = 0;  // steps and seeks whose record its owner changed meanwhile
};

// Owner 3, serial 7, version 12 give P3-00007-012, twelve characters, the full width of KEY. The
// version wraps at 1000, so the key of a much updated record does not grow.
std::string key_of(int owner, int serial, int version) {
    char key[16];
    std::snprintf(key, sizeof key, "P%d-%05d-%03d", owner, serial, version % 1000);
    return key;
}

// Field references of the table in use; find() has to follow d4use(), as it does in run_process()
// and check().
struct Fields {
    F4REF owner, serial, key, num, notes;
    void find() {
        owner = f4ref("OWNER");
        serial = f4ref("SERIAL");
        key = f4ref("KEY");
        num = f4ref("NUM");
        notes = f4ref("NOTES");
    }
};

// The record image must match what its owner knows of it.
std::string differences(const Fields &f, const Record &r) {
    // Works on the current record, so the caller positions the table first. An empty result means
    // a match; memo and version are not compared here.
    std::string out;
    if (f4long(f.owner) != r.owner) out += " owner";
    if (f4long(f.serial) != r.serial) out += " serial";
    if (trimmed(f4str(f.key)) != r.key) out += " key " + trimmed(f4str(f.key)) + "/" + r.key;
    if (f4long(f.num) != r.num) out += " num";
    if ((d4deleted() == 1) != r.deleted) out += " deletion flag";
    return out;
}

// One sharing process: a fixed sequence of operations on its own records and
// reads of everybody's, each ended by releasing every lock.
int run_process(int p, int operations, uint64_t seed) {
    // Returns 0 for a clean run, 1 after any failure and 2 when the files cannot be opened; the
    // child exits with this value and wait_children() counts it.
    kvstress::install_error_counter();
    // Seed 1 gives process 3 the value 1003, so processes numbered below 1000 draw from different
    // seeds, and a run's choices of operation can be repeated from its seed.
    Random random(seed * 1000 + static_cast<uint64_t>(p));
    if (d4use("STRESS") < 0) return 2;
    const int16_t by_key = i4open("SKEY");
    const int16_t by_num = i4open("SNUM");
    if (by_key < 0 || by_num < 0) return 2;
    Fields f;
    f.find();
    kvstress::Log log("log-" + std::to_string(p) + ".txt");
    // Entries are never removed, because a delete only sets a flag; this keeps serial and position
    // in step.
    std::vector<Record> own;
    Tally tally;
    int failures = 0;
    // Every failure counts, but only the first ten are printed, each with the first engine error
    // texts collected so far.
    auto fail = [&](int op, const std::string &what) {
        if (++failures <= 10)
            std::fprintf(stderr, "process %d, operation %d: %s %s\n", p, op, what.c_str(),
                         kvstress::errors().first.c_str());
    };
    // Longer than the longest memo written here, 1799 characters; each forked process has its own
    // copy.
    static char buffer[4096];

    for (int op = 0; op < operations; ++op) {
        // With no record yet the choice is forced to 0, an append, so r is never null in the
        // branches that use it. Otherwise 25 in 100 operations append, 20 update, 10 delete or
        // recall, 15 write a memo, 20 seek and 10 walk.
        const int choice = own.empty() ? 0 : random.below(100);
        // This pointer goes stale once push_back() moves the vector; only the append branch does
        // that, and it doesn't use r.
        Record *r = own.empty()
                        ? nullptr
                        : &own[static_cast<size_t>(random.below(static_cast<int>(own.size())))];
        if (choice < 25) {
            Record n;
            n.owner = p;
            // A failed append adds nothing to own, so the next attempt takes the same serial again
            // and no gap arises.
            n.serial = static_cast<int>(own.size()) + 1;
            n.key = key_of(p, n.serial, 0);
            // Only 2001 values, -1000 to 1000, are shared by all processes, so SNUM gets duplicate
            // keys while SKEY does not.
            n.num = random.below(2001) - 1000;
            d4blank();
            f4r_long(f.owner, n.owner);
            f4r_long(f.serial, n.serial);
            f4r_str(f.key, n.key.c_str());
            f4r_long(f.num, n.num);
            if (int16_t rc = d4append(); rc != 0) {
                fail(op, "append gave " + std::to_string(rc));
            } else {
                n.recno = d4recno();
                own.push_back(n);
                // Logged only once the engine has reported success, so a line stands for a change
                // the checker may demand. The owner is left out because the log's file name gives
                // it.
                log.line("A " + std::to_string(n.recno) + " " + std::to_string(n.serial) + " " +
                         n.key + " " + std::to_string(n.num));
                ++tally.appends;
            }
        } else if (choice < 45) {
            // Only the owner changes a record, so whatever differs from its own knowledge before
            // the update is a change lost or damaged earlier.
            if (int16_t rc = d4go(r->recno); rc != 0) {
                fail(op, "go gave " + std::to_string(rc));
            } else if (std::string d = differences(f, *r); !d.empty()) {
                fail(op, "record " + std::to_string(r->recno) + " differs:" + d);
            } else {
                // The new state is built in a copy and replaces *r only after the write succeeds;
                // a failed write leaves the known state as it was.
                Record n = *r;
                n.version = r->version + 1;
                n.key = key_of(p, n.serial, n.version);
                n.num = random.below(2001) - 1000;
                // Just KEY and NUM are set; the other fields keep what d4go() has loaded.
                f4r_str(f.key, n.key.c_str());
                f4r_long(f.num, n.num);
                if (int16_t w = d4write(r->recno); w != 0) {
                    fail(op, "write gave " + std::to_string(w));
                } else {
                    *r = n;
                    log.line("U " + std::to_string(r->recno) + " " + std::to_string(r->version) +
                             " " + r->key + " " + std::to_string(r->num));
                    ++tally.updates;
                }
            }
        } else if (choice < 55) {
            // A deleted record stays in own and is still updated, sought and given memos; choosing
            // it here again recalls it.
            int16_t rc = r->deleted ? d4recall(r->recno) : d4delete(r->recno);
            if (rc != 0) {
                fail(op, "delete or recall gave " + std::to_string(rc));
            } else {
                r->deleted = !r->deleted;
                // The line holds the resulting state, not the fact of a change, so the replay just
                // takes the last value.
                log.line("D " + std::to_string(r->recno) + " " + (r->deleted ? "1" : "0"));
                ++tally.deletes;
            }
        } else if (choice < 70) {
            // Zero is a possible length, so empty memos are written too; the engine's return value
            // must then be 0.
            const int length = random.below(1800);
            const uint64_t memo_seed = random.next() >> 1;
            const std::string text = kvstress::memo_text(memo_seed, length);
            int16_t rc = m3write(f.notes, r->recno, text.c_str(), static_cast<int16_t>(length));
            if (rc != length) {
                fail(op, "memo write gave " + std::to_string(rc));
            } else {
                r->has_memo = true;
                r->memo_seed = memo_seed;
                r->memo_length = length;
                log.line("M " + std::to_string(r->recno) + " " + std::to_string(memo_seed) + " " +
                         std::to_string(length));
                ++tally.memos;
                // Read back at once under the same operation. The comparison takes buffer as a
                // terminated string, so a text that goes on past its length is caught as well as a
                // wrong letter.
                int16_t got = m3read(f.notes, r->recno, buffer, sizeof buffer);
                if (got != length || text.compare(0, text.size(), buffer) != 0)
                    fail(op, "memo reads back " + std::to_string(got) + " characters");
            }
        } else if (choice < 90) {
            // The key contains owner and serial and is therefore unique, so this seek must land on
            // exactly this record.
            i4select(by_key);
            if (int16_t rc = d4seek_str(r->key.c_str()); rc != 0 || d4recno() != r->recno)
                fail(op, "seek of " + r->key + " gave " + std::to_string(rc) + " on record " +
                             std::to_string(d4recno()));
            // Several records may hold the number: the seek lands on the
            // first item of that key, whose record may be another process's
            // and may change between the seek and its read (as in a walk).
            i4select(by_num);
            char sought[8];
            // The number in the form of an index key, to be compared with the bytes of the item
            // found rather than with the record, which may have changed.
            c4dtok(by_num, r->num, sought);
            const int16_t rc = d4seek_double(r->num);
            const char *item = i4key(by_num);
            int32_t item_record = 0;
            // An index item has a 4-byte child page, a 4-byte record number and then the key from
            // byte 8 on; memcpy avoids an unaligned read.
            if (item != nullptr) std::memcpy(&item_record, item + 4, 4);
            if (rc != 0 || item == nullptr || item_record != d4recno() ||
                std::memcmp(item + 8, sought, sizeof sought) != 0)
                fail(op,
                     "seek of number " + std::to_string(r->num) + " gave " + std::to_string(rc));
            else if (f4long(f.num) != r->num)
                ++tally.changed_under_walk;
            ++tally.seeks;
        } else if (random.below(3) == 0) {
            // A walk in record order reads blocks of records under one range
            // lock beside the writers: every record is whole (its key belongs
            // to its owner and serial), and this process's own records are
            // exactly as it wrote them.
            i4select(-1);
            // The lower bound of 1 keeps below() from dividing by zero on an empty table.
            const int32_t start = 1 + random.below(std::max(1, d4reccount()));
            int16_t rc = d4go(start);
            int32_t expected = start;
            for (int step = 0; rc == 0 && step < 400; ++step) {
                // After a wrong record number the expected sequence means nothing any more, so the
                // walk stops here.
                if (d4recno() != expected) {
                    fail(op, "record walk on " + std::to_string(d4recno()) + " for " +
                                 std::to_string(expected));
                    break;
                }
                const int owner = static_cast<int>(f4long(f.owner));
                const int serial = static_cast<int>(f4long(f.serial));
                const std::string key = trimmed(f4str(f.key));
                // The version of another process's record is unknown, so the last three digits are
                // dropped: for owner 3 and serial 7 only P3-00007- is compared.
                const std::string prefix = key_of(owner, serial, 0);
                if (key.compare(0, prefix.size() - 3, prefix, 0, prefix.size() - 3) != 0)
                    fail(op, "record " + std::to_string(expected) + " holds key " + key +
                                 " for owner " + std::to_string(owner) + ", serial " +
                                 std::to_string(serial));
                // The bounds on serial protect the index into own when a record holds a damaged
                // number.
                if (owner == p && serial >= 1 && serial <= static_cast<int>(own.size())) {
                    if (std::string d = differences(f, own[static_cast<size_t>(serial - 1)]);
                        !d.empty())
                        fail(op, "record walk: record " + std::to_string(expected) + " differs:" + d);
                }
                ++tally.record_steps;
                ++expected;
                rc = d4skip(1);
            }
            // A positive code, as at the end of the table, ends the walk normally; only a negative
            // one is a failure.
            if (rc < 0) fail(op, "record walk step gave " + std::to_string(rc));
            ++tally.walks;
        } else {
            // Each step lands on the record of the index's current item, and
            // the items come in key order.  The index lock is released before
            // the record is locked, so its owner may change the record in
            // between: then its key differs from the item's, and the next
            // step goes on from the record's new key.
            const int16_t index = random.below(2) == 0 ? by_key : by_num;
            i4select(index);
            int16_t rc = d4top();
            // If d4top() fails, previous stays empty and the loop is not entered.
            std::string previous = rc == 0 && i4eval(index) ? i4eval(index) : "";
            for (int step = 0; rc == 0 && step < 150; ++step) {
                rc = d4skip(1);
                // Code 3 is the normal end of the index and must leave before the null check
                // below, which would report it as a failure.
                if (rc == 3) break;
                // i4eval() gives the key of the record as read now, i4key() the item stored in the
                // index; the checks below need both.
                const char *key = rc == 0 ? i4eval(index) : nullptr;
                const char *item = i4key(index);
                if (key == nullptr || item == nullptr) {
                    fail(op, "ordered walk step gave " + std::to_string(rc));
                    break;
                }
                int32_t item_record;
                std::memcpy(&item_record, item + 4, 4);
                // The key in an item has no terminator of its own, so its length is taken from the
                // evaluated key.
                const std::string item_key(item + 8, std::strlen(key));
                if (item_record != d4recno())
                    fail(op, "walk on record " + std::to_string(d4recno()) + ", item of " +
                                 std::to_string(item_record));
                // Equal neighbours are allowed, since several records may hold the same number.
                if (i4keycmp(index, previous.c_str(), item_key.c_str()) > 0)
                    fail(op, std::string("walk of ") + i4name(index) + " out of order at step " +
                                 std::to_string(step) + ": " + previous + " before " + item_key +
                                 " (record " + std::to_string(d4recno()) + ")");
                if (item_key != key) ++tally.changed_under_walk;
                // Takes the record's key, not the item's. If an item says 5 but its record has
                // meanwhile become 9, the next item must be at least 9.
                previous = key;
                ++tally.steps;
            }
            ++tally.walks;
        }
        // Every branch arrives here, even after a break from a walk. Without the release, other
        // processes would wait on locks kept from an operation that is over.
        i4select(-1);
        if (d4unlock(-1) != 0) fail(op, "unlock");
    }
    // Closing comes before the look at the error counter, so that errors raised by the close count
    // too.
    if (d4close() != 0) fail(operations, "close");
    if (kvstress::errors().count != 0) fail(operations, "engine errors reported");
    std::printf(
        "process %d: %d appends, %d updates, %d deletes or recalls, %d memo writes, "
        "%d seeks, %d walks (%d steps in index order, %d records changed meanwhile; %d "
        "records in record order)\n",
        p, tally.appends, tally.updates, tally.deletes, tally.memos, tally.seeks, tally.walks,
        tally.steps, tally.changed_under_walk, tally.record_steps);
    return failures == 0 ? 0 : 1;
}

void make_files() {
    using kvstress::field;
    // KEY is as wide as key_of() makes it for a one-digit owner, and NUM has the 8 characters that
    // the seek by number compares.
    const D4FIELD fields[] = {field("OWNER", 'N', 2), field("SERIAL", 'N', 6),
                              field("KEY", 'C', 12), field("NUM", 'N', 8), field("NOTES", 'M', 10)};
    // The table must be open while the indexes are built, and all is closed again before main()
    // forks, so no child inherits an open engine file.
    if (d4create("STRESS", 5, fields, 0) < 0 || i4index("SKEY", "KEY", 0, 0) < 0 ||
        i4index("SNUM", "NUM", 0, 0) < 0 || d4close() != 0) {
        std::fprintf(stderr, "cannot create the shared files %s\n",
                     kvstress::errors().first.c_str());
        exit(2);
    }
}

// Replays every process's log and compares the table with it record by
// record; then checks both indexes.  Returns the number of faults.
int check(int processes, int *appended) {
    // The logs can be replayed one after another, although the processes ran side by side, because
    // each record is changed by its owner alone and its lines stand in order in one log.
    std::map<int32_t, Record> expected;
    int faults = 0;
    for (int p = 0; p < processes; ++p) {
        for (const std::string &line : kvstress::read_lines("log-" + std::to_string(p) + ".txt")) {
            char kind = 0, key[32] = {};
            long a = 0, b = 0, c = 0;
            unsigned long long s = 0;
            // The first letter picks the format and sscanf must fill every part of it; an empty
            // line matches no letter and counts as unreadable.
            if (line[0] == 'A' &&
                std::sscanf(line.c_str(), "%c %ld %ld %31s %ld", &kind, &a, &b, key, &c) == 5) {
                Record &r = expected[static_cast<int32_t>(a)];
                if (r.recno != 0) {
                    std::fprintf(stderr, "record %ld appended twice\n", a);
                    ++faults;
                }
                r.recno = static_cast<int32_t>(a);
                r.owner = p;
                r.serial = static_cast<int>(b);
                r.key = key;
                r.num = static_cast<int32_t>(c);
            } else if (line[0] == 'U' && std::sscanf(line.c_str(), "%c %ld %ld %31s %ld", &kind, &a,
                                                     &b, key, &c) == 5) {
                // The append stands earlier in the same log, so the entry already exists; the
                // version read into b is not needed.
                Record &r = expected[static_cast<int32_t>(a)];
                r.key = key;
                r.num = static_cast<int32_t>(c);
            } else if (line[0] == 'D' &&
                       std::sscanf(line.c_str(), "%c %ld %ld", &kind, &a, &b) == 3) {
                expected[static_cast<int32_t>(a)].deleted = b != 0;
            } else if (line[0] == 'M' &&
                       std::sscanf(line.c_str(), "%c %ld %llu %ld", &kind, &a, &s, &b) == 4) {
                // A later memo line replaces an earlier one, so only the last memo is looked for.
                Record &r = expected[static_cast<int32_t>(a)];
                r.has_memo = true;
                r.memo_seed = s;
                r.memo_length = static_cast<int>(b);
            } else {
                std::fprintf(stderr, "log %d: unreadable line %s\n", p, line.c_str());
                ++faults;
            }
        }
    }
    *appended = static_cast<int>(expected.size());
    if (d4use("STRESS") < 0) return faults + 1;
    const int16_t by_key = i4open("SKEY");
    const int16_t by_num = i4open("SNUM");
    Fields f;
    f.find();
    // Deleted records still count, as they are only flagged; a difference means an append was lost
    // or one was made without being logged.
    if (d4reccount() != static_cast<int32_t>(expected.size())) {
        std::fprintf(stderr, "%d records in the table, %zu appended\n", d4reccount(),
                     expected.size());
        ++faults;
    }
    static char buffer[4096];
    for (const auto &[recno, r] : expected) {
        if (d4go(recno) != 0) {
            std::fprintf(stderr, "record %d cannot be read\n", recno);
            ++faults;
            continue;
        }
        if (std::string d = differences(f, r); !d.empty()) {
            std::fprintf(stderr, "record %d differs:%s\n", recno, d.c_str());
            ++faults;
        }
        // A record without a memo line must read as an empty memo, of length 0.
        const std::string text = r.has_memo ? kvstress::memo_text(r.memo_seed, r.memo_length) : "";
        int16_t got = m3read(f.notes, recno, buffer, sizeof buffer);
        if (got != static_cast<int16_t>(text.size()) || text.compare(0, text.size(), buffer) != 0) {
            std::fprintf(stderr, "memo of record %d reads %d characters, %zu expected\n", recno,
                         got, text.size());
            ++faults;
        }
    }
    for (int16_t index : {by_key, by_num}) {
        // An index that did not open gets -100 here, so it counts as a fault without i4check()
        // being called on it.
        int32_t result = index < 0 ? -100 : i4check(index);
        if (result != 0) {
            std::fprintf(stderr, "index %s: i4check gives %d\n", index < 0 ? "?" : i4name(index),
                         static_cast<int>(result));
            ++faults;
        }
    }
    d4close_all();
    return faults;
}

}  // namespace

int main(int argc, char **argv) {
    const int processes = argc > 1 ? std::atoi(argv[1]) : 8;
    const int operations = argc > 2 ? std::atoi(argv[2]) : 300;
    const uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
    const std::string dir = kvstress::make_work_dir(argc > 4 ? argv[4] : nullptr, "kvstress");
    // Table, index and log names are all relative, and the children inherit this directory.
    if (chdir(dir.c_str()) != 0) return 2;
    kvstress::install_error_counter();
    make_files();

    const double start = kvstress::seconds_now();
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            // The child opens its own files: locks belong to open files, and
            // the parent has none open now.
            const int status = run_process(p, operations, seed);
            // _exit() does not flush stdio buffers, so without these calls the child's summary
            // could be lost.
            std::fflush(stdout);
            std::fflush(stderr);
            _exit(status);
        }
        if (pid < 0) return 2;
        children.push_back(pid);
    }
    // The children have 600 seconds from the start; a process stuck on a lock is then killed and
    // counted as failed.
    const int failed = kvstress::wait_children(children, start + 600);
    const double elapsed = kvstress::seconds_now() - start;

    int appended = 0;
    // Runs after all children have ended, so nobody changes the table during the comparison.
    const int faults = check(processes, &appended);
    std::printf(
        "stress: %d processes x %d operations in %.1f s, %d records appended; "
        "%d processes failed, %d faults found by the check (seed %llu, %s)\n",
        processes, operations, elapsed, appended, failed, faults,
        static_cast<unsigned long long>(seed), dir.c_str());
    // The counter here covers only the parent's own calls; errors in a child arrive through its
    // exit status.
    const bool ok = failed == 0 && faults == 0 && kvstress::errors().count == 0;
    // Files are removed only after a good run in a directory made for it; after a failure, or in a
    // directory given by the caller, they stay for inspection.
    if (ok && (argc <= 4)) {
        for (const char *name : {"STRESS.DBF", "STRESS.DBT", "SKEY.NTX", "SNUM.NTX"})
            std::remove(name);
        for (int p = 0; p < processes; ++p)
            std::remove(("log-" + std::to_string(p) + ".txt").c_str());
        rmdir(dir.c_str());
    }
    return ok ? 0 : 1;
}
