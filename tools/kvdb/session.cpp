// The engine side of a kvdb run: the error handler, argument helpers, and
// opening tables and indexes under names the engine keeps exactly.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "file_name.h"
#include "kvdb.h"

namespace kvdb {

namespace fs = std::filesystem;

namespace {

// The engine keeps a table's name in 79 characters and an index's in 63; a
// longer name would be cut, and the memo file or index found by the cut
// name would be another file.
constexpr size_t kTableNameLimit = 79;
constexpr size_t kIndexNameLimit = 63;

int g_reports = 0;
bool g_collecting = false;
std::vector<EngineReport> g_collected;

void on_engine_error(int16_t number, const char *, const char *context, void *) {
    const int system_error = errno;
    ++g_reports;
    if (g_collecting) {
        g_collected.push_back(
            EngineReport{number, context != nullptr ? context : "", system_error});
        return;
    }
    const char *text = number == 0 ? "Undefined." : u4error_text(number);
    std::string where = context != nullptr ? context : "";
    while (!where.empty() && (where.back() == ' ' || where.back() == ':')) where.pop_back();
    std::fflush(stdout);
    if (where.empty())
        std::fprintf(stderr, "kvdb: error %d: %s\n", number, text);
    else
        std::fprintf(stderr, "kvdb: error %d: %s (%s)\n", number, text, where.c_str());
}

std::string upper(std::string text) {
    for (char &c : text) c = static_cast<char>(u4toupper(static_cast<unsigned char>(c)));
    return text;
}

// Characters the engine's name routines give a meaning of their own: a blank
// ends a name when tables and indexes are looked up, a backslash separates
// directories.
void check_name_characters(const std::string &path) {
    if (path.empty()) fail("empty file name");
    for (unsigned char c : path) {
        if (c == ' ' || c == '\\' || c < 0x20 || c == 0x7f)
            fail("'" + path +
                 "': file names with blanks, backslashes or control characters "
                 "cannot be used with the engine");
    }
}

bool same_ignoring_case(const std::string &a, const std::string &b) {
    return a.size() == b.size() && upper(a) == upper(b);
}

// The file that `name` (relative to the working directory, or absolute)
// denotes under the engine's file-name rule.  `ambiguous` tells whether some
// component had no exact match but several others.
std::string resolve(const std::string &name, bool &ambiguous) {
    return kv::text::name_on_disk(name, &ambiguous);
}

bool same_file(const std::string &a, const std::string &b) {
    struct stat x, y;
    if (::stat(a.c_str(), &x) != 0 || ::stat(b.c_str(), &y) != 0) return false;
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

bool exists(const std::string &path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// Refuses a name whose meaning is unclear to the engine: several files that
// differ only in case, or an engine spelling that finds another file than
// the user's spelling.
void check_resolution(const std::string &user_name, const std::string &engine_name) {
    bool user_ambiguous = false, engine_ambiguous = false;
    std::string mine = resolve(user_name, user_ambiguous);
    std::string theirs = resolve(engine_name, engine_ambiguous);
    if (!exists(user_name) && (user_ambiguous || engine_ambiguous))
        fail("'" + user_name + "': several files match this name when case is ignored");
    if (exists(mine) && exists(theirs) && !same_file(mine, theirs))
        fail("'" + user_name + "': the engine would use '" + theirs +
             "', whose name differs only in case; rename one of them");
}

// The final component of a name as the user typed it.
std::string last_component(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file the command reads, found as the engine finds it (in any case);
// `role` names it in a refusal.
struct Input {
    std::string path;  // absolute
    std::string role;
};

// A name the engine uses (relative to the directory entered) as an absolute
// path.
std::string engine_path(const std::string &name) {
    return fs::absolute(fs::path(name)).lexically_normal().string();
}

// True when the two names denote one file: the same device and inode when
// both exist, else the same absolute name when case is ignored.
bool same_target(const std::string &a, const std::string &b) {
    struct stat x, y;
    const bool a_exists = ::stat(a.c_str(), &x) == 0, b_exists = ::stat(b.c_str(), &y) == 0;
    if (a_exists && b_exists) return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
    // A name not yet taken that differs from an input only in case would
    // be found in place of that input by the next command.
    return same_ignoring_case(absolute_path(a), absolute_path(b));
}

// The table file and its memo file: what every command reads besides the
// indexes it names.
std::vector<Input> table_inputs(const Table &table) {
    bool ambiguous = false;
    std::vector<Input> inputs;
    std::string spelling = table.engine_name + (has_extension(table.engine_name) ? "" : ".DBF");
    inputs.push_back({engine_path(resolve(spelling, ambiguous)), "the table"});
    d4select(table.ref);
    if (const char *memo = m4name(table.ref); memo != nullptr && memo[0] != '\0')
        inputs.push_back({engine_path(resolve(memo, ambiguous)), "the table's memo file"});
    return inputs;
}

// The directory kvdb was started in, against which every name the user
// typed is read, also after a command has entered the table's directory.
const fs::path &start_directory() {
    static const fs::path start = fs::current_path();
    return start;
}

void enter_directory(const std::string &dir) {
    start_directory();
    if (::chdir(dir.c_str()) != 0)
        fail("cannot enter the directory '" + dir + "': " + std::strerror(errno));
}

}  // namespace

void fail(std::string message) {
    throw Failure{kExitError, std::move(message)};
}

void usage_error(std::string message) {
    throw Failure{kExitUsage, std::move(message)};
}

std::optional<std::string> Args::value(const std::string &name) const {
    auto found = options.find(name);
    if (found == options.end() || found->second.empty()) return std::nullopt;
    return found->second.back();
}

std::vector<std::string> Args::values(const std::string &name) const {
    auto found = options.find(name);
    return found == options.end() ? std::vector<std::string>{} : found->second;
}

int32_t parse_count(const std::string &text, const char *what, int64_t low, int64_t high) {
    if (text.empty() || text.size() > 12 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        usage_error(std::string(what) + " must be a whole number: '" + text + "'");
    int64_t value = std::stoll(text);
    if (value < low || value > high)
        usage_error(std::string(what) + " must lie from " + std::to_string(low) + " to " +
                    std::to_string(high) + ": '" + text + "'");
    return static_cast<int32_t>(value);
}

void install_error_handler() {
    u4error_set_handler(on_engine_error, nullptr);
}

int engine_reports() {
    return g_reports;
}

void collect_engine_reports(bool on) {
    g_collecting = on;
    if (on) g_collected.clear();
}

const std::vector<EngineReport> &collected_engine_reports() {
    return g_collected;
}

void check(int32_t rc, const std::string &what) {
    static int seen = 0;
    if (rc >= 0) {
        seen = g_reports;
        return;
    }
    if (g_reports > seen) {
        seen = g_reports;
        throw Failure{kExitError, ""};
    }
    if (rc == -2) fail(what + ": locked by another program");
    fail(what + " failed (result " + std::to_string(rc) + ")");
}

bool has_extension(const std::string &name) {
    size_t slash = name.find_last_of('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    return name.find('.', start) != std::string::npos;
}

bool exists_in_any_case(const std::string &name) {
    bool ambiguous = false;
    return exists(resolve(name, ambiguous));
}

std::string spelling_on_disk(const std::string &name) {
    bool ambiguous = false;
    return resolve(name, ambiguous);
}

std::string absolute_path(const std::string &path) {
    if (path.empty() || path == "-") return path;
    fs::path given(path);
    if (given.is_relative()) given = start_directory() / given;
    return given.lexically_normal().string();
}

TableFormat table_format_of(uint8_t version) {
    TableFormat f;
    f.version = version;
    f.memo_extension = ".DBT";
    switch (version) {
        case 0x30:
        case 0x31:
        case 0x32:
            f.foxpro = f.visual_foxpro = true;
            f.name = "Visual FoxPro";
            break;
        case 0xF5:
        case 0xFB:
            f.foxpro = true;
            f.name = "FoxPro";
            break;
        case 0x04:
        case 0x7B:
        case 0x8B:
        case 0xCB:
            f.name = "dBASE IV";
            break;
        default:
            f.name = "dBASE III";
    }
    if (f.foxpro) f.memo_extension = ".FPT";
    return f;
}

std::string memo_file_name(const Table &table) {
    if (!table.memo_path.empty()) return fs::path(table.memo_path).filename().string();
    std::string base = fs::path(table.engine_name).filename().string();
    size_t dot = base.rfind('.');
    if (dot != std::string::npos) base.erase(dot);
    return base + table.format.memo_extension;
}

Table open_table(const std::string &path, bool read_only_use) {
    check_name_characters(path);
    Table table;
    table.path = path;
    fs::path full = fs::path(absolute_path(path));
    table.dir = full.parent_path().string();
    std::string base = full.filename().string();
    if (base.empty()) fail("'" + path + "' names no table file");
    enter_directory(table.dir);
    std::string stored = upper(base) + (has_extension(base) ? "" : ".DBF");
    if (stored.size() > kTableNameLimit)
        fail("'" + base + "': table file names are limited to " + std::to_string(kTableNameLimit) +
             " characters");
    std::string spelling = base + (has_extension(base) ? "" : ".DBF");
    check_resolution(spelling, spelling);
    table.engine_name = base;
    table.ref = d4use(base.c_str());
    check(table.ref, "opening " + path);
    table.format = table_format_of(d4ptr()->header.version);
    table.file = spelling_on_disk(spelling);
    if (table.format.foxpro && !read_only_use) {
        char version[8];
        std::snprintf(version, sizeof version, "0x%02X", table.format.version);
        fail(path + " is a " + table.format.name + " table (version " + version +
             "); kvdb reads tables of the FoxPro family (info, dump, memo get, export) but "
             "does not change or index them");
    }
    {
        std::string memo_base = spelling;
        size_t dot = memo_base.rfind('.');
        if (dot != std::string::npos) memo_base.erase(dot);
        bool ambiguous = false;
        std::string found = resolve(memo_base + table.format.memo_extension, ambiguous);
        if (exists(found)) table.memo_path = found;
    }
    choose_table_code_page(spelling);
    return table;
}

std::string index_engine_name(const Table &table, const std::string &path, bool for_create) {
    check_name_characters(path);
    fs::path full = fs::path(absolute_path(path));
    fs::path relative = full.lexically_relative(fs::path(table.dir));
    std::string name = full.string();
    if (!relative.empty() && relative.string().size() < name.size()) name = relative.string();
    std::string stored = upper(name) + (has_extension(name) ? "" : ".NTX");
    if (stored.size() > kIndexNameLimit)
        fail("'" + path + "': index file names are limited to " + std::to_string(kIndexNameLimit) +
             " characters relative to the table's directory; move the index beside the "
             "table");
    std::string spelling = name + (has_extension(name) ? "" : ".NTX");
    (void)for_create;  // a new file takes the spelling given, as any file is found in any
    check_resolution(spelling, stored);
    return name;
}

void check_output_name(const std::string &path) {
    const std::string base = last_component(path);
    if (base.empty() || base[0] == '.')
        fail("'" + path + "' names no file: the name before the extension is empty");
}

void refuse_table_files(const Table &table, const std::string &path, const char *what) {
    bool ambiguous = false;
    const std::string name = index_engine_name(table, path, false);
    const std::string spelling = name + (has_extension(name) ? "" : ".NTX");
    const std::string file = engine_path(resolve(spelling, ambiguous));
    for (const Input &input : table_inputs(table))
        if (same_target(file, input.path)) fail("'" + path + "' is " + input.role + "; " + what);
}

void refuse_output_over_inputs(const Table &table, const std::string &output,
                               const std::vector<std::string> &index_paths) {
    bool ambiguous = false;
    const std::string file = engine_path(resolve(absolute_path(output), ambiguous));
    for (const Input &input : table_inputs(table))
        if (same_target(file, input.path))
            fail("'" + output + "' is " + input.role +
                 "; the output is never written over a "
                 "file the command reads");
    for (const std::string &path : index_paths) {
        const std::string name = index_engine_name(table, path, false);
        const std::string spelling = name + (has_extension(name) ? "" : ".NTX");
        if (same_target(file, engine_path(resolve(spelling, ambiguous))))
            fail("'" + output + "' is the index " + path +
                 "; the output is never written over a file the command reads");
    }
}

int16_t open_index(Table &table, const std::string &path) {
    refuse_table_files(table, path, "it cannot be used as an index");
    std::string name = index_engine_name(table, path, false);
    d4select(table.ref);
    int16_t index = i4open(name.c_str());
    check(index, "opening " + path);
    if (std::find(table.indexes.begin(), table.indexes.end(), index) == table.indexes.end())
        table.indexes.push_back(index);
    return index;
}

std::string prepare_create(const std::string &path, bool replace) {
    check_name_characters(path);
    check_output_name(path);
    fs::path full = fs::path(absolute_path(path));
    std::string base = full.filename().string();
    if (base.empty()) fail("'" + path + "' names no table file");
    enter_directory(full.parent_path().string());
    std::string stored = upper(base) + (has_extension(base) ? "" : ".DBF");
    if (stored.size() > kTableNameLimit)
        fail("'" + base + "': table file names are limited to " + std::to_string(kTableNameLimit) +
             " characters");
    // The engine creates the file under the name as given, or reuses a file
    // whose name differs only in case.
    bool ambiguous = false;
    std::string found = resolve(stored, ambiguous);
    if (ambiguous) fail("'" + path + "': several files match this name when case is ignored");
    if (!replace && exists(found))
        fail("'" + path + "' exists as '" + found + "'; give --replace to replace it");
    choose_table_code_page("");
    return base;
}

void close_all() {
    if (d4select(-1) < 0) return;
    // Closing waits for the append lock to stamp the header.  Without
    // waiting, a table that another program holds locked is left as it is:
    // nothing of this run waits in it, and leaving ends its locks.
    if (d4lock_wait(-1) == 0 && d4lock(0, 0) == -2) {
        std::fprintf(stderr,
                     "kvdb: %s is locked by another program; its header is left as "
                     "it was\n",
                     d4name());
        return;
    }
    int16_t rc = d4close_all();
    check(rc, "closing the table");
}

OddFlags odd_deletion_flags(const Table &table) {
    OddFlags found;
    d4select(table.ref);
    const D4TABLE *t = d4ptr();
    const int32_t count = d4reccount();
    check(count, "counting the records");
    bool ambiguous = false;
    std::string spelling = table.engine_name + (has_extension(table.engine_name) ? "" : ".DBF");
    std::ifstream in(resolve(spelling, ambiguous), std::ios::binary);
    if (!in) fail("cannot read '" + table.path + "': " + std::strerror(errno));
    const size_t width = static_cast<size_t>(t->record_width);
    std::vector<char> block(width * 4096);
    in.seekg(t->header.header_length);
    for (int32_t record = 1; record <= count;) {
        const int32_t want = std::min<int32_t>(4096, count - record + 1);
        in.read(block.data(), static_cast<std::streamsize>(width * static_cast<size_t>(want)));
        const int32_t got = static_cast<int32_t>(static_cast<size_t>(in.gcount()) / width);
        for (int32_t i = 0; i < got; ++i) {
            const char flag = block[width * static_cast<size_t>(i)];
            if (flag == ' ' || flag == '*') continue;
            if (found.count++ < 10) found.first.push_back(record + i);
        }
        if (got < want) break;
        record += got;
    }
    return found;
}

std::string odd_flags_words(const OddFlags &odd) {
    std::string list;
    for (int32_t record : odd.first) list += (list.empty() ? "" : ", ") + std::to_string(record);
    if (odd.count > static_cast<int64_t>(odd.first.size())) list += ", ...";
    return std::to_string(odd.count) + " record" + (odd.count == 1 ? "" : "s") +
           " with a deletion flag that is neither blank nor * (read as live): " + list;
}

std::string deleted_column_name(const Table &table) {
    d4select(table.ref);
    auto taken = [](const std::string &name) { return field_named(name) >= 0; };
    std::string name = "_DELETED";
    for (int n = 1; taken(name); ++n) name = "_DELETED_" + std::to_string(n);
    static bool told = false;
    if (name != "_DELETED" && !told) {
        told = true;
        std::fflush(stdout);
        std::fprintf(stderr,
                     "kvdb: the table has a field _DELETED; the deletion mark is in the column "
                     "%s\n",
                     name.c_str());
    }
    return name;
}

Filter::Filter(const std::string &text) {
    const std::string bytes = expression_bytes(text, "the filter");
    check(e4parse(bytes.c_str(), &compiled_), "parsing the filter");
    if (e4type() != 'L')
        fail(std::string("the filter must be a logical expression; its type is '") + e4type() +
             "'");
}

Filter::~Filter() {
    if (compiled_ != nullptr) h4free_memory(compiled_);
}

bool Filter::matches() const {
    char *result = e4vary(compiled_);
    check(result ? 0 : -1, "evaluating the filter");
    int16_t logical;
    std::memcpy(&logical, result, sizeof logical);
    return logical != 0;
}

// The record number of the command line, checked against the current table.
int32_t existing_record(int32_t record) {
    const int32_t count = d4reccount();
    check(count, "counting the records");
    if (record > count)
        fail("record " + std::to_string(record) + " does not exist; the table has " +
             std::to_string(count) + " records");
    return record;
}

}  // namespace kvdb
