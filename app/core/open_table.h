// The owner of one open table of the data directory: its table and index
// handles, its base name (once, without padding), its code page and codec.
// An owner closes what it holds when it ends, unless a registered window
// other than its owner window uses the same handle; moving it hands the
// handles on, so a table opened for one command is closed exactly once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/text_codec.h"
#include "core/table_scope.h"

namespace kv::app {

// The code page that a table of the data directory is read and written in
// (base name with or without trailing blanks): its language driver, else a
// .cpg file beside it, else the configured code page.  Every part of the
// program that decodes or encodes a table's bytes takes it from here.
std::string table_codepage(const std::string &base_name);
// Expressions reach the engine in the code page of the table they run on.
// What the user typed (UTF-8) for the table `base_name`: std::nullopt with
// the words naming a character its code page cannot hold.
std::optional<std::string> table_expression(const std::string &base_name, std::string_view utf8,
                                            std::string *problem);
// An expression held for the table (its bytes) as the user reads it.
std::string expression_text(const std::string &base_name, std::string_view bytes);
// A stored definition's expression (bytes of the dictionary table
// `dictionary`, in its code page) for the table `base_name`; the bytes as
// they are when both code pages agree or the table cannot hold a character.
std::string stored_expression(const std::string &dictionary, const std::string &base_name,
                              std::string_view stored);

// True when the engine holds base_name.dbf of the data directory open (a
// window, a dialog or a command uses it).
bool is_table_open(const std::string &base_name);

class OpenTable {
  public:
    OpenTable() = default;
    // Takes over handles that are already open (-1 for none).
    OpenTable(WindowId owner, std::string base_name, int16_t table, int16_t index = -1);
    ~OpenTable();
    OpenTable(OpenTable &&other) noexcept;
    OpenTable &operator=(OpenTable &&other) noexcept;
    OpenTable(const OpenTable &) = delete;
    OpenTable &operator=(const OpenTable &) = delete;

    // The table base_name.dbf, reused when the engine holds it already, and
    // left selected.  A table with no records fails unless the emptiness
    // check is skipped (see open_by_name); the window variant marks the
    // focused window active again on failure.  Holds nothing on failure.
    static OpenTable open(WindowId owner, const std::string &base_name, bool skip_empty_check,
                           bool window_variant);
    // A table and its index of the same base name (the index without the
    // emptiness check), both left selected; on any failure it holds nothing
    // and the table is closed again unless shared.
    static OpenTable dictionary(WindowId owner, const std::string &base_name,
                                bool skip_empty_check, bool window_variant);
    // Opens index_base.ntx as the table's index and selects both; false
    // (the table kept, no index) on failure.
    bool open_index(const std::string &index_base, bool window_variant);

    bool ok() const { return table_ >= 0 && index_ >= 0; }  // table and index
    bool has_table() const { return table_ >= 0; }
    // The open failed because the table has no records (the user was told).
    bool refused_empty() const { return refused_empty_; }
    int16_t table() const { return table_; }
    int16_t index() const { return index_; }  // -1: record order
    WindowId owner() const { return owner_; }
    const std::string &base_name() const { return base_name_; }
    // The table's code page and a codec for it, worked out once.
    const std::string &codepage() const;
    const TextCodec &codec() const;

    // Selects the table and its index (record order without one).
    void select() const;
    // Selects them for the scope's lifetime (see TableScope).
    TableScope scope() const { return TableScope(table_, index_); }

    // Closes the index and the table unless shared; then holds nothing.
    void close();
    // Gives up the handles without closing them (a window took them over).
    void release();

  private:
    WindowId owner_ = 0;
    std::string base_name_;
    int16_t table_ = -1, index_ = -1;
    bool refused_empty_ = false;
    mutable std::shared_ptr<const TextCodec> codec_;
    mutable int codec_generation_ = -1;
};

}  // namespace kv::app
