// Memo files whose header gives a block size other than 512: what m3write
// stores must be found again by the readers, before and after a reopen.
#include <cstring>
#include <string>

#include "kv_test_support.h"

namespace {

class RegressionMemo : public kvtest::EngineTest {
  protected:
    F4REF notes = -1;

    // Table T (CODE C4, NOTES M) with two records, and its memo file replaced
    // by the given bytes.
    void make_table(const std::vector<uint8_t> &memo) {
        D4FIELD fields[2] = {};
        std::strcpy(fields[0].name, "CODE");
        fields[0].type = 'C';
        fields[0].width = 4;
        std::strcpy(fields[1].name, "NOTES");
        fields[1].type = 'M';
        fields[1].width = 10;
        ASSERT_GE(d4create("T", 2, fields, 0), 0);
        ASSERT_EQ(d4append_blank(), 0);
        ASSERT_EQ(d4append_blank(), 0);
        ASSERT_EQ(d4close(), 0);
        kvtest::write_bytes(path("T.DBT"), memo);
        ASSERT_GE(d4use("T"), 0);
        notes = f4ref("NOTES");
    }

    std::string read_memo(int32_t record) {
        std::vector<char> buffer(4096);
        int16_t length = m3read(notes, record, buffer.data(), static_cast<int16_t>(buffer.size()));
        EXPECT_GE(length, 0);
        return length < 0 ? std::string() : std::string(buffer.data(), static_cast<size_t>(length));
    }
};

std::vector<uint8_t> header_with_block_size(int block_size) {
    std::vector<uint8_t> memo(24, 0);
    memo[0] = 1;
    memo[8] = 'T';
    memo[18] = 0x02;
    memo[19] = 0x01;
    memo[20] = static_cast<uint8_t>(block_size);
    memo[21] = static_cast<uint8_t>(block_size >> 8);
    return memo;
}

// The header found by fuzzing: next free block 15, block size 32, text after it.
const std::vector<uint8_t> kFuzzedHeader = {
    0x0f, 0x00, 0x00, 0x00, 0x1a, 0x00, 0x21, 0x00, 0x54, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x00, 0x41};

TEST_F(RegressionMemo, EndMarkerWritesReadBackWhateverTheBlockSize) {
    const std::vector<std::vector<uint8_t>> headers = {
        kFuzzedHeader, header_with_block_size(1024), header_with_block_size(64),
        header_with_block_size(8), header_with_block_size(0)};
    for (size_t h = 0; h < headers.size(); ++h) {
        SCOPED_TRACE("header " + std::to_string(h));
        make_table(headers[h]);
        const std::string first(800, 'w'), second(30, 's'), longer(1500, 'L');
        // The checked open comes first, so the header's block size is the one in use.
        EXPECT_EQ(read_memo(1), "");
        ASSERT_EQ(m3write(notes, 1, first.c_str(), static_cast<int16_t>(first.size())),
                  static_cast<int16_t>(first.size()));
        ASSERT_EQ(m3write(notes, 2, second.c_str(), static_cast<int16_t>(second.size())),
                  static_cast<int16_t>(second.size()));
        EXPECT_EQ(read_memo(1), first);
        EXPECT_EQ(read_memo(2), second);
        // Growing the first memo moves it; the second must stay intact.
        ASSERT_EQ(m3write(notes, 1, longer.c_str(), static_cast<int16_t>(longer.size())),
                  static_cast<int16_t>(longer.size()));
        EXPECT_EQ(read_memo(1), longer);
        EXPECT_EQ(read_memo(2), second);
        ASSERT_EQ(d4close(), 0);

        ASSERT_GE(d4use("T"), 0);
        notes = f4ref("NOTES");
        char small[4];
        EXPECT_EQ(m4read(notes, 2, small, sizeof small), 3);  // the checked open still passes
        EXPECT_EQ(read_memo(1), longer);
        EXPECT_EQ(read_memo(2), second);
        EXPECT_TRUE(errors.numbers.empty());
        ASSERT_EQ(d4close(), 0);
    }
}

}  // namespace
