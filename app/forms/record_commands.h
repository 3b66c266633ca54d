// The record commands of a data window's "&Edit" menu: Update and Add
// through the record form, Delete; the steps they share with the other
// record commands of forms/ (the selected record, reads and mark changes
// without waiting for another program's lock); and the registration of
// every command of forms/.
//
// The other commands and dialogs of forms/ are a file each: the search
// state with Search, Find Next and Filter (search_commands.h), Show Deleted
// Records and Recall (deleted_records.h), the pack dialog (pack_dialog.h),
// the field edit (field_edit_command.h) and the program's form host with
// the form page's flow (program_form_host.h).  Each dialog is a flow here
// and a widget in forms/qt/.
#pragma once

#include <cstdint>
#include <string>

#include "core/commands.h"
#include "core/window_state.h"
#include "forms/record_write.h"

namespace kv::app {

class DataWindow;

namespace forms {

constexpr const char *kConfirmDelete = "Confirm delete.";
constexpr const char *kTerminateMemoEdit = "Terminate memo edit first!";

Changed update_command(CommandContext &context);  // 321
Changed add_command(CommandContext &context);     // 322
Changed delete_command(CommandContext &context);  // 323

// ---- shared by the record commands ----
// The window's table as a form or the field edit works on it.
EditTarget target_of(const WindowState &s);
// The record of the selected row among the first page_rows (row 0 when
// none); it becomes the window's current record number.
int32_t selected_record(DataWindow &w, WindowState &s);
// Reads the record without waiting for another program's lock; false (the
// user told) when another program holds it, so that nothing is shown or
// edited from an image that is not the record's.
bool read_record(WindowId owner, int32_t record);
// Sets (d4delete) or takes off (d4recall) the delete mark of a record with
// its lock taken without waiting; a record another program holds gets the
// "in use" box.  True when the mark changed.
bool change_mark(DataWindow &w, int32_t record, int16_t (*change)(int32_t));

// Enters every command of forms/ into the table, and the field edit starter.
void register_record_commands(CommandTable &table);

}  // namespace forms
}  // namespace kv::app
