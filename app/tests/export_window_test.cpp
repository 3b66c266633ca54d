// Export of a data window, without a display: CSV and JSON equal kvdb's
// dump of the same records byte for byte (order, filter, begin and end
// conditions, a view's columns), the Excel workbook read back by openpyxl
// holds every value with its type, and a cancelled or failed export leaves
// no file behind.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/commands.h"
#include "export/window_export.h"
#include "shell/command_registration.h"
#include "windows_fixture.h"

namespace kv::app {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The files of a directory, by name.
std::vector<std::string> listing(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class ExportWindowTest : public kvtest::WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        register_commands(commands());
        // Text with what CSV must quote and what the code page (Windows-1252)
        // holds beyond ASCII; a blank number, a blank date, an unknown logical.
        rows_ = kvtest::people(40);
        rows_[0][0] = "M\xFCller, J\xF6rg";
        rows_[1][0] = "O\"Brien";
        rows_[2][2] = "";
        rows_[3][3] = "";
        rows_[4][4] = "?";
        rows_[5][2] = "-0.50";
        std::vector<D4FIELD> fields = kvtest::person_fields();
        fields.push_back(kvtest::field("NOTES", 'M', 10));
        kvtest::make_table(path("people.dbf"), fields, rows_, path("pname.ntx"), "NAME");
        const int16_t t = d4use(path("people.dbf").c_str());
        ASSERT_GE(t, 0);
        const F4REF notes = f4ref("NOTES");
        memos_ = {{1, "First line\r\nsecond, with \"quotes\""}, {3, "Gr\xFC\xDF" "e"},
                  {10, std::string(5000, 'x')}};
        for (const auto &[record, text] : memos_) {
            ASSERT_EQ(d4go(record), 0);
            ASSERT_GE(m3write(notes, record, text.data(), static_cast<int16_t>(text.size())), 0);
        }
        for (int32_t r : {7, 14, 21}) d4delete(r);
        d4unlock(-1);
        d4close();
    }

    std::string dump(const std::vector<std::string> &options, const std::string &format) {
        std::vector<std::string> args = {KVDB_PROGRAM, "dump", path("people.dbf"), "--format",
                                         format};
        args.insert(args.end(), options.begin(), options.end());
        int status = -1;
        std::string out = kvtest::run_program(args, status);
        EXPECT_EQ(status, 0) << "kvdb dump failed";
        return out;
    }

    std::vector<kvtest::Row> rows_;
    std::map<int32_t, std::string> memos_;
};

TEST_F(ExportWindowTest, CsvAndJsonEqualTheDumpOfTheSameRecords) {
    struct Case {
        const char *index, *filter, *begin, *end;
        std::vector<ViewColumn> view;
        std::vector<std::string> dump;  // the same selection for kvdb dump
        bool deleted = false;           // the window shows deleted records
    } cases[] = {
        {"", "", "", "", {}, {}},
        {"pname", "CITY = \"LEEDS\"", "", "", {}, {"--index", path("pname.ntx"), "--filter",
                                                 "CITY = \"LEEDS\""}},
        // The window's range in name order, for kvdb a filter over that order.
        {"pname", "", "NAME < \"C\"", "NAME > \"T\"", {},
         {"--index", path("pname.ntx"), "--filter", "NAME >= \"C\" .AND. NAME <= \"T\""}},
        // A view's field columns in its order.
        {"",
         "AMOUNT > 100",
         "",
         "",
         {{"Notes", "NOTES", 'F'}, {"Sum", "AMOUNT", 'F'}, {"Who", "NAME", 'F'}},
         {"--filter", "AMOUNT > 100", "--fields", "NOTES,AMOUNT,NAME"}},
        // Deleted records shown: they go along, marked in a first column.
        {"pname", "", "", "", {}, {"--index", path("pname.ntx"), "--deleted"}, true},
    };
    std::string first_csv;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.index) + "|" + c.filter + "|" + c.begin);
        DataWindow *w = open("people", c.index, [&](NewWindowSettings &s) {
            s.filter_expr = c.filter;
            s.bof_expr = c.begin;
            s.eof_expr = c.end;
        });
        ASSERT_NE(w, nullptr);
        w->conditions().show_deleted(c.deleted);
        if (!c.view.empty()) {
            state(w).view_columns = c.view;
            state(w).win_view_name = "PVIEW";
        }
        for (const auto &[format, kind] :
             {std::pair{ExportFormat::csv, "csv"}, std::pair{ExportFormat::json, "json"}}) {
            const std::string out = path(std::string("out.") + kind);
            w->select_own();
            const ExportResult r = export_window(*w, out, format);
            ASSERT_TRUE(r.ok) << r.problem;
            const std::string expected = dump(c.dump, kind);
            EXPECT_GT(expected.size(), 100u);
            EXPECT_EQ(read_text(out), expected) << kind;
            if (&c == &cases[0] && format == ExportFormat::csv) first_csv = read_text(out);
        }
        w->close();
    }
    // The first case holds every live record with its values as stored.
    const std::string &csv = first_csv;
    EXPECT_NE(csv.find("\"M\xC3\xBCller, J\xC3\xB6rg\",LEEDS,"), std::string::npos);
    EXPECT_NE(csv.find("\"First line\r\nsecond, with \"\"quotes\"\"\""), std::string::npos);
}

TEST_F(ExportWindowTest, ExpressionColumnsAreWrittenAsTheirValues) {
    DataWindow *w = open("people", "pname", [](NewWindowSettings &s) {
        s.filter_expr = "RECNO() <= 3";
    });
    ASSERT_NE(w, nullptr);
    state(w).view_columns = {{"Who", "TRIM(NAME) + \"/\" + CITY", 'X'},
                             {"", "AMOUNT * 2", 'X'},
                             {"Born", "BORN", 'F'},
                             {"Str", "STR(AMOUNT, 8, 2)", 'X'}};
    state(w).win_view_name = "PVIEW";
    w->select_own();
    const ExportResult r = export_window(*w, path("x.json"), ExportFormat::json);
    ASSERT_TRUE(r.ok) << r.problem;
    EXPECT_EQ(r.records, 3);
    // In name order; a blank number counts as 0 in an expression; text
    // without its padding, a formatted number as a number.
    EXPECT_EQ(read_text(path("x.json")),
              "[\n {\"_recno\": 1, \"Who\": \"M\xC3\xBCller, J\xC3\xB6rg/LEEDS\", \"AMOUNT * 2\": "
              "74.02, \"BORN\": \"1941-02-02\", \"Str\": 37.01},\n"
              " {\"_recno\": 2, \"Who\": \"O\\\"Brien/YORK\", \"AMOUNT * 2\": 148.04, "
              "\"BORN\": \"1942-03-03\", \"Str\": 74.02},\n"
              " {\"_recno\": 3, \"Who\": \"TAYLOR 00003/LEEDS\", \"AMOUNT * 2\": 0, "
              "\"BORN\": \"1943-04-04\", \"Str\": 0.00}\n]\n");
    w->close();
}

TEST_F(ExportWindowTest, TheWorkbookHoldsEveryValueWithItsType) {
    int status = -1;
    kvtest::run_program({"/usr/bin/python3", "-c", "import openpyxl"}, status);
    if (status != 0) GTEST_SKIP() << "python3-openpyxl is not installed";
    DataWindow *w = open("people");
    ASSERT_NE(w, nullptr);
    w->select_own();
    const ExportResult r = export_window(*w, path("out.xlsx"), ExportFormat::xlsx);
    ASSERT_TRUE(r.ok) << r.problem;
    EXPECT_EQ(r.records, 37);
    w->close();

    // Every cell as "type:value", one row a line, from an independent reader.
    const std::string script =
        "import sys, openpyxl\n"
        "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
        "for row in ws.iter_rows(values_only=True):\n"
        "    out = []\n"
        "    for v in row:\n"
        "        if v is None: out.append('none')\n"
        "        elif isinstance(v, bool): out.append('bool:' + str(v))\n"
        "        elif isinstance(v, (int, float)): out.append('num:' + repr(float(v)))\n"
        "        elif hasattr(v, 'date'): out.append('date:' + v.date().isoformat())\n"
        "        else: out.append('text:' + v.encode('unicode_escape').decode())\n"
        "    print('|'.join(out))\n";
    const std::string got = kvtest::run_program({"/usr/bin/python3", "-c", script, path("out.xlsx")}, status);
    ASSERT_EQ(status, 0);

    auto escaped = [](const std::string &cp1252) {
        std::string out;
        for (unsigned char c : cp1252) {
            char buffer[16];
            if (c == '\n') out += "\\n";
            else if (c == '\\') out += "\\\\";
            else if (c >= 0x80) std::snprintf(buffer, sizeof buffer, "\\x%02x", c), out += buffer;
            else out += static_cast<char>(c);
        }
        return out;
    };
    std::string expected = "text:NAME|text:CITY|text:AMOUNT|text:BORN|text:ACTIVE|text:NOTES\n";
    for (size_t i = 0; i < rows_.size(); ++i) {
        const int32_t record = static_cast<int32_t>(i + 1);
        if (record % 7 == 0 && record <= 21) continue;  // deleted
        const kvtest::Row &p = rows_[i];
        std::string line = "text:" + escaped(p[0]) + "|text:" + p[1] + "|";
        if (p[2].empty()) {
            line += "none|";
        } else {
            // Python's repr of the float.
            std::string text = std::to_string(std::stod(p[2]));
            text.erase(text.find_last_not_of('0') + 1);
            if (text.back() == '.') text += '0';
            line += "num:" + text + "|";
        }
        line += p[3].empty() ? std::string("none|")
                             : "date:" + p[3].substr(0, 4) + "-" + p[3].substr(4, 2) + "-" +
                                   p[3].substr(6, 2) + "|";
        line += p[4] == "T" ? "bool:True|" : p[4] == "F" ? "bool:False|" : "none|";
        const auto memo = memos_.find(record);
        // A cell's line break is a line feed alone.
        std::string memo_text = memo == memos_.end() ? "" : memo->second;
        if (memo_text.find("\r\n") != std::string::npos) memo_text.erase(memo_text.find("\r\n"), 1);
        line += memo_text.empty() ? "none" : "text:" + escaped(memo_text);
        expected += line + "\n";
    }
    EXPECT_EQ(got, expected);

    // Deleted records shown: the mark leads each row as a boolean.
    w = open("people");
    ASSERT_NE(w, nullptr);
    w->conditions().show_deleted(true);
    w->select_own();
    ASSERT_TRUE(export_window(*w, path("out.xlsx"), ExportFormat::xlsx).ok);
    w->close();
    const std::string marks = kvtest::run_program(
        {"/usr/bin/python3", "-c",
         "import sys, openpyxl\n"
         "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
         "print(' '.join(str(r[0]) for r in ws.iter_rows(values_only=True)))\n",
         path("out.xlsx")},
        status);
    std::string want = "_DELETED";
    for (int32_t r = 1; r <= 40; ++r) want += r % 7 == 0 && r <= 21 ? " True" : " False";
    EXPECT_EQ(marks, want + "\n");
}

TEST_F(ExportWindowTest, CancelOrAFailedWriteLeavesNoFile) {
    // Enough records for the progress box (every 4,096 records).
    std::vector<kvtest::Row> many = kvtest::people(9000);
    kvtest::make_table(path("big.dbf"), kvtest::person_fields(), many);
    DataWindow *w = open("big");
    ASSERT_NE(w, nullptr);
    // An older file of the name stays as it was.
    { std::ofstream(path("big.csv")) << "older"; }
    const std::vector<std::string> before = listing(dir);

    platform.cancel_progress_at = 1;
    w->select_own();
    ExportResult r = export_window(*w, path("big.csv"), ExportFormat::csv);
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(listing(dir), before);
    EXPECT_EQ(read_text(path("big.csv")), "older");
    platform.cancel_progress_at = 0;
    EXPECT_EQ(platform.events_starting("progress Export: 4096 records").size(), 1u);

    // A full disk: the file size limit far below what the export needs.
    signal(SIGXFSZ, SIG_IGN);
    for (ExportFormat format : {ExportFormat::csv, ExportFormat::json, ExportFormat::xlsx}) {
        SCOPED_TRACE(static_cast<int>(format));
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit low = old;
        low.rlim_cur = 16 * 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
        w->select_own();
        r = export_window(*w, path("big.csv"), format);
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.cancelled);
        EXPECT_NE(r.problem.find("big.csv"), std::string::npos) << r.problem;
        EXPECT_EQ(listing(dir), before);
        EXPECT_EQ(read_text(path("big.csv")), "older");
    }

    // A folder that does not exist.
    w->select_own();
    r = export_window(*w, path("none/big.csv"), ExportFormat::csv);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.problem.find("No such file or directory"), std::string::npos) << r.problem;
    w->close();
}

TEST_F(ExportWindowTest, TheCommandAsksForTheFileAndTellsTheOutcome) {
    DataWindow *w = open("people", "pname");
    ASSERT_NE(w, nullptr);
    // The chosen type gives the extension a name lacks; a name's own
    // extension chooses the format.
    struct Case {
        std::string named;
        int type;
        std::string written;
        ExportFormat format;
    } cases[] = {
        {path("a"), 1, path("a.xlsx"), ExportFormat::xlsx},
        {path("b.JSON"), 0, path("b.JSON"), ExportFormat::json},
        {path("c.txt"), 0, path("c.txt.csv"), ExportFormat::csv},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.named);
        platform.save_file = [&](const std::string &caption, const std::string &,
                                 const std::vector<std::string> &types, int &type) {
            EXPECT_EQ(caption, "Export");
            EXPECT_EQ(types.size(), 3u);
            type = c.type;
            return c.named;
        };
        platform.clear();
        w->command(wcmd::export_rows);
        ASSERT_EQ(platform.boxes.size(), 1u);
        EXPECT_EQ(platform.boxes[0].text, "37 records exported to " + c.written + ".");
        EXPECT_TRUE(fs::exists(c.written));
        ExportFormat format = ExportFormat::csv;
        EXPECT_EQ(export_path(c.written, format), c.written);
        EXPECT_EQ(format, c.format);
    }
    // The next dialog offers the folder and type chosen last.
    std::string offered;
    platform.save_file = [&](const std::string &, const std::string &o,
                             const std::vector<std::string> &, int &) {
        offered = o;
        return std::string();
    };
    platform.clear();
    w->command(wcmd::export_rows);
    EXPECT_EQ(offered, path("people.csv"));
    EXPECT_TRUE(platform.boxes.empty());  // cancelled: nothing to tell

    // A failure names the reason and leaves nothing.
    platform.save_file = [&](const std::string &, const std::string &,
                             const std::vector<std::string> &, int &type) {
        type = 0;
        return path("missing/d.csv");
    };
    platform.clear();
    w->command(wcmd::export_rows);
    ASSERT_EQ(platform.boxes.size(), 1u);
    EXPECT_EQ(platform.boxes[0].icon, MessageIcon::stop);
    EXPECT_NE(platform.boxes[0].text.find("No file was written."), std::string::npos);
    w->close();
}

}  // namespace
}  // namespace kv::app
