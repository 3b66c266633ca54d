// Join windows: a data window's Join command (361) opens, beside it, a
// window over a related table that shows only the records whose index key
// begins with the value of one field of the parent's selected record, and
// that follows the parent's selection on every repaint.
#pragma once

#include <string>

#include "core/commands.h"
#include "core/window_state.h"

namespace kv::app {

class DataWindow;

// The range conditions of a join child for a key value: the records
// before the first key that begins with it (begin) and after the last
// (end), as conditions over the related index's key expression.  The value
// is written as a literal that no value can end early: each piece in the
// quote it does not hold, pieces joined with "+".  When the texts would
// not fit the expression limit, or the value holds a byte no literal can
// carry (a NUL), both are left empty: the child's scope, which is the
// value's width, bounds it to the same records.
struct JoinConditions {
    std::string begin, end;
};
JoinConditions join_conditions(const std::string &key_expression, const std::string &value);

// The value as an expression literal (see above); empty when it cannot be
// written.
std::string expression_literal(const std::string &value);

// Command 361 of a data window.
Changed join_command(CommandContext &context);

// The child follows the parent's new key value: seek, then only the rows
// it shows.  Run from the parent's paint.
void follow_parent(DataWindow &parent, const std::string &key);

// Enters command 361 and the follow handler.
void register_join_commands(CommandTable &table);

}  // namespace kv::app
