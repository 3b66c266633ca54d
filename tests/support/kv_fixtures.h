// Table, memo and index files written byte by byte, as other programs write
// them, for the tests, benchmarks, fuzz targets and stress programs.  Nothing
// here goes through the engine: these are the files the engine must read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvfixture {

// ---- little-endian words --------------------------------------------------

void put16(std::vector<uint8_t> &bytes, size_t at, int32_t value);
void put32(std::vector<uint8_t> &bytes, size_t at, int32_t value);
int32_t get16(const std::vector<uint8_t> &bytes, size_t at);  // signed
int32_t get32(const std::vector<uint8_t> &bytes, size_t at);

// ---- .DBF tables ------------------------------------------------------------

struct Field {
    std::string name;  // as stored, up to 10 characters
    char type;
    int width;  // character fields: 16 bits over bytes 16 and 17
    int decimals = 0;
};

// A table file: the 32-byte header, one descriptor per field, the 0x0D
// terminator, the records and the end marker, with every layout choice open.
struct Table {
    std::vector<Field> fields;
    // Records with their deletion flag, each padded with blanks (or cut) to
    // the record length.
    std::vector<std::string> records;
    int version = -1;  // byte 0; -1: 0x83 when a field is a memo, else 0x03
    int year = 95;     // date of the last update: year - 1900, month, day
    int month = 3;
    int day = 21;
    int32_t header_count = -1;    // record count in the header; -1: the real one
    int header_length = -1;       // -1: 32 * fields + 33; else the header is cut
                                  // or zero-filled to this length
    int terminator_at = -1;       // offset of the 0x0D; -1: behind the descriptors; 0: none
    uint8_t language_driver = 0;  // byte 29
    bool end_marker = true;       // 0x1A behind the records
};

// 1 (the deletion flag) plus the field widths.
int record_length(const std::vector<Field> &fields);

std::vector<uint8_t> dbf_bytes(const Table &table);

// Record `number` (from 1) of the bytes of a table of `fields` fields whose
// records are `width` bytes long, as stored; "" when the file ends before it.
std::string record_bytes(const std::vector<uint8_t> &file, int fields, int width, int32_t number);

// ---- .DBT memo files --------------------------------------------------------

// A memo file of 512-byte blocks for table `base_name` whose block 1 holds
// `text` as one entry ended by 0x1A.
std::vector<uint8_t> dbt_bytes(const std::string &base_name, const std::string &text);

// ---- .NTX indexes -----------------------------------------------------------

struct NtxSpec {
    std::string expression;
    int key_length;
    int decimals = 0;
    int signature = 6;
    int unique = 0;
    int half = -1;       // -1: ((1020 / (key length + 10)) - 1) / 2
    int max_keys = -1;   // -1: 2 * half
    int item_size = -1;  // -1: key length + 8
    int32_t root = 1024;
    int32_t free_list = 0;
};

int spec_half(const NtxSpec &spec);
int spec_max(const NtxSpec &spec);

// The header page: the 280 meaningful bytes and zeros to 1024.
std::vector<uint8_t> ntx_header(const NtxSpec &spec);

struct Item {
    int32_t child;
    int32_t record;
    std::string key;  // padded with blanks to the key length
};

// A B-tree page laid out as a fresh page would be: items in slot order, the
// offset table naming the slots in order, and behind the last item the
// rightmost child.
std::vector<uint8_t> ntx_page(const NtxSpec &spec, const std::vector<Item> &items,
                              int32_t rightmost_child = 0);

// An index of no keys: the header page and an empty root leaf at 1024.
std::vector<uint8_t> empty_ntx_bytes(const NtxSpec &spec);

// ---- files ------------------------------------------------------------------

// Writes (replacing) or reads a whole file; the writer aborts when it cannot,
// as no fixture is of use half written.
void write_file(const std::string &path, const std::vector<uint8_t> &bytes);
void write_file(const std::string &path, const std::vector<std::vector<uint8_t>> &pieces);
std::vector<uint8_t> read_file(const std::string &path);

}  // namespace kvfixture
