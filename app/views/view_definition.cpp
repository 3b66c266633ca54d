// The three dialogs of view definitions.
#include "views/view_definition.h"

#include <algorithm>
#include <cctype>

#include "core/app_state.h"
#include "core/error_box.h"
#include "core/open_by_name.h"
#include "core/open_table.h"
#include "core/string_table.h"
#include "core/table_scope.h"
#include "dictionary/keys.h"
#include "kvengine.h"
#include "windows/view_checks.h"
#include "windows/index_choice.h"

namespace kv::app {

namespace {

constexpr int kMsgNumbersOnly = 1106, kMsgFieldNameRequired = 1107, kMsgFieldsNotFound = 1111,
              kMsgSequenceOnFile = 1113, kMsgIndexTableMissing = 1119,
              kMsgIndexIndexMissing = 1120, kMsgUniqueName = 1145, kMsgDescriptionRequired = 1146,
              kMsgTabfldMissing = 1147;
// The limits are applied twice: start() caps the controls with limit_text, and save() cuts the
// text again before it is checked and stored. Change them only together with the widths of the
// stored columns.
constexpr size_t kConditionLimit = 64, kDescriptionLimit = 30, kHeadingLimit = 24;

// The cast to unsigned char matters: std::tolower is undefined for the negative values that a
// plain char above 127 can have.
std::string lower(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Digits only (blanks around them allowed); an empty text counts as 0.
bool number_text(const std::string &text, int &value) {
    // For a text of blanks only, find_first_not_of gives npos; std::min turns that into the size,
    // so substr returns an empty string instead of throwing. " 12 " becomes "12".
    const std::string t = trim_right(text.substr(std::min(text.find_first_not_of(' '), text.size())));
    value = 0;
    if (t.empty()) return true;
    // At most six digits, so std::stoi below cannot overflow: 999999 passes, 1000000 is refused.
    // Every refusal leaves value at 0, which callers that ignore the result rely on.
    if (t.size() > 6) return false;
    for (char c : t)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = std::stoi(t);
    return true;
}

}  // namespace

// Each word is padded to six characters, and lookups compare the whole padded text. The vector is
// static, so iterators from separate calls belong to the same vector and may be subtracted to get
// a list line.
const std::vector<std::string> &color_words() {
    static const std::vector<std::string> words = {"blue  ", "cyan  ", "gray  ",
                                                   "green ", "red   ", "yellow"};
    return words;
}

// ---- dialog 213 -----------------------------------------------------------------

TableSelectFlow::TableSelectFlow(const std::vector<dict::ViewRow> &views) {
    // The name is padded to six characters so that notify() can cut it back out of the line by
    // position. The lines stay in the order of the rows given, and that order must also be the
    // list's, because the selected line number indexes lines_.
    for (const dict::ViewRow &row : views)
        lines_.push_back(lower(dict::pad(row.name, 6) + " \t" + row.description));
}

void TableSelectFlow::start(DialogSurface &d) {
    d.list_clear(dlg213::list);
    for (const std::string &line : lines_) d.list_add(dlg213::list, tabbed_line(line, 6));
    if (!lines_.empty()) d.list_select(dlg213::list, 0);
    d.focus(dlg213::list);
}

void TableSelectFlow::notify(DialogSurface &d, int control, Notify what) {
    if ((control == dlg213::select && what == Notify::clicked) ||
        (control == dlg213::list && what == Notify::double_clicked)) {
        const int line = d.list_selection(dlg213::list);
        // Covers an empty list or no selection: the dialog stays open and nothing is chosen.
        if (line < 0 || static_cast<size_t>(line) >= lines_.size()) return;
        // The line was lowered for display, so the name goes through view_key again to regain its
        // key form.
        view_name_ = dict::view_key(lines_[static_cast<size_t>(line)].substr(0, 6));
        new_view_ = false;
        d.end(1);
    } else if (control == dlg213::add_new && what == Notify::clicked) {
        new_view_ = true;
        view_name_.clear();
        d.end(1);
    } else if (control == dlg213::cancel && what == Notify::clicked) {
        d.end(0);
    }
}

// ---- dialog 203 -----------------------------------------------------------------

TableDefFlow::TableDefFlow(WindowId owner, const std::string &table, dict::DictionaryFile &tabdef,
                           const dict::ViewRow *existing)
    : owner_(owner), table_(dict::table_key(table)), tabdef_(tabdef), new_view_(!existing) {
    // The row is copied before the title is built, because the title of an existing view takes its
    // name from row_. For a new view row_ keeps its defaults, and save() later fills it in.
    if (existing) row_ = *existing;
    title_ = "Table Definition: " + table_ +
             (new_view_ ? std::string(" Undefined") : " " + dict::view_key(row_.name));
}

// Fills the controls from row_, or with defaults for a new view. Without kvindex the dialog
// reports the error and ends with 0 before any other list is filled.
void TableDefFlow::start(DialogSurface &d) {
    d.limit_text(dlg203::name, 6);
    d.limit_text(dlg203::description, static_cast<int>(kDescriptionLimit));
    for (int c : {dlg203::bof, dlg203::eof, dlg203::filter})
        d.limit_text(c, static_cast<int>(kConditionLimit));
    d.limit_text(dlg203::scope, 2);
    d.limit_text(dlg203::quick, 2);

    // The table's indexes, by name in lower case.
    OpenTable kvindex = OpenTable::dictionary(owner_, "kvindex", false, false);
    // A negative table reference means the table itself did not open; otherwise it is the index
    // that failed, and the message says which.
    if (!kvindex.ok()) {
        error_box(owner_, kvindex.table() < 0 ? kMsgIndexTableMissing : kMsgIndexIndexMissing);
        d.end(0);
        return;
    }
    std::vector<std::string> indexes;
    {
        // The block ends the life of file before kvindex, whose references it was attached to, is
        // closed.
        dict::DictionaryFile file;
        if (file.attach(dict::Table::index, kvindex.table(), kvindex.index()))
            for (const dict::IndexRow &row : file.rows<dict::IndexRow>(table_))
                indexes.push_back(lower(trim_right(row.name)));
    }
    kvindex.close();
    // Reading kvindex worked on another table, so kvtabdef is selected again before the dialog
    // goes on.
    tabdef_.select();
    // Sorted before the list is filled, because the position found in this vector below is used
    // directly as the list line.
    std::sort(indexes.begin(), indexes.end());
    d.list_clear(dlg203::index);
    for (const std::string &name : indexes) d.list_add(dlg203::index, name);
    if (indexes.empty()) {
        d.enable(dlg203::index, false);
    } else {
        // A new view, or one stored without an index, starts on the first line. A stored index
        // that the table no longer has gives -1 rather than silently picking another; if the user
        // then chooses none, save() writes an empty index.
        int chosen = 0;
        const std::string stored = lower(trim_right(row_.index));
        if (!new_view_ && !stored.empty()) {
            const auto it = std::find(indexes.begin(), indexes.end(), stored);
            chosen = it == indexes.end() ? -1 : static_cast<int>(it - indexes.begin());
        }
        d.list_select(dlg203::index, chosen);
    }

    d.list_clear(dlg203::color);
    for (const std::string &word : color_words()) d.list_add(dlg203::color, word);
    int color = 0;
    if (!new_view_ && !trim_right(row_.color).empty()) {
        const std::string stored = dict::pad(lower(trim_right(row_.color)), 6);
        const auto it = std::find(color_words().begin(), color_words().end(), stored);
        color = it == color_words().end() ? -1 : static_cast<int>(it - color_words().begin());
    }
    d.list_select(dlg203::color, color);

    if (new_view_) {
        for (int c : {dlg203::name, dlg203::description, dlg203::bof, dlg203::eof, dlg203::filter})
            d.set_text(c, "");
        d.set_text(dlg203::scope, "0");
        d.set_text(dlg203::quick, "0");
        d.focus(dlg203::name);
    } else {
        d.set_text(dlg203::name, trim_right(row_.name));
        d.set_text(dlg203::description, trim_right(row_.description));
        d.set_text(dlg203::bof, trim_right(row_.begin_condition));
        d.set_text(dlg203::eof, trim_right(row_.end_condition));
        d.set_text(dlg203::filter, trim_right(row_.filter));
        d.set_text(dlg203::scope, std::to_string(row_.scope));
        d.set_text(dlg203::quick, std::to_string(row_.quick));
        // The name is part of the row's key, so it is fixed once the view exists; save() tests for
        // a duplicate name only when the view is new.
        d.enable(dlg203::name, false);
        d.focus(dlg203::description);
    }
}

void TableDefFlow::notify(DialogSurface &d, int control, Notify what) {
    // Each change is checked as it is typed. An emptied control is accepted as 0, and the "0" put
    // in after an error passes the same test, so a further change notice from it raises no second
    // error.
    if ((control == dlg203::scope || control == dlg203::quick) && what == Notify::text_changed) {
        int value = 0;
        if (!number_text(d.text(control), value)) {
            error_box(owner_, kMsgNumbersOnly);
            d.set_text(control, "0");
        }
        return;
    }
    if (what != Notify::clicked) return;
    if (control == dlg203::cancel) {
        d.end(0);
    } else if (control == dlg203::ok) {
        // The dialog closes only when the row was written; after any failure it stays open with
        // what was typed.
        if (save(d)) d.end(1);
    }
}

// Tests one condition against the currently selected table, so save() must have selected the
// view's table first. A blank condition is accepted without evaluation; a failing one gets an
// error box and the focus.
bool TableDefFlow::check_condition(DialogSurface &d, int control) {
    const std::string text = d.text(control).substr(0, kConditionLimit);
    if (trim_right(text).empty()) return true;
    const ExpressionCheck result = check_expression(text, 'L');
    if (result == ExpressionCheck::ok) return true;
    error_box(owner_, result == ExpressionCheck::not_evaluated ? msg_not_evaluated
                                                                : msg_not_logical);
    d.focus(control);
    return false;
}

// Checks name, description and conditions in that order and writes only after all have passed, so
// a false return from a check leaves kvtabdef unchanged.
bool TableDefFlow::save(DialogSurface &d) {
    const std::string name = trim_right(d.text(dlg203::name).substr(0, 6));
    if (name.empty()) {
        error_box(owner_, kMsgUniqueName);
        d.focus(dlg203::name);
        return false;
    }
    const std::string view = dict::view_key(name);
    // Only a new view is looked up, since an existing one would find its own row. The key is the
    // eight-character table name followed by the six-character view name.
    if (new_view_ && tabdef_.find(table_ + view) > 0) {
        error_box(owner_, kMsgUniqueName);
        d.focus(dlg203::name);
        return false;
    }
    const std::string description = trim_right(d.text(dlg203::description).substr(0, kDescriptionLimit));
    if (description.empty()) {
        error_box(owner_, kMsgDescriptionRequired);
        d.focus(dlg203::description);
        return false;
    }
    std::string index;
    if (d.enabled(dlg203::index) && d.list_selection(dlg203::index) >= 0)
        index = d.list_line(dlg203::index, d.list_selection(dlg203::index));
    const int color_line = d.list_selection(dlg203::color);
    const std::string color =
        color_line >= 0 ? d.list_line(dlg203::color, color_line) : std::string("gray  ");

    // The conditions must evaluate to a logical value over the table.
    {
        // The conditions need the view's own table as the current one. It is opened just for this
        // block, and each way out selects kvtabdef again.
        const TableScope keep(tabdef_.table_ref(), tabdef_.index_ref());
        const int16_t table = open_by_name(table_, kTableExtension, false, true);
        if (table < 0) {
            tabdef_.select();
            return false;
        }
        d4select(table);
        i4select(-1);
        bool good = true;
        {
            // The inner block makes keep_record go out of scope before the table is closed below.
            // An empty table has no first record, hence the count test before d4top.
            const KeepRecord keep_record;
            if (d4reccount() > 0) d4top();
            // The test of good stops at the first failing condition, so the user sees one error
            // box and the focus stays on the control it concerns.
            for (int c : {dlg203::bof, dlg203::eof, dlg203::filter})
                if (good && !check_condition(d, c)) good = false;
        }
        // Runs whether or not the conditions passed, which is why good is tested only afterwards;
        // returning from inside the inner block would leave the table open.
        close_unless_shared(owner_, table, -1);
        tabdef_.select();
        if (!good) return false;
    }

    int scope = 0, quick = 0;
    // The results can be ignored because a refused text leaves 0. The cap of 99 matches the two
    // characters the controls allow.
    number_text(d.text(dlg203::scope), scope);
    number_text(d.text(dlg203::quick), quick);
    scope = std::min(scope, 99);
    quick = std::min(quick, 99);

    // Starts from a copy of the original row, so whatever this dialog does not show reaches
    // change() unaltered.
    dict::ViewRow row = row_;
    row.file = table_;
    row.name = view;
    row.description = description;
    row.index = index;
    row.color = color;
    row.begin_condition = trim_right(d.text(dlg203::bof).substr(0, kConditionLimit));
    row.end_condition = trim_right(d.text(dlg203::eof).substr(0, kConditionLimit));
    row.filter = trim_right(d.text(dlg203::filter).substr(0, kConditionLimit));
    row.scope = scope;
    row.quick = quick;
    const bool written = new_view_ ? tabdef_.add(row) > 0 : tabdef_.change(row);
    if (!written) return false;
    // Set only after a successful write, so the caller never gets the name of a view that was not
    // stored.
    view_name_ = view;
    return true;
}

// ---- dialog 216 -----------------------------------------------------------------

TableFieldsFlow::TableFieldsFlow(WindowId owner, const std::string &table, const std::string &view)
    : owner_(owner), table_(dict::table_key(table)), view_(dict::view_key(view)) {
    title_ = "Table Field Layout: " + table_ + " " + view_;
}

// Covers a dialog that ends without exit(). After a normal Exit close_files() has already run, so
// it must tolerate being called twice.
TableFieldsFlow::~TableFieldsFlow() {
    close_files();
}

// The dictionary file goes first, because it is attached to the references that tabfld_table_
// holds open.
void TableFieldsFlow::close_files() {
    tabfld_.close();
    tabfld_table_.close();
    view_table_.close();
}

// The sequence must come first and take three characters: edit(), remove() and
// offer_next_sequence() read it back with substr(0, 3), and the text sort of the list puts the
// columns in sequence order only because of that fixed width.
std::string TableFieldsFlow::line_of(const dict::ColumnRow &row) const {
    return dict::sequence_text(row.sequence) + "\t" + trim_right(row.expression) + "\t" +
           trim_right(row.heading);
}

void TableFieldsFlow::add_line(DialogSurface &d, const std::string &line) {
    // The layout list is sorted: a line goes in before the first greater one.
    std::vector<std::string> lines;
    for (int i = 0; i < d.list_count(dlg216::layout); ++i)
        lines.push_back(d.list_line(dlg216::layout, i));
    const auto at = std::upper_bound(lines.begin(), lines.end(), line);
    // Taken before the insert, which invalidates the iterator. The list is then rebuilt and the
    // new line selected.
    const int position = static_cast<int>(at - lines.begin());
    lines.insert(at, line);
    d.list_clear(dlg216::layout);
    for (const std::string &l : lines) d.list_add(dlg216::layout, l);
    d.list_select(dlg216::layout, position);
}

// Proposes the last listed sequence plus 2, which leaves one number free for a column in between:
// after 10 it offers 12. The result is held to kMaxSequence, and an empty layout starts at 0. It
// reads the last line, so the list must already be sorted and up to date.
void TableFieldsFlow::offer_next_sequence(DialogSurface &d) {
    const int count = d.list_count(dlg216::layout);
    int next = 0;
    if (count > 0) {
        int last = 0;
        number_text(d.list_line(dlg216::layout, count - 1).substr(0, 3), last);
        last_sequence_ = last;
        next = std::min(last + 2, dict::kMaxSequence);
    } else {
        last_sequence_ = 0;
    }
    set_quietly(d, dlg216::sequence, dict::sequence_text(next));
}

// While setting_ is true, notify() neither marks the form as modified nor checks the sequence.
// This works for change notices that arrive during set_text itself.
void TableFieldsFlow::set_quietly(DialogSurface &d, int control, const std::string &text) {
    setting_ = true;
    d.set_text(control, text);
    setting_ = false;
}

void TableFieldsFlow::start(DialogSurface &d) {
    d.limit_text(dlg216::sequence, 3);
    d.limit_text(dlg216::heading, static_cast<int>(kHeadingLimit));
    d.limit_text(dlg216::text, 64);

    // The table's fields, memos left out.
    {
        OpenTable kvfields = OpenTable::dictionary(owner_, "kvfields", false, false);
        // Remembered here because kvfields is closed before the result is tested; the rows have
        // been copied out by then.
        const bool fields_open = kvfields.ok();
        std::vector<dict::FieldRow> rows;
        if (kvfields.ok()) {
            dict::DictionaryFile file;
            if (file.attach(dict::Table::fields, kvfields.table(), kvfields.index()))
                rows = file.rows<dict::FieldRow>(table_);
            kvfields.close();
        }
        d.list_clear(dlg216::fields);
        for (const dict::FieldRow &row : rows) {
            if (row.type == 'M') continue;
            d.list_add(dlg216::fields, field_list_line(row));
        }
        // This tests the rows read, memos included. A table with only memo fields therefore passes
        // with an empty list, and the selection below needs its own count test.
        if (!fields_open || rows.empty()) {
            error_box(owner_, kMsgFieldsNotFound);
            d.end(0);
            return;
        }
        if (d.list_count(dlg216::fields) > 0) d.list_select(dlg216::fields, 0);
    }

    // The view's columns.
    OpenTable tabfld = OpenTable::dictionary(owner_, "kvtabfld", true, false);
    // attach() is tried only when the open succeeded. If it fails, the local tabfld is closed
    // here, since the member has not taken it over yet.
    if (!tabfld.ok() || !tabfld_.attach(dict::Table::tabfld, tabfld.table(), tabfld.index())) {
        if (tabfld.ok()) tabfld.close();
        error_box(owner_, kMsgTabfldMissing);
        d.end(0);
        return;
    }
    // Ownership moves to the member, which keeps kvtabfld open after start() returns; as a local
    // it would end with this function.
    tabfld_table_ = std::move(tabfld);
    d.list_clear(dlg216::layout);
    std::vector<std::string> lines;
    for (const dict::ColumnRow &row : tabfld_.rows<dict::ColumnRow>(dict::view_id(table_, view_)))
        lines.push_back(line_of(row));
    std::sort(lines.begin(), lines.end());
    for (const std::string &line : lines) d.list_add(dlg216::layout, line);
    const bool any = !lines.empty();
    d.enable(dlg216::edit, any);
    d.enable(dlg216::remove, any);
    if (any) d.list_select(dlg216::layout, 0);

    // The table, for checking what is typed.
    view_table_ = OpenTable::open(owner_, table_, true, false);
    // Opening the view's table may have changed the selection, so kvtabfld is selected again. A
    // failed open does not end the dialog; check_text() reports it when a column is saved.
    tabfld_.select();
    adding_mode(d);
    offer_next_sequence(d);
    modified_ = false;
}

// Forgets any edit in progress and clears the entry controls, with the kind back on field. It
// leaves the sequence alone, so callers pair it with offer_next_sequence().
void TableFieldsFlow::adding_mode(DialogSurface &d) {
    editing_ = false;
    edited_record_ = 0;
    edited_line_ = -1;
    set_quietly(d, dlg216::heading, "");
    set_quietly(d, dlg216::text, "");
    // Setting the two kind buttons can raise notices too, and these must not count as the user's
    // changes.
    setting_ = true;
    d.set_checked(dlg216::field_kind, true);
    d.set_checked(dlg216::expression_kind, false);
    setting_ = false;
    d.focus(dlg216::sequence);
}

// For kind 'F' the text must name a field of the view's table; for any other kind it must evaluate
// to a character value. On failure the focus goes to the text and save() stops before writing.
bool TableFieldsFlow::check_text(DialogSurface &d, char kind, const std::string &text) {
    if (!view_table_.has_table()) {
        // The table did not open (the engine said why): nothing can be checked.
        error_box(owner_, msg_not_evaluated);
        d.focus(dlg216::text);
        return false;
    }
    const TableScope keep = tabfld_table_.scope();
    d4select(view_table_.table());
    i4select(-1);
    // Declared after the view's table is selected and therefore destroyed before keep, so the
    // record is dealt with while that table is still current, on every return path.
    const KeepRecord keep_record;
    if (d4reccount() > 0) d4top();
    if (kind == 'F') {
        if (f4ref(trim_right(text).c_str()) >= 0) return true;  // the engine names an unknown field
        d.focus(dlg216::text);
        return false;
    }
    const ExpressionCheck result = check_expression(text, 'C');
    if (result == ExpressionCheck::ok) return true;
    error_box(owner_, result == ExpressionCheck::not_evaluated ? msg_not_evaluated
                                                                : msg_not_character);
    d.focus(dlg216::text);
    return false;
}

// Writes the entry as a new column or over the edited one, then brings the list in line and
// returns to adding mode. Each early return leaves the file, the list and the mode as they were.
void TableFieldsFlow::save(DialogSurface &d) {
    int sequence = 0;
    // A sequence that cannot be read falls back to last_sequence_. The clamped number is shown
    // again, so the user sees what is stored.
    if (!number_text(d.text(dlg216::sequence), sequence)) sequence = last_sequence_;
    sequence = std::clamp(sequence, 0, dict::kMaxSequence);
    set_quietly(d, dlg216::sequence, dict::sequence_text(sequence));
    const std::string id = dict::view_id(table_, view_);
    if (!editing_ && tabfld_.find(id + dict::sequence_text(sequence)) > 0) {
        error_box(owner_, kMsgSequenceOnFile);
        d.focus(dlg216::sequence);
        return;
    }
    const std::string heading = trim_right(d.text(dlg216::heading).substr(0, kHeadingLimit));
    if (heading.empty()) {
        error_box(owner_, kMsgFieldNameRequired);
        d.focus(dlg216::heading);
        return;
    }
    // The same two letters steer check_text() and are read back by edit() to set the buttons.
    const char kind = d.checked(dlg216::field_kind) ? 'F' : 'X';
    const std::string text = trim_right(d.text(dlg216::text).substr(0, 64));
    if (!check_text(d, kind, text)) return;

    dict::ColumnRow row;
    row.file = table_;
    row.view = view_;
    row.sequence = sequence;
    row.heading = heading;
    row.expression = text;
    row.kind = kind;
    if (editing_) {
        // The record number makes change() overwrite the row that edit() loaded, even if its
        // sequence was altered. The old line is then dropped, and add_line() below puts the new
        // one in its sorted place.
        row.record = edited_record_;
        if (!tabfld_.change(row)) return;
        if (edited_line_ >= 0 && edited_line_ < d.list_count(dlg216::layout)) {
            std::vector<std::string> lines;
            for (int i = 0; i < d.list_count(dlg216::layout); ++i)
                if (i != edited_line_) lines.push_back(d.list_line(dlg216::layout, i));
            d.list_clear(dlg216::layout);
            for (const std::string &l : lines) d.list_add(dlg216::layout, l);
        }
    } else if (tabfld_.add(row) < 0) {
        return;
    }
    // The line goes in first, because offer_next_sequence() reads the last line of the list.
    add_line(d, line_of(row));
    d.enable(dlg216::edit, true);
    d.enable(dlg216::remove, true);
    offer_next_sequence(d);
    adding_mode(d);
    modified_ = false;
}

// Loads the selected column into the entry controls. The row is fetched from the file by its key,
// and editing_ is set only once that succeeds, so a failed read leaves adding mode in force.
void TableFieldsFlow::edit(DialogSurface &d) {
    const int line = d.list_selection(dlg216::layout);
    if (line < 0) return;
    int sequence = 0;
    if (!number_text(d.list_line(dlg216::layout, line).substr(0, 3), sequence)) return;
    dict::ColumnRow row;
    if (!tabfld_.get(dict::view_id(table_, view_) + dict::sequence_text(sequence), row)) return;
    editing_ = true;
    edited_record_ = row.record;
    edited_line_ = line;
    // While editing, a mistyped sequence falls back to the row's own number instead of the last
    // one in the list.
    last_sequence_ = sequence;
    set_quietly(d, dlg216::sequence, dict::sequence_text(sequence));
    set_quietly(d, dlg216::heading, trim_right(row.heading));
    set_quietly(d, dlg216::text, trim_right(row.expression));
    setting_ = true;
    d.set_checked(dlg216::field_kind, row.kind == 'F');
    d.set_checked(dlg216::expression_kind, row.kind != 'F');
    setting_ = false;
    // With both buttons off the layout cannot change during an edit, so edited_line_ still points
    // at the right line when save() removes it.
    d.enable(dlg216::edit, false);
    d.enable(dlg216::remove, false);
    d.focus(dlg216::sequence);
    modified_ = false;
}

void TableFieldsFlow::remove(DialogSurface &d) {
    const int line = d.list_selection(dlg216::layout);
    if (line < 0) return;
    if (platform().message_box(owner_, "Confirm delete.", kCaption, MessageIcon::question,
                               MessageButtons::ok_cancel) != MessageResult::ok)
        return;
    int sequence = 0;
    number_text(d.list_line(dlg216::layout, line).substr(0, 3), sequence);
    const int32_t record = tabfld_.find(dict::view_id(table_, view_) + dict::sequence_text(sequence));
    // The line leaves the list only when the row was removed from the file. deleted_ makes exit()
    // run the pack command.
    if (record > 0 && tabfld_.remove(record)) {
        deleted_ = true;
        std::vector<std::string> lines;
        for (int i = 0; i < d.list_count(dlg216::layout); ++i)
            if (i != line) lines.push_back(d.list_line(dlg216::layout, i));
        d.list_clear(dlg216::layout);
        for (const std::string &l : lines) d.list_add(dlg216::layout, l);
    }
    // The selection returns to the first line; when the last column is gone, nothing is left to
    // edit or remove.
    if (d.list_count(dlg216::layout) > 0) {
        d.list_select(dlg216::layout, 0);
    } else {
        d.enable(dlg216::edit, false);
        d.enable(dlg216::remove, false);
    }
}

// Refusing the question keeps the dialog open with the focus on Save. Otherwise the dialog ends
// with 1, whether or not anything was saved.
void TableFieldsFlow::exit(DialogSurface &d) {
    if (modified_ &&
        platform().message_box(owner_, "Field Descriptor Changed. Exit?", kCaption,
                               MessageIcon::question,
                               MessageButtons::ok_cancel) != MessageResult::ok) {
        d.focus(dlg216::save);
        return;
    }
    // The pack has to come before close_files(), while kvtabfld is still open and selected. It is
    // skipped if nothing was deleted or no handler is registered.
    if (deleted_ && tabfld_.select()) {
        if (const CommandHandler *pack = commands().find(kPackDialog)) {
            CommandContext context;
            context.number = kPackDialog;
            context.window = owner_;
            context.file_name = dict::pad("kvtabfld", 8);
            (*pack)(context);
        }
    }
    close_files();
    d.end(1);
}

void TableFieldsFlow::notify(DialogSurface &d, int control, Notify what) {
    if (what == Notify::text_changed || (what == Notify::clicked && (control == dlg216::field_kind ||
                                                                     control == dlg216::expression_kind))) {
        // The range test relies on the entry controls having consecutive numbers, sequence (219)
        // to text (224); the lists and buttons lie outside it. Renumbering them would break the
        // tracking of changes.
        if (!setting_ && control >= dlg216::sequence && control <= dlg216::text) modified_ = true;
        if (control == dlg216::sequence && what == Notify::text_changed && !setting_) {
            int value = 0;
            if (!number_text(d.text(control), value)) {
                error_box(owner_, kMsgNumbersOnly);
                // Set quietly, so the correction is not itself taken for typing.
                set_quietly(d, control, dict::sequence_text(last_sequence_));
            }
        }
        return;
    }
    if (what == Notify::double_clicked) {
        // A double click on a field runs the same path as its Select button. On the layout it
        // counts only while Edit is enabled, so an edit under way is not replaced by another.
        if (control == dlg216::fields) notify(d, dlg216::select_field, Notify::clicked);
        if (control == dlg216::layout && d.enabled(dlg216::edit)) edit(d);
        return;
    }
    if (what != Notify::clicked) return;
    switch (control) {
        case dlg216::select_field: {
            const int line = d.list_selection(dlg216::fields);
            if (line < 0) break;
            const std::string text = d.list_line(dlg216::fields, line);
            const size_t tab = text.find('\t');
            // The name is the part between the first and second tab of the line; with no second
            // tab, the whole rest is taken.
            std::string name = tab == std::string::npos ? std::string() : text.substr(tab + 1);
            name = trim_right(name.substr(0, name.find('\t')));
            // The name is appended without a separator, so an expression can be built up by
            // choosing fields and typing between them. With 60 characters present a name of 4
            // still fits; one of 5 only beeps and leaves the text unchanged.
            const std::string current = d.text(dlg216::text);
            if (current.empty())
                d.set_text(dlg216::text, name);
            else if (current.size() + name.size() <= 64)
                d.set_text(dlg216::text, current + name);
            else
                platform().beep();
            modified_ = true;
            d.focus(dlg216::text);
            break;
        }
        case dlg216::save:
            save(d);
            break;
        case dlg216::cancel:
            // Drops what was typed without touching the file. The buttons are enabled again
            // because edit() turned them off.
            adding_mode(d);
            if (d.list_count(dlg216::layout) > 0) {
                d.enable(dlg216::edit, true);
                d.enable(dlg216::remove, true);
                d.list_select(dlg216::layout, 0);
            }
            offer_next_sequence(d);
            modified_ = false;
            break;
        case dlg216::edit:
            edit(d);
            break;
        case dlg216::remove:
            remove(d);
            break;
        case dlg216::exit:
            exit(d);
            break;
        default:
            break;
    }
}

}  // namespace kv::app
