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

uint32_t little32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t big32(const unsigned char *p) {
    return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}

Value make(Value::Kind kind, std::string text = "") {
    Value v;
    v.kind = kind;
    v.text = std::move(text);
    return v;
}

// ---- the FoxPro family ------------------------------------------------------

// The .FPT memo file of the table: a header with the block size (bytes
// 6-7, big-endian), entries of a type and a length (4 bytes each,
// big-endian) followed by the data.
class FoxMemo {
  public:
    ~FoxMemo() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::string read(const Table &table, uint32_t block) {
        if (fd_ < 0) open(table);
        unsigned char head[8];
        const off_t at = static_cast<off_t>(block) * block_size_;
        if (::pread(fd_, head, sizeof head, at) != static_cast<ssize_t>(sizeof head))
            fail(memo_file_name(table) + ": the memo at block " + std::to_string(block) +
                 " lies beyond the end of the file");
        const uint32_t length = big32(head + 4);
        if (static_cast<off_t>(length) > size_ - at - 8)
            fail(memo_file_name(table) + ": the memo at block " + std::to_string(block) +
                 " is longer than the file");
        std::string data(length, '\0');
        if (length > 0 && ::pread(fd_, data.data(), length, at + 8) != static_cast<ssize_t>(length))
            fail(memo_file_name(table) + ": reading the memo at block " + std::to_string(block) +
                 " failed");
        return data;
    }

  private:
    void open(const Table &table) {
        if (table.memo_path.empty()) fail("the memo file " + memo_file_name(table) + " is missing");
        fd_ = ::open(table.memo_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) fail("cannot open the memo file " + memo_file_name(table));
        unsigned char header[8];
        if (::pread(fd_, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header))
            fail(memo_file_name(table) + " is too short for a memo file");
        block_size_ = uint32_t(header[6]) << 8 | header[7];
        if (block_size_ == 0) block_size_ = 1;
        size_ = ::lseek(fd_, 0, SEEK_END);
    }
    int fd_ = -1;
    uint32_t block_size_ = 64;
    off_t size_ = 0;
};

FoxMemo &fox_memo() {
    static FoxMemo memo;
    return memo;
}

Value foxpro_value(const Table &table, const D4FIELD &field, std::string_view stored) {
    if (auto binary = kv::sql::foxpro_binary_value(field.type, stored, table.format.visual_foxpro))
        return *binary;
    const auto *p = reinterpret_cast<const unsigned char *>(stored.data());
    const size_t width = stored.size();
    switch (field.type) {
        case 'M':
        case 'G':
        case 'P': {
            uint32_t block = 0;
            if (table.format.visual_foxpro && width == 4) {
                block = little32(p);
            } else {
                const std::string digits = trim(stored);
                for (char c : digits)
                    if (c < '0' || c > '9') return make(Value::string, "");
                block = digits.empty() ? 0 : static_cast<uint32_t>(std::stoul(digits));
            }
            if (block == 0) return make(Value::string, "");
            return make(Value::string, as_utf8(fox_memo().read(table, block)));
        }
        default:
            return stored_value(field, stored);
    }
    return make(Value::string, as_utf8(trim_right(stored)));
}

}  // namespace

Value stored_value(const D4FIELD &field, std::string_view stored) {
    return kv::sql::stored_value(field, stored, table_text());
}

Value field_value(const Table &table, F4REF ref, int32_t record) {
    const D4FIELD &field = *reinterpret_cast<const D4FIELD *>(f4name(ref));
    const std::string stored = field_text(ref);
    if (table.format.foxpro) return foxpro_value(table, field, stored);
    if (field.type == 'M') return make(Value::string, as_utf8(memo_text(ref, record)));
    return stored_value(field, stored);
}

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

std::string sql_identifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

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
            std::replace(text.begin(), text.end(), 'T', ' ');
            return "'" + text + "'";
        }
        case Value::string:
            break;
    }
    if (value.text.find('\0') != std::string::npos)
        fail("a text holds a NUL byte, which an SQL text cannot carry");
    std::string out = "'";
    for (char c : value.text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

}  // namespace kvdb
