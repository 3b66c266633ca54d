// The index choice: its lines read from kvindex, and its decisions.
#include "windows/index_choice.h"

#include "dictionary/keys.h"
#include "kvengine.h"

namespace kv::app {

namespace {

// Turns index rows into lowercase list lines and the user's pick into an index name. The lines are
// built once, shown by start() in the same order, and notify() uses the list position to find the
// line again. The dialog ends with 1 for a chosen index and 0 for none.
std::string lower(std::string text) {
    if (!text.empty()) u4lower(text.data());
    return text;
}

}  // namespace

std::string tabbed_line(const std::string &line, size_t width) {
    const auto tab = line.find('\t');
    std::string text = line.substr(0, tab);
    // Width 8 pads the name part to 10 characters, so the expressions line up; a line without a
    // tab is only padded.
    if (text.size() < width + 2) text.resize(width + 2, ' ');
    if (tab != std::string::npos) text += line.substr(tab + 1);
    return text;
}

IndexChoice::IndexChoice(const std::vector<dict::IndexRow> &rows) {
    for (const dict::IndexRow &row : rows)
        lines_.push_back(lower(dict::pad(row.name, 8) + " \t" + row.expression));
}

void IndexChoice::choose(size_t i) {
    if (i >= lines_.size()) return no_index();
    // The name keeps its padding blanks and is in lower case, as the line was built.
    index_name_ = lines_[i].substr(0, 8);
    chosen_ = true;
}

void IndexChoice::no_index() {
    chosen_ = false;
    index_name_.clear();
}

void IndexChoice::start(DialogSurface &d) {
    d.list_clear(dlg109::list);
    for (const std::string &line : lines_) d.list_add(dlg109::list, tabbed_line(line, 8));
    if (!lines_.empty()) d.list_select(dlg109::list, 0);
    d.focus(dlg109::list);
}

void IndexChoice::notify(DialogSurface &d, int control, Notify what) {
    const bool take = (control == dlg109::ok && what == Notify::clicked) ||
                      (control == dlg109::list && what == Notify::double_clicked);
    if (take) {
        const int line = d.list_selection(dlg109::list);
        // OK with nothing selected, as in an empty list, counts as no index.
        if (line < 0) {
            no_index();
            d.end(0);
            return;
        }
        choose(static_cast<size_t>(line));
        d.end(1);
    } else if (control == dlg109::no_index && what == Notify::clicked) {
        no_index();
        d.end(0);
    }
}

}  // namespace kv::app
