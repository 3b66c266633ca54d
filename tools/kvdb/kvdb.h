// kvdb: the command-line tool over kvengine.  The pieces the subcommands
// share: parsed arguments, failures with their exit status, the open table.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code_page.h"
#include "field_values.h"
#include "value_text.h"
#include "kvengine.h"

namespace kvdb {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitError = 1;  // an engine error or bad input
constexpr int kExitUsage = 2;  // wrong usage of the command line

using kv::sql::kMemoLimit;

// A failure that ends the command.  An empty message means the engine has
// already reported it on standard error.
struct Failure {
    int status;
    std::string message;
};
[[noreturn]] void fail(std::string message);         // status 1
[[noreturn]] void usage_error(std::string message);  // status 2

// The command line after the subcommand: positional arguments and options.
struct Args {
    std::string command;
    std::vector<std::string> positional;
    std::map<std::string, std::vector<std::string>> options;  // name without "--"

    bool has(const std::string &name) const { return options.count(name) != 0; }
    std::optional<std::string> value(const std::string &name) const;
    std::vector<std::string> values(const std::string &name) const;
};

// Parses a whole decimal number in [low, high]; usage error naming `what`.
int32_t parse_count(const std::string &text, const char *what, int64_t low, int64_t high);

// ---- engine errors -------------------------------------------------------

// Installs the error handler that prints "kvdb: error NNN: text" on
// standard error and counts the reports.
void install_error_handler();
int engine_reports();  // reports printed so far
// An engine report held back instead of printed, with the system's error
// number at the time of the report.
struct EngineReport {
    int number;
    std::string context;
    int system_error;
};
// While collecting, reports are kept (and counted) rather than printed, so
// that a command can tell the user once what went wrong.
void collect_engine_reports(bool on);
const std::vector<EngineReport> &collected_engine_reports();
// Fails when rc is negative: with the engine's report already printed, or
// with a message of kvdb's own (lock conflicts are not reported by the
// engine).
void check(int32_t rc, const std::string &what);
// The record number of the command line; fails when the current table has
// no such record.
int32_t existing_record(int32_t record);

// ---- the open table ------------------------------------------------------

// The table of a command, opened shared, with the indexes the command names.
// The process works in the table's directory from the open on, so that the
// engine's file names (kept to 79 and 63 characters) stay short and exact;
// make other paths absolute before opening.
// The file layout of a table, from its version byte.  kvdb writes only the
// dBASE family; tables of the FoxPro family are read (info, dump, memo get,
// export) and refused by every command that would write or index them.
struct TableFormat {
    uint8_t version = 0;
    bool foxpro = false;
    bool visual_foxpro = false;  // binary memo numbers, field types I, Y, T, B
    std::string name;            // "dBASE III", "Visual FoxPro", ...
    std::string memo_extension;  // ".DBT" or ".FPT"
};
TableFormat table_format_of(uint8_t version);

struct Table {
    std::string path;  // as given
    std::string dir;   // absolute directory of the table
    std::string engine_name;
    int16_t ref = -1;
    std::vector<int16_t> indexes;  // in the order given
    TableFormat format;
    std::string file;       // the table file as found, relative to dir
    std::string memo_path;  // the memo file as found beside the table ("" if none)
};

// A name the user typed, read against the directory kvdb was started in (the
// commands enter the table's directory), as an absolute path.
std::string absolute_path(const std::string &path);
// True when the file exists under this name or one that differs in case.
bool exists_in_any_case(const std::string &name);
// The file the engine opens for `name`: the exact spelling, else the one
// that differs only in case.
std::string spelling_on_disk(const std::string &name);
bool has_extension(const std::string &name);
// Opens the table for shared use (options: --no-wait already applied).
// A table of the FoxPro family is refused unless `read_only_use` is set.
Table open_table(const std::string &path, bool read_only_use = false);
// The table's memo file as the user would name it, with its real extension.
std::string memo_file_name(const Table &table);
// The name under which the engine should open or create an index file that
// the user named by `path`, checked against the engine's limits.
std::string index_engine_name(const Table &table, const std::string &path, bool for_create);
int16_t open_index(Table &table, const std::string &path);
// Refuses an output name whose final component is empty or has nothing
// before its extension ("..", ".NTX", "dir/").
void check_output_name(const std::string &path);
// Refuses `path` (an index name of the command) when it is the table file or
// its memo file; `what` ends the message.
void refuse_table_files(const Table &table, const std::string &path, const char *what);
// Refuses an output file that is the table, its memo file or one of the
// indexes the command names.
void refuse_output_over_inputs(const Table &table, const std::string &output,
                               const std::vector<std::string> &index_paths);
// Records whose deletion flag is neither blank nor "*": the engine reads
// them as live.  The count and the first ten record numbers.
struct OddFlags {
    int64_t count = 0;
    std::vector<int32_t> first;
};
OddFlags odd_deletion_flags(const Table &table);
std::string odd_flags_words(const OddFlags &odd);
// The name under which d4create makes a new table; switches to its directory.
std::string prepare_create(const std::string &path, bool replace);
void close_all();

// ---- code pages -----------------------------------------------------------

// The code page given with --encoding ("" for none); checked by main.
void set_encoding_option(const std::string &name);
// The code page of the open table (set by open_table and prepare_create)
// and where it came from.
const kv::text::CodePage &table_text();
const kv::text::TableCodePage &table_code_page();
void choose_table_code_page(const std::string &dbf_path);
// Stored bytes as UTF-8.
std::string as_utf8(std::string_view stored);
// UTF-8 as the table's bytes; fails naming `where` and the character.
std::string from_utf8_or_fail(std::string_view utf8, const std::string &where);
// An expression from the command line in the table's code page (the one
// conversion of kv::text::expression_for_table); fails naming `where` and
// the character the code page cannot hold.
std::string expression_bytes(std::string_view utf8, const std::string &where);
// Words for where the code page came from: "language driver 0x02", ...
std::string code_page_origin();

// A logical expression over the current table's record, compiled once and
// evaluated on the record image at hand.
class Filter {
  public:
    // Compiles `text` for the current table; fails on a parse error or an
    // expression that is not logical.
    explicit Filter(const std::string &text);
    ~Filter();
    Filter(const Filter &) = delete;
    Filter &operator=(const Filter &) = delete;
    bool matches() const;  // of the current record

  private:
    char *compiled_ = nullptr;
};

// ---- field values ---------------------------------------------------------

// The current table's field of exactly this name (any case), or -1; unlike
// f4ref it reports nothing and matches no shortened or longer name.
F4REF field_named(const std::string &name);
// Whole content of a field of the current record (f4str stops at 256).
std::string field_text(F4REF ref);
using kv::sql::trim;
using kv::sql::trim_right;
// Memo text of the current table's record; "" without a memo.
std::string memo_text(F4REF ref, int32_t record);

// The stored form of a value typed by the user for a field: exactly the
// field's width, or std::nullopt with the reason in `error`.
std::optional<std::string> stored_form(const D4FIELD &field, std::string_view value,
                                       std::string &error);
using kv::sql::logical_letter;
using kv::sql::memo_problem;
// True when the table's memo file holds block-header entries (a length in
// front of the text) rather than texts that end with 0x1A (m4layout).
bool memo_block_headers(const Table &table);
// Stores the memo text (in the table's code page already) in the layout of
// the memo file at hand and writes the record; the engine's result.
int16_t write_memo(const Table &table, F4REF ref, int32_t record, const std::string &text);

// A field value as the outputs see it (field_values.h).
using kv::sql::Value;
// The value of a field of the current record (`record` for memos).
Value field_value(const Table &table, F4REF ref, int32_t record);
// The value of stored field text of a dBASE-family field (not memos).
Value stored_value(const D4FIELD &field, std::string_view stored);
// The SQL type of a field's column.
std::string sql_type(const Table &table, const D4FIELD &field);
// An SQL identifier in double quotes, inner quotes doubled.
std::string sql_identifier(std::string_view name);
// A value as an SQL literal: NULL, a number, 'text' with quotes doubled,
// DATE 'CCYY-MM-DD', TRUE or FALSE.
std::string sql_literal(const Value &value);
using kv::sql::iso_date;

// ---- SQL ------------------------------------------------------------------

// The columns of a table in SQL: the fields in order, and with
// `deleted_column` a BOOLEAN "_DELETED" first.
struct SqlTable {
    std::string name;
    std::vector<F4REF> fields;
    bool deleted_column = false;
    std::string deleted_name = "_DELETED";  // the column's name (deleted_column_name)
};
// The column that --deleted adds for the deletion mark: "_DELETED", or
// "_DELETED_1" (then _2, ...) when the table has a field of that name, which
// is then told on standard error (once a run).
std::string deleted_column_name(const Table &table);
// The default SQL table name: the table file's base name.
std::string sql_table_name(const Table &table);
std::string sql_create_table(const Table &table, const SqlTable &sql);
// INSERT of the current record (`record` for memos).
std::string sql_insert(const Table &table, const SqlTable &sql, int32_t record, bool deleted);
// CREATE INDEX for an open index whose key is a field of the columns or
// UPPER of one; "" with the reason in `why` for any other key.
std::string sql_create_index(const Table &table, const SqlTable &sql, int16_t index,
                             const std::string &ntx_path, std::string &why);

// ---- CSV ------------------------------------------------------------------

// Reads RFC 4180 records from a text held in memory or streamed from a
// file descriptor; a stream holds one chunk and the record being read.
class CsvReader {
  public:
    // A UTF-8 byte-order mark at the start is skipped.
    explicit CsvReader(std::string_view text) : text_(text), at_(skip_byte_order_mark(text)) {}
    // Reads from the descriptor (not closed here); `name` names it in
    // messages about read failures.
    CsvReader(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    // The next record; false at the end.  Fails with the line number on a
    // malformed record.
    bool next(std::vector<std::string> &fields);
    int64_t line() const { return record_line_; }  // first line of the last record
    int64_t position() const { return dropped_ + static_cast<int64_t>(at_); }  // bytes read

    static size_t skip_byte_order_mark(std::string_view text);

  private:
    bool have(size_t at);  // true when the byte at `at` is there (reads on)
    std::string_view text_;
    std::string buffer_;  // of a stream: text_ views it
    int fd_ = -1;
    std::string name_;
    bool ended_ = false;
    int64_t dropped_ = 0;  // bytes of the stream dropped before text_
    size_t record_start_ = 0;
    bool started_ = false;  // a stream's byte-order mark has been looked for
    size_t at_ = 0;
    int64_t line_ = 1;
    int64_t record_line_ = 0;
};
using kv::sql::csv_field;  // quoted when it must be
// The longest record a stream may hold (64 MB): a longer one is refused with
// its line number.
extern const size_t kCsvRecordLimit;

// ---- progress -------------------------------------------------------------

// A progress bar on standard error, drawn only when standard error is a
// terminal.
class Progress {
  public:
    Progress(std::string label, int64_t total);
    ~Progress();
    void update(int64_t done);
    void relabel(std::string label, int64_t total);
    void finish();
    const std::string &label() const { return label_; }
    static bool enabled();

  private:
    void draw(bool force);
    std::string label_;
    int64_t total_;
    int64_t done_ = 0;
    int last_permille_ = -1;
    bool active_;
};
// An index filter routine that indexes every record and moves the current
// progress bar by the record number the build is at.  Use only with
// progress_attach().
int16_t progress_filter(void);
void progress_attach(Progress *progress, const std::vector<std::string> &labels, int64_t records);

// ---- subcommands ----------------------------------------------------------

int cmd_info(const Args &args);
int cmd_dump(const Args &args);
int cmd_seek(const Args &args);
int cmd_eval(const Args &args);
int cmd_memo_get(const Args &args);
int cmd_stats(const Args &args);
int cmd_create(const Args &args);
int cmd_import(const Args &args);
int cmd_delete(const Args &args);
int cmd_recall(const Args &args);
int cmd_memo_set(const Args &args);
int cmd_index(const Args &args);
int cmd_reindex(const Args &args);
int cmd_check(const Args &args);
int cmd_pack(const Args &args);
int cmd_zap(const Args &args);
int cmd_repair(const Args &args);
int cmd_export(const Args &args);
int cmd_encoding(const Args &args);
int cmd_lint(const Args &args);  // check without indexes
int cmd_salvage(const Args &args);
int cmd_migrate(const Args &args);
int cmd_sql(const Args &args);

// Output formats shared by dump and sql: a JSON string of UTF-8 text, and a
// cell of the table format (aligned by terminal columns).
using kv::sql::json_string;
std::string cell(std::string text, size_t width, bool right);
int cmd_recode(const Args &args);

// Prints the current record (dump formats "table" and a list of fields).
void print_record_fields(const Table &table);

}  // namespace kvdb
