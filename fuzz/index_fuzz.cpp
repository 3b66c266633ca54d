// Fuzz target of the index engine: any bytes are opened as an .NTX index of a
// fixed table, then walked, sought, checked, and on request changed through
// the table's writes and rebuilt; a rebuilt plain index must check clean.
#include <algorithm>

#include "fuzz_support.h"
#include "kv_fixtures.h"

namespace {

std::vector<uint8_t> table_bytes;  // the fixed table, restored before each input
constexpr int32_t kRecords = 120;
const char *const kNames[] = {"Smith", "jackson", "Able", "Zed",    "Smithers",
                              "",      "Miller",  "able", "O'Hara", "Smith"};

// An index file with no keys: the header page and an empty root leaf.
void write_empty_index(const std::string &file, const char *expression, int key_length,
                       int decimals, bool unique) {
    kvfixture::NtxSpec spec{expression, key_length, decimals, unique ? 262 : 6, unique ? 1 : 0};
    kvfixture::write_file(file, kvfixture::empty_ntx_bytes(spec));
}

// The table T (NAME C10, NUM N6.2, DAT D8) of 120 records with repeated,
// blank and negative values.
void make_table() {
    using kvfuzz::field;
    const D4FIELD fields[] = {field("NAME", 'C', 10), field("NUM", 'N', 6, 2),
                              field("DAT", 'D', 8)};
    if (d4create(kvfuzz::path("T.DBF").c_str(), 3, fields, 0) < 0) abort();
    for (int32_t r = 1; r <= kRecords; ++r) {
        d4append_blank();
        f4r_str(f4ref("NAME"), kNames[r % 10]);
        f4r_double(f4ref("NUM"), ((r * 37) % 200 - 100) / 4.0);
        char date[9];
        std::snprintf(date, sizeof date, "19%02d%02d%02d", 50 + r % 50, 1 + r % 12, 1 + r % 28);
        f4r_str(f4ref("DAT"), r % 17 == 0 ? "        " : date);
        d4write(r);
    }
    d4close();
}

// Seeds: indexes of the fixed table filled key by key by the engine.
void write_seeds(const std::string &directory) {
    struct Shape {
        const char *name, *expression;
        int key_length, decimals;
        bool unique;
        int32_t records;
    };
    const Shape shapes[] = {
        {"name", "NAME", 10, 0, false, kRecords},
        {"name-small", "NAME", 10, 0, false, 12},
        {"num", "NUM", 6, 2, false, kRecords},
        {"date", "DAT", 8, 0, false, kRecords},
        {"upper-unique", "UPPER(NAME)", 10, 0, true, kRecords},
        {"compound", "NAME+DTOS(DAT)", 18, 0, false, kRecords},
        {"empty", "NAME", 10, 0, false, 0},
    };
    make_table();
    const std::string index = kvfuzz::path("SEED.NTX");
    for (const Shape &s : shapes) {
        if (d4use(kvfuzz::path("T.DBF").c_str()) < 0) abort();
        write_empty_index(index, s.expression, s.key_length, s.decimals, s.unique);
        int16_t x = i4open(index.c_str());
        if (x < 0) abort();
        for (int32_t r = 1; r <= s.records; ++r) {
            d4go(r);
            const char *key = i4eval(x);
            if (key == nullptr || i4add(x, key, r) < 0) abort();
        }
        d4close();
        kvfuzz::save_seed(directory, s.name, index);
    }
}

void walk(int16_t x) {
    if (i4top(x) == 0)
        for (int step = 0; step < 300 && i4key(x) != nullptr && i4skip(x, 1) == 1; ++step) {
        }
    if (i4bottom(x) == 0)
        for (int step = 0; step < 300 && i4key(x) != nullptr && i4skip(x, -1) == -1; ++step) {
        }
    i4skip(x, 40);
    i4skip(x, -40);
}

void seek(int16_t x) {
    for (const char *key : {"A", "Smith", "zz", "0", "1999"}) i4seek(x, key);
    if (d4go(5) == 0) {
        const char *key = i4eval(x);
        if (key != nullptr) {
            std::string copy(key);
            i4go(x, copy.c_str(), 5);
            i4go(x, copy.c_str(), kRecords + 7);
        }
    }
    d4top();
    for (int step = 0; step < 20 && d4skip(1) == 0; ++step) {
    }
    d4bottom();
    d4skip(-5);
    d4seek_str("S");
    d4seek_double(-12.5);
}

// Changes a key, appends a record and moves keys directly; then rebuilds.
void write_pass(int16_t x, bool plain) {
    if (d4go(7) == 0) {
        f4r_str(f4ref("NAME"), "Zebra");
        f4r_double(f4ref("NUM"), -3.75);
        d4write(7);
    }
    d4append_blank();
    f4r_str(f4ref("NAME"), "Newcomer");
    d4write(d4recno());
    if (d4go(9) == 0) {
        const char *key = i4eval(x);
        if (key != nullptr) {
            std::string copy(key);
            i4remove(x, copy.c_str(), 9);
            i4add(x, copy.c_str(), 9);
        }
    }
    i4check(x);
    if (i4reindex(-1) == 0 && plain) {
        int32_t result = i4check(x);
        if (result != 0) {
            std::fprintf(stderr, "i4check after a rebuild gives %d\n", static_cast<int>(result));
            abort();
        }
    }
    d4unlock(-1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    kvfuzz::setup_scratch();
    kvfuzz::seed_mode(write_seeds);
    make_table();
    table_bytes = kvfuzz::read_file(kvfuzz::path("T.DBF"));
    if (table_bytes.empty()) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kvfuzz::write_file(kvfuzz::path("T.DBF"), table_bytes.data(), table_bytes.size());
    kvfuzz::write_file(kvfuzz::path("T.NTX"), data, size);
    if (d4use(kvfuzz::path("T.DBF").c_str()) < 0) abort();
    int16_t x = i4open(kvfuzz::path("T.NTX").c_str());
    if (x >= 0) {
        walk(x);
        seek(x);
        i4check(x);
        i4unlock(x);
        // A plain index holds every record once; a unique one may leave some out.
        const bool plain =
            size >= 280 && data[0] == 6 && data[1] == 0 && data[278] == 0 && data[279] == 0;
        if ((data[size - 1] & 1) != 0) write_pass(x, plain);
    }
    d4close_all();
    return 0;
}
