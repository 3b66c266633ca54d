// Opening the structure window and its Edit.  After dialog 135 has changed
// the field rows, the generated forms of the table are removed (they are
// generated again from the new rows) and the table file is restructured
// through a file of its own (tables/restructure.h).
#include "directory/structure_window.h"

#include <strings.h>

#include <vector>

#include "core/app_state.h"
#include "core/error_box.h"
#include "core/open_by_name.h"
#include "core/open_table.h"
#include "core/string_table.h"
#include "core/table_scope.h"
#include "dictionary/dictionary_file.h"
#include "dictionary/keys.h"
#include "kvengine.h"
#include "tables/restructure.h"
#include "tables/table_definition.h"
#include "windows/data_window.h"
#include "windows/window_opening.h"

namespace kv::app {

namespace {

// Shows the kvfields rows of one table in a data window and, once those rows have been edited,
// brings the table's own file into line with them. The open command finds the table's first row
// and hands its kvfields pair to the window; the edit command later works through the references
// kept in that window's state. An edit makes its checks first, runs the dialog, reads the rows
// again, and only then removes forms and restructures the file with the indexes listed in kvindex.
// Both commands return Changed::nothing on every path.
constexpr Rgb kBlue = rgb(0, 0, 255);
constexpr int16_t kStructureScope = 8, kStructureQuickKey = 9;

// Marks deleted the table's generated forms in kvforms and packs them away.
void remove_generated_forms(const std::string &table) {
    // Without kvforms there is nothing to remove, and the caller goes on with the restructuring.
    OpenTable forms = OpenTable::dictionary(0, "kvforms", true, false);
    if (!forms.ok()) return;
    platform().set_cursor(CursorKind::wait);
    // The record numbers are gathered first and deleted afterwards, so the walk over the rows is
    // finished before any of them changes.
    std::vector<int32_t> records;
    {
        dict::DictionaryFile f;
        if (f.attach(dict::Table::forms, forms.table(), forms.index()))
            for (const dict::FormRow &row : f.rows<dict::FormRow>(dict::table_key(table)))
                if (strncasecmp(row.form.c_str(), "GENERIC", 7) == 0) records.push_back(row.record);
    }
    d4select(forms.table());
    for (int32_t record : records) d4delete(record);
    // Packing rewrites kvforms, so it is left out when no form matched, for instance when the
    // table has only forms the user named.
    if (!records.empty()) {
        d4select(forms.table());
        d4pack();
        d4unlock(-1);
    }
    forms.close();
    platform().set_cursor(CursorKind::arrow);
}

// Collects the name and key expression of each index entered for the table, which
// restructure_table needs to build them again. A kvindex that does not open gives the same empty
// list as a table without indexes.
std::vector<std::pair<std::string, std::string>> registered_indexes(const std::string &table) {
    std::vector<std::pair<std::string, std::string>> out;
    OpenTable kvindex = OpenTable::dictionary(0, "kvindex", true, false);
    if (!kvindex.ok()) return out;
    {
        dict::DictionaryFile f;
        if (f.attach(dict::Table::index, kvindex.table(), kvindex.index()))
            for (const dict::IndexRow &row : f.rows<dict::IndexRow>(dict::table_key(table)))
                out.emplace_back(row.name, row.expression);
    }
    kvindex.close();
    return out;
}

}  // namespace

// The key is padded with blanks to the full width of FILE_NAME, so ORDERS gives FILE_NAME <
// "ORDERS  ". Together with structure_eof this leaves exactly the rows whose name equals the key;
// a longer name such as ORDERS2 sorts above it and falls outside.
std::string structure_bof(const std::string &table) {
    return "FILE_NAME < \"" + dict::table_key(table) + "\"";
}

std::string structure_eof(const std::string &table) {
    return "FILE_NAME > \"" + dict::table_key(table) + "\"";
}

// Opens the window on the table's first field row. The pair belongs to this function until
// release(), so each exit after a successful open either closes it or hands it over.
Changed structure_command(CommandContext &context) {
    const WindowId main = app().main_window;
    const std::string name = dict::table_key(context.file_name);
    if (trim_right(name).empty()) return Changed::nothing;
    OpenTable fields = OpenTable::dictionary(main, "kvfields", false, true);
    if (!fields.ok()) return Changed::nothing;
    d4select(fields.table());
    i4select(fields.index());
    d4top();
    const int16_t found = d4seek_str(name.c_str());
    // The name is a prefix of the key: the seek stops on the table's first
    // row, if it has one.
    dict::FieldRow row;
    if (found >= 0 && found <= 2 && d4eof() == 0) row.read(dict::RowText(dict::dictionary_codec(dict::Table::fields)));
    // This one comparison covers both failures: a seek that stopped on another table's row, and a
    // seek that found nothing and left the row unread with an empty name.
    if (dict::table_key(row.file) != name) {
        fields.close();
        error_box(main, msg::fields_not_found);
        return Changed::nothing;
    }
    WindowOpening opening;
    // The current record is the row just read, so its number is taken here, before anything can
    // move the position.
    opening.start_record = d4recno();
    d4unlock(-1);
    NewWindowSettings &s = opening.settings;
    // Both references are copied into the settings before release() gives up the pair.
    s.table_ref = fields.table();
    s.index_ref = fields.index();
    fields.release();  // the structure window holds them from here
    s.window_kind = kStructureWindow;
    s.scope_len = kStructureScope;
    s.quick_mode = kStructureQuickKey;
    s.head_color = kBlue;
    s.back_color = kLightGray;
    s.row_text_color = s.head_text_color = kBlack;
    s.filter_expr.clear();
    s.join_key.clear();
    s.view_name.clear();
    s.table_name = "kvfields";
    s.index_name = "kvfields";
    s.title = kStructureTitle + trim_right(row.file);
    s.bof_expr = structure_bof(name);
    s.eof_expr = structure_eof(name);
    open_data_window(kStructureWindowClass, kStructureCaption, main, opening);
    return Changed::nothing;
}

// Changes the field rows and then the table file. Up to the dialog every return leaves the rows
// and the file as they were; after it the rows may have changed even if the restructuring fails.
Changed structure_edit_command(CommandContext &context) {
    DataWindow *w = context.data_window;
    if (!w || !w->state()) return Changed::nothing;
    const WindowId owner = context.window;
    const std::string dir = app().data_path;
    // A d4ref of zero or more means the file is already open. kvforms has to be free because
    // remove_generated_forms packs it after the edit.
    if (d4ref(app().data_file("kvforms", kTableExtension).c_str()) >= 0) {
        error_box(owner, msg::form_edit_active);
        return Changed::nothing;
    }
    if (platform().message_box(owner, kRestructureQuestion, kCaption, MessageIcon::question,
                               MessageButtons::yes_no) != MessageResult::yes)
        return Changed::nothing;
    WindowState *s = w->state();
    const int16_t fields_table = s->table_ref, fields_index = s->index_ref;
    std::string table;
    {
        const TableScope scope(fields_table, fields_index);
        // The window's range holds the rows of one table only, so whichever row is at the top
        // names the table to restructure.
        if (d4go(s->top_recno) != 0) return Changed::nothing;
        dict::FieldRow row;
        row.read(dict::RowText(dict::dictionary_codec(dict::Table::fields)));
        table = dict::table_key(row.file);
        d4unlock(-1);
    }
    // The table's file must not be in use by another window, since the restructuring below works
    // on that same file.
    if (d4ref(app().data_file(table, kTableExtension).c_str()) >= 0) {
        error_box(owner, msg::file_open_elsewhere);
        return Changed::nothing;
    }
    // Types may change only when no record would have to be converted.
    bool kinds = false;
    {
        // A missing file gives t = -1 and kinds = true, as does a file with 0 records; a file with
        // 250 records gives false. The flag goes to the dialog and later to restructure_table, so
        // both follow the same rule.
        const std::string found = existing_data_file(table, kTableExtension);
        const int16_t t = found.empty() ? -1 : d4use(found.c_str());
        if (t < 0 && !found.empty()) {
            // A file that is there but does not open (the engine said why)
            // is never replaced by an empty one.
            return Changed::nothing;
        }
        if (t < 0) {
            kinds = true;
        } else {
            d4select(t);
            kinds = d4reccount() == 0;
            // Closed again so that restructure_table does not meet the file still open from this
            // check.
            d4close();
        }
    }

    bool changed = false;
    {
        dict::DictionaryFile fields;
        if (!fields.attach(dict::Table::fields, fields_table, fields_index)) return Changed::nothing;
        FieldDefinitionFlow flow(owner, fields, table, kinds);
        run_dialog(owner, flow);
        changed = flow.changed();
    }

    // The rows are read afresh because the dialog may have added, removed or changed some of them.
    std::vector<dict::FieldRow> rows;
    {
        dict::DictionaryFile fields;
        if (fields.attach(dict::Table::fields, fields_table, fields_index))
            rows = fields.rows<dict::FieldRow>(table);
    }
    // With no field left there is no structure to show or build, so the window closes before the
    // forms or the table file are touched.
    if (rows.empty()) {
        w->close();
        return Changed::nothing;
    }
    // The record that was at the top may be gone after the edit; the first remaining row is a sure
    // place to start.
    w->set_start_record(rows.front().record);
    if (changed) {
        remove_generated_forms(table);
        std::vector<D4FIELD> list;
        for (const dict::FieldRow &row : rows) {
            // The descriptor starts zeroed and takes at most 10 characters of the name, so CITY
            // fills four bytes and the rest stay null.
            D4FIELD f{};
            const std::string field_name = trim_right(row.name);
            field_name.copy(f.name, 10);
            f.type = row.type;
            f.width = static_cast<int16_t>(row.length);
            f.decimals = static_cast<int16_t>(row.decimals);
            list.push_back(f);
        }
        // The notice is left out when the table has no records to carry over.
        if (!kinds)
            platform().message_box(owner, kRestructuring, kCaption, MessageIcon::information,
                                   MessageButtons::ok);
        platform().set_cursor(CursorKind::wait);
        const RestructureResult r =
            restructure_table(dir, table, list, registered_indexes(table), kinds);
        platform().set_cursor(CursorKind::arrow);
        // A failure is told in two steps, the general error and then the particular reason if
        // there is one. Indexes that could not be rebuilt are not a failure: the new structure
        // stands and the user is told which ones to rebuild.
        if (!r.ok) {
            error_box(owner, msg::file_creation_error);
            if (!r.problem.empty())
                platform().message_box(owner, r.problem + "\nThe table is kept as it was.",
                                       kCaption, MessageIcon::exclamation, MessageButtons::ok);
        } else if (!r.unindexed.empty()) {
            std::string names;
            for (const std::string &n : r.unindexed) names += (names.empty() ? "" : ", ") + n;
            platform().message_box(owner,
                                   "These indexes could not be rebuilt for the new structure: " +
                                       names + ". Rebuild them with Index.",
                                   kCaption, MessageIcon::exclamation, MessageButtons::ok);
        }
    }
    // The forms, index and table files were selected in the meantime, so the window's own pair is
    // made current before initialise() reads it again. The scroll position returns to 0 to agree
    // with the new start record.
    if (WindowState *state = w->state()) {
        d4select(state->table_ref);
        i4select(state->index_ref);
        state->vscroll_pos = 0;
    }
    w->initialise();
    w->surface().invalidate();
    w->surface().update();
    return Changed::nothing;
}

}  // namespace kv::app
