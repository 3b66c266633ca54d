// Ordering data windows by a column through a temporary index, over real
// tables: ascending, descending and back on clicks of a heading, every kind
// of column, quick search in the sorted column, the view's range and
// filter kept, memo columns refused, writes by another program noticed,
// and the private folder left empty behind the window.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "windows/column_sort.h"
#include "windows/record_walk.h"
#include "windows/sort_files.h"
#include "windows_fixture.h"

namespace kv::app {
namespace {

namespace fs = std::filesystem;

class SortTest : public kvtest::WindowTest {
  protected:
    std::string runtime;

    void SetUp() override {
        WindowTest::SetUp();
        // A runtime folder of the test's own, short enough for index names.
        char templ[] = "/tmp/kvsort-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        runtime = templ;
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    void TearDown() override {
        WindowTest::TearDown();
        std::error_code ec;
        fs::remove_all(runtime, ec);
        ::unsetenv("XDG_RUNTIME_DIR");
    }

    // People with a few negative amounts, record order.
    void make_people(int n) {
        std::vector<kvtest::Row> rows = kvtest::people(n);
        for (int i = 0; i < n; i += 4) rows[static_cast<size_t>(i)][2] = "-" + rows[static_cast<size_t>(i)][2];
        kvtest::make_table(path("people.dbf"), kvtest::person_fields(), rows, path("pname.ntx"),
                           "UPPER(NAME)");
    }
    // A click on the heading of column c.
    void click_heading(DataWindow *w, size_t c) {
        WindowState &s = state(w);
        s.active = 1;
        int left = 0;
        for (size_t i = 0; i < c; ++i) left += s.col_widths[i] * app().cell_width;
        w->left_click(left + 3, 4);
        surface().pump();
    }
    // A field of every row, in row order.
    std::vector<std::string> column(DataWindow *w, const char *name) {
        std::vector<std::string> out;
        for (int32_t r : records(w)) out.push_back(field_of(w, r, name));
        return out;
    }
    // The files of the program's private folder other than its lock.
    std::vector<std::string> sort_files_left() {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto &e : fs::recursive_directory_iterator(sort_directory_root(), ec))
            if (e.is_regular_file() && e.path().filename() != "lock")
                out.push_back(e.path().filename().string());
        return out;
    }
    std::set<std::string> table_folder() {
        std::set<std::string> out;
        for (const auto &e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
        return out;
    }
};

double number(const std::string &text) {
    return std::atof(text.c_str());
}

TEST_F(SortTest, ClicksOrderAscendingThenDescendingThenTheOwnOrder) {
    make_people(30);
    const std::set<std::string> before = table_folder();
    DataWindow *w = open("people");
    ASSERT_NE(w, nullptr);
    const std::vector<int32_t> own = records(w);
    ASSERT_EQ(own.size(), 30u);

    // Every kind of column orders by its value, both ways.
    struct Case {
        size_t column;
        const char *field;
    };
    for (const Case &c : {Case{0, "NAME"}, Case{2, "AMOUNT"}, Case{3, "BORN"}, Case{4, "ACTIVE"}}) {
        SCOPED_TRACE(c.field);
        click_heading(w, c.column);
        ASSERT_NE(w->column_sort(), nullptr);
        EXPECT_FALSE(w->column_sort()->descending);
        std::vector<std::string> up = column(w, c.field);
        ASSERT_EQ(up.size(), 30u);
        if (c.column == 2)
            EXPECT_TRUE(std::is_sorted(up.begin(), up.end(), [](auto &a, auto &b) {
                return number(a) < number(b);
            }));
        else
            EXPECT_TRUE(std::is_sorted(up.begin(), up.end()));
        // The title names the order by the heading as shown (lower case).
        std::string heading = c.field;
        for (char &ch : heading) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_NE(DataWindow::shown_title(state(w)).find("sorted by " + heading),
                  std::string::npos);

        click_heading(w, c.column);
        ASSERT_NE(w->column_sort(), nullptr);
        EXPECT_TRUE(w->column_sort()->descending);
        std::vector<std::string> down = column(w, c.field);
        std::vector<std::string> reversed(up.rbegin(), up.rend());
        if (c.column == 2) {
            std::vector<double> a, b;
            for (auto &t : down) a.push_back(number(t));
            for (auto &t : reversed) b.push_back(number(t));
            EXPECT_EQ(a, b);
        } else {
            EXPECT_EQ(down, reversed);
        }
        EXPECT_NE(DataWindow::shown_title(state(w)).find("descending"), std::string::npos);
        EXPECT_EQ(sort_files_left().size(), 1u);

        click_heading(w, c.column);
        EXPECT_EQ(w->column_sort(), nullptr);
        EXPECT_EQ(records(w), own);
        EXPECT_EQ(DataWindow::shown_title(state(w)), "File: people");
        EXPECT_TRUE(sort_files_left().empty());
    }
    // Nothing was ever written beside the table.
    EXPECT_EQ(table_folder(), before);

    // Closing a sorted window removes its index.
    click_heading(w, 1);
    EXPECT_EQ(sort_files_left().size(), 1u);
    const struct stat st = [&] {
        struct stat s{};
        ::stat((sort_directory_root() + "/" + std::to_string(::getpid())).c_str(), &s);
        return s;
    }();
    EXPECT_EQ(st.st_mode & 077, 0u);
    w->close();
    EXPECT_TRUE(sort_files_left().empty());
    EXPECT_EQ(table_folder(), before);
    remove_sort_directory();
    EXPECT_FALSE(fs::exists(sort_directory_root() + "/" + std::to_string(::getpid())));
}

TEST_F(SortTest, QuickSearchSeeksTheSortedColumnBothWays) {
    make_people(200);
    DataWindow *w = open("people", "pname");
    ASSERT_NE(w, nullptr);
    // Ascending by city: typed letters find the first LEEDS, then YORK.
    click_heading(w, 1);
    w->character('y');
    EXPECT_EQ(app().quick_search_text(), "Y");
    EXPECT_EQ(field_of(w, state(w).rows[selected(w)].record, "CITY"), "YORK");
    // Descending by name: SM finds the greatest name beginning with SM.
    click_heading(w, 0);
    click_heading(w, 0);
    ASSERT_TRUE(w->column_sort() && w->column_sort()->descending);
    w->character('s');
    w->character('m');
    EXPECT_EQ(app().quick_search_text(), "SM");
    std::string greatest;
    for (int i = 1; i <= 200; ++i) {
        const std::string name = kvtest::person(i)[0];
        if (name.rfind("SM", 0) == 0) greatest = std::max(greatest, name);
    }
    EXPECT_EQ(selected_name(w), greatest);
    // A number column takes no typed text.
    click_heading(w, 2);
    const int32_t shown = state(w).rows[selected(w)].record;
    w->character('1');
    EXPECT_EQ(app().quick_search_text(), "");
    EXPECT_EQ(state(w).rows[selected(w)].record, shown);
}

TEST_F(SortTest, TheViewsConditionsAndFilterStillDecideTheRecords) {
    make_people(30);
    // Names from J up to (not past) T, in LEEDS only.
    DataWindow *w = open(
        "people", "pname",
        [](NewWindowSettings &s) {
            s.bof_expr = "UPPER(NAME) < \"J\"";
            s.eof_expr = "UPPER(NAME) > \"T\"";
            s.filter_expr = "CITY = \"LEEDS\"";
        },
        [] { return d4seek_str("J") >= 0 ? d4recno() : -1; });
    ASSERT_NE(w, nullptr);
    std::vector<int32_t> own = records(w);
    ASSERT_FALSE(own.empty());
    click_heading(w, 2);
    ASSERT_NE(w->column_sort(), nullptr);
    std::vector<int32_t> sorted = records(w);
    std::vector<std::string> amounts = column(w, "AMOUNT");
    EXPECT_TRUE(std::is_sorted(amounts.begin(), amounts.end(),
                               [](auto &a, auto &b) { return number(a) < number(b); }));
    std::sort(own.begin(), own.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, own);
    // Back in the own order the conditions are the view's again.
    click_heading(w, 2);
    click_heading(w, 2);
    EXPECT_EQ(state(w).bof_expr, "UPPER(NAME) < \"J\"");
    std::vector<int32_t> again = records(w);
    std::sort(again.begin(), again.end());
    EXPECT_EQ(again, own);
}

TEST_F(SortTest, AMemoColumnIsNotSortedAndTheUserIsTold) {
    const std::vector<D4FIELD> fields = {kvtest::field("NAME", 'C', 10),
                                         kvtest::field("NOTES", 'M', 10)};
    kvtest::make_table(path("notes.dbf"), fields, {{"B", ""}, {"A", ""}});
    DataWindow *w = open("notes");
    ASSERT_NE(w, nullptr);
    click_heading(w, 1);
    EXPECT_EQ(w->column_sort(), nullptr);
    ASSERT_FALSE(platform.boxes.empty());
    EXPECT_EQ(platform.boxes.back().text, "A memo column cannot be sorted.");
    EXPECT_TRUE(sort_files_left().empty());
}

TEST_F(SortTest, AWriteByAnotherProgramIsNoticedAtTheNextRefresh) {
    make_people(30);
    DataWindow *w = open("people");
    ASSERT_NE(w, nullptr);
    click_heading(w, 0);
    const std::string first = field_of(w, records(w)[0], "NAME");
    // Nothing changed: the focus coming back builds nothing.
    const size_t files = sort_files_left().size();
    const std::string built = w->column_sort()->path;
    w->focus_gained();
    EXPECT_EQ(w->column_sort()->path, built);
    // Another program renames the last record's person "AAAA" in place.
    {
        w->select_own();
        const int32_t record = 30;
        const int fd = ::open(path("people.dbf").c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        unsigned char header[12];
        ASSERT_EQ(::pread(fd, header, sizeof header, 0), 12);
        const int header_length = header[8] | (header[9] << 8);
        const int record_length = header[10] | (header[11] << 8);
        const std::string name = "AAAA                ";
        ASSERT_EQ(::pwrite(fd, name.data(), 20,
                           header_length + (record - 1) * record_length + 1),
                  20);
        struct timespec later[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
        ::futimens(fd, later);
        ::close(fd);
    }
    EXPECT_EQ(field_of(w, records(w)[0], "NAME"), first);
    w->focus_gained();
    ASSERT_NE(w->column_sort(), nullptr);
    EXPECT_NE(w->column_sort()->path, built);
    EXPECT_EQ(records(w)[0], 30);
    EXPECT_EQ(sort_files_left().size(), files);
}

TEST_F(SortTest, AStartClearsTheFoldersOfProgramsThatAreGone) {
    const std::string root = sort_directory_root();
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    // A killed program's folder, its lock free, and one of a running one.
    for (const char *pid : {"999991", "999992"}) {
        const std::string folder = root + "/" + pid;
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        for (const char *name : {"lock", "S1.NTX"}) {
            const int fd = ::open((folder + "/" + name).c_str(), O_CREAT | O_WRONLY, 0600);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
    }
    const int held = ::open((root + "/999992/lock").c_str(), O_RDWR);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    clear_stale_sort_directories();
    EXPECT_FALSE(fs::exists(root + "/999991"));
    EXPECT_TRUE(fs::exists(root + "/999992/S1.NTX"));
    ::close(held);
    clear_stale_sort_directories();
    EXPECT_FALSE(fs::exists(root + "/999992"));
}

}  // namespace
}  // namespace kv::app
