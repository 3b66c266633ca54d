// The columns of a data window as they are read for painting: a field of
// the table, or a view column's field or compiled expression.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kvengine.h"
#include "core/window_state.h"

namespace kv::app {

class ColumnCode {
  public:
    ColumnCode() = default;
    ~ColumnCode() { release(); }
    ColumnCode(const ColumnCode &) = delete;
    ColumnCode &operator=(const ColumnCode &) = delete;

    // Looks up the fields and compiles the expressions of the window's
    // columns against its table, which must be current.
    void compile(const WindowState &state);

    // What column c shows for the current record.
    struct Value {
        std::string text;
        bool numeric = false;    // right-aligned
        int aligned_width = 0;   // cells the right edge lies after the text x, less one
        bool character = false;  // lower-cased under the lowercase display flag
    };
    Value value(size_t c) const;
    size_t count() const { return columns_.size(); }

  private:
    struct Column {
        F4REF field = -1;      // a field, or -1
        char *code = nullptr;  // an expression, or nullptr
        bool numeric_expression = false;
    };
    void release();
    std::vector<Column> columns_;
};

// An expression column counts as a number when it formats one with STR().
bool formats_number(const std::string &expression);

// The field of the current table with that name, -1 when there is none;
// the engine is not asked to report an unknown name.
F4REF field_by_name(const std::string &name);

}  // namespace kv::app
