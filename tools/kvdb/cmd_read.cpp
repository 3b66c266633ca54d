// The reading subcommands: info, dump, seek, eval and memo get.  None of
// them changes a file (closing a table rewrites only its update date).
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "kvdb.h"
#include "table_salvage.h"

namespace kvdb {

using kv::salvage::LintFault;
using kv::salvage::LintField;
using kv::salvage::RawTable;

namespace {

constexpr size_t kTableCellLimit = 40;  // widest cell of the table format

// One output column of a dump. The ref is what the engine's value reads take, while the copied
// descriptor gives the type, offset and width for work directly on the record image.
struct Column {
    F4REF ref;
    D4FIELD field;
    size_t width;  // table format
};

// Works on the engine's currently selected table, so callers select theirs first. Without a list
// it takes the fields in table order; with one it keeps the order of the list, and a name given
// twice yields two columns.
std::vector<Column> columns_of(const std::optional<std::string> &list) {
    std::vector<Column> columns;
    auto add = [&](F4REF ref) {
        // The pointer from f4name is used as the start of the whole field descriptor. This holds
        // only as long as the name is the first member of D4FIELD and f4name points into the field
        // table itself.
        const D4FIELD *field = reinterpret_cast<const D4FIELD *>(f4name(ref));
        if (field->type == '0') return;  // the hidden null flags of Visual FoxPro
        // Dates and datetimes are sized for their ISO forms: 10 for YYYY-MM-DD, 19 with the time
        // added. An integer needs up to 11 characters, as in -2147483648.
        size_t width = field->type == 'D'   ? 10
                       : field->type == 'M' ? kTableCellLimit
                       : field->type == 'I' ? 11
                       : field->type == 'T' ? 19
                       : field->type == 'Y' || field->type == 'B'
                           ? 20
                           : static_cast<size_t>(field->width);
        // The limit caps the data but not the heading. A character field of width 100 named NOTES
        // gets 40, and a field of width 1 named ACTIVE gets 6 so that its name fits.
        width = std::max(std::min(width, kTableCellLimit), std::strlen(field->name));
        columns.push_back(Column{ref, *field, width});
    };
    if (!list) {
        for (int16_t j = 1; j <= f4num_fields(); ++j) add(f4j_ref(j));
        return columns;
    }
    size_t start = 0;
    // The comparison is <= so that an empty last part is still seen. For "A," the second round
    // starts at 2, the size of the list, finds an empty name and ends in the usage error; for "A"
    // start becomes 2, past the size 1, and the loop ends.
    while (start <= list->size()) {
        size_t comma = list->find(',', start);
        if (comma == std::string::npos) comma = list->size();
        std::string name = trim(std::string_view(*list).substr(start, comma - start));
        start = comma + 1;
        if (name.empty()) usage_error("--fields: an empty field name");
        F4REF ref = field_named(name);
        if (ref < 0) fail("--fields: the table has no field " + name);
        add(ref);
    }
    return columns;
}

using kv::sql::plain_text;

std::string plain_value(const Table &table, const Column &c, int32_t record, bool iso = false) {
    return plain_text(field_value(table, c.ref, record), iso);
}

std::string json_value(const Table &table, const Column &c, int32_t record) {
    return kv::sql::json_value(field_value(table, c.ref, record));
}

// Reads the key text of a seek from the user's key for the index's type.
std::string seek_key(int16_t index, const std::string &key) {
    const char *current = i4eval(index);
    check(current ? 0 : -1, "evaluating the index key");
    // The length of the key evaluated for the current record serves as the index's key length,
    // which bounds the numeric and character keys below.
    const size_t key_length = std::strlen(current);
    const char type = i4type(index);
    if (type == 'N' || type == 'F') {
        const std::string text = trim(key);
        // Steps over one leading sign, then accepts digits with at most one decimal point. "-12.5"
        // is read to its end with three digits; "1.2.3" stops at the second point and is refused,
        // as is "." for having no digit. Exponents, hexadecimal and "inf", which strtod would
        // accept, are refused here as well.
        size_t at = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
        size_t digits = 0, points = 0;
        for (; at < text.size(); ++at) {
            if (std::isdigit(static_cast<unsigned char>(text[at])))
                ++digits;
            else if (text[at] == '.' && points++ == 0)
                continue;
            else
                break;
        }
        if (digits == 0 || at != text.size()) fail("the key: '" + text + "' is not a number");
        // The buffer has one byte more than the key, zero at the start; exactly key_length bytes
        // of it are returned.
        std::vector<char> out(key_length + 1, '\0');
        if (c4dtok(index, std::strtod(trim(key).c_str(), nullptr), out.data()) < 0)
            fail("the index's numeric key is too long to seek a number in");
        return std::string(out.data(), key_length);
    }
    if (type == 'D') {
        // A made-up date field of width 8 lets stored_form turn the user's text into the form a
        // date field stores. The key then looks like the field's contents.
        D4FIELD date{};
        date.type = 'D';
        date.width = 8;
        std::string error;
        auto text = stored_form(date, key, error);
        // Text that converts to a blank date is refused too. In that case error is still empty, so
        // the message falls back to "a date is needed".
        if (!text || trim(*text).empty())
            fail("the key: " + (error.empty() ? "a date is needed" : error));
        return *text;
    }
    if (key.empty()) fail("the key is empty");
    // Converted before the length is compared, because the limit counts stored bytes: a letter
    // such as é takes two bytes in UTF-8 but may take one in the table. A shorter key is passed on
    // without padding, which is how a seek can match just the beginning of a key.
    const std::string stored = from_utf8_or_fail(key, "the key");
    if (stored.size() > key_length)
        fail("the key is longer than the index's " + std::to_string(key_length) + " characters");
    // The key goes to d4seek_key as a C string, so a NUL inside it would silently cut it short.
    if (key.find('\0') != std::string::npos) fail("the key contains a NUL byte");
    return stored;
}

// Words for the codes of d4seek_key. With 0, 1 and 2 the table stands on a record that can be
// printed; with 3 there is none.
const char *seek_words(int16_t rc) {
    switch (rc) {
        case 0:
            return "found";
        case 1:
            return "found a key that begins with the text";
        case 2:
            return "not found; on the record with the next greater key";
        case 3:
            return "not found; no key at or after it (end of file)";
        default:
            return "failed";
    }
}

// Blanks, in the current record image, each field of the columns whose
// value cannot be read (its bytes, or for a memo the memo itself), with a
// warning on standard error: --lenient reads on past them.
void blank_unreadable(const RawTable &raw, const std::vector<Column> &columns, int32_t record) {
    // This is the engine's own record buffer. The blanks written into it are what the filter and
    // the output see afterwards, until another record is read.
    char *image = f4record();
    for (const Column &c : columns) {
        // A view into the image, not a copy, so the fault must take its hex bytes before the
        // memset at the end of the loop overwrites them.
        const std::string_view stored(image + c.field.offset, static_cast<size_t>(c.field.width));
        LintField field{c.field.name, c.field.type, c.field.width, c.field.decimals, 0};
        // Up to three tests, each run only if the one before found nothing: the stored bytes, then
        // for a memo the block read through the salvage code, and last a read by the engine
        // itself.
        std::optional<LintFault> fault = kv::salvage::stored_value_fault(field, stored);
        if (!fault && c.field.type == 'M') {
            LintFault memo_fault;
            if (!raw.memo(field, stored, memo_fault)) fault = memo_fault;
        }
        if (!fault && c.field.type == 'M') {
            // Engine reports are collected during this trial read, so that the number of the last
            // one can go into the warning.
            collect_engine_reports(true);
            // The size is passed to m3read as an int16_t, so kMemoLimit + 1 must not exceed 32767.
            std::vector<char> buffer(static_cast<size_t>(kMemoLimit) + 1);
            const int16_t length =
                m3read(c.ref, record, buffer.data(), static_cast<int16_t>(buffer.size()));
            collect_engine_reports(false);
            if (length < 0) {
                const auto &reports = collected_engine_reports();
                fault = LintFault{record, c.field.name, "memo", kv::salvage::hex_bytes(stored),
                                  reports.empty() ? "the memo cannot be read"
                                                  : "the memo cannot be read (error " +
                                                        std::to_string(reports.back().number) + ")"};
            }
        }
        if (!fault) continue;
        // The tests above are not told the record number, so it is filled in here before the fault
        // is described.
        fault->record = record;
        // Flushing first keeps the warning behind the rows already written when both streams go to
        // the same place.
        std::fflush(stdout);
        std::fprintf(stderr, "kvdb: warning: %s; shown blank\n", fault->describe().c_str());
        std::memset(image + c.field.offset, ' ', static_cast<size_t>(c.field.width));
    }
}

// Checks the options before it opens the table, then writes an opening part, one piece of output
// per kept record and a closing part, each in the chosen format. A wrong combination of options
// therefore ends the dump before any output.
void print_dump(const Args &args) {
    std::vector<std::string> indexes = args.values("index");
    if (indexes.size() > 1) usage_error("dump: give one --index for the order");
    std::string format = args.value("format").value_or("table");
    if (format != "csv" && format != "json" && format != "table" && format != "sql")
        usage_error("--format must be csv, json, table or sql");
    if (args.has("table") && format != "sql") usage_error("--table goes with --format sql");
    const bool deleted = args.has("deleted");
    const bool lenient = args.has("lenient");

    Table table = open_table(args.positional[0], true);
    if (lenient && table.format.foxpro) usage_error("--lenient reads tables of the dBASE family");
    // Holds a value exactly when --lenient was given, which is the condition under which the loop
    // dereferences it.
    std::optional<RawTable> raw;
    if (lenient) {
        try {
            raw.emplace(table.file, table.memo_path);
        } catch (const kv::salvage::SalvageError &e) {
            fail(e.what());
        }
    }
    // With an index selected, d4top and d4skip walk the records in key order instead of record
    // order.
    if (!indexes.empty()) {
        int16_t index = open_index(table, indexes[0]);
        d4select(table.ref);
        i4select(index);
    }
    std::vector<Column> columns = columns_of(args.value("fields"));
    SqlTable sql{args.value("table").value_or(sql_table_name(table)), {}, deleted};
    for (const Column &c : columns) sql.fields.push_back(c.ref);
    if (deleted) sql.deleted_name = deleted_column_name(table);
    std::string json_deleted = sql.deleted_name;
    // The cast to unsigned char is required: tolower is undefined for the negative values a plain
    // char can hold.
    for (char &ch : json_deleted) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));

    std::optional<Filter> filter;
    if (auto text = args.value("filter")) {
        d4select(table.ref);
        filter.emplace(*text);
    }

    const int32_t count = d4reccount();
    // At least 5, the length of the heading RECNO; a table of 1234567 records gets 7. The rule
    // adds 2 for the blank on either side of the number.
    size_t recno_width = std::max<size_t>(5, std::to_string(count).size());
    std::string rule = "+" + std::string(recno_width + 2, '-') + "+";
    if (format == "csv") {
        std::string line = deleted ? sql.deleted_name : "";
        for (size_t k = 0; k < columns.size(); ++k) {
            // With --deleted a column already stands in front, so even the first field needs its
            // comma. The record loop uses the same condition, and the two must agree for the
            // header to match the rows.
            if (k > 0 || deleted) line += ',';
            line += csv_field(columns[k].field.name);
        }
        std::printf("%s\r\n", line.c_str());
    } else if (format == "json") {
        std::printf("[");
    } else if (format == "sql") {
        // Opens a transaction that ends with the COMMIT after the last record. A dump that fails
        // in between leaves the script without its COMMIT.
        const std::string create = "BEGIN;\n" + sql_create_table(table, sql) + ";\n";
        std::fwrite(create.data(), 1, create.size(), stdout);
    } else {
        std::string heading = "| " + cell("RECNO", recno_width, true) + " |";
        if (deleted) {
            // Five dashes match the five characters between the bars in " DEL " and in the mark
            // cells of the rows.
            rule += "-----+";
            heading += " DEL |";
        }
        for (const Column &c : columns) {
            rule += std::string(c.width + 2, '-') + "+";
            heading += " " + cell(c.field.name, c.width, false) + " |";
        }
        std::printf("%s\n%s\n%s\n", rule.c_str(), heading.c_str(), rule.c_str());
    }

    int64_t shown = 0;
    std::string line;  // one output line, its buffer kept from record to record
    const kv::sql::FastCsvCells fast(table_text(), !table.format.foxpro);
    std::vector<std::string> json_names;  // ", \"NAME\": " of each column
    // The names are escaped once, ahead of the loop. Each can begin with a comma because _recno
    // always comes first in the object.
    for (const Column &c : columns) json_names.push_back(", " + json_string(c.field.name) + ": ");
    d4select(table.ref);
    int16_t rc = d4top();
    while (rc == 0) {
        const int32_t record = d4recno();
        const bool is_deleted = d4deleted() == 1;
        // Deleted records are left out unless --deleted is given, in which case they are marked
        // and shown along with the others.
        bool keep = deleted || !is_deleted;
        // Must come before the filter, so that the filter judges the same blanked values that are
        // printed.
        if (keep && lenient) blank_unreadable(*raw, columns, record);
        if (keep && filter) keep = filter->matches();
        if (keep) {
            if (format == "csv") {
                line.clear();
                if (deleted && is_deleted) line += '*';
                const char *image = f4record();
                for (size_t k = 0; k < columns.size(); ++k) {
                    if (k > 0 || deleted) line += ',';
                    // The fast path formats a cell straight from the record image. When it returns
                    // false, the cell goes through the general value reader instead.
                    if (!fast.append(line, columns[k].field, image))
                        line += csv_field(plain_value(table, columns[k], record));
                }
                line += "\r\n";
            } else if (format == "json") {
                // The separator is written before a record, not after it, since it isn't known yet
                // whether another one will pass the filter. It depends on the records shown, not
                // on those read.
                line.assign(shown > 0 ? ",\n" : "\n");
                line += " {\"_recno\": ";
                line += std::to_string(record);
                if (deleted)
                    line += ", \"" + json_deleted + "\": " + (is_deleted ? "true" : "false");
                const char *image = f4record();
                for (size_t k = 0; k < columns.size(); ++k) {
                    line += json_names[k];
                    if (!fast.append_json(line, columns[k].field, image))
                        line += json_value(table, columns[k], record);
                }
                line += "}";
            } else if (format == "sql") {
                line = sql_insert(table, sql, record, is_deleted) + ";\n";
            } else {
                line = "| " + cell(std::to_string(record), recno_width, true) + " |";
                if (deleted) line += is_deleted ? "  *  |" : "     |";
                for (const Column &c : columns) {
                    std::string text = plain_value(table, c, record, true);
                    // Numeric types are aligned right, the others left.
                    bool right = std::strchr("NFIYB", c.field.type) != nullptr;
                    line += ' ';
                    line += cell(text, c.width, right);
                    line += " |";
                }
                line += "\n";
            }
            std::fwrite(line.data(), 1, line.size(), stdout);
            ++shown;
        }
        // Selects the table again so that d4skip moves this one, whatever the calls above left
        // selected.
        d4select(table.ref);
        rc = d4skip(1);
    }
    // Handled ahead of the general check to name the record and the remedy. After it, check stops
    // on other negative codes and lets the positive end-of-file code pass.
    if (rc == -3)
        fail("record " + std::to_string(d4recno()) +
             " is not in the index under its key; rebuild the index (kvdb reindex)");
    check(rc, "reading the records");
    // With no records this completes "[]"; otherwise the bracket goes on a line of its own.
    if (format == "json") std::printf("%s]\n", shown > 0 ? "\n" : "");
    if (format == "sql") {
        std::string tail;
        if (!indexes.empty()) {
            std::string why;
            // At most one --index is accepted, so the first open index is the one named there. If
            // no statement can be made for it, the reason goes to standard error and the script is
            // still committed.
            std::string statement = sql_create_index(table, sql, table.indexes[0], indexes[0], why);
            if (statement.empty())
                std::fprintf(stderr, "kvdb: %s\n", why.c_str());
            else
                tail += statement + ";\n";
        }
        tail += "COMMIT;\n";
        std::fwrite(tail.data(), 1, tail.size(), stdout);
    }
    // The total was counted before the loop and includes deleted and filtered records, so it can
    // be larger than the number shown.
    if (format == "table")
        std::printf("%s\n%lld of %d records\n", rule.c_str(), static_cast<long long>(shown), count);
}

}  // namespace

// A cell of the table format, aligned by the columns its text takes on a
// terminal, not by its bytes.
std::string cell(std::string text, size_t width, bool right) {
    // Line breaks and tabs become blanks, since one of them would break the row or shift the
    // columns after it.
    for (char &c : text)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    // Text that is too wide gives up its last column to the mark: "abcdefg" in width 5 becomes
    // "abcd~". The width must be at least 1, because width - 1 would wrap around at 0.
    if (kv::text::display_width(text) > width)
        text = std::string(kv::text::fit_width(text, width - 1)) + "~";
    // Measured again after the cut, which can fall short of the width. In width 4, three
    // characters of two columns each are cut to one character and the mark, 3 columns in all, and
    // one blank fills the rest.
    const size_t used = kv::text::display_width(text);
    std::string pad(width > used ? width - used : 0, ' ');
    return right ? pad + text : text + pad;
}

// Prints the record the table currently stands on, so the caller has to position it first.
void print_record_fields(const Table &table) {
    d4select(table.ref);
    const int32_t record = d4recno();
    std::printf("record: %d%s\n", record, d4deleted() == 1 ? " (deleted)" : "");
    for (const Column &c : columns_of(std::nullopt)) {
        std::string text = plain_value(table, c, record, true);
        d4select(table.ref);
        std::printf("%s: %s\n", c.field.name, text.c_str());
    }
}

int cmd_info(const Args &args) {
    Table table = open_table(args.positional[0], true);
    // Opened in the order of the options; the listing at the end pairs each open index with its
    // option by position.
    for (const std::string &ntx : args.values("index")) open_index(table, ntx);
    d4select(table.ref);
    const D4TABLE *t = d4ptr();
    const int32_t count = d4reccount();
    check(count, "counting the records");
    std::printf("table:         %s\n", table.path.c_str());
    std::printf("version:       0x%02X\n", t->header.version);
    // The header keeps the year as an offset from 1900, so 124 prints as 2024.
    std::printf("last update:   %04d-%02d-%02d\n", 1900 + t->header.year, t->header.month,
                t->header.day);
    std::printf("records:       %d\n", count);
    if (const OddFlags odd = odd_deletion_flags(table); odd.count > 0)
        std::printf("odd flags:     %s\n", odd_flags_words(odd).c_str());
    // The table is selected and its pointer fetched again after the look at the deletion flags,
    // instead of relying on the state from before it.
    d4select(table.ref);
    t = d4ptr();
    std::printf("header length: %d\nrecord length: %d\n", t->header.header_length, t->record_width);
    std::printf("format:        %s\n", table.format.name.c_str());
    std::printf("code page:     %s (%s)\n", table_code_page().name.c_str(),
                code_page_origin().c_str());
    // Tells a missing memo file from a table that needs none: without a file on disk, a field of
    // type M, G or P makes the line say "missing" rather than "none".
    bool memo_fields = false;
    for (int16_t j = 0; j < t->num_fields; ++j)
        memo_fields |= std::strchr("MGP", t->fields[j].type) != nullptr;
    struct stat info;
    if (!table.memo_path.empty() && ::stat(table.memo_path.c_str(), &info) == 0)
        std::printf("memo file:     %s (%lld bytes)\n", memo_file_name(table).c_str(),
                    static_cast<long long>(info.st_size));
    else if (memo_fields)
        std::printf("memo file:     %s (missing)\n", memo_file_name(table).c_str());
    else
        std::printf("memo file:     none\n");
    std::printf("fields:        %d\n", t->num_fields);
    std::printf("   #  name        type  width  dec  offset\n");
    for (int16_t j = 0; j < t->num_fields; ++j) {
        const D4FIELD &f = t->fields[j];
        std::printf("%4d  %-10s  %c     %5d  %3d  %6d\n", j + 1, f.name, f.type, f.width,
                    f.decimals, f.offset);
    }
    for (size_t k = 0; k < table.indexes.size(); ++k) {
        int16_t index = table.indexes[k];
        d4select(table.ref);
        const char *key = i4eval(index);
        // A key that cannot be evaluated is listed with length 0 and does not stop the command.
        std::printf("index:         %s: key %s, type %c, length %zu\n",
                    args.values("index")[k].c_str(), as_utf8(INDEXEXPRESS(index)).c_str(), i4type(index),
                    key ? std::strlen(key) : 0);
    }
    return kExitOk;
}

int cmd_dump(const Args &args) {
    print_dump(args);
    return kExitOk;
}

int cmd_seek(const Args &args) {
    Table table = open_table(args.positional[0]);
    int16_t index = open_index(table, args.positional[1]);
    d4select(table.ref);
    // Comes before the seek because it evaluates the index key on the current record to learn its
    // length.
    std::string key = seek_key(index, args.positional[2]);
    d4select(table.ref);
    int16_t rc = d4seek_key(index, key.c_str());
    check(rc, "seeking");
    std::printf("result: %d (%s)\n", rc, seek_words(rc));
    // A miss is an ordinary result and still returns kExitOk. Code 2 leaves the table on the next
    // greater key, whose record is printed; code 3 leaves no record to print.
    if (rc != 3) print_record_fields(table);
    return kExitOk;
}

int cmd_eval(const Args &args) {
    // Record 0 is accepted and stands for a blank record, so an expression can be tried without
    // using any stored data.
    int32_t record = parse_count(args.positional[1], "RECNO", 0, INT32_MAX);
    Table table = open_table(args.positional[0]);
    existing_record(record);
    if (record > 0)
        check(d4go(record), "reading record " + std::to_string(record));
    else
        d4blank();
    char *compiled = nullptr;
    const std::string expression = expression_bytes(args.positional[2], "the expression");
    check(e4parse(expression.c_str(), &compiled), "parsing the expression");
    char *result = e4vary(compiled);
    // The compiled form is released before the result is read, so the result must not live inside
    // it. The type and length are fetched next, while they still belong to this evaluation.
    h4free_memory(compiled);
    check(result ? 0 : -1, "evaluating the expression");
    const char type = e4type();
    const int16_t length = e4length();
    std::string value;
    double number = 0;
    // Numbers and dates both arrive as the bytes of a double. They are copied out because a char
    // pointer need not be aligned for one.
    if (type == 'N' || type == 'd') std::memcpy(&number, result, sizeof number);
    char text[64];
    switch (type) {
        case 'N':
            // Fifteen significant digits hide binary rounding: 0.1 + 0.2 prints as 0.3.
            std::snprintf(text, sizeof text, "%.15g", number);
            value = text;
            break;
        case 'd':
            // A blank date comes back as a huge number, not as a day, so it is caught before the
            // conversion to a calendar date.
            if (number >= 1.0e99) {
                value = "(blank date)";
            } else {
                // Eight digits and the terminating NUL.
                char date[9] = {};
                c4dt_str(date, &number);
                std::snprintf(text, sizeof text, "%.0f (%s)", number, iso_date(date).c_str());
                value = text;
            }
            break;
        case 'L': {
            int16_t logical;
            std::memcpy(&logical, result, sizeof logical);
            value = logical ? ".T." : ".F.";
            break;
        }
        default:
            // The result is taken by its length, not up to a NUL. A negative length counts as 0,
            // as it would otherwise turn into a huge size_t.
            value = as_utf8(
                std::string_view(result, static_cast<size_t>(std::max<int16_t>(length, 0))));
    }
    std::printf("value:  %s\ntype:   %c\nlength: %d\n", value.c_str(), type, length);
    return kExitOk;
}

int cmd_memo_get(const Args &args) {
    // Starts at 1, unlike eval: a blank record has no memo to fetch.
    int32_t record = parse_count(args.positional[1], "RECNO", 1, INT32_MAX);
    Table table = open_table(args.positional[0], true);
    existing_record(record);
    F4REF ref = field_named(args.positional[2]);
    if (ref < 0) fail("the table has no field " + args.positional[2]);
    if (f4type(ref) != 'M') fail("the field " + args.positional[2] + " is not a memo field");
    check(d4go(record), "reading record " + args.positional[1]);
    std::string text = field_value(table, ref, record).text;
    // Written by size and without an added newline, so the output is just the text and any NUL
    // byte in it is kept.
    std::fwrite(text.data(), 1, text.size(), stdout);
    return kExitOk;
}

}  // namespace kvdb
