// Fixtures of the data window tests: tables and indexes made by the engine
// in the test's directory, a scripted platform, and data windows opened
// over them through the scripted opener.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dictionary/layout.h"
#include "dictionary/setup.h"
#include "index_fixture.h"
#include "kv_test_support.h"
#include "kvengine.h"
#include "platform/scripted_platform.h"
#include "core/app_state.h"
#include "core/status_bars.h"
#include "windows/data_window.h"
#include "windows/scripted_surface.h"
#include "windows/window_opening.h"

namespace kvtest {

using Row = std::vector<std::string>;

using IndexList = std::vector<std::pair<std::string, std::string>>;  // path, expression

// Creates the table and the indexes over it (which the appends keep), then
// appends the rows (one text per field) and closes.
inline void make_table(const std::string &table_path, const std::vector<D4FIELD> &fields,
                       const std::vector<Row> &rows, const IndexList &indexes) {
    ASSERT_GE(d4create(table_path.c_str(), static_cast<int16_t>(fields.size()), fields.data(), 0),
              0)
        << table_path;
    for (const auto &[index_path, expression] : indexes) {
        d4go(0);  // a blank record gives the key's length
        ASSERT_NE(e4eval(expression.c_str()), nullptr) << expression;
        NtxSpec layout{expression, e4length()};
        write_empty_ntx(index_path, layout);
        ASSERT_GE(i4open(index_path.c_str()), 0) << index_path;
    }
    for (const Row &row : rows) {
        d4blank();
        for (size_t i = 0; i < row.size(); ++i)
            f4r_str(f4j_ref(static_cast<int16_t>(i + 1)), row[i].c_str());
        ASSERT_EQ(d4append(), 0);
    }
    d4unlock(-1);
    ASSERT_EQ(d4close(), 0);
}

inline void make_table(const std::string &table_path, const std::vector<D4FIELD> &fields,
                       const std::vector<Row> &rows, const std::string &index_path = "",
                       const std::string &expression = "") {
    IndexList indexes;
    if (!expression.empty()) indexes.emplace_back(index_path, expression);
    make_table(table_path, fields, rows, indexes);
}

// A dictionary table of the data directory with its index, holding the rows.
inline void make_dictionary_table(const std::string &dir, kv::app::dict::Table table,
                                  const std::vector<Row> &rows) {
    const kv::app::dict::TableLayout &l = kv::app::dict::layout(table);
    std::vector<D4FIELD> fields;
    for (const auto &f : l.fields) fields.push_back(field(f.name, f.type, f.width, f.decimals));
    make_table(dir + "/" + l.base_name + ".dbf", fields, rows, dir + "/" + l.base_name + ".ntx",
               l.key_expression);
}

// n generated people: NAME "<surname> <number>" from a rotating list, CITY,
// AMOUNT, BORN, ACTIVE.  Rows are made by `row_of(i)` from 1.
inline Row person(int i) {
    static const char *names[] = {"SMITH",  "JONES",   "BROWN", "TAYLOR", "WILSON", "EVANS",
                                  "THOMAS", "ROBERTS", "SMALL", "ADAMS",  "MILLER", "ZANE",
                                  "CLARK",  "LEWIS",   "YOUNG", "KING",   "WRIGHT", "HALL"};
    char name[32], amount[16], born[16];
    std::snprintf(name, sizeof name, "%s %05d", names[i % 18], i);
    std::snprintf(amount, sizeof amount, "%d.%02d", (i * 37) % 1000, i % 100);
    std::snprintf(born, sizeof born, "19%02d%02d%02d", 40 + i % 50, 1 + i % 12, 1 + i % 28);
    return {name, i % 2 ? "LEEDS" : "YORK", amount, born, i % 3 ? "T" : "F"};
}

inline std::vector<D4FIELD> person_fields() {
    return {field("NAME", 'C', 20), field("CITY", 'C', 12), field("AMOUNT", 'N', 8, 2),
            field("BORN", 'D', 8), field("ACTIVE", 'L', 1)};
}

inline std::vector<Row> people(int n) {
    std::vector<Row> rows;
    for (int i = 1; i <= n; ++i) rows.push_back(person(i));
    return rows;
}

// Runs a program with its arguments (no shell) and gives what it wrote on
// standard output; its exit status in `status` (-1 when it did not exit).
inline std::string run_program(const std::vector<std::string> &args, int &status) {
    int out[2];
    status = -1;
    if (pipe(out) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<char *> argv;
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int raw = 0;
    if (child > 0 && waitpid(child, &raw, 0) == child && WIFEXITED(raw)) status = WEXITSTATUS(raw);
    return text;
}

// The demo data directory set up in `dir`, KV.INI with the password at
// `ini`, as the set-up command makes it.
inline void set_up_demo(const std::string &dir, const std::string &ini,
                        const std::string &password = "demo") {
    kv::app::setup::Options o;
    o.dir = dir;
    o.ini = ini;
    o.demo = true;
    std::string error;
    ASSERT_TRUE(kv::app::setup::set_up(o, password, error)) << error;
}

class WindowTest : public EngineTest {
  protected:
    kv::app::ScriptedPlatform platform;
    kv::app::ScriptedWindowOpener opener;

    void SetUp() override {
        EngineTest::SetUp();
        kv::app::reset_app();
        kv::app::bars().reset();
        kv::app::set_platform(&platform);
        kv::app::set_data_window_opener(&opener);
        kv::app::app().data_path = dir.string();
        kv::app::app().main_window = kMain;
        kv::app::app().font_height = 16;
        kv::app::app().external_leading = 2;
        kv::app::app().cell_width = 8;
        kv::app::app().menu_height = 20;
        kv::app::cursor::reset_count();
    }
    void TearDown() override {
        opener.opened.clear();
        kv::app::set_data_window_opener(nullptr);
        kv::app::clear_quick_search();
        kv::app::set_platform(nullptr);
        kv::app::reset_app();
        EngineTest::TearDown();
    }

    static constexpr kv::app::WindowId kMain = 0x100;

    // Opens the table (and index) as the Open command leaves them and opens
    // a data window over it; `adjust` may change the settings first.  The
    // window starts at the first record in its order, or where `start`
    // positions the table (its result: the start record).
    kv::app::DataWindow *open(const std::string &table, const std::string &index = "",
                              std::function<void(kv::app::NewWindowSettings &)> adjust = {},
                              std::function<int32_t()> start = {}) {
        using namespace kv::app;
        WindowOpening opening;
        NewWindowSettings &s = opening.settings;
        s.table_ref = d4use(path(table + ".dbf").c_str());
        EXPECT_GE(s.table_ref, 0);
        s.index_ref = index.empty() ? -1 : i4open(path(index + ".ntx").c_str());
        d4select(s.table_ref);
        i4select(s.index_ref);
        s.head_color = kRed;
        s.table_name = table;
        s.index_name = index;
        s.title = "File: " + table;
        if (adjust) adjust(s);
        d4select(s.table_ref);
        i4select(s.index_ref);
        d4top();
        opening.start_record = d4reccount() > 0 ? d4recno() : -1;
        if (start) opening.start_record = start();
        const WindowId id = open_data_window(kTableWindowClass, kTableCaption, kMain, opening);
        if (id == 0) return nullptr;
        return opener.last()->window.get();
    }
    kv::app::ScriptedDataSurface &surface() { return *opener.last()->surface; }
    kv::app::WindowState &state(kv::app::DataWindow *w) { return *w->state(); }

    // The record numbers of the rows, up to the first empty one.
    std::vector<int32_t> records(kv::app::DataWindow *w) {
        std::vector<int32_t> out;
        for (const auto &row : w->state()->rows) {
            if (row.record == 0) break;
            out.push_back(row.record);
        }
        return out;
    }
    // The index of the selected row entry, -1 when none.
    int selected(kv::app::DataWindow *w) {
        const auto &rows = w->state()->rows;
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].selected) return static_cast<int>(i);
        return -1;
    }
    // A field of a record of the window's table, trailing blanks removed.
    std::string field_of(kv::app::DataWindow *w, int32_t record, const char *name) {
        w->select_own();
        const int32_t before = d4recno();
        d4go(record);
        std::string text = f4str(f4ref(name));
        text.erase(text.find_last_not_of(' ') + 1);
        if (before > 0) d4go(before);
        return text;
    }
    std::string selected_name(kv::app::DataWindow *w) {
        return field_of(w, w->state()->rows[selected(w)].record, "NAME");
    }
};

}  // namespace kvtest
