// The columns of a data window as an export writes them: the window's
// column layout (a view's columns in its order, else every field of the
// table), each a field or an expression, with its values for the current
// record as typed values (text in UTF-8).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "field_values.h"
#include "core/window_state.h"
#include "kvengine.h"
#include "platform/text_codec.h"

namespace kv::app {

struct ExportColumn {
    std::string name;  // UTF-8: the field's name, or the view column's heading
    F4REF ref = -1;    // the field, -1 for an expression column
    D4FIELD field{};   // the field's descriptor (type 'C' for an expression)
    char *code = nullptr;
    bool number_text = false;  // an expression that formats a number (STR)
};

class ExportColumns {
  public:
    // Compiles the window's columns against its table, which must be
    // current.  A view column whose field or expression does not compile
    // is left out, as the grid leaves it empty.
    ExportColumns(const WindowState &state, const TextCodec &codec);
    ~ExportColumns();
    ExportColumns(const ExportColumns &) = delete;
    ExportColumns &operator=(const ExportColumns &) = delete;

    const std::vector<ExportColumn> &columns() const { return columns_; }
    // The column of the deletion mark that leads the others while the
    // window shows deleted records: "_DELETED", or "_DELETED_1" (_2, ...)
    // when the table has a field of that name, as kvdb's dump --deleted
    // names it; "" when there is none.
    const std::string &deleted_column() const { return deleted_column_; }
    void add_deleted_column();
    const TextCodec &codec() const { return codec_; }
    // The value of column c for the current record (`record` its number,
    // for memos); std::nullopt when its memo cannot be read (the engine
    // has reported why).
    std::optional<kv::sql::Value> value(size_t c, int32_t record) const;

  private:
    std::vector<ExportColumn> columns_;
    std::string deleted_column_;
    const TextCodec &codec_;
};

}  // namespace kv::app
