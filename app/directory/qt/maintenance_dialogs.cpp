// Layouts of the maintenance dialogs.  The widgets hold no logic: the flows
// fill, enable and read the controls by their ids.
#include "directory/qt/maintenance_dialogs.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "directory/delete_database.h"
#include "directory/import_table.h"

namespace kv::app {

// Builds the four maintenance dialogs, one for deleting a table and three for importing, and
// enters each in the table of dialog widgets under its id. Each constructor measures the dialog's
// font, creates the widgets, places them by running pixel offsets and hands those the flow works
// with to add_control under their control ids. Sizes are fixed at the end, so the offsets of a
// dialog must be changed together with its final width and height.
DeleteDatabaseDialog::DeleteDatabaseDialog(DialogFlow &flow, QWidget *parent)
    : FlowDialog(flow, parent) {
    setWindowTitle("Delete Database");
    setObjectName("DeleteDatabaseDialog");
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
    // The order here is the order on screen, and the count passed to group below must match the
    // number of entries.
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
    // Places one titled frame at x and a column of check boxes over it. Both calls use the same
    // top and height, so the two frames line up although the second holds only two boxes.
    auto group = [&](const char *title, const Item *items, int count, int x) {
        // The boxes are the dialog's own controls, placed over the group.
        auto *box = new QGroupBox(title, this);
        const int top = 14 + row;
        // Seven rows are one for the title and six for the longest column. With a row of 20 the
        // frame runs from 34 to 186, and the sixth box ends at 174.
        box->setGeometry(x, top, box_width, 12 + row * 7);
        int y = top + row;
        for (int i = 0; i < count; ++i) {
            auto *check = new QCheckBox(items[i].label);
            check->setObjectName(QString("box%1").arg(items[i].control));
            add_control(items[i].control, check);
            check->setGeometry(x + 12, y, box_width - 24, row);
            // The box must lie above the frame it is placed over, or the frame could cover it and
            // take its clicks.
            check->raise();
            y += row;
        }
        return box;
    };
    group("&Dictionary Entries", kDictionary, 6, margin);
    group("&Actual Files", kFiles, 2, margin + box_width + 16);

    // This repeats the frame's top and height from group and adds a gap of 12: with a row of 20,
    // 34 + 152 + 12 = 198. A change to the frame's height must be made here too.
    const int bottom = 14 + row + 12 + row * 7 + 12;
    auto *ok = new QPushButton("&OK", this);
    auto *cancel = new QPushButton("&Cancel", this);
    const int width = 2 * margin + 2 * box_width + 16;
    ok->setGeometry(width - margin - 2 * 100 - 8, bottom, 100, row + 4);
    cancel->setGeometry(width - margin - 100, bottom, 100, row + 4);
    // Cancel is the default here, unlike in the import dialogs, where the confirming button is, so
    // Enter does not lead straight to a deletion.
    cancel->setDefault(true);
    add_control(dlg199::ok, ok);
    add_control(dlg199::cancel, cancel);
    setFixedSize(width, bottom + row + 16);
}

namespace {

// The import dialogs unpack this by position into unit and row, so the order of the two fields
// matters.
struct Measures {
    int unit, row;
};

// A unit is the average character width, at least 1 so that no width collapses to zero; a row is
// the font height with 8 pixels of room for an edit's frame.
Measures measures(const QWidget *w) {
    const QFontMetrics m = w->fontMetrics();
    return {std::max(1, m.averageCharWidth()), m.height() + 8};
}

}  // namespace

// The file list stands on the left with the description and the buttons to its right; the name and
// the directory run above both. Each column's width is a number of average characters, so the
// layout grows with the font.
ImportTableDialog::ImportTableDialog(DialogFlow &flow, QWidget *parent)
    : FlowDialog(flow, parent) {
    setWindowTitle("Import Dbf");
    setObjectName("ImportTableDialog");
    const auto [unit, row] = measures(this);
    const int margin = 16, list_width = 22 * unit, edit_width = 50 * unit;
    auto *name_label = new QLabel("Import File &Name:", this);
    auto *name = new QLineEdit(this);
    name->setObjectName("importName");
    // The buddy makes the label's mnemonic, Alt+N, move the focus to the edit, as a label cannot
    // take it itself.
    name_label->setBuddy(name);
    auto *directory = new QLabel(this);
    directory->setObjectName("importDirectory");
    auto *files = new QListWidget(this);
    files->setObjectName("importFiles");
    auto *description_label = new QLabel("File &Description:", this);
    auto *description = new QLineEdit(this);
    description->setObjectName("importDescription");
    description_label->setBuddy(description);
    auto *ok = new QPushButton("&OK", this);
    ok->setObjectName("ok");
    auto *cancel = new QPushButton("&Cancel", this);
    ok->setDefault(true);

    int y = 12;
    name_label->setGeometry(margin, y, 20 * unit, row);
    name->setGeometry(margin + 20 * unit, y, 16 * unit, row);
    y += row + 6;
    directory->setGeometry(margin, y, list_width + edit_width, row);
    y += row + 4;
    files->setGeometry(margin, y, list_width, 8 * row);
    description_label->setGeometry(margin + list_width + 12, y, edit_width - 12, row);
    description->setGeometry(margin + list_width + 12, y + row, edit_width - 12, row);
    // Starting at 7 rows less 4 and being row + 4 high, the buttons end at y + 8 * row, level with
    // the bottom of the file list. The two are 100 wide with 8 between them.
    ok->setGeometry(margin + list_width + edit_width - 2 * 100 - 8, y + 7 * row - 4, 100,
                    row + 4);
    cancel->setGeometry(margin + list_width + edit_width - 100, y + 7 * row - 4, 100, row + 4);
    add_control(dlg189::name, name);
    add_control(dlg189::directory, directory);
    add_control(dlg189::files, files);
    add_control(dlg189::description, description);
    add_control(dlg189::ok, ok);
    add_control(dlg189::cancel, cancel);
    add_border(dlg189::name, 1, 1);
    add_border(dlg189::description, 1, 1);
    setFixedSize(2 * margin + list_width + edit_width, y + 8 * row + 16);
}

// One loop makes a caption and an edit for each line of the table. All six values are line edits,
// also those that are only shown, so the flow can treat them alike through their ids.
ImportFieldDialog::ImportFieldDialog(DialogFlow &flow, QWidget *parent)
    : FlowDialog(flow, parent) {
    setWindowTitle("Import Field Definition");
    setObjectName("ImportFieldDialog");
    const auto [unit, row] = measures(this);
    const int margin = 16, label_width = 20 * unit, value_width = 50 * unit;
    struct Line {
        const char *label;
        int control;
        int width;  // characters of the edit
    };
    static constexpr Line kLines[] = {
        {"Sequence:", dlg190::sequence, 5},   {"Field Name:", dlg190::name, 12},
        {"Type:", dlg190::type, 3},           {"Length:", dlg190::length, 6},
        {"Decimals:", dlg190::decimals, 5},   {"&Field Description:", dlg190::description, 50},
    };
    int y = 12;
    for (const Line &line : kLines) {
        auto *label = new QLabel(line.label, this);
        label->setGeometry(margin, y, label_width, row);
        auto *edit = new QLineEdit(this);
        edit->setObjectName(QString("field%1").arg(line.control));
        edit->setGeometry(margin + label_width, y, line.width * unit + 8, row);
        // This takes effect for the description alone, the one caption with a mnemonic.
        label->setBuddy(edit);
        add_control(line.control, edit);
        add_border(line.control, 1, 1);
        y += row + 4;
    }
    auto *ok = new QPushButton("&OK", this);
    ok->setObjectName("ok");
    auto *cancel = new QPushButton("&Cancel", this);
    ok->setDefault(true);
    // The 50 units in value_width match the widest edit, the description, and the 8 is the extra
    // room each edit gets. A wider line in the table needs a larger value_width.
    const int width = 2 * margin + label_width + value_width + 8;
    ok->setGeometry(width - margin - 2 * 100 - 8, y + 8, 100, row + 4);
    cancel->setGeometry(width - margin - 100, y + 8, 100, row + 4);
    add_control(dlg190::ok, ok);
    add_control(dlg190::cancel, cancel);
    setFixedSize(width, y + row + 28);
}

// Three columns: the index files to choose from, the names already added, and the buttons. Add
// carries the OK id and Quit the Cancel id of dialog 192.
ImportIndexDialog::ImportIndexDialog(DialogFlow &flow, QWidget *parent)
    : FlowDialog(flow, parent) {
    setWindowTitle("Select Import Ntx");
    setObjectName("ImportIndexDialog");
    const auto [unit, row] = measures(this);
    const int margin = 16, list_width = 22 * unit;
    auto *name_label = new QLabel("Import &Index:", this);
    auto *name = new QLineEdit(this);
    name->setObjectName("importName");
    name_label->setBuddy(name);
    auto *directory = new QLabel(this);
    directory->setObjectName("importDirectory");
    auto *files = new QListWidget(this);
    files->setObjectName("importFiles");
    auto *added_label = new QLabel("Indexes added:", this);
    auto *added = new QListWidget(this);
    added->setObjectName("importAdded");
    // The list of added indexes is only for reading, so the Tab key and clicks do not give it the
    // focus.
    added->setFocusPolicy(Qt::NoFocus);
    auto *add = new QPushButton("Add", this);
    add->setObjectName("add");
    auto *quit = new QPushButton("Quit", this);
    quit->setObjectName("quit");
    add->setDefault(true);

    int y = 12;
    name_label->setGeometry(margin, y, 16 * unit, row);
    name->setGeometry(margin + 16 * unit, y, 16 * unit, row);
    y += row + 6;
    directory->setGeometry(margin, y, 2 * list_width + 12, row);
    y += row + 4;
    files->setGeometry(margin, y, list_width, 8 * row);
    added_label->setGeometry(margin + list_width + 12, y, list_width, row);
    // The caption's row and these 7 rows together equal the 8 rows of the file list, so both lists
    // end at the same height.
    added->setGeometry(margin + list_width + 12, y + row, list_width, 7 * row);
    // The three margins are those at the left edge, before the buttons and at the right edge; 12
    // is the gap between the lists and 100 the button width.
    const int width = 3 * margin + 2 * list_width + 12 + 100;
    add->setGeometry(width - margin - 100, y, 100, row + 4);
    quit->setGeometry(width - margin - 100, y + row + 12, 100, row + 4);
    add_control(dlg192::name, name);
    add_control(dlg192::directory, directory);
    add_control(dlg192::files, files);
    add_control(dlg192::added, added);
    add_control(dlg192::add, add);
    add_control(dlg192::quit, quit);
    add_border(dlg192::name, 1, 1);
    setFixedSize(width, y + 8 * row + 16);
}

// Each entry pairs a dialog id with a function that makes a new widget for the flow it is given
// and passes its ownership to the caller. A layout added to these needs its own entry under the id
// its flow returns.
void add_maintenance_dialogs() {
    add_dialog_widget(dlg199::id, [](DialogFlow &flow, QWidget *parent) {
        return std::make_unique<DeleteDatabaseDialog>(flow, parent);
    });
    add_dialog_widget(dlg189::id, [](DialogFlow &flow, QWidget *parent) {
        return std::make_unique<ImportTableDialog>(flow, parent);
    });
    add_dialog_widget(dlg190::id, [](DialogFlow &flow, QWidget *parent) {
        return std::make_unique<ImportFieldDialog>(flow, parent);
    });
    add_dialog_widget(dlg192::id, [](DialogFlow &flow, QWidget *parent) {
        return std::make_unique<ImportIndexDialog>(flow, parent);
    });
}

}  // namespace kv::app
