// The view choice when a table is opened, dialog 230 "Korvane Table Open":
// one of the table's views, or the raw table.  The choice is kept in the
// view choice that the Open and Join commands share.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/dialog3d.h"

class QListWidget;

namespace kv::app {

namespace dlg230 {
constexpr int id = 230, list = 214, select = 1, raw_display = 231, cancel = 2;
}

// The view choice shared by the Open and Join commands: the key buffer
// (table name, then view name), the new-view flag and the use-view flag.
struct SharedViewChoice {
    std::string key;
    bool new_view = false;
    bool use_view = false;
};
SharedViewChoice &view_choice();

// The dialog's decisions.  kvtabdef is current and positioned on the
// table's first view when it is made; the key buffer holds the table name.
class ViewChoice {
  public:
    explicit ViewChoice(const std::string &padded_table);

    // "<view_name> \t<view_desc>" in lower case, one per view of the table.
    const std::vector<std::string> &lines() const { return lines_; }
    // "&Select" or a double click: the line's view (result 1, use-view set).
    void select(size_t i);
    // "&Raw Display": the table without a view (result 1).
    void raw_display();
    // "&Cancel" (result 0).
    void cancel();

    int result() const { return result_; }
    // The chosen view's name: the line's first 6 characters in upper case.
    const std::string &view_name() const { return view_name_; }

  private:
    std::vector<std::string> lines_;
    std::string view_name_;
    int result_ = 0;
};

using ViewChoiceRunner = std::function<void(ViewChoice &)>;
void set_view_choice_runner(ViewChoiceRunner runner);
// Shows the dialog (the Qt one unless another runner is set); its result.
int run_view_choice(ViewChoice &choice);

class ViewChoiceDialog : public Dialog3D {
    Q_OBJECT
  public:
    ViewChoiceDialog(ViewChoice &choice, QWidget *parent);
    QListWidget *list() const { return list_; }

  protected:
    void reject() override;

  private:
    void select_current();
    ViewChoice &choice_;
    QListWidget *list_;
};

}  // namespace kv::app
