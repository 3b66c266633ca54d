// Fuzz target of the table, index and memo engines working together: the
// input is a program of operations (append, change, delete, recall, memo
// write and read, pack, zap, seek, ordered walk) on a table with two indexes
// and a memo file, and every result is compared with a model kept here.
#include <algorithm>
#include <map>

#include "fuzz_support.h"

namespace {

// An append step returns at once at this size, which bounds the time and disk one input can use.
constexpr int32_t kMostRecords = 300;
// Must keep 16 entries, since set_fields indexes it with a byte modulo 16. The mix of empty,
// repeated-prefix, mixed-case, blank-led and non-ASCII names gives the name index close and
// awkward keys.
const char *const kNames[] = {"",  "ADAMS",  "adams",   "BAKER", "ZOE",    "O'NEIL",
                              "M", "MILLER", "MILLERS", "~~~",   "  lead", "A",
                              "Z", "baker",  "X Y",     "ÄÖ"};

struct Row {
    std::string name;  // as stored: 8 characters
    double num = 0;
    bool deleted = false;
    std::string memo;  // empty: no memo
};

// Reads past the end give 0, so a step begun on the last byte still finishes. Each step takes at
// least one byte, so the loop over done() ends.
struct Program {
    const uint8_t *data;
    size_t size, at = 0;
    bool done() const { return at >= size; }
    uint8_t next() { return at < size ? data[at++] : 0; }
};

// NAME is 8 wide and compare_record tests the whole field, so the model keeps the trailing blanks
// too.
std::string padded(const char *name) {
    std::string s(name);
    s.resize(8, ' ');
    return s;
}

[[noreturn]] void fault(const std::string &what) {
    std::fprintf(stderr, "model and table differ: %s\n", what.c_str());
    abort();
}

// The model beside the table: step applies each operation to the engine and to rows, and stops the
// process at the first difference. The field and index handles stay -1 until open_fresh fills
// them.
struct Run {
    std::vector<Row> rows;  // record r is rows[r - 1]
    F4REF name = -1, num = -1, note = -1;
    int16_t by_name = -1, by_num = -1;

    // Gives a record number from 1, or 0 for an empty model; step appends when there are no rows,
    // so its other branches never get 0. One byte reaches at most record 256.
    int32_t pick(Program &p) const {
        return rows.empty() ? 0 : static_cast<int32_t>(p.next() % rows.size()) + 1;
    }

    // Puts the same values in the model row and the engine's record buffer; the caller then writes
    // or appends. Numbers run from -64.0 to 63.5 in halves (byte 5 gives -61.5), which both one
    // decimal and a double hold exactly, so compare_record may test with !=.
    void set_fields(Row &row, Program &p) {
        row.name = padded(kNames[p.next() % 16]);
        row.num = (static_cast<int>(p.next()) - 128) / 2.0;
        f4r_str(name, row.name.c_str());
        f4r_double(num, row.num);
    }

    // Reads the engine's current record, so the caller must have gone to r first. The memo is not
    // compared here.
    void compare_record(int32_t r) {
        const Row &row = rows[static_cast<size_t>(r - 1)];
        if (std::string(f4str(name)) != row.name) fault("name of record " + std::to_string(r));
        if (f4double(num) != row.num) fault("number of record " + std::to_string(r));
        if ((d4deleted() == 1) != row.deleted)
            fault("deletion flag of record " + std::to_string(r));
    }

    // Records in the order an index must give them: by key, then by record.
    std::vector<int32_t> expected_order(int16_t index) {
        std::vector<std::pair<std::string, int32_t>> keys;
        char key[32];
        for (int32_t r = 1; r <= static_cast<int32_t>(rows.size()); ++r) {
            const Row &row = rows[static_cast<size_t>(r - 1)];
            if (index == by_name) {
                keys.push_back({row.name, r});
            } else {
                // Numbers are sorted by the key text the engine makes, not by value; 6 is the
                // width of NUM. Deleted rows stay in the list, as the indexes hold them until a
                // pack.
                c4dtok(by_num, row.num, key);
                keys.push_back({std::string(key, 6), r});
            }
        }
        std::sort(keys.begin(), keys.end());
        std::vector<int32_t> order;
        for (const auto &k : keys) order.push_back(k.second);
        return order;
    }

    void step(Program &p) {
        // Appends come most often and zaps seldom, so that tables grow past
        // the size of one index page.
        int op = p.next() % 16;
        // Operation 15 needs a second byte below 32, otherwise it becomes an append: bytes 31 and
        // 64 give 15, then 0. With even bytes a zap comes once in 128 steps.
        if (op == 15 && p.next() >= 32) op = 0;
        // The count before the operation; the branches below rely on it after rows has changed.
        const int32_t n = static_cast<int32_t>(rows.size());
        if (op <= 4 || n == 0) {
            if (n >= kMostRecords) return;
            Row row;
            // The new model row has no memo and no deletion mark, so the buffer is blanked before
            // the fields are set.
            d4blank();
            set_fields(row, p);
            if (d4append() != 0 || d4recno() != n + 1) fault("append");
            rows.push_back(row);
        } else if (op <= 6) {
            const int32_t r = pick(p);
            if (d4go(r) != 0) fault("go");
            // The old contents must be compared before set_fields overwrites both the row and the
            // buffer.
            compare_record(r);
            set_fields(rows[static_cast<size_t>(r - 1)], p);
            if (d4write(r) != 0) fault("write");
        } else if (op == 7 || op == 8) {
            const int32_t r = pick(p);
            // Deleting a deleted record or recalling a live one must succeed as well, since the
            // model is not asked first.
            if ((op == 7 ? d4delete(r) : d4recall(r)) != 0) fault("delete or recall");
            rows[static_cast<size_t>(r - 1)].deleted = op == 7;
        } else if (op == 9) {
            const int32_t r = pick(p);
            // Lengths go from 0 to 255 * 9 = 2295, which fits the int16_t argument and the
            // 2400-byte buffer of the read below. Length 0 leaves the model without a memo.
            const int length = p.next() * 9;
            std::string text(static_cast<size_t>(length), static_cast<char>('a' + p.next() % 26));
            if (m3write(note, r, text.c_str(), static_cast<int16_t>(length)) != length)
                fault("memo write");
            rows[static_cast<size_t>(r - 1)].memo = text;
        } else if (op == 10) {
            const int32_t r = pick(p);
            static char buffer[2400];
            int16_t length = m3read(note, r, buffer, sizeof buffer);
            // The sign is tested first, because a negative length cast to size_t would ask for a
            // huge string.
            if (length < 0 || std::string(buffer, static_cast<size_t>(length)) !=
                                  rows[static_cast<size_t>(r - 1)].memo)
                fault("memo of record " + std::to_string(r));
        } else if (op == 11) {
            if (d4pack() != 0) fault("pack");
            // The survivors keep their order and close the gaps, so record r is again rows[r - 1].
            rows.erase(std::remove_if(rows.begin(), rows.end(),
                                      [](const Row &row) { return row.deleted; }),
                       rows.end());
        } else if (op == 15) {
            // first lies in -1..n and last in 0..n + 1, so ranges that are empty or reach outside
            // the table are tried and must also return 0.
            int32_t first = static_cast<int32_t>(p.next() % (n + 2)) - 1;
            int32_t last = static_cast<int32_t>(p.next() % (n + 2));
            if (d4zap(first, last) != 0) fault("zap");
            // The model clips the range to the table: with n = 10, first = -1 and last = 3 it
            // erases records 1 to 3. When first ends up above last, nothing goes.
            first = std::max(first, 1);
            last = std::min(last, n);
            if (first <= last) rows.erase(rows.begin() + (first - 1), rows.begin() + last);
            d4unlock(-1);
        } else if (op == 12) {
            // A seek finds the lowest record number of the key.
            const int32_t r = pick(p);
            const Row &row = rows[static_cast<size_t>(r - 1)];
            i4select(by_name);
            int16_t rc = d4seek_str(row.name.c_str());
            int32_t first = r;
            for (int32_t k = 1; k <= n; ++k)
                if (rows[static_cast<size_t>(k - 1)].name == row.name) {
                    first = k;
                    break;
                }
            if (rc != 0 || d4recno() != first) fault("seek of a name");
            i4select(by_num);
            rc = d4seek_double(row.num);
            // Record r itself matches, so this loop always replaces the value first kept from the
            // name search.
            for (int32_t k = 1; k <= n; ++k)
                if (rows[static_cast<size_t>(k - 1)].num == row.num) {
                    first = k;
                    break;
                }
            if (rc != 0 || d4recno() != first) fault("seek of a number");
        } else {
            const int16_t index = op == 13 ? by_name : by_num;
            const bool backward = (p.next() & 1) != 0;
            std::vector<int32_t> order = expected_order(index);
            // A backward walk meets equal keys with the highest record number first, so the whole
            // list is reversed.
            if (backward) std::reverse(order.begin(), order.end());
            i4select(index);
            std::vector<int32_t> walked;
            int16_t rc = backward ? d4bottom() : d4top();
            // The walk may take one record more than expected and then stops, so an index that
            // loops ends as a mismatch instead of a hang.
            while (rc == 0 && walked.size() <= order.size()) {
                walked.push_back(d4recno());
                rc = d4skip(backward ? -1 : 1);
            }
            // Running off the end must give 3 and running off the start 1. A walk stopped by the
            // size limit still has rc 0 and fails here too.
            if (rc != (n == 0 || !backward ? 3 : 1) || walked != order) fault("ordered walk");
        }
        // Undoes the selection made by a seek or walk, so that it does not carry into the next
        // step.
        i4select(-1);
        // Otherwise locks stay held into the next step, so operations also run on top of earlier
        // locks.
        if (p.next() % 4 == 0) d4unlock(-1);
    }

    // Finds damage that no later step happened to touch. Both indexes must pass i4check; memos are
    // compared only by operation 10.
    void check_all() {
        if (d4reccount() != static_cast<int32_t>(rows.size())) fault("record count");
        for (int32_t r = 1; r <= static_cast<int32_t>(rows.size()); ++r) {
            if (d4go(r) != 0) fault("go at the end");
            compare_record(r);
        }
        for (int16_t index : {by_name, by_num})
            if (int32_t result = i4check(index); result != 0)
                fault(std::string("i4check of ") + i4name(index) + " gives " +
                      std::to_string(result));
    }
};

bool open_fresh(Run &run) {
    using kvfuzz::field;
    const D4FIELD fields[] = {field("NAME", 'C', 8), field("NUM", 'N', 6, 1),
                              field("NOTE", 'M', 10)};
    if (d4create(kvfuzz::path("T.DBF").c_str(), 3, fields, 0) < 0) return false;
    run.name = f4ref("NAME");
    run.num = f4ref("NUM");
    run.note = f4ref("NOTE");
    // Both indexes are made while the table is empty, so every key in them comes from the engine's
    // own upkeep during the steps.
    run.by_name = i4index(kvfuzz::path("T.NTX").c_str(), "NAME", 0, 0);
    run.by_num = i4index(kvfuzz::path("T2.NTX").c_str(), "NUM", 0, 0);
    return run.by_name >= 0 && run.by_num >= 0;
}

// Seeds: programs that grow a table, change it, and pack and zap it.
void write_seeds(const std::string &directory) {
    for (int seed = 0; seed < 6; ++seed) {
        std::string program;
        // A fixed generator makes the same seeds on each run, from 600 bytes for seed 0 to 1600
        // for seed 5.
        uint32_t state = static_cast<uint32_t>(seed) * 2654435761u + 1;
        for (int i = 0; i < 600 + 200 * seed; ++i) {
            state = state * 1103515245u + 12345u;
            // The low bits of such a generator repeat quickly, the lowest just alternating, so the
            // byte is taken from bit 16 up.
            program += static_cast<char>(state >> 16);
        }
        kvfuzz::write_file(directory + "/program" + std::to_string(seed), program.data(),
                           program.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    kvfuzz::setup_scratch();
    kvfuzz::seed_mode(write_seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Run run;
    if (!open_fresh(run)) abort();
    Program program{data, size};
    while (!program.done()) run.step(program);
    // An empty input comes straight here and checks a table and indexes without records.
    run.check_all();
    d4close_all();
    return 0;
}
