// Field values as the text outputs write them: CSV cells (RFC 4180) and
// JSON values.  kvdb's dump and the program's export both write through
// here, so a table exported from a data window reads byte for byte as the
// dump of the same records.
#pragma once

#include <string>
#include <string_view>

#include "code_page.h"
#include "field_values.h"
#include "kvengine.h"

namespace kv::sql {

// A CSV field: the text as it is, or in double quotes (inner quotes
// doubled) when it holds a comma, a quote or a line break.
std::string csv_field(std::string_view text);
// The text of a value in a CSV cell: null empty, dates as stored (CCYYMMDD,
// CCYY-MM-DD with `iso`), logicals as their letter, numbers without padding.
std::string plain_text(const Value &value, bool iso = false);
// A JSON string of UTF-8 text; a byte that is not UTF-8 becomes U+FFFD.
std::string json_string(std::string_view text);
// A value in JSON: null, a number (no leading "+" or ".", no trailing "."),
// an ISO date string, true or false, or a string.
std::string json_value(const Value &value);

// The CSV cell (or JSON value) of a dBASE-family field made straight from
// the record image, for the common plain cases: the same text as
// csv_field(plain_text(stored_value(...))) without building a value.
class FastCsvCells {
  public:
    // `text` is the table's code page; `enabled` false sends every cell
    // the general way (tables of the FoxPro family).
    FastCsvCells(const kv::text::CodePage &text, bool enabled);
    // Appends the cell of the field to `line`; false (nothing appended)
    // when the general path must make it: memos, text that needs
    // converting or quoting, numbers in another form.
    bool append(std::string &line, const D4FIELD &field, const char *image) const;
    // The same for the field's JSON value, as json_value(stored_value(...))
    // writes it.
    bool append_json(std::string &line, const D4FIELD &field, const char *image) const;

  private:
    bool enabled_ = false;
    bool ascii_text_ = false;  // the code page leaves printable ASCII as it is
};

}  // namespace kv::sql
