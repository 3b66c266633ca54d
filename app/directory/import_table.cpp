// Import of a table and its indexes into the dictionary.  The directory
// entry is written before the field rows, so an import that stops at a
// field's description still leaves a registered table with the rows
// written so far.
#include "directory/import_table.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "core/app_state.h"
#include "core/error_box.h"
#include "core/open_by_name.h"
#include "core/open_table.h"
#include "core/string_table.h"
#include "core/text.h"
#include "file_name.h"
#include "dictionary/keys.h"
#include "kvengine.h"

namespace kv::app {

namespace {

// Files this command opens are closed again unless any window (the
// directory included) has them open.
constexpr WindowId kAnyWindow = 0;

// Removes blanks only; tabs and other white space stay. Text made of blanks alone gives an empty
// string, which callers take as nothing typed.
std::string trim(std::string_view text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

std::string data_dir() {
    const std::string &dir = app().data_path;
    return dir.empty() ? "." : dir;
}

// The name of the file in the data directory that the name finds under the
// engine's rule (an ordinary file only); empty when there is none.
std::string find_data_file(const std::string &name) {
    // The answer carries the spelling found on disk, which may differ from the typed one in letter
    // case. A directory of that name counts as no file.
    const std::string path = kv::text::name_on_disk(data_dir() + "/" + name);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return path.substr(path.rfind('/') + 1);
}

// The typed name (up to 12 characters, blanks removed at both ends).
std::string typed_name(DialogSurface &surface) {
    std::string text = surface.text(dlg189::name);
    // The cut comes before the trimming, so leading blanks use up part of the limit.
    if (text.size() > static_cast<size_t>(dlg189::kNameLimit)) text.resize(dlg189::kNameLimit);
    return trim(text);
}

void fill_file_list(DialogSurface &surface, const std::string &extension) {
    surface.list_clear(dlg189::files);
    for (const std::string &f : data_files_with_extension(extension))
        surface.list_add(dlg189::files, f);
    surface.set_text(dlg189::directory, data_dir());
    // The pattern only shows what the list holds. Pressing OK on it imports nothing, because
    // check_import_name refuses a name with an asterisk.
    surface.set_text(dlg189::name, "*" + extension);
}

void refuse_name(WindowId owner, const std::string &typed, const std::string &extension,
                 NameCheck check) {
    // A name that points outside the data directory gets the same answer as a missing file; other
    // bad names are explained with the form that is expected.
    if (check == NameCheck::outside)
        error_box(owner, msg::file_does_not_exist);
    else
        platform().message_box(owner, import_name_problem(typed, extension), kCaption,
                               MessageIcon::exclamation, MessageButtons::ok);
}

// A table of the data directory opened for reading its header, or reused
// when a window has it open; `opened` tells whether it must be closed.
int16_t use_table(const std::string &file, bool &opened) {
    // Asks the engine for an open table of that path first and opens the file only when there is
    // none. A negative result means it could not be opened; `opened` is then false, and
    // release_table does nothing.
    const std::string path = data_dir() + "/" + file;
    opened = false;
    int16_t t = d4ref(path.c_str());
    if (t >= 0) {
        d4select(t);
        return t;
    }
    t = d4use(path.c_str());
    opened = t >= 0;
    return t;
}

// Counterpart of use_table: a table that was already open stays open, and one opened here is
// closed unless a window shares it by now.
void release_table(int16_t table, bool opened) {
    if (table >= 0 && opened) close_unless_shared(kAnyWindow, table, -1);
}

}  // namespace

// Lists ordinary files only, in their spelling on disk. A directory that cannot be read gives an
// empty list.
std::vector<std::string> data_files_with_extension(const std::string &extension) {
    std::vector<std::string> names;
    if (DIR *d = opendir(data_dir().c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            // The length test comes first because the subtraction after it would wrap around for a
            // shorter name. It also leaves out a file whose whole name is the extension.
            if (name.size() <= extension.size() ||
                strcasecmp(name.c_str() + name.size() - extension.size(), extension.c_str()) != 0)
                continue;
            struct stat st {};
            if (stat((data_dir() + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                names.push_back(name);
        }
        closedir(d);
    }
    // readdir promises no order, so the names are sorted here, without regard to case.
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    return names;
}

// Sets name_out only on ok. Path characters are looked for first, so a name like "../a.dbf" is
// reported as outside and not as badly formed.
NameCheck check_import_name(const std::string &typed, const std::string &extension,
                            std::string &name_out) {
    if (typed.find('/') != std::string::npos || typed.find('\\') != std::string::npos ||
        typed.find("..") != std::string::npos || typed.find(':') != std::string::npos)
        return NameCheck::outside;
    // Splits at the first dot, so the rest must be the extension and nothing more: "orders.dbf"
    // gives "orders" and ".dbf", while "a.b.dbf" leaves ".b.dbf" and is refused.
    const size_t dot = typed.find('.');
    const std::string base = typed.substr(0, dot);
    const std::string rest = dot == std::string::npos ? "" : typed.substr(dot);
    if (base.empty() || base.size() > dict::kTableNameWidth ||
        strcasecmp(rest.c_str(), extension.c_str()) != 0 ||
        base.find_first_of(" *?") != std::string::npos)
        return NameCheck::not_a_name;
    name_out = dict::table_key(base);
    return NameCheck::ok;
}

std::string import_name_problem(const std::string &typed, const std::string &extension) {
    return "\"" + typed + "\" cannot be imported: the file needs a name of 1 to 8 characters "
           "followed by \"" + extension + "\".";
}

// ---- dialog 189 ---------------------------------------------------------------------

ImportTableFlow::ImportTableFlow(WindowId owner, dict::DictionaryFile &files,
                                 dict::DictionaryFile &fields)
    : owner_(owner), files_(files), fields_(fields) {}

// The description stays closed until a name has been picked or typed; notify opens it.
void ImportTableFlow::start(DialogSurface &surface) {
    fill_file_list(surface, kTableExtension);
    surface.limit_text(dlg189::name, dlg189::kNameLimit);
    surface.limit_text(dlg189::description, dlg189::kDescriptionLimit);
    surface.set_text(dlg189::description, "");
    surface.enable(dlg189::description, false);
    surface.focus(dlg189::name);
}

void ImportTableFlow::notify(DialogSurface &surface, int control, Notify what) {
    if (control == dlg189::files &&
        (what == Notify::selection_changed || what == Notify::double_clicked)) {
        // A negative line means that nothing is selected, and the fields keep what they hold.
        const int line = surface.list_selection(dlg189::files);
        if (line < 0) return;
        // The name is in 187 now, as if typed: OK and the description open.
        surface.set_text(dlg189::name, surface.list_line(dlg189::files, line));
        surface.enable(dlg189::ok, true);
        surface.enable(dlg189::description, true);
        if (what == Notify::double_clicked) surface.focus(dlg189::description);
        return;
    }
    // OK and the description follow the name: both close again when it is emptied or holds only
    // blanks.
    if (control == dlg189::name && what == Notify::text_changed) {
        const bool any = !trim(surface.text(dlg189::name)).empty();
        surface.enable(dlg189::ok, any);
        surface.enable(dlg189::description, any);
        return;
    }
    if (what != Notify::clicked) return;
    if (control == dlg189::cancel) {
        surface.end(0);
    } else if (control == dlg189::ok) {
        import(surface);
    }
}

// Checks in order the description, the form of the name, the dictionary and the file on disk, and
// only then writes. A refusal returns without ending the dialog, so the user can correct the entry
// and press OK again.
void ImportTableFlow::import(DialogSurface &surface) {
    std::string description = surface.text(dlg189::description);
    if (description.size() > static_cast<size_t>(dlg189::kDescriptionLimit))
        description.resize(dlg189::kDescriptionLimit);
    // A description is required; blanks alone do not count. The user is sent back to the field
    // with a beep instead of a message.
    if (trim(description).empty()) {
        platform().beep();
        surface.enable(dlg189::description, true);
        surface.focus(dlg189::description);
        return;
    }
    const std::string typed = typed_name(surface);
    std::string table;
    const NameCheck check = check_import_name(typed, kTableExtension, table);
    if (check != NameCheck::ok) return refuse_name(owner_, typed, kTableExtension, check);
    dict::FileRow existing;
    // Asked before the disk is searched, so a table already registered is refused even when its
    // file is gone.
    if (files_.get(table, existing)) {
        error_box(owner_, msg::file_already_defined);
        return;
    }
    const std::string file = find_data_file(typed);
    if (file.empty()) {
        error_box(owner_, msg::file_does_not_exist);
        return;
    }

    // The table is opened before anything is written: a file the engine
    // cannot read (reported by it) leaves the dictionary as it was.
    bool opened = false;
    const int16_t t = use_table(file, opened);
    if (t < 0) return;
    // Holds one field of the header in memory. The table is released before the dictionary is
    // written, so its field references cannot be used by then.
    struct Field {
        std::string name;
        char type;
        int width, decimals;
    };
    std::vector<Field> header;
    d4select(t);
    // The engine counts fields from 1, while the vector starts at 0; the sequence written below
    // adds the one back.
    for (int16_t j = 1, n = f4num_fields(); j <= n; ++j) {
        const F4REF ref = f4j_ref(j);
        header.push_back({trim_right(f4name(ref)), f4type(ref), f4width(ref), f4decimals(ref)});
    }
    release_table(t, opened);

    platform().set_cursor(CursorKind::wait);
    dict::FileRow entry;
    entry.name = table;
    entry.description = trim_right(description);
    // The field rows are touched only when this succeeds, so a failed entry leaves the rows of an
    // earlier registration in place.
    const bool added = files_.add(entry) > 0;
    if (added) {
        // Field rows left from an earlier registration go first.
        for (const dict::FieldRow &old : fields_.rows<dict::FieldRow>(table)) fields_.remove(old.record);
        // d4pack works on the selected table, so fields_ has to be selected first; if that fails
        // the pack is left out.
        if (fields_.needs_pack() && fields_.select()) {
            d4pack();
            d4unlock(-1);
        }
    }
    platform().set_cursor(CursorKind::arrow);
    // The dialog stays open here and table_ is not set, since no table was registered.
    if (!added) return;
    // From here on the table is in the directory, so the import ends with 1 even if a field row
    // fails.
    table_ = table;
    for (size_t i = 0; i < header.size(); ++i) {
        dict::FieldRow row;
        row.file = table;
        row.sequence = static_cast<int>(i + 1);
        row.name = header[i].name;
        row.type = header[i].type;
        row.length = header[i].width;
        row.decimals = header[i].decimals;
        // The row is stored before its description is asked for, so cancelling the field's dialog
        // still leaves the field registered. The record number is kept in the row because
        // ImportFieldFlow changes this same row.
        row.record = fields_.add(row);
        if (row.record <= 0) break;  // the engine has reported the failed write
        ImportFieldFlow field(fields_, row);
        // The result is not looked at: Cancel on one field leaves it without a description and
        // goes on to the next.
        run_dialog(owner_, field);
    }
    surface.end(1);
}

// ---- dialog 190 ---------------------------------------------------------------------

ImportFieldFlow::ImportFieldFlow(dict::DictionaryFile &fields, dict::FieldRow &row)
    : fields_(fields), row_(row) {}

// Shows what the header says about the field with those controls disabled; only the description
// can be edited.
void ImportFieldFlow::start(DialogSurface &surface) {
    surface.set_text(kIdTitle, kImportFieldTitle + trim_right(row_.file));
    surface.set_text(dlg190::sequence, dict::sequence_text(row_.sequence));
    surface.set_text(dlg190::name, row_.name);
    surface.set_text(dlg190::type, std::string(1, row_.type));
    surface.set_text(dlg190::length, std::to_string(row_.length));
    surface.set_text(dlg190::decimals, std::to_string(row_.decimals));
    for (int c : {dlg190::sequence, dlg190::name, dlg190::type, dlg190::length, dlg190::decimals})
        surface.enable(c, false);
    surface.limit_text(dlg190::description, dlg189::kDescriptionLimit);
    surface.set_text(dlg190::description, "");
    surface.focus(dlg190::description);
}

void ImportFieldFlow::notify(DialogSurface &surface, int control, Notify what) {
    if (what != Notify::clicked) return;
    if (control == dlg190::ok) {
        std::string text = surface.text(dlg190::description);
        if (text.size() > static_cast<size_t>(dlg189::kDescriptionLimit))
            text.resize(dlg189::kDescriptionLimit);
        text = trim_right(text);
        // An empty description writes nothing, as the row already exists without one; OK still
        // ends with 1.
        if (!text.empty()) {
            row_.description = text;
            fields_.change(row_);
        }
        surface.end(1);
    } else if (control == dlg190::cancel) {
        surface.end(0);
    }
}

// ---- dialog 192 ---------------------------------------------------------------------

ImportIndexFlow::ImportIndexFlow(WindowId owner, dict::DictionaryFile &indexes, std::string table)
    : owner_(owner), indexes_(indexes), table_(dict::table_key(table)) {}

void ImportIndexFlow::start(DialogSurface &surface) {
    surface.set_text(kIdTitle, kImportIndexTitle + trim_right(table_));
    fill_file_list(surface, kIndexExtension);
    surface.limit_text(dlg192::name, dlg189::kNameLimit);
    surface.list_clear(dlg192::added);
    surface.focus(dlg192::name);
}

// Adding an index does not end the dialog, so several can be registered in one run. Only Quit
// closes it, and what was added before stays registered.
void ImportIndexFlow::notify(DialogSurface &surface, int control, Notify what) {
    if (control == dlg192::files) {
        const int line = surface.list_selection(dlg192::files);
        if (line < 0) return;
        if (what == Notify::selection_changed || what == Notify::double_clicked) {
            surface.set_text(dlg192::name, surface.list_line(dlg192::files, line));
            surface.enable(dlg192::add, true);
        }
        // The name has been set just above, so a double click adds the index without a press of
        // the button.
        if (what == Notify::double_clicked) add(surface);
        return;
    }
    if (control == dlg192::name && what == Notify::text_changed) {
        surface.enable(dlg192::add, !trim(surface.text(dlg192::name)).empty());
        return;
    }
    if (what != Notify::clicked) return;
    if (control == dlg192::quit) {
        surface.end(0);
    } else if (control == dlg192::add) {
        add(surface);
    }
}

// Registers the typed index file under table_. The key expression is read from the index file
// itself, so the file has to open with the table before a row is written.
void ImportIndexFlow::add(DialogSurface &surface) {
    const std::string typed = typed_name(surface);
    if (typed.empty()) return;
    std::string index;
    const NameCheck check = check_import_name(typed, kIndexExtension, index);
    if (check != NameCheck::ok) return refuse_name(owner_, typed, kIndexExtension, check);
    dict::IndexRow existing;
    // The lookup joins table and index name, so an index of the same name registered for another
    // table does not count as a duplicate.
    if (indexes_.get(table_ + index, existing)) {
        error_box(owner_, msg::file_already_defined);
        return;
    }
    const std::string file = find_data_file(typed);
    if (file.empty()) {
        error_box(owner_, msg::file_does_not_exist);
        return;
    }

    const std::string table_file = find_data_file(trim_right(table_) + kTableExtension);
    bool opened = false;
    // Without the table's own file nothing is opened, and -1 leads to the same refusal as a table
    // the engine cannot open.
    const int16_t t = table_file.empty() ? -1 : use_table(table_file, opened);
    if (t < 0) {
        error_box(owner_, msg::index_does_not_match);
        return;
    }
    // The engine opens an index for the table that is selected, so the table must be current
    // before i4open.
    d4select(t);
    const std::string path = data_dir() + "/" + file;
    // Remembers whether the index was open already, since only one opened here may be closed again
    // further down.
    const bool was_open = i4ref(path.c_str()) >= 0;
    const int16_t i = was_open ? i4ref(path.c_str()) : i4open(path.c_str());
    if (i < 0) {
        // The table is released on this path too, before the message is shown.
        release_table(t, opened);
        {
        error_box(owner_, msg::index_does_not_match);
        return;
    }
    }
    // Read while the index is still open and kept as a string for use after the close. Trailing
    // blanks are cut first, so they do not count towards the width: 64 characters pass, 65 are
    // refused.
    const std::string expression = trim_right(INDEXEXPRESS(i));
    // The index is closed before the table it belongs to.
    if (!was_open) i4close(i);
    release_table(t, opened);

    // kvindex keeps 64 characters of the expression; a longer one would be
    // registered as another expression, so it is refused.
    if (expression.size() > kIndexExpressionWidth) {
        platform().message_box(owner_,
                               "The key expression of " + typed + " is " +
                                   std::to_string(expression.size()) +
                                   " characters long; the index directory keeps at most " +
                                   std::to_string(kIndexExpressionWidth) +
                                   ". The index is not registered.",
                               kCaption, MessageIcon::exclamation, MessageButtons::ok);
        return;
    }
    dict::IndexRow row;
    row.file = table_;
    row.name = index;
    row.expression = expression;
    // The list of added indexes grows only after a successful write, so it shows nothing that is
    // not in kvindex.
    if (indexes_.add(row) <= 0) return;  // the engine has reported the failed write
    added_.push_back(trim_right(index));
    surface.list_add(dlg192::added, trim_right(index));
}

// ---- command 206 ----------------------------------------------------------------------

Changed import_command(CommandContext &context) {
    // Runs in two stages: dialog 189 registers the table with kvfields and kvfiles open, then
    // dialog 192 registers indexes with kvindex open. The second stage follows only when the first
    // ended with 1.
    const WindowId owner = context.window;
    OpenTable kvfields = OpenTable::open(kAnyWindow, "kvfields", false, false);
    if (!kvfields.has_table()) {
        // When the table was refused for being empty no second message is shown; the one about a
        // missing table is for the other failures.
        if (!kvfields.refused_empty()) error_box(owner, msg::kvfields_table_missing);
        return Changed::nothing;
    }
    if (!kvfields.open_index("kvfields", false)) {
        kvfields.close();
        error_box(owner, msg::kvfields_index_missing);
        return Changed::nothing;
    }
    OpenTable kvfiles = OpenTable::dictionary(kAnyWindow, "kvfiles", true, false);
    // Taken out of the flow, which ends with its block, because the index dialog needs the table's
    // name later.
    std::string table;
    int result = 0;
    // If kvfiles does not open, the result stays 0; kvfields is still closed below and the command
    // ends without a change.
    if (kvfiles.ok()) {
        dict::DictionaryFile files, fields;
        if (files.attach(dict::Table::files, kvfiles.table(), kvfiles.index()) &&
            fields.attach(dict::Table::fields, kvfields.table(), kvfields.index())) {
            ImportTableFlow flow(owner, files, fields);
            result = run_dialog(owner, flow);
            table = flow.table();
        }
        kvfiles.close();
    }
    kvfields.close();
    // Both dictionary tables are closed by now, whichever way the dialog ended.
    if (result != 1) return Changed::nothing;

    // The table is registered at this point, so each exit from here on reports table_added, even
    // when no index can be registered. Otherwise the caller would not learn of the new row.
    OpenTable kvindex = OpenTable::open(kAnyWindow, "kvindex", false, false);
    if (!kvindex.has_table()) {
        if (!kvindex.refused_empty()) error_box(owner, msg::kvindex_table_missing);
        return Changed::table_added;
    }
    if (!kvindex.open_index("kvindex", false)) {
        kvindex.close();
        error_box(owner, msg::kvindex_index_missing);
        return Changed::table_added;
    }
    dict::DictionaryFile indexes;
    if (indexes.attach(dict::Table::index, kvindex.table(), kvindex.index())) {
        ImportIndexFlow flow(owner, indexes, table);
        run_dialog(owner, flow);
    }
    // This DictionaryFile lives until the function returns, unlike those in the block above, so it
    // is closed by hand before the table it is attached to.
    indexes.close();
    kvindex.close();
    return Changed::table_added;
}

}  // namespace kv::app
