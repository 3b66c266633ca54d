// The view choice: its lines read from kvtabdef, and the dialog on Qt.
#include "windows/view_choice_dialog.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "dictionary/keys.h"
#include "dictionary/rows.h"
#include "kvengine.h"

namespace kv::app {

namespace {

// Lets the user pick a view of a table or the raw table, through a Qt dialog or a runner set in
// its place. A ViewChoice reads its lines from the current record onwards; the runner or the
// dialog then decides through it, and the result is read back from it. Only a pick writes to the
// shared view choice, whose key must by then hold the table name in its first 8 characters.
ViewChoiceRunner &runner() {
    static ViewChoiceRunner r;
    return r;
}

std::string lower(std::string text) {
    if (!text.empty()) u4lower(text.data());
    return text;
}

}  // namespace

SharedViewChoice &view_choice() {
    static SharedViewChoice choice;
    return choice;
}

ViewChoice::ViewChoice(const std::string &padded_table) {
    const std::string table = dict::table_key(padded_table);
    // Relies on the table's views lying next to each other: reading stops at the first row of
    // another table, at the end of the file or when the skip fails.
    while (d4recno() > 0 && !d4eof()) {
        dict::ViewRow row;
        row.read();
        if (dict::table_key(row.file) != table) break;
        lines_.push_back(lower(dict::pad(row.name, 6) + " \t" + row.description));
        if (d4skip(1) != 0) break;
    }
}

void ViewChoice::select(size_t i) {
    if (i >= lines_.size()) return cancel();
    view_name_ = dict::view_key(lines_[i].substr(0, 6));
    SharedViewChoice &shared = view_choice();
    // Only the first 8 characters are kept, so a view name already in the key is replaced and not
    // added to.
    shared.key = dict::table_key(shared.key.substr(0, 8)) + view_name_;
    shared.use_view = true;
    result_ = 1;
}

void ViewChoice::raw_display() {
    view_name_.clear();
    result_ = 1;
}

void ViewChoice::cancel() {
    view_name_.clear();
    result_ = 0;
}

void set_view_choice_runner(ViewChoiceRunner r) {
    runner() = std::move(r);
}

int run_view_choice(ViewChoice &choice) {
    // A runner that makes no decision leaves the result at 0, the same as a cancel.
    if (runner()) {
        runner()(choice);
        return choice.result();
    }
    ViewChoiceDialog dialog(choice, nullptr);
    dialog.exec();
    return choice.result();
}

ViewChoiceDialog::ViewChoiceDialog(ViewChoice &choice, QWidget *parent)
    : Dialog3D(parent), choice_(choice) {
    setWindowTitle("Korvane Table Open");
    setObjectName("ViewChoiceDialog");
    setModal(true);
    const QFontMetrics m = fontMetrics();
    const int unit = std::max(1, m.averageCharWidth());
    list_ = new QListWidget;
    list_->setObjectName("viewList");
    auto *select = new QPushButton("&Select");
    auto *raw = new QPushButton("&Raw Display");
    auto *cancel = new QPushButton("&Cancel");
    select->setObjectName("select");
    raw->setObjectName("rawDisplay");
    add_control(dlg230::list, list_);
    add_control(dlg230::select, select);
    add_control(dlg230::raw_display, raw);
    add_control(dlg230::cancel, cancel);
    for (const std::string &line : choice.lines()) {
        const auto tab = line.find('\t');
        QString text = QString::fromStdString(line.substr(0, tab)).leftJustified(6 + 2);
        if (tab != std::string::npos) text += QString::fromStdString(line.substr(tab + 1));
        list_->addItem(text);
    }
    if (list_->count() > 0) list_->setCurrentRow(0);
    const int row = m.height() + 10;
    const int width = 50 * unit;
    list_->setGeometry(16, 16, width, 8 * row);
    // Three buttons and two gaps of 8 share the list's width: for 400, (400 - 16) / 3 gives 128
    // each, at x 16, 152 and 288.
    const int button = (width - 16) / 3;
    select->setGeometry(16, 24 + 8 * row, button, row);
    raw->setGeometry(24 + button, 24 + 8 * row, button, row);
    cancel->setGeometry(32 + 2 * button, 24 + 8 * row, button, row);
    setFixedSize(32 + width, 40 + 9 * row);
    // Enter presses "&Select".
    select->setDefault(true);
    add_border(dlg230::list, 1, 1);
    connect(select, &QPushButton::clicked, this, &ViewChoiceDialog::select_current);
    connect(raw, &QPushButton::clicked, this, [this] {
        choice_.raw_display();
        done(1);
    });
    connect(cancel, &QPushButton::clicked, this, &ViewChoiceDialog::reject);
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] { select_current(); });
    list_->setFocus();
}

void ViewChoiceDialog::select_current() {
    const int row = list_->currentRow();
    if (row < 0) return;
    choice_.select(static_cast<size_t>(row));
    done(1);
}

// QDialog also comes here for Escape and for closing the window, so both count as a cancel.
void ViewChoiceDialog::reject() {
    choice_.cancel();
    done(0);
}

}  // namespace kv::app
