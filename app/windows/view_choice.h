// The view choice when a table is opened, dialog 230 "Korvane Table Open":
// one of the table's views, or the raw table.
#pragma once

#include <string>
#include <vector>

#include "dictionary/rows.h"
#include "platform/dialog_surface.h"

namespace kv::app {

namespace dlg230 {
constexpr int id = 230, list = 214, select = kIdOk, raw_display = 231, cancel = kIdCancel;
// Every control of the dialog (its title aside).
constexpr int controls[] = {list, select, raw_display, cancel};
}

class ViewChoice : public DialogFlow {
  public:
    // The table's rows of kvtabdef (its views), in key order.
    ViewChoice(const std::string &table, const std::vector<dict::ViewRow> &views);

    // "<view_name> \t<view_desc>" in lower case, one per view of the table.
    const std::vector<std::string> &lines() const { return lines_; }
    // "&Select" or a double click: the line's view (result 1).
    void select(size_t i);
    // "&Raw Display": the table without a view (result 1).
    void raw_display();
    // "&Cancel" (result 0).
    void cancel();

    int result() const { return result_; }
    // True when a view was chosen; its name is the line's first 6
    // characters in upper case, its key in kvtabdef the table name and it.
    bool use_view() const { return !view_name_.empty(); }
    const std::string &view_name() const { return view_name_; }
    const std::string &key() const { return key_; }

    // DialogFlow
    int dialog_id() const override { return dlg230::id; }
    std::span<const int> controls() const override { return dlg230::controls; }
    void start(DialogSurface &surface) override;
    void notify(DialogSurface &surface, int control, Notify what) override;

  private:
    std::string table_;
    std::vector<std::string> lines_;
    std::string view_name_, key_;
    int result_ = 0;
};

}  // namespace kv::app
