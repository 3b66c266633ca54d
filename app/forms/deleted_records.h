// Deleted records in a data window: Show Deleted Records (326, Ctrl+D)
// makes them rows of the window (grey and struck through) or leaves them out
// again; Recall (327, Ctrl+R) takes the delete mark off the selected record.
#pragma once

#include "core/commands.h"

namespace kv::app::forms {

Changed show_deleted_command(CommandContext &context);  // 326
Changed recall_command(CommandContext &context);        // 327

}  // namespace kv::app::forms
