// Index builds of large tables with the default shared work area: each build
// must check 0 and walk in the order of a plain stable sort of the keys.
//   kv_large_index RECORDS:KEYLENGTH [RECORDS:KEYLENGTH ...] [directory]
// The table has one character field of the key's length, written straight
// to the file; keys are random capital letters, drawn from few enough
// letters that equal keys are common, so that the order of equal keys (by
// record number) is checked as well.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <algorithm>

#include "sort_internal.h"
#include "stress_support.h"

namespace {

// The table NAME.DBF with `records` records of one field KEY C(length).
bool write_table(const std::string &name, int32_t records, int length, std::vector<char> &keys) {
    D4FIELD field = {};
    std::strcpy(field.name, "KEY");
    field.type = 'C';
    field.width = static_cast<int16_t>(length);
    if (d4create(name.c_str(), 1, &field, 0) < 0) return false;
    const int32_t header = d4ptr()->header.header_length;
    d4close();
    kvstress::Random random(static_cast<uint64_t>(records) * 131 + static_cast<uint64_t>(length));
    // About records / 4 distinct keys: every key shows up several times.
    int letters = 2;
    for (double distinct = 2; distinct * 26 < records / 4.0 && letters < 26;) {
        ++letters;
        distinct = 1;
        for (int i = 0; i < std::min(length, 6); ++i) distinct *= letters;
    }
    keys.assign(static_cast<size_t>(records) * static_cast<size_t>(length), ' ');
    std::fstream out(name + ".DBF", std::ios::binary | std::ios::in | std::ios::out);
    if (!out) return false;
    std::vector<char> head(static_cast<size_t>(header));
    out.read(head.data(), header);
    // The record count at byte 4.
    for (int i = 0; i < 4; ++i) head[4 + static_cast<size_t>(i)] = static_cast<char>(records >> (8 * i));
    out.seekp(0);
    out.write(head.data(), header);
    std::vector<char> block;
    const size_t width = static_cast<size_t>(length) + 1;
    for (int32_t r = 0; r < records; ++r) {
        char *key = keys.data() + static_cast<size_t>(r) * static_cast<size_t>(length);
        // The first six characters vary; the rest is a tail of the record
        // number's letters, which varies the bytes compared last.
        for (int i = 0; i < length; ++i)
            key[i] = i < 6 ? static_cast<char>('A' + random.below(letters))
                           : static_cast<char>('A' + (r >> (i % 20)) % 3);
        block.push_back(' ');
        block.insert(block.end(), key, key + length);
        if (block.size() >= width * 65536 || r + 1 == records) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
            block.clear();
        }
    }
    const char end = 0x1A;
    out.write(&end, 1);
    return static_cast<bool>(out);
}

int run_one(int32_t records, int length) {
    const std::string name = "L" + std::to_string(records) + "K" + std::to_string(length);
    std::vector<char> keys;
    if (!write_table(name, records, length, keys)) {
        std::fprintf(stderr, "%s: the table could not be written\n", name.c_str());
        return 1;
    }
    if (d4use(name.c_str()) < 0) return 1;
    const auto start = std::chrono::steady_clock::now();
    const int16_t index = i4index(name.c_str(), "KEY", 0, 0);
    const auto built = std::chrono::steady_clock::now();
    const int plan = kv::sort_last_plan();
    if (index < 0) {
        std::fprintf(stderr, "%s: the build failed %s\n", name.c_str(),
                     kvstress::errors().first.c_str());
        return 1;
    }
    const int32_t check = i4check(index);
    const auto checked = std::chrono::steady_clock::now();
    int failures = 0;
    if (check != 0) {
        std::fprintf(stderr, "%s: i4check gives %d\n", name.c_str(), check);
        ++failures;
    }
    // The expected walk: record numbers stably sorted by key.
    std::vector<int32_t> order(static_cast<size_t>(records));
    std::iota(order.begin(), order.end(), 1);
    const size_t n = static_cast<size_t>(length);
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        return std::memcmp(keys.data() + (a - 1) * n, keys.data() + (b - 1) * n, n) < 0;
    });
    int32_t walked = 0;
    int32_t moved = i4top(index) == 0 ? 1 : 0;
    while (moved == 1 && failures == 0) {
        const char *item = i4key(index);
        int32_t record = 0;
        std::memcpy(&record, item + 4, 4);
        if (walked >= records || record != order[static_cast<size_t>(walked)] ||
            std::memcmp(item + 8, keys.data() + (record - 1) * n, n) != 0) {
            std::fprintf(stderr, "%s: item %d names record %d, expected %d\n", name.c_str(),
                         walked + 1, record,
                         walked < records ? order[static_cast<size_t>(walked)] : -1);
            ++failures;
        }
        ++walked;
        moved = i4skip(index, 1);
    }
    if (failures == 0 && walked != records) {
        std::fprintf(stderr, "%s: %d items walked for %d records\n", name.c_str(), walked, records);
        ++failures;
    }
    using ms = std::chrono::duration<double, std::milli>;
    std::printf("%d records, %d-byte key: plan %d, build %.0f ms, check %.0f ms, %s\n", records,
                length, plan, ms(built - start).count(), ms(checked - built).count(),
                failures == 0 ? "in order" : "FAILED");
    d4close_all();
    std::filesystem::remove(name + ".DBF");
    std::filesystem::remove(name + ".NTX");
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    kvstress::install_error_counter();
    std::vector<std::pair<int32_t, int>> builds;
    std::string directory;
    for (int i = 1; i < argc; ++i) {
        int32_t records = 0;
        int length = 0;
        if (std::sscanf(argv[i], "%d:%d", &records, &length) == 2 && records > 0 && length > 0 &&
            length <= 100)
            builds.emplace_back(records, length);
        else
            directory = argv[i];
    }
    if (builds.empty()) {
        std::fprintf(stderr, "usage: kv_large_index RECORDS:KEYLENGTH ... [directory]\n");
        return 2;
    }
    std::filesystem::path dir = directory;
    bool scratch = directory.empty();
    if (scratch) {
        char templ[] = "/tmp/kvlarge-XXXXXX";
        if (mkdtemp(templ) == nullptr) return 2;
        dir = templ;
    }
    std::filesystem::current_path(dir);
    int status = 0;
    for (auto [records, length] : builds) status |= run_one(records, length);
    if (scratch) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    return status;
}
