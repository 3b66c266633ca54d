// Scans, look-ups and row changes over one dictionary pair.  The key text of
// a record is composed from its leading key fields, which is what the index
// holds; open checks that the two agree before any row is trusted.
#include "dictionary/dictionary_file.h"

#include <cstring>
#include <utility>

#include "core/app_state.h"
#include "core/open_table.h"
#include "core/error_box.h"
#include "dictionary/keys.h"
#include "platform/platform.h"
#include "kvengine.h"

namespace kv::app::dict {

namespace {

// The key of the current record as the index should hold it.
std::string composed_key(const TableLayout &l) {
    // Reads from the table that is current in the engine, so the caller must have selected it and
    // stand on a record.
    std::string key;
    for (const char *name : l.key_fields) {
        const F4REF ref = f4ref(name);
        const char *text = ref >= 0 ? f4str(ref) : nullptr;
        // A field that cannot be read counts as blanks, so the result still has the full width of
        // all key fields.
        key += pad(text ? text : "", static_cast<size_t>(l.field(name)->width));
    }
    return key;
}

// A key or key prefix built from UTF-8 texts as the index holds it: each
// key field's part, as wide as the field, in the table's code page and
// padded to the field's width again (a letter may take fewer bytes there).
std::string stored_key(const TableLayout &l, const TextCodec &codec, const std::string &key) {
    // With key fields of 8 and 3, the prefix "ORDERS  00" is cut into "ORDERS  " and "00". The
    // second part is shorter than its field and stays unpadded, so it still matches 001 to 009.
    std::string out;
    size_t at = 0;
    for (const char *name : l.key_fields) {
        if (at >= key.size()) break;
        const size_t width = static_cast<size_t>(l.field(name)->width);
        const std::string part = key.substr(at, width);
        at += width;
        std::string bytes = codec.encode(part);
        if (part.size() == width) bytes = pad(bytes, width).substr(0, width);
        out += bytes;
    }
    // Text beyond the last key field is kept rather than dropped. It makes the key longer than the
    // index holds, so scan and find report no match instead of matching a shortened key.
    return out + (at < key.size() ? codec.encode(key.substr(at)) : std::string());
}

// Gives the text for layout errors: FILE_NAME, C, 8, 0, 1 becomes "FILE_NAME C 8,0 at 1".
std::string describe(const char *name, char type, int width, int decimals, int offset) {
    return std::string(name) + " " + type + " " + std::to_string(width) + "," +
           std::to_string(decimals) + " at " + std::to_string(offset);
}

}  // namespace

DictionaryFile::~DictionaryFile() {
    close();
}

// The default member values describe a closed pair, so the assignment finds nothing to close here.
DictionaryFile::DictionaryFile(DictionaryFile &&other) noexcept {
    *this = std::move(other);
}

DictionaryFile &DictionaryFile::operator=(DictionaryFile &&other) noexcept {
    if (this != &other) {
        close();
        table_ = other.table_;
        // The source is left closed and not owning. Otherwise its destructor would close the table
        // that this object now uses.
        table_ref_ = std::exchange(other.table_ref_, -1);
        index_ref_ = std::exchange(other.index_ref_, -1);
        owned_ = std::exchange(other.owned_, false);
        needs_pack_ = std::exchange(other.needs_pack_, false);
        error_ = std::move(other.error_);
        text_ = other.text_;
    }
    return *this;
}

bool DictionaryFile::open(const std::string &dir, Table table) {
    close();
    table_ = table;
    error_.clear();
    std::string base = dir;
    // An empty dir adds no slash, so the name stays relative, while "data" becomes "data/".
    if (!base.empty() && base.back() != '/') base += '/';
    base += layout(table).base_name;

    const int16_t t = d4use((base + ".dbf").c_str());
    if (t < 0) {
        error_ = "cannot open " + base + ".dbf";
        return false;
    }
    const int16_t i = i4open((base + ".ntx").c_str());
    if (i < 0) {
        // The members are not set yet, so close() could not release the table. It is selected and
        // closed by hand.
        d4select(t);
        d4close();
        error_ = "cannot open " + base + ".ntx";
        return false;
    }
    // The references must be in place before check_layout, which selects the table through them.
    table_ref_ = t;
    index_ref_ = i;
    owned_ = true;
    text_ = RowText(TextCodec(codepage_of_table(base + ".dbf", app().codepage)));
    if (!check_layout()) {
        const std::string why = error_;
        close();
        error_ = why;
        return false;
    }
    return true;
}

bool DictionaryFile::attach(Table table, int16_t table_ref, int16_t index_ref) {
    close();
    table_ = table;
    error_.clear();
    table_ref_ = table_ref;
    index_ref_ = index_ref;
    // Not owning the pair means that close() and the destructor only forget the references and
    // leave the tables open for the caller.
    owned_ = false;
    text_ = RowText(dictionary_codec(table));
    if (table_ref < 0 || index_ref < 0) {
        error_ = std::string(layout(table).base_name) + " is not open";
        table_ref_ = index_ref_ = -1;
        return false;
    }
    if (!check_layout()) {
        // A pair with the wrong layout is let go at once, so is_open() is false after each failed
        // attach.
        table_ref_ = index_ref_ = -1;
        return false;
    }
    return true;
}

void DictionaryFile::close() {
    if (owned_ && table_ref_ >= 0) {
        // Closing the table closes its indexes with it.
        d4select(table_ref_);
        // d4close works on the current table, so the selection is read back first. If the table
        // could not be made current, no other table is closed in its place.
        if (d4select(-1) == table_ref_) d4close();
    }
    // With the references at -1, a second close() does nothing, which lets open, attach and the
    // destructor call it freely.
    table_ref_ = index_ref_ = -1;
    owned_ = false;
    needs_pack_ = false;
}

// Changes the engine's current table, a state shared with other users of the engine, and does not
// restore the previous one.
bool DictionaryFile::select() const {
    if (table_ref_ < 0) return false;
    d4select(table_ref_);
    i4select(index_ref_);
    return true;
}

bool DictionaryFile::check_layout() {
    const TableLayout &l = layout(table_);
    const std::string file = std::string(l.base_name) + ".dbf";
    if (!select()) return false;
    const int16_t count = f4num_fields();
    const D4FIELD *fields = d4fields();
    // Further fields after the expected ones are accepted. Only the leading ones must agree in
    // number, order and form.
    if (fields == nullptr || count < static_cast<int16_t>(l.fields.size())) {
        error_ = file + " is not a dictionary table: it has " + std::to_string(count) +
                 " fields where " + std::to_string(l.fields.size()) + " are needed";
        return false;
    }
    for (size_t i = 0; i < l.fields.size(); ++i) {
        const FieldLayout &want = l.fields[i];
        const D4FIELD &have = fields[i];
        if (std::strncmp(have.name, want.name, sizeof have.name) != 0 || have.type != want.type ||
            have.width != want.width || have.decimals != want.decimals ||
            have.offset != want.offset) {
            error_ = file + " is not a dictionary table: field " + std::to_string(i + 1) + " is " +
                     describe(have.name, have.type, have.width, have.decimals, have.offset) +
                     ", expected " +
                     describe(want.name, want.type, want.width, want.decimals, want.offset);
            return false;
        }
    }
    // The index must hold the keys composed from the key fields: compare
    // them on the first record in key order.
    if (d4reccount() > 0) {
        // An empty table has no key to compare, so a new pair passes on its fields alone.
        if (d4top() != 0) {
            error_ = "cannot read " + file;
            return false;
        }
        const char *key = i4eval(index_ref_);
        const std::string expected = composed_key(l);
        // Lengths are compared before the bytes, so the memcmp never runs past the end of either
        // key.
        if (key == nullptr || std::strlen(key) != expected.size() ||
            std::memcmp(key, expected.data(), expected.size()) != 0) {
            error_ = std::string(l.base_name) + ".ntx does not index " + l.key_expression;
            return false;
        }
    }
    return true;
}

// Guards add() and change(): the row type fixes its table at compile time, but the table of this
// object is known only at run time.
bool DictionaryFile::writable(Table row_table) {
    if (row_table != table_) {
        error_ = std::string("row of another table given to ") + layout(table_).base_name;
        return false;
    }
    return true;
}

bool DictionaryFile::go(int32_t record) const {
    if (!select() || record <= 0) return false;
    return d4go(record) == 0;
}

int16_t DictionaryFile::d4_append_blank() {
    return d4append_blank();
}

// Relies on the caller having just appended or gone to the record. The number is taken before the
// write and returned as the result.
int32_t DictionaryFile::write_current() {
    const int32_t record = d4recno();
    if (record <= 0 || d4write(record) < 0) return -1;
    return record;
}

// Returning false lets fits() pass the result straight on, so add() and change() stop before they
// touch a record.
bool DictionaryFile::refuse_text(const std::string &problem) {
    error_ = std::string(layout(table_).base_name) + ": " + problem;
    platform().message_box(0, "The text cannot be stored: " + problem + ".", kCaption,
                           MessageIcon::exclamation, MessageButtons::ok);
    return false;
}

std::vector<int32_t> DictionaryFile::scan(const std::string &text_prefix) const {
    std::vector<int32_t> records;
    // An empty prefix yields no rows, not the whole table.
    if (!select() || text_prefix.empty()) return records;
    const TableLayout &l = layout(table_);
    const std::string prefix = stored_key(l, text_.codec(), text_prefix);
    if (prefix.size() > static_cast<size_t>(l.key_length())) return records;
    const int16_t found = d4seek_str(prefix.c_str());
    // Both results go on to the loop, where the key comparison decides whether the record belongs
    // to the prefix.
    if (found != 0 && found != 1) return records;
    for (;;) {
        if (d4eof() != 0) break;
        // Keys are sorted, so the first one that differs ends the run: a scan for "ORDERS  " stops
        // at "PRODUCTS". Only record numbers are gathered, so rows() can move about in the table
        // afterwards.
        if (composed_key(l).compare(0, prefix.size(), prefix) != 0) break;
        records.push_back(d4recno());
        if (d4skip(1) != 0) break;
    }
    return records;
}

int32_t DictionaryFile::find(const std::string &text_key) const {
    if (!select() || text_key.empty()) return 0;
    const std::string key = stored_key(layout(table_), text_.codec(), text_key);
    const int16_t found = d4seek_str(key.c_str());
    if (found < 0) return -1;
    if (found != 0) return 0;
    // The seek is exact only when the whole key was given.
    if (composed_key(layout(table_)) != key) return 0;
    return d4recno();
}

bool DictionaryFile::remove(int32_t record) {
    if (!go(record)) return false;
    if (d4delete(record) != 0) return false;
    const TableLayout &l = layout(table_);
    // The name fields are filled with small z, which sorts after capital letters, so an upper-case
    // table name no longer finds the row. The write that follows is what stores the new text.
    for (const char *name : l.sentinel_fields)
        f4r_str(f4ref(name), sentinel(static_cast<size_t>(l.field(name)->width)).c_str());
    if (d4write(record) < 0) return false;
    // Set only after the write succeeded. close() resets it, so a caller that wants to pack must
    // ask before closing.
    needs_pack_ = true;
    return true;
}

// Goes by the base name alone, without a directory, as attach() is given only open references.
// open() asks for the code page by the file's path instead.
TextCodec dictionary_codec(Table table) {
    return TextCodec(table_codepage(layout(table).base_name));
}

}  // namespace kv::app::dict
