// Index maintenance of one table.
#include "tables/index_maintenance.h"

#include <chrono>

#include "core/app_state.h"
#include "core/error_box.h"
#include "core/new_files.h"
#include "core/open_by_name.h"
#include "core/open_table.h"
#include "core/string_table.h"
#include "dictionary/keys.h"
#include "forms/pack_dialog.h"
#include "forms/record_commands.h"
#include "kvengine.h"
#include "tables/table_definition.h"

namespace kv::app {

namespace {

// The build in progress: the engine calls the filter once a record, and the
// filter tells the dialog how far it has come once the build has taken
// longer than a second.  One build runs at a time.
struct BuildProgress {
    DialogSurface *surface = nullptr;
    // build() sets the start time; the time last shown means something only once showing is true,
    // so the filter tests that flag before it reads the time.
    std::chrono::steady_clock::time_point started, shown;
    int32_t done = 0, total = 0;
    int after_ms = kBuildProgressAfterMs, every_ms = kBuildProgressEveryMs;
    bool showing = false;
};
// The build that runs: the engine's filter routine takes no context.
struct BuildInProgress {
    BuildProgress *progress = nullptr;
};

// Returns a reference to the application's single slot, so build() can both set and clear it.
// While no build runs the slot is null, and the filter then does nothing but let the record
// through.
BuildProgress *&build_progress() {
    return app().part<BuildInProgress>().progress;
}

int16_t count_built_record() {
    BuildProgress *p = build_progress();
    if (!p) return 0;
    ++p->done;
    // The clock is read only at every 256th record, to keep the cost per record low. A table of
    // 1000 records is looked at after 256, 512 and 768, and one of 200 records shows no progress
    // however long it takes.
    if ((p->done & 255) != 0) return 0;
    const auto now = std::chrono::steady_clock::now();
    using std::chrono::milliseconds;
    if (now - p->started < milliseconds(p->after_ms)) return 0;
    // With the default timing the first text comes no sooner than 1000 ms after the start, and
    // later ones at least 200 ms apart.
    if (p->showing && now - p->shown < milliseconds(p->every_ms)) return 0;
    p->showing = true;
    p->shown = now;
    p->surface->set_text(dlg163::progress, "Indexing record " + std::to_string(p->done) + " of " +
                                               std::to_string(p->total) + "...");
    // The whole build is one call into the engine, made from a button's handler, so the new text
    // has to be given its chance to be drawn from in here.
    platform().keep_painting();
    return 0;  // every record is keyed
}

}  // namespace

// The name is kept in its key form, padded to full width, because it serves as the first half of
// each kvindex key: table_ followed by the padded index name. Trimming it would make those lookups
// miss.
IndexMaintenanceFlow::IndexMaintenanceFlow(WindowId owner, std::string table_name)
    : owner_(owner), table_(dict::table_key(table_name)) {}

// Covers the ways out that do not pass through exit().
IndexMaintenanceFlow::~IndexMaintenanceFlow() {
    close_index_table();
}

std::string IndexMaintenanceFlow::title() const {
    return "Index Utility: " + table_;
}

std::string IndexMaintenanceFlow::list_line(const dict::IndexRow &row) {
    // The name is padded first so that it fills a fixed number of characters at the start of the
    // line; select() and remove() cut it out again by that width. The lower case is for display:
    // the name is raised again before a lookup, and the expression is taken from the stored row,
    // since its literals would have lost their case here.
    std::string line = pad(row.name, dict::kTableNameWidth) + " \t" + trim_right(row.expression);
    for (char &c : line)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return line;
}

void IndexMaintenanceFlow::close_index_table() {
    // start() can end the dialog before kvindex is opened, and then there is nothing to close.
    if (!kvindex_table_.has_table()) return;
    kvindex_.close();
    kvindex_table_.close();
}

// Each check that fails ends the dialog with 0 and returns at once, so the controls are set to a
// working mode only when the fields are listed and kvindex is open and attached.
void IndexMaintenanceFlow::start(DialogSurface &d) {
    d.set_text(kIdTitle, title());
    d.limit_text(dlg163::name, dlg163::name_limit);
    d.limit_text(dlg163::expression, dlg163::expression_limit);
    d.set_text(dlg163::progress, "");
    // kvindex itself is open for as long as this dialog runs.
    if (d4ref(app().data_file(table_, kTableExtension).c_str()) >= 0 ||
        trim_right(table_) == "KVINDEX") {
        // build() opens the table for itself and closes it when done, so a table the engine
        // already has open is refused before any work starts.
        error_box(owner_, msg::file_open_elsewhere);
        d.end(0);
        return;
    }
    // The table's fields, for reference while the key is typed.
    std::vector<dict::FieldRow> fields;
    {
        // kvfields is needed only long enough to copy the table's rows; it is closed again before
        // kvindex is opened.
        OpenTable pair = OpenTable::dictionary(owner_, "kvfields", false, false);
        if (pair.ok()) {
            dict::DictionaryFile file;
            if (file.attach(dict::Table::fields, pair.table(), pair.index()))
                fields = file.rows<dict::FieldRow>(table_);
            file.close();
            pair.close();
        }
    }
    // An empty list stands for three cases alike: kvfields did not open, it could not be attached,
    // or it has no rows for this table.
    if (fields.empty()) {
        error_box(owner_, msg::fields_not_found);
        d.end(0);
        return;
    }
    d.list_clear(dlg163::fields);
    for (const dict::FieldRow &row : fields)
        d.list_add(dlg163::fields, FieldDefinitionFlow::list_line(row));
    d.list_select(dlg163::fields, 0);

    if (existing_data_file("kvindex", kTableExtension).empty()) {
        error_box(owner_, msg::kvindex_table_missing);
        d.end(0);
        return;
    }
    if (existing_data_file("kvindex", kIndexExtension).empty()) {
        error_box(owner_, msg::kvindex_index_missing);
        d.end(0);
        return;
    }
    OpenTable pair = OpenTable::dictionary(owner_, "kvindex", false, false);
    if (!pair.ok()) {
        d.end(0);
        return;
    }
    // The member takes the open pair over, since select(), make() and remove() go on using kvindex
    // after start() returns.
    kvindex_table_ = std::move(pair);
    if (!kvindex_.attach(dict::Table::index, kvindex_table_.table(), kvindex_table_.index())) {
        close_index_table();
        d.end(0);
        return;
    }
    fill_list(d);
    if (d.list_count(dlg163::list) == 0)
        to_adding(d);
    else
        to_neutral(d);
}

void IndexMaintenanceFlow::fill_list(DialogSurface &d) {
    // The list is always read afresh from kvindex, so it shows what is stored and not what was
    // typed. Clearing it drops the selection; callers that stay with a filled list select a line
    // again.
    d.list_clear(dlg163::list);
    for (const dict::IndexRow &row : kvindex_.rows<dict::IndexRow>(table_))
        d.list_add(dlg163::list, list_line(row));
}

void IndexMaintenanceFlow::to_neutral(DialogSurface &d) {
    mode_ = Mode::neutral;
    // A record number is kept only while a row is being edited; make() writes to it in that mode.
    edit_record_ = 0;
    for (int c : {dlg163::list, dlg163::select, dlg163::add, dlg163::remove}) d.enable(c, true);
    d.set_text(dlg163::name, "");
    d.set_text(dlg163::expression, "");
    for (int c : {dlg163::name, dlg163::expression, dlg163::make, dlg163::cancel})
        d.enable(c, false);
    if (d.list_count(dlg163::list) > 0) d.list_select(dlg163::list, 0);
    d.focus(dlg163::list);
}

void IndexMaintenanceFlow::to_adding(DialogSurface &d) {
    mode_ = Mode::adding;
    edit_record_ = 0;
    // With the list and its buttons off, no other row can be loaded over the one being typed. Make
    // or Cancel leads back to the neutral state, provided the list has lines.
    for (int c : {dlg163::list, dlg163::select, dlg163::add, dlg163::remove})
        d.enable(c, false);
    for (int c : {dlg163::name, dlg163::expression, dlg163::make, dlg163::cancel})
        d.enable(c, true);
    d.set_text(dlg163::name, "");
    d.set_text(dlg163::expression, "");
    d.focus(dlg163::name);
}

void IndexMaintenanceFlow::notify(DialogSurface &d, int control, Notify what) {
    if (what == Notify::text_changed) {
        if (control != dlg163::name) return;
        const std::string typed = d.text(dlg163::name);
        const std::string up = upper(typed);
        // The text is written back only when raising it changed something. Should that write
        // report a change of its own, the second pass finds the text already in upper case and
        // does not write again.
        if (up != typed) d.set_text(dlg163::name, up);
        // A bad character is reported but left in the field, which is why make() tests the name
        // again.
        if (!is_file_name_in_directory(up)) {
            error_box(owner_, msg::field_name_character);
            d.focus(dlg163::name);
        }
        return;
    }
    if (what == Notify::double_clicked && control == dlg163::list) {
        // A double click counts as the Select button, and so obeys that button's state.
        if (d.enabled(dlg163::select)) select(d);
        return;
    }
    if (what != Notify::clicked) return;
    switch (control) {
        case dlg163::select:
            select(d);
            break;
        case dlg163::add:
            to_adding(d);
            break;
        case dlg163::remove:
            remove(d);
            break;
        case dlg163::make:
            make(d);
            break;
        case dlg163::cancel:
            cancel(d);
            break;
        case dlg163::exit:
            exit(d);
            break;
        default:
            break;
    }
}

void IndexMaintenanceFlow::select(DialogSurface &d) {
    const int at = d.list_selection(dlg163::list);
    if (at < 0) return;
    const std::string name = upper(d.list_line(dlg163::list, at).substr(0, dict::kTableNameWidth));
    dict::IndexRow row;
    // Nothing has been changed up to here, so a row that is no longer found leaves the mode and
    // the fields as they were.
    if (!kvindex_.get(table_ + pad(name, dict::kTableNameWidth), row)) return;
    mode_ = Mode::editing;
    edit_record_ = row.record;
    d.set_text(dlg163::name, trim_right(row.name));
    d.set_text(dlg163::expression, trim_right(row.expression));
    // The name is part of the row's key and names the index file, so only the expression can be
    // edited.
    d.enable(dlg163::name, false);
    for (int c : {dlg163::expression, dlg163::make, dlg163::cancel}) d.enable(c, true);
    d.focus(dlg163::expression);
}

bool IndexMaintenanceFlow::build(DialogSurface &d, const std::string &path,
                                 const std::string &expression) {
    // The table gets its own opening for the build; when that fails, no index file has been
    // touched.
    const int16_t table = open_by_name(table_, kTableExtension, false, true);
    if (table < 0) return false;
    d4select(table);
    BuildProgress progress;
    progress.surface = &d;
    progress.started = std::chrono::steady_clock::now();
    progress.total = d4reccount();
    progress.after_ms = progress_after_ms_;
    progress.every_ms = progress_every_ms_;
    // The slot points at a local variable, so it must be cleared before this function returns. No
    // return may be put between here and the line that clears it.
    build_progress() = &progress;
    platform().set_cursor(CursorKind::wait);
    d4select(table);
    const int16_t index = i4index_filter(path.c_str(), expression.c_str(), 0, 0,
                                         count_built_record);
    platform().set_cursor(CursorKind::arrow);
    build_progress() = nullptr;
    if (progress.showing) d.set_text(dlg163::progress, "");
    bool ok = index >= 0;
    // A key that reads the same for every record can hide a broken file:
    // the new file must check before it is registered.
    if (ok) ok = i4check(index) == 0;
    // d4close() closes the table that is selected, so the right one is selected first; otherwise
    // kvindex could be closed in its place.
    d4select(table);
    d4close();
    return ok;
}

void IndexMaintenanceFlow::make(DialogSurface &d) {
    const std::string name = upper(trim_right(d.text(dlg163::name)));
    if (name.empty()) {
        error_box(owner_, msg::index_name_required);
        d.focus(dlg163::name);
        return;
    }
    if (!is_file_name_in_directory(name)) {
        error_box(owner_, msg::field_name_character);
        d.focus(dlg163::name);
        return;
    }
    const std::string key = table_ + pad(name, dict::kTableNameWidth);
    // Only a new index must have an unused name. The key holds the table's name, so the first test
    // finds duplicates within this table; the second looks at the files, and so also catches a
    // name that another table's index already uses.
    if (mode_ == Mode::adding) {
        if (kvindex_.find(key) > 0) {
            error_box(owner_, msg::index_already_defined);
            d.focus(dlg163::name);
            return;
        }
        if (!existing_data_file(name, kIndexExtension).empty()) {
            error_box(owner_, msg::index_file_exists);
            d.focus(dlg163::name);
            return;
        }
    }
    const std::string expression = trim_right(d.text(dlg163::expression));
    if (expression.empty()) {
        error_box(owner_, msg::index_expression_required);
        d.focus(dlg163::expression);
        return;
    }
    // The key's literals meet the table's bytes: it is built in the table's
    // code page.
    std::string problem;
    // The converted bytes go to the engine only. The row registered below keeps the expression as
    // it was typed.
    const std::optional<std::string> key_bytes = table_expression(table_, expression, &problem);
    if (!key_bytes) {
        platform().message_box(owner_, "The index expression cannot be used: " + problem + ".",
                               kCaption, MessageIcon::exclamation, MessageButtons::ok);
        d.focus(dlg163::expression);
        return;
    }
    // An existing file is built anew in the same spelling.
    std::string path = existing_data_file(name, kIndexExtension);
    if (path.empty()) path = new_data_file(name, kIndexExtension);
    const bool built = build(d, path, *key_bytes);
    // build() selected and closed another table, so kvindex is made current again before its rows
    // are used, on success and on failure alike.
    kvindex_.select();
    if (!built) {
        // A new index leaves no file behind.  A rebuild is made under a
        // temporary name and put in place only when complete, so the file
        // its row names is still the one it was.
        if (mode_ == Mode::adding) platform().delete_file(path);
        // Mode and texts stay as they are, so the expression can be corrected and built again.
        error_box(owner_, msg::index_make_error);
        d.focus(dlg163::expression);
        return;
    }
    // The row is written only after the file has been built and checked, so a failed build adds or
    // changes no registration.
    dict::IndexRow row;
    row.file = table_;
    row.name = name;
    row.expression = expression;
    if (mode_ == Mode::adding) {
        row.record = kvindex_.add(row);
    } else {
        // An edited row goes back to the record select() noted, so its place in kvindex stays the
        // same.
        row.record = edit_record_;
        kvindex_.change(row);
    }
    fill_list(d);
    to_neutral(d);
}

void IndexMaintenanceFlow::remove(DialogSurface &d) {
    const int at = d.list_selection(dlg163::list);
    if (at < 0) return;
    if (platform().message_box(owner_, forms::kConfirmDelete, kCaption, MessageIcon::question,
                               MessageButtons::ok_cancel) != MessageResult::ok)
        return;
    const std::string name = upper(d.list_line(dlg163::list, at).substr(0, dict::kTableNameWidth));
    const int32_t record = kvindex_.find(table_ + pad(name, dict::kTableNameWidth));
    // The row goes first and the file after it: if the row cannot be removed, its index file is
    // still there.
    if (record <= 0 || !kvindex_.remove(record)) return;
    const std::string file = existing_data_file(name, kIndexExtension);
    // A file that is already missing is no error; removing the row was enough.
    if (!file.empty()) platform().delete_file(file);
    // Tells exit() that kvindex has lost a row and should be offered for packing.
    removed_ = true;
    fill_list(d);
    if (d.list_count(dlg163::list) == 0)
        to_adding(d);
    else
        d.list_select(dlg163::list, 0);
}

void IndexMaintenanceFlow::cancel(DialogSurface &d) {
    // With no index in the list there is nothing to go back to, so the dialog stays in adding mode
    // with its fields emptied.
    if (mode_ == Mode::adding && d.list_count(dlg163::list) == 0) {
        d.set_text(dlg163::name, "");
        d.set_text(dlg163::expression, "");
        d.focus(dlg163::name);
        return;
    }
    if (mode_ != Mode::neutral) to_neutral(d);
}

void IndexMaintenanceFlow::exit(DialogSurface &d) {
    // Packing comes before the close because the pack dialog is run with kvindex still open and
    // selected. Without a removal in this session it is skipped.
    if (kvindex_table_.has_table() && removed_) {
        kvindex_.select();
        forms::PackFlow pack(owner_, "kvindex");
        run_dialog(owner_, pack);
    }
    close_index_table();
    d.end(1);
}

void run_index_maintenance(WindowId owner, const std::string &table_name) {
    // The flow lives on the stack for the length of the dialog, and its destructor closes kvindex
    // if that is still open.
    IndexMaintenanceFlow flow(owner, table_name);
    run_dialog(owner, flow);
}

}  // namespace kv::app
