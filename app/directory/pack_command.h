// The directory's Pack command (212): its checks before the pack dialog
// (dialog 158, forms/record_commands.h) runs on the selected table.
#pragma once

#include "core/commands.h"

namespace kv::app {

// Command 212, the directory's Pack: refused while a window holds the table;
// else the table is opened with every index registered for it in kvindex
// (so that the pack brings each up to date) and dialog 158 runs through the
// command table; all of them are closed again after.
Changed pack_command(CommandContext &context);

}  // namespace kv::app
