// The directory's commands over table definitions and indexes: New (204),
// Description (213) and Index (211).  Their dialogs are the tables'
// (tables/table_definition.h, tables/index_maintenance.h).
#pragma once

#include "core/commands.h"

namespace kv::app {

// Command 204: dialog 130, dialog 135, the table created from the rows in
// sequence order, index maintenance, and the directory row written last.
// True when a table was created and entered.
Changed new_file_command(CommandContext &context);
// Command 213 on the context's directory row: dialog 130 in description
// mode; OK writes file_desc.  True when it was written (the directory
// shows it).
Changed description_command(CommandContext &context);
// Command 211 on the context's directory row: dialog 163 for its table.
Changed index_command(CommandContext &context);

}  // namespace kv::app
