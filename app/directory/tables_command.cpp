// Command 221: the views of the selected table in the view dialogs.
#include "directory/tables_command.h"

#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/error_box.h"
#include "core/open_by_name.h"
#include "core/open_table.h"
#include "core/string_table.h"
#include "dictionary/dictionary_file.h"
#include "dictionary/keys.h"
#include "kvengine.h"
#include "views/view_definition.h"

namespace kv::app {

// Takes the user from a selected table to a defined view: choose a view or a new one, edit its
// settings, then lay out its columns. Each step runs only if the one before was confirmed, and the
// kvtabdef pair stays open just for the first two. Once that pair is open, every way out closes it
// and marks the directory window active again; the earlier refusals have nothing to undo.
Changed tables_command(CommandContext &context) {
    const WindowId main = context.window;
    const std::string table = dict::table_key(context.file_name);
    if (trim_right(table).empty()) return Changed::nothing;
    auto directory_active = [] {
        if (WindowState *dir = app().windows.lock(app().main_window)) dir->active = 1;
    };
    if (d4ref(app().data_file(trim_right(table), kTableExtension).c_str()) >= 0) {
        error_box(main, msg::file_open_elsewhere);
        return Changed::nothing;
    }
    if (d4ref(app().data_file("kvtabdef", kTableExtension).c_str()) >= 0) {
        error_box(main, msg::table_definition_open);
        return Changed::nothing;
    }
    OpenTable pair = OpenTable::dictionary(main, "kvtabdef", true, true);
    if (!pair.ok()) return Changed::nothing;
    std::string view;
    bool defined = false;
    {
        dict::DictionaryFile tabdef;
        tabdef.attach(dict::Table::tabdef, pair.table(), pair.index());
        const std::vector<dict::ViewRow> views = tabdef.rows<dict::ViewRow>(table);
        // A table without views skips the choice and goes straight to a new definition.
        bool new_view = true;
        if (!views.empty()) {
            TableSelectFlow choice(views);
            if (run_dialog(main, choice) != 1) {
                tabdef.close();
                pair.close();
                directory_active();
                return Changed::nothing;
            }
            new_view = choice.new_view();
            view = choice.view_name();
        }
        dict::ViewRow row;
        // The key is the padded table name followed by the view name. A new view has no row to
        // fetch, so the lookup is skipped for it.
        if (!new_view && !tabdef.get(table + view, row)) {
            tabdef.close();
            pair.close();
            directory_active();
            return Changed::nothing;
        }
        TableDefFlow definition(main, table, tabdef, new_view ? nullptr : &row);
        defined = run_dialog(main, definition) == 1;
        // The name is taken from the dialog, because a new view gets its name only there.
        view = definition.view_name();
        tabdef.close();
    }
    // Closed before the layout dialog, which is given names and no open table.
    pair.close();
    if (defined) {
        TableFieldsFlow layout(main, table, view);
        run_dialog(main, layout);
    }
    directory_active();
    return Changed::nothing;
}

}  // namespace kv::app
