// Fixtures of the shell tests: a scripted platform, a fresh application
// state whose data path is the test's directory, and tables made by the
// engine.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kv_test_support.h"
#include "kvengine.h"
#include "platform/scripted_platform.h"
#include "core/app_state.h"
#include "core/status_bars.h"

namespace kvtest {

inline D4FIELD field(const char *name, char type, int16_t width, int16_t decimals = 0) {
    D4FIELD f{};
    std::strncpy(f.name, name, 10);
    f.type = type;
    f.width = width;
    f.decimals = decimals;
    return f;
}

// Creates a table with the rows (one text per field) and closes it.
inline void make_table(const std::string &path, const std::vector<D4FIELD> &fields,
                       const std::vector<std::vector<std::string>> &rows) {
    ASSERT_GE(d4create(path.c_str(), static_cast<int16_t>(fields.size()), fields.data(), 0), 0)
        << path;
    for (const auto &row : rows) {
        ASSERT_EQ(d4append_blank(), 0);
        for (size_t i = 0; i < row.size(); ++i)
            f4r_str(f4j_ref(static_cast<int16_t>(i + 1)), row[i].c_str());
        ASSERT_EQ(d4write(d4recno()), 0);
    }
    ASSERT_EQ(d4close(), 0);
}

// Builds an index of the table over the expression, and closes both.
inline void make_index(const std::string &table, const std::string &index, const char *expression) {
    ASSERT_GE(d4use(table.c_str()), 0) << table;
    ASSERT_GE(i4index(index.c_str(), expression, 0, 0), 0) << index;
    ASSERT_EQ(d4close(), 0);
}

// The directory table kvfiles with its index over file_name.
inline void make_directory(const std::string &dir,
                           const std::vector<std::vector<std::string>> &rows) {
    make_table(dir + "/kvfiles.dbf", {field("FILE_NAME", 'C', 8), field("FILE_DESC", 'C', 48)},
               rows);
    make_index(dir + "/kvfiles.dbf", dir + "/kvfiles.ntx", "FILE_NAME");
}

class ShellTest : public EngineTest {
  protected:
    kv::app::ScriptedPlatform platform;

    void SetUp() override {
        EngineTest::SetUp();
        kv::app::reset_app();
        kv::app::bars().reset();
        kv::app::set_platform(&platform);
        kv::app::app().data_path = dir.string();
    }
    void TearDown() override {
        kv::app::set_platform(nullptr);
        kv::app::reset_app();
        EngineTest::TearDown();
    }
    // The message boxes shown so far, as "caption|text".
    std::vector<std::string> boxes() const {
        std::vector<std::string> out;
        for (const auto &b : platform.boxes) out.push_back(b.caption + "|" + b.text);
        return out;
    }
};

}  // namespace kvtest
