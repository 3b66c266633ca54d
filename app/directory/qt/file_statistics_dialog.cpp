// Layout of the file statistics: right-aligned labels, the values beside
// them, OK below.
#include "directory/qt/file_statistics_dialog.h"

#include <QLabel>
#include <QPushButton>

namespace kv::app {

// Builds the fixed-size widget of dialog 126 and enters it in the table of dialog widgets. The
// constructor walks a table of lines, making a caption and an empty value label for each; the
// value goes to add_control under its dlg126 id, while the caption stays plain decoration.
FileStatisticsDialog::FileStatisticsDialog(DialogFlow &flow, QWidget *parent)
    : FlowDialog(flow, parent) {
    setWindowTitle("Korvane About File");
    setObjectName("FileStatisticsDialog");
    struct Line {
        const char *label;
        int control;
        int rows;  // lines of room for the value
    };
    // The order here is the order on screen. The rows add up to 10, so with a row of 20 pixels y
    // runs from 16 to 216.
    static constexpr Line kLines[] = {
        {"Path:", dlg126::path, 1},
        {"File Name:", dlg126::name, 1},
        {"Description:", dlg126::description, 2},
        {"Number of records:", dlg126::records, 1},
        {"Number of fields:", dlg126::fields, 1},
        {"Record Size:", dlg126::record_size, 1},
        {"Size in k bytes:", dlg126::size_k, 1},
        {"Code page:", dlg126::code_page, 2},
    };
    const QFontMetrics m = fontMetrics();
    const int unit = std::max(1, m.averageCharWidth());
    const int row = m.height() + 6;
    const int label_width = 20 * unit, value_width = 44 * unit;
    int y = 16;
    for (const Line &line : kLines) {
        auto *label = new QLabel(line.label, this);
        label->setAlignment(Qt::AlignRight | Qt::AlignTop);
        label->setGeometry(16, y, label_width, row);
        auto *value = new QLabel(this);
        value->setObjectName(QString("value%1").arg(line.control));
        value->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // Only values with room for two lines wrap; a wrapped one-line value would have its second
        // line cut off.
        value->setWordWrap(line.rows > 1);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setGeometry(24 + label_width, y, value_width, row * line.rows);
        add_control(line.control, value);
        y += row * line.rows;
    }
    auto *ok = new QPushButton("&OK", this);
    ok->setDefault(true);
    const int width = 40 + label_width + value_width;
    ok->setGeometry((width - 96) / 2, y + 12, 96, row + 4);
    add_control(dlg126::ok, ok);
    // The button ends at y + 16 + row, which leaves 16 pixels below it.
    setFixedSize(width, y + 28 + row + 4);
}

void add_file_statistics_dialog() {
    add_dialog_widget(dlg126::id, [](DialogFlow &flow, QWidget *parent) {
        return std::make_unique<FileStatisticsDialog>(flow, parent);
    });
}

}  // namespace kv::app
