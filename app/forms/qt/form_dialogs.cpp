// Layout of the record commands' dialogs; their logic is in the flows.
#include "forms/qt/form_dialogs.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include "forms/field_rules.h"
#include "forms/field_edit_command.h"
#include "forms/pack_dialog.h"
#include "forms/program_form_host.h"
#include "forms/record_commands.h"
#include "forms/search_commands.h"

namespace kv::app::forms {

namespace {

// Reads the bytes as UTF-8, which is what QString::fromStdString expects.
QString q(const std::string &text) {
    return QString::fromStdString(text);
}

// A form's push button. Forms have no default button, so Enter in an edit
// presses nothing; Enter on the button that has the focus presses that one,
// as it does on every other push button of the desktop.
class PlainButton : public QPushButton {
  public:
    using QPushButton::QPushButton;

  protected:
    // QPushButton answers Enter only while it is a default or auto-default button, and
    // plain_button turns both off, so Enter is handled here. The keypad modifier is masked out
    // because the Enter key of the number pad carries it; Enter with Ctrl, Shift or Alt goes on to
    // the base class.
    void keyPressEvent(QKeyEvent *event) override {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (enter && !(event->modifiers() & ~Qt::KeypadModifier)) {
            click();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

QPushButton *plain_button(const QString &text) {
    auto *button = new PlainButton(text);
    // Push buttons inside a QDialog are auto-default unless told otherwise, and the dialog would
    // then press one of them on Enter in an edit field.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

}  // namespace

// ---- form pages ----------------------------------------------------------------------

FormPageDialog::FormPageDialog(DialogFlow &flow, QWidget *parent) : FlowDialog(flow, parent) {
    // Any other flow (the help test's) gets an empty page.
    static const FormPageLayout kNoPage;
    // The page is used by reference from here on, so the empty one is static and the real one must
    // stay alive in its flow during construction.
    const auto *form = dynamic_cast<FormPageFlow *>(&flow);
    const FormPageLayout &page = form ? form->layout() : kNoPage;
    setObjectName("FormPageDialog");
    setWindowTitle(q(page.caption));
    const QFontMetrics m = fontMetrics();
    // The lower bound of 1 keeps the page from collapsing to nothing if a font reports a zero
    // measure. With a width of 7 and a height of 16, 8 units across become 14 pixels and 14 units
    // down become 28.
    const int cw = std::max(1, m.averageCharWidth()), ch = std::max(1, m.height());
    const auto px = [cw](int units) { return dialog_x_to_pixels(units, cw); };
    const auto py = [ch](int units) { return dialog_y_to_pixels(units, ch); };
    // Rows keep their unit positions; an edit is at least as tall as the
    // font needs, so its text is never cut.
    const int edit_height = std::max(py(kRowHeight - 2), m.height() + 6);
    // The label column is measured for the classic 8-point font; a wider
    // font widens it, and the edit fields and buttons move right with it.
    int extra = 0;
    // Finds the largest shortfall of all labels, so one shift serves the whole page and the edit
    // fields stay in a column. At a character width of 7, a label of 46 units has 80 pixels; a
    // text 90 pixels wide then needs 90 + 4 - 80 = 14 more. Starting from 0, the column never
    // shrinks.
    for (const FormControl &c : page.controls)
        if (c.kind == ControlKind::label)
            extra = std::max(extra, m.horizontalAdvance(q(c.text)) + 4 - px(c.cx));
    for (const FormControl &c : page.controls) {
        QWidget *w = nullptr;
        int height = py(c.cy);
        switch (c.kind) {
            case ControlKind::label: {
                auto *label = new QLabel(q(c.text));
                label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
                w = label;
                // A label is made as high as its edit field, so that its vertically centred text
                // lines up with the text typed beside it.
                height = edit_height;
                break;
            }
            case ControlKind::edit: {
                auto *edit = new QLineEdit;
                // The object name is the table field's name, by which a single edit field can be
                // found among the dialog's children.
                edit->setObjectName(q(c.field));
                w = edit;
                height = edit_height;
                break;
            }
            case ControlKind::button:
                w = plain_button(q(c.text));
                w->setObjectName(c.id == kOkButton ? "ok" : "cancel");
                height = std::max(py(c.cy), m.height() + 8);
                break;
        }
        add_control(c.id, w);
        // The widget was made without a parent; this puts it inside the dialog and makes the
        // dialog its owner, which deletes it.
        w->setParent(this);
        // Labels stay where they are and grow by extra, edit fields move by all of it, and buttons
        // by half, which keeps them in the same place relative to the middle of the widened page.
        // With extra at 14, edit fields move 14 pixels and buttons 7.
        const int shift = c.kind == ControlKind::label ? 0
                          : c.kind == ControlKind::edit ? extra
                                                        : extra / 2;
        const int width = px(c.cx) + (c.kind == ControlKind::label ? extra : 0);
        w->setGeometry(px(c.x) + shift, py(c.y), width, height);
        if (c.kind == ControlKind::edit) add_border(c.id, 1, 1);
    }
    // The page's own size is only the minimum. Edit fields and buttons can be taller than their
    // units say, so the dialog grows until each control has a margin at the right and bottom.
    int right = px(page.cx) + extra, bottom = py(page.cy);
    for (const auto &[id, w] : controls()) {
        right = std::max(right, w->geometry().right() + 8);
        bottom = std::max(bottom, w->geometry().bottom() + 8);
    }
    setFixedSize(right, bottom);
    // The page's position counts from the top left corner of the parent's window, or of the screen
    // when there is no parent.
    move(px(page.x) + (parent ? parent->window()->geometry().left() : 0),
         py(page.y) + (parent ? parent->window()->geometry().top() : 0));
}

// ---- search, filter, pack --------------------------------------------------------------

SearchDialog::SearchDialog(DialogFlow &flow, QWidget *parent) : FlowDialog(flow, parent) {
    setWindowTitle("Korvane Search");
    setObjectName("SearchDialog");
    const QFontMetrics m = fontMetrics();
    const int unit = std::max(1, m.averageCharWidth());
    // Widths counted in average characters and a row height taken from the font let the dialog
    // grow with the font. The buttons keep a fixed width in pixels.
    const int row = m.height() + 10, width = 44 * unit;
    auto *label = new QLabel("Search for:");
    auto *edit = new QLineEdit;
    edit->setObjectName("searchText");
    auto *ok = new QPushButton("&OK");
    auto *cancel = new QPushButton("&Cancel");
    ok->setObjectName("ok");
    label->setBuddy(edit);
    add_control(dlg127::label, label);
    add_control(dlg127::edit, edit);
    add_control(kIdOk, ok);
    add_control(kIdCancel, cancel);
    // The casts give the list one element type, without which the loop does not compile. The order
    // matters too: Qt appends each widget to the window's focus chain as it gets its parent, so
    // Tab goes from the edit field to OK and then Cancel.
    for (QWidget *w : {static_cast<QWidget *>(label), static_cast<QWidget *>(edit),
                       static_cast<QWidget *>(ok), static_cast<QWidget *>(cancel)})
        w->setParent(this);
    label->setGeometry(16, 14, 12 * unit, row - 6);
    edit->setGeometry(16 + 12 * unit, 12, width - 12 * unit, row - 4);
    // The two buttons are set from the right, 8 pixels apart, and end flush with the edit field.
    // With a unit of 7 the width is 308: OK starts at 124, Cancel at 228 and ends at 324, leaving
    // 16 pixels in a dialog 340 wide.
    ok->setGeometry(16 + width - 2 * 96 - 8, 20 + row, 96, row);
    cancel->setGeometry(16 + width - 96, 20 + row, 96, row);
    setFixedSize(32 + width, 32 + 2 * row);
    // Unlike on a form page, Enter in the edit field presses OK here.
    ok->setDefault(true);
    add_border(dlg127::edit, 1, 1);
}

FilterDialog::FilterDialog(DialogFlow &flow, QWidget *parent) : FlowDialog(flow, parent) {
    setWindowTitle("Korvane Filter");
    setObjectName("FilterDialog");
    const QFontMetrics m = fontMetrics();
    const int unit = std::max(1, m.averageCharWidth());
    const int row = m.height() + 10, width = 64 * unit;
    auto *label = new QLabel("Expression:");
    auto *edit = new QLineEdit;
    edit->setObjectName("filterText");
    auto *set = new QPushButton("&Set Filter");
    auto *remove = new QPushButton("&Remove Filter");
    set->setObjectName("setFilter");
    remove->setObjectName("removeFilter");
    label->setBuddy(edit);
    add_control(dlg201::label, label);
    add_control(dlg201::edit, edit);
    add_control(dlg201::set, set);
    add_control(dlg201::remove, remove);
    for (QWidget *w : {static_cast<QWidget *>(label), static_cast<QWidget *>(edit),
                       static_cast<QWidget *>(set), static_cast<QWidget *>(remove)})
        w->setParent(this);
    label->setGeometry(16, 12, width, row - 6);
    // The expression gets a row of its own under the label, over the full width, as it can be much
    // longer than a search text.
    edit->setGeometry(16, 12 + row, width, row - 4);
    set->setGeometry(16 + width - 2 * 120 - 8, 20 + 2 * row, 120, row);
    remove->setGeometry(16 + width - 120, 20 + 2 * row, 120, row);
    setFixedSize(32 + width, 32 + 3 * row);
    // Enter in the expression sets the filter; removing it takes a deliberate press of the other
    // button.
    set->setDefault(true);
    add_border(dlg201::edit, 1, 1);
}

PackDialog::PackDialog(DialogFlow &flow, QWidget *parent) : FlowDialog(flow, parent) {
    setWindowTitle("Korvane File Pack");
    setObjectName("PackDialog");
    const QFontMetrics m = fontMetrics();
    const int unit = std::max(1, m.averageCharWidth());
    const int row = m.height() + 10, width = 40 * unit;
    auto *label = new QLabel("Pack File:");
    // This label and the status label start without text. PackFlow::start fills in the name and
    // clears the status, and the status changes again once the table is locked and the pack
    // begins.
    auto *name = new QLabel;
    name->setObjectName("packName");
    auto *status = new QLabel;
    status->setObjectName("packStatus");
    auto *start = new QPushButton("&Start Pack");
    auto *cancel = new QPushButton("&Cancel");
    start->setObjectName("startPack");
    add_control(dlg158::label, label);
    add_control(dlg158::name, name);
    add_control(dlg158::status, status);
    add_control(dlg158::start, start);
    add_control(dlg158::cancel, cancel);
    for (QWidget *w : {static_cast<QWidget *>(label), static_cast<QWidget *>(name),
                       static_cast<QWidget *>(status), static_cast<QWidget *>(start),
                       static_cast<QWidget *>(cancel)})
        w->setParent(this);
    label->setGeometry(16, 12, 12 * unit, row - 6);
    name->setGeometry(16 + 12 * unit, 12, width - 12 * unit, row - 6);
    status->setGeometry(16, 12 + row, width, row - 6);
    start->setGeometry(16 + width - 2 * 110 - 8, 20 + 2 * row, 110, row);
    cancel->setGeometry(16 + width - 110, 20 + 2 * row, 110, row);
    setFixedSize(32 + width, 32 + 3 * row);
    // Enter starts the pack at once, without a further question unless the file is in use.
    start->setDefault(true);
    add_border(dlg158::name, 1, 1);
}

// ---- field edit ------------------------------------------------------------------------

FieldEditDialog::FieldEditDialog(DialogFlow &flow, QWidget *parent) : FlowDialog(flow, parent) {
    // Null for any other kind of flow; the dialog is then still built, from a default placement.
    const auto *edit_flow = dynamic_cast<FieldEditFlow *>(&flow);
    setWindowTitle(kFieldEditTitle);
    setObjectName("FieldEditDialog");
    // The selector holds the object name set just above, so the two must change together. It also
    // keeps the white background to this dialog instead of passing it to its child widgets.
    setStyleSheet("QDialog#FieldEditDialog { background: white; }");
    auto *menu = new QMenuBar(this);
    QAction *ok = menu->addAction("&Ok");
    QAction *cancel = menu->addAction("&Cancel");
    auto *edit = new QLineEdit;
    edit->setObjectName("fieldEdit");
    edit->setFrame(false);
    add_control(kFieldEditControl, edit);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setMenuBar(menu);
    layout->addWidget(edit);
    // Menu actions are not widgets and cannot go through add_control, so they report their clicks
    // to the flow themselves. The this-> is needed: a plain flow would mean the constructor's
    // parameter, which the lambda does not capture.
    connect(ok, &QAction::triggered, this,
            [this] { this->flow().notify(*this, kFieldEditOk, Notify::clicked); });
    connect(cancel, &QAction::triggered, this,
            [this] { this->flow().notify(*this, kFieldEditCancel, Notify::clicked); });

    // The flow supplies its part of the placement; the window's corner and the screen size are
    // known only on the Qt side and are filled in below. Without a parent or a screen, the flow's
    // values stand.
    PlacementInput in = edit_flow ? edit_flow->placement() : PlacementInput{};
    if (parent) {
        const QRect frame = parent->window()->frameGeometry();
        in.window_left = frame.left();
        in.window_top = frame.top();
    }
    // The parent's own screen is asked, since with several monitors it need not be the primary
    // one.
    const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        in.screen_width = screen->geometry().width();
        in.screen_height = screen->geometry().height();
    }
    const EditPlacement p = place_field_edit(in);
    // The placement may be lower than the menu bar and one line of text need in the current font,
    // so their size hints set the least height.
    setGeometry(p.x, p.y, p.width, std::max(p.height, menu->sizeHint().height() + edit->sizeHint().height()));
}

// ---- the table of widgets --------------------------------------------------------------

void add_form_dialogs() {
    // Needs a running QApplication, for the screen as well as the style. Without a screen the
    // defaults of ScreenMetrics remain. The two font measures are not set here, because
    // ProgramFormHost::screen fills them in at each call.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        ScreenMetrics &m = form_screen();
        m.screen_width = screen->geometry().width();
        m.screen_height = screen->geometry().height();
        const QStyle *style = QApplication::style();
        m.frame_width = m.frame_height = style->pixelMetric(QStyle::PM_DefaultFrameWidth);
        m.caption_height = style->pixelMetric(QStyle::PM_TitleBarHeight);
    }
    // A flow and its widget class are tied together only by this number, so it has to equal what
    // the flow's dialog_id returns. Each entry is a factory that builds a new dialog for the flow
    // it is given.
    add_dialog_widget(kFormPageDialog, [](DialogFlow &flow, QWidget *parent) {
        return std::make_unique<FormPageDialog>(flow, parent);
    });
    add_dialog_widget(dlg127::id, [](DialogFlow &flow, QWidget *parent) {
        return std::make_unique<SearchDialog>(flow, parent);
    });
    add_dialog_widget(dlg201::id, [](DialogFlow &flow, QWidget *parent) {
        return std::make_unique<FilterDialog>(flow, parent);
    });
    add_dialog_widget(dlg158::id, [](DialogFlow &flow, QWidget *parent) {
        return std::make_unique<PackDialog>(flow, parent);
    });
    add_dialog_widget(kFieldEditDialog, [](DialogFlow &flow, QWidget *parent) {
        return std::make_unique<FieldEditDialog>(flow, parent);
    });
}

}  // namespace kv::app::forms
