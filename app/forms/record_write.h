// Storing edited field values into a record of a data table, as the record
// form and the field edit do: every index registered for the table in
// kvindex is opened first (so that each of them follows the new keys), the
// record is locked without waiting, written whole, and unlocked; the
// indexes opened here are closed again.  When a registered index cannot be
// opened (its file is missing or unreadable), or another program holds the
// record (or, for a new record, the table's append lock), nothing is
// written and the caller keeps the typed values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "forms/form_host.h"

namespace kv::app::forms {

// The table a form or field edit works on.
struct EditTarget {
    int16_t table_ref = -1;
    int16_t index_ref = -1;   // -1: record order
    std::string table_name;   // 8 characters, blank-padded
};

// One value in its stored form (the field write pads or cuts it).
struct FieldInput {
    std::string field;  // field name
    std::string stored;
};

enum class StoreResult { stored, in_use, failed };

// While alive, lock attempts (including the record lock that every read
// takes) fail at once with -2 instead of waiting for another program.
class NoLockWait {
  public:
    NoLockWait();
    ~NoLockWait();
    NoLockWait(const NoLockWait &) = delete;
    NoLockWait &operator=(const NoLockWait &) = delete;

  private:
    int16_t previous_;
};

// The indexes listed in kvindex for a table that the engine does not hold
// yet, opened for the table's lifetime of this object (at most 32).
class RegisteredIndexes {
  public:
    RegisteredIndexes(FormHost &host, const EditTarget &target);
    ~RegisteredIndexes();
    RegisteredIndexes(const RegisteredIndexes &) = delete;
    RegisteredIndexes &operator=(const RegisteredIndexes &) = delete;
    const std::vector<int16_t> &opened() const { return opened_; }
    // False when a registered index could not be opened.
    bool complete() const { return complete_; }

  private:
    EditTarget target_;
    std::vector<int16_t> opened_;
    bool complete_ = true;
};

// The current record's image as the engine holds it (every byte, the
// delete mark first).
std::string current_image();

// Writes the values into `record` (0: a new record is appended; its number
// is then stored in `record`).  The target's table and index are selected
// afterwards and the table stays on the record.  `in_use` when a lock is
// held elsewhere (told to the user here); `failed` after an engine error
// (reported by the engine), also when a registered index cannot be opened.
// A stored record is told to the host's record_written.
StoreResult store_record(FormHost &host, const EditTarget &target, int32_t &record,
                         const std::vector<FieldInput> &values);

}  // namespace kv::app::forms
