// The index choice, dialog 109 "Korvane Index Select": the indexes that
// kvindex registers for a table, one of which the table may be opened in.
#pragma once

#include <string>
#include <vector>

#include "dictionary/rows.h"
#include "platform/dialog_surface.h"

namespace kv::app {

namespace dlg109 {
constexpr int id = 109, label = 110, list = 111, ok = kIdOk, no_index = kIdCancel;
// Every control of the dialog (its title aside).
constexpr int controls[] = {label, list, ok, no_index};
}

class IndexChoice : public DialogFlow {
  public:
    // The table's rows of kvindex, in key order.
    explicit IndexChoice(const std::vector<dict::IndexRow> &rows);

    // "<index_name> \t<index_expr>" in lower case, one per row of the table.
    const std::vector<std::string> &lines() const { return lines_; }
    // OK or a double click on line i: the index is chosen.
    void choose(size_t i);
    // "&No Index", or the dialog closed otherwise.
    void no_index();

    bool chosen() const { return chosen_; }
    // The chosen index's name: the line's first 8 characters.
    const std::string &index_name() const { return index_name_; }

    // DialogFlow: the list shows the lines with the expressions lined up
    // after the names; the first line is selected.
    int dialog_id() const override { return dlg109::id; }
    std::span<const int> controls() const override { return dlg109::controls; }
    void start(DialogSurface &surface) override;
    void notify(DialogSurface &surface, int control, Notify what) override;

  private:
    std::vector<std::string> lines_;
    std::string index_name_;
    bool chosen_ = false;
};

// A line of the choice as the list shows it: the part before the tab
// padded to `width` characters and two blanks, then the rest.
std::string tabbed_line(const std::string &line, size_t width);

}  // namespace kv::app
