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

#include "kv_fixtures.h"
#include "kvengine.h"

namespace {

void quiet(int16_t, const char *, const char *, void *) {}

// The tables live in a directory of their own; the working directory stays
// as it is (libFuzzer keeps relative corpus paths).
std::string dir;

void write_file(const char *name, const std::vector<uint8_t> &bytes) {
    kvfixture::write_file(dir + "/" + name, bytes);
}

// A table of two records with the fields NAME C10, QTY N5, AMOUNT N6.2,
// D1 D, D2 D, FLAG L, NOTES M, and its memo file (the second record's memo
// in block 1); and a table TWO of one field and one record.
void make_tables() {
    kvfixture::Table fuzz;
    fuzz.fields = {{"NAME", 'C', 10}, {"QTY", 'N', 5},  {"AMOUNT", 'N', 6, 2}, {"D1", 'D', 8},
                   {"D2", 'D', 8},    {"FLAG", 'L', 1}, {"NOTES", 'M', 10}};
    fuzz.records = {
        " Smith        12 -1.5019950321        T          ",
        "*jackson       5 12.502000022920000101n         1",
    };
    write_file("FUZZ.DBF", kvfixture::dbf_bytes(fuzz));
    write_file("FUZZ.DBT", kvfixture::dbt_bytes("FUZZ", "Hello memo text"));

    kvfixture::Table two;
    two.fields = {{"CODE", 'C', 4}};
    two.records = {" AB12"};
    write_file("TWO.DBF", kvfixture::dbf_bytes(two));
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
