// The view choice: its lines read from kvtabdef, and its decisions.
#include "windows/view_choice.h"

#include "dictionary/keys.h"
#include "kvengine.h"
#include "windows/index_choice.h"

namespace kv::app {

namespace {

// Turns a table's view rows into display lines and records which one was picked. The constructor
// makes the lines once and the list shows them in the same order, so a list row number is also an
// index into them. A pick rebuilds the view name from its line and joins it to the table key. Raw
// display and cancel both leave name and key empty and differ only in the result.
std::string lower(std::string text) {
    if (!text.empty()) u4lower(text.data());
    return text;
}

}  // namespace

ViewChoice::ViewChoice(const std::string &table, const std::vector<dict::ViewRow> &views)
    : table_(dict::table_key(table)) {
    for (const dict::ViewRow &row : views)
        lines_.push_back(lower(dict::pad(row.name, 6) + " \t" + row.description));
}

void ViewChoice::select(size_t i) {
    // An index past the last line counts as a cancel: result 0, with no name or key.
    if (i >= lines_.size()) return cancel();
    view_name_ = dict::view_key(lines_[i].substr(0, 6));
    key_ = table_ + view_name_;
    result_ = 1;
}

void ViewChoice::raw_display() {
    view_name_.clear();
    key_.clear();
    result_ = 1;
}

void ViewChoice::cancel() {
    view_name_.clear();
    key_.clear();
    result_ = 0;
}

void ViewChoice::start(DialogSurface &d) {
    d.list_clear(dlg230::list);
    for (const std::string &line : lines_) d.list_add(dlg230::list, tabbed_line(line, 6));
    if (!lines_.empty()) d.list_select(dlg230::list, 0);
    d.focus(dlg230::list);
}

void ViewChoice::notify(DialogSurface &d, int control, Notify what) {
    if (what == Notify::double_clicked && control != dlg230::list) return;
    if ((control == dlg230::select && what == Notify::clicked) ||
        (control == dlg230::list && what == Notify::double_clicked)) {
        const int line = d.list_selection(dlg230::list);
        if (line < 0) return;  // nothing to select: the dialog stays
        select(static_cast<size_t>(line));
        d.end(1);
    } else if (control == dlg230::raw_display && what == Notify::clicked) {
        raw_display();
        d.end(1);
    } else if (control == dlg230::cancel && what == Notify::clicked) {
        cancel();
        d.end(0);
    }
}

}  // namespace kv::app
