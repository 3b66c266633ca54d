// Undo in a data window: the record changes the window made (an update
// through the record form, a field edit or paste, a delete mark, a recall,
// an add) taken back newest first, each by writing the record's image
// from before the change again.
//
// Undo takes the record's lock without waiting (a record another program
// holds is named as Delete names it, and the change stays to be undone
// later), reads the record and compares it with the image this window
// wrote: when another program has changed it since, the change is refused
// and dropped.  Memo fields are left out of both the comparison and the
// write: none of these changes touches a memo (the form and the field edit
// leave memos to the memo editor, which has its own undo), so undo never
// moves a record's memo reference, and a memo saved meanwhile stays.  Every
// index registered for the table follows the write, as with any record write.
#pragma once

#include <cstdint>
#include <string>

#include "core/commands.h"
#include "platform/platform.h"

namespace kv::app::forms {

// Told when another program changed the record since this window wrote it.
constexpr const char *kChangedElsewhere =
    "Another program has changed this record since. The change cannot be undone.";

// Notes a change that window `owner` wrote to a record of table
// `table_ref`, when that is the window's own table; Undo is enabled.
void note_record_change(WindowId owner, int16_t table_ref, int32_t record, std::string before,
                        std::string after);

// Edit, Undo (328).
Changed undo_command(CommandContext &context);

}  // namespace kv::app::forms
