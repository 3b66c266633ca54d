// A table opened for an SQL front: columns and their SQL types, values of
// record images, index keys for seeks, and undoable writes under the
// table's whole-file lock.
#include "table_access.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace kv::sql {

namespace fs = std::filesystem;

namespace {

// Longest names the engine keeps for a table and an index.
constexpr size_t kTableNameLimit = 79;
constexpr size_t kIndexNameLimit = 63;

// Engine errors pile up here until take_engine_reports empties it. It is shared by all Tables, so
// code that ignores an engine error must also take its report, or the text would turn up in a
// later, unrelated message.
std::string g_reports;

// Builds lines such as "error 12: words (context)", leaving out whichever part is null or empty.
// Several reports are joined with "; ".
void on_engine_error(int16_t number, const char *text, const char *context, void *) {
    std::string line = "error " + std::to_string(number);
    const char *words = u4error_text(number);
    if (words != nullptr && *words != '\0') line += std::string(": ") + words;
    if (context != nullptr && *context != '\0') line += std::string(" (") + context + ")";
    (void)text;
    if (!g_reports.empty()) g_reports += "; ";
    g_reports += line;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char &c : out) c = static_cast<char>(u4toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char &c : out) c = static_cast<char>(u4tolower(static_cast<unsigned char>(c)));
    return out;
}

// Only the last path component counts, so a dot in a directory name is no extension, nor is the
// leading dot of a name like ".dbf".
bool has_extension(const std::string &name) {
    const std::string base = fs::path(name).filename().string();
    const size_t dot = base.rfind('.');
    return dot != std::string::npos && dot > 0;
}

// The shortest spelling of a path the engine can keep: as given, relative to
// the working directory, or absolute.
std::string engine_name(const std::string &path, size_t limit, const char *what) {
    std::vector<std::string> tries{path};
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (!ec) {
        tries.push_back(absolute.lexically_normal().string());
        const fs::path relative = absolute.lexically_relative(fs::current_path(ec));
        if (!ec && !relative.empty()) tries.push_back(relative.string());
    }
    // All the spellings name the same file, so the shortest has the best chance to pass the limit.
    std::sort(tries.begin(), tries.end(),
              [](const std::string &a, const std::string &b) { return a.size() < b.size(); });
    const std::string &best = tries.front();
    // Four characters are set aside when the name has no extension: with a limit of 79 a bare name
    // may have 75 characters, but 79 with its extension.
    if (best.size() + (has_extension(best) ? 0 : 4) > limit)
        throw Error("'" + path + "': " + what + " names are limited to " + std::to_string(limit) +
                    " characters (relative to the working directory)");
    return best;
}

// Taking the reports also empties them, so each engine error is told in one exception only.
[[noreturn]] void engine_failure(const std::string &what) {
    std::string reports = take_engine_reports();
    throw Error(what + (reports.empty() ? "" : ": " + reports));
}

ColumnKind kind_of(const D4FIELD &field, bool foxpro, bool visual_foxpro) {
    switch (field.type) {
        case 'N':
        case 'F':
            // Eighteen digits always fit a signed 64-bit integer. Type F never counts as an
            // integer, even without decimals.
            if (field.decimals <= 0 && field.width <= 18 && field.type == 'N')
                return ColumnKind::integer;
            // Up to 15 significant digits a double keeps every value exactly
            // as its decimal text; wider fields stay exact as text.
            if (field.width - (field.decimals > 0 ? 1 : 0) <= 15) return ColumnKind::real;
            // The point takes one place of the width: N 16,2 has at most 15 digits and is real, N
            // 17,2 may have 16 and ends up here.
            return ColumnKind::decimal;
        case 'D':
            return ColumnKind::date;
        case 'L':
            return ColumnKind::logical;
        case 'M':
            return ColumnKind::memo;
        case 'G':
        case 'P':
            return foxpro ? ColumnKind::memo : ColumnKind::text;
        case 'I':
            return foxpro ? ColumnKind::integer : ColumnKind::text;
        case 'Y':
            return foxpro ? ColumnKind::real : ColumnKind::text;
        case 'B':
            // Narrower than the cases above: B is a double only in Visual FoxPro tables, the same
            // rule as in foxpro_binary_value.
            return visual_foxpro ? ColumnKind::real : ColumnKind::text;
        case 'T':
            return foxpro ? ColumnKind::datetime : ColumnKind::text;
        default:
            return ColumnKind::text;
    }
}

bool is_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Fifteen digits hide binary noise: the sum of 0.1 and 0.2 gives "0.3", and 3.0 gives "3". Very
// large values get an exponent, which number_form does not accept.
std::string number_text(double value) {
    char out[40];
    std::snprintf(out, sizeof out, "%.15g", value);
    return out;
}

}  // namespace

void capture_engine_reports() {
    u4error_set_handler(on_engine_error, nullptr);
}

// The swap leaves the store empty, so calling this and ignoring the result is the way to drop old
// reports.
std::string take_engine_reports() {
    std::string out;
    out.swap(g_reports);
    return out;
}

const char *Column::sql_type() const {
    switch (kind) {
        case ColumnKind::integer:
        case ColumnKind::logical:
            return "INTEGER";
        case ColumnKind::real:
            return "REAL";
        default:
            return "TEXT";
    }
}

// Finds the column that the first term of the key expression stands for, and how its values appear
// in the key. Every early return leaves `column` at -1, so callers must look at `column` before
// the other fields, which may be partly filled.
void describe_key(KeyIndex &index, const std::vector<Column> &columns) {
    index.column = -1;
    std::string text;
    for (char c : index.expression)
        if (c != ' ' && c != '\t' && c != '\0') text += static_cast<char>(u4toupper(c));
    const size_t plus = text.find('+');
    const bool compound = plus != std::string::npos;
    // Without a plus, `plus` is npos and the whole expression is the term. "UPPER(NAME)+DTOS(DAY)"
    // gives "UPPER(NAME)"; what follows the plus is not looked at.
    std::string term = text.substr(0, plus);
    index.upper = false;
    bool dtos = false;
    // UPPER is peeled before DTOS, each at most once. The size test wants something between the
    // parentheses, so "UPPER()" stays as it is and fails the name test below.
    for (const char *function : {"UPPER(", "DTOS("}) {
        const size_t n = std::strlen(function);
        if (term.size() > n + 1 && term.compare(0, n, function) == 0 && term.back() == ')') {
            (function[0] == 'U' ? index.upper : dtos) = true;
            term = term.substr(n, term.size() - n - 1);
        }
    }
    // Anything but a bare field name is given up here: a leftover parenthesis, an operator or
    // another function.
    if (term.empty() || !std::all_of(term.begin(), term.end(), is_name_char)) return;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].name != term) continue;
        const D4FIELD &field = columns[i].field;
        if (field.type == 'C' && !dtos) {
            index.part = KeyPart::text;
            index.part_length = field.width;
        } else if (field.type == 'D' && !index.upper && (dtos || !compound)) {
            // A bare date field is accepted only as the whole key; in a compound key it has to
            // stand inside DTOS. Either way the part is eight digits, CCYYMMDD.
            index.part = KeyPart::date;
            index.part_length = 8;
        } else if ((field.type == 'N' || field.type == 'F') && !index.upper && !dtos &&
                   !compound && index.type == 'N') {
            // A number must be the whole key of an index of type N, because key_for has the engine
            // convert the value into a full key.
            index.part = KeyPart::number;
            index.part_length = index.key_length;
        } else {
            return;
        }
        // A part longer than the key itself would be cut off in the index, so a key built to
        // part_length could not match it.
        if (index.part_length > index.key_length) return;
        index.column = static_cast<int>(i);
        return;
    }
}

namespace {

// The Tables alive in this process, by engine reference number.  Never
// destroyed: Tables held by other static objects close after it at exit.
std::map<int16_t, std::weak_ptr<Table>> &open_tables() {
    static auto *tables = new std::map<int16_t, std::weak_ptr<Table>>;
    return *tables;
}

}  // namespace

std::shared_ptr<Table> Table::open(const std::string &path,
                                   const std::vector<std::string> &index_paths,
                                   const std::string &encoding, bool any_indexes) {
    // Drops what earlier calls left behind, so that a failure below reports only its own errors.
    take_engine_reports();
    const std::string name = engine_name(path, kTableNameLimit, "table file");
    const std::string with_extension = has_extension(name) ? name : name + ".dbf";
    std::string chosen;
    if (!encoding.empty()) {
        // Settled before d4use, so a bad encoding throws while nothing is open yet.
        chosen = kv::text::canonical_name(encoding);
        if (chosen.empty())
            throw Error("encoding '" + encoding + "' is not a code page this system converts");
    }
    const int16_t ref = d4use(name.c_str());
    if (ref < 0) engine_failure("cannot open the table " + path);
    // The engine opens a file once: a second open of it is the first one.
    if (auto found = open_tables().find(ref); found != open_tables().end()) {
        // An entry whose Table is gone does not lock and is replaced below. A live one is shared
        // only if indexes and encoding agree, unless the caller accepts any; even then it keeps
        // its own.
        if (auto shared = found->second.lock()) {
            if (!any_indexes && (shared->index_paths_ != index_paths || shared->encoding_ != chosen))
                throw Error(path + " is open already with other indexes or another code page");
            return shared;
        }
    }
    std::shared_ptr<Table> table(new Table());
    table->path_ = path;
    table->index_paths_ = index_paths;
    table->encoding_ = chosen;
    // From here on the Table owns the engine's reference: if anything below throws, the destructor
    // closes the table again.
    table->ref_ = ref;
    const uint8_t version = d4ptr()->header.version;
    // All versions of visual_foxpro_ are in this list as well. The two extra ones belong to the
    // family but have their memo pointers read as digits and their B fields not read as doubles.
    table->foxpro_ = version == 0x30 || version == 0x31 || version == 0x32 || version == 0xF5 ||
                     version == 0xFB;
    table->visual_foxpro_ = version == 0x30 || version == 0x31 || version == 0x32;
    table->record_width_ = d4ptr()->record_width;
    if (table->foxpro_) {
        const fs::path spelled(name);
        // The memo file has the table's directory and stem, "data/item.dbf" giving
        // "data/item.fpt". It is not opened until value() needs a memo.
        table->fpt_path_ = (spelled.parent_path() / (spelled.stem().string() + ".fpt")).string();
    }
    for (int16_t j = 1; j <= f4num_fields(); ++j) {
        Column column;
        column.ref = f4j_ref(j);
        // The pointer to the name is read as one to the whole descriptor, which relies on the name
        // being the first member of D4FIELD. The copy spares later calls the engine.
        column.field = *reinterpret_cast<const D4FIELD *>(f4name(column.ref));
        column.name = column.field.name;
        column.kind = kind_of(column.field, table->foxpro_, table->visual_foxpro_);
        table->columns_.push_back(column);
    }
    table->text_ = std::make_unique<kv::text::CodePage>(
        kv::text::code_page_of_table(with_extension, chosen).name);
    const fs::path table_dir = fs::path(name).parent_path();
    for (const std::string &index_path : index_paths) {
        std::string spelled = index_path;
        // A bare name is looked for beside the table.
        if (fs::path(index_path).parent_path().empty() && !table_dir.empty())
            spelled = (table_dir / index_path).string();
        KeyIndex index;
        index.path = index_path;
        const std::string engine = engine_name(spelled, kIndexNameLimit, "index file");
        // The index is opened for whichever table is selected, so the selection has to come first.
        table->select();
        index.ref = i4open(engine.c_str());
        if (index.ref < 0) engine_failure("cannot open the index " + index_path + " of " + path);
        index.type = i4type(index.ref);
        table->select();
        const char *key = i4eval(index.ref);
        // The key length is measured on a key the engine evaluates; describe_key and key_for rely
        // on it. A null key gives 0, and then no part fits and the index stays without a column.
        index.key_length = key == nullptr ? 0 : static_cast<int16_t>(std::strlen(key));
        const char *expression = INDEXEXPRESS(index.ref);
        index.expression = expression == nullptr ? "" : expression;
        describe_key(index, table->columns_);
        table->indexes_.push_back(index);
    }
    table->select();
    i4select(-1);
    if (!table->columns_.empty()) {
        for (const Column &c : table->columns_)
            if (c.kind == ColumnKind::memo && !table->foxpro_) {
                // The layout belongs to the table's memo file, so the first memo column answers
                // for all. write_change depends on it: 0 means that each text becomes a new entry,
                // 1 that m4write replaces it.
                table->memo_layout_ = m4layout(ref) == 1 ? 1 : 0;
                break;
            }
    }
    take_engine_reports();
    // Registered last, so that a second open cannot be given a Table that is only half set up.
    open_tables()[ref] = table;
    return table;
}

// Writes that were not committed are undone, not kept. The rollback has to come before d4close, as
// it still needs the open table and its lock.
Table::~Table() {
    if (ref_ < 0) return;
    if (writing_) rollback();
    open_tables().erase(ref_);
    select();
    d4close();
    take_engine_reports();
}

int32_t Table::record_count() const {
    // The engine works on one selected table at a time and another Table may have been used since,
    // so methods select their own before calling it.
    select();
    return d4reccount();
}

// Leaves the record in the engine's buffer, where f4record() finds it until the next move; callers
// that need it longer copy it. The extra `true` sets the lock error apart from other failures.
void Table::read(int32_t record) const {
    select();
    const int16_t rc = d4go(record);
    if (rc == -2) throw Error("record " + std::to_string(record) + " of " + path_ +
                              " is locked by another program", true);
    if (rc != 0) engine_failure("cannot read record " + std::to_string(record) + " of " + path_);
}

std::string Table::memo_of(size_t column, int32_t record) const {
    // One byte more than the longest memo; 32767 is also the largest size that the int16_t
    // argument can carry.
    std::vector<char> buffer(static_cast<size_t>(kMemoLimit) + 1);
    select();
    const int16_t length =
        m3read(columns_[column].ref, record, buffer.data(), static_cast<int16_t>(buffer.size()));
    if (length == -2) throw Error("record " + std::to_string(record) + " of " + path_ +
                                  " is locked by another program", true);
    if (length < 0) engine_failure("cannot read the memo of record " + std::to_string(record));
    return std::string(buffer.data(), static_cast<size_t>(length));
}

// The stored bytes come from `image`, which need not be the engine's current record. `record`
// matters only for memos that the engine itself reads.
Value Table::value(size_t column, const char *image, int32_t record) const {
    const Column &c = columns_[column];
    const std::string_view stored(image + c.field.offset, static_cast<size_t>(c.field.width));
    if (foxpro_) {
        // Asked first, because I, Y, B and T fields hold raw bytes that would make no sense as
        // text. Other types give std::nullopt and go on below.
        if (auto binary = foxpro_binary_value(c.field.type, stored, visual_foxpro_))
            return *binary;
        if (c.kind == ColumnKind::memo) {
            Value v;
            v.kind = Value::string;
            const auto block = fpt_block(stored, visual_foxpro_);
            // A memo field without a memo is an empty string, not null.
            if (!block || *block == 0) return v;
            using Fault = FptMemo::Fault;
            Fault fault = Fault::none;
            if (!fpt_) {
                auto file = std::make_unique<FptMemo>();
                // The file may be spelled in another letter case on disk, as ".FPT" for instance.
                // If the search fails, the name as built is tried, so that the error names it.
                std::vector<char> found(fpt_path_.size() + 1);
                const std::string path =
                    u4name_on_disk(fpt_path_.c_str(), found.data(),
                                   static_cast<int32_t>(found.size()), nullptr) < 0
                        ? fpt_path_
                        : std::string(found.data());
                if (!file->open(path, fault))
                    throw Error(fault == Fault::cannot_open ? "cannot open the memo file " + path
                                                            : path + " is too short for a memo file");
                // Kept only once it has opened, so after a failure the next call tries again.
                fpt_ = std::move(file);
            }
            auto data = fpt_->read(*block, fault);
            if (!data)
                throw Error(fpt_path_ + ": the memo at block " + std::to_string(*block) +
                            (fault == Fault::beyond_end ? " lies beyond the end of the file"
                             : fault == Fault::too_long ? " is longer than the file"
                                                        : " cannot be read"));
            v.text = text_->to_utf8(*data);
            return v;
        }
    }
    if (c.kind == ColumnKind::memo) {
        Value v;
        v.kind = Value::string;
        if (trim(stored).empty()) return v;
        v.text = text_->to_utf8(memo_of(column, record));
        return v;
    }
    return stored_value(c.field, stored, *text_);
}

namespace {

// Any other number text (an exponent, more digits): through strtod.
[[gnu::noinline]] std::optional<double> parsed_number(const char *at, const char *end) {
    // The field is not NUL-terminated in the record image and strtod would run on into the next
    // one, hence the copy.
    char buffer[48];
    const size_t n = std::min<size_t>(static_cast<size_t>(end - at), sizeof buffer - 1);
    std::memcpy(buffer, at, n);
    buffer[n] = '\0';
    char *stop = nullptr;
    const double value = std::strtod(buffer, &stop);
    // The whole text must be used up: a field filled with "*" stops strtod at once and gives no
    // number.
    if (stop == buffer || stop == nullptr || *stop != '\0' || !std::isfinite(value))
        return std::nullopt;
    return value;
}

}  // namespace

// Reads a decimal field straight from the image without building strings. It is meant for numbers
// stored as text; a blank field gives std::nullopt.
std::optional<double> Table::number(size_t column, const char *image) const {
    const Column &c = columns_[column];
    const char *at = image + c.field.offset;
    const char *end = at + c.field.width;
    while (at < end && *at == ' ') ++at;
    while (end > at && (end[-1] == ' ' || end[-1] == '\0')) --end;
    if (at == end) return std::nullopt;
    // The common case, a plain decimal of up to 15 digits, is read directly:
    // the digits and the power of ten are exact doubles, so one division
    // rounds as strtod does.
    static const double kPowers[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
                                     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const char *p = at;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    // The digits are gathered as one integer with the decimals counted apart: "-12.50" gives 1250
    // and 2, then 1250 / 100 = 12.5, and the sign last.
    int64_t digits = 0;
    int count = 0, decimals = -1;
    bool plain = p < end;
    for (; p < end && plain; ++p) {
        if (*p >= '0' && *p <= '9') {
            digits = digits * 10 + (*p - '0');
            // The sixteenth digit ends the fast path: fifteen digits stay below 2^53, where a
            // double holds every integer exactly. Leading zeros count as well, which only sends
            // more texts to strtod.
            if (++count > 15) plain = false;
            if (decimals >= 0) ++decimals;
        } else if (*p == '.' && decimals < 0) {
            decimals = 0;
        } else {
            plain = false;
        }
    }
    // The count turns away a lone "-" or ".", which pass the loop without any digit.
    if (plain && count > 0) {
        double value = static_cast<double>(digits);
        if (decimals > 0) value /= kPowers[decimals];
        return negative ? -value : value;
    }
    return parsed_number(at, end);
}

// There are three outcomes: `usable` with a key to seek, `matches` false when no row can satisfy
// the comparison, and neither of these when the index is of no help and the rows must be tested
// otherwise. `whole` asks for an exact key, otherwise the key is a bound of a range.
KeyText Table::key_for(const KeyIndex &index, const Input &value, bool whole) const {
    KeyText out;
    // In SQL a comparison with null is never true, so no row can match.
    if (value.kind == Input::null) {
        out.matches = false;
        return out;
    }
    switch (index.part) {
        case KeyPart::number: {
            double number;
            if (value.kind == Input::integer) number = static_cast<double>(value.integer_value);
            else if (value.kind == Input::real) number = value.real_value;
            else return out;  // a text compared with a number: no key
            std::vector<char> key(static_cast<size_t>(index.key_length) + 32, '\0');
            select();
            if (c4dtok(index.ref, number, key.data()) < 0) {
                // A value that does not convert just means that there is no key, so its report is
                // dropped.
                take_engine_reports();
                return out;
            }
            out.key.assign(key.data(), static_cast<size_t>(index.key_length));
            out.usable = true;
            return out;
        }
        case KeyPart::date: {
            if (value.kind != Input::string) return out;
            const std::string &t = value.text;
            // Only the form CCYY-MM-DD becomes a key: "2020-01-31" gives "20200131", the digits
            // that the index holds.
            if (t.size() < 10 || t[4] != '-' || t[7] != '-') return out;
            const std::string digits = t.substr(0, 4) + t.substr(5, 2) + t.substr(8, 2);
            if (!std::all_of(digits.begin(), digits.end(),
                             [](char c) { return c >= '0' && c <= '9'; }))
                return out;
            // Only a whole date is an exact key; a longer text ('2020-01-01x')
            // still orders after it, so it serves as a prefix bound.
            if (whole && t.size() != 10) {
                out.matches = false;
                return out;
            }
            out.key = digits;
            out.usable = true;
            return out;
        }
        case KeyPart::text: {
            std::string utf8;
            if (value.kind == Input::string) utf8 = value.text;
            else if (value.kind == Input::integer) utf8 = std::to_string(value.integer_value);
            else utf8 = number_text(value.real_value);
            if (!whole) {
                // Range bounds compare in the index's byte order, which is
                // SQL's order only for ASCII text.
                if (!std::all_of(utf8.begin(), utf8.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
                    return out;
            }
            kv::text::Unencodable problem;
            auto bytes = text_->from_utf8(utf8, &problem);
            if (!bytes) {
                // For an exact search, text that the code page cannot express cannot be in the
                // table either, so nothing matches.
                if (whole) out.matches = false;
                return out;
            }
            std::string key = *bytes;
            // The index holds capitals only, so "Smith" seeks "SMITH" and also finds "smith"; the
            // rows found still have to be compared with the value itself.
            if (index.upper) key = upper(key);
            const size_t length = static_cast<size_t>(index.part_length);
            if (whole) {
                // No stored text is longer than its field, so a longer value cannot equal one;
                // cutting it would find false matches.
                if (key.size() > length) {
                    out.matches = false;
                    return out;
                }
                // Stored text is padded with blanks to the field's width, and so is the key.
                key.append(length - key.size(), ' ');
            } else if (key.size() > length) {
                // A range bound may be cut, as it only sets where to start or stop; rows that
                // share the cut key must still be compared in full.
                key.resize(length);
            }
            out.key = key;
            out.usable = true;
            return out;
        }
    }
    return out;
}

// ---- writes -----------------------------------------------------------------

void Table::begin_writes() {
    // Called at the start of every change, but it takes effect only once per run: later calls must
    // not clear the undo list or the pending changes.
    if (writing_) return;
    undo_.clear();
    discard();
    if (foxpro_)
        throw Error(path_ + " is a table of the FoxPro family, which is read but not changed");
    select();
    // The whole file stays locked from here until commit or rollback, which keeps the record
    // numbers promised by insert valid.
    const int16_t rc = d4lock(-1, 0);
    if (rc == -2)
        throw Error(path_ + " is locked by another program (a record or the whole table)", true);
    if (rc < 0) engine_failure("cannot lock " + path_);
    // Set only once the lock is held, since rollback and commit do nothing without it.
    writing_ = true;
}

std::string Table::stored_input(const Column &column, const Input &value, const std::string &row,
                                std::optional<std::string> &memo) const {
    const D4FIELD &field = column.field;
    std::string text;
    switch (value.kind) {
        // Null leaves the text empty, which stored_form turns into the blank form of each type:
        // spaces for text, numbers, dates and logicals, an empty memo for M.
        case Input::null:
            break;
        case Input::integer:
            if (field.type == 'L') text = value.integer_value == 0 ? "F" : "T";
            else text = std::to_string(value.integer_value);
            break;
        case Input::real:
            if (field.type == 'L') text = value.real_value == 0 ? "F" : "T";
            else text = number_text(value.real_value);
            break;
        case Input::string:
            text = value.text;
            // Logical columns are INTEGER in SQL, so their values may also arrive as the texts "0"
            // and "1".
            if (field.type == 'L' && (text == "0" || text == "1")) text = text == "1" ? "T" : "F";
            break;
    }
    std::string error;
    auto stored = stored_form(field, text, *text_, error);
    if (!stored) throw Error(row + ", field " + column.name + ": " + error);
    // The record holds only a pointer to a memo, so the text goes out through `memo` and the
    // returned string is not for the image.
    if (field.type == 'M') {
        memo = std::move(*stored);
        return "";
    }
    return *stored;
}

void Table::write_memos(int32_t record, const Memos &memos) {
    for (const auto &[column, text] : memos) {
        select();
        // The narrowing loses nothing: new texts have passed memo_problem, and old ones come from
        // memo_of, both limited to 32766 bytes.
        const auto length = static_cast<int16_t>(text.size());
        const int16_t rc = m4write(columns_[column].ref, record, text.data(), length);
        if (rc < 0) engine_failure("cannot write the memo of record " + std::to_string(record));
    }
}

// Only queues the change; apply writes it. A column without a value keeps what it has, and so does
// the deletion flag when `deleted` is empty.
void Table::update(int32_t record, const std::vector<std::optional<Input>> &values,
                   std::optional<bool> deleted) {
    begin_writes();
    const std::string row = "row " + std::to_string(record);
    // A row changed earlier in the batch goes on from its pending image, not from the file. This
    // is also how a row just inserted can be changed, as the file does not have its number yet.
    auto at = pending_at_.find(record);
    std::string image;
    if (at != pending_at_.end()) {
        image = pending_[at->second].image;
    } else {
        if (record < 1 || record > record_count()) throw Error(row + " of " + path_ + " does not exist");
        read(record);
        image.assign(f4record(), static_cast<size_t>(record_width_));
    }
    const std::string before = image;
    Memos memos;
    for (size_t i = 0; i < columns_.size() && i < values.size(); ++i) {
        if (!values[i]) continue;
        std::optional<std::string> memo;
        // Throws on a value that does not fit; nothing of this call has been queued by then.
        std::string stored = stored_input(columns_[i], *values[i], row, memo);
        if (memo)
            memos.emplace_back(i, std::move(*memo));
        else
            image.replace(static_cast<size_t>(columns_[i].field.offset), stored.size(), stored);
    }
    if (deleted) image[0] = *deleted ? '*' : ' ';
    if (at != pending_at_.end()) {
        Change &change = pending_[at->second];
        change.image = image;
        for (auto &m : memos) {
            // One text per column: a later one replaces the earlier, so a memo is not written
            // twice for one row.
            auto same = std::find_if(change.memos.begin(), change.memos.end(),
                                     [&](const auto &p) { return p.first == m.first; });
            if (same != change.memos.end()) same->second = std::move(m.second);
            else change.memos.push_back(std::move(m));
        }
        return;
    }
    // Only memo texts that change are written.
    Memos changed;
    for (auto &m : memos)
        if (memo_of(m.first, record) != m.second) changed.push_back(std::move(m));
    owner = nullptr;
    // A row that stays the same is not queued, so it costs neither a write nor an undo entry.
    if (image == before && changed.empty()) return;
    // pending_at_ holds positions in pending_, which stay right because pending_ only grows until
    // discard clears both.
    pending_at_[record] = pending_.size();
    pending_.push_back(Change{record, false, std::move(image), std::move(changed)});
}

int32_t Table::insert(const std::vector<std::optional<Input>> &values, bool deleted) {
    begin_writes();
    select();
    // Starts from the engine's own blank record, so columns without a value are stored blank.
    d4blank();
    std::string image(f4record(), static_cast<size_t>(record_width_));
    Memos memos;
    for (size_t i = 0; i < columns_.size() && i < values.size(); ++i) {
        if (!values[i]) continue;
        std::optional<std::string> memo;
        std::string stored = stored_input(columns_[i], *values[i], "new row", memo);
        if (memo) {
            // An empty memo is not queued, which leaves the pointer of the new row blank; value()
            // reads that as "".
            if (!memo->empty()) memos.emplace_back(i, std::move(*memo));
        } else {
            image.replace(static_cast<size_t>(columns_[i].field.offset), stored.size(), stored);
        }
    }
    if (deleted) image[0] = '*';
    // Nobody else appends while the run holds the whole file.
    const int32_t record = record_count() + appended_ + 1;
    ++appended_;
    pending_at_[record] = pending_.size();
    pending_.push_back(Change{record, true, std::move(image), std::move(memos)});
    return record;
}

// Sets the deletion flag through update; the record stays in the file under its number.
void Table::remove(int32_t record) {
    update(record, {}, true);
}

void Table::write_change(const Change &change) {
    const std::string row = "row " + std::to_string(change.record);
    Memos after = change.memos;
    select();
    if (change.appended) {
        d4blank();
    } else {
        read(change.record);
        Change undo{change.record, false, std::string(f4record(), static_cast<size_t>(record_width_)),
                    {}};
        // With this layout the old text gets overwritten and has to be saved. With the other, the
        // old entry stays in the memo file and the pointer in the saved image is enough.
        if (memo_layout_ == 1)
            for (const auto &m : change.memos)
                undo.memos.emplace_back(m.first, memo_of(m.first, change.record));
        // Noted before anything is written, so that a write failing halfway can be undone too.
        undo_.push_back(std::move(undo));
        // Read again because memo_of may have moved the engine since; the write below needs this
        // record in the buffer.
        read(change.record);
    }
    // Has to come before m3place: the image still carries the old memo pointers and would
    // overwrite the new ones.
    std::memcpy(f4record(), change.image.data(), change.image.size());
    if (memo_layout_ == 0) {
        // End-marked memo files get every text as a new entry, written before
        // the record that points at it: the old entry stays for an undo, and
        // a record never points at a memo that is not there.
        for (const auto &[column, text] : after)
            if (m3place(columns_[column].ref, text.data(), static_cast<int16_t>(text.size())) < 0)
                engine_failure("cannot write a memo of " + row);
        after.clear();
    }
    select();
    const int16_t rc = change.appended ? d4append() : d4write(change.record);
    if (rc == -2) throw Error(row + " of " + path_ + " is locked by another program", true);
    if (rc < 0) engine_failure("cannot write " + row + " of " + path_);
    // An append is noted only after it succeeded, as a failed one leaves no record to remove.
    if (change.appended) undo_.push_back(Change{d4recno(), true, {}, {}});
    // m4write takes a record number, so for a new row the record must exist first. After m3place
    // `after` is empty and nothing happens here.
    write_memos(change.appended ? d4recno() : change.record, after);
}

void Table::apply() {
    if (pending_.empty()) return;
    // Marks where this batch begins: if it fails, only its own writes are undone, and batches
    // applied earlier in the run remain.
    const size_t start = undo_.size();
    // Moved out first, since discard here and again in undo_to empties pending_.
    std::vector<Change> changes = std::move(pending_);
    discard();
    owner = nullptr;
    try {
        for (const Change &change : changes) write_change(change);
    } catch (const Error &) {
        undo_to(start);
        throw;
    }
}

void Table::discard() {
    pending_.clear();
    pending_at_.clear();
    // Goes with the list: a count left over would make insert promise numbers that are too high.
    appended_ = 0;
}

// Takes back the writes noted since undo_ had `mark` entries, and drops the pending changes in any
// case. It does not throw for a record that cannot be restored but goes on with the others, as it
// often runs while another error is on its way.
void Table::undo_to(size_t mark) {
    discard();
    if (!writing_ || mark >= undo_.size()) return;
    owner = nullptr;
    int32_t first_appended = 0;
    // Newest first, so a record changed twice gets its later image back and then its earlier one,
    // ending as it was at the mark.
    for (size_t i = undo_.size(); i-- > mark;) {
        Change &u = undo_[i];
        if (u.appended) {
            // Appended rows have rising numbers, so walking backwards leaves the lowest of them
            // here.
            first_appended = u.record;
            continue;
        }
        select();
        if (d4go(u.record) != 0) continue;
        std::memcpy(f4record(), u.image.data(), u.image.size());
        d4write(u.record);
        try {
            write_memos(u.record, u.memos);
        } catch (const Error &) {
        }
    }
    if (first_appended > 0) {
        select();
        // Appended rows stand together at the end of the file, so one call removes them all, from
        // the first to the last.
        d4zap(first_appended, d4reccount());
        // Zap lets go of the table at its end; the run goes on holding it.
        d4lock(-1, 0);
    }
    undo_.resize(mark);
    take_engine_reports();
}

void Table::commit() {
    if (!writing_) return;
    try {
        apply();
    } catch (const Error &) {
        // Undoes the whole run, including batches that were applied before, so a failed commit
        // leaves none of its changes behind and no lock.
        rollback();
        throw;
    }
    select();
    // Flushed while the lock is still held, so that other programs do not get at the table before
    // the changes are out.
    d4flush(ref_);
    d4unlock(-1);
    writing_ = false;
    undo_.clear();
    owner = nullptr;
}

void Table::rollback() {
    if (!writing_) return;
    // Must run while writing_ is still true, because undo_to restores nothing otherwise, and
    // before the lock is given up.
    undo_to(0);
    select();
    d4unlock(-1);
    writing_ = false;
    owner = nullptr;
    take_engine_reports();
}

// ---- directories --------------------------------------------------------------

std::vector<std::string> directory_tables(const std::string &dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dir.empty() ? "." : dir, ec)) {
        const std::string name = entry.path().filename().string();
        // A file named just ".dbf" does not count as a table; the extension may be in any letter
        // case.
        if (name.size() > 4 && lower(name.substr(name.size() - 4)) == ".dbf" &&
            entry.is_regular_file(ec))
            out.push_back(name);
    }
    // A directory that cannot be opened gives an empty loop, not an exception, so the error is
    // looked at afterwards.
    if (ec) throw Error("cannot read the directory " + dir + ": " + ec.message());
    // Directories are listed in no particular order; sorting makes the result repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

// The file `name` of `dir` in any letter case (the engine's rule), or "".
std::string in_any_case(const std::string &dir, const std::string &name) {
    const std::string wanted = (fs::path(dir.empty() ? "." : dir) / name).string();
    std::vector<char> found(wanted.size() + 1);
    if (u4name_on_disk(wanted.c_str(), found.data(), static_cast<int32_t>(found.size()),
                       nullptr) < 0)
        return "";
    std::error_code ec;
    return fs::is_regular_file(found.data(), ec) ? std::string(found.data()) : "";
}

}  // namespace

// Both files must be there: a dictionary table without its index does not make a data directory.
bool is_data_directory(const std::string &dir) {
    return !in_any_case(dir, "kvindex.dbf").empty() && !in_any_case(dir, "kvindex.ntx").empty();
}

std::map<std::string, std::vector<std::string>> registered_indexes(const std::string &dir) {
    std::map<std::string, std::vector<std::string>> out;
    const std::string kvindex = in_any_case(dir, "kvindex.dbf");
    if (kvindex.empty()) return out;
    // The dictionary may be open already (as a table of its own): it is
    // read through that one, whatever indexes it has.
    std::shared_ptr<Table> shared = Table::open(kvindex, {}, "", true);
    Table &dictionary = *shared;
    dictionary.owner = nullptr;
    const auto &columns = dictionary.columns();
    int file = -1, index = -1;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].name == "FILE_NAME") file = static_cast<int>(i);
        if (columns[i].name == "INDEX_NAME") index = static_cast<int>(i);
    }
    // Without both columns the table is not used as a dictionary, and the result is empty, as it
    // is when the file is missing.
    if (file < 0 || index < 0) return out;
    const Column &f = columns[static_cast<size_t>(file)];
    const Column &x = columns[static_cast<size_t>(index)];
    dictionary.select();
    for (int16_t rc = d4top(); rc == 0 && !d4eof(); rc = d4skip(1)) {
        if (d4deleted() == 1) continue;
        const char *image = f4record();
        // Table names become keys in capitals, so they must be looked up that way; index names
        // keep their letter case.
        const std::string table = upper(trim(std::string_view(image + f.field.offset,
                                                              static_cast<size_t>(f.field.width))));
        const std::string name = trim(std::string_view(image + x.field.offset,
                                                       static_cast<size_t>(x.field.width)));
        if (table.empty() || name.empty()) continue;
        std::string found = in_any_case(dir, name + ".ntx");
        // An index file that is not found is still listed, under the name it should have, rather
        // than left out silently.
        out[table].push_back(found.empty() ? (fs::path(dir) / (name + ".ntx")).string() : found);
    }
    dictionary.select();
    // The dictionary may be shared with a run that is writing to it; unlocking then would give
    // away the whole-file lock that the run depends on.
    if (!dictionary.writing()) d4unlock(-1);
    take_engine_reports();
    return out;
}

}  // namespace kv::sql
