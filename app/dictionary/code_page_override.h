// The code page chosen for a table whose header names a wrong one or none,
// kept in the data dictionary: a kvtabfld row of the table under the view
// name "#CP", its expression the code page.  No kvtabdef row names that
// view, so nothing that lists or opens views ever meets the row, and a data
// directory without such rows reads every table as its header says.
#pragma once

#include <string>

namespace kv::app::dict {

constexpr const char *kCodePageView = "#CP";

// Reads every table's chosen code page from the data directory's kvtabfld
// into app().codepage_overrides (replacing what was there).  False when
// kvtabfld cannot be opened (the engine has said why).
bool load_code_page_overrides();
// Keeps `code_page` (an iconv name) as the table's code page, or with ""
// goes back to the table's own; app().codepage_overrides follows.  False on
// a failed write.
bool set_code_page_override(const std::string &table, const std::string &code_page);

}  // namespace kv::app::dict
