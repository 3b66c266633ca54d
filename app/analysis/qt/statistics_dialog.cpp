// Layout of the column statistics: the text box over the two buttons.
#include "analysis/qt/statistics_dialog.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace kv::app {

// Builds a read-only text box and two buttons, registers each with add_control under its dlg371
// identifier, and stacks the text over a right-aligned button row.
StatisticsDialog::StatisticsDialog(DialogFlow &flow, QWidget *parent) : FlowDialog(flow, parent) {
    setObjectName("StatisticsDialog");
    setWindowTitle("Column Statistics");
    auto *text = new QPlainTextEdit(this);
    text->setObjectName("statisticsText");
    text->setReadOnly(true);
    // Unwrapped lines, with the fixed-pitch font, keep columns of figures aligned.
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    add_control(dlg371::text, text);
    auto *copy = new QPushButton("&Copy", this);
    add_control(dlg371::copy, copy);
    auto *ok = new QPushButton("&OK", this);
    ok->setDefault(true);
    add_control(dlg371::ok, ok);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(copy);
    buttons->addWidget(ok);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addLayout(buttons);
    // Sized from the chosen font: an 8-pixel average width gives 880 pixels, while 12 would give
    // 1320 and is held to 1100.
    const QFontMetrics m(text->font());
    resize(std::min(m.averageCharWidth() * 110, 1100), m.height() * 20 + 80);
}

}  // namespace kv::app
