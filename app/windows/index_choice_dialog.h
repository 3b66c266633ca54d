// The index choice, dialog 109 "Korvane Index Select": the indexes that
// kvindex registers for a table, one of which the table may be opened in.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/dialog3d.h"

class QListWidget;

namespace kv::app {

namespace dlg109 {
constexpr int id = 109, label = 110, list = 111, ok = 1, no_index = 2;
}

// The dialog's decisions.  kvindex is current and positioned on the
// table's first row when it is made.
class IndexChoice {
  public:
    explicit IndexChoice(const std::string &padded_table);

    // "<index_name> \t<index_expr>" in lower case, one per row of the table.
    const std::vector<std::string> &lines() const { return lines_; }
    // OK or a double click on line i: the index is chosen (start record 1).
    void choose(size_t i);
    // "&No Index", or the dialog closed otherwise (start record 0).
    void no_index();

    bool chosen() const { return chosen_; }
    // The chosen index's name: the line's first 8 characters.
    const std::string &index_name() const { return index_name_; }

  private:
    std::vector<std::string> lines_;
    std::string index_name_;
    bool chosen_ = false;
};

// Shows the dialog for the choice; the Qt dialog unless another runner is
// set (tests).  The runner ends with choose() or no_index().
using IndexChoiceRunner = std::function<void(IndexChoice &)>;
void set_index_choice_runner(IndexChoiceRunner runner);
void run_index_choice(IndexChoice &choice);

class IndexChoiceDialog : public Dialog3D {
    Q_OBJECT
  public:
    IndexChoiceDialog(IndexChoice &choice, QWidget *parent);
    QListWidget *list() const { return list_; }

  protected:
    void reject() override;

  private:
    void accept_selected();
    IndexChoice &choice_;
    QListWidget *list_;
};

}  // namespace kv::app
