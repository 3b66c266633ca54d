// Dialog 232: the joins of a table.
#include "views/join_definition.h"

#include <algorithm>
#include <cctype>

#include "core/app_state.h"
#include "core/commands.h"
#include "core/error_box.h"
#include "core/open_by_name.h"
#include "core/open_table.h"
#include "dictionary/keys.h"
#include "kvengine.h"
#include "windows/view_checks.h"

namespace kv::app {

namespace {

constexpr int kMsgFieldsNotFound = 1111, kMsgIndexTableMissing = 1119,
              kMsgIndexIndexMissing = 1120, kMsgRelateMissing = 1152, kMsgPairDefined = 1154;

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char above 127 can give.
std::string lower(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// The first two columns must stay table and index, each closed by a tab, because table_and_index
// reads them back from the line to find the row. Field and view share the last column, kept apart
// by the padding to 10.
std::string join_line(const dict::JoinRow &row) {
    return lower(dict::pad(row.to, 8) + "\t" + dict::pad(row.index, 8) + "\t" +
                 dict::pad(row.field, 10) + row.view);
}

// title_ is built from table_, which works because the class declares table_ first and members are
// initialised in that order.
JoinDefFlow::JoinDefFlow(WindowId owner, const std::string &table)
    : owner_(owner), table_(dict::table_key(table)), title_("Join Definition: " + table_) {}

// Covers the ways out that skip finish, such as the early returns in start. After finish it closes
// a second time.
JoinDefFlow::~JoinDefFlow() {
    relate_.close();
    relate_table_.close();
}

void JoinDefFlow::table_and_index(const std::string &line, std::string &table,
                                  std::string &index) {
    // Without a tab find gives npos, so min falls back to 8 characters. A line "orders  \tbydate
    // \tcustno" yields the table from "orders  " and the index from "bydate  ".
    table = dict::table_key(line.substr(0, std::min<size_t>(8, line.find('\t'))));
    const size_t tab = line.find('\t');
    index.clear();
    if (tab != std::string::npos) {
        const std::string rest = line.substr(tab + 1);
        index = dict::table_key(rest.substr(0, std::min<size_t>(8, rest.find('\t'))));
    }
}

// kvrelate stays open for the life of the dialog, while kvindex and kvfields are each opened,
// copied into a list and closed again. A failure in any of the three shows its message and ends
// the dialog with 0.
void JoinDefFlow::start(DialogSurface &d) {
    OpenTable relate = OpenTable::dictionary(owner_, "kvrelate", true, false);
    if (!relate.ok() || !relate_.attach(dict::Table::relate, relate.table(), relate.index())) {
        // The table can open and the attach still fail; then the local handle is closed here,
        // since relate_table_ does not hold it yet.
        if (relate.ok()) relate.close();
        error_box(owner_, kMsgRelateMissing);
        d.end(0);
        return;
    }
    relate_table_ = std::move(relate);
    d.list_clear(dlg232::joins);
    for (const dict::JoinRow &row : relate_.rows<dict::JoinRow>(table_))
        d.list_add(dlg232::joins, join_line(row));

    // The indexes of the other tables.
    {
        OpenTable kvindex = OpenTable::dictionary(owner_, "kvindex", false, false);
        if (!kvindex.ok()) {
            // A negative table number means the table itself did not open; otherwise it is the
            // index that is missing.
            error_box(owner_, kvindex.table() < 0 ? kMsgIndexTableMissing : kMsgIndexIndexMissing);
            d.end(0);
            return;
        }
        std::vector<dict::IndexRow> rows;
        {
            // The inner block ends the life of file before kvindex is closed beneath it.
            dict::DictionaryFile file;
            // Every row, in key order: the rows deleted behind the sentinel
            // are left out.
            if (file.attach(dict::Table::index, kvindex.table(), kvindex.index()) && file.select())
                for (int16_t rc = d4top(); rc == 0 && !d4eof(); rc = d4skip(1)) {
                    if (d4deleted()) continue;
                    dict::IndexRow row;
                    row.read(dict::RowText(file.codec()));
                    rows.push_back(row);
                }
        }
        kvindex.close();
        d.list_clear(dlg232::files);
        for (const dict::IndexRow &row : rows) {
            // A table is not offered as its own partner. The stored name goes through table_key so
            // that both sides are compared in the same form.
            if (dict::table_key(row.file) == table_) continue;
            d.list_add(dlg232::files, lower(dict::pad(row.file, 8) + "\t" + dict::pad(row.name, 8) +
                                            "\t" + trim_right(row.expression)));
        }
    }
    // The table's own fields, memos left out.
    {
        OpenTable kvfields = OpenTable::dictionary(owner_, "kvfields", false, false);
        // Remembered here because kvfields is closed before the outcome is tested.
        const bool fields_open = kvfields.ok();
        std::vector<dict::FieldRow> rows;
        if (kvfields.ok()) {
            dict::DictionaryFile file;
            if (file.attach(dict::Table::fields, kvfields.table(), kvfields.index()))
                rows = file.rows<dict::FieldRow>(table_);
            kvfields.close();
        }
        d.list_clear(dlg232::fields);
        for (const dict::FieldRow &row : rows)
            if (row.type != 'M') d.list_add(dlg232::fields, field_list_line(row));
        // A table whose fields are all memos ends here too, with the same message as a kvfields
        // that did not open.
        if (!fields_open || d.list_count(dlg232::fields) == 0) {
            error_box(owner_, kMsgFieldsNotFound);
            d.end(0);
            return;
        }
    }
    // Reading the other two dictionary tables moved the engine's selection, so kvrelate is made
    // current again.
    relate_.select();
    for (int list : {dlg232::joins, dlg232::files, dlg232::fields})
        if (d.list_count(list) > 0) d.list_select(list, 0);
    browsing(d);
    choice_ = JoinChoice();
}

// The resting state between definitions, entered from start, ok and no. It drops half-made picks
// and allows select and remove only while the list holds a join.
void JoinDefFlow::browsing(DialogSurface &d) {
    for (int c : {dlg232::pick_file, dlg232::field, dlg232::ok, dlg232::no}) d.enable(c, false);
    for (int c : {dlg232::to_file, dlg232::index, dlg232::field_shown}) d.set_text(c, "");
    picked_table_.clear();
    picked_index_.clear();
    picked_field_.clear();
    d.enable(dlg232::add, true);
    const bool any = d.list_count(dlg232::joins) > 0;
    d.enable(dlg232::select, any);
    d.enable(dlg232::remove, any);
    if (any) d.list_select(dlg232::joins, 0);
}

void JoinDefFlow::finish(DialogSurface &d, int result) {
    // Packing happens once at the end, however many joins were deleted, and before the closes
    // below. Without a registered pack handler the dialog still closes normally.
    if (deleted_ && relate_.select()) {
        if (const CommandHandler *pack = commands().find(kPackDialog)) {
            CommandContext context;
            context.number = kPackDialog;
            context.window = owner_;
            context.file_name = dict::pad("kvrelate", 8);
            (*pack)(context);
        }
        deleted_ = false;
    }
    relate_.close();
    relate_table_.close();
    d.end(result);
}

void JoinDefFlow::select(DialogSurface &d) {
    const int line = d.list_selection(dlg232::joins);
    if (line < 0) return;
    std::string to, index;
    table_and_index(d.list_line(dlg232::joins, line), to, index);
    dict::JoinRow row;
    // The key is table, related table and index, 8 characters each. If the row is no longer there,
    // the dialog stays open.
    if (!relate_.get(table_ + to + index, row)) return;
    choice_.table = dict::table_key(row.to);
    choice_.index = dict::table_key(row.index);
    choice_.field = dict::field_key(row.field);
    // A blank view must stay an empty string, because join_command tests for empty to decide
    // whether to offer the choice of views.
    choice_.view = trim_right(row.view).empty() ? std::string() : dict::view_key(row.view);
    finish(d, 1);
}

// First pick of a new join. It hands over from the pick_file button to the field button, so the
// picks are made in order.
void JoinDefFlow::pick_file(DialogSurface &d) {
    const int line = d.list_selection(dlg232::files);
    if (line < 0) return;
    table_and_index(d.list_line(dlg232::files, line), picked_table_, picked_index_);
    d.set_text(dlg232::to_file, picked_table_);
    d.set_text(dlg232::index, picked_index_);
    d.enable(dlg232::pick_file, false);
    d.enable(dlg232::field, true);
    d.focus(dlg232::fields);
}

void JoinDefFlow::pick_field(DialogSurface &d) {
    const int line = d.list_selection(dlg232::fields);
    if (line < 0) return;
    const std::string text = d.list_line(dlg232::fields, line);
    const size_t tab = text.find('\t');
    // The name is the text between the first and second tab: "x\tcustno    \ty" gives "custno".
    std::string name = tab == std::string::npos ? std::string() : text.substr(tab + 1);
    name = trim_right(name.substr(0, name.find('\t')));
    picked_field_ = dict::field_key(name);
    d.set_text(dlg232::field_shown, picked_field_);
    d.enable(dlg232::field, false);
    d.enable(dlg232::ok, true);
}

void JoinDefFlow::ok(DialogSurface &d) {
    if (picked_table_.empty() || picked_field_.empty()) return;
    // The field is not part of the key, so a second join to the same table and index is refused
    // even with another field.
    if (relate_.find(table_ + picked_table_ + picked_index_) > 0) {
        error_box(owner_, kMsgPairDefined);
        no(d);
        return;
    }
    // The view is left unset; join_command stores one in the row when the user picks it on first
    // use.
    dict::JoinRow row;
    row.file = table_;
    row.to = picked_table_;
    row.index = picked_index_;
    row.field = picked_field_;
    // On failure the picks and buttons stay as they are, so the user can press ok again or give up
    // with no.
    if (relate_.add(row) < 0) return;
    d.list_add(dlg232::joins, join_line(row));
    browsing(d);
}

void JoinDefFlow::no(DialogSurface &d) {
    browsing(d);
}

void JoinDefFlow::remove(DialogSurface &d) {
    const int line = d.list_selection(dlg232::joins);
    if (line < 0) return;
    if (platform().message_box(owner_, "Confirm delete.", kCaption, MessageIcon::question,
                               MessageButtons::ok_cancel) != MessageResult::ok)
        return;
    std::string to, index;
    table_and_index(d.list_line(dlg232::joins, line), to, index);
    const int32_t record = relate_.find(table_ + to + index);
    if (record > 0 && relate_.remove(record)) {
        deleted_ = true;
        // The remaining lines are copied out before the clear and then added back in their old
        // order.
        std::vector<std::string> lines;
        for (int i = 0; i < d.list_count(dlg232::joins); ++i)
            if (i != line) lines.push_back(d.list_line(dlg232::joins, i));
        d.list_clear(dlg232::joins);
        for (const std::string &l : lines) d.list_add(dlg232::joins, l);
    }
    const bool any = d.list_count(dlg232::joins) > 0;
    if (any) d.list_select(dlg232::joins, 0);
    d.enable(dlg232::select, any);
    d.enable(dlg232::remove, any);
}

void JoinDefFlow::notify(DialogSurface &d, int control, Notify what) {
    if (what == Notify::double_clicked) {
        // A double click stands for the button beside the list and obeys its state, so a file
        // cannot be picked before add was pressed.
        if (control == dlg232::joins && d.enabled(dlg232::select)) select(d);
        if (control == dlg232::files && d.enabled(dlg232::pick_file)) pick_file(d);
        if (control == dlg232::fields && d.enabled(dlg232::field)) pick_field(d);
        return;
    }
    if (what != Notify::clicked) return;
    switch (control) {
        case dlg232::select:
            select(d);
            break;
        case dlg232::add:
            // Select and remove are off during the picks; browsing brings them back. Cancel stays
            // available and still packs earlier deletions through finish.
            d.enable(dlg232::select, false);
            d.enable(dlg232::remove, false);
            d.enable(dlg232::add, false);
            d.enable(dlg232::pick_file, true);
            d.enable(dlg232::no, true);
            d.focus(dlg232::files);
            break;
        case dlg232::pick_file:
            pick_file(d);
            break;
        case dlg232::field:
            pick_field(d);
            break;
        case dlg232::ok:
            ok(d);
            break;
        case dlg232::no:
            no(d);
            break;
        case dlg232::remove:
            remove(d);
            break;
        case dlg232::cancel:
            finish(d, 0);
            break;
        default:
            break;
    }
}

}  // namespace kv::app
