// Defining tables: the directory's New command (204) with dialog 130 "File
// Definition" and dialog 135 "Field Definition", and its Description
// command (213), which shows dialog 130 with the name fixed.
//
// Names the user types become file names in the data directory: only the
// engine's file-name characters are taken, and never a path separator,
// a drive colon or "..", so that no name reaches outside the directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/string_table.h"
#include "dictionary/dictionary_file.h"
#include "platform/dialog_surface.h"

namespace kv::app {

namespace msg {
constexpr int physical_file_exists = 1100, file_name_character = 1101,
              field_name_character = 1102,
              file_not_described = 1104, file_name_missing = 1105, numbers_only = 1106,
              field_name_required = 1107, first_letter_alphabetic = 1108,
              duplicate_field_name = 1109, sequence_on_file = 1113, field_needs_length = 1114,
              numeric_too_long = 1115, too_many_decimals = 1116,
              field_too_long = 1127;
}  // namespace msg

namespace dlg130 {
constexpr int id = 130;
constexpr int name = 133, description = 134, ok = kIdOk, cancel = kIdCancel;
constexpr int name_limit = 8, description_limit = 48;
// Every control of the dialog (its title aside).
constexpr int controls[] = {name, description, ok, cancel};
}  // namespace dlg130

namespace dlg135 {
constexpr int id = 135;
constexpr int sequence = 142, name = 143, character = 144, numeric = 145, date = 146,
              logical = 147, memo = 148, length = 149, decimals = 150, description = 151,
              save = 152, cancel = 153, exit = kIdCancel, list = 154, edit = 156, remove = 157;
// The type buttons in order with their letters.
constexpr int type_buttons[] = {character, numeric, date, logical, memo};
constexpr char type_letters[] = {'C', 'N', 'D', 'L', 'M'};
// Every control of the dialog (its title aside).
constexpr int controls[] = {sequence, name, character, numeric, date, logical, memo, length, decimals, description, save, cancel, exit, list, edit, remove};
}  // namespace dlg135

// Enter presses no button in dialogs 130, 135 and 163: their default is a
// control that does not exist.
constexpr int kNoDefaultButton = 155;

constexpr const char *kFieldDescriptorChanged = "Field Descriptor Changed. Exit?";

// True when every character of the name is one the engine takes in a file
// name and the name stays inside the data directory (no "\", "/", ":" and
// no ".."); the position of the first refused character otherwise goes
// into `bad` (the name's length when it is "..").
bool is_file_name_in_directory(const std::string &name, size_t *bad = nullptr);
// The first character a letter, every character one of a field name.
bool is_field_name(const std::string &name);
// The file of that name and extension in the data directory, in whatever
// spelling it has there; empty when there is none.
std::string existing_data_file(const std::string &base_name, const std::string &extension);

// Dialog 130.  New mode: both fields start empty, the name is checked as
// it is typed (1101, 1103 against the directory) and at OK again, so that
// no refused name gets through; description mode: the name is shown
// disabled and only the description can change.  Result 1 on OK.
class FileDefinitionFlow : public DialogFlow {
  public:
    enum class Mode { create, describe };
    // `directory` is the kvfiles pair (for the duplicate check in new mode).
    FileDefinitionFlow(WindowId owner, Mode mode, const dict::DictionaryFile *directory,
                       std::string name = {}, std::string description = {});
    int dialog_id() const override { return dlg130::id; }
    std::span<const int> controls() const override { return dlg130::controls; }
    void start(DialogSurface &surface) override;
    void notify(DialogSurface &surface, int control, Notify what) override;

    Mode mode() const { return mode_; }
    // Without trailing blanks, upper case.
    const std::string &name() const { return name_; }
    const std::string &description() const { return description_; }

  private:
    bool check_name(DialogSurface &surface, const std::string &name);

    WindowId owner_;
    Mode mode_;
    const dict::DictionaryFile *directory_;
    std::string name_, description_;
};

// Dialog 135 over the kvfields rows of one table.  The pair must stay open
// while the dialog runs; rows are written as they are saved, removed ones
// marked behind the sentinel and packed on exit.
class FieldDefinitionFlow : public DialogFlow {
  public:
    // `kinds`: field types may change (a new table, or one without
    // records).  `next_sequence` is offered when the table has no rows.
    FieldDefinitionFlow(WindowId owner, dict::DictionaryFile &fields, std::string table_name,
                        bool kinds, int next_sequence = 0);
    int dialog_id() const override { return dlg135::id; }
    std::span<const int> controls() const override { return dlg135::controls; }
    void start(DialogSurface &surface) override;
    void notify(DialogSurface &surface, int control, Notify what) override;

    // "Field Definition: " and the table's 8-character name.
    std::string title() const;
    // A row was saved or removed.
    bool changed() const { return changed_; }
    // Rows were removed (kvfields was packed on exit).
    bool removed_rows() const { return removed_; }

    // The list line of a row: sequence, name, type, length, decimals and
    // description, the first five separated by tabs.
    static std::string list_line(const dict::FieldRow &row);

  private:
    void fill_list(DialogSurface &d, const std::string &select_line);
    void reset_entry(DialogSurface &d);
    void set_type(DialogSurface &d, char type, bool from_button);
    void enable_types(DialogSurface &d, bool enabled);
    void save(DialogSurface &d);
    void edit(DialogSurface &d);
    void remove(DialogSurface &d);
    void exit(DialogSurface &d);
    int offered_sequence() const;
    // Shows a message, puts the field's text and the focus there.
    void refuse(DialogSurface &d, int message, int control, const std::string &text);

    WindowId owner_;
    dict::DictionaryFile &fields_;
    std::string table_;  // 8 characters
    bool kinds_;
    int next_sequence_;
    std::vector<std::string> lines_;  // sorted, as the list shows them
    bool adding_ = true;
    int32_t edit_record_ = 0;
    int last_taken_ = 0;  // the sequence last taken from the list
    char type_ = 'C';
    bool changed_ = false, removed_ = false, modified_ = false;
    bool setting_ = false;  // the flow itself sets an entry field
};


}  // namespace kv::app
