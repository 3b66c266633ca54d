// The subcommands over whole files: index, reindex and check of indexes, and
// pack and zap, which rewrite the table and rebuild the indexes they name.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "kvdb.h"

namespace kvdb {

namespace {

// The header of an index file holds 255 characters of key expression; a
// longer one would be cut to another expression.
constexpr size_t kExpressionLimit = 255;
// Longest key that leaves room for two keys in a 1,024-byte page.
constexpr int16_t kKeyLimit = 330;

std::string check_words(int32_t rc) {
    if (rc > 0) return "record " + std::to_string(rc) + " has no key in the index";
    switch (rc) {
        case 0:
            return "ok: every record has its key, in order";
        case -1:
            return "failed: a read, a lock or a step through the index failed";
        case -2:
            return "failed: no memory for the check, or another program holds a lock";
        case -3:
            return "damaged: a key names a record that does not exist";
        case -4:
            return "damaged: a record is indexed twice";
        case -5:
            return "damaged: a key differs from its record's key";
        case -6:
            return "damaged: the keys are out of order";
        default:
            return "failed (result " + std::to_string(rc) + ")";
    }
}

// Opens the indexes and, on a terminal, routes their builds through the
// progress bar.  Returns the labels in build order.
std::vector<std::string> open_indexes(Table &table, const std::vector<std::string> &paths,
                                      bool progress) {
    std::vector<std::string> labels;
    for (const std::string &path : paths) {
        int16_t index = open_index(table, path);
        if (progress) {
            d4select(table.ref);
            i4select(index);
            i4filter(progress_filter);
        }
    }
    d4select(table.ref);
    i4select(-1);
    // The table rebuilds its indexes newest first through its index list.
    for (size_t k = table.indexes.size(); k > 0; --k)
        labels.push_back("rebuild " + std::string(i4name(table.indexes[k - 1])));
    return labels;
}

// The index file name with the default extension.
std::string spelling_of(const std::string &name) {
    size_t slash = name.find_last_of('/');
    bool extension =
        name.find('.', slash == std::string::npos ? 0 : slash + 1) != std::string::npos;
    return extension ? name : name + ".NTX";
}

// Refuses a key the index file could not hold, before a file is touched:
// a logical key (an index of it cannot be opened) or a key whose length
// leaves fewer than two keys a page.
void check_key_expression(const std::string &expression) {
    char *compiled = nullptr;
    check(e4parse(expression.c_str(), &compiled), "parsing the key expression");
    d4blank();
    char *key = e4string(compiled);
    const char type = e4type();
    const int16_t length = e4length();
    h4free_memory(compiled);
    check(key ? 0 : -1, "evaluating the key expression");
    if (type == 'L') fail("the key expression is logical; an index needs a text, number or date");
    if (length < 1 || length > kKeyLimit)
        fail("the key is " + std::to_string(length) + " characters long; an index takes 1 to " +
             std::to_string(kKeyLimit));
}

// After a pack or zap that failed: an index cut to nothing was discarded by
// the engine because its rebuild failed, so that it answers with no wrong
// record.  Says which and how to make it again.
void report_discarded(const Table &table, const std::vector<std::string> &paths) {
    for (const std::string &path : paths) {
        std::error_code ec;
        const std::string file =
            spelling_on_disk(spelling_of(index_engine_name(table, path, false)));
        if (std::filesystem::exists(file, ec) && std::filesystem::file_size(file, ec) == 0)
            std::fprintf(stderr,
                         "kvdb: %s could not be rebuilt and was emptied, so that it gives no "
                         "wrong records; build it again with 'kvdb index %s %s EXPR "
                         "--replace'\n",
                         path.c_str(), table.path.c_str(), path.c_str());
    }
}

}  // namespace

int cmd_index(const Args &args) {
    check_output_name(args.positional[1]);
    Table table = open_table(args.positional[0]);
    // The key's literals are compared with the table's bytes, so the
    // expression goes to the engine (and into the index file) in the
    // table's code page.
    const std::string expression = expression_bytes(args.positional[2], "the key expression");
    if (expression.size() > kExpressionLimit)
        fail("the key expression is longer than the " + std::to_string(kExpressionLimit) +
             " characters an index file holds");
    refuse_table_files(table, args.positional[1],
                       "an index is never written over a file the command reads");
    std::string name = index_engine_name(table, args.positional[1], true);
    const bool replace = args.has("replace");
    if (!replace) {
        if (exists_in_any_case(spelling_of(name)))
            fail("'" + args.positional[1] + "' exists; give --replace to replace it");
    }
    d4select(table.ref);
    const int32_t records = d4reccount();
    check(records, "counting the records");
    check_key_expression(expression);
    int16_t index;
    if (Progress::enabled()) {
        Progress progress("index", records);
        progress_attach(&progress, {"index"}, records);
        index = i4index_filter(name.c_str(), expression.c_str(), args.has("unique") ? 1 : 0,
                               replace ? 0 : 1, progress_filter);
        progress_attach(nullptr, {}, 0);
    } else {
        index =
            i4index(name.c_str(), expression.c_str(), args.has("unique") ? 1 : 0, replace ? 0 : 1);
    }
    check(index, "building " + args.positional[1]);
    table.indexes.push_back(index);
    std::printf("built %s over %s: %d records, key type %c\n", args.positional[1].c_str(),
                as_utf8(INDEXEXPRESS(index)).c_str(), records, i4type(index));
    return kExitOk;
}

int cmd_reindex(const Args &args) {
    Table table = open_table(args.positional[0]);
    const std::vector<std::string> paths(args.positional.begin() + 1, args.positional.end());
    const bool progress_on = Progress::enabled();
    open_indexes(table, paths, progress_on);
    d4select(table.ref);
    const int32_t records = d4reccount();
    check(records, "counting the records");
    Progress progress("reindex " + paths[0], records);
    for (size_t k = 0; k < table.indexes.size(); ++k) {
        if (k > 0) progress.relabel("reindex " + paths[k], records);
        progress_attach(progress_on ? &progress : nullptr, {"reindex " + paths[k]}, records);
        d4select(table.ref);
        check(i4reindex(table.indexes[k]), "rebuilding " + paths[k]);
    }
    progress_attach(nullptr, {}, 0);
    progress.finish();
    std::printf("rebuilt %zu index%s over %d records\n", table.indexes.size(),
                table.indexes.size() == 1 ? "" : "es", records);
    return kExitOk;
}

namespace {

// Whether the index file keeps each key once (read from its header: the
// signature 262 or the unique flag at byte 278).
bool unique_index(const Table &table, const std::string &path) {
    std::filesystem::path file =
        spelling_on_disk(spelling_of(index_engine_name(table, path, false)));
    if (file.is_relative()) file = std::filesystem::path(table.dir) / file;
    std::ifstream in(file, std::ios::binary);
    unsigned char header[280] = {};
    if (!in.read(reinterpret_cast<char *>(header), sizeof header)) return false;
    const int signature = header[0] | header[1] << 8;
    return signature == 262 || (header[278] | header[279] << 8) != 0;
}

// A unique index holds one item per distinct key, so a record whose key
// another record holds has no item of its own.  From `first`, the first
// record without an item, every record's key must be in the index; the
// result is the first record whose key is not (or 0), or -1.  The items
// themselves were checked by i4check already.
int32_t check_unique_rest(const Table &table, int16_t index, int32_t first) {
    d4select(table.ref);
    const int32_t count = d4reccount();
    if (count < 0) return -1;
    for (int32_t record = first; record <= count; ++record) {
        if (d4go(record) < 0) return -1;
        const char *computed = i4eval(index);
        if (computed == nullptr) return -1;
        const std::string key(computed);
        const int16_t found = i4seek(index, key.c_str());
        if (found < 0) return -1;
        if (found != 0) return record;
    }
    return 0;
}

}  // namespace

int cmd_check(const Args &args) {
    if (args.positional.size() == 1) return cmd_lint(args);
    Table table = open_table(args.positional[0]);
    int status = kExitOk;
    const OddFlags odd = odd_deletion_flags(table);
    if (odd.count > 0) {
        std::printf("%s: %s\n", table.path.c_str(), odd_flags_words(odd).c_str());
        status = kExitError;
    }
    for (size_t k = 1; k < args.positional.size(); ++k) {
        int16_t index = open_index(table, args.positional[k]);
        d4select(table.ref);
        const int reports = engine_reports();
        int32_t rc = i4check(index);
        if (rc > 0 && unique_index(table, args.positional[k]))
            rc = check_unique_rest(table, index, rc);
        if (rc == -1 && engine_reports() > reports) throw Failure{kExitError, ""};
        std::printf("%s: %s\n", args.positional[k].c_str(), check_words(rc).c_str());
        if (rc != 0) status = kExitError;
    }
    return status;
}

int cmd_pack(const Args &args) {
    Table table = open_table(args.positional[0]);
    const std::vector<std::string> paths(args.positional.begin() + 1, args.positional.end());
    const bool progress_on = Progress::enabled();
    std::vector<std::string> labels = open_indexes(table, paths, progress_on);
    d4select(table.ref);
    const int32_t before = d4reccount();
    check(before, "counting the records");
    {
        Progress progress("pack", before);
        progress_attach(progress_on ? &progress : nullptr, labels, before);
        d4select(table.ref);
        const int16_t rc = d4pack();
        progress_attach(nullptr, {}, 0);
        if (rc < 0) report_discarded(table, paths);
        check(rc, "packing " + table.path);
    }
    d4select(table.ref);
    const int32_t after = d4reccount();
    std::printf("packed %s: %d records kept, %d removed\n", table.path.c_str(), after,
                before - after);
    return kExitOk;
}

int cmd_zap(const Args &args) {
    int32_t first = parse_count(args.positional[1], "FIRST", 1, INT32_MAX);
    int32_t last = parse_count(args.positional[2], "LAST", 1, INT32_MAX);
    if (first > last) usage_error("FIRST must not be above LAST");
    Table table = open_table(args.positional[0]);
    existing_record(last);
    const std::vector<std::string> paths(args.positional.begin() + 3, args.positional.end());
    open_indexes(table, paths, false);
    d4select(table.ref);
    const int16_t rc = d4zap(first, last);
    if (rc < 0) report_discarded(table, paths);
    check(rc, "removing records");
    std::printf("removed records %d to %d of %s\n", first, last, table.path.c_str());
    return kExitOk;
}

}  // namespace kvdb
