// The record form's page loop, the generator's writes into kvforms, and the
// logic of one page: loading by type, the typing check, the OK checks and
// the store.
#include "forms/record_form.h"

#include <cstring>

#include "dictionary/dictionary_file.h"
#include "dictionary/keys.h"
#include "forms/field_rules.h"
#include "kvengine.h"

namespace kv::app::forms {

namespace {

// The held value is what the record stores now; it stays empty for a field that was not loaded
// from a record.
FieldShape shape_of(const FormControl &edit, std::string held = {}) {
    return FieldShape{edit.type, edit.length, edit.decimals, std::move(held)};
}

// The name is padded to the dictionary's field width for the lookup. An unknown field or a null
// text gives an empty string, and the result is a copy that does not depend on the engine's
// buffer.
std::string stored_value(const std::string &field_name) {
    const F4REF field = f4ref(dict::pad(field_name, dict::kFieldNameWidth).c_str());
    if (field < 0) return {};
    const char *text = f4str(field);
    return text ? std::string(text) : std::string();
}

// The text an edit field is set to after a typing error.
std::string typing_replacement(char type) {
    return type == 'L' ? std::string(kLogicalFalse) : std::string();
}

// The header row of page `form_name` of the table, read into `header`.
bool find_header(dict::DictionaryFile &forms, const std::string &table,
                 const std::string &form_name, dict::FormRow &header) {
    // The key is the table key, the padded form name and the control number. Control 0 is the
    // page's header row.
    return forms.get(dict::table_key(table) + dict::pad(form_name, dict::kFormNameWidth) +
                         dict::control_text(0),
                     header);
}

std::vector<dict::FormRow> page_rows(dict::DictionaryFile &forms, const std::string &table,
                                     const std::string &form_name) {
    std::vector<dict::FormRow> rows;
    // The key without a control number matches the whole page, header included. The header is
    // skipped because find_header() reads it separately.
    for (dict::FormRow &row : forms.rows<dict::FormRow>(
             dict::table_key(table) + dict::pad(form_name, dict::kFormNameWidth)))
        if (row.id != 0) rows.push_back(std::move(row));
    return rows;
}

}  // namespace

// ---- one page ----------------------------------------------------------------------

FormPage::FormPage(FormHost &host, FormWindow &window, FormPageLayout layout, int32_t &record)
    : host_(host), window_(window), layout_(std::move(layout)), record_(record) {}

void FormPage::opened(FormPageSurface &surface) {
    // An add page starts empty, and start_ stays empty with it, so ok() takes all of its edit
    // fields as changed.
    if (window_.form_mode != kModeUpdate) return;
    d4select(window_.target.table_ref);
    i4select(window_.target.index_ref);
    start_.clear();
    for (const FormControl *edit : layout_.edits()) {
        // A blank logical shows "N"; the record itself is left alone until
        // OK stores the page, and then only what the user changed.
        Start start;
        start.stored = stored_value(edit->field);
        // The shown text is kept as decoded for the dialog, since changed_since_start() compares
        // it with what the dialog returns. The stored value is kept beside it for the checks in
        // ok().
        start.shown = host_.decode(display_text(shape_of(*edit), start.stored));
        surface.set_text(edit->id, start.shown);
        start_[edit->id] = std::move(start);
    }
    // record_ refers to the page loop's own variable, so the number noted here is the one ok()
    // writes to and later pages read.
    record_ = d4recno();
    // No lock is kept while the user types: other programs may read on.
    d4unlock(-1);
}

void FormPage::changed(FormPageSurface &surface, int control) {
    // Control numbers up to the OK button's are not edit fields and need no check.
    if (control <= kOkButton) return;
    const FormControl *edit = layout_.control(control);
    if (!edit || edit->kind != ControlKind::edit) return;
    const int message = typing_check(edit->type, surface.text(control));
    if (message == 0) return;
    host_.error(message);
    // The rejected text is replaced as a whole: a logical field goes back to the false text,
    // others are emptied.
    surface.set_text(control, typing_replacement(edit->type));
    surface.set_focus(control);
}

bool FormPage::changed_since_start(const FormControl &edit, const std::string &text) const {
    if (window_.form_mode != kModeUpdate) return true;
    const auto start = start_.find(edit.id);
    // The comparison is with the shown text, so a field that was changed and then typed back
    // counts as unchanged and its stored bytes stay. A field without a start entry counts as
    // changed.
    return start == start_.end() || start->second.shown != text;
}

bool FormPage::ok(FormPageSurface &surface) {
    std::vector<const FormControl *> edits;
    // The list is made once, before the checks replace any text, and the checks and the store both
    // work from it.
    for (const FormControl *edit : layout_.edits())
        if (changed_since_start(*edit, surface.text(edit->id))) edits.push_back(edit);
    const auto held = [this](const FormControl &edit) {
        const auto start = start_.find(edit.id);
        return start == start_.end() ? std::string() : start->second.stored;
    };
    // The fields are checked in layout order, and the first invalid one stops the OK and gets the
    // focus. Nothing has been written at that point.
    for (const FormControl *edit : edits) {
        const OkCheck check = ok_check(shape_of(*edit, held(*edit)), surface.text(edit->id));
        // A replacement can come with a valid result too. It goes into the dialog, and the
        // encoding below reads the text from there again.
        if (check.replace) surface.set_text(edit->id, check.replacement);
        if (check.valid()) continue;
        if (check.message)
            host_.error(check.message);
        else
            host_.tell(check.note);
        surface.set_focus(edit->id);
        return false;
    }
    std::vector<FieldInput> values;
    for (const FormControl *edit : edits) {
        std::string bytes;
        // Text that the host cannot encode leaves the page open. The values are collected first
        // and stored in one call, so a failure here leaves the record untouched.
        if (!host_.encode(surface.text(edit->id), bytes)) {
            host_.tell(kTextNotStorable);
            surface.set_focus(edit->id);
            return false;
        }
        values.push_back({edit->field, stored_text(shape_of(*edit, held(*edit)), bytes)});
    }
    if (values.empty() && window_.form_mode == kModeUpdate) return true;  // nothing to write
    // An add passes 0 because there is no record yet; store_record hands back the number of the
    // one it wrote.
    int32_t record = window_.form_mode == kModeUpdate ? record_ : 0;
    if (store_record(host_, window_.target, record, values) != StoreResult::stored) return false;
    // Set only after a successful store. The page loop then reads this record again for the next
    // page, which opens in update mode and adds no second record.
    record_ = record;
    window_.form_mode = kModeUpdate;  // later pages change the same record
    return true;
}

// ---- generating ----------------------------------------------------------------------

bool generate_form(FormHost &host, int16_t forms_table, int16_t forms_index,
                   const std::string &table_name) {
    int16_t fields_table = -1, fields_index = -1;
    if (!host.open_pair(dict::Table::fields, fields_table, fields_index)) return false;
    std::vector<dict::FieldRow> fields;
    {
        // The rows are copied out and the dictionary object ends with this block, before the pair
        // it is attached to is closed.
        dict::DictionaryFile definitions;
        if (definitions.attach(dict::Table::fields, fields_table, fields_index))
            fields = definitions.rows<dict::FieldRow>(dict::table_key(table_name));
    }
    if (fields.empty()) {
        host.error(kMsgFieldsNotFound);
        host.close_pair(fields_table, fields_index);
        return false;
    }
    host.busy(true);
    bool written = true;
    {
        dict::DictionaryFile forms;
        // A failed attach leaves written false, and the loop then stops before it adds a row. A
        // failed add also ends the loop; rows added before it are not taken back.
        written = forms.attach(dict::Table::forms, forms_table, forms_index);
        for (const dict::FormRow &row :
             generate_form_rows(dict::table_key(table_name), fields, host.screen()))
            if (!written || forms.add(row) < 0) {
                written = false;
                break;
            }
        d4unlock(-1);
    }
    host.close_pair(fields_table, fields_index);
    host.busy(false);
    return written;
}

// ---- the page loop ---------------------------------------------------------------------

int show_form(FormHost &host, FormWindow &window, const PageRunner &run_page) {
    const EditTarget &target = window.target;
    int16_t forms_table = -1, forms_index = -1;
    if (!host.open_pair(dict::Table::forms, forms_table, forms_index)) {
        // Opening the pair may have changed the current table, and the caller expects its own
        // table and index to be selected, also on failure.
        d4select(target.table_ref);
        i4select(target.index_ref);
        return 0;
    }
    const auto reselect = [&] {
        d4select(target.table_ref);
        i4select(target.index_ref);
    };
    bool have_form = false;
    {
        dict::DictionaryFile forms;
        // One row under the table's key is enough to count as a form; otherwise the form is
        // generated into the same open pair.
        have_form = forms.attach(dict::Table::forms, forms_table, forms_index) &&
                    !forms.scan(dict::table_key(target.table_name)).empty();
    }
    if (!have_form && !generate_form(host, forms_table, forms_index, target.table_name)) {
        host.close_pair(forms_table, forms_index);
        reselect();
        return 0;
    }

    int result = 0;
    // The form starts at its first generic page, whatever name the window held from an earlier
    // run.
    window.form_name = kGenericFormName;
    int32_t record = 0;
    reselect();
    // The number is read after the target is selected again, because the dictionary work above was
    // done on other tables. An add keeps 0 until its first page is stored.
    if (window.form_mode == kModeUpdate) record = d4recno();
    // The count is taken back after the loop, which cancelled and finished forms both reach. An
    // early return added in between would leave the pair counted as in use.
    host.count_form(+1);
    dict::FormRow header;
    bool found = false;
    {
        dict::DictionaryFile forms;
        found = forms.attach(dict::Table::forms, forms_table, forms_index) &&
                find_header(forms, target.table_name, window.form_name, header);
    }
    // The header's picture starts with the digit of the last page; an empty picture means a form
    // of one page.
    if (found) window.form_last_page = header.picture.empty() ? '1' : header.picture[0];
    while (found) {
        FormPageLayout layout;
        {
            dict::DictionaryFile forms;
            forms.attach(dict::Table::forms, forms_table, forms_index);
            layout = page_layout(header, page_rows(forms, target.table_name, window.form_name));
        }
        // Reading the layout made kvforms current, while the page must load from the target table.
        reselect();
        // This also holds for the later pages of an add: once page 1 is stored, the mode is update
        // and record has the new number, so page 2 loads the record just added.
        if (window.form_mode == kModeUpdate && record > 0) {
            // A record held by another program is shown as last read; the
            // conflict is told when the page is stored.
            NoLockWait no_wait;
            d4go(record);
        }
        FormPage page(host, window, std::move(layout), record);
        // Cancel ends the whole form with 0, but pages stored before it stay stored.
        if (run_page(page) == 0) {
            result = 0;
            break;
        }
        result = 1;
        // With last page '2', page 1 ends in '1' and the loop goes on; page 2 ends in '2' and the
        // loop stops with result 1. If the next page has no header row, the loop ends with 1 as
        // well.
        if (window.form_name.back() == window.form_last_page) break;
        window.form_name = next_page_name(window.form_name);
        dict::DictionaryFile forms;
        found = forms.attach(dict::Table::forms, forms_table, forms_index) &&
                find_header(forms, target.table_name, window.form_name, header);
    }
    // Forms of other windows may still use the kvforms pair.
    if (host.count_form(-1) <= 0) host.close_pair(forms_table, forms_index);
    // Callers read the record number after this, so the target's table has to be current again.
    reselect();
    return result;
}

}  // namespace kv::app::forms
