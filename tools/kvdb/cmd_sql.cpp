// The sql subcommand: SQL statements over the tables where they lie, run by
// SQLite in memory with the kvdbf module registered, results in the formats
// of dump.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <memory>

#include "kvdb.h"
#include "kvsqlite.h"

namespace kvdb {

namespace {

// Takes statements from the arguments, or from standard input if there are none, and runs them in
// order on one in-memory connection, so a later statement sees what an earlier one created.
// run_script compiles one statement at a time and print_results steps it and prints its rows
// before the next is compiled. The module has to be registered before --dir can call kvdbf_attach,
// and both come before the first statement. An SQLite error ends the command, but results already
// printed stay printed.
constexpr size_t kCellLimit = 40;  // widest cell of the table format

// Closes the database on every way out, also when fail throws. sqlite3_close refuses while
// statements are unfinalized, so their owners must be destroyed before this object. A copy would
// close the handle twice, which is why helpers get the bare pointer.
struct Connection {
    sqlite3 *db = nullptr;
    ~Connection() { sqlite3_close(db); }
};

std::string column_text(sqlite3_stmt *statement, int i) {
    // The text is fetched before its length, because the fetch may convert the value and the byte
    // count must be that of the converted form. Callers that need the column's type ask for it
    // earlier, as it is undefined after a conversion.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, i));
    return text == nullptr ? "" : std::string(text, static_cast<size_t>(
                                                        sqlite3_column_bytes(statement, i)));
}

std::string json_cell(sqlite3_stmt *statement, int i) {
    switch (sqlite3_column_type(statement, i)) {
        case SQLITE_NULL:
            return "null";
        case SQLITE_INTEGER:
            return std::to_string(sqlite3_column_int64(statement, i));
        case SQLITE_FLOAT: {
            char out[40];
            // Fifteen significant digits hide binary rounding: 0.1 + 0.2 prints as 0.3, and 2.0
            // prints as 2.
            std::snprintf(out, sizeof out, "%.15g", sqlite3_column_double(statement, i));
            return out;
        }
        default:
            return json_string(column_text(statement, i));
    }
}

// Runs one prepared statement and prints what it returns.
void print_results(sqlite3 *db, sqlite3_stmt *statement, const std::string &format) {
    const int columns = sqlite3_column_count(statement);
    std::vector<std::string> names;
    for (int i = 0; i < columns; ++i) names.emplace_back(sqlite3_column_name(statement, i));
    std::vector<std::vector<std::string>> rows;  // table format
    // A column counts as numeric until a text or blob value turns up; NULLs do not change that.
    std::vector<bool> numeric(static_cast<size_t>(columns), true);
    size_t shown = 0;
    if (format == "csv" && columns > 0) {
        std::string line;
        for (int i = 0; i < columns; ++i) line += (i ? "," : "") + csv_field(names[i]);
        std::printf("%s\n", line.c_str());
    }
    if (format == "json" && columns > 0) std::printf("[");
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        if (format == "csv") {
            std::string line;
            for (int i = 0; i < columns; ++i)
                line += (i ? "," : "") + csv_field(column_text(statement, i));
            std::printf("%s\n", line.c_str());
        } else if (format == "json") {
            // The separator goes before each row but the first, so no comma trails the last one; a
            // result without rows prints as [].
            std::string line = shown ? ",\n {" : "\n {";
            for (int i = 0; i < columns; ++i)
                line += (i ? ", " : "") + json_string(names[i]) + ": " + json_cell(statement, i);
            std::printf("%s}", line.c_str());
        } else {
            std::vector<std::string> row;
            for (int i = 0; i < columns; ++i) {
                const int type = sqlite3_column_type(statement, i);
                if (type == SQLITE_TEXT || type == SQLITE_BLOB) numeric[i] = false;
                row.push_back(type == SQLITE_NULL ? "" : column_text(statement, i));
            }
            rows.push_back(std::move(row));
        }
        ++shown;
    }
    // The loop also ends on an error. Rows of csv and json are out by then, while those of the
    // table format are still held and are not printed.
    if (rc != SQLITE_DONE) fail(sqlite3_errmsg(db));
    if (format == "json" && columns > 0) std::printf("%s]\n", shown ? "\n" : "");
    if (format != "table" || columns == 0) return;
    std::vector<size_t> widths;
    for (int i = 0; i < columns; ++i) {
        size_t width = kv::text::display_width(names[i]);
        for (const auto &row : rows) width = std::max(width, kv::text::display_width(row[i]));
        // Widths are kept from 1 to 40 display columns: a column whose widest cell takes 7 gets 7,
        // one of 120 gets 40.
        widths.push_back(std::min(std::max<size_t>(width, 1), kCellLimit));
    }
    std::string rule = "+";
    for (size_t w : widths) rule += std::string(w + 2, '-') + "+";
    std::string out = rule + "\n|";
    for (int i = 0; i < columns; ++i) out += " " + cell(names[i], widths[i], false) + " |";
    out += "\n" + rule + "\n";
    for (const auto &row : rows) {
        out += "|";
        for (int i = 0; i < columns; ++i) out += " " + cell(row[i], widths[i], numeric[i]) + " |";
        out += "\n";
    }
    out += rule + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::printf("%zu row%s\n", shown, shown == 1 ? "" : "s");
}

// Runs every statement of a text in turn.
void run_script(sqlite3 *db, const std::string &text, const std::string &format) {
    const char *at = text.c_str();
    while (*at != '\0') {
        sqlite3_stmt *statement = nullptr;
        const char *tail = nullptr;
        // Compiles only the first statement at this place and sets tail behind it: "SELECT 1;
        // SELECT 2" leaves " SELECT 2" for the next round.
        if (sqlite3_prepare_v2(db, at, -1, &statement, &tail) != SQLITE_OK)
            fail(sqlite3_errmsg(db));
        at = tail;
        if (statement == nullptr) continue;  // blanks or a comment
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> owned(statement, sqlite3_finalize);
        print_results(db, statement, format);
    }
}

}  // namespace

int cmd_sql(const Args &args) {
    const std::string format = args.value("format").value_or("table");
    if (format != "csv" && format != "json" && format != "table")
        usage_error("--format must be table, csv or json");
    Connection connection;
    if (sqlite3_open_v2(":memory:", &connection.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        fail("cannot open an SQLite database in memory");
    sqlite3 *db = connection.db;
    if (kvsqlite_register(db) != SQLITE_OK) fail("cannot register the kvdbf module");
    if (auto dir = args.value("dir")) {
        sqlite3_stmt *attach = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT kvdbf_attach(?1, ?2)", -1, &attach, nullptr) !=
            SQLITE_OK)
            fail(sqlite3_errmsg(db));
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> owned(attach, sqlite3_finalize);
        sqlite3_bind_text(attach, 1, dir->c_str(), -1, SQLITE_TRANSIENT);
        // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because encoding is gone
        // before the statement is stepped. Without --encoding the second parameter stays unbound
        // and reads as NULL.
        if (auto encoding = args.value("encoding"))
            sqlite3_bind_text(attach, 2, encoding->c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(attach) != SQLITE_ROW) fail(sqlite3_errmsg(db));
    }
    if (args.positional.empty()) {
        std::string text;
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(0, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
        if (n < 0) fail("reading the statements from standard input failed");
        run_script(db, text, format);
    } else {
        for (const std::string &statement : args.positional) run_script(db, statement, format);
    }
    return kExitOk;
}

}  // namespace kvdb
