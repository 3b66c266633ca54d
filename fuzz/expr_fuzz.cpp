// Fuzz target of the expression engine: any text is parsed against a small
// table with character, numeric, date, logical and memo fields and, when it
// compiles, evaluated in all three result forms on two records.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kvengine.h"

namespace {

void quiet(int16_t, const char *, const char *, void *) {}

// The tables live in a directory of their own; the working directory stays
// as it is (libFuzzer keeps relative corpus paths).
std::string dir;

void write_file(const char *name, const std::string &bytes) {
    FILE *f = std::fopen((dir + "/" + name).c_str(), "wb");
    if (f == nullptr) abort();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A table of two records with the fields NAME C10, QTY N5, AMOUNT N6.2,
// D1 D, D2 D, FLAG L, NOTES M, and its memo file (the second record's memo
// in block 1).
void make_tables() {
    struct Field {
        const char *name;
        char type;
        int width, decimals;
    };
    const Field fields[] = {{"NAME", 'C', 10, 0}, {"QTY", 'N', 5, 0}, {"AMOUNT", 'N', 6, 2},
                            {"D1", 'D', 8, 0},    {"D2", 'D', 8, 0},  {"FLAG", 'L', 1, 0},
                            {"NOTES", 'M', 10, 0}};
    const int n = sizeof fields / sizeof fields[0];
    const int record_length = 1 + 10 + 5 + 6 + 8 + 8 + 1 + 10;
    const std::string records[] = {
        " Smith        12 -1.5019950321        T          ",
        "*jackson       5 12.502000022920000101n         1",
    };
    std::string h(32, '\0');
    h[0] = static_cast<char>(0x83);
    h[1] = 95;
    h[2] = 3;
    h[3] = 21;
    h[4] = 2;
    const int header_length = 32 * n + 33;
    h[8] = static_cast<char>(header_length & 0xFF);
    h[9] = static_cast<char>(header_length >> 8);
    h[10] = static_cast<char>(record_length);
    for (const Field &f : fields) {
        std::string d(32, '\0');
        std::memcpy(&d[0], f.name, std::strlen(f.name));
        d[11] = f.type;
        d[16] = static_cast<char>(f.width);
        d[17] = static_cast<char>(f.decimals);
        h += d;
    }
    h += '\x0D';
    for (const std::string &r : records) h += r;
    h += '\x1A';
    write_file("FUZZ.DBF", h);

    std::string memo(512, '\0');
    memo[0] = 2;
    std::memcpy(&memo[8], "FUZZ", 4);
    memo[18] = 0x02;
    memo[19] = 0x01;
    memo[21] = 0x02;
    memo += "Hello memo text";
    memo += '\x1A';
    memo.resize(1024, '\0');
    write_file("FUZZ.DBT", memo);

    write_file("TWO.DBF", std::string("\x03\x5f\x03\x15\x01\0\0\0\x41\0\x05\0", 12) +
                              std::string(20, '\0') + std::string("CODE\0\0\0\0\0\0\0C", 12) +
                              std::string(4, '\0') + std::string("\x04", 1) +
                              std::string(15, '\0') + "\x0D" + " AB12" + "\x1A");
}

void remove_tables() {
    d4close_all();
    for (const char *name : {"FUZZ.DBF", "FUZZ.DBT", "TWO.DBF"})
        std::remove((dir + "/" + name).c_str());
    rmdir(dir.c_str());
}

bool setup() {
    char templ[] = "/tmp/kvfuzz-XXXXXX";
    if (mkdtemp(templ) == nullptr) abort();
    dir = templ;
    u4error_set_handler(quiet, nullptr);
    make_tables();
    atexit(remove_tables);
    if (d4use((dir + "/TWO.DBF").c_str()) < 0 || d4go(1) != 0) abort();
    if (d4use((dir + "/FUZZ.DBF").c_str()) < 0) abort();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = setup();
    (void)ready;
    const std::string text(reinterpret_cast<const char *>(data), size);
    char *compiled = nullptr;
    if (e4parse(text.c_str(), &compiled) < 0) return 0;
    for (int32_t record = 1; record <= 2; ++record) {
        d4go(record);
        if (e4vary(compiled) != nullptr) (void)e4length();
        e4exec(compiled);
        e4string(compiled);
    }
    h4free_memory(compiled);
    return 0;
}
