// One row of each dictionary table as a plain value, read from and written
// into the current record of the engine's current table.
//
// Texts are UTF-8, held without trailing blanks and padded to their widths when
// written; table, index and view names are written in upper case because
// they are parts of keys.  `record` is the record number the row was read
// from (0 for a row not yet stored).
#pragma once

#include <cstdint>
#include <string>

#include "dictionary/layout.h"
#include "platform/text_codec.h"

namespace kv::app::dict {

// The texts of a dictionary table's rows: held as UTF-8, stored in the
// table's code page.  Reading also takes UTF-8 that an earlier version of
// the program stored as typed.  A text the code page cannot hold is not
// written; the first refusal is kept, naming the character.  A check-only
// RowText converts without writing anything, so that a row is known to fit
// before a record is added for it.
class RowText {
  public:
    explicit RowText(TextCodec codec, bool check_only = false);
    std::string text(const char *field) const;  // trailing blanks removed
    void put(const char *field, const std::string &utf8);
    void put_number(const char *field, int value);
    void put_letter(const char *field, char value);
    const std::string &problem() const { return problem_; }
    const TextCodec &codec() const { return codec_; }

  private:
    TextCodec codec_;
    bool check_only_;
    std::string problem_;
};

struct FileRow {
    static constexpr Table kTable = Table::files;
    int32_t record = 0;
    std::string name;
    std::string description;

    std::string key() const;
    void read(const RowText &t);
    void write(RowText &t) const;
};

struct FieldRow {
    static constexpr Table kTable = Table::fields;
    int32_t record = 0;
    std::string file;
    int sequence = 0;
    std::string name;
    char type = 'C';
    int length = 0;
    int decimals = 0;
    std::string description;

    std::string key() const;
    void read(const RowText &t);
    void write(RowText &t) const;
};

struct IndexRow {
    static constexpr Table kTable = Table::index;
    int32_t record = 0;
    std::string file;
    std::string name;
    std::string expression;

    std::string key() const;
    void read(const RowText &t);
    void write(RowText &t) const;
};

struct ViewRow {
    static constexpr Table kTable = Table::tabdef;
    int32_t record = 0;
    std::string file;
    std::string name;
    std::string description;
    std::string index;  // as chosen from the lower-case list, not upper-cased
    std::string color;  // a colour word ("red", "blue", ...); blank means red
    std::string begin_condition;
    std::string end_condition;
    std::string filter;
    int scope = 0;
    int quick = 0;

    std::string key() const;
    void read(const RowText &t);
    void write(RowText &t) const;
};

struct ColumnRow {
    static constexpr Table kTable = Table::tabfld;
    int32_t record = 0;
    std::string file;  // the owning view's table and name make up fld_id
    std::string view;
    int sequence = 0;
    std::string heading;
    std::string expression;
    char kind = 'F';  // 'F' field name, 'X' character expression

    std::string key() const;
    void read(const RowText &t);
    void write(RowText &t) const;
};

struct JoinRow {
    static constexpr Table kTable = Table::relate;
    int32_t record = 0;
    std::string file;
    std::string to;
    std::string index;
    std::string field;
    std::string view;  // blank until the join window first asks for one

    std::string key() const;
    void read(const RowText &t);
    void write(RowText &t) const;
};

struct FormRow {
    static constexpr Table kTable = Table::forms;
    int32_t record = 0;
    std::string file;
    std::string form;  // "GENERIC  1": name and page digit, inner blanks kept
    int id = 0;        // 0 for the header row, 2001 upward for field rows
    std::string field;
    char type = ' ';
    int length = 0;
    int decimals = 0;
    std::string caption;
    int x = 0, y = 0, cx = 0, cy = 0;
    std::string style;
    std::string picture;

    std::string key() const;
    void read(const RowText &t);
    void write(RowText &t) const;
};

}  // namespace kv::app::dict
