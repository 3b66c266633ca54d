// Paste into a data window's current cell: the clipboard's text edits that
// field as if it had been typed into the field edit, through the same
// typing and OK checks and the same store; a refused text shows the field
// edit's message and changes nothing.  The change can be undone.
#pragma once

#include <string>
#include <string_view>

#include "core/commands.h"

namespace kv::app::forms {

// Shown when the text is longer than the field (its width in characters).
std::string too_long_text(size_t characters, int width);

// What of the clipboard goes into a field of type `type`: the first cell of
// the first line (up to a tab or a line break), without trailing blanks;
// a field other than a character field loses leading blanks too.
std::string pasted_cell_text(std::string_view clipboard, char type);

// Edit, Paste (335).
Changed paste_command(CommandContext &context);

}  // namespace kv::app::forms
