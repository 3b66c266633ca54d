// The plain directory list: one row per kvfiles record, its name and
// description decoded from the table's code page.  The selected row is kept
// in the main window's row table, where the directory commands find it.
#include "shell/directory_list.h"

#include <QHeaderView>
#include <QKeyEvent>

#include "kvengine.h"
#include "platform/text_codec.h"
#include "shell/app_state.h"
#include "shell/menus.h"
#include "shell/open_by_name.h"
#include "shell/shell.h"
#include "shell/status_bars.h"

namespace kv::app {

namespace {

// A negative field reference or a width of zero or less gives empty text. The buffer starts as all
// zero bytes and is handed on through c_str(), so the text ends at the first zero byte, if there
// is one, and is then trimmed.
std::string field_text(F4REF field) {
    if (field < 0) return {};
    const int16_t width = f4width(field);
    std::string text(static_cast<size_t>(width > 0 ? width : 0), '\0');
    if (width > 0) f4ncpy(field, text.data(), width);
    return trimmed_right(text.c_str());
}

}  // namespace

DirectoryList::DirectoryList(Shell &shell, QWidget *parent) : QTableWidget(parent), shell_(shell) {
    setObjectName("DirectoryList");
    setColumnCount(2);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->hide();
    // One text line per row, as the data windows space them.
    verticalHeader()->setDefaultSectionSize(app().font_height + app().external_leading + 4);
    horizontalHeader()->setStretchLastSection(true);
    setShowGrid(true);
    connect(this, &QTableWidget::itemSelectionChanged, this, &DirectoryList::selection_moved);
    connect(this, &QTableWidget::cellDoubleClicked, this,
            [this](int, int) { shell_.command(cmd::open); });
}

// Gives 0 for a row outside the list, which includes the -1 that currentRow() returns when nothing
// is selected; selection_moved() takes 0 as no record.
int32_t DirectoryList::record_of_row(int row) const {
    return row >= 0 && row < static_cast<int>(records_.size()) ? records_[row] : 0;
}

// Fills the table and records_ in step, so that row i of the widget shows record records_[i];
// record_of_row() depends on this.
void DirectoryList::reload(int32_t select_record) {
    WindowState *state = shell_.directory();
    if (!state) return;
    const bool lower = app().lowercase_display;
    // Lowercasing works on the decoded Unicode text, so accented letters change too, and it
    // touches only what is displayed.
    auto shown = [lower](QString text) { return lower ? text.toLower() : text; };
    setHorizontalHeaderLabels({shown("FILE_NAME"), shown("FILE_DESC")});
    const TextCodec codec(
        codepage_of_table(app().data_file(kDirectoryTable, kTableExtension), app().codepage));
    // Clearing and refilling would otherwise run selection_moved() while the items and records_ do
    // not yet match.
    blockSignals(true);
    clearContents();
    records_.clear();
    // The calls below name no table, so they work on the one selected here; the table and its
    // index must be selected before the fields are looked up and the walk starts.
    d4select(state->table_ref);
    i4select(state->index_ref);
    const F4REF name_field = f4ref("FILE_NAME");
    const F4REF desc_field = f4ref("FILE_DESC");
    std::vector<std::pair<QString, QString>> rows;
    // Any nonzero result ends the walk, and one from d4top() leaves the list empty.
    for (int16_t rc = d4top(); rc == 0; rc = d4skip(1)) {
        records_.push_back(d4recno());
        rows.emplace_back(codec.decode(field_text(name_field)),
                          codec.decode(field_text(desc_field)));
    }
    d4unlock(-1);
    setRowCount(static_cast<int>(rows.size()));
    int select_row = 0;
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        setItem(i, 0, new QTableWidgetItem(shown(rows[i].first)));
        setItem(i, 1, new QTableWidgetItem(shown(rows[i].second)));
        // With records_ holding 7, 3, 9, a select_record of 3 selects row 1, while 5 is not found
        // and leaves row 0.
        if (records_[i] == select_record) select_row = i;
    }
    state->record_count = static_cast<int32_t>(records_.size());
    if (!records_.empty()) {
        // These are the first and last records in index order, not the lowest and highest record
        // numbers.
        state->top_recno = records_.front();
        state->bottom_recno = records_.back();
    }
    resizeColumnToContents(0);
    blockSignals(false);
    if (!records_.empty()) selectRow(select_row);
    // An empty list or an unchanged selection sends no signal, so the window state is brought up
    // to date by a direct call.
    selection_moved();
}

void DirectoryList::selection_moved() {
    WindowState *state = shell_.directory();
    if (!state) return;
    // Cleared before the early return below, so that no record of an earlier selection stays
    // behind when no row is selected.
    for (RowEntry &row : state->rows) row = RowEntry();
    const int row = currentRow();
    const int32_t record = record_of_row(row);
    if (record <= 0) return;
    // The selected record goes in entry 0 wherever its row is on the screen: selecting row 5 fills
    // rows[0], not rows[5].
    state->rows[0] = {record, static_cast<int16_t>(0), static_cast<int16_t>(1)};
    state->current_recno = record;
    show_status_line(*state, state->rows[0]);
}

void DirectoryList::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        shell_.command(cmd::open);
        return;
    }
    QTableWidget::keyPressEvent(event);
}

}  // namespace kv::app
