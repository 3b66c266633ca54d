// The join definitions of a table (dialog 232 "Join Definition"): pick one
// of the table's joins, define a new one in three picks (related table and
// index, then the field), or delete one.  Joins are the rows of kvrelate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/open_table.h"
#include "dictionary/dictionary_file.h"
#include "platform/dialog_surface.h"

namespace kv::app {

namespace dlg232 {
constexpr int id = 232, joins = 233, add = 234, select = 235, remove = 236, cancel = kIdCancel,
              files = 237, pick_file = 238, fields = 239, field = 240, to_file = 241, index = 242,
              field_shown = 243, ok = 244, no = 245;
// Every control of the dialog (its title aside).
constexpr int controls[] = {joins, add, select, remove, cancel, files, pick_file, fields, field, to_file, index, field_shown, ok, no};
}

// What a chosen join hands to the Join command.
struct JoinChoice {
    std::string view;   // 6 characters, or empty when the join names no view yet
    std::string field;  // 10 characters
    std::string index;  // 8 characters
    std::string table;  // 8 characters
};

class JoinDefFlow : public DialogFlow {
  public:
    JoinDefFlow(WindowId owner, const std::string &table);
    ~JoinDefFlow() override;
    int dialog_id() const override { return dlg232::id; }
    std::span<const int> controls() const override { return dlg232::controls; }
    void start(DialogSurface &surface) override;
    void notify(DialogSurface &surface, int control, Notify what) override;
    const std::string &title() const { return title_; }
    const JoinChoice &choice() const { return choice_; }

  private:
    void select(DialogSurface &d);
    void pick_file(DialogSurface &d);
    void pick_field(DialogSurface &d);
    void ok(DialogSurface &d);
    void no(DialogSurface &d);
    void remove(DialogSurface &d);
    void finish(DialogSurface &d, int result);
    void browsing(DialogSurface &d);
    // The related table and index of a line of the joins or files list.
    static void table_and_index(const std::string &line, std::string &table, std::string &index);

    WindowId owner_;
    std::string table_;  // 8 characters
    std::string title_;
    dict::DictionaryFile relate_;
    OpenTable relate_table_;
    std::string picked_table_, picked_index_, picked_field_;
    JoinChoice choice_;
    bool deleted_ = false;
};

// The line of a join in the list of joins.
std::string join_line(const dict::JoinRow &row);

}  // namespace kv::app
