// Layout of the code page choice: the list of code pages on the left, the
// preview on the right, the buttons below.
#include "directory/qt/code_page_dialog.h"

#include <QFontDatabase>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

namespace kv::app {

// Builds the fixed-size widget of dialog 140 and enters it in the table of dialog widgets. The
// constructor derives its sizes from the fonts, places the label, two lists and three buttons by
// hand, and hands each to add_control under its dlg140 id, which ties the widget to the flow's
// control numbers.
CodePageDialog::CodePageDialog(DialogFlow &flow, QWidget *parent) : FlowDialog(flow, parent) {
    setWindowTitle("Korvane Code Page");
    setObjectName("CodePageDialog");
    const QFontMetrics m = fontMetrics();
    const int unit = std::max(1, m.averageCharWidth());
    const int row = m.height() + 6;
    auto *label = new QLabel(this);
    label->setGeometry(16, 12, 100 * unit, row);
    add_control(dlg140::label, label);

    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The candidates are shown in a fixed-width font, so the list's 50 columns are measured in
    // that font and not in the dialog's.
    const int fixed_unit = std::max(1, QFontMetrics(fixed).averageCharWidth());
    candidates_ = new QListWidget(this);
    candidates_->setObjectName("candidates");
    candidates_->setFont(fixed);
    candidates_->setGeometry(16, 16 + row, 50 * fixed_unit, 14 * row);
    add_control(dlg140::candidates, candidates_);
    preview_ = new QListWidget(this);
    preview_->setObjectName("preview");
    preview_->setGeometry(24 + 50 * fixed_unit, 16 + row, 60 * unit, 14 * row);
    preview_->setFocusPolicy(Qt::NoFocus);
    add_control(dlg140::preview, preview_);

    // The 40 is a left margin of 16, a gap of 8 between the lists and a right margin of 16.
    const int width = 40 + 50 * fixed_unit + 60 * unit;
    const int y = 28 + 15 * row;
    struct Button {
        const char *text;
        int control;
    };
    static constexpr Button kButtons[] = {
        {"&Keep", dlg140::ok}, {"&Table's Own", dlg140::own}, {"Cancel", dlg140::cancel}};
    // Each button takes a step of 120: 112 wide and 8 of gap.
    int x = width - 3 * 120 - 16;
    for (const Button &b : kButtons) {
        auto *button = new QPushButton(b.text, this);
        button->setGeometry(x, y, 112, row + 4);
        if (b.control == dlg140::ok) button->setDefault(true);
        add_control(b.control, button);
        x += 120;
    }
    setFixedSize(width, y + row + 20);
}

void add_code_page_dialog() {
    add_dialog_widget(dlg140::id, [](DialogFlow &flow, QWidget *parent) {
        return std::make_unique<CodePageDialog>(flow, parent);
    });
}

}  // namespace kv::app
