// The index choice: its lines read from kvindex, and the dialog on Qt.
#include "windows/index_choice_dialog.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "dictionary/keys.h"
#include "dictionary/rows.h"
#include "kvengine.h"
#include "shell/app_state.h"

namespace kv::app {

namespace {

// Collects the indexes registered for one table as lower-case lines, offers them in a modal Qt
// dialog, and leaves the outcome in an IndexChoice that the caller reads afterwards. The
// constructor reads kvindex from its current row on, so the file must be positioned before the
// choice is made. The dialog keeps no result of its own: its buttons and the list end in choose()
// or no_index(), which also set the application's start_record. A runner stored in a
// function-local static takes the dialog's place when one is set.
IndexChoiceRunner &runner() {
    static IndexChoiceRunner r;
    return r;
}

std::string lower(std::string text) {
    if (!text.empty()) u4lower(text.data());
    return text;
}

}  // namespace

IndexChoice::IndexChoice(const std::string &padded_table) {
    const std::string table = dict::table_key(padded_table);
    // The walk relies on the table's rows standing together: it ends at the first row of another
    // table, at the end of the file or when a skip fails. If no row matches, lines_ stays empty.
    while (d4recno() > 0 && !d4eof()) {
        dict::IndexRow row;
        row.read();
        if (dict::table_key(row.file) != table) break;
        // The padding lets choose() cut the name back out by position: "CUST" with the expression
        // "NAME" gives "cust", five blanks, a tab and "name".
        lines_.push_back(lower(dict::pad(row.name, 8) + " \t" + row.expression));
        if (d4skip(1) != 0) break;
    }
}

void IndexChoice::choose(size_t i) {
    // An index past the lines, which includes any index into an empty list, counts as no choice.
    if (i >= lines_.size()) return no_index();
    index_name_ = lines_[i].substr(0, 8);
    chosen_ = true;
    app().start_record = 1;
}

void IndexChoice::no_index() {
    chosen_ = false;
    index_name_.clear();
    app().start_record = 0;
}

void set_index_choice_runner(IndexChoiceRunner r) {
    runner() = std::move(r);
}

void run_index_choice(IndexChoice &choice) {
    if (runner()) {
        runner()(choice);
        return;
    }
    IndexChoiceDialog dialog(choice, nullptr);
    dialog.exec();
}

IndexChoiceDialog::IndexChoiceDialog(IndexChoice &choice, QWidget *parent)
    : Dialog3D(parent), choice_(choice) {
    setWindowTitle("Korvane Index Select");
    setObjectName("IndexChoiceDialog");
    setModal(true);
    const QFontMetrics m = fontMetrics();
    const int unit = std::max(1, m.averageCharWidth());
    auto *label = new QLabel("&Select Index:");
    list_ = new QListWidget;
    list_->setObjectName("indexList");
    auto *ok = new QPushButton("&OK");
    auto *none = new QPushButton("&No Index");
    label->setBuddy(list_);
    add_control(dlg109::label, label);
    add_control(dlg109::list, list_);
    add_control(dlg109::ok, ok);
    add_control(dlg109::no_index, none);
    // The tab stop: the expressions line up after the names.
    for (const std::string &line : choice.lines()) {
        const auto tab = line.find('\t');
        QString text = QString::fromStdString(line.substr(0, tab));
        // The part before the tab is 9 characters, the padded name and one blank, so filling up to
        // 10 starts each expression in the same column.
        text = text.leftJustified(8 + 2);
        if (tab != std::string::npos) text += QString::fromStdString(line.substr(tab + 1));
        list_->addItem(text);
    }
    if (list_->count() > 0) list_->setCurrentRow(0);
    const int row = m.height() + 10;
    const int width = 60 * unit;
    label->setGeometry(16, 12, width, row - 6);
    list_->setGeometry(16, 12 + row, width, 8 * row);
    ok->setGeometry(16 + width - 2 * 96 - 8, 20 + 9 * row, 96, row);
    none->setGeometry(16 + width - 96, 20 + 9 * row, 96, row);
    setFixedSize(32 + width, 32 + 10 * row);
    ok->setDefault(true);
    add_border(dlg109::list, 1, 1);
    connect(ok, &QPushButton::clicked, this, &IndexChoiceDialog::accept_selected);
    connect(none, &QPushButton::clicked, this, &IndexChoiceDialog::reject);
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] { accept_selected(); });
    list_->setFocus();
}

void IndexChoiceDialog::accept_selected() {
    const int row = list_->currentRow();
    // An empty list has no current row, so OK then ends like "No Index".
    if (row < 0) {
        reject();
        return;
    }
    choice_.choose(static_cast<size_t>(row));
    done(1);
}

// Qt also calls this for Escape and for closing the window, so those record "no index" too.
void IndexChoiceDialog::reject() {
    choice_.no_index();
    done(0);
}

}  // namespace kv::app
