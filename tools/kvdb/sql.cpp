// Tables in SQL: the statements of `dump --format sql` and the `export`
// subcommand, which writes a table into an SQLite database in one
// transaction.  Names come from files, so every identifier is quoted and
// every value bound or written as a literal with its quotes doubled.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "kvdb.h"

namespace kvdb {

namespace {

// Turns an open table into SQL, either as text or as rows in an SQLite database. The text
// functions build CREATE TABLE, INSERT and CREATE INDEX statements from a table and an SqlTable,
// which holds the SQL name, the chosen fields and the optional deleted column. cmd_export fills
// that SqlTable, opens a Database, and runs table creation, one prepared INSERT per kept record
// and the indexes inside a single transaction. Each field value goes through DirectBind first and
// falls back to field_value and the free function bind when that declines.
const D4FIELD &field_of(F4REF ref) {
    return *reinterpret_cast<const D4FIELD *>(f4name(ref));
}

// Normalizes an index key for comparison: "upper( name )" becomes "UPPER(NAME)". The cast to
// unsigned char keeps bytes above 0x7f from reaching u4toupper as negative numbers.
std::string without_blanks_upper(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\t')
            out += static_cast<char>(u4toupper(static_cast<unsigned char>(c)));
    return out;
}

// Drops the directory and the last extension: "data/cust.dbf" gives "cust" and "a.b.dbf" gives
// "a.b". A dot in first place is kept, so ".dbf" does not turn into an empty name.
std::string file_base(const std::string &path) {
    std::string base = std::filesystem::path(path).filename().string();
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    return base;
}

// The SQLite database of an export; a transaction that did not commit is
// rolled back, and a database file the export made is removed again.
class Database {
  public:
    Database(const std::string &path) : path_(path) {
        struct stat info;
        // Asked before the open, because SQLITE_OPEN_CREATE can make the file and the destructor
        // must know whether it was there beforehand.
        existed_ = ::stat(path.c_str(), &info) == 0;
        // One thread uses the connection: no mutex around every call.
        if (sqlite3_open_v2(path.c_str(), &db_,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK)
            fail_here("cannot open");
    }
    // The order matters: roll back while the connection is open, close it, and only then remove
    // the file. A database that existed before the export is never removed; it is only rolled
    // back.
    ~Database() {
        if (open_transaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
        if (!committed_ && !existed_) std::filesystem::remove(path_);
    }
    void exec(const std::string &statement) {
        if (sqlite3_exec(db_, statement.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            fail_here("cannot run " + statement.substr(0, 60));
    }
    void begin() {
        exec("BEGIN");
        // Set only after BEGIN has succeeded, so the destructor does not roll back a transaction
        // that never started. commit works the same way: if COMMIT fails, the flag stays set and
        // the destructor rolls back.
        open_transaction_ = true;
    }
    void commit() {
        exec("COMMIT");
        open_transaction_ = false;
        committed_ = true;
    }
    // Views count too, since SQLite keeps tables and views in one name space. NOCASE matches
    // SQLite's own view of names: "Cust" and "CUST" would collide in CREATE TABLE.
    bool has_table(const std::string &name) {
        sqlite3_stmt *statement = prepare(
            "SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') AND name = ?1 "
            "COLLATE NOCASE");
        sqlite3_bind_text(statement, 1, name.data(), static_cast<int>(name.size()),
                          SQLITE_TRANSIENT);
        const bool found = sqlite3_step(statement) == SQLITE_ROW;
        sqlite3_finalize(statement);
        return found;
    }
    // The caller owns the returned statement and must finalize it before the Database is
    // destroyed.
    sqlite3_stmt *prepare(const std::string &text) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db_, text.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            fail_here("cannot prepare " + text.substr(0, 60));
        return statement;
    }
    [[noreturn]] void fail_here(const std::string &what) {
        // db_ is null when SQLite could not even allocate the connection, and then there is no
        // handle to ask for a message.
        fail(path_ + ": " + what + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory"));
    }

  private:
    std::string path_;
    sqlite3 *db_ = nullptr;
    bool existed_ = false, open_transaction_ = false, committed_ = false;
};

// The general path: binds a Value already made by field_value. Text is bound as SQLITE_TRANSIENT,
// so SQLite takes its own copy before the local string goes away.
void bind(Database &db, sqlite3_stmt *statement, int column, const Value &value) {
    int rc = SQLITE_OK;
    switch (value.kind) {
        case Value::null:
            rc = sqlite3_bind_null(statement, column);
            break;
        case Value::number: {
            char *end = nullptr;
            // strtoll sets errno on overflow but never clears it, so an old error would be
            // mistaken for a new one. An integral value beyond 64 bits, such as
            // 99999999999999999999, gives ERANGE and is bound as a double instead.
            errno = 0;
            const long long whole = std::strtoll(value.text.c_str(), &end, 10);
            if (value.integral() && errno == 0 && end && *end == '\0')
                rc = sqlite3_bind_int64(statement, column, whole);
            else
                rc = sqlite3_bind_double(statement, column,
                                         std::strtod(value.text.c_str(), nullptr));
            break;
        }
        case Value::logical:
            rc = sqlite3_bind_int(statement, column, value.is_true() ? 1 : 0);
            break;
        default: {
            std::string text = value.kind == Value::date ? iso_date(value.text) : value.text;
            // Index 10 is the character right after a ten-character date; a blank there gives the
            // form "CCYY-MM-DD hh:mm:ss" that SQLite's date functions read.
            if (value.kind == Value::datetime && text.size() > 10) text[10] = ' ';
            rc = sqlite3_bind_text(statement, column, text.data(), static_cast<int>(text.size()),
                                   SQLITE_TRANSIENT);
        }
    }
    if (rc != SQLITE_OK) db.fail_here("cannot bind a value");
}

// Binds a field of the record image straight from its bytes in the plain
// cases, with the value `field_value` would give: ASCII text (when the code
// page leaves ASCII as it is) as a pointer into the image, which stays put
// until the statement has run; numbers of digits with an optional point;
// dates; logicals.  False when the general path must make the value
// (memos, other text, other number forms, the FoxPro family).
class DirectBind {
  public:
    // Tests the code page once per export rather than for each value: the printable ASCII
    // characters go through as_utf8, and only if they come back unchanged may text be bound
    // without conversion. For the FoxPro family enabled_ stays false and every field takes the
    // general path.
    explicit DirectBind(const Table &table) {
        if (table.format.foxpro) return;
        enabled_ = true;
        std::string ascii;
        for (int c = 0x20; c < 0x7f; ++c) ascii += static_cast<char>(c);
        ascii_text_ = as_utf8(ascii) == ascii;
    }

    // 1 bound, 0 not a plain case, -1 SQLite refused the value.
    int bind(sqlite3_stmt *statement, int column, const D4FIELD &field, const char *image) const {
        if (!enabled_) return 0;
        const char *at = image + field.offset;
        size_t width = static_cast<size_t>(field.width);
        switch (field.type) {
            case 'C': {
                if (!ascii_text_) return 0;
                while (width > 0 && (at[width - 1] == ' ' || at[width - 1] == '\0')) --width;
                // Any byte outside 0x20 to 0x7e sends the field to the general path. That holds
                // whether char is signed or not: a high byte is either negative and below 0x20, or
                // above 0x7e. An all-blank field passes with width 0 and is bound as an empty
                // string, not as null.
                for (size_t k = 0; k < width; ++k)
                    if (at[k] < 0x20 || at[k] > 0x7e) return 0;
                return ok(sqlite3_bind_text(statement, column, at, static_cast<int>(width),
                                            SQLITE_STATIC));
            }
            case 'N':
            case 'F':
                return number(statement, column, trimmed(at, width));
            case 'D': {
                const std::string_view t = trimmed(at, width);
                char text[11] = {};
                bool digits = t.size() == 8;
                for (size_t k = 0; digits && k < 8; ++k) digits = t[k] >= '0' && t[k] <= '9';
                double day = 0;
                if (digits) std::memcpy(text, t.data(), 8);
                // A blank field, one without eight digits, or one that c4dt_julian rejects is
                // stored as null. The copy in text is needed because the view into the image has
                // no terminating zero.
                if (!digits || c4dt_julian(text, &day) != 0)
                    return ok(sqlite3_bind_null(statement, column));
                // CCYYMMDD as CCYY-MM-DD.
                std::memmove(text + 8, text + 6, 2);
                // The day has to move before the month. For "20240131" the day goes from 6-7 to
                // 8-9, then the month from 4-5 to 5-6, which overwrites the old first digit of the
                // day; the dashes at 4 and 7 complete "2024-01-31".
                std::memmove(text + 5, text + 4, 2);
                text[4] = text[7] = '-';
                return ok(sqlite3_bind_text(statement, column, text, 10, SQLITE_TRANSIENT));
            }
            // Both letter pairs count in either case; anything else, a blank or '?' for example,
            // becomes null.
            case 'L': {
                const char l = static_cast<char>(u4toupper(static_cast<unsigned char>(at[0])));
                if (l == 'T' || l == 'Y') return ok(sqlite3_bind_int(statement, column, 1));
                if (l == 'F' || l == 'N') return ok(sqlite3_bind_int(statement, column, 0));
                return ok(sqlite3_bind_null(statement, column));
            }
            default:
                return 0;
        }
    }

  private:
    static int ok(int rc) { return rc == SQLITE_OK ? 1 : -1; }
    // Returns a view into the record image, without copying and without a terminating zero. Zero
    // bytes are dropped only at the end, blanks at both ends.
    static std::string_view trimmed(const char *at, size_t width) {
        size_t start = 0, end = width;
        while (start < end && at[start] == ' ') ++start;
        while (end > start && (at[end - 1] == ' ' || at[end - 1] == '\0')) --end;
        return std::string_view(at + start, end - start);
    }
    // Blank is null; [-+]digits without a point an integer (when it fits
    // 18 digits), [-+]digits.digits a double read from the same digits.
    static int number(sqlite3_stmt *statement, int column, std::string_view t) {
        if (t.empty()) return ok(sqlite3_bind_null(statement, column));
        size_t at = (t[0] == '-' || t[0] == '+') ? 1 : 0;
        const size_t whole = at;
        while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
        const size_t whole_end = at;
        size_t fraction = at, fraction_end = at;
        const bool point = at < t.size() && t[at] == '.';
        if (point) {
            fraction = ++at;
            while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
            fraction_end = at;
        }
        // Every character must be used up and at least one digit seen. "-12.50" passes with whole
        // digits 1-2 and fraction digits 4-5, and so do ".5" and "5."; "-", "." and "1E5" are left
        // to the general path.
        if (at != t.size() || (whole_end == whole && fraction_end == fraction)) return 0;
        if (!point) {
            // The largest 18-digit number, 999999999999999999, fits in 64 bits, so the loop below
            // cannot overflow and negating the result is fine as well.
            if (whole_end - whole > 18) return 0;
            long long value = 0;
            for (size_t k = whole; k < whole_end; ++k) value = value * 10 + (t[k] - '0');
            return ok(sqlite3_bind_int64(statement, column, t[0] == '-' ? -value : value));
        }
        // strtod needs a terminated string. Reading directly from the image, it could run on into
        // the digits of the next field.
        char text[64];
        if (t.size() >= sizeof text) return 0;
        std::memcpy(text, t.data(), t.size());
        text[t.size()] = '\0';
        return ok(sqlite3_bind_double(statement, column, std::strtod(text, nullptr)));
    }

    bool enabled_ = false;
    bool ascii_text_ = false;
};

}  // namespace

std::string sql_table_name(const Table &table) {
    return file_base(table.path);
}

// The deleted column, when wanted, comes first and the fields follow in the order of sql.fields.
// sql_insert and cmd_export list their columns in that same order.
std::string sql_create_table(const Table &table, const SqlTable &sql) {
    std::string text = "CREATE TABLE " + sql_identifier(sql.name) + " (";
    bool first = true;
    if (sql.deleted_column) {
        text += sql_identifier(sql.deleted_name) + " BOOLEAN NOT NULL";
        first = false;
    }
    for (F4REF ref : sql.fields) {
        const D4FIELD &field = field_of(ref);
        text += (first ? "" : ", ") + sql_identifier(field.name) + " " + sql_type(table, field);
        first = false;
    }
    return text + ")";
}

std::string sql_insert(const Table &table, const SqlTable &sql, int32_t record, bool deleted) {
    std::string names, values;
    if (sql.deleted_column) {
        names = sql_identifier(sql.deleted_name);
        values = deleted ? "TRUE" : "FALSE";
    }
    for (F4REF ref : sql.fields) {
        // An empty list means that no column has been written yet, so the comma is right with and
        // without the deleted column in front.
        names += (names.empty() ? "" : ", ") + sql_identifier(field_of(ref).name);
        values += (values.empty() ? "" : ", ") + sql_literal(field_value(table, ref, record));
    }
    return "INSERT INTO " + sql_identifier(sql.name) + " (" + names + ") VALUES (" + values + ")";
}

// Returns an empty string and fills why when the key cannot be expressed; otherwise why is left
// alone. With table CUST and byname.ntx on UPPER(NAME), the index is called CUST_byname and covers
// UPPER of the column.
std::string sql_create_index(const Table &table, const SqlTable &sql, int16_t index,
                             const std::string &ntx_path, std::string &why) {
    d4select(table.ref);
    const std::string key = without_blanks_upper(INDEXEXPRESS(index));
    std::string column;
    for (F4REF ref : sql.fields) {
        const std::string name = field_of(ref).name;
        if (key == name) column = sql_identifier(name);
        if (key == "UPPER(" + name + ")") column = "UPPER(" + sql_identifier(name) + ")";
    }
    if (column.empty()) {
        why = ntx_path + ": the key " + INDEXEXPRESS(index) +
              " is neither a field nor UPPER of one; no SQL index is made for it";
        return "";
    }
    return "CREATE INDEX " + sql_identifier(sql.name + "_" + file_base(ntx_path)) + " ON " +
           sql_identifier(sql.name) + " (" + column + ")";
}

int cmd_export(const Args &args) {
    const std::string database = absolute_path(args.positional[1]);
    Table table = open_table(args.positional[0], true);
    const std::vector<std::string> ntx_paths = args.values("index");
    // Must come before the Database is opened, since opening it may create or write to that path.
    refuse_output_over_inputs(table, database, ntx_paths);
    for (const std::string &ntx : ntx_paths) open_index(table, ntx);
    d4select(table.ref);
    // Selects no index, so that d4top and d4skip go through the table in record order;
    // progress.update measures that record number against the count.
    i4select(-1);
    const bool deleted = args.has("deleted");
    SqlTable sql{args.value("table").value_or(sql_table_name(table)), {}, deleted};
    if (sql.name.empty()) usage_error("--table: an empty name");
    if (deleted) sql.deleted_name = deleted_column_name(table);
    // Fields of type '0' get no column. The rest keep the order they have in the table.
    for (int16_t j = 1; j <= f4num_fields(); ++j)
        if (f4type(f4j_ref(j)) != '0') sql.fields.push_back(f4j_ref(j));

    Database db(database);
    // Started before the name is looked up, so that the check, the table, its rows and its indexes
    // belong to one transaction.
    db.begin();
    if (db.has_table(sql.name))
        fail(args.positional[1] + " already holds a table " + sql_identifier(sql.name) +
             "; name another with --table");
    db.exec(sql_create_table(table, sql));

    std::string names, marks;
    // Counts the parameter numbers. With the deleted column and two fields the marks are "?1, ?2,
    // ?3", which is the order in which the record loop advances column.
    int columns = 0;
    if (deleted) {
        names = sql_identifier(sql.deleted_name);
        marks = "?1";
        columns = 1;
    }
    for (F4REF ref : sql.fields) {
        names += (names.empty() ? "" : ", ") + sql_identifier(field_of(ref).name);
        marks += (marks.empty() ? "?" : ", ?") + std::to_string(++columns);
    }
    sqlite3_stmt *insert = db.prepare("INSERT INTO " + sql_identifier(sql.name) + " (" + names +
                                      ") VALUES (" + marks + ")");
    // Declared after db, so it is destroyed before it: sqlite3_close refuses to close a connection
    // that still has an unfinalized statement.
    struct Finalize {
        sqlite3_stmt *s;
        ~Finalize() { sqlite3_finalize(s); }
    } finalize{insert};

    const DirectBind direct(table);
    std::vector<const D4FIELD *> fields;
    // Runs parallel to sql.fields: entry k of both is the same field. The record loop thus needs
    // no lookup per value.
    for (F4REF ref : sql.fields) fields.push_back(&field_of(ref));
    const int32_t count = d4reccount();
    check(count, "counting the records");
    Progress progress("export", count);
    int64_t written = 0;
    d4select(table.ref);
    int16_t rc = d4top();
    while (rc == 0) {
        const int32_t record = d4recno();
        const bool is_deleted = d4deleted() == 1;
        if (deleted || !is_deleted) {
            // A statement that has been stepped must be reset before new values can be bound.
            // Reset keeps the old bindings, but every column is bound again for each record, so
            // none carries over.
            sqlite3_reset(insert);
            int column = 1;
            if (deleted) sqlite3_bind_int(insert, column++, is_deleted ? 1 : 0);
            const char *image = f4record();
            for (size_t k = 0; k < sql.fields.size(); ++k, ++column) {
                const int bound = direct.bind(insert, column, *fields[k], image);
                if (bound < 0) db.fail_here("cannot bind a value");
                if (bound == 0) bind(db, insert, column, field_value(table, sql.fields[k], record));
            }
            // The step has to run before d4skip, because text bound by DirectBind still points
            // into the current record's image.
            if (sqlite3_step(insert) != SQLITE_DONE)
                db.fail_here("record " + std::to_string(record) + " cannot be inserted");
            ++written;
        }
        progress.update(record);
        d4select(table.ref);
        rc = d4skip(1);
    }
    // The loop ends on any nonzero code, at the end of the table or on an error. Checking here
    // keeps a failed read from being committed as a shorter table.
    check(rc, "reading the records");
    std::vector<std::string> made;
    // Relies on the indexes having been opened in the order of ntx_paths, so that table.indexes[k]
    // belongs to ntx_paths[k]. A key that SQL cannot take over is only reported on stderr; the
    // export goes on and still succeeds.
    for (size_t k = 0; k < ntx_paths.size(); ++k) {
        std::string why;
        const std::string statement =
            sql_create_index(table, sql, table.indexes[k], ntx_paths[k], why);
        if (statement.empty()) {
            std::fprintf(stderr, "kvdb: %s\n", why.c_str());
            continue;
        }
        db.exec(statement);
        made.push_back(ntx_paths[k]);
    }
    db.commit();
    progress.finish();
    std::printf("exported %lld records of %s into %s as table %s", static_cast<long long>(written),
                table.path.c_str(), args.positional[1].c_str(), sql_identifier(sql.name).c_str());
    for (size_t k = 0; k < made.size(); ++k)
        std::printf("%s%s", k == 0 ? "; indexes " : ", ", made[k].c_str());
    std::printf("\n");
    return kExitOk;
}

}  // namespace kvdb
