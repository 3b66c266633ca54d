// The subcommands that change records: create, import, delete, recall and
// memo set.  An import streams its rows and is undone as a whole when any
// row or write fails.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>

#include "file_name.h"
#include "kvdb.h"

namespace kvdb {

namespace {

// Whole contents of a file ("-": standard input).
std::string read_file(const std::string &path) {
    std::ostringstream out;
    if (path == "-") {
        out << std::cin.rdbuf();
        if (std::cin.bad()) fail("reading standard input failed");
        return out.str();
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot open '" + path + "': " + std::strerror(errno));
    out << in.rdbuf();
    if (in.bad()) fail("reading '" + path + "' failed");
    return out.str();
}

D4FIELD parse_field_spec(const std::string &spec) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t colon = spec.find(':', start);
        parts.push_back(spec.substr(start, colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    auto bad = [&](const std::string &why) { usage_error("field '" + spec + "': " + why); };
    if (parts.size() < 2 || parts.size() > 4) bad("give NAME:TYPE[:WIDTH[:DEC]]");
    D4FIELD f{};
    const std::string &name = parts[0];
    if (name.empty() || name.size() > 10) bad("a name has 1 to 10 characters");
    if (!std::isalpha(static_cast<unsigned char>(name[0]))) bad("a name starts with a letter");
    for (size_t k = 0; k < name.size(); ++k) {
        unsigned char c = static_cast<unsigned char>(name[k]);
        if (!(std::isalnum(c) && c < 0x80) && c != '_')
            bad("a name holds only letters, digits and _");
        f.name[k] = static_cast<char>(std::toupper(c));
    }
    if (parts[1].size() != 1) bad("the type is one of C, N, F, D, L, M");
    f.type = static_cast<char>(std::toupper(static_cast<unsigned char>(parts[1][0])));
    if (std::strchr("CNFDLM", f.type) == nullptr) bad("the type is one of C, N, F, D, L, M");
    const int fixed = f.type == 'D' ? 8 : f.type == 'L' ? 1 : f.type == 'M' ? 10 : 0;
    if (parts.size() >= 3) {
        const int32_t high = f.type == 'C' ? 32766 : f.type == 'N' || f.type == 'F' ? 19 : 99;
        f.width = static_cast<int16_t>(parse_count(parts[2], "the width", 1, high));
        if (fixed && f.width != fixed)
            bad(std::string("a field of type ") + f.type + " has the width " +
                std::to_string(fixed));
    } else if (fixed) {
        f.width = static_cast<int16_t>(fixed);
    } else {
        bad(std::string("a field of type ") + f.type + " needs a width");
    }
    if (parts.size() == 4) {
        if (f.type != 'N' && f.type != 'F') bad("only numeric fields have decimals");
        const int32_t high = f.width <= 2 ? 0 : f.width - 2;
        f.decimals = static_cast<int16_t>(parse_count(parts[3], "the decimals", 0, high));
    }
    return f;
}

}  // namespace

// A memo file already beside a new table is kept as the table's own (the
// engine's keep-existing create), so it must be one: a memo header of at
// least 24 bytes whose name is this table's or empty.  Anything else is
// refused, naming it, unless --replace.
void refuse_stray_memo_file(const std::string &table_name) {
    const size_t dot = table_name.find_last_of('.');
    const std::string base =
        dot == std::string::npos || table_name.find('/', dot) != std::string::npos
            ? table_name
            : table_name.substr(0, dot);
    const std::string memo = kv::text::name_on_disk(base + ".DBT");
    const int fd = ::open(memo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    unsigned char header[24] = {};
    const ssize_t got = ::pread(fd, header, sizeof header, 0);
    ::close(fd);
    std::string stored(reinterpret_cast<const char *>(header + 8), 8);
    stored = stored.substr(0, stored.find('\0'));
    std::string wanted = std::filesystem::path(base).filename().string().substr(0, 8);
    for (char &c : stored) c = static_cast<char>(u4toupper(static_cast<unsigned char>(c)));
    for (char &c : wanted) c = static_cast<char>(u4toupper(static_cast<unsigned char>(c)));
    std::string why;
    if (got < static_cast<ssize_t>(sizeof header))
        why = "is too short (" + std::to_string(std::max<ssize_t>(got, 0)) +
              " bytes) to be a memo file";
    else if (!stored.empty() && stored != wanted)
        why = "is the memo file of another table (its header names " + stored + ")";
    if (!why.empty())
        fail("'" + std::filesystem::absolute(memo).string() + "' " + why + "; give --replace to replace it with a new memo file");
}

int cmd_create(const Args &args) {
    std::vector<D4FIELD> fields;
    std::set<std::string> names;
    int32_t record_length = 1;
    for (size_t k = 1; k < args.positional.size(); ++k) {
        D4FIELD f = parse_field_spec(args.positional[k]);
        if (!names.insert(f.name).second)
            usage_error(std::string("field ") + f.name + " given twice");
        record_length += f.width;
        fields.push_back(f);
    }
    // The header (32 bytes a field and 34 more) and the record must stay
    // within what the table format holds.
    if (fields.size() > 1022) usage_error("a table has at most 1022 fields");
    if (record_length > 32767)
        usage_error("the record length " + std::to_string(record_length) +
                    " is above 32767; make the fields narrower");
    const bool replace = args.has("replace");
    std::string code_page;
    if (auto wanted = args.value("codepage")) {
        code_page = kv::text::canonical_name(*wanted);
        if (code_page.empty())
            usage_error("--codepage: '" + *wanted + "' is not a code page this system converts");
    }
    std::string name = prepare_create(args.positional[0], replace);
    if (!replace && std::any_of(fields.begin(), fields.end(),
                                [](const D4FIELD &f) { return f.type == 'M'; }))
        refuse_stray_memo_file(name);
    int16_t ref =
        d4create(name.c_str(), static_cast<int16_t>(fields.size()), fields.data(), replace ? 0 : 1);
    check(ref, "creating " + args.positional[0]);
    if (!code_page.empty()) {
        // The language-driver byte names the code page; one that has no
        // such byte is named by a .cpg file beside the table.
        const std::string file = spelling_on_disk(name + (has_extension(name) ? "" : ".DBF"));
        std::string why;
        if (!kv::text::mark_table_code_page(file, code_page, &why))
            fail("writing the code page failed: " + why);
    }
    std::printf("created %s: %zu fields, record length %d%s\n", args.positional[0].c_str(),
                fields.size(), record_length,
                code_page.empty() ? "" : (", code page " + code_page).c_str());
    return kExitOk;
}

namespace {

// Rows are written in blocks of about this many bytes.
constexpr size_t kAppendBlock = 256 * 1024;

// An import of more rows than the table holds (and at least this many)
// rebuilds its indexes once at the end instead of adding key by key.
constexpr int64_t kRebuildRows = 20000;

// The CSV file of an import, open for streaming; standard input for "-".
struct Source {
    int fd = -1;
    std::string name;
    int64_t size = -1;  // -1 when unknown (not a regular file)
    ~Source() {
        if (fd > 0) ::close(fd);
    }
};

void open_source(Source &source, const std::string &path) {
    if (path == "-") {
        source.fd = 0;
        source.name = "standard input";
    } else {
        source.name = "'" + path + "'";
        source.fd = ::open(absolute_path(path).c_str(), O_RDONLY | O_CLOEXEC);
        if (source.fd < 0) fail("cannot open '" + path + "': " + std::strerror(errno));
    }
    struct stat info;
    if (::fstat(source.fd, &info) == 0 && S_ISREG(info.st_mode)) source.size = info.st_size;
}

// The file the engine named in a report, as the user knows it: the table,
// its memo file or one of its indexes, in the table's directory.
std::string file_named(const Table &table, const std::string &context) {
    auto same = [](std::string a, std::string b) {
        for (char &c : a) c = static_cast<char>(u4toupper(static_cast<unsigned char>(c)));
        for (char &c : b) c = static_cast<char>(u4toupper(static_cast<unsigned char>(c)));
        return a == b;
    };
    auto base = [](const std::string &name) {
        size_t slash = name.find_last_of("/\\");
        return slash == std::string::npos ? name : name.substr(slash + 1);
    };
    // The spelling on disk of a file of the table's directory.
    auto on_disk = [&](const std::string &name) {
        return kv::text::name_on_disk(table.dir + "/" + name);
    };
    if (context.empty()) return table.path;
    d4select(table.ref);
    std::vector<std::string> known = {base(d4name()), base(m4name(table.ref))};
    for (int16_t index : table.indexes) known.push_back(base(i4name(index)));
    for (const std::string &name : known)
        if (same(base(context), name)) return on_disk(name);
    return on_disk(base(context));
}

// The one message of a failed import: what failed, with the file and the
// system's reason when the engine reported a failed read or write.
std::string import_failure(const Table &table, const Failure &failure) {
    const std::vector<EngineReport> &reports = collected_engine_reports();
    std::string what = failure.message;
    if (what.empty() && !reports.empty()) {
        const EngineReport &r = reports.front();
        std::string reason = r.system_error != 0 ? std::strerror(r.system_error) : "";
        // The engine's context is the file, with the system's reason behind
        // it when it has one; the reason is told once, at the end.
        // The engine's reason wins over errno, which a later call may have
        // changed (a write through a file opened for reading fails as a bad
        // descriptor, which the engine tells as the reason it could not be
        // opened for writing).
        std::string context = r.context;
        for (int e = 1; e < 256; ++e) {
            const std::string told = std::string(": ") + std::strerror(e);
            if (context.size() > told.size() &&
                context.compare(context.size() - told.size(), told.size(), told) == 0) {
                reason = std::strerror(e);
                context.erase(context.size() - told.size());
                break;
            }
        }
        std::string file = file_named(table, context);
        switch (r.number) {
            case 140:
                what = "reading " + file + " failed";
                break;
            case 150:
                what = "positioning in " + file + " failed";
                break;
            case 160:
                what = "writing " + file + " failed";
                break;
            default:
                what =
                    std::string(u4error_text(static_cast<int16_t>(r.number))) + " (" + file + ")";
                reason = "";
                break;
        }
        if (!reason.empty()) what += ": " + reason;
    } else if (what.empty()) {
        what = "the import failed";
    }
    return what;
}

}  // namespace

// Closes the tables once what a command was to store is stored; a failure
// of the close says what was stored before it.
static void stored_then_close(const std::string &stored) {
    try {
        close_all();
    } catch (const Failure &failure) {
        fail(stored + ", but closing failed afterwards: " + failure.message +
             " (do not repeat the command; kvdb check tells whether the indexes agree)");
    }
}

int cmd_import(const Args &args) {
    Source source;
    open_source(source, args.positional[1]);
    Table table = open_table(args.positional[0]);
    for (const std::string &ntx : args.values("index")) open_index(table, ntx);
    d4select(table.ref);
    CsvReader reader(source.fd, source.name);

    // Columns: the header row names the fields (any order, any subset, and
    // _DELETED for the deletion mark); without it, all fields in order.
    std::vector<std::string> row;
    std::vector<F4REF> columns;
    std::vector<const D4FIELD *> fields;
    int deleted_column = -1;
    if (args.has("no-header")) {
        for (int16_t j = 1; j <= f4num_fields(); ++j) columns.push_back(f4j_ref(j));
    } else {
        if (!reader.next(row)) fail("the file is empty; a header row naming the fields is needed");
        std::set<F4REF> seen;
        // The deletion mark's column as dump writes it: _DELETED_1 when the
        // table has a field _DELETED.
        std::string mark_column;
        for (size_t k = 0; k < row.size(); ++k) {
            std::string name = trim(row[k]);
            std::string up = name;
            for (char &c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (up.rfind("_DELETED", 0) == 0 && mark_column.empty())
                mark_column = deleted_column_name(table);
            if (up == mark_column && deleted_column < 0) {
                deleted_column = static_cast<int>(k);
                columns.push_back(-1);
                continue;
            }
            F4REF ref = field_named(name);
            if (ref < 0) fail("line 1: the table has no field '" + name + "'");
            if (!seen.insert(ref).second) fail("line 1: the field " + up + " is named twice");
            columns.push_back(ref);
        }
    }
    for (F4REF ref : columns)
        fields.push_back(ref < 0 ? nullptr : reinterpret_cast<const D4FIELD *>(f4name(ref)));

    d4select(table.ref);
    const int32_t width = f4record_width();
    const int32_t old_count = d4reccount();
    check(old_count, "counting the records");
    // Whether the indexes are rebuilt at the end: when the rows to come
    // (estimated from the file's size) outnumber the records there are.
    const int64_t expected = source.size > 0 ? source.size / std::max<int32_t>(width, 8) : 0;
    const bool rebuild =
        !table.indexes.empty() && expected >= std::max<int64_t>(old_count, kRebuildRows);

    Progress progress("import", source.size > 0 ? source.size : 0);
    std::string block;  // record images waiting to be appended
    block.reserve(kAppendBlock + static_cast<size_t>(width));
    int64_t written = 0;
    int32_t pending = 0;
    // Memo texts of the rows waiting in `block`: placed in the memo file
    // together, before the records that point at them are appended, so that
    // a kill between the two never leaves a record without its memo.
    struct PendingMemo {
        size_t field_at;  // the memo field's place in `block`
        F4REF ref;
        std::string text;
    };
    std::vector<PendingMemo> memo_texts;
    size_t memo_bytes = 0;
    auto flush = [&]() {
        if (pending == 0) return;
        d4select(table.ref);
        if (!memo_texts.empty()) {
            std::vector<const char *> texts;
            std::vector<int16_t> lengths;
            std::vector<char *> places;
            for (PendingMemo &m : memo_texts) {
                texts.push_back(m.text.data());
                lengths.push_back(static_cast<int16_t>(m.text.size()));
                places.push_back(block.data() + m.field_at);
            }
            check(m3place_texts(memo_texts.front().ref, static_cast<int32_t>(texts.size()),
                                texts.data(), lengths.data(), places.data()),
                  "writing the memos");
            memo_texts.clear();
            memo_bytes = 0;
        }
        check(d4append_records(block.data(), pending, rebuild ? 0 : 1), "appending records");
        written += pending;
        pending = 0;
        block.clear();
    };

    // Everything from here on is undone when anything fails.
    collect_engine_reports(true);
    int16_t begun = d4append_begin(rebuild ? 1 : 0);
    if (begun < 0) {
        Failure failure{kExitError, begun == -2 ? "the table is locked by another program" : ""};
        std::string message = import_failure(table, failure);
        collect_engine_reports(false);
        fail("nothing imported into " + table.path + ": " + message);
    }
    try {
        std::vector<std::pair<size_t, std::string>> memos;  // column, text
        while (reader.next(row)) {
            const int64_t line = reader.line();
            if (row.size() == 1 && row[0].empty() && columns.size() != 1) continue;  // blank line
            if (row.size() != columns.size())
                fail("line " + std::to_string(line) + ": " + std::to_string(row.size()) +
                     " values where there are " + std::to_string(columns.size()) + " columns");
            const size_t at = block.size();
            block.append(static_cast<size_t>(width), ' ');
            memos.clear();
            for (size_t k = 0; k < columns.size(); ++k) {
                if (static_cast<int>(k) == deleted_column) {
                    std::string mark = trim(row[k]);
                    if (mark != "" && mark != "*")
                        fail("line " + std::to_string(line) + ", " + deleted_column_name(table) + ": '" + mark +
                             "' is neither blank nor *");
                    if (mark == "*") block[at] = '*';
                    continue;
                }
                const D4FIELD *field = fields[k];
                std::string error;
                auto stored = stored_form(*field, row[k], error);
                if (!stored)
                    fail("line " + std::to_string(line) + ", " + field->name + ": " + error);
                if (field->type == 'M') {
                    if (!stored->empty()) memos.emplace_back(k, std::move(*stored));
                    continue;
                }
                block.replace(at + static_cast<size_t>(field->offset), stored->size(), *stored);
            }
            ++pending;
            for (auto &[k, text] : memos) {
                memo_bytes += text.size();
                memo_texts.push_back({at + static_cast<size_t>(fields[k]->offset), columns[k],
                                      std::move(text)});
            }
            if (block.size() >= kAppendBlock || memo_bytes >= kAppendBlock * 4) flush();
            progress.update(reader.position());
        }
        flush();
        if (rebuild) {
            d4select(table.ref);
            check(i4reindex(-1), "rebuilding the indexes");
        }
    } catch (const Failure &failure) {
        std::string message = import_failure(table, failure);
        d4select(table.ref);
        const bool restored = d4append_end(1) == 0;
        collect_engine_reports(false);
        if (!restored)
            fail("the import into " + table.path + " failed (" + message +
                 ") and putting the files back failed too; check the table and its indexes");
        fail("nothing imported into " + table.path + ": " + message);
    }
    d4select(table.ref);
    if (d4append_end(0) < 0) {
        // The rows could not be made lasting (the last writes failed): the
        // run was undone, so nothing is stored and a retry duplicates nothing.
        std::string message = import_failure(table, Failure{kExitError, ""});
        collect_engine_reports(false);
        fail("nothing imported into " + table.path + ": " + message);
    }
    collect_engine_reports(false);
    progress.finish();
    // Every row is stored and lasting now; a failure of what closing still
    // writes (the header's date) is told as that, so that nobody imports the
    // rows again.
    stored_then_close("imported " + std::to_string(written) + " records into " + table.path);
    std::printf("imported %lld records into %s\n", static_cast<long long>(written),
                table.path.c_str());
    return kExitOk;
}

namespace {

// The records a delete or recall acts on: one record number, or a range
// FIRST-LAST where either end may be left out.
struct RecordRange {
    int32_t first = 1;
    int32_t last = INT32_MAX;
    bool single = false;
};

RecordRange parse_range(const std::string &text) {
    RecordRange range;
    size_t dash = text.find('-');
    if (dash == std::string::npos) {
        range.first = range.last = parse_count(text, "RECNO", 1, INT32_MAX);
        range.single = true;
        return range;
    }
    std::string first = text.substr(0, dash), last = text.substr(dash + 1);
    if (first.empty() && last.empty()) usage_error("a record range needs FIRST or LAST");
    if (!first.empty()) range.first = parse_count(first, "FIRST", 1, INT32_MAX);
    if (!last.empty()) range.last = parse_count(last, "LAST", 1, INT32_MAX);
    if (range.first > range.last) usage_error("the range " + text + " ends before it begins");
    return range;
}

// Sets the deletion flag of every record of the range that matches the
// filter, in one scan in record order; each write takes the record's lock.
int mark_records(const Args &args, bool delete_them) {
    const char *verb = delete_them ? "deleted" : "recalled";
    if (args.positional.size() < 2 && !args.has("filter"))
        usage_error(args.command + ": give a record number, a range FIRST-LAST or --filter");
    RecordRange range =
        args.positional.size() >= 2 ? parse_range(args.positional[1]) : RecordRange{};
    Table table = open_table(args.positional[0]);
    for (const std::string &ntx : args.values("index")) open_index(table, ntx);
    d4select(table.ref);
    // The indexes are open to be kept up to date; the records are visited in
    // record order, which the range counts in and which reaches them all.
    i4select(-1);
    std::optional<Filter> filter;
    if (auto text = args.value("filter")) filter.emplace(*text);

    if (range.single && !filter) {
        existing_record(range.first);
        check(delete_them ? d4delete(range.first) : d4recall(range.first),
              std::string(delete_them ? "deleting" : "recalling") + " record " +
                  std::to_string(range.first));
        std::printf("record %d %s\n", range.first, delete_them ? "marked deleted" : verb);
        return kExitOk;
    }
    const int32_t count = d4reccount();
    check(count, "counting the records");
    if (range.single) existing_record(range.first);
    const int32_t last = std::min(range.last, count);
    const char mark = delete_them ? '*' : ' ';

    Progress progress(delete_them ? "delete" : "recall",
                      last >= range.first ? static_cast<int64_t>(last) - range.first + 1 : 0);
    int64_t changed = 0;
    int16_t rc = range.first <= last ? d4go(range.first) : 3;
    while (rc == 0 && d4recno() <= last) {
        const int32_t record = d4recno();
        // A recall looks at the records that read as deleted, a delete at
        // those that do not.
        const bool is_deleted = d4deleted() == 1;
        if (is_deleted != delete_them && (!filter || filter->matches())) {
            d4select(table.ref);
            f4record()[0] = mark;
            check(d4write(record), std::string("writing record ") + std::to_string(record));
            ++changed;
        }
        progress.update(static_cast<int64_t>(record) - range.first + 1);
        d4select(table.ref);
        rc = d4skip(1);
    }
    check(rc, "reading the records");
    progress.finish();
    std::printf("%lld record%s %s\n", static_cast<long long>(changed), changed == 1 ? "" : "s",
                delete_them ? "marked deleted" : verb);
    return kExitOk;
}

}  // namespace

int cmd_delete(const Args &args) {
    return mark_records(args, true);
}

int cmd_recall(const Args &args) {
    return mark_records(args, false);
}

int cmd_memo_set(const Args &args) {
    int32_t record = parse_count(args.positional[1], "RECNO", 1, INT32_MAX);
    const std::string utf8 = read_file(absolute_path(args.positional[3]));
    Table table = open_table(args.positional[0]);
    kv::text::Unencodable unencodable;
    auto converted = table_text().from_utf8(utf8, &unencodable);
    if (!converted) {
        const auto line =
            1 +
            std::count(utf8.begin(), utf8.begin() + static_cast<long>(unencodable.offset), '\n');
        fail(args.positional[3] + ", line " + std::to_string(line) + ", field " +
             args.positional[2] + ": " + unencodable.describe(table_text().name()));
    }
    const std::string text = std::move(*converted);
    std::string problem = memo_problem(text);
    if (!problem.empty()) fail(args.positional[3] + ": " + problem);
    for (const std::string &ntx : args.values("index")) open_index(table, ntx);
    d4select(table.ref);
    existing_record(record);
    F4REF ref = field_named(args.positional[2]);
    if (ref < 0) fail("the table has no field " + args.positional[2]);
    if (f4type(ref) != 'M') fail("the field " + args.positional[2] + " is not a memo field");
    if (text.empty()) {
        // An empty text leaves the record without a memo.
        check(d4go(record), "reading record " + args.positional[1]);
        f4r_str(ref, "");
        check(d4write(record), "writing record " + args.positional[1]);
    } else {
        // The new text goes into new blocks and the record is pointed at them
        // in one write, under the record's lock: a kill before that write
        // leaves the old memo, after it the new one, never a torn text.
        check(d4lock(record, d4lock_wait(-1)), "locking record " + args.positional[1]);
        check(d4go(record), "reading record " + args.positional[1]);
        check(m3place(ref, text.data(), static_cast<int16_t>(text.size())), "writing the memo");
        check(d4write(record), "writing record " + args.positional[1]);
        check(d4unlock(1), "unlocking record " + args.positional[1]);
    }
    const std::string field = f4name(ref);
    stored_then_close("the memo " + field + " of record " + std::to_string(record) + " is stored");
    std::printf("memo %s of record %d: %zu bytes\n", field.c_str(), record, text.size());
    return kExitOk;
}

}  // namespace kvdb
