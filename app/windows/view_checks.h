// Checks of what a user typed into a view: conditions that must evaluate to
// a logical value, expression columns that must give text, field columns
// that must name a field.  Made when a view is saved and again when it is
// applied, since the table may have been restructured in between.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/window_state.h"
#include "dictionary/rows.h"
#include "platform/platform.h"

namespace kv::app {

constexpr int msg_not_logical = 1143, msg_not_evaluated = 1148, msg_not_character = 1149;

enum class ExpressionCheck { ok, not_evaluated, wrong_type };

// Evaluates the expression on the current record of the current table
// (the engine reports a fault it finds) and compares the result's type
// with `type` ('L' or 'C').
ExpressionCheck check_expression(const std::string &text, char type);

// The message number for a view's conditions or columns that no longer fit
// the current table, or 0 when all of them do.  A field column naming a
// missing field is reported by the engine (its unknown-field report) and
// gives -1.
int view_problem(const std::string &bof, const std::string &eof, const std::string &filter,
                 const std::vector<ViewColumn> &columns);

// The columns of a view as kvtabfld holds them, in sequence order (empty
// when it has none or kvtabfld cannot be opened).  The engine's selection
// is given back as it was.
std::vector<ViewColumn> stored_view_columns(WindowId window, const std::string &table,
                                            const std::string &view);

// Shows what view_problem found (the engine has already shown a missing
// field).  True when there was a problem.
bool report_view_problem(WindowId window, int problem);

// Keeps the current table's record and goes back to it at the end.
class KeepRecord {
  public:
    KeepRecord();
    ~KeepRecord();
    KeepRecord(const KeepRecord &) = delete;
    KeepRecord &operator=(const KeepRecord &) = delete;

  private:
    int16_t table_;
    int32_t record_;
};

// A field's line in the field lists of the view and join dialogs: the
// sequence, name, type, length, decimals and description, the first five
// separators tabs.
std::string field_list_line(const dict::FieldRow &row);

}  // namespace kv::app
