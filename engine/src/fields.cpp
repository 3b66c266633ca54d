// Field access: field references, descriptor accessors, and the typed
// readers and writers that work in place in a table's current record image.
#include <cstring>

#include "conversion.h"
#include "engine_state.h"
#include "kvengine.h"

namespace {

// Invariant: a field that resolves here lies wholly inside its table's
// record image, since open lays the fields out from the descriptors.
struct Field {
    D4TABLE *table = nullptr;
    D4FIELD *descriptor = nullptr;
    // Points straight into the table's record image, so a write through it changes the record.
    // Stays null while the table has no image, even when the descriptor was found.
    char *data = nullptr;
    int width = 0;
    explicit operator bool() const { return descriptor != nullptr; }
};

// The high 16 bits of a reference are the table slot and the low 16 the zero-based field index:
// 0x00020003 is field 3 of slot 2. A reference of -1 splits into -1 and -1, so the sign test turns
// it into an empty Field.
Field resolve(F4REF ref) {
    const int16_t table_number = static_cast<int16_t>(static_cast<uint32_t>(ref) >> 16);
    const int16_t field_number = static_cast<int16_t>(static_cast<uint32_t>(ref) & 0xFFFFu);
    if (table_number < 0 || field_number < 0) return {};
    D4TABLE *table = kv::table_slot(table_number);
    if (table == nullptr || table->fields == nullptr || field_number >= table->num_fields)
        return {};
    D4FIELD *descriptor = &table->fields[field_number];
    char *data = table->record != nullptr ? table->record + descriptor->offset : nullptr;
    return {table, descriptor, data, descriptor->width};
}

// Inverse of the split in resolve: slot 2 and field 3 give (2 << 16) | 3 = 131075. Both halves
// pass through uint16_t so that sign extension of the field cannot spill into the table half.
F4REF make_ref(int16_t table, int16_t field) {
    return static_cast<F4REF>((static_cast<uint32_t>(static_cast<uint16_t>(table)) << 16) |
                              static_cast<uint16_t>(field));
}

D4TABLE *current_table() {
    return kv::table_slot(kv::engine().current_table);
}

// The record changed flag goes on the current table, and only while it is
// on a record: an image after the end is scratch and never written back.
void mark_changed() {
    D4TABLE *table = current_table();
    if (table != nullptr && !table->eof) table->changed = 1;
}

// Stores a number right-aligned over the whole field.  The conversion gives
// at most 128 characters; a wider field gets leading blanks, or is all "*"
// when the number does not fit.
void store_number(const Field &field, double value) {
    const int width = field.width;
    if (width <= 0) return;
    const char *text =
        c4dtoa(value, static_cast<int16_t>(width > 128 ? 128 : width), field.descriptor->decimals);
    const int length = static_cast<int>(strlen(text));
    // Relies on the text being no longer than the width asked for, since lead becomes an unsigned
    // size below. A text of 128 characters in a field of 130 gives a lead of 2.
    const int lead = width - length;
    if (length > 0 && text[0] == '*') {
        memset(field.data, '*', static_cast<size_t>(width));
        return;
    }
    memset(field.data, ' ', static_cast<size_t>(lead));
    memcpy(field.data + lead, text, static_cast<size_t>(length));
}

// Stores the "CCYYMMDD" of a day number; the text never runs past the field.
void store_date(const Field &field, double value) {
    char text[9];
    c4dt_str(text, &value);
    // A field 6 wide receives only CCYYMM; in a field wider than 8 the bytes after the eighth keep
    // their old content.
    const int count = field.width < 8 ? field.width : 8;
    if (count > 0) memcpy(field.data, text, static_cast<size_t>(count));
}

void blank(const Field &field) {
    if (field.width > 0) memset(field.data, ' ', static_cast<size_t>(field.width));
}

// Copies no terminator and leaves the field's tail untouched when the text is shorter, so callers
// blank the field first. The bounded length cuts longer text at the field width.
void copy_text(const Field &field, const char *text) {
    const size_t length = strnlen(text, static_cast<size_t>(field.width > 0 ? field.width : 0));
    memcpy(field.data, text, length);
}

}  // namespace

extern "C" {

// The look-up sees at most ten characters of the name, ends it at a space and upper-cases it
// before comparing with the stored names, which are taken as they are. It searches the current
// table only, and the first match wins.
F4REF f4ref(const char *name) {
    D4TABLE *table = kv::current_table_or_report("When Calling 'f4ref()'");
    if (table == nullptr) return -1;

    char wanted[10];
    int significant = 0;
    if (name != nullptr) {
        while (significant < 10 && name[significant] != '\0' && name[significant] != ' ') {
            const char c = name[significant];
            wanted[significant] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
            ++significant;
        }
    }
    if (significant == 0) {
        u4error(270, name != nullptr ? name : "");
        return -1;
    }
    for (int16_t i = 0; i < table->num_fields; ++i) {
        const char *field_name = table->fields[i].name;
        if (memcmp(field_name, wanted, static_cast<size_t>(significant)) != 0) continue;
        // A matching start is not enough: NAME must not find NAMES, so the stored name has to end
        // here too. Ten matched characters already fill the comparison, and the next position is
        // then not read.
        if (significant == 10 || field_name[significant] == ' ' ||
            field_name[significant] == '\0') {
            return make_ref(kv::engine().current_table, i);
        }
    }
    u4error(270, name);
    return -1;
}

// Counts fields from 1, while references hold an index from 0: j = 1 yields index 0. A number out
// of range gives -1 without a report.
F4REF f4j_ref(int16_t j) {
    D4TABLE *table = current_table();
    if (table == nullptr || j < 1 || j > table->num_fields) return -1;
    return make_ref(kv::engine().current_table, static_cast<int16_t>(j - 1));
}

int16_t f4num_fields(void) {
    D4TABLE *table = kv::current_table_or_report("f4num_fields()");
    return table != nullptr ? table->num_fields : -1;
}

char *f4name(F4REF ref) {
    Field field = resolve(ref);
    return field ? field.descriptor->name : nullptr;
}

char f4type(F4REF ref) {
    Field field = resolve(ref);
    return field ? field.descriptor->type : '\0';
}

int16_t f4width(F4REF ref) {
    Field field = resolve(ref);
    return field ? field.descriptor->width : -1;
}

int16_t f4decimals(F4REF ref) {
    Field field = resolve(ref);
    return field ? field.descriptor->decimals : -1;
}

// The returned bytes carry no terminator of their own; the next field may follow directly, so the
// caller must keep to f4width.
char *f4ptr(F4REF ref) {
    return resolve(ref).data;
}

char *f4record(void) {
    D4TABLE *table = current_table();
    return table != nullptr ? table->record : nullptr;
}

int16_t f4record_width(void) {
    D4TABLE *table = current_table();
    return table != nullptr ? table->record_width : -1;
}

char f4char(F4REF ref) {
    Field field = resolve(ref);
    return (field && field.width > 0) ? field.data[0] : '\0';
}

char *f4str(F4REF ref) {
    // The result buffer handed to the caller, overwritten by the next call;
    // it stays here rather than in EngineState, as callers hold the pointer.
    static char buffer[257];
    Field field = resolve(ref);
    if (!field || field.width < 0) return nullptr;
    const int count = field.width < 256 ? field.width : 256;
    memcpy(buffer, field.data, static_cast<size_t>(count));
    buffer[count] = '\0';
    return buffer;
}

// Returns the number of bytes copied and adds a terminator only if there is room: a field 10 wide
// with size 10 fills the buffer unterminated, with size 11 it ends in a zero. An unresolved
// reference gives an empty string and 0.
int16_t f4ncpy(F4REF ref, char *buffer, int16_t size) {
    Field field = resolve(ref);
    if (buffer == nullptr || size <= 0) return 0;
    int count = field ? (field.width < size ? field.width : size) : 0;
    if (count < 0) count = 0;
    if (count > 0) memcpy(buffer, field.data, static_cast<size_t>(count));
    if (count < size) buffer[count] = '\0';
    return static_cast<int16_t>(count);
}

int16_t f4int(F4REF ref) {
    Field field = resolve(ref);
    // The width goes along because the field's text is not terminated inside the record.
    return field ? c4atoi(field.data, static_cast<int16_t>(field.width)) : 0;
}

int32_t f4long(F4REF ref) {
    Field field = resolve(ref);
    return field ? c4atol(field.data, static_cast<int16_t>(field.width)) : 0;
}

double f4double(F4REF ref) {
    Field field = resolve(ref);
    if (!field) return 0.0;
    if (field.descriptor->type == 'D') {
        // An invalid date leaves the value at 0; a blank date gives 1.0E100.
        char text[9] = "        ";
        // In a field narrower than 8 the remaining characters stay blank from the initializer.
        memcpy(text, field.data, static_cast<size_t>(field.width < 8 ? field.width : 8));
        double day = 0.0;
        c4dt_julian(text, &day);
        return day;
    }
    return c4atod(field.data, static_cast<int16_t>(field.width));
}

double f4value(F4REF ref) {
    return f4double(ref);
}

// Judges by the first byte alone; an unresolved reference reads as '\0' there and so counts as
// false.
int16_t f4true(F4REF ref) {
    const char c = f4char(ref);
    return (c == 'T' || c == 'Y' || c == 't' || c == 'y') ? 1 : 0;
}

void f4r_char(F4REF ref, char character) {
    Field field = resolve(ref);
    if (!field || field.width <= 0) return;
    field.data[0] = character;
    mark_changed();
}

// Null text leaves the field blank. The text must not point into this same field, as blanking
// comes before the copy.
void f4r_str(F4REF ref, const char *text) {
    Field field = resolve(ref);
    if (!field) return;
    blank(field);
    if (text != nullptr) copy_text(field, text);
    mark_changed();
}

// For a date field the value is a day number; every other type gets the number as right-aligned
// text.
void f4r_double(F4REF ref, double value) {
    Field field = resolve(ref);
    if (!field) return;
    if (field.descriptor->type == 'D') {
        store_date(field, value);
    } else {
        store_number(field, value);
    }
    mark_changed();
}

void f4r_int(F4REF ref, int16_t value) {
    f4r_double(ref, value);
}

void f4r_long(F4REF ref, int32_t value) {
    f4r_double(ref, value);
}

// The field's type decides what value must point to: text for C and D, a double for N and F, an
// int16_t for L. Nothing checks this, so the caller has to know the type.
int16_t f4replace(F4REF ref, const void *value) {
    if (value == nullptr) return -4;
    Field field = resolve(ref);
    if (!field) return -1;
    switch (field.descriptor->type) {
        case 'C':
            blank(field);
            copy_text(field, static_cast<const char *>(value));
            return 0;
        case 'D': {
            blank(field);
            const char *text = static_cast<const char *>(value);
            double day = 0.0;
            // Looking at up to 9 characters tells a text of exactly 8 from a longer one. The field
            // is already blanked here, so a rejected date leaves it blank instead of keeping the
            // old one.
            if (strnlen(text, 9) != 8 || c4dt_julian(text, &day) != 0) return -2;
            copy_text(field, text);
            return 0;
        }
        case 'N':
        case 'F':
            store_number(field, *static_cast<const double *>(value));
            // store_number fills the field with stars when the number does not fit, so the first
            // byte tells the outcome. The old value is gone by then.
            return (field.width > 0 && field.data[0] == '*') ? -3 : 0;
        case 'L':
            if (field.width > 0) {
                // Writes Y or N, and f4true reads Y back as true.
                field.data[0] = *static_cast<const int16_t *>(value) != 0 ? 'Y' : 'N';
            }
            return 0;
        default:
            return -5;
    }
}

}  // extern "C"
