// Removal of a table's dictionary rows and files, item by item in the order
// of dialog 199's boxes.  Rows are marked deleted and packed away at once,
// so no sentinel is needed and nothing of the table stays behind in the
// dictionary tables.
#include "directory/delete_database.h"

#include <strings.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "core/app_state.h"
#include "core/error_box.h"
#include "core/menus.h"
#include "core/open_by_name.h"
#include "core/open_table.h"
#include "core/string_table.h"
#include "core/text.h"
#include "file_name.h"
#include "dictionary/dictionary_file.h"
#include "dictionary/keys.h"
#include "dictionary/layout.h"
#include "kvengine.h"

namespace kv::app {

namespace {

// Marks deleted the rows whose leading key field begins with the table's
// name (without regard to case) and packs them away.  The pair is opened by
// name, so a dictionary table a window holds (the directory's kvfiles) is
// reused and left open for it.
void remove_rows(dict::Table table, const std::string &name) {
    // The table is opened by the layout's base name, and the rows go in two passes: matching
    // record numbers are gathered along the index first, then marked deleted by number, and one
    // pack follows for all of them.
    const dict::TableLayout &l = dict::layout(table);
    OpenTable d = OpenTable::dictionary(0, l.base_name, true, false);
    if (!d.ok()) return;  // the engine has said why
    const std::string key = dict::table_key(name);
    // The engine looks the field up in the table just opened; a negative reference means the field
    // was not found, and the test below then leaves the rows alone.
    const F4REF field = f4ref(l.key_fields.front());
    bool marked = false;
    d4select(d.table());
    i4select(d.index());
    // The seek only has to place the record pointer at or near the first candidate. Three results
    // are let through because the comparison in the loop decides whether a row belongs to the
    // table.
    const int16_t found = d4seek_str(key.c_str());
    if (field >= 0 && (found == 0 || found == 1 || found == 2)) {
        // The numbers are collected in full before the first delete, so the walk along the index
        // never depends on what a delete does to the current position.
        std::vector<int32_t> records;
        while (d4eof() == 0) {
            const char *text = f4str(field);
            // In index order the rows of one table lie together, so the first row that does not
            // begin with the key ends the walk instead of being skipped.
            if (!text || strncasecmp(text, key.c_str(), key.size()) != 0) break;
            records.push_back(d4recno());
            if (d4skip(1) != 0) break;
        }
        for (int32_t record : records) {
            d4select(d.table());
            // A row that cannot be marked is passed over; a single success is enough to make the
            // pack below worthwhile.
            if (d4delete(record) == 0) marked = true;
        }
    }
    // Without a marked row there is nothing to pack away, and the table is not rewritten.
    if (marked) {
        d4select(d.table());
        d4pack();
        d4unlock(-1);
    }
    // The locks are released here whether or not a pack took place, and before the table is
    // closed.
    d4select(d.table());
    d4unlock(-1);
    d.close();
}

// Removes the file of that name from the data directory, found under the
// engine's rule; a missing file is no error.  Another file whose name
// differs only in case is another table's and stays.
void remove_data_file(const std::string &base_name, const std::string &extension) {
    std::string dir = app().data_path;
    if (dir.empty()) dir = ".";
    // Names from the dictionary may be padded with blanks, which must not end up in the path:
    // "ORDERS  " with ".DBF" becomes "ORDERS.DBF" before the lookup on disk.
    const std::string path = kv::text::name_on_disk(dir + "/" + trim_right(base_name) + extension);
    ::unlink(path.c_str());
}

// Reads the names of the table's index files from the kvindex rows. When kvindex does not open the
// list is empty, so the caller removes no index file.
std::vector<std::string> registered_index_names(const std::string &name) {
    std::vector<std::string> names;
    OpenTable d = OpenTable::dictionary(0, "kvindex", true, false);
    if (!d.ok()) return names;
    {
        // The inner block ends the DictionaryFile before d.close(), so it does not outlive the
        // table and index it is attached to.
        dict::DictionaryFile indexes;
        if (indexes.attach(dict::Table::index, d.table(), d.index()))
            for (const dict::IndexRow &row : indexes.rows<dict::IndexRow>(dict::table_key(name)))
                names.push_back(row.name);
    }
    d.close();
    return names;
}

}  // namespace

bool DeleteChoice::any() const {
    return directory_entry || field_structure || user_forms || relationships || user_tables ||
           index_files || index_directory || database_file;
}

// The result tells that at least one item was chosen, not that each removal succeeded: rows and
// files that could not be removed are not reported back here.
bool delete_database(const std::string &table, const DeleteChoice &choice) {
    if (!choice.any()) return false;
    const std::string name = trim_right(table);
    if (choice.directory_entry) remove_rows(dict::Table::files, name);
    if (choice.field_structure) remove_rows(dict::Table::fields, name);
    if (choice.user_forms) remove_rows(dict::Table::forms, name);
    if (choice.relationships) remove_rows(dict::Table::relate, name);
    // One box covers two dictionary tables, so the definitions and their columns go together.
    if (choice.user_tables) {
        remove_rows(dict::Table::tabdef, name);
        remove_rows(dict::Table::tabfld, name);
    }
    // This step has to come before the index directory's: the file names are read from the kvindex
    // rows, which the next step removes. In the other order the files would stay behind with
    // nothing naming them.
    if (choice.index_files)
        for (const std::string &index : registered_index_names(name))
            remove_data_file(index, ".NTX");
    if (choice.index_directory) remove_rows(dict::Table::index, name);
    if (choice.database_file) {
        remove_data_file(name, ".DBF");
        remove_data_file(name, ".DBT");
    }
    return true;
}

namespace {

// Ties a check box to its DeleteChoice member, so that start and notify can walk the same table
// instead of naming the boxes twice.
struct Box {
    int control;
    bool DeleteChoice::*flag;
};
// Each flag of DeleteChoice needs an entry here. The flags default to true, so one without a box
// would be carried out without the user having seen it.
constexpr Box kBoxes[] = {
    {dlg199::directory_entry, &DeleteChoice::directory_entry},
    {dlg199::field_structure, &DeleteChoice::field_structure},
    {dlg199::user_forms, &DeleteChoice::user_forms},
    {dlg199::relationships, &DeleteChoice::relationships},
    {dlg199::user_tables, &DeleteChoice::user_tables},
    {dlg199::index_files, &DeleteChoice::index_files},
    {dlg199::index_directory, &DeleteChoice::index_directory},
    {dlg199::database_file, &DeleteChoice::database_file},
};

}  // namespace

DeleteDatabaseFlow::DeleteDatabaseFlow(WindowId owner, std::string table)
    : owner_(owner), table_(pad(table, 8)) {}

void DeleteDatabaseFlow::start(DialogSurface &surface) {
    surface.set_text(kIdTitle, kDeleteTitle + table_);
    for (const Box &b : kBoxes) surface.set_checked(b.control, true);
    surface.focus(dlg199::cancel);
}

// Ends with 1 only after delete_database has run. Cancel, an OK with no box checked and a declined
// confirmation all end with 0, so declining closes the dialog rather than returning to the boxes.
void DeleteDatabaseFlow::notify(DialogSurface &surface, int control, Notify what) {
    if (what != Notify::clicked) return;
    if (control == dlg199::cancel) {
        surface.end(0);
        return;
    }
    if (control != dlg199::ok) return;
    DeleteChoice choice;
    // Overwrites the defaults of DeleteChoice with the state of the boxes; an unchecked box
    // becomes false here.
    for (const Box &b : kBoxes) choice.*b.flag = surface.checked(b.control);
    if (!choice.any()) {
        surface.end(0);
        return;
    }
    if (platform().message_box(owner_, kConfirmDelete, kCaption, MessageIcon::question,
                               MessageButtons::ok_cancel) != MessageResult::ok) {
        surface.end(0);
        return;
    }
    platform().set_cursor(CursorKind::wait);
    delete_database(table_, choice);
    platform().set_cursor(CursorKind::arrow);
    surface.end(1);
}

Changed delete_file_command(CommandContext &context) {
    struct Check {
        const char *table;
        int message;
    };
    // The first open table found decides the message, so with several open the user learns of them
    // one at a time, in this order.
    static constexpr Check kChecks[] = {{"kvfields", msg::close_fields_windows},
                                        {"kvforms", msg::form_edit_active},
                                        {"kvtabdef", msg::table_definition_open},
                                        {"kvrelate", msg::relations_open}};
    // Written at the full width of 8, since the name they are compared with is padded to 8:
    // "kvforms" becomes "kvforms " and matches "KVFORMS " without regard to case.
    static constexpr const char *kSystemFiles[] = {"KVFORMS ", "KVFIELDS", "KVFILES ",
                                                   "KVRELATE", "KVTABDEF", "KVTABFLD",
                                                   "KVINDEX "};
    const std::string selected = context.file_name;
    if (selected.empty()) return Changed::nothing;
    for (const Check &c : kChecks) {
        if (is_table_open(c.table)) {
            error_box(context.window, c.message);
            return Changed::nothing;
        }
    }
    // Stored names are 8 characters; a shorter one is compared padded.
    for (const char *system : kSystemFiles) {
        if (strcasecmp(pad(selected, 8).c_str(), system) == 0) {
            error_box(context.window, msg::delete_system_file);
            return Changed::nothing;
        }
    }
    if (is_table_open(selected)) {
        error_box(context.window, msg::file_open_elsewhere);
        return Changed::nothing;
    }
    // The dialog is reached through the command table, so a missing entry ends in a message and
    // nothing is deleted.
    const CommandHandler *dialog = commands().find(kDeleteDialog);
    if (!dialog) {
        say_not_available(command_name(cmd::delete_file));
        return Changed::nothing;
    }
    // Works on a copy, so the caller's context keeps its own number and its name as it was.
    CommandContext past_checks = context;
    past_checks.number = kDeleteDialog;
    past_checks.file_name = pad(selected, 8);
    // The lock gives null when the window no longer exists; the engine's selection is then left as
    // it is.
    if (const WindowState *directory = app().windows.lock(context.window)) {
        d4select(directory->table_ref);
        i4select(directory->index_ref);
    }
    return (*dialog)(past_checks);
}

Changed delete_dialog_command(CommandContext &context) {
    DeleteDatabaseFlow flow(context.window, context.file_name);
    return run_dialog(context.window, flow) == 1 ? Changed::table_removed : Changed::nothing;
}

}  // namespace kv::app
