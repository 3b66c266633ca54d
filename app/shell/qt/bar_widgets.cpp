// Painting of the message bar (grey with light and dark edges) and the clock
// bar (white, centred text), both with a one-pixel border.
#include "shell/qt/bar_widgets.h"

#include <QPainter>

#include "core/app_state.h"
#include "core/status_bars.h"

namespace kv::app {

QFont bar_font() {
    QFont font;
    font.setStyleHint(QFont::SansSerif);
    font.setFamily(QFont(QString()).defaultFamily());
    font.setPointSize(8);
    return font;
}

MessageBarWidget::MessageBarWidget(QWidget *parent) : QWidget(parent) {
    setObjectName("MessageBar");
    bars().reset();  // the bar starts with a single blank
}

void MessageBarWidget::paintEvent(QPaintEvent *) {
    QPainter p(this);
    // The border is the window's own; the bar paints the area inside it.
    p.setPen(Qt::black);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    const QRect r = rect().adjusted(1, 1, -1, -1);
    const int cell = app().cell_width;
    p.fillRect(r, QColor(192, 192, 192));
    // A 3-pixel dark line along the bottom and up the right edge, a 2-pixel
    // white line along the top and down the left edge.
    p.fillRect(r.left(), r.bottom() - 2, r.width(), 3, QColor(128, 128, 128));
    p.fillRect(r.right() - 2, r.top(), 3, r.height(), QColor(128, 128, 128));
    p.fillRect(r.left(), r.top(), r.width() - 3, 2, Qt::white);
    p.fillRect(r.left(), r.top(), 2, r.height() - 3, Qt::white);
    p.setFont(bar_font());
    const QRect text(r.left() + cell, r.top() + 1, r.width() - 2 * cell, r.height() - 2);
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QString::fromStdString(bars().message()));
    bars().message_painted();
}

ClockBarWidget::ClockBarWidget(QWidget *parent) : QWidget(parent) {
    setObjectName("ClockBar");
}

void ClockBarWidget::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, Qt::white);
    p.setPen(Qt::black);
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.setFont(bar_font());
    p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine,
               QString::fromStdString(bars().clock_display()));
}

}  // namespace kv::app
