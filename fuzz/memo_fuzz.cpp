// Fuzz target of the memo engine: any bytes serve as the .DBT of a fixed table
// whose records name memos at many blocks; every memo is read with both
// readers, the file is checked, and a write pass must read back what it wrote.
#include "fuzz_support.h"

namespace {

std::vector<uint8_t> table_bytes;  // the fixed table, restored before each input
F4REF notes = -1, extra = -1;
constexpr int32_t kRecords = 8;

std::string text_of(char fill, int length) {
    return std::string(static_cast<size_t>(length), fill);
}

int16_t store3(F4REF f, int32_t record, const std::string &text) {
    return m3write(f, record, text.c_str(), static_cast<int16_t>(text.size()));
}
int16_t store4(F4REF f, int32_t record, const std::string &text) {
    return m4write(f, record, text.c_str(), static_cast<int16_t>(text.size()));
}

// The table T with CODE C4, NOTES M, EXTRA M and its memo file, written by the
// engine: end-marker and block-header entries, rewrites in place and at the
// end, a removed entry on the free chain, a record naming a block far beyond
// the file.  Calls `snapshot` after each step.
void make_table(void (*snapshot)(int step)) {
    using kvfuzz::field;
    const D4FIELD fields[] = {field("CODE", 'C', 4), field("NOTES", 'M', 10),
                              field("EXTRA", 'M', 10)};
    const std::string table = kvfuzz::path("T.DBF");
    if (d4create(table.c_str(), 3, fields, 0) < 0) abort();
    notes = f4ref("NOTES");
    extra = f4ref("EXTRA");
    for (int32_t r = 1; r <= kRecords - 1; ++r) {
        d4append_blank();
        f4r_str(f4ref("CODE"), "R");
        d4write(r);
    }
    d4unlock(-1);
    int step = 0;
    auto done = [&] {
        if (snapshot != nullptr) snapshot(step);
        ++step;
    };
    done();
    store3(notes, 1, "short memo");
    done();
    store3(notes, 2, text_of('b', 600));
    store3(extra, 6, text_of('e', 512));
    done();
    store4(notes, 3, text_of('c', 100));
    store4(notes, 4, text_of('d', 1500));
    done();
    store4(notes, 5, text_of('f', 40));
    store4(notes, 5, "");
    done();
    store3(notes, 2, text_of('B', 700));
    store3(notes, 1, text_of('A', 1100));
    done();
    d4go(7);
    f4r_str(notes, " 999999999");
    f4r_str(extra, "2147483647");
    d4write(7);
    store3(extra, kRecords, "appended");
    d4unlock(-1);
    done();
    d4close();
}

std::string seed_directory;
void save_snapshot(int step) {
    d4flush(-1);
    kvfuzz::save_seed(seed_directory, "dbt-step" + std::to_string(step), kvfuzz::path("T.DBT"));
}

void write_seeds(const std::string &directory) {
    seed_directory = directory;
    make_table(save_snapshot);
}

// After a write that succeeded the record must read back as written.
void expect_read_back(F4REF f, int32_t record, const std::string &text, int16_t result) {
    if (result < 0) return;
    static char buffer[4096];
    int16_t length = m3read(f, record, buffer, sizeof buffer);
    if (length != static_cast<int16_t>(text.size()) || text.compare(0, text.size(), buffer) != 0) {
        std::fprintf(stderr, "memo of record %d reads back %d characters, not %zu\n",
                     static_cast<int>(record), length, text.size());
        abort();
    }
}

void write_pass() {
    std::string text = text_of('w', 800);
    expect_read_back(notes, 2, text, store3(notes, 2, text));
    text = text_of('x', 2000);
    expect_read_back(notes, 4, text, store4(notes, 4, text));
    expect_read_back(notes, 3, "", store4(notes, 3, ""));
    text = "y";
    expect_read_back(extra, 1, text, store4(extra, 1, text));
    text = text_of('z', 30);
    expect_read_back(extra, kRecords + 1, text, store3(extra, kRecords + 1, text));
    d4unlock(-1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    kvfuzz::setup_scratch();
    kvfuzz::seed_mode(write_seeds);
    make_table(nullptr);
    table_bytes = kvfuzz::read_file(kvfuzz::path("T.DBF"));
    if (table_bytes.empty()) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kvfuzz::write_file(kvfuzz::path("T.DBF"), table_bytes.data(), table_bytes.size());
    kvfuzz::write_file(kvfuzz::path("T.DBT"), data, size);
    if (d4use(kvfuzz::path("T.DBF").c_str()) < 0) abort();
    notes = f4ref("NOTES");
    extra = f4ref("EXTRA");
    static char buffer[34000];
    char small[10];
    for (int32_t r = 1; r <= kRecords + 1; ++r) {
        for (F4REF f : {notes, extra}) {
            m4read(f, r, small, sizeof small);
            m3read(f, r, buffer, sizeof buffer);
            (void)m4exist(f);
            (void)m3exist(f);
        }
    }
    m4check(notes);
    m4check(extra);
    if (size > 0 && (data[size - 1] & 1) != 0) write_pass();
    d4close_all();
    return 0;
}
