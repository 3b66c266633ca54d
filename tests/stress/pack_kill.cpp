// Pack and zap killed at random points: after every kill, once the next
// handle has opened the table (which puts back what a killed pack left), the
// table holds exactly the records it held before or exactly those the pack or
// zap keeps, in order, never a duplicate or a loss, its header counts the
// records its file holds, its index passes the check, and no journal or
// temporary file is left.
//   kv_pack_kill KILLS SEED
#include <sys/time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "stress_support.h"

namespace {

using kvstress::Random;

constexpr int32_t kRecords = 30000;
constexpr int32_t kWidth = 1 + 8 + 60;

std::vector<uint8_t> bytes_of(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The table: ID C(8) and PAD C(60); every third record and a run of records
// deleted, so that a pack moves almost every record.
bool make_table() {
    D4FIELD fields[2] = {};
    std::strcpy(fields[0].name, "ID");
    fields[0].type = 'C';
    fields[0].width = 8;
    std::strcpy(fields[1].name, "PAD");
    fields[1].type = 'C';
    fields[1].width = 60;
    if (d4create("PACKED", 2, fields, 0) < 0) return false;
    for (int32_t i = 1; i <= kRecords; ++i) {
        d4blank();
        char id[16];
        std::snprintf(id, sizeof id, "%08d", i);
        f4r_str(f4ref("ID"), id);
        f4r_str(f4ref("PAD"), "padding that makes the record long");
        if (i % 3 == 0 || (i > 100 && i < 400)) f4record()[0] = '*';
        if (d4append() != 0) return false;
    }
    if (i4index("PACKED", "ID", 0, 0) < 0) return false;
    return d4close() == 0;
}

// The records of the file as "flag + id", read from its bytes; false when the
// header disagrees with the file.
bool records_of(const std::vector<uint8_t> &bytes, std::vector<std::string> &records,
                std::string &problem) {
    records.clear();
    if (bytes.size() < 32) {
        problem = "file shorter than a header";
        return false;
    }
    const uint32_t count = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | bytes[7] << 24;
    const size_t header = bytes[8] | bytes[9] << 8;
    const size_t expected = header + static_cast<size_t>(count) * kWidth + 1;
    if (bytes.size() != expected) {
        problem = "header counts " + std::to_string(count) + " records, file has " +
                  std::to_string(bytes.size()) + " bytes (" + std::to_string(expected) +
                  " expected)";
        return false;
    }
    if (bytes.back() != 0x1A) {
        problem = "no end-of-file byte";
        return false;
    }
    for (uint32_t r = 0; r < count; ++r) {
        const uint8_t *at = bytes.data() + header + static_cast<size_t>(r) * kWidth;
        records.emplace_back(reinterpret_cast<const char *>(at), 9);
    }
    return true;
}

std::vector<std::string> after_pack(const std::vector<std::string> &before) {
    std::vector<std::string> kept;
    for (const std::string &r : before)
        if (r[0] != '*') kept.push_back(r);
    return kept;
}

std::vector<std::string> after_zap(const std::vector<std::string> &before, int32_t first,
                                   int32_t last) {
    std::vector<std::string> kept;
    for (size_t i = 0; i < before.size(); ++i)
        if (static_cast<int32_t>(i) + 1 < first || static_cast<int32_t>(i) + 1 > last)
            kept.push_back(before[i]);
    return kept;
}

// Runs pack (first == 0) or zap in a child, killed after `delay_us` (never
// when negative).  Returns true when the child finished before the kill.
bool run_child(int32_t first, int32_t last, long delay_us) {
    const pid_t pid = fork();
    if (pid == 0) {
        kvstress::install_error_counter();
        if (d4use("PACKED") < 0 || i4open("PACKED") < 0) _exit(2);
        const int16_t rc = first == 0 ? d4pack() : d4zap(first, last);
        _exit(rc == 0 && d4close_all() == 0 ? 0 : 1);
    }
    if (delay_us >= 0) {
        usleep(static_cast<useconds_t>(delay_us));
        kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The next open, in a process of its own: it finishes or rolls back what a
// killed pack left, and checks the index.  0: the index checks out.
int open_and_check() {
    const pid_t pid = fork();
    if (pid == 0) {
        kvstress::install_error_counter();
        if (d4use("PACKED") < 0) _exit(2);
        const int16_t index = i4open("PACKED");
        if (index < 0) _exit(3);
        const int16_t checked = i4check(index);
        _exit(checked == 0 && d4close_all() == 0 ? 0 : 4);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

long microseconds_since(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count());
}

}  // namespace

int main(int argc, char **argv) {
    const int kills = argc > 1 ? std::atoi(argv[1]) : 300;
    const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    char templ[] = "/tmp/kvpackkill-XXXXXX";
    if (mkdtemp(templ) == nullptr || chdir(templ) != 0) return 3;
    kvstress::install_error_counter();
    if (!make_table()) {
        std::fprintf(stderr, "pack_kill: the table could not be made %s\n",
                     kvstress::errors().first.c_str());
        return 3;
    }
    const std::vector<uint8_t> original = bytes_of("PACKED.DBF");
    const std::vector<uint8_t> original_index = bytes_of("PACKED.NTX");
    std::vector<std::string> before;
    std::string problem;
    if (!records_of(original, before, problem)) return 3;

    // How long an uninterrupted pack takes sets the range of kill times.
    auto start = std::chrono::steady_clock::now();
    if (!run_child(0, 0, -1)) return 3;
    const long pack_us = std::max(1000L, microseconds_since(start));

    Random random(seed);
    std::map<std::string, int> outcomes;
    int faults = 0, leftovers = 0;
    for (int round = 0; round < kills; ++round) {
        write_bytes("PACKED.DBF", original);
        write_bytes("PACKED.NTX", original_index);
        const bool zap = round % 4 == 3;
        const int32_t first = zap ? 1 + random.below(kRecords) : 0;
        const int32_t last = zap ? first + random.below(kRecords - first + 1) : 0;
        const long delay = random.below(static_cast<int>(pack_us * 5 / 4));
        const bool finished = run_child(first, last, delay);
        const int checked = open_and_check();

        std::vector<std::string> now;
        const bool whole = records_of(bytes_of("PACKED.DBF"), now, problem);
        const std::vector<std::string> done = zap ? after_zap(before, first, last)
                                                  : after_pack(before);
        std::string outcome;
        if (!whole)
            outcome = "damaged: " + problem;
        else if (now == done)
            outcome = "after";
        else if (now == before)
            outcome = "before";
        else
            outcome = "mixed";
        if (finished && outcome == "before" && done != before) outcome = "finished but unchanged";
        if (checked != 0 && (outcome == "before" || outcome == "after"))
            outcome = "index fails the check at the next open (" + std::to_string(checked) + ")";
        const bool fault = outcome != "before" && outcome != "after";
        if (fault) {
            ++faults;
            std::fprintf(stderr, "pack_kill: round %d (%s, kill after %ld us): %s\n", round,
                         zap ? "zap" : "pack", delay, outcome.c_str());
        }
        ++outcomes[std::string(zap ? "zap " : "pack ") + (finished ? "finished " : "killed ") +
                   outcome];
        // A killed run may leave its temporary file; it never counts as the
        // table, and the next run makes its own.
        for (const auto &entry : std::filesystem::directory_iterator(".")) {
            if (entry.path().extension() == ".kvtmp" || entry.path().extension() == ".kvj") {
                ++leftovers;
                std::filesystem::remove(entry.path());
            }
        }
    }
    std::printf("pack_kill: %d kills of pack and zap (%ld us an uninterrupted pack, seed %llu):",
                kills, pack_us, static_cast<unsigned long long>(seed));
    for (const auto &[what, n] : outcomes) std::printf(" %s %d;", what.c_str(), n);
    std::printf(" %d temporary or journal files left after the next open; %d faults\n", leftovers,
                faults);
    std::error_code ec;
    std::filesystem::current_path("/");
    std::filesystem::remove_all(templ, ec);
    return faults == 0 && leftovers == 0 ? 0 : 1;
}
