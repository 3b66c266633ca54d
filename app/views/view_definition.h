// Defining a view of a table ("a table" to the user) in three dialogs — the
// choice among the table's views (213), the view's own settings (203) and
// its column layout (216), which the directory's Tables command shows.  Views
// are the rows of kvtabdef, their columns the rows of kvtabfld.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/open_table.h"
#include "dictionary/dictionary_file.h"
#include "dictionary/rows.h"
#include "platform/dialog_surface.h"

namespace kv::app {

namespace dlg213 {
constexpr int id = 213, list = 214, select = kIdOk, add_new = 215, cancel = kIdCancel;
// Every control of the dialog (its title aside).
constexpr int controls[] = {list, select, add_new, cancel};
}
namespace dlg203 {
constexpr int id = 203, name = 204, description = 205, index = 206, color = 207, bof = 208,
              eof = 209, filter = 210, scope = 211, quick = 212, ok = kIdOk, cancel = kIdCancel;
// Every control of the dialog (its title aside).
constexpr int controls[] = {name, description, index, color, bof, eof, filter, scope, quick, ok, cancel};
}
namespace dlg216 {
constexpr int id = 216, fields = 217, select_field = 218, sequence = 219, heading = 220,
              field_kind = 222, expression_kind = 223, text = 224, save = 225, cancel = 226,
              edit = 227, remove = 228, exit = kIdCancel, layout = 229;
// Every control of the dialog (its title aside).
constexpr int controls[] = {fields, select_field, sequence, heading, field_kind, expression_kind, text, save, cancel, edit, remove, exit, layout};
}

// The six colour words as stored, in the order the sorted list shows them.
const std::vector<std::string> &color_words();

// The choice among a table's views: "&Select" (or a double click) takes
// the line's view, "&Add New" asks for a new one.
class TableSelectFlow : public DialogFlow {
  public:
    explicit TableSelectFlow(const std::vector<dict::ViewRow> &views);
    int dialog_id() const override { return dlg213::id; }
    std::span<const int> controls() const override { return dlg213::controls; }
    void start(DialogSurface &surface) override;
    void notify(DialogSurface &surface, int control, Notify what) override;
    bool new_view() const { return new_view_; }
    const std::string &view_name() const { return view_name_; }  // upper case, 6 characters

  private:
    std::vector<std::string> lines_;
    bool new_view_ = true;
    std::string view_name_;
};

// A view's settings.  `existing` is the view's row, or nullptr for a new
// view; `tabdef` is the open kvtabdef pair, where OK writes the row.
class TableDefFlow : public DialogFlow {
  public:
    TableDefFlow(WindowId owner, const std::string &table, dict::DictionaryFile &tabdef,
                 const dict::ViewRow *existing);
    int dialog_id() const override { return dlg203::id; }
    std::span<const int> controls() const override { return dlg203::controls; }
    void start(DialogSurface &surface) override;
    void notify(DialogSurface &surface, int control, Notify what) override;
    const std::string &title() const { return title_; }
    // The view's name (6 characters, upper case) once OK wrote the row.
    const std::string &view_name() const { return view_name_; }

  private:
    bool save(DialogSurface &d);
    bool check_condition(DialogSurface &d, int control);

    WindowId owner_;
    std::string table_;  // 8 characters
    dict::DictionaryFile &tabdef_;
    bool new_view_;
    dict::ViewRow row_;
    std::string title_, view_name_;
};

// A view's columns.  It opens kvfields (the table's fields to choose
// from), kvtabfld (the columns) and the view's table (to check what is
// typed) and keeps the last two open until Exit.
class TableFieldsFlow : public DialogFlow {
  public:
    TableFieldsFlow(WindowId owner, const std::string &table, const std::string &view);
    ~TableFieldsFlow() override;
    int dialog_id() const override { return dlg216::id; }
    std::span<const int> controls() const override { return dlg216::controls; }
    void start(DialogSurface &surface) override;
    void notify(DialogSurface &surface, int control, Notify what) override;
    const std::string &title() const { return title_; }

  private:
    void save(DialogSurface &d);
    void adding_mode(DialogSurface &d);
    void edit(DialogSurface &d);
    void remove(DialogSurface &d);
    void exit(DialogSurface &d);
    void close_files();
    bool check_text(DialogSurface &d, char kind, const std::string &text);
    std::string line_of(const dict::ColumnRow &row) const;
    void add_line(DialogSurface &d, const std::string &line);
    void offer_next_sequence(DialogSurface &d);
    void set_quietly(DialogSurface &d, int control, const std::string &text);

    WindowId owner_;
    std::string table_, view_;
    std::string title_;
    dict::DictionaryFile tabfld_;
    OpenTable tabfld_table_, view_table_;
    bool editing_ = false;
    int32_t edited_record_ = 0;
    int edited_line_ = -1;
    int last_sequence_ = 0;  // taken from the list, or the edited row's
    bool modified_ = false, setting_ = false;
    bool deleted_ = false;
};

}  // namespace kv::app
