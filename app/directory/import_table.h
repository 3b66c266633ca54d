// The directory's Import command: a table placed in the data directory by
// other means is registered in the dictionary — its directory entry with a
// typed description (dialog 189), one field row per field of its header,
// each offered for a description (dialog 190), and then its existing index
// files (dialog 192).  No data file is copied or changed.
#pragma once

#include <string>
#include <vector>

#include "core/commands.h"
#include "dictionary/dictionary_file.h"
#include "platform/dialog_surface.h"

namespace kv::app {

namespace dlg189 {  // "Import Dbf"
constexpr int id = 189;
constexpr int files = 185, directory = 188, name = 187, description = 134;
constexpr int ok = kIdOk, cancel = kIdCancel;
constexpr int kNameLimit = 12, kDescriptionLimit = 48;
// Every control of the dialog (its title aside).
constexpr int controls[] = {files, directory, name, description, ok, cancel};
}  // namespace dlg189

namespace dlg190 {  // "Import Field Definition"
constexpr int id = 190;
constexpr int sequence = 142, name = 143, type = 191, length = 149, decimals = 150,
              description = 151;
constexpr int ok = kIdOk, cancel = kIdCancel;
// Every control of the dialog (its title aside).
constexpr int controls[] = {sequence, name, type, length, decimals, description, ok, cancel};
}  // namespace dlg190

namespace dlg192 {  // "Select Import Ntx"
constexpr int id = 192;
constexpr int files = 185, directory = 188, name = 187, added = 193;
constexpr int add = kIdOk, quit = kIdCancel;
// Every control of the dialog (its title aside).
constexpr int controls[] = {files, directory, name, added, add, quit};
}  // namespace dlg192

constexpr const char *kImportFieldTitle = "Import Field Definition: ";  // then the table
constexpr const char *kImportIndexTitle = "Select Import Ntx for ";      // then the table
constexpr size_t kIndexExpressionWidth = 64;                             // kvindex's field

// The ordinary files of the data directory whose extension is this one
// (".dbf", any letter case), sorted, as the file lists show them.
std::vector<std::string> data_files_with_extension(const std::string &extension);

// Checks a typed file name for import: a plain name inside the data
// directory (no directory separator, no ".."), a base of 1 to 8 characters
// before the extension given (any letter case), so that the table or index
// can be found again by the name the dictionary keeps.  On ok, `name_out`
// gets the dictionary name (upper case, 8 characters).
enum class NameCheck { ok, outside, not_a_name };
NameCheck check_import_name(const std::string &typed, const std::string &extension,
                            std::string &name_out);
// The text shown for NameCheck::not_a_name.
std::string import_name_problem(const std::string &typed, const std::string &extension);

// Dialog 189: the table chosen and registered, its field rows written.
class ImportTableFlow : public DialogFlow {
  public:
    ImportTableFlow(WindowId owner, dict::DictionaryFile &files, dict::DictionaryFile &fields);
    int dialog_id() const override { return dlg189::id; }
    std::span<const int> controls() const override { return dlg189::controls; }
    void start(DialogSurface &surface) override;
    void notify(DialogSurface &surface, int control, Notify what) override;
    // The table registered (8 characters), after a result of 1.
    const std::string &table() const { return table_; }

  private:
    void import(DialogSurface &surface);
    WindowId owner_;
    dict::DictionaryFile &files_;
    dict::DictionaryFile &fields_;
    std::string table_;
};

// Dialog 190: one field row shown, its description asked for.
class ImportFieldFlow : public DialogFlow {
  public:
    ImportFieldFlow(dict::DictionaryFile &fields, dict::FieldRow &row);
    int dialog_id() const override { return dlg190::id; }
    std::span<const int> controls() const override { return dlg190::controls; }
    void start(DialogSurface &surface) override;
    void notify(DialogSurface &surface, int control, Notify what) override;

  private:
    dict::DictionaryFile &fields_;
    dict::FieldRow &row_;
};

// Dialog 192: index files of the table registered one by one until Quit.
class ImportIndexFlow : public DialogFlow {
  public:
    ImportIndexFlow(WindowId owner, dict::DictionaryFile &indexes, std::string table);
    int dialog_id() const override { return dlg192::id; }
    std::span<const int> controls() const override { return dlg192::controls; }
    void start(DialogSurface &surface) override;
    void notify(DialogSurface &surface, int control, Notify what) override;
    const std::vector<std::string> &added() const { return added_; }

  private:
    void add(DialogSurface &surface);
    WindowId owner_;
    dict::DictionaryFile &indexes_;
    std::string table_;  // 8 characters
    std::vector<std::string> added_;
};

// Command 206: true when a table was registered.
Changed import_command(CommandContext &context);

}  // namespace kv::app
