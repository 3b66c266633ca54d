// Every command of the program, by number.  A new command adds one line
// here and its handler in its own subsystem (see docs/ARCHITECTURE.md).
#include "shell/command_registration.h"

#include "analysis/chart_data.h"
#include "analysis/column_statistics.h"
#include "core/commands.h"
#include "core/menus.h"
#include "directory/code_page_choice.h"
#include "directory/delete_database.h"
#include "directory/file_statistics.h"
#include "directory/import_table.h"
#include "directory/open_command.h"
#include "directory/pack_command.h"
#include "directory/structure_window.h"
#include "directory/table_commands.h"
#include "directory/tables_command.h"
#include "export/window_export.h"
#include "forms/cell_paste.h"
#include "forms/record_commands.h"
#include "forms/record_undo.h"
#include "memo/memo_editor.h"
#include "print/print_job.h"
#include "print/printer_select.h"
#include "views/join_window.h"
#include "windows/data_window.h"

namespace kv::app {

void register_commands(CommandTable &table) {
    // Menu 1: the directory's commands (directory/).  Print (207) prints
    // the window that gives it, as in every window (print/), and Exit (209)
    // is the shell's own.
    table.add(cmd::open, open_selected_table);
    table.add(cmd::file_about, file_about_command);
    table.add(cmd::delete_file, delete_file_command);
    table.add(cmd::code_page, code_page_command);
    table.add(kDeleteDialog, delete_dialog_command);
    table.add(cmd::import_dbf, import_command);
    table.add(cmd::structure, structure_command);
    table.add(wcmd::struct_edit, structure_edit_command);
    table.add(cmd::new_file, new_file_command);
    table.add(cmd::description, description_command);
    table.add(cmd::index, index_command);
    table.add(cmd::tables, tables_command);
    table.add(cmd::pack, pack_command);

    // Joins of a data window to a related table.
    register_join_commands(table);

    // The data windows' record commands, the pack dialog and the field edit.
    forms::register_record_commands(table);

    // Printing and the memo editor.
    table.add(cmd::print, print_command);
    table.add(cmd::print_config, print_config_command);
    table.add(wcmd::memo, memo_command);
    table.add(wcmd::print, print_command);
    table.add(wcmd::struct_print, print_command);

    // Looking at the data: statistics and charts of a window's records.
    table.add(wcmd::column_statistics, column_statistics_command);
    table.add(wcmd::chart, chart_command);

    // The clipboard.
    table.add(wcmd::copy, copy_rows_command);
    table.add(wcmd::export_rows, export_command);
    table.add(wcmd::copy_cell, copy_cell_command);
    table.add(wcmd::paste, forms::paste_command);

    // Taking back the record changes a data window made.
    table.add(wcmd::undo, forms::undo_command);
    table.add(wcmd::sort_column, sort_column_command);
    table.add(wcmd::remove_sort, remove_sort_command);

    // Closing a data window from the keyboard.
    table.add(wcmd::close_window, close_window_command);
}

}  // namespace kv::app
