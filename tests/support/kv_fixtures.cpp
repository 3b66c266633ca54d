// Table, memo and index files written byte by byte for tests, benchmarks,
// fuzz targets and stress programs.
#include "kv_fixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kvfixture {

// Low byte first, and only the low 16 bits are kept: 0x0201 is stored as 01 02. The caller must
// have sized the buffer; nothing is extended here.
void put16(std::vector<uint8_t> &b, size_t at, int32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(std::vector<uint8_t> &b, size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// The cast to int16_t extends the sign, so FF FF reads as -1 and not as 65535.
int32_t get16(const std::vector<uint8_t> &b, size_t at) {
    return static_cast<int16_t>(b[at] | (b[at + 1] << 8));
}

// The top byte is shifted as an unsigned value, because shifting it as an int could overflow.
int32_t get32(const std::vector<uint8_t> &b, size_t at) {
    return static_cast<int32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
                                (static_cast<uint32_t>(b[at + 3]) << 24));
}

// Starts at 1 for the deletion flag before the fields; widths 2 and 6 give 9.
int record_length(const std::vector<Field> &fields) {
    int length = 1;
    for (const Field &f : fields) length += f.width;
    return length;
}

// Negative settings in the table description mean "work it out"; others are written as given, even
// if they contradict the records, so that damaged files can be made too.
std::vector<uint8_t> dbf_bytes(const Table &t) {
    // 32 bytes of header, 32 for each field and one terminator: five fields give 193.
    const size_t natural = 32 * t.fields.size() + 33;
    const size_t header_length =
        t.header_length >= 0 ? static_cast<size_t>(t.header_length) : natural;
    const int width = record_length(t.fields);

    // The natural header first; a header length of the caller's cuts it or
    // fills it with zeros.
    std::vector<uint8_t> b(std::max(natural, header_length), 0);
    bool memo = false;
    for (const Field &f : t.fields) memo = memo || f.type == 'M';
    b[0] = static_cast<uint8_t>(t.version >= 0 ? t.version : (memo ? 0x83 : 0x03));
    b[1] = static_cast<uint8_t>(t.year);
    b[2] = static_cast<uint8_t>(t.month);
    b[3] = static_cast<uint8_t>(t.day);
    put32(b, 4, t.header_count >= 0 ? t.header_count : static_cast<int32_t>(t.records.size()));
    put16(b, 8, static_cast<int32_t>(header_length));
    put16(b, 10, width);
    b[29] = t.language_driver;
    for (size_t j = 0; j < t.fields.size(); ++j) {
        const Field &f = t.fields[j];
        const size_t at = 32 + 32 * j;
        // At most ten characters, so the eleventh byte of the name stays zero and ends it.
        for (size_t k = 0; k < f.name.size() && k < 10; ++k) b[at + k] = f.name[k];
        b[at + 11] = static_cast<uint8_t>(f.type);
        // A character field uses both bytes for its width and can exceed 255; other types give the
        // second byte to the decimals.
        if (f.type == 'C') {
            put16(b, at + 16, f.width);
        } else {
            b[at + 16] = static_cast<uint8_t>(f.width);
            b[at + 17] = static_cast<uint8_t>(f.decimals);
        }
    }
    b.resize(header_length);
    // A negative position means the last byte of the natural header, 0 means no terminator, and a
    // position beyond the header is left out.
    const size_t terminator =
        t.terminator_at < 0 ? natural - 1 : static_cast<size_t>(t.terminator_at);
    if (t.terminator_at != 0 && terminator < b.size()) b[terminator] = 0x0D;

    for (const std::string &r : t.records) {
        std::string padded = r;
        // The string begins with the deletion flag. A short record is filled with blanks and a
        // long one cut, so later records stay at their places.
        padded.resize(static_cast<size_t>(width), ' ');
        b.insert(b.end(), padded.begin(), padded.end());
    }
    if (t.end_marker) b.push_back(0x1A);
    return b;
}

// Counts records from 1 and assumes the natural header length. With 5 fields and width 39, record
// 2 starts at 193 + 39 = 232; a record reaching past the end of the file gives an empty string.
std::string record_bytes(const std::vector<uint8_t> &file, int fields, int width, int32_t number) {
    const size_t at = 32 * static_cast<size_t>(fields) + 33 +
                      static_cast<size_t>(number - 1) * static_cast<size_t>(width);
    if (at + static_cast<size_t>(width) > file.size()) return {};
    return std::string(file.begin() + static_cast<std::ptrdiff_t>(at),
                       file.begin() + static_cast<std::ptrdiff_t>(at + width));
}

std::vector<uint8_t> dbt_bytes(const std::string &base_name, const std::string &text) {
    // One header block plus the text and its end mark, rounded up: 511 characters need 2 blocks in
    // all, 512 need 3.
    const size_t blocks = 1 + (text.size() + 1 + 511) / 512;
    std::vector<uint8_t> b(blocks * 512, 0);
    put32(b, 0, static_cast<int32_t>(blocks));  // the next free block
    for (size_t k = 0; k < base_name.size() && k < 8; ++k) b[8 + k] = base_name[k];
    b[18] = 0x02;
    b[19] = 0x01;
    put16(b, 20, 512);  // block size
    for (size_t k = 0; k < text.size(); ++k) b[512 + k] = static_cast<uint8_t>(text[k]);
    b[512 + text.size()] = 0x1A;
    return b;
}

// Each key costs its length plus 8 in the item and 2 in the offset table. A key length of 12 gives
// 1020 / 22 = 46, then (46 - 1) / 2 = 22, and so a maximum of 44.
int spec_half(const NtxSpec &s) {
    return s.half >= 0 ? s.half : ((1020 / (s.key_length + 10)) - 1) / 2;
}

int spec_max(const NtxSpec &s) {
    return s.max_keys >= 0 ? s.max_keys : 2 * spec_half(s);
}

std::vector<uint8_t> ntx_header(const NtxSpec &s) {
    std::vector<uint8_t> b(1024, 0);
    put16(b, 0, s.signature);
    put16(b, 2, 1);
    put32(b, 4, s.root);
    put32(b, 8, s.free_list);
    put16(b, 12, s.item_size >= 0 ? s.item_size : s.key_length + 8);
    put16(b, 14, s.key_length);
    put16(b, 16, s.decimals);
    put16(b, 18, spec_max(s));
    put16(b, 20, spec_half(s));
    // The limit of 255 ends the expression at byte 276, so a zero follows it before the unique
    // flag at 278.
    for (size_t i = 0; i < s.expression.size() && i < 255; ++i) b[22 + i] = s.expression[i];
    put16(b, 278, s.unique);
    return b;
}

std::vector<uint8_t> ntx_page(const NtxSpec &s, const std::vector<Item> &items,
                              int32_t rightmost_child) {
    std::vector<uint8_t> b(1024, 0);
    const int max = spec_max(s);
    const int item_size = s.key_length + 8;
    put16(b, 0, static_cast<int32_t>(items.size()));
    // Offsets are set for all max + 1 slots, used or not. They fill bytes 2 to 2 * max + 3, so the
    // items start at 2 * max + 4, which is 92 for a maximum of 44.
    for (int i = 0; i <= max; ++i) put16(b, 2 + 2 * i, 2 * max + 4 + i * item_size);
    for (size_t i = 0; i <= items.size(); ++i) {
        const size_t at = 2 * max + 4 + i * item_size;
        // The slot after the last key carries only a child pointer, for the keys greater than all
        // on this page.
        if (i == items.size()) {
            put32(b, at, rightmost_child);
            break;
        }
        put32(b, at, items[i].child);
        put32(b, at + 4, items[i].record);
        for (int k = 0; k < s.key_length; ++k)
            b[at + 8 + k] = k < static_cast<int>(items[i].key.size()) ? items[i].key[k] : ' ';
    }
    return b;
}

std::vector<uint8_t> empty_ntx_bytes(const NtxSpec &s) {
    std::vector<uint8_t> b = ntx_header(s);
    // The page follows the 1024-byte header directly and so lies at offset 1024; the header's root
    // field is whatever the spec says.
    const std::vector<uint8_t> root = ntx_page(s, {});
    b.insert(b.end(), root.begin(), root.end());
    return b;
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    write_file(path, std::vector<std::vector<uint8_t>>{bytes});
}

void write_file(const std::string &path, const std::vector<std::vector<uint8_t>> &pieces) {
    FILE *f = std::fopen(path.c_str(), "wb");
    // Any failure aborts, so no caller goes on with a missing or partial file.
    if (f == nullptr) std::abort();
    for (const std::vector<uint8_t> &piece : pieces)
        if (!piece.empty() && std::fwrite(piece.data(), 1, piece.size(), f) != piece.size())
            std::abort();
    // Buffered bytes may reach the file only now, so a failed close counts as a failed write.
    if (std::fclose(f) != 0) std::abort();
}

std::vector<uint8_t> read_file(const std::string &path) {
    std::vector<uint8_t> bytes;
    FILE *f = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened gives the same result as an empty one.
    if (f == nullptr) return bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    return bytes;
}

}  // namespace kvfixture
