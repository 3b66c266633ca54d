// Layout of the two choice dialogs; their logic is in the flows.
#include "windows/qt/choice_dialogs.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

namespace kv::app {

// Builds the index choice and the view choice as fixed-size dialogs whose spacing follows the
// font. Each constructor makes its list and buttons, hands them to FlowDialog under the dlg109 or
// dlg230 number that ties them to the flow, then sets pixel positions by hand, without a Qt
// layout. add_choice_dialogs enters one maker per dialog number, and the makers pass the flow on
// to the constructors.
IndexChoiceDialog::IndexChoiceDialog(DialogFlow &flow, QWidget *parent)
    : FlowDialog(flow, parent) {
    setWindowTitle("Korvane Index Select");
    setObjectName("IndexChoiceDialog");
    const QFontMetrics m = fontMetrics();
    const int unit = std::max(1, m.averageCharWidth());
    auto *label = new QLabel("&Select Index:");
    list_ = new QListWidget;
    list_->setObjectName("indexList");
    auto *ok = new QPushButton("&OK");
    auto *none = new QPushButton("&No Index");
    // Alt+S on the label moves the focus to its buddy, the list.
    label->setBuddy(list_);
    add_control(dlg109::label, label);
    add_control(dlg109::list, list_);
    add_control(dlg109::ok, ok);
    add_control(dlg109::no_index, none);
    const int row = m.height() + 10;
    const int width = 60 * unit;
    label->setGeometry(16, 12, width, row - 6);
    list_->setGeometry(16, 12 + row, width, 8 * row);
    // The buttons end flush with the list: at a width of 420, OK runs from 236 to 332 and No Index
    // from 340 to 436, which is 16 + 420.
    ok->setGeometry(16 + width - 2 * 96 - 8, 20 + 9 * row, 96, row);
    none->setGeometry(16 + width - 96, 20 + 9 * row, 96, row);
    setFixedSize(32 + width, 32 + 10 * row);
    ok->setDefault(true);
    add_border(dlg109::list, 1, 1);
}

ViewChoiceDialog::ViewChoiceDialog(DialogFlow &flow, QWidget *parent) : FlowDialog(flow, parent) {
    setWindowTitle("Korvane Table Open");
    setObjectName("ViewChoiceDialog");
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
    const int row = m.height() + 10;
    const int width = 50 * unit;
    list_->setGeometry(16, 16, width, 8 * row);
    // Three equal buttons share the width less two gaps of 8: a width of 350 gives 111 each,
    // starting at 16, 135 and 254. The division drops the remainder, here one pixel at the right.
    const int button = (width - 16) / 3;
    select->setGeometry(16, 24 + 8 * row, button, row);
    raw->setGeometry(24 + button, 24 + 8 * row, button, row);
    cancel->setGeometry(32 + 2 * button, 24 + 8 * row, button, row);
    setFixedSize(32 + width, 40 + 9 * row);
    // Enter presses "&Select".
    select->setDefault(true);
    add_border(dlg230::list, 1, 1);
}

void add_choice_dialogs() {
    add_dialog_widget(dlg109::id, [](DialogFlow &flow, QWidget *parent) {
        return std::make_unique<IndexChoiceDialog>(flow, parent);
    });
    add_dialog_widget(dlg230::id, [](DialogFlow &flow, QWidget *parent) {
        return std::make_unique<ViewChoiceDialog>(flow, parent);
    });
}

}  // namespace kv::app
