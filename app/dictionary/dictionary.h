// The seven dictionary pairs of one data directory together: creating them
// with rows that describe themselves, opening them, and registering a
// user table (its directory entry, field rows and index rows).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "dictionary/dictionary_file.h"
#include "dictionary/layout.h"
#include "dictionary/rows.h"

namespace kv::app::dict {

// The fourteen file names in the spelling the engine creates them under
// ("KVFILES.DBF", "KVFILES.NTX", ...).
std::vector<std::string> dictionary_file_names();

// Creates the fourteen files in dir (replacing any of the same names) and
// fills kvfiles, kvfields and kvindex with the rows of the seven tables
// themselves.  False with a message in `error` on any failure.
bool create_dictionary(const std::string &dir, std::string &error);

class Dictionary {
  public:
    // Opens all seven pairs; false with error() set when one fails.
    bool open(const std::string &dir);
    void close();
    DictionaryFile &file(Table table) { return files_[static_cast<size_t>(table)]; }
    const std::string &error() const { return error_; }

    // A table's entry in kvfiles, its field rows (sequence from 1 in the
    // given order) and its index rows.  False on a failed write.
    bool register_table(const FileRow &entry, const std::vector<FieldRow> &fields,
                        const std::vector<IndexRow> &indexes);

  private:
    std::array<DictionaryFile, 7> files_;
    std::string error_;
};

// The field rows of a dictionary table as it describes itself.
std::vector<FieldRow> own_field_rows(Table table);

}  // namespace kv::app::dict
