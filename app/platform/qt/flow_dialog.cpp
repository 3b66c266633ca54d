// The generic Qt side of a dialog flow.
#include "platform/qt/flow_dialog.h"

#include "platform/qt/qt_platform.h"

#include "kv_assert.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <map>

namespace kv::app {

namespace {

// The table is made on first use, so a factory can be added even while other static objects are
// still being set up.
std::map<int, DialogWidgetFactory> &factories() {
    static std::map<int, DialogWidgetFactory> table;
    return table;
}

QString q(const std::string &text) {
    return QString::fromStdString(text);
}

}  // namespace

// Adding a factory for a number already taken replaces the earlier one.
void add_dialog_widget(int dialog_id, DialogWidgetFactory factory) {
    factories()[dialog_id] = std::move(factory);
}

// Null tells the caller that no widget is registered for the flow's dialog number.
std::unique_ptr<FlowDialog> make_dialog_widget(DialogFlow &flow, QWidget *parent) {
    auto it = factories().find(flow.dialog_id());
    return it == factories().end() ? nullptr : it->second(flow, parent);
}

std::vector<int> dialog_widget_numbers() {
    std::vector<int> numbers;
    for (const auto &entry : factories()) numbers.push_back(entry.first);
    return numbers;
}

// Dialog 120 gets the topic "dlg120".
QString dialog_help_topic(int dialog_id) {
    return QString("dlg%1").arg(dialog_id);
}

FlowDialog::FlowDialog(DialogFlow &flow, QWidget *parent) : Dialog3D(parent), flow_(flow) {
    setModal(true);
    set_help_topic(dialog_help_topic(flow.dialog_id()));
}

// The controls must all have been added by now, as only those present get connected. While the
// flow fills them in start(), filling_ keeps the resulting signals from coming back to it as if
// the user had acted.
int FlowDialog::run() {
    connect_controls();
    filling_ = true;
    flow_.start(*this);
    filling_ = false;
    // The flow may end the dialog from within start(); entering exec() then would show a dialog
    // that is already over.
    if (ended_) return result();
    return exec();
}

// Meant to run once per dialog: a second run would connect the signals again and report each
// action twice.
void FlowDialog::connect_controls() {
    for (const auto &[id, widget] : controls()) {
        // A plain copy, because a lambda cannot capture a structured binding before C++20.
        const int control = id;
        if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
            connect(button, &QAbstractButton::clicked, this,
                    [this, control] { send(control, Notify::clicked); });
        } else if (auto *list = qobject_cast<QListWidget *>(widget)) {
            // This signal also fires when the program changes the row, which is why the list
            // methods set filling_ around their changes.
            connect(list, &QListWidget::currentRowChanged, this,
                    [this, control] { send(control, Notify::selection_changed); });
            connect(list, &QListWidget::itemDoubleClicked, this,
                    [this, control] { send(control, Notify::double_clicked); });
        } else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
            connect(combo, &QComboBox::currentIndexChanged, this,
                    [this, control] { send(control, Notify::selection_changed); });
            // Only an editable combo box has a line edit. textEdited reports the user's typing and
            // not setText.
            if (QLineEdit *edit = combo->lineEdit())
                connect(edit, &QLineEdit::textEdited, this,
                        [this, control] { send(control, Notify::text_changed); });
        } else if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
            connect(edit, &QLineEdit::textEdited, this,
                    [this, control] { send(control, Notify::text_changed); });
        } else if (auto *plain = qobject_cast<QPlainTextEdit *>(widget)) {
            // Unlike textEdited, textChanged also fires for setPlainText, so set_text relies on
            // filling_ to keep it quiet.
            connect(plain, &QPlainTextEdit::textChanged, this,
                    [this, control] { send(control, Notify::text_changed); });
        }
        widget->installEventFilter(this);
    }
}

// Qt also sends FocusOut when another window becomes active, so focus_lost does not prove that the
// user moved to another control of this dialog. The event itself goes on to the control as usual.
bool FlowDialog::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::FocusOut) {
        for (const auto &[id, widget] : controls())
            if (widget == watched) send(id, Notify::focus_lost);
    }
    return Dialog3D::eventFilter(watched, event);
}

void FlowDialog::showEvent(QShowEvent *event) {
    Dialog3D::showEvent(event);
    keep_on_screen(this, parentWidget());
}

// The title has no widget and gives null here. qobject_cast turns null into null, so the callers'
// casts simply find nothing to do.
QWidget *FlowDialog::widget_of(int id) const {
    QWidget *c = control(id);
    // A flow names only controls its widget made (the title is the window's).
    KV_ASSERT(c != nullptr || id == kIdTitle);
    return c;
}

// The one gate to the flow's notify. Signals caused by the program's own filling stop here, as do
// those raised while an ended dialog closes, so a finished flow hears nothing more.
void FlowDialog::send(int control, Notify what) {
    if (ended_ || filling_) return;
    flow_.notify(*this, control, what);
}

// Escape and the window's close button both arrive here. They count as a click on Cancel and the
// base class is not called, so the dialog stays open until the flow calls end().
void FlowDialog::reject() {
    send(kIdCancel, Notify::clicked);
}

std::string FlowDialog::text(int id) {
    if (id == kIdTitle) return windowTitle().toStdString();
    QWidget *c = widget_of(id);
    if (auto *edit = qobject_cast<QLineEdit *>(c)) return edit->text().toStdString();
    if (auto *combo = qobject_cast<QComboBox *>(c)) return combo->currentText().toStdString();
    if (auto *plain = qobject_cast<QPlainTextEdit *>(c)) return plain->toPlainText().toStdString();
    if (auto *label = qobject_cast<QLabel *>(c)) return label->text().toStdString();
    if (auto *button = qobject_cast<QAbstractButton *>(c)) return button->text().toStdString();
    return {};
}

void FlowDialog::set_text(int id, const std::string &text) {
    // The old value is put back at the end instead of false: during start() filling_ is already
    // true, and clearing it here would let the signals of later fills through.
    const bool was = filling_;
    filling_ = true;
    QWidget *c = widget_of(id);
    if (id == kIdTitle)
        setWindowTitle(q(text));
    else if (auto *edit = qobject_cast<QLineEdit *>(c))
        edit->setText(q(text));
    else if (auto *combo = qobject_cast<QComboBox *>(c))
        combo->setEditText(q(text));
    else if (auto *plain = qobject_cast<QPlainTextEdit *>(c))
        plain->setPlainText(q(text));
    else if (auto *label = qobject_cast<QLabel *>(c))
        label->setText(q(text));
    else if (auto *button = qobject_cast<QAbstractButton *>(c))
        button->setText(q(text));
    filling_ = was;
}

void FlowDialog::enable(int id, bool enabled) {
    if (QWidget *c = widget_of(id)) c->setEnabled(enabled);
}

bool FlowDialog::enabled(int id) {
    QWidget *c = widget_of(id);
    return c && c->isEnabled();
}

bool FlowDialog::checked(int id) {
    auto *button = qobject_cast<QAbstractButton *>(widget_of(id));
    return button && button->isChecked();
}

// Needs no filling_, because buttons are connected by clicked, which setChecked does not emit.
void FlowDialog::set_checked(int id, bool checked) {
    if (auto *button = qobject_cast<QAbstractButton *>(widget_of(id))) button->setChecked(checked);
}

// Applies to line edits only; text already longer than the limit is cut at once.
void FlowDialog::limit_text(int id, int characters) {
    if (auto *edit = qobject_cast<QLineEdit *>(widget_of(id))) edit->setMaxLength(characters);
}

void FlowDialog::list_clear(int id) {
    const bool was = filling_;
    filling_ = true;
    if (auto *list = qobject_cast<QListWidget *>(widget_of(id))) list->clear();
    if (auto *combo = qobject_cast<QComboBox *>(widget_of(id))) combo->clear();
    filling_ = was;
}

// Qt makes the first entry added to an empty combo box the current one; filling_ keeps that change
// from the flow.
void FlowDialog::list_add(int id, const std::string &line) {
    const bool was = filling_;
    filling_ = true;
    if (auto *list = qobject_cast<QListWidget *>(widget_of(id))) list->addItem(q(line));
    if (auto *combo = qobject_cast<QComboBox *>(widget_of(id))) combo->addItem(q(line));
    filling_ = was;
}

int FlowDialog::list_count(int id) {
    if (auto *list = qobject_cast<QListWidget *>(widget_of(id))) return list->count();
    if (auto *combo = qobject_cast<QComboBox *>(widget_of(id))) return combo->count();
    return 0;
}

// An index out of range gives an empty string, so the -1 of list_selection can be passed straight
// in.
std::string FlowDialog::list_line(int id, int index) {
    if (auto *list = qobject_cast<QListWidget *>(widget_of(id)))
        if (QListWidgetItem *item = list->item(index)) return item->text().toStdString();
    if (auto *combo = qobject_cast<QComboBox *>(widget_of(id)))
        if (index >= 0 && index < combo->count()) return combo->itemText(index).toStdString();
    return {};
}

int FlowDialog::list_selection(int id) {
    if (auto *list = qobject_cast<QListWidget *>(widget_of(id))) return list->currentRow();
    if (auto *combo = qobject_cast<QComboBox *>(widget_of(id))) return combo->currentIndex();
    return -1;
}

// An index of -1 leaves nothing current. The flow gets no selection_changed for its own choice and
// must do itself whatever should follow from it.
void FlowDialog::list_select(int id, int index) {
    const bool was = filling_;
    filling_ = true;
    if (auto *list = qobject_cast<QListWidget *>(widget_of(id))) list->setCurrentRow(index);
    if (auto *combo = qobject_cast<QComboBox *>(widget_of(id))) combo->setCurrentIndex(index);
    filling_ = was;
}

// filling_ is not set here, so taking the focus from another control can send that control's
// focus_lost to the flow before this returns.
void FlowDialog::focus(int id) {
    QWidget *c = widget_of(id);
    if (!c) return;
    c->setFocus();
    // An edit given the focus has its text selected, so that what is typed
    // next replaces it (the text at fault, after an error box).
    if (auto *edit = qobject_cast<QLineEdit *>(c)) edit->selectAll();
}

// ended_ is set first so that signals raised by closing are dropped. When called from start() the
// dialog is not visible yet: end(1) only stores 1, and run() returns it through result(). Once
// shown, done() closes the dialog and makes exec() return.
void FlowDialog::end(int result) {
    ended_ = true;
    setResult(result);
    if (isVisible()) done(result);
}

}  // namespace kv::app
