// New (204), Description (213) and Index (211) on the directory: the
// dictionary rows of a table and its files, made through the tables'
// dialogs.
#include "directory/table_commands.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/error_box.h"
#include "core/new_files.h"
#include "core/open_by_name.h"
#include "core/open_table.h"
#include "core/table_scope.h"
#include "dictionary/dictionary_file.h"
#include "dictionary/keys.h"
#include "kvengine.h"
#include "platform/platform.h"
#include "tables/index_maintenance.h"
#include "tables/table_definition.h"

namespace kv::app {

namespace {

constexpr const char *kMemoExtension = ".dbt";
constexpr int32_t kMaxRecordLength = 65535;

}  // namespace

namespace {

// The kvfiles pair of the directory window.
bool attach_directory(WindowId window, dict::DictionaryFile &files) {
    const WindowState *s = app().windows.lock(window);
    return s && files.attach(dict::Table::files, s->table_ref, s->index_ref);
}

// Creates the table from its field rows in sequence order; false (1117
// shown) when it cannot be made.  The table is closed again.
bool create_from_rows(WindowId owner, const std::string &path,
                      const std::vector<dict::FieldRow> &rows) {
    std::vector<D4FIELD> fields;
    // The record length is a 16-bit value of the header: a longer record
    // cannot be stored, and the table is not made.
    int32_t record_length = 1;
    for (const dict::FieldRow &row : rows) record_length += std::max(1, row.length);
    if (record_length > kMaxRecordLength) {
        error_box(owner, msg::file_creation_error);
        return false;
    }
    for (const dict::FieldRow &row : rows) {
        D4FIELD f{};
        const std::string name = upper(trim_right(row.name)).substr(0, 10);
        std::copy(name.begin(), name.end(), f.name);
        f.type = row.type;
        f.width = static_cast<int16_t>(row.length);
        f.decimals = static_cast<int16_t>(row.decimals);
        fields.push_back(f);
    }
    // An existing file is never replaced: it was not there a moment ago,
    // so whoever made it meanwhile keeps it.
    const int16_t table =
        d4create(path.c_str(), static_cast<int16_t>(fields.size()), fields.data(), 1);
    if (table < 0) {
        error_box(owner, msg::file_creation_error);
        return false;
    }
    d4select(table);
    d4close();
    std::string why;
    if (!mark_new_table(path, app().codepage, &why)) {
        // A table that names no code page would be read in another one.
        std::remove(path.c_str());
        std::remove(new_data_file(std::filesystem::path(path).stem().string(), kMemoExtension).c_str());
        platform().message_box(owner, "The new table cannot be marked with its code page: " + why,
                               kCaption, MessageIcon::exclamation, MessageButtons::ok);
        return false;
    }
    return true;
}

}  // namespace

Changed new_file_command(CommandContext &context) {
    const WindowId owner = context.window;
    const WindowState *directory = app().windows.lock(owner);
    const TableScope scope(directory ? directory->table_ref : -1,
                           directory ? directory->index_ref : -1);
    dict::DictionaryFile files;
    if (!attach_directory(owner, files)) return Changed::nothing;
    FileDefinitionFlow definition(owner, FileDefinitionFlow::Mode::create, &files);
    if (run_dialog(owner, definition) != 1) return Changed::nothing;
    const std::string name = definition.name();
    const std::string key = dict::table_key(name);
    // A table file, or a memo file left without its table, is not replaced.
    if (!existing_data_file(name, kTableExtension).empty() ||
        !existing_data_file(name, kMemoExtension).empty()) {
        error_box(owner, msg::physical_file_exists);
        return Changed::nothing;
    }
    const std::string path = new_data_file(name, kTableExtension);

    std::vector<dict::FieldRow> rows;
    {
        OpenTable pair = OpenTable::dictionary(owner, "kvfields", false, false);
        if (!pair.ok()) return Changed::nothing;
        dict::DictionaryFile fields;
        if (!fields.attach(dict::Table::fields, pair.table(), pair.index())) {
            pair.close();
            return Changed::nothing;
        }
        FieldDefinitionFlow structure(owner, fields, name, true, 0);
        run_dialog(owner, structure);
        rows = fields.rows<dict::FieldRow>(key);
        fields.close();
        pair.close();
    }
    // A table without fields is not made.
    if (rows.empty()) return Changed::nothing;
    if (!create_from_rows(owner, path, rows)) return Changed::nothing;

    run_index_maintenance(owner, key);

    // The directory row comes last, once the table exists.
    dict::FileRow row;
    row.name = key;
    row.description = definition.description();
    return files.add(row) > 0 ? Changed::table_added : Changed::nothing;
}

Changed description_command(CommandContext &context) {
    if (context.file_name.empty() || context.file_record <= 0) return Changed::nothing;
    const WindowId owner = context.window;
    FileDefinitionFlow flow(owner, FileDefinitionFlow::Mode::describe, nullptr, context.file_name,
                            context.file_description);
    if (run_dialog(owner, flow) != 1) return Changed::nothing;
    const WindowState *directory = app().windows.lock(owner);
    const TableScope scope(directory ? directory->table_ref : -1,
                           directory ? directory->index_ref : -1);
    dict::DictionaryFile files;
    dict::FileRow row;
    if (!attach_directory(owner, files) || !files.at(context.file_record, row)) return Changed::nothing;
    row.description = flow.description();
    return files.change(row) ? Changed::description : Changed::nothing;
}

Changed index_command(CommandContext &context) {
    if (context.file_name.empty()) return Changed::nothing;
    const WindowState *directory = app().windows.lock(context.window);
    const TableScope scope(directory ? directory->table_ref : -1,
                           directory ? directory->index_ref : -1);
    run_index_maintenance(context.window, context.file_name);
    return Changed::nothing;
}

}  // namespace kv::app
