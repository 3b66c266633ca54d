// Layouts of the maintenance dialogs.  The widgets hold no logic: the flows
// fill, enable and read the controls by their ids.
#include "dictionary/qt/maintenance_dialogs.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "dictionary/delete_database.h"

namespace kv::app {

DeleteDatabaseDialog::DeleteDatabaseDialog(DialogFlow &flow, QWidget *parent)
    : FlowDialog(flow, parent) {
    setWindowTitle("Delete Database");
    setObjectName("DeleteDatabaseDialog");
    // Widths follow the average character and heights the line height of the dialog's font, so the
    // layout grows with the font.
    const QFontMetrics m = fontMetrics();
    const int unit = std::max(1, m.averageCharWidth());
    const int row = m.height() + 8;
    const int box_width = 30 * unit, margin = 16;

    auto *hint = new QLabel("Check Items to be deleted.", this);
    hint->setGeometry(margin, 10, 2 * box_width + 16, row);

    struct Item {
        int control;
        const char *label;
    };
    static constexpr Item kDictionary[] = {
        {dlg199::directory_entry, "File Directory Entry"},
        {dlg199::field_structure, "Field Structure"},
        {dlg199::index_directory, "Index Directory"},
        {dlg199::relationships, "Relationships"},
        {dlg199::user_tables, "User Tables"},
        {dlg199::user_forms, "User Forms"},
    };
    static constexpr Item kFiles[] = {
        {dlg199::database_file, "Database File"},
        {dlg199::index_files, "Index File(s)"},
    };
    auto group = [&](const char *title, const Item *items, int count, int x) {
        auto *box = new QGroupBox(title, this);
        // The height leaves one row for the title. With a row of 24, six boxes give 12 + 24 * 7 =
        // 180.
        box->setGeometry(x, 14 + row, box_width, 12 + row * (count + 1));
        int y = row;
        for (int i = 0; i < count; ++i) {
            // The box is the parent, so the positions count from the group's corner, and the first
            // check box starts one row down, below the title.
            auto *check = new QCheckBox(items[i].label, box);
            check->setObjectName(QString("box%1").arg(items[i].control));
            check->setGeometry(12, y, box_width - 24, row);
            // Registers the check box under its control id, the handle by which the flow reaches
            // it.
            add_control(items[i].control, check);
            y += row;
        }
        return box;
    };
    group("&Dictionary Entries", kDictionary, 6, margin);
    group("&Actual Files", kFiles, 2, margin + box_width + 16);

    // Repeats the geometry of the taller group: top 14 + row, height 12 + row * 7, then a gap of
    // 12. With a row of 24 that is 230. The 7 stands for six items and the title, so another
    // dictionary item needs a change here too.
    const int bottom = 14 + row + 12 + row * 7 + 12;
    auto *ok = new QPushButton("&OK", this);
    auto *cancel = new QPushButton("&Cancel", this);
    const int width = 2 * margin + 2 * box_width + 16;
    ok->setGeometry(width - margin - 2 * 100 - 8, bottom, 100, row + 4);
    cancel->setGeometry(width - margin - 100, bottom, 100, row + 4);
    // Enter in the dialog leads to Cancel, so a deletion has to be chosen on purpose.
    cancel->setDefault(true);
    add_control(dlg199::ok, ok);
    add_control(dlg199::cancel, cancel);
    setFixedSize(width, bottom + row + 16);
}

void add_maintenance_dialogs() {
    // Registers a factory only; a dialog is built each time the factory is called with a flow.
    add_dialog_widget(dlg199::id, [](DialogFlow &flow, QWidget *parent) {
        return std::make_unique<DeleteDatabaseDialog>(flow, parent);
    });
}

}  // namespace kv::app
