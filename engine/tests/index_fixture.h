// Index files written byte by byte for the index tests, and a fixture with a
// small table whose records the tests fill.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kv_test_support.h"

namespace kvtest {

inline void le16(std::vector<uint8_t> &b, size_t at, int32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void le32(std::vector<uint8_t> &b, size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}
inline int32_t get16(const std::vector<uint8_t> &b, size_t at) {
    return static_cast<int16_t>(b[at] | (b[at + 1] << 8));
}
inline int32_t get32(const std::vector<uint8_t> &b, size_t at) {
    return static_cast<int32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
                                (static_cast<uint32_t>(b[at + 3]) << 24));
}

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

inline int spec_half(const NtxSpec &s) {
    return s.half >= 0 ? s.half : ((1020 / (s.key_length + 10)) - 1) / 2;
}
inline int spec_max(const NtxSpec &s) {
    return s.max_keys >= 0 ? s.max_keys : 2 * spec_half(s);
}

// The header page: the 280 meaningful bytes and zeros to 1024.
inline std::vector<uint8_t> ntx_header(const NtxSpec &s) {
    std::vector<uint8_t> b(1024, 0);
    le16(b, 0, s.signature);
    le16(b, 2, 1);
    le32(b, 4, s.root);
    le32(b, 8, s.free_list);
    le16(b, 12, s.item_size >= 0 ? s.item_size : s.key_length + 8);
    le16(b, 14, s.key_length);
    le16(b, 16, s.decimals);
    le16(b, 18, spec_max(s));
    le16(b, 20, spec_half(s));
    for (size_t i = 0; i < s.expression.size() && i < 255; ++i) b[22 + i] = s.expression[i];
    le16(b, 278, s.unique);
    return b;
}

struct Item {
    int32_t child;
    int32_t record;
    std::string key;  // key length characters
};

// A B-tree page laid out as a fresh page would be: items in slot order, the
// last item of `items` being the rightmost one (only its child counts).
inline std::vector<uint8_t> ntx_page(const NtxSpec &s, const std::vector<Item> &keys,
                                     int32_t rightmost_child = 0) {
    std::vector<uint8_t> b(1024, 0);
    const int max = spec_max(s);
    const int item_size = s.key_length + 8;
    le16(b, 0, static_cast<int32_t>(keys.size()));
    for (int i = 0; i <= max; ++i) le16(b, 2 + 2 * i, 2 * max + 4 + i * item_size);
    for (size_t i = 0; i <= keys.size(); ++i) {
        size_t at = 2 * max + 4 + i * item_size;
        if (i == keys.size()) {
            le32(b, at, rightmost_child);
            break;
        }
        le32(b, at, keys[i].child);
        le32(b, at + 4, keys[i].record);
        for (int k = 0; k < s.key_length; ++k)
            b[at + 8 + k] = k < static_cast<int>(keys[i].key.size()) ? keys[i].key[k] : ' ';
    }
    return b;
}

inline void write_pages(const std::string &path, const std::vector<std::vector<uint8_t>> &pages) {
    std::vector<uint8_t> all;
    for (const auto &p : pages) all.insert(all.end(), p.begin(), p.end());
    write_bytes(path, all);
}

// An index with an empty root leaf at 1024.
inline void write_empty_ntx(const std::string &path, const NtxSpec &s) {
    write_pages(path, {ntx_header(s), ntx_page(s, {})});
}

// Every (key, record) of an index in key order, walked with i4skip.
inline std::vector<std::pair<std::string, int32_t>> walk_index(int16_t index, int key_length) {
    std::vector<std::pair<std::string, int32_t>> out;
    if (i4top(index) != 0) return out;
    for (;;) {
        const char *item = i4key(index);
        if (item == nullptr) break;
        int32_t record;
        std::memcpy(&record, item + 4, 4);
        out.emplace_back(std::string(item + 8, static_cast<size_t>(key_length)), record);
        if (i4skip(index, 1) != 1) break;
    }
    return out;
}

// Tests of the index engine: a table to index and helpers to walk an index.
class IndexTest : public EngineTest {
  protected:
    int16_t table = -1;

    void make_table(const std::string &name, std::vector<D4FIELD> fields) {
        table = d4create(name.c_str(), static_cast<int16_t>(fields.size()), fields.data(), 0);
        ASSERT_GE(table, 0);
    }
    // Appends a record with the given character value in the first field.
    void append_text(const char *field_name, const std::string &value) {
        d4blank();
        f4r_str(f4ref(field_name), value.c_str());
        ASSERT_EQ(d4append(), 0);
    }
    static std::vector<std::pair<std::string, int32_t>> walk(int16_t index, int key_length) {
        return walk_index(index, key_length);
    }
};

}  // namespace kvtest
