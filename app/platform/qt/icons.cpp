// Icons painted at their sizes: a grid of table rows in three colours.
#include "platform/qt/icons.h"

#include <QPainter>

namespace kv::app {

namespace {

// Paints a small table picture straight into a pixmap, with margin, header, band and grid lines
// all worked out from the requested size, so each size held by an icon is drawn afresh rather than
// scaled. The two icons differ only in the header colour passed down.
QPixmap table_pixmap(int size, QColor head, QColor band) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    const int m = size / 8, w = size - 2 * m, rows = 4;
    // At size 32 the margin is 4, the table 24, its header 6 and each row 4.
    const int row = (w - w / 4) / rows;
    p.fillRect(m, m, w, w, Qt::white);
    p.fillRect(m, m, w, w / 4, head);
    p.fillRect(m, m + w / 4 + row, w, row, band);
    p.setPen(QPen(Qt::black, std::max(1, size / 32)));
    p.drawRect(m, m, w - 1, w - 1);
    for (int r = 1; r <= rows; ++r)
        p.drawLine(m, m + w / 4 + r * row, m + w - 1, m + w / 4 + r * row);
    p.drawLine(m + w / 3, m, m + w / 3, m + w - 1);
    return pixmap;
}

QIcon icon_of(QColor head, QColor band) {
    QIcon icon;
    for (int size : {16, 32, 48}) icon.addPixmap(table_pixmap(size, head, band));
    return icon;
}

}  // namespace

QPixmap korvane_pixmap(int size) {
    return table_pixmap(size, QColor(0, 0, 128), QColor(192, 192, 192));
}
QIcon korvane_icon() {
    return icon_of(QColor(0, 0, 128), QColor(192, 192, 192));
}
QIcon file_icon() {
    return icon_of(QColor(255, 0, 0), QColor(192, 192, 192));
}

}  // namespace kv::app
