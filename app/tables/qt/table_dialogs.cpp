// Layout of the table definition dialogs.  List lines carry tabs; a small
// delegate draws each part at its tab stop, given in dialog units (a
// quarter of the average character width).
#include "tables/qt/table_dialogs.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "tables/index_maintenance.h"
#include "tables/table_definition.h"

namespace kv::app {

namespace {

// Draws a list row in two passes: the style paints the empty row with its background and
// selection, then the tab-separated parts are written over it one by one. A part too wide for its
// column pushes the next one to the right instead of being overdrawn.
class TabStopDelegate : public QStyledItemDelegate {
  public:
    // stops holds the position after the first tab at index 0, after the second at index 1 and so
    // on; the part before the first tab always starts at the left margin.
    TabStopDelegate(std::vector<int> stops, QObject *parent)
        : QStyledItemDelegate(parent), stops_(std::move(stops)) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override {
        QStyleOptionViewItem o = option;
        initStyleOption(&o, index);
        const QStringList parts = o.text.split('\t');
        // Emptied before the style draws, or the whole line, tabs included, would appear beneath
        // the separate parts.
        o.text.clear();
        o.widget->style()->drawControl(QStyle::CE_ItemViewItem, &o, painter, o.widget);
        // At least 1, so that a font reporting a zero width still leaves a gap between parts.
        const int unit = std::max(1, o.fontMetrics.averageCharWidth());
        painter->save();
        // The parts are drawn by hand, so the colour change of a selected row has to be made by
        // hand too.
        painter->setPen(o.palette.color(o.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                          : QPalette::Text));
        int x = o.rect.left() + 4;
        for (int i = 0; i < parts.size(); ++i) {
            if (i > 0) {
                const size_t s = static_cast<size_t>(i - 1);
                // With 8 pixels to a character, stop 20 lies 20 * 8 / 4 = 40 pixels past the
                // margin. Multiplying first keeps the fraction: at 7 pixels it gives 35, where 7 /
                // 4 taken first would give 20. A part beyond the last stop gets 0 and simply
                // follows its predecessor.
                const int stop = o.rect.left() + 4 + (s < stops_.size() ? stops_[s] : 0) * unit / 4;
                // If the first part ended at pixel 64 and the stop is at 44, the next part starts
                // at 72, one character further on.
                x = std::max(x + unit, stop);
            }
            QRect r = o.rect;
            r.setLeft(x);
            painter->drawText(r, Qt::AlignVCenter | Qt::AlignLeft, parts[i]);
            // x now marks where this part ends, which the next round compares with its stop.
            x += o.fontMetrics.horizontalAdvance(parts[i]);
        }
        painter->restore();
    }

  private:
    std::vector<int> stops_;
};

// No button is pressed by Enter.
void no_default(QPushButton *button) {
    // Qt makes the push buttons of a QDialog auto-default, so one with the focus would answer
    // Enter; turning off the default flag alone would not prevent that.
    button->setAutoDefault(false);
    button->setDefault(false);
}

QPushButton *button(FlowDialog *d, int id, const char *text, const char *name) {
    auto *b = new QPushButton(text, d);
    b->setObjectName(name);
    no_default(b);
    // The id is what ties the widget to the flow, which knows controls by number and not by
    // pointer.
    d->add_control(id, b);
    return b;
}

QLineEdit *edit(FlowDialog *d, int id, const char *name, int characters) {
    auto *e = new QLineEdit(d);
    e->setObjectName(name);
    // Two characters are added for the frame and margins: 8 characters at 7 pixels ask for 70.
    // This sets a minimum width and does not limit the text.
    e->setMinimumWidth((characters + 2) * std::max(1, e->fontMetrics().averageCharWidth()));
    d->add_control(id, e);
    return e;
}

QListWidget *list(FlowDialog *d, int id, const char *name, std::vector<int> stops) {
    auto *l = new QListWidget(d);
    l->setObjectName(name);
    // The view does not take ownership of its delegate, so the list is made its parent and deletes
    // it.
    l->setItemDelegate(new TabStopDelegate(std::move(stops), l));
    d->add_control(id, l);
    return l;
}

}  // namespace

FileDefinitionDialog::FileDefinitionDialog(DialogFlow &flow, QWidget *parent)
    : FlowDialog(flow, parent) {
    setWindowTitle("File Definition");
    setObjectName("FileDefinitionDialog");
    auto *grid = new QGridLayout(this);
    grid->addWidget(new QLabel("File &Name:", this), 0, 0);
    QLineEdit *name = edit(this, dlg130::name, "fileName", dlg130::name_limit);
    grid->addWidget(name, 0, 1, Qt::AlignLeft);
    grid->addWidget(new QLabel("&Description:", this), 1, 0);
    grid->addWidget(edit(this, dlg130::description, "fileDescription", dlg130::description_limit),
                    1, 1);
    // Created without a parent; the grid takes it over in addLayout.
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(button(this, dlg130::ok, "&OK", "ok"));
    buttons->addWidget(button(this, dlg130::cancel, "&Cancel", "cancel"));
    grid->addLayout(buttons, 2, 0, 1, 2);
    // A label's & shortcut works only through its buddy. The label starting with "File" gets the
    // name field and any other label the description, so a further label in this dialog would need
    // a case of its own.
    for (QLabel *l : findChildren<QLabel *>()) l->setBuddy(l->text().startsWith("File") ? name
                                                  : control(dlg130::description));
}

FieldDefinitionDialog::FieldDefinitionDialog(DialogFlow &flow, QWidget *parent)
    : FlowDialog(flow, parent) {
    setObjectName("FieldDefinitionDialog");
    setWindowTitle("Field Definition");  // the flow names the table
    auto *outer = new QVBoxLayout(this);
    auto *grid = new QGridLayout;
    outer->addLayout(grid);
    grid->addWidget(new QLabel("Sequence:", this), 0, 0);
    grid->addWidget(edit(this, dlg135::sequence, "sequence", 3), 0, 1, Qt::AlignLeft);
    grid->addWidget(new QLabel("Field Name:", this), 1, 0);
    grid->addWidget(edit(this, dlg135::name, "fieldName", 10), 1, 1, Qt::AlignLeft);
    // The controls are the dialog's own children (add_control), so the
    // type buttons stand in a column under their caption.
    auto *type_layout = new QVBoxLayout;
    type_layout->addWidget(new QLabel("Type:", this));
    // The group makes the five types exclude one another; it handles no layout.
    auto *group = new QButtonGroup(this);
    // The order must match dlg135::type_buttons and type_letters, since one index reads all three;
    // a type added there needs a text here as well.
    static const char *const kTypeTexts[] = {"&Character", "&Numeric", "&Date", "&Logical",
                                             "&Memo"};
    for (size_t i = 0; i < std::size(dlg135::type_buttons); ++i) {
        auto *radio = new QRadioButton(kTypeTexts[i], this);
        // The object name ends in the type's letter: a letter N gives "typeN".
        radio->setObjectName(QString("type%1").arg(QChar(dlg135::type_letters[i])));
        group->addButton(radio);
        type_layout->addWidget(radio);
        add_control(dlg135::type_buttons[i], radio);
    }
    // The type column spans the four rows from sequence to decimals; the description in the fifth
    // row runs beneath it across two columns.
    grid->addLayout(type_layout, 0, 2, 4, 1);
    grid->addWidget(new QLabel("Length:", this), 2, 0);
    grid->addWidget(edit(this, dlg135::length, "length", 4), 2, 1, Qt::AlignLeft);
    grid->addWidget(new QLabel("Decimals:", this), 3, 0);
    grid->addWidget(edit(this, dlg135::decimals, "decimals", 2), 3, 1, Qt::AlignLeft);
    grid->addWidget(new QLabel("Description:", this), 4, 0);
    grid->addWidget(edit(this, dlg135::description, "fieldDescription", 48), 4, 1, 1, 2);
    auto *row = new QHBoxLayout;
    row->addWidget(button(this, dlg135::save, "&Save Field Definition", "save"));
    row->addWidget(button(this, dlg135::cancel, "&Cancel Field Definition", "cancelField"));
    row->addWidget(button(this, dlg135::exit, "E&XIT FIELD EDIT", "exit"));
    outer->addLayout(row);
    // Five stops serve six columns. The last, 116, is 29 average characters from the margin, and
    // what is left of the row belongs to the final part.
    QListWidget *fields = list(this, dlg135::list, "fieldList", {20, 68, 80, 100, 116});
    const int unit = std::max(1, fontMetrics().averageCharWidth());
    // Sized in characters and text lines, so the minimum grows with the font.
    fields->setMinimumSize(72 * unit, 10 * fontMetrics().height());
    outer->addWidget(fields);
    auto *list_buttons = new QHBoxLayout;
    list_buttons->addStretch();
    list_buttons->addWidget(button(this, dlg135::edit, "&Edit", "edit"));
    list_buttons->addWidget(button(this, dlg135::remove, "&Delete", "delete"));
    outer->addLayout(list_buttons);
}

IndexMaintenanceDialog::IndexMaintenanceDialog(DialogFlow &flow, QWidget *parent)
    : FlowDialog(flow, parent) {
    setObjectName("IndexMaintenanceDialog");
    setWindowTitle("Korvane Index Maintenance");
    const int unit = std::max(1, fontMetrics().averageCharWidth());
    auto *grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Indexes:", this), 0, 0);
    // The expression column stands clear of the longest name in any font.
    QListWidget *indexes = list(this, dlg163::list, "indexList", {48});
    // Stop 48 is 12 average characters, while a name with its blank takes 9; the rest allows for
    // wide capitals and letters.
    indexes->setMinimumSize(50 * unit, 6 * fontMetrics().height());
    grid->addWidget(indexes, 1, 0);
    auto *index_buttons = new QVBoxLayout;
    index_buttons->addWidget(button(this, dlg163::select, "&Select", "select"));
    index_buttons->addWidget(button(this, dlg163::add, "&Add", "add"));
    index_buttons->addWidget(button(this, dlg163::remove, "&Delete", "delete"));
    index_buttons->addStretch();
    grid->addLayout(index_buttons, 1, 1);
    grid->addWidget(new QLabel("Fields:", this), 2, 0);
    // The same stops as in the field definition dialog, because both lists are filled with
    // FieldDefinitionFlow::list_line; a change to that line's columns concerns both.
    QListWidget *fields = list(this, dlg163::fields, "fieldList", {20, 68, 80, 100, 116});
    fields->setMinimumSize(50 * unit, 6 * fontMetrics().height());
    fields->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->addWidget(fields, 3, 0);
    auto *hint_layout = new QVBoxLayout;
    hint_layout->addWidget(new QLabel("Use Character Functions", this));
    // Plain labels with no control id: they show forms to type into the expression and do nothing
    // when clicked.
    for (const char *hint : {"dtos(DateField)", "str(NumField, length, decimals)",
                             "substr(CharField, start, length)", "upper(CharField)"}) {
        auto *label = new QLabel(QString("   ") + hint, this);
        // Shown as the grey text of a disabled control, dark enough to read
        // on the dialog's grey.
        label->setStyleSheet("color: #505050;");
        hint_layout->addWidget(label);
    }
    hint_layout->addStretch();
    grid->addLayout(hint_layout, 3, 1);
    auto *entry = new QGridLayout;
    entry->addWidget(new QLabel("Index Name:", this), 0, 0);
    entry->addWidget(edit(this, dlg163::name, "indexName", dlg163::name_limit), 0, 1,
                     Qt::AlignLeft);
    entry->addWidget(new QLabel("Index Expression:", this), 1, 0);
    // The 40 is just the width on screen. The flow limits the text to expression_limit, 64
    // characters, so a longer expression scrolls in the field.
    entry->addWidget(edit(this, dlg163::expression, "indexExpression", 40), 1, 1);
    grid->addLayout(entry, 4, 0, 1, 2);
    auto *progress = new QLabel(this);
    progress->setObjectName("buildProgress");
    // A label is registered like a control so that the flow can set its text during a build. It
    // has a grid row to itself and is empty the rest of the time.
    add_control(dlg163::progress, progress);
    grid->addWidget(progress, 5, 0, 1, 2);
    auto *row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(button(this, dlg163::make, "&Make", "make"));
    // Cancel gives up the entry being typed and keeps the dialog open. Exit, which carries the id
    // kIdCancel, is the one that ends it.
    row->addWidget(button(this, dlg163::cancel, "&Cancel", "cancel"));
    row->addWidget(button(this, dlg163::exit, "E&xit", "exit"));
    grid->addLayout(row, 6, 0, 1, 2);
}

// Ties dialog numbers to widget classes, so that a flow can be run by number without knowing Qt.
// It has to run before the first of these dialogs is shown.
void add_table_dialogs() {
    add_dialog_widget(dlg130::id, [](DialogFlow &flow, QWidget *parent) {
        return std::make_unique<FileDefinitionDialog>(flow, parent);
    });
    add_dialog_widget(dlg135::id, [](DialogFlow &flow, QWidget *parent) {
        return std::make_unique<FieldDefinitionDialog>(flow, parent);
    });
    // The number is the one IndexMaintenanceFlow::dialog_id() returns; the two must agree for the
    // flow to get this layout.
    add_dialog_widget(dlg163::id, [](DialogFlow &flow, QWidget *parent) {
        return std::make_unique<IndexMaintenanceDialog>(flow, parent);
    });
}

}  // namespace kv::app
