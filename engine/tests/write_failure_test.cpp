// Writes of the table routines cut short by the file size limit: each reports
// 160 "Writing to File" once, naming the file it was writing, and fails.

#include <cstring>
#include <functional>

#include "kv_test_support.h"

namespace {

constexpr int32_t kHeader = 32 + 33;
constexpr int32_t kWidth = 1 + 8;
constexpr int32_t kRecords = 3;
constexpr int32_t kFileSize = kHeader + kRecords * kWidth + 1;

class WriteFailureTest : public kvtest::EngineTest {
  protected:
    // T.DBF: one field, three records, record 2 marked deleted; closed.
    void make_table() {
        const D4FIELD id = kvtest::field("ID", 'C', 8);
        ASSERT_GE(d4create("t", 1, &id, 0), 0);
        for (int32_t r = 1; r <= kRecords; ++r) ASSERT_EQ(d4append_blank(), 0);
        ASSERT_EQ(d4delete(2), 0);
        ASSERT_EQ(d4close(), 0);
        ASSERT_EQ(std::filesystem::file_size(path("t.dbf")), static_cast<uintmax_t>(kFileSize));
    }
};

TEST_F(WriteFailureTest, ShortWritesNameTheFile) {
    struct Case {
        const char *what;
        bool open_first;      // the child opens T before the limit is set
        rlim_t limit;         // largest file size the child may write
        const char *context;  // the name the report carries
        std::function<int16_t()> call;
    } cases[] = {
        {"record beyond the limit", true, kFileSize, "t.dbf", [] { return d4write(10); }},
        {"append", true, kFileSize - 1, "t.dbf", [] { return d4append_blank(); }},
        {"header at close after a change", true, 1, "t.dbf", [] { return d4close(); }},
        // A pack works in the table's own file, which only shrinks; what it
        // writes first is its journal beside the table.
        {"journal of a pack", true, kHeader + 2 * kWidth, "t.dbf.kvj", [] { return d4pack(); }},
        {"header of a new table", false, 10, "new.dbf",
         [] {
             const D4FIELD f = kvtest::field("F", 'N', 5);
             return d4create("new", 1, &f, 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        make_table();
        const int code = kvtest::exit_code_in_child([&] {
            if (c.open_first && d4use("t") < 0) return 2;
            // Only a table that changed gets its header written at close.
            if (c.open_first && (d4recall(2) < 0 || d4flush(d4select(-1)) < 0)) return 2;
            if (!kvtest::limit_file_size(c.limit)) return 3;
            errors.clear();
            if (c.call() != -1) return 4;
            if (errors.numbers != std::vector<int16_t>{160}) return 5;
            const std::string expected = std::string(c.context) + ": File too large";
            const std::string &got = errors.contexts[0];
            // The journal is named by its full path.
            if (got == expected || (got.size() > expected.size() &&
                                    got.compare(got.size() - expected.size() - 1, std::string::npos,
                                                "/" + expected) == 0))
                return 0;
            std::fprintf(stderr, "context: %s\n", errors.contexts[0].c_str());
            return 6;
        });
        EXPECT_EQ(code, 0) << "2: no open, 4: no failure, 5: other errors, 6: another context";
    }
}

}  // namespace
