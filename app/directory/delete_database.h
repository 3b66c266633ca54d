// The directory's Delete command past its checks: dialog 199 lets the user
// choose which of a table's dictionary entries and files go, and the chosen
// items are carried out in a fixed order.
#pragma once

#include <string>

#include "core/commands.h"
#include "platform/dialog_surface.h"

namespace kv::app {

namespace dlg199 {  // "Delete Database"
constexpr int id = 199;
constexpr int directory_entry = 194, field_structure = 195, user_forms = 289,
              relationships = 287, user_tables = 288, index_files = 198, index_directory = 196,
              database_file = 197;
constexpr int ok = kIdOk, cancel = kIdCancel;
// Every control of the dialog (its title aside).
constexpr int controls[] = {directory_entry, field_structure, user_forms, relationships, user_tables, index_files, index_directory, database_file, ok, cancel};
}  // namespace dlg199

constexpr const char *kDeleteTitle = "Delete Database: ";  // then the 8-character name
constexpr const char *kConfirmDelete = "Confirm delete.";

// What is to go, one flag per box of the dialog.
struct DeleteChoice {
    bool directory_entry = true;  // the kvfiles row
    bool field_structure = true;  // kvfields rows
    bool user_forms = true;       // kvforms rows
    bool relationships = true;    // kvrelate rows starting from the table
    bool user_tables = true;      // kvtabdef rows and their kvtabfld columns
    bool index_files = true;      // the .ntx files registered in kvindex
    bool index_directory = true;  // the kvindex rows
    bool database_file = true;    // the .dbf and .dbt files

    bool any() const;
};

// Carries out the chosen items for the table (name, blanks allowed) in the
// data directory, in the order of the boxes' table: directory entry, field
// structure, forms, relationships, user tables, index files, index
// directory, database file.  Each dictionary table is opened (or reused,
// when a window holds it), its rows of the table marked deleted and packed
// away, and closed again unless a window uses it.  A dictionary table that
// cannot be opened is skipped after the engine's report; a file that is
// missing is skipped without a word.  True when anything was carried out.
bool delete_database(const std::string &table, const DeleteChoice &choice);

// The dialog: every box checked at start; OK with no box checked ends with
// 0, otherwise asks "Confirm delete." and carries out the choice (1).
class DeleteDatabaseFlow : public DialogFlow {
  public:
    DeleteDatabaseFlow(WindowId owner, std::string table);
    int dialog_id() const override { return dlg199::id; }
    std::span<const int> controls() const override { return dlg199::controls; }
    void start(DialogSurface &surface) override;
    void notify(DialogSurface &surface, int control, Notify what) override;

  private:
    WindowId owner_;
    std::string table_;  // 8 characters
};

// Command 205, the directory's Delete: refused (with the reason) while a
// dictionary table it changes is open in a window (kvfields, kvforms,
// kvtabdef, kvrelate), for the dictionary's own tables in any letter case,
// and while the table itself is open; else dialog 199 through the command
// table, the directory's table selected.
Changed delete_file_command(CommandContext &context);

// Command 199, the dialog past those checks; the context names the table
// (padded to 8).  `table_removed` when something was deleted.
Changed delete_dialog_command(CommandContext &context);

}  // namespace kv::app
