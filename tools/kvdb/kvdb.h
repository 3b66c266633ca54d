// kvdb: the command-line tool over kvengine.  The pieces the subcommands
// share: parsed arguments, failures with their exit status, the open table.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvengine.h"

namespace kvdb {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitError = 1;  // an engine error or bad input
constexpr int kExitUsage = 2;  // wrong usage of the command line

// Longest memo text kvdb stores: the memo reader returns at most 32,766
// characters, so a longer text would not come back whole.
constexpr int32_t kMemoLimit = 32766;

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
struct Table {
    std::string path;  // as given
    std::string dir;   // absolute directory of the table
    std::string engine_name;
    int16_t ref = -1;
    std::vector<int16_t> indexes;  // in the order given
};

std::string absolute_path(const std::string &path);
// True when the file exists under this name or one that differs in case.
bool exists_in_any_case(const std::string &name);
// The file the engine opens for `name`: the exact spelling, else the one
// that differs only in case.
std::string spelling_on_disk(const std::string &name);
// Opens the table for shared use (options: --no-wait already applied).
Table open_table(const std::string &path);
// The name under which the engine should open or create an index file that
// the user named by `path`, checked against the engine's limits.
std::string index_engine_name(const Table &table, const std::string &path, bool for_create);
int16_t open_index(Table &table, const std::string &path);
// The name under which d4create makes a new table; switches to its directory.
std::string prepare_create(const std::string &path, bool replace);
void close_all();

// ---- field values ---------------------------------------------------------

// The current table's field of exactly this name (any case), or -1; unlike
// f4ref it reports nothing and matches no shortened or longer name.
F4REF field_named(const std::string &name);
// Whole content of a field of the current record (f4str stops at 256).
std::string field_text(F4REF ref);
std::string trim_right(std::string_view text);
std::string trim(std::string_view text);
// Memo text of the current table's record; "" without a memo.
std::string memo_text(F4REF ref, int32_t record);

// The stored form of a value typed by the user for a field: exactly the
// field's width, or std::nullopt with the reason in `error`.
std::optional<std::string> stored_form(const D4FIELD &field, std::string_view value,
                                       std::string &error);
// The stored logical letter of a value ("" for bad input).
std::string logical_letter(std::string_view value);
// Checks a memo text; "" when it can be stored.
std::string memo_problem(std::string_view text);

// ---- CSV ------------------------------------------------------------------

// Reads RFC 4180 records from a text held in memory.
class CsvReader {
  public:
    explicit CsvReader(std::string_view text) : text_(text) {}
    // The next record; false at the end.  Fails with the line number on a
    // malformed record.
    bool next(std::vector<std::string> &fields);
    int64_t line() const { return record_line_; }  // first line of the last record
    size_t position() const { return at_; }

  private:
    std::string_view text_;
    size_t at_ = 0;
    int64_t line_ = 1;
    int64_t record_line_ = 0;
};
std::string csv_field(std::string_view text);  // quoted when it must be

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

// Prints the current record (dump formats "table" and a list of fields).
void print_record_fields(const Table &table);

}  // namespace kvdb
