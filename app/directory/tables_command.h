// The directory's Tables command (221): the views of the selected table,
// defined through the view dialogs (views/view_definition.h).
#pragma once

#include "core/commands.h"

namespace kv::app {

// Command 221 for the selected directory row: refused while a window holds
// the table or kvtabdef; else the choice among its views (213), the view's
// settings (203) and, once they are saved, its column layout (216).
Changed tables_command(CommandContext &context);

}  // namespace kv::app
