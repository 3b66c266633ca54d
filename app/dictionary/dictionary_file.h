// One dictionary table with its index: row scans by table name, exact
// look-ups by the full key, adds, changes and removals behind the sentinel.
//
// The pair is either opened here from a data directory (and then closed by
// the destructor) or attached to reference numbers that the caller opened
// through open-by-name (and then left open).  Every call selects the table
// and its index first, so callers need not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dictionary/layout.h"
#include "dictionary/rows.h"

namespace kv::app::dict {

class DictionaryFile {
  public:
    DictionaryFile() = default;
    ~DictionaryFile();
    DictionaryFile(const DictionaryFile &) = delete;
    DictionaryFile &operator=(const DictionaryFile &) = delete;
    DictionaryFile(DictionaryFile &&other) noexcept;
    DictionaryFile &operator=(DictionaryFile &&other) noexcept;

    // Opens <dir>/<base name>.dbf and .ntx and checks the layout.  False
    // with error() set when a file cannot be opened (the engine has also
    // reported why) or the layout is not the dictionary's.
    bool open(const std::string &dir, Table table);
    // Uses a pair opened elsewhere; checks the layout as open() does.
    bool attach(Table table, int16_t table_ref, int16_t index_ref);
    // Closes what open() opened; an attached pair is only let go.
    void close();

    bool is_open() const { return table_ref_ >= 0; }
    Table table() const { return table_; }
    int16_t table_ref() const { return table_ref_; }
    int16_t index_ref() const { return index_ref_; }
    const std::string &error() const { return error_; }
    // Set by remove(): the table holds deleted rows until it is packed.
    bool needs_pack() const { return needs_pack_; }

    // Makes the table current and its index selected.
    bool select() const;

    // Record numbers of the rows whose key begins with `prefix`, in key
    // order: the prefix is sought and rows are read forward while the
    // leading key fields still equal it byte for byte.
    std::vector<int32_t> scan(const std::string &prefix) const;
    // The record whose key equals `key` exactly, positioned on; 0 when
    // there is none, -1 on an engine failure.
    int32_t find(const std::string &key) const;

    // The rows of rows() and get() are read only from their own table.
    template <class Row>
    std::vector<Row> rows(const std::string &prefix) const {
        std::vector<Row> out;
        if (Row::kTable != table_) return out;
        for (int32_t record : scan(prefix)) {
            Row row;
            if (go(record)) {
                row.read(text_);
                out.push_back(std::move(row));
            }
        }
        return out;
    }
    // The row with exactly this key; false when there is none.
    template <class Row>
    bool get(const std::string &key, Row &row) const {
        if (Row::kTable != table_ || find(key) <= 0) return false;
        row.read(text_);
        return true;
    }
    // The row stored at the record; false when the record cannot be read.
    template <class Row>
    bool at(int32_t record, Row &row) const {
        if (Row::kTable != table_ || !go(record)) return false;
        row.read(text_);
        return true;
    }
    // Appends the row; its record number, or -1.  A text the table's code
    // page cannot hold stores nothing: error() names the character and the
    // user is told.
    template <class Row>
    int32_t add(const Row &row) {
        if (!writable(Row::kTable) || !fits(row) || !select() || d4_append_blank() < 0) return -1;
        RowText text = text_;
        row.write(text);
        return write_current();
    }
    // Rewrites the row at row.record; refused as add() is.
    template <class Row>
    bool change(const Row &row) {
        if (!writable(Row::kTable) || !fits(row) || !select() || !go(row.record)) return false;
        RowText text = text_;
        row.write(text);
        return write_current() > 0;
    }
    // The code page of the table's texts.
    const TextCodec &codec() const { return text_.codec(); }
    // Marks the record deleted and overwrites its leading key field(s) with
    // the sentinel, so that no scan meets it before the pack.
    bool remove(int32_t record);

  private:
    template <class Row>
    bool fits(const Row &row) {
        RowText check(text_.codec(), true);
        row.write(check);
        return check.problem().empty() || refuse_text(check.problem());
    }
    bool refuse_text(const std::string &problem);  // always false
    bool check_layout();
    bool writable(Table row_table);
    bool go(int32_t record) const;
    static int16_t d4_append_blank();
    int32_t write_current();  // d4write of the current record; its number or -1

    Table table_ = Table::files;
    int16_t table_ref_ = -1;
    int16_t index_ref_ = -1;
    bool owned_ = false;
    bool needs_pack_ = false;
    std::string error_;
    RowText text_{TextCodec()};
};

// The code page of a dictionary table of the data directory (its header's
// language driver, a .cpg beside it, else the program's setting).
TextCodec dictionary_codec(Table table);

}  // namespace kv::app::dict
