// Restructuring a table file to new field definitions while keeping its
// records.  The new file and its indexes are built under fresh names beside
// the table, then written into the table's and the indexes' own files (they
// keep their inodes, so no program is left holding a file renamed away);
// a journal beside the table saves the old contents before anything is
// built, so a failure or a kill at any point leaves either the old table
// with its indexes or the new one, never a mixture, and the next open
// removes what was built.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kvengine.h"

namespace kv::app {

// The stored text of an old field copied into a new field, by the rules of
// the restructure: a number is aligned on its decimal point (surplus
// decimals cut, missing ones read "0"), anything else is copied from the
// left and cut or blank-padded.  `fits` is false when a number would lose
// significant digits on the left; the text is then not to be used.
struct FieldCopy {
    std::string text;  // exactly the new width
    bool fits = true;
};
FieldCopy copy_field(const std::string &old_text, int old_decimals, char new_type, int new_width,
                     int new_decimals);

struct RestructureResult {
    bool ok = false;
    std::string problem;                 // why not, for the user (empty when ok)
    std::vector<std::string> unindexed;  // registered indexes that could not be rebuilt
};

// Rebuilds the table `name` (8 characters or fewer) in the data directory
// `dir` with the fields given, copying every record (deleted ones as live
// records) field by field by name, memos with their texts, and then
// rebuilds each registered index (base name, key expression) and checks
// it: an index file keeps its own key, a missing one is built anew.  With
// `create_anew` the table is simply created from the fields (a table with
// no records, or none at all).  The table must not be open.
RestructureResult restructure_table(const std::string &dir, const std::string &name,
                                    const std::vector<D4FIELD> &fields,
                                    const std::vector<std::pair<std::string, std::string>> &indexes,
                                    bool create_anew);

}  // namespace kv::app
