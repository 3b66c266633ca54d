// Reading and writing dictionary rows field by field through the engine's
// field routines; the table must be current and its layout checked.
#include "dictionary/rows.h"

#include <algorithm>
#include <utility>

#include "dictionary/keys.h"
#include "kvengine.h"

namespace kv::app::dict {

namespace {

F4REF ref(const char *name) {
    return f4ref(name);
}

std::string stored(const char *name) {
    const F4REF r = ref(name);
    // A field that the current table lacks reads as empty text, and number() likewise gives 0, so
    // reading a row has no failure result.
    if (r < 0) return {};
    const char *text = f4str(r);
    return text ? std::string(text) : std::string();
}

int number(const char *name) {
    const F4REF r = ref(name);
    return r < 0 ? 0 : static_cast<int>(f4long(r));
}

// Takes the first stored byte without decoding it, and a blank when the field is empty or missing.
char letter(const char *name) {
    const std::string value = stored(name);
    return value.empty() ? ' ' : value[0];
}

}  // namespace

// ---- texts in the table's code page ----------------------------------------

RowText::RowText(TextCodec codec, bool check_only)
    : codec_(std::move(codec)), check_only_(check_only) {}

std::string RowText::text(const char *name) const {
    // Decoding comes before trimming. The blanks that fill the field are dropped, so trailing
    // blanks in a text do not survive being stored and read back.
    return trim_right(codec_.decode_stored_text(stored(name)));
}

void RowText::put(const char *name, const std::string &utf8) {
    std::string why;
    // The conversion is all or nothing: a character that the code page lacks gives no bytes, and
    // the field is left as it was.
    const std::optional<std::string> bytes = codec_.encode_exactly(utf8, &why);
    if (!bytes) {
        // Only the first problem is kept, so the user is told of the first text in writing order
        // that does not fit.
        if (problem_.empty()) problem_ = why;
        return;
    }
    // In a check-only run the same write() tests the texts without touching the engine. fits()
    // uses this before add() appends a record, so a refused row leaves no blank record behind.
    if (check_only_) return;
    // f4r_str pads or cuts to the field's width.
    const F4REF r = ref(name);
    if (r >= 0) f4r_str(r, bytes->c_str());
}

void RowText::put_number(const char *name, int value) {
    // Numbers and letters need no encoding and cannot raise a problem, so a check-only run skips
    // them through the reference -1.
    const F4REF r = check_only_ ? -1 : ref(name);
    if (r >= 0) f4r_long(r, value);
}

void RowText::put_letter(const char *name, char value) {
    const F4REF r = check_only_ ? -1 : ref(name);
    if (r >= 0) f4r_char(r, value);
}

// ---- kvfiles ---------------------------------------------------------------

std::string FileRow::key() const {
    return table_key(name);
}

void FileRow::read(const RowText &t) {
    // The record number ties the row to its place, so a row that was read can be edited and handed
    // to change(). It is never written as a field.
    record = d4recno();
    name = t.text("FILE_NAME");
    description = t.text("FILE_DESC");
}

void FileRow::write(RowText &t) const {
    t.put("FILE_NAME", table_key(name));
    t.put("FILE_DESC", description);
}

// ---- kvfields --------------------------------------------------------------

std::string FieldRow::key() const {
    // Field 3 of orders has the key "ORDERS  003". The leading zeros make byte order equal to
    // number order: "002" comes before "010".
    return table_key(file) + sequence_text(sequence);
}

void FieldRow::read(const RowText &t) {
    record = d4recno();
    sequence = number("FIELD_SEQ");
    name = t.text("FIELD_NAME");
    type = letter("FIELD_TYPE");
    length = number("FIELD_LEN");
    decimals = number("FIELD_DEC");
    description = t.text("FIELD_DESC");
    file = t.text("FILE_NAME");
}

void FieldRow::write(RowText &t) const {
    // Stored as the same three digits that key() uses; a plain "3" would not match the key that is
    // sought.
    t.put("FIELD_SEQ", sequence_text(sequence));
    t.put("FIELD_NAME", name);
    t.put_letter("FIELD_TYPE", type);
    t.put_number("FIELD_LEN", length);
    t.put_number("FIELD_DEC", decimals);
    t.put("FIELD_DESC", description);
    t.put("FILE_NAME", table_key(file));
}

// ---- kvindex ---------------------------------------------------------------

std::string IndexRow::key() const {
    // Two names of 8 characters each, so indexes of the same name can exist for different tables.
    return table_key(file) + table_key(name);
}

void IndexRow::read(const RowText &t) {
    record = d4recno();
    file = t.text("FILE_NAME");
    name = t.text("INDEX_NAME");
    expression = t.text("INDEX_EXPR");
}

void IndexRow::write(RowText &t) const {
    t.put("FILE_NAME", table_key(file));
    t.put("INDEX_NAME", table_key(name));
    t.put("INDEX_EXPR", expression);
}

// ---- kvtabdef --------------------------------------------------------------

std::string ViewRow::key() const {
    // The same id starts the key of each column of the view, so it also serves as the prefix for
    // scanning them.
    return view_id(file, name);
}

void ViewRow::read(const RowText &t) {
    record = d4recno();
    file = t.text("VIEW_FILE");
    name = t.text("VIEW_NAME");
    description = t.text("VIEW_DESC");
    index = t.text("VIEW_INDEX");
    color = t.text("VIEW_COLOR");
    begin_condition = t.text("VIEW_BOF");
    end_condition = t.text("VIEW_EOF");
    filter = t.text("VIEW_FILT");
    scope = number("VIEW_SCOPE");
    quick = number("VIEW_QUICK");
}

void ViewRow::write(RowText &t) const {
    t.put("VIEW_FILE", table_key(file));
    t.put("VIEW_NAME", view_key(name));
    t.put("VIEW_DESC", description);
    // Unlike the file and view names, the index name is stored as given, without upper case or
    // padding.
    t.put("VIEW_INDEX", index);
    t.put("VIEW_COLOR", color);
    t.put("VIEW_BOF", begin_condition);
    t.put("VIEW_EOF", end_condition);
    t.put("VIEW_FILT", filter);
    t.put_number("VIEW_SCOPE", scope);
    t.put_number("VIEW_QUICK", quick);
}

// ---- kvtabfld --------------------------------------------------------------

std::string ColumnRow::key() const {
    // Column 1 of view list on orders has the key "ORDERS  LIST  001", 8 + 6 + 3 characters.
    return view_id(file, view) + sequence_text(sequence);
}

void ColumnRow::read(const RowText &t) {
    record = d4recno();
    // The id's two names are cut by their stored widths, then read as text.
    const std::string id = pad(stored("FLD_ID"), kTableNameWidth + kViewNameWidth);
    // The cut is made on stored bytes before decoding, because the widths count bytes in the
    // table's code page. "ORDERS  LIST  " gives "ORDERS" and "LIST", and the padding keeps the
    // second substr in range when the text is short.
    file = trim_right(t.codec().decode_stored_text(id.substr(0, kTableNameWidth)));
    view = trim_right(t.codec().decode_stored_text(id.substr(kTableNameWidth)));
    sequence = number("FLD_SEQ");
    heading = t.text("FLD_HEAD");
    expression = t.text("FLD_EXPR");
    kind = letter("FLD_TYPE");
}

void ColumnRow::write(RowText &t) const {
    t.put("FLD_ID", view_id(file, view));
    t.put("FLD_SEQ", sequence_text(sequence));
    t.put("FLD_HEAD", heading);
    t.put("FLD_EXPR", expression);
    t.put_letter("FLD_TYPE", kind);
}

// ---- kvrelate --------------------------------------------------------------

std::string JoinRow::key() const {
    // The field and the view are not part of the key, so two joins that differ only in those share
    // one key, and find() returns a single record for it.
    return table_key(file) + table_key(to) + table_key(index);
}

void JoinRow::read(const RowText &t) {
    record = d4recno();
    file = t.text("REL_FILE");
    to = t.text("REL_TO");
    index = t.text("REL_INDEX");
    field = t.text("REL_FIELD");
    view = t.text("REL_TABLE");
}

void JoinRow::write(RowText &t) const {
    t.put("REL_FILE", table_key(file));
    t.put("REL_TO", table_key(to));
    t.put("REL_INDEX", table_key(index));
    t.put("REL_FIELD", field_key(field));
    // An empty name is passed on as empty text and reads back as empty, which keeps a join without
    // a view apart from one that names it.
    t.put("REL_TABLE", view.empty() ? std::string() : view_key(view));
}

// ---- kvforms ---------------------------------------------------------------

std::string FormRow::key() const {
    // The form name is padded but not put in upper case, so "Entry" and "ENTRY" are different
    // forms. The control number is right-aligned, so "   5" sorts before "  10".
    return table_key(file) + pad(form, kFormNameWidth) + control_text(id);
}

void FormRow::read(const RowText &t) {
    record = d4recno();
    id = number("FRM_ID");
    field = t.text("FRM_FIELD");
    type = letter("FRM_TYPE");
    length = number("FRM_LEN");
    decimals = number("FRM_DEC");
    caption = t.text("FRM_CAP");
    x = number("FRM_X");
    y = number("FRM_Y");
    cx = number("FRM_CX");
    cy = number("FRM_CY");
    style = t.text("FRM_STYLE");
    picture = t.text("FRM_PIC");
    file = t.text("FRM_DBF");
    form = t.text("FRM_NAME");
}

void FormRow::write(RowText &t) const {
    // Must be the same text as in key(), blanks included, or the control could not be found by its
    // key.
    t.put("FRM_ID", control_text(id));
    t.put("FRM_FIELD", field);
    t.put_letter("FRM_TYPE", type);
    t.put_number("FRM_LEN", length);
    t.put_number("FRM_DEC", decimals);
    t.put("FRM_CAP", caption);
    t.put_number("FRM_X", x);
    t.put_number("FRM_Y", y);
    t.put_number("FRM_CX", cx);
    t.put_number("FRM_CY", cy);
    t.put("FRM_STYLE", style);
    t.put("FRM_PIC", picture);
    t.put("FRM_DBF", table_key(file));
    // Padded as in key() and left in its own case, while the table name above is put in upper
    // case.
    t.put("FRM_NAME", pad(form, kFormNameWidth));
}

}  // namespace kv::app::dict
