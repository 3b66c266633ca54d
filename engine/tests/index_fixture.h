// The index tests' fixture: a small table whose records the tests fill,
// index files written byte by byte, and a walk over an index's keys.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kv_test_support.h"

namespace kvtest {

using kvfixture::get16;
using kvfixture::get32;
using kvfixture::Item;
using kvfixture::ntx_header;
using kvfixture::ntx_page;
using kvfixture::NtxSpec;
using kvfixture::spec_half;
using kvfixture::spec_max;

// Writes an index file page by page.
inline void write_pages(const std::string &path, const std::vector<std::vector<uint8_t>> &pages) {
    kvfixture::write_file(path, pages);
}

// An index with an empty root leaf at 1024.
inline void write_empty_ntx(const std::string &path, const NtxSpec &s) {
    kvfixture::write_file(path, kvfixture::empty_ntx_bytes(s));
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
