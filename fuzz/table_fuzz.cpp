// Fuzz target of the table engine: any bytes are opened as a .DBF table, every
// record and field is read through each typed reader, and a write pass changes,
// appends, deletes and packs when the input's last byte asks for it.
#include <algorithm>

#include "fuzz_support.h"

namespace {

// Seeds: small tables made by the engine, one per field mix.
void write_seeds(const std::string &directory) {
    using kvfuzz::field;
    struct Shape {
        const char *name;
        std::vector<D4FIELD> fields;
    };
    // The shapes cover each field type, a width of 300 that does not fit in one byte, and a table
    // without fields, for which data() may be null.
    const Shape shapes[] = {
        {"mixed",
         {field("NAME", 'C', 12), field("QTY", 'N', 6), field("PRICE", 'N', 9, 2),
          field("BORN", 'D', 8), field("OK", 'L', 1), field("RATE", 'F', 10, 4)}},
        {"memo", {field("CODE", 'C', 4), field("NOTES", 'M', 10)}},
        {"wide", {field("TEXT", 'C', 300), field("N", 'N', 19, 17)}},
        {"nofields", {}},
    };
    const std::string table = kvfuzz::path("SEED.DBF");
    for (const Shape &s : shapes) {
        if (d4create(table.c_str(), static_cast<int16_t>(s.fields.size()), s.fields.data(), 0) < 0)
            abort();
        // Each shape gives two seeds: this one without records, and one with five records, saved
        // after d4close.
        kvfuzz::save_seed(directory, std::string(s.name) + "-empty", table);
        for (int r = 1; r <= 5; ++r) {
            d4append_blank();
            for (int16_t j = 1; j <= f4num_fields(); ++j) {
                F4REF f = f4j_ref(j);
                switch (f4type(f)) {
                    case 'C':
                        // The longer name has 14 characters, more than NAME and CODE can hold.
                        f4r_str(f, r % 2 ? "Smith" : "jackson-o'hara");
                        break;
                    case 'N':
                    case 'F':
                        // Records 1 to 5 get -24.75, -12.375, 0, 12.375 and 24.75, so both signs
                        // and zero occur.
                        f4r_double(f, (r - 3) * 12.375);
                        break;
                    case 'D':
                        f4r_str(f, r == 2 ? "        " : "19991231");
                        break;
                    case 'L':
                        f4r_char(f, r % 2 ? 'T' : 'n');
                        break;
                    case 'M':
                        // Only the .DBF is saved as a seed, so the block number is stored as plain
                        // field text, right-aligned in its 10 characters.
                        f4r_str(f, r == 1 ? "" : "         1");
                        break;
                }
            }
            d4write(r);
        }
        d4delete(3);
        d4close();
        kvfuzz::save_seed(directory, s.name, table);
    }
}

// Calls the readers on every field of the current record whatever its type. The values are
// dropped, as arbitrary bytes have no expected result.
void read_fields(int16_t count) {
    char small[6];
    for (int16_t j = 1; j <= count; ++j) {
        F4REF f = f4j_ref(j);
        (void)f4name(f);
        (void)f4width(f);
        (void)f4decimals(f);
        (void)f4char(f);
        (void)f4str(f);
        // The buffer is shorter than many fields, so the copy has to respect its size limit.
        f4ncpy(f, small, sizeof small);
        (void)f4int(f);
        (void)f4long(f);
        (void)f4double(f);
        (void)f4true(f);
        if (f4type(f) == 'M') (void)m3exist(f);
    }
}

// Changes every field of the first record, writes it, appends a copy, marks
// the first record deleted and packs.
void write_pass(int16_t count) {
    // Without a readable first record there is nothing to change, so the whole pass is skipped.
    if (d4go(1) < 0) return;
    for (int16_t j = 1; j <= count; ++j) {
        F4REF f = f4j_ref(j);
        switch (f4type(f)) {
            case 'N':
            case 'F':
                // Nine characters before rounding to the field's decimals, so narrow fields meet a
                // number that does not fit.
                f4r_double(f, -1234.5678);
                break;
            case 'L':
                f4r_char(f, 'Y');
                break;
            case 'M':
                break;
            default:
                // The first 8 characters are a valid leap day for date fields; the rest overruns
                // them.
                f4r_str(f, "20240229 fuzz");
                break;
        }
        int16_t value = 1;
        double number = 7.25;
        // f4replace takes an untyped pointer, so the pointed-to value is chosen by field type: an
        // int16_t for L, text for C and D, a double for the rest.
        f4replace(f, f4type(f) == 'L'                       ? static_cast<const void *>(&value)
                     : f4type(f) == 'C' || f4type(f) == 'D' ? static_cast<const void *>("19700101")
                                                            : static_cast<const void *>(&number));
    }
    d4write(1);
    // The buffer still holds record 1, so this adds its copy. Results are ignored from here on,
    // since a damaged table may refuse any of these calls.
    d4append();
    d4delete(1);
    d4pack();
    // The range may lie past the end: a table of one record has one again after the append, delete
    // and pack.
    d4zap(2, 3);
    d4append_blank();
    d4unlock(-1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    kvfuzz::setup_scratch();
    // write_seeds builds its table in the scratch directory, so setup_scratch has to run first.
    kvfuzz::seed_mode(write_seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string table = kvfuzz::path("T.DBF");
    kvfuzz::write_file(table, data, size);
    // Here the table itself is the fuzzed input, so a refusal is a normal outcome and not a reason
    // to abort.
    if (d4use(table.c_str()) < 0) return 0;
    const int16_t count = f4num_fields();
    (void)d4fields();
    (void)f4record_width();
    // The record count comes from the input and may be far larger than the file, so the cap keeps
    // one input short. A count of zero or less skips the loop.
    const int32_t records = std::min<int32_t>(d4reccount(), 2048);
    for (int32_t r = 1; r <= records; ++r) {
        if (d4go(r) < 0) break;
        (void)d4deleted();
        read_fields(count);
    }
    // Goes one past the last record visited, then moves from both ends; only the absence of a
    // crash matters.
    d4go(records + 1);
    d4top();
    for (int step = 0; step < 4 && d4skip(1) == 0; ++step) {
    }
    d4bottom();
    d4skip(-2);
    // The last byte is part of the table file as well as the switch: an odd value asks for the
    // write pass.
    if (size > 0 && (data[size - 1] & 1) != 0) write_pass(count);
    // Closes the table so that the next input can replace the file under the same name.
    d4close_all();
    return 0;
}
