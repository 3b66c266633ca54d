// The `migrate` subcommand: every table of a directory copied into ordinary
// PostgreSQL tables through libpq's COPY, then verified value by value.
// Identifiers are quoted by libpq; values travel in COPY's text form.
#include <libpq-fe.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include "kvdb.h"

namespace kvdb {

namespace {

namespace fs = std::filesystem;

// How values of a column are written as canonical text, so that the
// table's value and the server's output can be compared.
enum class Kind { text, number, date, logical, timestamp, floating };

// One field of the table now open, with its column on the server. columns() rebuilds the list for
// each table, and its order is the order of the COPY column list, of the carried values and of the
// checksums, so index k means the same column in all of them.
struct Column {
    F4REF ref;
    std::string field;  // the stored field name, upper case
    std::string name;   // the column name, lower case
    char type;
    int16_t width, decimals;
    // Chooses the canonical form in both carry() and canonical_server(); the two must agree for a
    // kind, or equal values would be reported as different.
    Kind kind;
    std::string sql_type;
    int precision = 0, scale = 0;  // of a numeric column: numeric(precision, scale)
};

// A value that differs between the table and the server, or that could not
// be carried exactly.
struct Difference {
    // The record number in the table, which is also the row's _recno on the server.
    int32_t record;
    // Empty when the difference concerns the whole record, such as a missing row.
    std::string field;
    std::string what;
};

// The cap is per table; differ() counts what goes beyond it, so a table that differs everywhere
// doesn't flood the output or the memory.
constexpr size_t kDifferencesShown = 50;

std::string lower(std::string text) {
    // The cast to unsigned char keeps bytes above 0x7F from being passed as negative numbers where
    // char is signed.
    for (char &c : text) c = static_cast<char>(u4tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string upper(std::string text) {
    for (char &c : text) c = static_cast<char>(u4toupper(static_cast<unsigned char>(c)));
    return text;
}

// Brings a key expression to a form that can be compared with a field name: " Upper( name ) "
// becomes "UPPER(NAME)".
std::string without_blanks_upper(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\t') out += static_cast<char>(u4toupper(static_cast<unsigned char>(c)));
    return out;
}

// The file name without directory and last extension: "data/Clients.DBF" gives "Clients". A dot in
// first place doesn't count as an extension, so ".dbf" stays whole.
std::string base_name(const std::string &file) {
    std::string base = fs::path(file).filename().string();
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    return base;
}

// 64-bit FNV-1a, fed value by value with a separator that no value text
// holds, so that ("ab","c") and ("a","bc") differ.
struct Checksum {
    // The running state. A fresh Checksum must start from the same value on the table's side and
    // the server's, as the two results are compared directly.
    uint64_t hash = 1469598103934665603ull;
    void add(std::string_view bytes) {
        for (unsigned char c : bytes) {
            hash ^= c;
            hash *= 1099511628211ull;
        }
        // The separator goes in after every value, even an empty one, so an empty value still
        // changes the hash.
        hash ^= 0x1f;
        hash *= 1099511628211ull;
    }
    std::string hex() const {
        char out[20];
        std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(hash));
        return out;
    }
};

// A decimal number without sign of zero, leading zeros or trailing
// fractional zeros: "-0012.50" and "12.5" are both "-12.5"... and "12.5".
std::string canonical_number(std::string_view text) {
    std::string t(text);
    // An exponent is first written out where 17 digits allow it: "1.5e3" becomes "1500" and goes
    // on through the steps below. A number too large for that, such as "1e30", comes back as
    // "1e+30" and is returned as it is; fits_numeric() relies on the "e" to refuse it.
    if (t.find_first_of("eE") != std::string::npos) {
        char out[64];
        std::snprintf(out, sizeof out, "%.17Lg", std::strtold(t.c_str(), nullptr));
        t = out;
        if (t.find_first_of("eE") != std::string::npos) return t;
    }
    std::string sign;
    size_t at = 0;
    // A plus sign is dropped, so "+5" and "5" compare equal.
    if (at < t.size() && (t[at] == '-' || t[at] == '+')) sign = t[at++] == '-' ? "-" : "";
    std::string whole, fraction;
    while (at < t.size() && t[at] != '.') whole += t[at++];
    if (at < t.size()) fraction = t.substr(at + 1);
    // No digit other than zero before the point gives "0": ".5" becomes "0.5" and "000" becomes
    // "0". With the trailing zeros cut below, "007.250" ends as "7.25".
    const size_t lead = whole.find_first_not_of('0');
    whole = lead == std::string::npos ? "0" : whole.substr(lead);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    // Decided after both parts are stripped, so "-0.00" turns into "0" while "-0.50" keeps its
    // sign as "-0.5".
    if (whole == "0" && fraction.empty()) sign.clear();
    return sign + whole + (fraction.empty() ? "" : "." + fraction);
}

// Seventeen significant digits tell any two different doubles apart, so both sides are parsed to a
// double and printed alike: "0.1" and "0.10000000000000001" give the same text.
std::string canonical_double(std::string_view text) {
    char out[40];
    std::snprintf(out, sizeof out, "%.17g", std::strtod(std::string(text).c_str(), nullptr));
    return out;
}

// The canonical text of a value as the server prints it (DateStyle ISO).
std::string canonical_server(const Column &column, std::string_view text) {
    switch (column.kind) {
        case Kind::number:
            return canonical_number(text);
        case Kind::floating:
            return canonical_double(text);
        case Kind::logical:
            return text == "t" ? "T" : "F";
        default:
            return std::string(text);
    }
}

// Serves both as COPY's null marker and as the canonical text of NULL, so a NULL takes part in the
// checksums like any other value and differs from an empty string.
constexpr const char *kNull = "\\N";

// Blanks and NUL bytes count as empty, and so does a text of length zero. The length 2 is passed
// explicitly because the set itself contains a NUL, at which a plain C string would end.
bool blank(std::string_view stored) {
    return stored.find_first_not_of(" \0", 0, 2) == std::string_view::npos;
}

// The value of a field as it goes to the server ("\N" for NULL) and its
// canonical text.  A stored text that is neither blank nor a value (a date
// that does not exist, an overflowed number, a byte the code page does
// not define) goes as NULL, and its canonical text keeps the stored bytes,
// so the verification names it.
struct Carried {
    // What is sent and what is expected back are kept apart on purpose: when a value can't be sent
    // as it stands, copy_text changes but canonical goes on describing the table's value.
    std::string copy_text;  // unescaped; kNull for NULL
    std::string canonical;
    // Not empty makes note_expected() record a difference, so the table fails verification even if
    // the server returns exactly what was sent.
    std::string problem;  // why the value is not carried exactly
};

// numeric(w,d) holds w - d digits before the point.
bool fits_numeric(const Column &column, const std::string &number) {
    const std::string whole = canonical_number(number);
    if (whole.find_first_of("eE") != std::string::npos) return false;
    const size_t sign = whole[0] == '-' ? 1 : 0;
    const size_t point = std::min(whole.find('.'), whole.size());
    const size_t digits = whole.compare(sign, point - sign, "0") == 0 ? 0 : point - sign;
    return static_cast<int>(digits) <= column.precision - column.scale;
}

// Called once per field while walking the table and again by name_fields() for a row that differs,
// so it must give the same result for the same stored bytes. The engine has to stand on the given
// record, because field_text() reads through the field reference alone.
Carried carry(const Table &table, const Column &column, int32_t record) {
    // The raw text of a memo field isn't looked at; the empty string left here makes a null memo
    // count as empty below.
    const std::string stored = column.type == 'M' ? std::string() : field_text(column.ref);
    const Value value = field_value(table, column.ref, record);
    Carried out;
    // The reader says null both for an empty field and for bytes it could not read as a value. The
    // stored text separates the two: the first is an ordinary NULL, the second a problem to
    // report.
    if (value.kind == Value::null) {
        out.copy_text = kNull;
        bool empty = blank(stored);
        // A date of eight zeros and a logical "?" are ways of storing "no value", so they pass as
        // plain NULL without a problem.
        if (column.type == 'D' && trim(stored) == "00000000") empty = true;
        if (column.type == 'L' && trim(stored) == "?") empty = true;
        if (table.format.foxpro && column.type != 'C' && column.type != 'N' &&
            column.type != 'F' && column.type != 'D' && column.type != 'L')
            empty = true;  // binary types: the reader decides what is null
        if (empty) {
            out.canonical = kNull;
        } else {
            // This text can't equal the server's "\\N", so the row's hash differs and the loss
            // can't go unnoticed.
            out.canonical = "stored " + as_utf8(trim(stored));
            out.problem = "the stored text '" + as_utf8(trim(stored)) + "' is not a " +
                          (column.type == 'D' ? "date" : column.type == 'L' ? "logical" : "number") +
                          "; carried as NULL";
        }
        return out;
    }
    switch (column.kind) {
        case Kind::number:
            out.copy_text = value.text;
            out.canonical = canonical_number(value.text);
            // One number too wide for its column would make the server reject the whole COPY.
            // Sending NULL lets the rest of the table through, while canonical keeps the number
            // and so marks the row as different.
            if (!fits_numeric(column, value.text)) {
                out.copy_text = kNull;
                out.problem = "'" + value.text + "' does not fit " + column.sql_type +
                              "; carried as NULL";
            } else {
                // Counted on the canonical form, so trailing zeros do no harm: for numeric(5,2)
                // "1.230" has two decimals and passes. "1.234" has three; it is sent unchanged,
                // the server rounds it to 1.23, and the problem names the difference.
                const size_t point = out.canonical.find('.');
                const size_t decimals =
                    point == std::string::npos ? 0 : out.canonical.size() - point - 1;
                if (decimals > static_cast<size_t>(column.scale))
                    out.problem = "'" + value.text + "' has more decimals than " +
                                  column.sql_type + " keeps";
            }
            return out;
        case Kind::floating:
            out.copy_text = value.text;
            out.canonical = canonical_double(value.text);
            return out;
        case Kind::date:
            out.copy_text = iso_date(value.text);
            out.canonical = out.copy_text;
            return out;
        case Kind::logical:
            out.copy_text = value.is_true() ? "t" : "f";
            out.canonical = value.is_true() ? "T" : "F";
            return out;
        case Kind::timestamp:
            out.copy_text = value.text;
            // The server prints a blank between date and time, as in "2024-01-31 10:20:30", so the
            // character after the ten of the date is made a blank for the comparison.
            if (out.copy_text.size() > 10) out.copy_text[10] = ' ';
            out.canonical = out.copy_text;
            return out;
        case Kind::text:
            break;
    }
    out.canonical = value.text;
    out.copy_text = value.text;
    // canonical keeps the NUL bytes that are taken out of copy_text, so the row also differs by
    // its hash. In the U+FFFD case below both texts are the same, and the problem alone makes the
    // verification fail.
    if (out.copy_text.find('\0') != std::string::npos) {
        out.copy_text.erase(std::remove(out.copy_text.begin(), out.copy_text.end(), '\0'),
                            out.copy_text.end());
        out.problem = "the text holds a NUL byte, which PostgreSQL text cannot hold";
    } else if (value.text.find("\xEF\xBF\xBD") != std::string::npos) {
        out.problem = "the text holds bytes that the code page " + table_text().name() +
                      " does not define (carried as U+FFFD)";
    }
    return out;
}

// Escapes the characters that have a meaning in COPY's text form: tab ends a field, newline ends a
// row, and the backslash starts an escape. Unescaped, a memo with a line break would split its row
// in two. The null marker goes out as it is, since escaping its backslash would make it text.
void append_copy_field(std::string &line, const std::string &text) {
    if (text == kNull) {
        line += kNull;
        return;
    }
    for (char c : text) {
        switch (c) {
            case '\\': line += "\\\\"; break;
            case '\t': line += "\\t"; break;
            case '\n': line += "\\n"; break;
            case '\r': line += "\\r"; break;
            default: line += c;
        }
    }
}

// One COPY TO row split into fields; "\N" stays the null marker.
std::vector<std::string> split_copy_row(std::string_view row) {
    // Starts with one field, so even an empty row yields one; each tab then opens another.
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < row.size(); ++i) {
        const char c = row[i];
        if (c == '\t') {
            fields.emplace_back();
        } else if (c == '\\' && i + 1 < row.size()) {
            const char e = row[++i];
            // The marker counts as NULL when it fills the whole field, which is why both the text
            // before it and the character after it are checked.
            if (e == 'N' && fields.back().empty() &&
                (i + 1 == row.size() || row[i + 1] == '\t')) {
                fields.back() = kNull;
                continue;
            }
            switch (e) {
                case 't': fields.back() += '\t'; break;
                case 'n': fields.back() += '\n'; break;
                case 'r': fields.back() += '\r'; break;
                case 'b': fields.back() += '\b'; break;
                case 'f': fields.back() += '\f'; break;
                case 'v': fields.back() += '\v'; break;
                // Any other escaped character stands for itself, which covers the doubled
                // backslash.
                default: fields.back() += e;
            }
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// The server connection.  Its messages never carry the connection text,
// which may hold a password.
class Server {
  public:
    explicit Server(const std::string &conninfo) {
        conn_ = PQconnectdb(conninfo.c_str());
        if (PQstatus(conn_) != CONNECTION_OK)
            fail("cannot connect to the PostgreSQL server: " + message());
        // These settings make the server's output comparable with the carried values: text in
        // UTF-8 both ways, dates as 2024-01-31, and floating numbers with enough digits to give
        // back the same double. The last one silences notices, such as that of DROP TABLE IF
        // EXISTS when there is no table.
        exec("SET client_encoding = 'UTF8'");
        exec("SET DateStyle = 'ISO, YMD'");
        exec("SET extra_float_digits = 3");
        exec("SET client_min_messages = warning");
    }
    ~Server() { PQfinish(conn_); }
    // Not copyable, as two objects would both call PQfinish on the same connection.
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    std::string message() const {
        std::string text = PQerrorMessage(conn_);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    }
    std::string where() const {
        const char *db = PQdb(conn_);
        return std::string("database ") + (db ? db : "?");
    }
    void exec(const std::string &statement) {
        PGresult *r = PQexec(conn_, statement.c_str());
        const ExecStatusType status = PQresultStatus(r);
        // The status is taken before PQclear frees the result; the error text belongs to the
        // connection and can still be read afterwards.
        PQclear(r);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            fail(where() + ": " + message());
    }
    // The first column of the first row, or nullopt without rows.
    std::optional<std::string> value(const std::string &query) {
        PGresult *r = PQexec(conn_, query.c_str());
        if (PQresultStatus(r) != PGRES_TUPLES_OK) {
            PQclear(r);
            fail(where() + ": " + message());
        }
        std::optional<std::string> out;
        // A NULL in the first row gives nullopt as well, so callers can't tell it from no row at
        // all. The value is copied into the string before PQclear frees it.
        if (PQntuples(r) > 0 && !PQgetisnull(r, 0, 0)) out = PQgetvalue(r, 0, 0);
        PQclear(r);
        return out;
    }
    // The result includes the double quotes, with quotes inside the name doubled, and can go
    // straight into a statement. It keeps the case of the name, so a table must be given the same
    // spelling in every statement.
    std::string identifier(const std::string &name) {
        char *quoted = PQescapeIdentifier(conn_, name.data(), name.size());
        if (!quoted) fail(where() + ": " + message());
        std::string out = quoted;
        PQfreemem(quoted);
        return out;
    }
    std::string literal(const std::string &text) {
        char *quoted = PQescapeLiteral(conn_, text.data(), text.size());
        if (!quoted) fail(where() + ": " + message());
        std::string out = quoted;
        PQfreemem(quoted);
        return out;
    }
    void copy_in(const std::string &statement) {
        PGresult *r = PQexec(conn_, statement.c_str());
        const ExecStatusType status = PQresultStatus(r);
        PQclear(r);
        if (status != PGRES_COPY_IN) fail(where() + ": " + message());
        // Set after the server has agreed to the COPY, so abandon() ends one that really is under
        // way.
        copying_ = true;
    }
    // After a failure: ends a COPY under way and rolls back an open
    // transaction, so that the next table starts clean.
    void abandon() {
        // The error text given to PQputCopyEnd makes the server fail the COPY rather than keep the
        // rows sent so far. The results must then be read to the end, or the ROLLBACK couldn't be
        // sent.
        if (copying_) {
            PQputCopyEnd(conn_, "the table could not be read");
            PGresult *r;
            while ((r = PQgetResult(conn_)) != nullptr) PQclear(r);
            copying_ = false;
        }
        // Covers an open transaction and one already in error after a failed statement; with a
        // lost connection there is nothing left to roll back.
        if (PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) != PQTRANS_IDLE) {
            PGresult *r = PQexec(conn_, "ROLLBACK");
            PQclear(r);
        }
    }
    // The data needn't end at a row's end. PQputCopyData takes its length as an int, so a single
    // call must stay below 2 GiB.
    void put(const std::string &data) {
        if (PQputCopyData(conn_, data.data(), static_cast<int>(data.size())) != 1)
            fail(where() + ": " + message());
    }
    void copy_end() {
        if (PQputCopyEnd(conn_, nullptr) != 1) fail(where() + ": " + message());
        // Cleared before the results are read: if finish_copy() fails, the COPY is already over
        // and abandon() has just the transaction to roll back.
        copying_ = false;
        finish_copy();
    }
    void copy_out(const std::string &statement) {
        PGresult *r = PQexec(conn_, statement.c_str());
        const ExecStatusType status = PQresultStatus(r);
        PQclear(r);
        if (status != PGRES_COPY_OUT) fail(where() + ": " + message());
    }
    // The next row of a COPY TO without its line end; false at the end.
    bool row(std::string &line) {
        char *buffer = nullptr;
        // With 0 as the last argument the call waits for a whole row. It returns the row's length,
        // -1 at the end of the COPY or -2 on an error, and the buffer it allocates must be
        // released with PQfreemem.
        const int n = PQgetCopyData(conn_, &buffer, 0);
        if (n == -1) {
            // The end of the data doesn't yet mean success; an error of the server shows in the
            // final result, which finish_copy() reads.
            finish_copy();
            return false;
        }
        if (n < 0) fail(where() + ": " + message());
        line.assign(buffer, static_cast<size_t>(n));
        PQfreemem(buffer);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        return true;
    }

  private:
    // Reads until PQgetResult returns null, even after an error, because the connection takes no
    // new command before that. The failure is therefore raised after the loop.
    void finish_copy() {
        PGresult *r;
        bool ok = true;
        std::string text;
        while ((r = PQgetResult(conn_)) != nullptr) {
            if (PQresultStatus(r) != PGRES_COMMAND_OK) {
                ok = false;
                text = PQresultErrorMessage(r);
            }
            PQclear(r);
        }
        while (!text.empty() && text.back() == '\n') text.pop_back();
        if (!ok) fail(where() + ": " + text);
    }
    PGconn *conn_ = nullptr;
    bool copying_ = false;
};

// The index files of each table (upper-case base name) that the directory's
// dictionary registers; empty when the directory has none.
std::map<std::string, std::vector<std::string>> dictionary_indexes(const std::string &dir,
                                                                   bool &has_dictionary) {
    std::map<std::string, std::vector<std::string>> out;
    const std::string kvindex = spelling_on_disk((fs::path(dir) / "KVINDEX.DBF").string());
    has_dictionary = exists_in_any_case((fs::path(dir) / "KVFILES.DBF").string()) &&
                     exists_in_any_case(kvindex);
    if (!has_dictionary) return out;
    Table index_table = open_table(kvindex, true);
    const F4REF file = field_named("FILE_NAME"), index = field_named("INDEX_NAME");
    if (file < 0 || index < 0) fail(kvindex + " is not a dictionary's index table");
    for (int16_t rc = d4top(); rc == 0; rc = d4skip(1)) {
        // A deleted entry no longer registers its index.
        if (d4deleted() == 1) continue;
        const std::string table = upper(trim(field_text(file)));
        const std::string ntx = trim(field_text(index));
        if (!table.empty() && !ntx.empty()) out[table].push_back(ntx);
    }
    d4select(index_table.ref);
    d4close();
    return out;
}

// Worked out for all tables before the server is contacted, so a name clash stops the command
// before anything is changed.
struct Plan {
    std::string file;                 // table file in the directory
    std::string name;                 // SQL table name
    std::vector<std::string> indexes; // index files to take keys from
};

// Takes one table at a time through the same steps: columns() describes it, copy() or expect()
// walks its records and fills expected_ and table_sum_, verify() holds the server's rows against
// them, and report() prints the outcome. The members carry this state from step to step, so each
// has to be reset before the next table.
class Migration {
  public:
    Migration(Server &server, std::string schema, bool replace, bool verify_only)
        : server_(server), schema_(std::move(schema)), replace_(replace),
          verify_only_(verify_only) {}

    // True when the table's verification is clean.
    // True when the table's verification is clean; a table that cannot be
    // read or written is reported and leaves nothing on the server.
    bool run_or_report(const std::string &dir, const Plan &plan) {
        try {
            // Only a Failure is caught; it ends this table and lets the caller go on with the next
            // one.
            return run(dir, plan);
        } catch (const Failure &failure) {
            server_.abandon();
            std::printf("%s -> %s.%s: NOT MIGRATED: %s\n", plan.file.c_str(), schema_.c_str(),
                        plan.name.c_str(),
                        failure.message.empty() ? "the engine's report above"
                                                : failure.message.c_str());
            std::fflush(stdout);
            // Statements left over from this table would otherwise be executed with the next
            // table's copy.
            index_statements_.clear();
            close_all();
            return false;
        }
    }

  private:
    bool run(const std::string &dir, const Plan &plan) {
        differences_.clear();
        more_ = 0;
        Table table = open_table((fs::path(dir) / plan.file).string(), true);
        columns(table);
        std::vector<std::string> made;
        const std::string target = server_.identifier(schema_) + "." + server_.identifier(plan.name);
        // The index statements are collected first because copy() executes them in its own
        // transaction. With --verify none of this happens and the server's table is only read,
        // even if --replace is given too.
        if (!verify_only_) {
            for (const std::string &ntx : plan.indexes) {
                collect_engine_reports(true);
                int16_t ref = -1;
                try {
                    // An index that can't be opened costs only itself: ref stays -1, the index is
                    // skipped, and the table is still copied.
                    ref = open_index(table, (fs::path(dir) / ntx).string());
                } catch (const Failure &f) {
                    std::printf("  index %s: cannot be opened (%s); no index made for it\n",
                                ntx.c_str(), f.message.c_str());
                }
                collect_engine_reports(false);
                if (ref < 0) continue;
                std::string statement = index_statement(table, plan, ref, ntx);
                if (!statement.empty()) index_statements_.push_back({ntx, statement});
            }
            d4select(table.ref);
            // verify() merges the records with rows sorted by _recno, so the walk has to follow
            // the record numbers and not the key order of an index opened above.
            i4select(-1);
            copy(table, plan, target);
        } else {
            d4select(table.ref);
            i4select(-1);
            expect(table);
        }
        const bool clean = verify(table, target);
        report(plan, clean);
        index_statements_.clear();
        close_all();
        return clean;
    }

    // The engine calls here name no table, so the table must be the selected one; run() comes here
    // right after opening it.
    void columns(const Table &table) {
        columns_.clear();
        // The name of the added key column is taken from the start, so a field called _RECNO is
        // refused like a duplicate.
        std::set<std::string> names = {"_recno"};
        for (int16_t j = 1; j <= f4num_fields(); ++j) {
            const F4REF ref = f4j_ref(j);
            const D4FIELD &field = *reinterpret_cast<const D4FIELD *>(f4name(ref));
            if (field.type == '0') continue;  // the null flags of Visual FoxPro
            // The kind starts as text and is changed below for the SQL types that need another
            // comparison.
            Column c{ref, field.name, lower(field.name), field.type, field.width,
                     field.decimals, Kind::text, sql_type(table, field)};
            if (c.sql_type.rfind("NUMERIC", 0) == 0) {
                c.kind = Kind::number;
                // "NUMERIC(w,d)": the server's precision and scale.
                c.precision = std::atoi(c.sql_type.c_str() + 8);
                // For "NUMERIC(10,2)" this reads 10 above and 2 here. Without a comma, find gives
                // npos, adding 1 wraps to 0, and atoi of the leading letter yields a scale of 0.
                c.scale = std::atoi(c.sql_type.c_str() + c.sql_type.find(',') + 1);
            } else if (c.sql_type == "INTEGER") {
                c.kind = Kind::number;
                c.precision = 10;  // every 32-bit value
            }
            else if (c.sql_type == "DATE") c.kind = Kind::date;
            else if (c.sql_type == "BOOLEAN") c.kind = Kind::logical;
            else if (c.sql_type == "TIMESTAMP") c.kind = Kind::timestamp;
            else if (c.sql_type == "DOUBLE PRECISION") c.kind = Kind::floating;
            // PostgreSQL accepts no character type of length 0, so such a field becomes TEXT.
            if (c.type == 'C' && c.width < 1) c.sql_type = "TEXT";
            if (!names.insert(c.name).second)
                fail(table.path + ": two fields are named " + c.field);
            columns_.push_back(c);
        }
    }

    // Translates two forms of key: a plain field and UPPER of a field. For table clients and
    // byname.ntx with the key UPPER(NAME) it gives an index "clients_byname" on upper("name"). Any
    // other expression is reported and gives an empty string, which the caller leaves out.
    std::string index_statement(const Table &table, const Plan &plan, int16_t index,
                                const std::string &ntx) {
        d4select(table.ref);
        const std::string key = without_blanks_upper(INDEXEXPRESS(index));
        std::string column;
        for (const Column &c : columns_) {
            if (key == c.field) column = server_.identifier(c.name);
            if (key == "UPPER(" + c.field + ")")
                column = "upper(" + server_.identifier(c.name) + ")";
        }
        if (column.empty()) {
            std::printf("  index %s: the key %s is neither a field nor UPPER of one; no index "
                        "made for it\n",
                        ntx.c_str(), trim(INDEXEXPRESS(index)).c_str());
            return "";
        }
        return "CREATE INDEX " + server_.identifier(plan.name + "_" + lower(base_name(ntx))) +
               " ON " + server_.identifier(schema_) + "." + server_.identifier(plan.name) + " (" +
               column + ")";
    }

    // Walks the live records, giving each record's carried values.
    template <typename Visit>
    void walk(const Table &table, Visit &&visit) {
        const int32_t count = d4reccount();
        check(count, "counting the records of " + table.path);
        Progress progress(verify_only_ ? "verify" : "migrate", count);
        d4select(table.ref);
        int16_t rc = d4top();
        std::vector<Carried> values(columns_.size());
        while (rc == 0) {
            const int32_t record = d4recno();
            if (d4deleted() == 1) {
                // Deleted records get no values and no expected row; they are just counted for the
                // report.
                ++deleted_;
            } else {
                for (size_t k = 0; k < columns_.size(); ++k)
                    values[k] = carry(table, columns_[k], record);
                visit(record, values);
            }
            progress.update(record);
            // Selected again because d4skip moves in whatever table is current, and reading the
            // values or the visitor may have changed that.
            d4select(table.ref);
            rc = d4skip(1);
        }
        // The loop ends on any nonzero code, so the code is checked here to keep a read error from
        // passing for the end of the table.
        check(rc, "reading the records of " + table.path);
        progress.finish();
    }

    // Feeds each canonical value into two sums: the row's hash, which lets verify() find the
    // records that differ, and the sum over the whole table. The record number is in neither; it
    // is kept beside the hash.
    void note_expected(int32_t record, const std::vector<Carried> &values) {
        Checksum row;
        for (size_t k = 0; k < values.size(); ++k) {
            row.add(values[k].canonical);
            table_sum_.add(values[k].canonical);
            if (!values[k].problem.empty())
                differ(record, columns_[k].field, values[k].problem);
        }
        expected_.push_back({record, row.hash});
    }

    // The verify-only counterpart of copy(): fills the same state without sending anything.
    void expect(const Table &table) {
        reset_counts();
        walk(table, [&](int32_t record, const std::vector<Carried> &values) {
            note_expected(record, values);
        });
    }

    void copy(const Table &table, const Plan &plan, const std::string &target) {
        reset_counts();
        // PostgreSQL runs DROP and CREATE TABLE inside transactions, so everything up to COMMIT
        // takes effect together. If reading the table fails halfway with --replace, the rollback
        // in abandon() brings the former table back.
        server_.exec("BEGIN");
        if (replace_) server_.exec("DROP TABLE IF EXISTS " + target);
        else if (server_.value("SELECT 1 FROM pg_catalog.pg_tables WHERE schemaname = " +
                               server_.literal(schema_) +
                               " AND tablename = " + server_.literal(plan.name)))
            fail(server_.where() + " already holds a table " + target +
                 "; use --replace to replace it, or --verify to check it");
        // Just _recno is NOT NULL; the other columns must accept NULL, since carry() may send it
        // for any of them.
        std::string create = "CREATE TABLE " + target + " (" + server_.identifier("_recno") +
                             " integer NOT NULL";
        std::string names = server_.identifier("_recno");
        for (const Column &c : columns_) {
            create += ", " + server_.identifier(c.name) + " " + lower(c.sql_type);
            names += ", " + server_.identifier(c.name);
        }
        server_.exec(create + ")");
        server_.copy_in("COPY " + target + " (" + names + ") FROM STDIN");
        std::string buffer;
        walk(table, [&](int32_t record, const std::vector<Carried> &values) {
            note_expected(record, values);
            buffer += std::to_string(record);
            for (const Carried &v : values) {
                buffer += '\t';
                append_copy_field(buffer, v.copy_text);
            }
            buffer += '\n';
            // Rows are gathered and sent once they reach 1 MiB, which saves a call per row and
            // keeps a large table from piling up in memory. What remains is sent after the walk.
            if (buffer.size() >= (1u << 20)) {
                server_.put(buffer);
                buffer.clear();
            }
        });
        if (!buffer.empty()) server_.put(buffer);
        server_.copy_end();
        // The key and the indexes are added after the rows, so each is built once over the full
        // table instead of being updated for each row.
        server_.exec("ALTER TABLE " + target + " ADD PRIMARY KEY (" +
                     server_.identifier("_recno") + ")");
        for (const auto &[ntx, statement] : index_statements_) {
            server_.exec(statement);
            made_.push_back(ntx);
        }
        // The verification runs after this point on committed rows, so a difference found there is
        // reported but doesn't undo the table.
        server_.exec("COMMIT");
        server_.exec("ANALYZE " + target);
    }

    // A merge of two lists sorted by record number. With 1, 2, 4 expected and rows 1, 4, 5 on the
    // server, row 1 matches, row 4 first reports 2 as missing and then matches, and row 5 is
    // reported as having no live record.
    bool verify(const Table &table, const std::string &target) {
        std::string names = server_.identifier("_recno");
        for (const Column &c : columns_) names += ", " + server_.identifier(c.name);
        // The columns are named in the order of columns_, so field k + 1 belongs to column k, with
        // _recno in front. ORDER BY is needed for the merge, as a table by itself has no
        // guaranteed order.
        server_.copy_out("COPY (SELECT " + names + " FROM " + target + " ORDER BY " +
                         server_.identifier("_recno") + ") TO STDOUT");
        Checksum server_sum;
        size_t at = 0;
        std::string line;
        while (server_.row(line)) {
            const std::vector<std::string> fields = split_copy_row(line);
            if (fields.size() != columns_.size() + 1) {
                fail(target + " does not have the columns of " + table.path +
                     "; was it made by kvdb migrate?");
            }
            ++rows_;
            const int32_t record = static_cast<int32_t>(std::strtol(fields[0].c_str(), nullptr, 10));
            Checksum row;
            for (size_t k = 0; k < columns_.size(); ++k) {
                const std::string canonical =
                    fields[k + 1] == kNull ? kNull : canonical_server(columns_[k], fields[k + 1]);
                row.add(canonical);
                server_sum.add(canonical);
            }
            while (at < expected_.size() && expected_[at].first < record) {
                differ(expected_[at].first, "", "the record is missing on the server");
                ++at;
            }
            if (at < expected_.size() && expected_[at].first == record) {
                // Runs while the COPY is still delivering rows, so name_fields() may read the
                // table but must not send a statement to the server.
                if (expected_[at].second != row.hash) name_fields(table, record, fields);
                ++at;
            } else {
                differ(record, "", "the server has a row with no live record in the table");
            }
        }
        // Expected records beyond the server's last row.
        for (; at < expected_.size(); ++at)
            differ(expected_[at].first, "", "the record is missing on the server");
        server_sum_ = server_sum.hex();
        // Problems noted during the walk sit in differences_ too, so a table with a value that
        // couldn't be carried exactly is never clean, even when both checksums agree.
        return differences_.empty() && more_ == 0 && server_sum_ == table_sum_.hex() &&
               rows_ == static_cast<int64_t>(expected_.size());
    }

    // The fields of a record whose values differ on the server.
    void name_fields(const Table &table, int32_t record, const std::vector<std::string> &fields) {
        d4select(table.ref);
        // The walk has finished by now, so moving the engine to another record disturbs nothing.
        if (d4go(record) != 0) {
            differ(record, "", "the record can no longer be read from the table");
            return;
        }
        bool named = false;
        for (size_t k = 0; k < columns_.size(); ++k) {
            const Carried mine = carry(table, columns_[k], record);
            const std::string theirs = fields[k + 1] == kNull
                                           ? kNull
                                           : canonical_server(columns_[k], fields[k + 1]);
            if (mine.canonical == theirs) continue;
            named = true;
            // note_expected() has already recorded this problem; the field still counts as named,
            // so the message at the end isn't added by mistake.
            if (!mine.problem.empty()) continue;  // named already
            differ(record, columns_[k].field,
                   "the table holds " + shown(mine.canonical) + ", the server " + shown(theirs));
        }
        // The hash from the walk differed from the server's, yet the values read now agree, so the
        // table's record must have changed between the two readings.
        if (!named) differ(record, "", "the record changed in the table during the migration");
    }

    static std::string shown(const std::string &canonical) {
        if (canonical == kNull) return "NULL";
        // Cut for display alone, at 60 bytes; the comparison was made on the full text.
        std::string text = canonical.size() > 60 ? canonical.substr(0, 60) + "..." : canonical;
        return "'" + text + "'";
    }

    void differ(int32_t record, const std::string &field, const std::string &what) {
        if (differences_.size() < kDifferencesShown) differences_.push_back({record, field, what});
        else ++more_;
    }

    // Leaves differences_ and more_ alone; run() clears those at its start.
    void reset_counts() {
        expected_.clear();
        table_sum_ = Checksum{};
        deleted_ = 0;
        rows_ = 0;
        made_.clear();
    }

    void report(const Plan &plan, bool clean) {
        std::printf("%s -> %s.%s: %zu records, %lld rows; checksum %s table, %s server",
                    plan.file.c_str(), schema_.c_str(), plan.name.c_str(), expected_.size(),
                    static_cast<long long>(rows_), table_sum_.hex().c_str(), server_sum_.c_str());
        if (deleted_ > 0) std::printf("; %lld deleted records not carried", static_cast<long long>(deleted_));
        for (size_t k = 0; k < made_.size(); ++k)
            std::printf("%s%s", k == 0 ? "; indexes " : ", ", made_[k].c_str());
        std::printf("; %s\n", clean ? "verified" : "VERIFICATION FAILED");
        for (const Difference &d : differences_)
            std::printf("  %s record %d%s%s: %s\n", plan.name.c_str(), d.record,
                        d.field.empty() ? "" : " field ", d.field.c_str(), d.what.c_str());
        if (more_ > 0) std::printf("  ... and %zu more\n", more_);
    }

    Server &server_;
    std::string schema_;
    bool replace_, verify_only_;
    std::vector<Column> columns_;
    std::vector<std::pair<std::string, std::string>> index_statements_;
    std::vector<std::string> made_;
    // Record number and row hash of each live record, in ascending order of the number. Holding
    // hashes instead of values keeps this small; name_fields() reads the record again when the
    // values are needed.
    std::vector<std::pair<int32_t, uint64_t>> expected_;
    Checksum table_sum_;
    std::string server_sum_;
    int64_t deleted_ = 0, rows_ = 0;
    std::vector<Difference> differences_;
    size_t more_ = 0;
};

}  // namespace

int cmd_migrate(const Args &args) {
    const std::string dir = absolute_path(args.positional[0]);
    if (!fs::is_directory(dir)) fail(args.positional[0] + " is not a directory");
    const std::string schema = args.value("schema").value_or("public");
    if (schema.empty()) usage_error("--schema: an empty name");

    std::vector<std::string> files;
    for (const auto &entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // More than four characters are required, so a file named just ".dbf" is passed over, and
        // the extension matches in any case.
        if (entry.is_regular_file() && name.size() > 4 &&
            strcasecmp(name.c_str() + name.size() - 4, ".dbf") == 0)
            files.push_back(name);
    }
    // A directory is listed in no particular order; sorting makes the order of the work and of the
    // report repeatable.
    std::sort(files.begin(), files.end());
    if (files.empty()) fail(args.positional[0] + " holds no tables");

    bool has_dictionary = false;
    std::map<std::string, std::vector<std::string>> indexes = dictionary_indexes(dir, has_dictionary);
    for (const std::string &option : args.values("index")) {
        const size_t eq = option.find('=');
        // Both sides of the "=" must be present. "Clients.dbf=byname.ntx" then adds byname.ntx
        // under the key CLIENTS, after the indexes the dictionary gave.
        if (eq == std::string::npos || eq == 0 || eq + 1 == option.size())
            usage_error("--index: give TABLE=NTX, not '" + option + "'");
        indexes[upper(base_name(option.substr(0, eq)))].push_back(option.substr(eq + 1));
    }

    std::vector<Plan> plans;
    std::set<std::string> names;
    for (const std::string &file : files) {
        Plan plan{file, lower(base_name(file)), {}};
        // Table names are lower case on the server, so Clients.dbf and CLIENTS.DBF in one
        // directory would both become clients, and one would collide with the other.
        if (!names.insert(plan.name).second)
            fail(args.positional[0] + " holds two tables named " + plan.name +
                 " in different letter case");
        auto found = indexes.find(upper(base_name(file)));
        if (found != indexes.end()) plan.indexes = found->second;
        plans.push_back(plan);
    }

    Server server(args.positional[1]);
    // The schema must exist already; checking it once here gives one clear message instead of a
    // failure for each table.
    if (!server.value("SELECT 1 FROM pg_catalog.pg_namespace WHERE nspname = " +
                      server.literal(schema)))
        fail(server.where() + " has no schema " + server.identifier(schema));
    Migration migration(server, schema, args.has("replace"), args.has("verify"));
    int failed = 0;
    for (const Plan &plan : plans)
        if (!migration.run_or_report(dir, plan)) ++failed;
    std::printf("%zu tables %s, %d failed\n", plans.size(),
                args.has("verify") ? "verified" : "migrated", failed);
    // A single table that failed or differed makes the whole command fail, though the others have
    // been processed.
    return failed == 0 ? kExitOk : kExitError;
}

}  // namespace kvdb
