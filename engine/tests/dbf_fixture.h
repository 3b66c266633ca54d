// Table files written byte by byte for the table tests: a header with field
// descriptors, the records, and the end marker, with every layout choice open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvtest {

struct FieldSpec {
    std::string name;  // as stored, up to 10 characters
    char type;
    int width;  // character fields: 16 bits over bytes 16 and 17
    int decimals;
};

struct DbfSpec {
    std::vector<FieldSpec> fields;
    std::vector<std::string> records;  // deletion flag included, padded to the record length
    int32_t header_count = -1;         // record count in the header; -1: the real one
    bool end_marker = true;
};

inline void put16(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline int record_length(const std::vector<FieldSpec> &fields) {
    int length = 1;
    for (const FieldSpec &f : fields) length += f.width;
    return length;
}

inline std::vector<uint8_t> dbf_bytes(const DbfSpec &spec) {
    size_t header_length = 32 * spec.fields.size() + 33;
    int width = record_length(spec.fields);
    std::vector<uint8_t> b(header_length, 0);
    b[0] = 0x03;
    b[1] = 99;
    b[2] = 7;
    b[3] = 15;
    uint32_t count = spec.header_count >= 0 ? static_cast<uint32_t>(spec.header_count)
                                            : static_cast<uint32_t>(spec.records.size());
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(count >> (8 * i));
    put16(b, 8, static_cast<uint32_t>(header_length));
    put16(b, 10, static_cast<uint32_t>(width));
    for (size_t j = 0; j < spec.fields.size(); ++j) {
        const FieldSpec &f = spec.fields[j];
        size_t at = 32 + 32 * j;
        for (size_t k = 0; k < f.name.size() && k < 10; ++k) b[at + k] = f.name[k];
        b[at + 11] = static_cast<uint8_t>(f.type);
        if (f.type == 'C') {
            put16(b, at + 16, static_cast<uint32_t>(f.width));
        } else {
            b[at + 16] = static_cast<uint8_t>(f.width);
            b[at + 17] = static_cast<uint8_t>(f.decimals);
        }
    }
    b[header_length - 1] = 0x0D;
    for (const std::string &r : spec.records) {
        std::string padded = r;
        padded.resize(static_cast<size_t>(width), ' ');
        b.insert(b.end(), padded.begin(), padded.end());
    }
    if (spec.end_marker) b.push_back(0x1A);
    return b;
}

// A small table of two fields (NAME C 6, NUM N 4) with the given records,
// each given without its deletion flag.
inline DbfSpec small_table(const std::vector<std::string> &rows) {
    DbfSpec spec;
    spec.fields = {{"NAME", 'C', 6, 0}, {"NUM", 'N', 4, 0}};
    for (const std::string &row : rows) spec.records.push_back(" " + row);
    return spec;
}

// Record `number` (from 1) of a table file's bytes.
inline std::string record_bytes(const std::vector<uint8_t> &file, int fields, int width,
                                int32_t number) {
    size_t at = 32 * static_cast<size_t>(fields) + 33 + static_cast<size_t>(number - 1) * width;
    if (at + width > file.size()) return {};
    return std::string(file.begin() + at, file.begin() + at + width);
}

}  // namespace kvtest
