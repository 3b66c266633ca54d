// The directory's Open command: the table of the selected directory row in
// a data window, through one of its views, in one of its indexes, or raw in
// record order.
#pragma once

#include <string>

#include "dictionary/rows.h"
#include "core/commands.h"
#include "core/window_state.h"

namespace kv::app {

// Command 201 on the context's directory row.  Returns false: the
// directory itself does not change.
Changed open_selected_table(CommandContext &context);

// A view's settings for the next data window: title, heading colour,
// scope, quick key, begin, end and filter conditions, and its index
// (`indexed` is then set).
// `table` is the base name of the view's table, whose code page the
// conditions are converted into.
void apply_view(const dict::ViewRow &view, const std::string &table,
                NewWindowSettings &settings, bool &indexed);

// From the current record of the current table on, the first record that
// is not deleted, passes the filter and is past the begin condition; -1
// when the end of the table, or the end condition, comes first.
int32_t first_view_record(const NewWindowSettings &settings);

}  // namespace kv::app
