// Column statistics of a data window, without a display: the figures cover
// exactly the records the window shows (filter, begin and end conditions,
// deleted records left out), the command's dialog copies them, and a long
// walk can be cancelled.
#include <map>

#include "analysis/column_statistics.h"
#include "windows_fixture.h"

namespace kv::app {
namespace {

class AnalysisStatisticsTest : public kvtest::WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        make_people(300);
    }
    // n people, every seventh record deleted.
    void make_people(int n) {
        n_ = n;
        kvtest::make_table(path("people.dbf"), kvtest::person_fields(), kvtest::people(n_),
                           path("pname.ntx"), "NAME");
        const int16_t t = d4use(path("people.dbf").c_str());
        for (int32_t r = 7; r <= n_; r += 7) d4delete(r);
        d4unlock(-1);
        d4select(t);
        d4close();
    }
    const stats::Figures &column(const WindowStatistics &s, const std::string &name) {
        for (const stats::Figures &f : s.figures)
            if (f.name == name) return f;
        static stats::Figures none;
        ADD_FAILURE() << name;
        return none;
    }
    int n_ = 0;
};

TEST_F(AnalysisStatisticsTest, FiguresCoverTheRecordsTheWindowShows) {
    struct Case {
        const char *filter, *begin, *end;
    } cases[] = {
        {"", "", ""},
        {"CITY = \"LEEDS\"", "", ""},
        {"", "NAME < \"C\"", "NAME > \"T\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.filter) + "|" + c.begin + "|" + c.end);
        DataWindow *w = open("people", "pname", [&](NewWindowSettings &s) {
            s.filter_expr = c.filter;
            s.bof_expr = c.begin;
            s.eof_expr = c.end;
        });
        ASSERT_NE(w, nullptr);
        std::optional<WindowStatistics> got = window_statistics(*w);
        ASSERT_TRUE(got);

        // The same figures from the generated rows, counted here on their own.
        int64_t records = 0, cents = 0, actives = 0;
        std::string min_name, max_name, min_born, max_born;
        std::map<std::string, int> names;
        for (int i = 1; i <= n_; ++i) {
            if (i % 7 == 0) continue;  // deleted
            const kvtest::Row p = kvtest::person(i);
            if (*c.filter && p[1] != "LEEDS") continue;
            // Text compares over the length of the right side: "TAYLOR" > "T"
            // is false, so the end condition stops at the first name after T.
            if (*c.begin && (p[0] < "C" || p[0].substr(0, 1) > "T")) continue;
            ++records;
            const size_t dot = p[2].find('.');
            cents += std::stoi(p[2].substr(0, dot)) * 100 + std::stoi(p[2].substr(dot + 1));
            if (min_name.empty() || p[0] < min_name) min_name = p[0];
            if (p[0] > max_name) max_name = p[0];
            if (min_born.empty() || p[3] < min_born) min_born = p[3];
            if (p[3] > max_born) max_born = p[3];
            actives += p[4] == "T";
            ++names[p[0]];
        }
        EXPECT_EQ(got->records, records);
        const stats::Figures &amount = column(*got, "AMOUNT");
        char sum[32], mean[32];
        std::snprintf(sum, sizeof sum, "%lld.%02lld", static_cast<long long>(cents / 100),
                      static_cast<long long>(cents % 100));
        // The mean in 1/10000, rounded half up (all amounts are positive).
        const long long mean_units = (cents * 100 * 2 + records) / (2 * records);
        std::snprintf(mean, sizeof mean, "%lld.%04lld", mean_units / 10000, mean_units % 10000);
        EXPECT_EQ(amount.sum, sum);
        EXPECT_EQ(amount.mean, mean);
        EXPECT_EQ(amount.blanks, 0);
        const stats::Figures &name = column(*got, "NAME");
        EXPECT_EQ(name.distinct, static_cast<int64_t>(names.size()));
        EXPECT_EQ(name.minimum, min_name);
        EXPECT_EQ(name.maximum, max_name);
        const stats::Figures &born = column(*got, "BORN");
        EXPECT_EQ(born.minimum, min_born.substr(0, 4) + "-" + min_born.substr(4, 2) + "-" +
                                    min_born.substr(6, 2));
        EXPECT_EQ(born.maximum, max_born.substr(0, 4) + "-" + max_born.substr(4, 2) + "-" +
                                    max_born.substr(6, 2));
        EXPECT_EQ(column(*got, "ACTIVE").distinct, actives > 0 && actives < records ? 2 : 1);
        w->close();
    }
}

TEST_F(AnalysisStatisticsTest, AViewsColumnsInItsOrderExpressionsIncluded) {
    DataWindow *w = open("people", "pname");
    ASSERT_NE(w, nullptr);
    // An expression over one field counts that field; one over two counts
    // its text.
    state(w).view_columns = {{"Who", "TRIM(NAME) + \"/\" + CITY", 'X'},
                             {"Born", "DTOC(BORN)", 'X'},
                             {"Amount", "AMOUNT", 'F'}};
    std::optional<WindowStatistics> got = window_statistics(*w);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->figures.size(), 3u);
    EXPECT_EQ(got->figures[0].name, "Who");
    EXPECT_EQ(got->figures[1].name, "BORN");
    EXPECT_EQ(got->figures[1].type, 'D');
    EXPECT_EQ(got->figures[2].name, "AMOUNT");
    // Every person has its own name: as many texts as live records.
    EXPECT_EQ(got->figures[0].distinct, n_ - n_ / 7);
    EXPECT_EQ(got->figures[0].minimum, "ADAMS 00009/LEEDS");
}

TEST_F(AnalysisStatisticsTest, TheCommandShowsTheFiguresAndCopiesThem) {
    commands().add(wcmd::column_statistics, column_statistics_command);
    DataWindow *w = open("people", "pname");
    ASSERT_NE(w, nullptr);
    const int32_t selected_before = w->state()->rows[0].record;
    std::string shown, title;
    platform.dialogs[dlg371::id] = [&](ScriptedDialog &d) {
        shown = d.control(dlg371::text).text;
        title = d.control(kIdTitle).text;
        d.click(dlg371::copy);
        d.press_ok();
    };
    w->command(wcmd::column_statistics);
    EXPECT_EQ(platform.events_starting("dialog 371").size(), 1u);
    EXPECT_EQ(title, "Column Statistics - File: people");
    EXPECT_NE(shown.find("Records: " + std::to_string(n_ - n_ / 7)), std::string::npos) << shown;
    EXPECT_NE(shown.find("AMOUNT"), std::string::npos);
    EXPECT_EQ(platform.clipboard, shown);

    // A view of a number computed from two fields has nothing to count.
    state(w).view_columns = {{"Score", "AMOUNT * 2 + LEN(TRIM(NAME))", 'X'}};
    w->command(wcmd::column_statistics);
    ASSERT_EQ(platform.boxes.size(), 1u);
    EXPECT_EQ(platform.boxes[0].text, kNoColumnsText);
    EXPECT_EQ(platform.events_starting("dialog 371").size(), 1u);
    state(w).view_columns.clear();
    // The window is where it was.
    EXPECT_EQ(w->state()->rows[0].record, selected_before);
    w->select_own();
    EXPECT_EQ(d4recno(), selected_before);
}

TEST_F(AnalysisStatisticsTest, ALongWalkReportsProgressAndCanBeCancelled) {
    make_people(9000);
    commands().add(wcmd::column_statistics, column_statistics_command);
    DataWindow *w = open("people", "pname");
    ASSERT_NE(w, nullptr);
    platform.cancel_progress_at = 1;
    w->command(wcmd::column_statistics);
    EXPECT_TRUE(platform.events_starting("dialog").empty());
    EXPECT_EQ(platform.events_starting("progress Column statistics: 4096 records").size(), 1u);
    EXPECT_EQ(platform.events_starting("progress end").size(), 1u);

    platform.cancel_progress_at = 0;
    platform.progress_calls = 0;
    std::optional<WindowStatistics> all = window_statistics(*w);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->records, n_ - n_ / 7);
}

}  // namespace
}  // namespace kv::app
