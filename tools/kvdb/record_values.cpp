// Field values as the outputs see them: text in UTF-8, numbers without
// padding, dates, logicals, and null where a table holds a blank or a
// marker in place of a value.  Also the binary field types and the .FPT
// memos of the FoxPro family.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "kvdb.h"

namespace kvdb {

namespace {

// Reads table fields as Values and writes Values and field descriptions as SQL text. field_value
// fetches the stored bytes and splits by format: FoxPro tables go to foxpro_value, which tries the
// binary types, then .FPT memos, then the plain types; in other tables memos come from the engine
// and the rest goes to stored_value. The one object kept here between calls is the FoxMemo, which
// stays open on the first memo file it reads. The SQL functions work from their arguments alone.
Value make(Value::Kind kind, std::string text = "") {
    Value v;
    v.kind = kind;
    v.text = std::move(text);
    return v;
}

// ---- the FoxPro family ------------------------------------------------------

// The .FPT memo file of the table (one table a run).
class FoxMemo {
  public:
    // Returns the memo's bytes still in the table's code page; every fault leaves through fail.
    // The file is opened at the first memo needed, so a table with only empty memos can be read
    // without it. Once it is open, table serves only to word the messages.
    std::string read(const Table &table, uint32_t block) {
        using Fault = kv::sql::FptMemo::Fault;
        Fault fault = Fault::none;
        if (!file_.is_open()) {
            // open_table leaves the path empty when it finds no memo file beside the table.
            if (table.memo_path.empty())
                fail("the memo file " + memo_file_name(table) + " is missing");
            if (!file_.open(table.memo_path, fault))
                fail(fault == Fault::cannot_open
                         ? "cannot open the memo file " + memo_file_name(table)
                         : memo_file_name(table) + " is too short for a memo file");
        }
        auto data = file_.read(block, fault);
        if (data) return *data;
        const std::string at = memo_file_name(table) + ": ";
        const std::string which = std::to_string(block);
        // fail throws, so no case runs into the next and no return is needed after the switch.
        switch (fault) {
            case Fault::beyond_end:
                fail(at + "the memo at block " + which + " lies beyond the end of the file");
            case Fault::too_long:
                fail(at + "the memo at block " + which + " is longer than the file");
            default:
                fail(at + "reading the memo at block " + which + " failed");
        }
    }

  private:
    kv::sql::FptMemo file_;
};

FoxMemo &fox_memo() {
    static FoxMemo memo;
    return memo;
}

// The binary types come first; what they leave is either a memo pointer or a type shared with
// ordinary tables.
Value foxpro_value(const Table &table, const D4FIELD &field, std::string_view stored) {
    if (auto binary = kv::sql::foxpro_binary_value(field.type, stored, table.format.visual_foxpro))
        return *binary;
    switch (field.type) {
        case 'M':
        case 'G':
        case 'P': {
            const auto found = kv::sql::fpt_block(stored, table.format.visual_foxpro);
            // A missing pointer and block 0 both mean an empty memo, given as empty text and not
            // as null.
            if (!found) return make(Value::string, "");
            const uint32_t block = *found;
            if (block == 0) return make(Value::string, "");
            return make(Value::string, as_utf8(fox_memo().read(table, block)));
        }
        default:
            return stored_value(field, stored);
    }
}

}  // namespace

Value stored_value(const D4FIELD &field, std::string_view stored) {
    return kv::sql::stored_value(field, stored, table_text());
}

Value field_value(const Table &table, F4REF ref, int32_t record) {
    // The cast relies on the name being the first member of D4FIELD, so that its address is also
    // the descriptor's.
    const D4FIELD &field = *reinterpret_cast<const D4FIELD *>(f4name(ref));
    const std::string stored = field_text(ref);
    // Must come before the test for 'M': FoxPro memos are read from the .FPT file here, not
    // through the engine's memo_text.
    if (table.format.foxpro) return foxpro_value(table, field, stored);
    if (field.type == 'M') return make(Value::string, as_utf8(memo_text(ref, record)));
    return stored_value(field, stored);
}

// N of width 10 with 2 decimals becomes NUMERIC(10,2). Types without a case, memos among them,
// become TEXT.
std::string sql_type(const Table &table, const D4FIELD &field) {
    const std::string width = std::to_string(field.width);
    switch (field.type) {
        case 'C':
            return "VARCHAR(" + width + ")";
        case 'N':
        case 'F':
            return "NUMERIC(" + width + "," + std::to_string(std::max<int16_t>(field.decimals, 0)) +
                   ")";
        case 'D':
            return "DATE";
        case 'L':
            return "BOOLEAN";
        // This letter and the next three name binary types only in FoxPro tables; elsewhere they
        // break out to TEXT.
        case 'I':
            if (table.format.foxpro) return "INTEGER";
            break;
        case 'Y':
            if (table.format.foxpro) return "NUMERIC(19,4)";
            break;
        case 'T':
            if (table.format.foxpro) return "TIMESTAMP";
            break;
        case 'B':
            if (table.format.visual_foxpro) return "DOUBLE PRECISION";
            break;
    }
    return "TEXT";
}

// Doubles inner quotes, so A"B becomes "A""B".
std::string sql_identifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Numbers go out unquoted, so their text must already be a valid SQL number.
std::string sql_literal(const Value &value) {
    switch (value.kind) {
        case Value::null:
            return "NULL";
        case Value::number:
            return value.text;
        case Value::logical:
            return value.is_true() ? "TRUE" : "FALSE";
        case Value::date:
            return "'" + iso_date(value.text) + "'";
        case Value::datetime: {
            std::string text = value.text;
            // Turns 2024-01-31T08:30:00 into 2024-01-31 08:30:00.
            std::replace(text.begin(), text.end(), 'T', ' ');
            return "'" + text + "'";
        }
        case Value::string:
            break;
    }
    // Refused instead of being cut short at the NUL.
    if (value.text.find('\0') != std::string::npos)
        fail("a text holds a NUL byte, which an SQL text cannot carry");
    // Doubles apostrophes, so O'Brien becomes 'O''Brien'; backslashes pass unchanged.
    std::string out = "'";
    for (char c : value.text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

}  // namespace kvdb
