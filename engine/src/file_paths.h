// Case-insensitive resolution of engine file names to the paths on disk.
// The engine names files in upper case; the directories hold any spelling.
#pragma once

#include <cstring>
#include <string>

namespace kv {

// The path on disk for an engine file name.  Backslashes count as
// separators.  When the exact path does not exist, each component is looked
// up case-insensitively: the exact spelling first, else the first
// case-insensitive match among the directory's names sorted by name.  A
// component without a match keeps its given spelling, so with for_create a
// new file gets the given name for its last component inside the resolved
// directories, and an open of a missing file fails as it would anyway.
// `several` (when given) tells whether some component had no exact match
// but more than one case-insensitive one.  u4name_on_disk exports this rule.
std::string resolve_path(const char *name, bool for_create, bool *several = nullptr);

// The name under which a new file is created: the caller's spelling, with
// `extension` in place of the final component's extension (or added when it
// has none and `replace` is false).  An extension put in is lower case when
// the extension it replaces, or else the name, is written in lower case
// ("cust" gives "cust.dbf", "cust.dbf" with .DBT "cust.dbt"); else as given.
std::string creation_spelling(const char *name, const char *extension, bool replace);

// Ends a name looked up among the open files at its first blank, as names
// taken from blank-padded dictionary fields carry trailing padding.  Only
// blanks in the last component count: a directory such as "My Data" is part
// of the name, and cutting there would make every table in it look alike.
inline void cut_name_at_blank(char *name) {
    char *base = name;
    for (char *p = name; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\' || *p == ':') base = p + 1;
    if (char *blank = std::strchr(base, ' ')) *blank = '\0';
}

}  // namespace kv
