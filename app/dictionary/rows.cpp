// Reading and writing dictionary rows field by field through the engine's
// field routines; the table must be current and its layout checked.
#include "dictionary/rows.h"

#include <algorithm>

#include "dictionary/keys.h"
#include "kvengine.h"

namespace kv::app::dict {

namespace {

// Moves dictionary rows between plain values and the engine's current record. Each read() notes
// the record number and fills the members by field name, each write() puts them back through the
// put helpers, and key() joins a row's key text from its members. No method here selects a table
// or moves to a record, so the caller must have the right one current first. A negative field
// reference counts as a missing field: reads then give an empty, blank or zero value, and writes
// do nothing.
F4REF ref(const char *name) {
    return f4ref(name);
}

// Returns the field's whole text, trailing blanks included, for callers that depend on character
// positions. A null from the engine becomes an empty string.
std::string raw(const char *name) {
    const F4REF r = ref(name);
    if (r < 0) return {};
    const char *text = f4str(r);
    return text ? std::string(text) : std::string();
}

std::string text(const char *name) {
    return trim_right(raw(name));
}

// A missing field reads as 0, so the caller cannot tell it from a stored 0.
int number(const char *name) {
    const F4REF r = ref(name);
    return r < 0 ? 0 : static_cast<int>(f4long(r));
}

// Works on the untrimmed text, so a blank field gives ' ' just as a missing one does.
char letter(const char *name) {
    const std::string value = raw(name);
    return value.empty() ? ' ' : value[0];
}

// f4r_str pads or cuts to the field's width.
void put(const char *name, const std::string &value) {
    const F4REF r = ref(name);
    if (r >= 0) f4r_str(r, value.c_str());
}

void put_number(const char *name, int value) {
    const F4REF r = ref(name);
    if (r >= 0) f4r_long(r, value);
}

void put_letter(const char *name, char value) {
    const F4REF r = ref(name);
    if (r >= 0) f4r_char(r, value);
}

}  // namespace

// ---- kvfiles ---------------------------------------------------------------

std::string FileRow::key() const {
    return table_key(name);
}

void FileRow::read() {
    record = d4recno();
    name = text("FILE_NAME");
    description = text("FILE_DESC");
}

// `record` is not consulted: the values go into whatever record is current. The same holds for the
// other write() methods.
void FileRow::write() const {
    put("FILE_NAME", table_key(name));
    put("FILE_DESC", description);
}

// ---- kvfields --------------------------------------------------------------

std::string FieldRow::key() const {
    // The sequence goes in as text from sequence_text, the same form write() stores in FIELD_SEQ,
    // so key and field agree. Changing one without the other would make lookups by key miss the
    // row.
    return table_key(file) + sequence_text(sequence);
}

void FieldRow::read() {
    record = d4recno();
    sequence = number("FIELD_SEQ");
    name = text("FIELD_NAME");
    type = letter("FIELD_TYPE");
    length = number("FIELD_LEN");
    decimals = number("FIELD_DEC");
    description = text("FIELD_DESC");
    file = text("FILE_NAME");
}

void FieldRow::write() const {
    // Stored through put as formatted text, not through put_number, although read() takes it back
    // as a number.
    put("FIELD_SEQ", sequence_text(sequence));
    put("FIELD_NAME", name);
    put_letter("FIELD_TYPE", type);
    put_number("FIELD_LEN", length);
    put_number("FIELD_DEC", decimals);
    put("FIELD_DESC", description);
    put("FILE_NAME", table_key(file));
}

// ---- kvindex ---------------------------------------------------------------

std::string IndexRow::key() const {
    return table_key(file) + table_key(name);
}

void IndexRow::read() {
    record = d4recno();
    file = text("FILE_NAME");
    name = text("INDEX_NAME");
    expression = text("INDEX_EXPR");
}

void IndexRow::write() const {
    put("FILE_NAME", table_key(file));
    put("INDEX_NAME", table_key(name));
    put("INDEX_EXPR", expression);
}

// ---- kvtabdef --------------------------------------------------------------

std::string ViewRow::key() const {
    return view_id(file, name);
}

void ViewRow::read() {
    record = d4recno();
    file = text("VIEW_FILE");
    name = text("VIEW_NAME");
    description = text("VIEW_DESC");
    index = text("VIEW_INDEX");
    color = text("VIEW_COLOR");
    begin_condition = text("VIEW_BOF");
    end_condition = text("VIEW_EOF");
    filter = text("VIEW_FILT");
    scope = number("VIEW_SCOPE");
    quick = number("VIEW_QUICK");
}

void ViewRow::write() const {
    put("VIEW_FILE", table_key(file));
    put("VIEW_NAME", view_key(name));
    put("VIEW_DESC", description);
    // Unlike the file and view names, the index name is stored as it stands, so compare it with
    // kvindex names without regard to case.
    put("VIEW_INDEX", index);
    put("VIEW_COLOR", color);
    put("VIEW_BOF", begin_condition);
    put("VIEW_EOF", end_condition);
    put("VIEW_FILT", filter);
    put_number("VIEW_SCOPE", scope);
    put_number("VIEW_QUICK", quick);
}

// ---- kvtabfld --------------------------------------------------------------

std::string ColumnRow::key() const {
    return view_id(file, view) + sequence_text(sequence);
}

void ColumnRow::read() {
    record = d4recno();
    // FLD_ID holds the table name and the view name at fixed positions. It is read raw and padded
    // to both widths, because the blanks inside it place the second name and because substr would
    // throw if the text were shorter than kTableNameWidth.
    const std::string id = pad(raw("FLD_ID"), kTableNameWidth + kViewNameWidth);
    file = trim_right(id.substr(0, kTableNameWidth));
    view = trim_right(id.substr(kTableNameWidth));
    sequence = number("FLD_SEQ");
    heading = text("FLD_HEAD");
    expression = text("FLD_EXPR");
    kind = letter("FLD_TYPE");
}

void ColumnRow::write() const {
    // Joins both names again with view_id, the inverse of the split in read() and the same prefix
    // that key() uses.
    put("FLD_ID", view_id(file, view));
    put("FLD_SEQ", sequence_text(sequence));
    put("FLD_HEAD", heading);
    put("FLD_EXPR", expression);
    put_letter("FLD_TYPE", kind);
}

// ---- kvrelate --------------------------------------------------------------

std::string JoinRow::key() const {
    // The linking field and the view are not part of the key, so two joins that differ only in
    // those have equal keys.
    return table_key(file) + table_key(to) + table_key(index);
}

void JoinRow::read() {
    record = d4recno();
    file = text("REL_FILE");
    to = text("REL_TO");
    index = text("REL_INDEX");
    field = text("REL_FIELD");
    view = text("REL_TABLE");
}

void JoinRow::write() const {
    put("REL_FILE", table_key(file));
    put("REL_TO", table_key(to));
    put("REL_INDEX", table_key(index));
    put("REL_FIELD", field_key(field));
    // An empty view is written as an empty text without going through view_key, which keeps the
    // "none chosen yet" state apart from a name.
    put("REL_TABLE", view.empty() ? std::string() : view_key(view));
}

// ---- kvforms ---------------------------------------------------------------

std::string FormRow::key() const {
    // The form name is padded but not put in upper case here, and its inner blanks stay, so the
    // page digit keeps its position in the key.
    return table_key(file) + pad(form, kFormNameWidth) + control_text(id);
}

void FormRow::read() {
    record = d4recno();
    id = number("FRM_ID");
    field = text("FRM_FIELD");
    type = letter("FRM_TYPE");
    length = number("FRM_LEN");
    decimals = number("FRM_DEC");
    caption = text("FRM_CAP");
    x = number("FRM_X");
    y = number("FRM_Y");
    cx = number("FRM_CX");
    cy = number("FRM_CY");
    style = text("FRM_STYLE");
    picture = text("FRM_PIC");
    file = text("FRM_DBF");
    form = text("FRM_NAME");
}

void FormRow::write() const {
    // Uses the same control_text as key(), so the stored id and the id within the key have one
    // format.
    put("FRM_ID", control_text(id));
    put("FRM_FIELD", field);
    put_letter("FRM_TYPE", type);
    put_number("FRM_LEN", length);
    put_number("FRM_DEC", decimals);
    put("FRM_CAP", caption);
    put_number("FRM_X", x);
    put_number("FRM_Y", y);
    put_number("FRM_CX", cx);
    put_number("FRM_CY", cy);
    put("FRM_STYLE", style);
    put("FRM_PIC", picture);
    put("FRM_DBF", table_key(file));
    put("FRM_NAME", pad(form, kFormNameWidth));
}

}  // namespace kv::app::dict
