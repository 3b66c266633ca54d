// Fixture of the dictionary tests: a fresh dictionary made in the test's
// directory, and readers of a table file's stored field descriptors.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dictionary/dictionary.h"
#include "kv_test_support.h"

namespace kvtest {

// One field descriptor as stored in a .DBF header, offsets counted from
// the deletion flag.
struct StoredField {
    std::string name;
    char type;
    int width;
    int decimals;
    int offset;
};

struct StoredHeader {
    int record_length = 0;
    std::vector<StoredField> fields;
};

// Reads the header bytes of a table file directly.
inline StoredHeader stored_header(const std::string &path) {
    const std::vector<uint8_t> b = read_bytes(path);
    StoredHeader h;
    if (b.size() < 33) return h;
    h.record_length = b[10] | (b[11] << 8);
    int offset = 1;
    for (size_t at = 32; at + 32 <= b.size() && b[at] != 0x0D; at += 32) {
        StoredField f;
        for (size_t i = 0; i < 11 && b[at + i] != 0; ++i)
            f.name.push_back(static_cast<char>(b[at + i]));
        f.type = static_cast<char>(b[at + 11]);
        f.width = b[at + 16];
        f.decimals = b[at + 17];
        if (f.type == 'C') {  // character widths run over both bytes
            f.width = b[at + 16] | (b[at + 17] << 8);
            f.decimals = 0;
        }
        f.offset = offset;
        offset += f.width;
        h.fields.push_back(f);
    }
    return h;
}

class DictionaryTest : public EngineTest {
  protected:
    kv::app::dict::Dictionary dictionary;

    void SetUp() override {
        EngineTest::SetUp();
        std::string error;
        ASSERT_TRUE(kv::app::dict::create_dictionary(dir.string(), error)) << error;
        ASSERT_TRUE(dictionary.open(dir.string())) << dictionary.error();
        errors.clear();
    }
    void TearDown() override {
        dictionary.close();
        EngineTest::TearDown();
    }
    kv::app::dict::DictionaryFile &file(kv::app::dict::Table t) { return dictionary.file(t); }
};

}  // namespace kvtest
