// Engine-facing table access for the SQL fronts (the SQLite module, the
// PostgreSQL wrapper): a table opened with its indexes, its columns with
// their SQL types, values of a record image, keys for index seeks, and
// writes with code-page conversion whose effect a transaction can undo.
//
// The engine is single-threaded and keeps one current table: every member
// that calls the engine selects its own table first.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "code_page.h"
#include "field_values.h"
#include "kvengine.h"

namespace kv::sql {

// A failure with a message for the user.  `busy` marks a lock held by
// another program.
struct Error : std::runtime_error {
    explicit Error(const std::string &message, bool busy_lock = false)
        : std::runtime_error(message), busy(busy_lock) {}
    bool busy;
};

// Engine reports are kept rather than shown: the fronts hand them to their
// callers as the text of an SQL error.  Installs the engine's error handler.
void capture_engine_reports();
// The reports since the last call, joined by "; " ("" when none).
std::string take_engine_reports();

// How a field appears in SQL.
enum class ColumnKind {
    text,      // C, and anything not typed otherwise: TEXT
    integer,   // N without decimals up to 18 digits, FoxPro I: INTEGER
    real,      // N/F with decimals up to 15 digits, FoxPro B and Y: REAL
    decimal,   // N/F too wide for INTEGER or REAL: exact decimal TEXT
    date,      // D: TEXT 'CCYY-MM-DD'
    datetime,  // FoxPro T: TEXT 'CCYY-MM-DDTHH:MM:SS'
    logical,   // L: INTEGER 0/1
    memo,      // M: TEXT from the memo file
};

struct Column {
    std::string name;  // the field name as stored (upper case)
    D4FIELD field;
    F4REF ref;
    ColumnKind kind;
    const char *sql_type() const;  // "TEXT", "INTEGER", "REAL"
};

// What the leading part of an index key holds.
enum class KeyPart {
    text,    // a character field (or UPPER of one): the text in the code page
    number,  // a numeric field, the whole key
    date,    // a date field (or DTOS of one): CCYYMMDD
};

// An open index and which column its key starts with: the key expression is
// a field, UPPER(field) or DTOS(field), alone or followed by "+" and more
// (then a constraint on the column bounds a prefix of the key).  column is
// -1 for any other key.
struct KeyIndex {
    int16_t ref = -1;
    std::string path;        // as opened
    std::string expression;  // the key expression as stored
    char type = 'C';         // 'C', 'N' or 'D'
    int16_t key_length = 0;
    int column = -1;
    bool upper = false;
    KeyPart part = KeyPart::text;
    int16_t part_length = 0;  // bytes of the key the column fills
};

// A value handed in by a front, before it is converted for a field.
struct Input {
    enum Kind { null, integer, real, string } kind = null;
    int64_t integer_value = 0;
    double real_value = 0;
    std::string text;  // UTF-8
};

// The key text to seek in `index` for a value compared with its column.
// `whole` (an equality) pads a character value to the column's part of the
// key; otherwise the text is a prefix.  For UPPER keys the text is
// upper-cased as the key expression does.  The records a key finds are a
// superset of those the comparison keeps: the front checks them again.
struct KeyText {
    bool usable = false;   // false: no key can be made (scan without this bound)
    bool matches = true;   // false: no record can match (a NULL, a text too long)
    std::string key;
};

class Table {
  public:
    // Opens the table shared, with the given index files (the table's
    // directory is where bare index names are looked up).  `encoding` ("" for
    // the table's own) names the code page.  A table this process has open
    // already through another Table is shared (the engine opens a file
    // once); asking for it with other indexes or another code page fails,
    // unless `any_indexes` takes it as it is.
    static std::shared_ptr<Table> open(const std::string &path,
                                       const std::vector<std::string> &index_paths,
                                       const std::string &encoding, bool any_indexes = false);
    ~Table();
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;

    int16_t ref() const { return ref_; }
    void select() const { d4select(ref_); }
    const std::string &path() const { return path_; }
    const std::vector<Column> &columns() const { return columns_; }
    const std::vector<KeyIndex> &indexes() const { return indexes_; }
    const kv::text::CodePage &text() const { return *text_; }
    bool foxpro() const { return foxpro_; }
    int16_t record_width() const { return record_width_; }
    // The record count (selects the table).
    int32_t record_count() const;
    // Who moved the table's current record last (a front's cursor), so that
    // a front that walks the table with several cursors knows when to find
    // its place again; nullptr after anything else moved it.
    const void *owner = nullptr;

    // The value of a column of a record image of this table (`record` names
    // the record for memo texts, which are read from the memo file).
    Value value(size_t column, const char *image, int32_t record) const;
    // The number of a numeric column straight from the image; std::nullopt
    // for a blank or unreadable number.
    std::optional<double> number(size_t column, const char *image) const;

    KeyText key_for(const KeyIndex &index, const Input &value, bool whole) const;

    // ---- writes ------------------------------------------------------------
    // Writes happen inside a write run that holds the whole-file lock of the
    // table (so the records it wrote stay locked against other programs until
    // it ends).  Rows are checked and converted whole when they are given
    // and kept pending; apply() writes them.  So a statement whose row fails
    // leaves the files untouched.  What was applied is noted for undo_to and
    // rollback, which put it back through the engine (every open index
    // follows).
    void begin_writes();  // throws Error(busy) when another program holds a lock
    bool writing() const { return writing_; }
    bool pending() const { return !pending_.empty(); }
    // Replaces the fields of record `record` whose input is given (nullopt
    // keeps the stored field); `deleted` sets the deletion mark when given.
    void update(int32_t record, const std::vector<std::optional<Input>> &values,
                std::optional<bool> deleted);
    // A new record; fields without input are blank.  Its record number.
    int32_t insert(const std::vector<std::optional<Input>> &values, bool deleted);
    void remove(int32_t record);  // marks the record deleted
    void apply();                 // writes the pending rows
    void discard();               // forgets the pending rows
    size_t mark() const { return undo_.size(); }  // of what was applied
    void undo_to(size_t mark);    // undoes what was applied after the mark
    void commit();                // applies, keeps everything, releases the locks
    void rollback();              // forgets and undoes everything, releases the locks

  private:
    Table() = default;
    using Memos = std::vector<std::pair<size_t, std::string>>;  // column, text
    struct Change {
        int32_t record;
        bool appended;
        std::string image;  // pending: the new image; undo: the one before
        Memos memos;        // pending: new texts; undo: texts before (block-header files)
    };

    std::string stored_input(const Column &column, const Input &value, const std::string &row,
                             std::optional<std::string> &memo) const;
    void read(int32_t record) const;
    std::string memo_of(size_t column, int32_t record) const;
    void write_change(const Change &change);
    // Block-header memo texts, written after the record (m4write writes the
    // record again).
    void write_memos(int32_t record, const Memos &memos);

    std::string path_;
    std::vector<std::string> index_paths_;
    std::string encoding_;
    int16_t ref_ = -1;
    std::vector<Column> columns_;
    std::vector<KeyIndex> indexes_;
    std::unique_ptr<kv::text::CodePage> text_;
    bool foxpro_ = false;
    bool visual_foxpro_ = false;
    int16_t record_width_ = 0;
    int memo_layout_ = 0;  // m4layout: 1 block headers, 0 end-marked entries
    std::string fpt_path_;  // FoxPro: the .FPT memo file beside the table
    mutable std::unique_ptr<FptMemo> fpt_;
    bool writing_ = false;
    std::vector<Change> pending_;
    std::map<int32_t, size_t> pending_at_;  // record -> its pending change
    int32_t appended_ = 0;                  // pending new records
    std::vector<Change> undo_;
};

// Fills in the key column of an index from its expression (blanks and case
// ignored); column -1 when the key does not start with a column.
void describe_key(KeyIndex &index, const std::vector<Column> &columns);

// The tables of a directory: every .dbf file (any case), sorted by name.
std::vector<std::string> directory_tables(const std::string &dir);
// A Korvane data directory holds the dictionary table kvindex; the index
// files it registers for a table (by base name), as paths in `dir`.  Empty
// for a directory without one.
bool is_data_directory(const std::string &dir);
// Upper-cased table base name -> index files, read from kvindex once.  The
// dictionary table must not be open already.
std::map<std::string, std::vector<std::string>> registered_indexes(const std::string &dir);

}  // namespace kv::sql
