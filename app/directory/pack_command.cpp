// Command 212: the selected table opened with its registered indexes for
// the pack dialog, reached through the command table.
#include "directory/pack_command.h"

#include <array>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/error_box.h"
#include "core/menus.h"
#include "core/open_by_name.h"
#include "core/open_table.h"
#include "core/string_table.h"
#include "core/text.h"
#include "dictionary/dictionary_file.h"
#include "dictionary/keys.h"
#include "dictionary/rows.h"
#include "kvengine.h"

namespace kv::app {

// Takes the table name from the directory row, turns away an empty or already open table, and
// finds the pack dialog's handler before anything is opened, so these early returns have nothing
// to undo. It then opens the table, reads its rows from kvindex, opens the index files with the
// table selected and calls the handler. Afterwards the indexes are closed, then the table, and the
// directory's own table and index are selected again.
Changed pack_command(CommandContext &context) {
    constexpr int kPackIndexLimit = 32;
    const WindowId owner = context.window;
    const std::string name = trim_right(context.file_name);
    if (name.empty()) return Changed::nothing;
    if (is_table_open(name)) {
        error_box(owner, msg::file_open_elsewhere);
        return Changed::nothing;
    }
    const CommandHandler *dialog = commands().find(kPackDialog);
    if (!dialog) {
        say_not_available(command_name(cmd::pack));
        return Changed::nothing;
    }
    OpenTable table = OpenTable::open(owner, name, false, false);
    if (!table.has_table()) return Changed::nothing;
    // Every registered index of the table is opened, so that the pack brings
    // each of them up to date.
    std::array<int16_t, kPackIndexLimit> opened{};
    int count = 0;
    // The directory goes back to its first row shown.
    auto back_to_directory = [owner] {
        // The window is looked up by id at each call, since the dialog has run in between; if it
        // no longer exists, nothing is selected.
        if (WindowState *s = app().windows.lock(owner)) {
            d4select(s->table_ref);
            i4select(s->index_ref);
            d4go(s->rows[0].record);
            d4unlock(-1);
        }
    };
    OpenTable kvindex = OpenTable::dictionary(owner, "kvindex", false, false);
    if (!kvindex.ok()) {
        table.close();
        back_to_directory();
        return Changed::nothing;
    }
    std::vector<dict::IndexRow> rows;
    {
        dict::DictionaryFile indexes;
        if (indexes.attach(dict::Table::index, kvindex.table(), kvindex.index()))
            rows = indexes.rows<dict::IndexRow>(dict::table_key(name));
    }
    kvindex.close();
    // Work on kvindex came in between, so the table is selected again before the index files are
    // opened for it.
    table.select();
    for (const dict::IndexRow &row : rows) {
        if (count == kPackIndexLimit) break;
        const std::string path = app().data_file(row.name, kIndexExtension);
        const int16_t i = i4open(path.c_str());
        if (i >= 0) opened[count++] = i;
    }
    table.select();
    d4unlock(-1);
    // Only the copy gets the new number and the trimmed name; the caller's context stays as it
    // was.
    CommandContext past_checks = context;
    past_checks.number = kPackDialog;
    past_checks.file_name = name;
    (*dialog)(past_checks);
    for (int i = count - 1; i >= 0; --i) i4close(opened[i]);
    table.select();
    d4close();
    // d4close has already closed the table, so the OpenTable gives up its hold on it.
    table.release();
    back_to_directory();
    return Changed::nothing;
}

}  // namespace kv::app
