// Index maintenance: dialog 163 "Korvane Index Maintenance" lists the
// indexes kvindex registers for one table and adds, rebuilds and deletes
// them.  The directory's Index command (211) and the end of the new-table
// flow open it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/string_table.h"
#include "core/open_table.h"
#include "dictionary/dictionary_file.h"
#include "platform/dialog_surface.h"

namespace kv::app {

namespace msg {
constexpr int index_expression_required = 1121, index_name_required = 1122,
              index_already_defined = 1123, index_make_error = 1124,
              index_file_exists = 1125;
}  // namespace msg

namespace dlg163 {
constexpr int id = 163;
constexpr int list = 165, select = 166, add = 167, remove = 168, fields = 170, name = 177,
              expression = 179, make = 180, cancel = 181, exit = kIdCancel;
// What the build is doing: empty, or the records keyed so far.
constexpr int progress = 182;
constexpr int name_limit = 8, expression_limit = 64;
// Every control of the dialog (its title aside).
constexpr int controls[] = {list, select, add, remove, fields, name, expression, make, cancel, exit, progress};
}  // namespace dlg163

// How long a build runs before the dialog shows how far it has come, and
// how often it tells again.
constexpr int kBuildProgressAfterMs = 1000, kBuildProgressEveryMs = 200;

class IndexMaintenanceFlow : public DialogFlow {
  public:
    // `table_name`: the directory row's name (padded to 8 when stored).
    IndexMaintenanceFlow(WindowId owner, std::string table_name);
    ~IndexMaintenanceFlow() override;
    int dialog_id() const override { return dlg163::id; }
    std::span<const int> controls() const override { return dlg163::controls; }
    void start(DialogSurface &surface) override;
    void notify(DialogSurface &surface, int control, Notify what) override;

    // "Index Utility: " and the table's name.
    std::string title() const;
    // When a build starts telling how far it has come, and how often.
    void set_progress_timing(int after_ms, int every_ms) {
        progress_after_ms_ = after_ms;
        progress_every_ms_ = every_ms;
    }

    // The index list line of a row: name, blank, tab, expression, lower case.
    static std::string list_line(const dict::IndexRow &row);

  private:
    enum class Mode { neutral, adding, editing };
    void fill_list(DialogSurface &d);
    void to_neutral(DialogSurface &d);
    void to_adding(DialogSurface &d);  // the list and its buttons disabled
    void select(DialogSurface &d);
    void make(DialogSurface &d);
    void remove(DialogSurface &d);
    void cancel(DialogSurface &d);
    void exit(DialogSurface &d);
    // Builds the index file of the table; false when it failed (the file
    // is then gone).
    bool build(DialogSurface &d, const std::string &path, const std::string &expression);
    void close_index_table();

    WindowId owner_;
    std::string table_;  // 8 characters
    OpenTable kvindex_table_;
    dict::DictionaryFile kvindex_;
    Mode mode_ = Mode::neutral;
    int32_t edit_record_ = 0;
    bool removed_ = false;
    int progress_after_ms_ = kBuildProgressAfterMs, progress_every_ms_ = kBuildProgressEveryMs;
};

// Shows dialog 163 for the table (the new-table flow and command 211).
void run_index_maintenance(WindowId owner, const std::string &table_name);

}  // namespace kv::app
