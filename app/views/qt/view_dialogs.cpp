// Layout of the view and join dialogs.
#include "views/qt/view_dialogs.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include "platform/qt/flow_dialog.h"
#include "views/join_definition.h"
#include "views/view_definition.h"

namespace kv::app {

namespace {

// Builds the widgets of four dialogs and registers a factory for each under its dialog id. Each
// constructor takes the same path: it creates the controls, binds each to its numeric id with
// add_control, then places them in a grid that the dialog owns. No click or text handling is
// connected here; the flow passed to the constructor holds the logic and reaches the widgets
// through those ids. A control the flow uses therefore needs its add_control line, while the grid
// position can change freely. The helpers below keep object names, button behaviour and sizes
// uniform.
QString q(const std::string &text) {
    return QString::fromStdString(text);
}

// A list wide enough for `columns` average characters and `rows` lines.
QListWidget *make_list(QWidget *owner, const char *name, int columns, int rows) {
    // The list gets no parent here. It becomes a child of the dialog when the constructor adds it
    // to the dialog's grid, and is destroyed with the dialog from then on.
    auto *list = new QListWidget;
    list->setObjectName(name);
    // The metrics come from the owner because the list has no parent yet and so has not inherited
    // the dialog's font.
    const QFontMetrics m = owner->fontMetrics();
    // With an average character of 7 pixels and a font height of 15, 50 columns by 8 rows give a
    // minimum of 350 by 136 pixels: 50 * 7, and 8 * (15 + 2). The max keeps the width above zero
    // for a font that reports no average width.
    list->setMinimumSize(columns * std::max(1, m.averageCharWidth()), rows * (m.height() + 2));
    return list;
}

QPushButton *make_button(const char *text, const char *name) {
    auto *b = new QPushButton(text);
    b->setObjectName(name);
    // Qt makes push buttons inside a QDialog auto-default unless told otherwise, and Enter would
    // then press one of them. Turning it off here means a dialog has an Enter button only where
    // its constructor asks for one.
    b->setAutoDefault(false);
    return b;
}

QLineEdit *make_edit(const char *name) {
    auto *e = new QLineEdit;
    e->setObjectName(name);
    return e;
}

// The buddy link lets the letter marked with & in the label move the focus to the control, since a
// label cannot take typing itself. The control has to exist before its label is made.
QLabel *label_for(const char *text, QWidget *buddy) {
    auto *l = new QLabel(text);
    l->setBuddy(buddy);
    return l;
}

// The list of a table's views with Select, Add New and Cancel. Select and Add New both end the
// flow with 1, so the caller tells them apart by the flow's new_view().
class TableSelectDialog : public FlowDialog {
  public:
    TableSelectDialog(DialogFlow &flow, QWidget *parent) : FlowDialog(flow, parent) {
        setWindowTitle("Korvane Table Select");
        setObjectName("TableSelectDialog");
        auto *list = make_list(this, "viewList", 50, 8);
        auto *select = make_button("&Select", "select");
        auto *add = make_button("&Add New", "addNew");
        auto *cancel = make_button("&Cancel", "cancel");
        add_control(dlg213::list, list);
        add_control(dlg213::select, select);
        add_control(dlg213::add_new, add);
        add_control(dlg213::cancel, cancel);
        auto *grid = new QGridLayout(this);
        grid->setContentsMargins(16, 16, 16, 16);
        // The list spans all three columns, so the three buttons below it share its width.
        grid->addWidget(list, 0, 0, 1, 3);
        grid->addWidget(select, 1, 0);
        grid->addWidget(add, 1, 1);
        grid->addWidget(cancel, 1, 2);
        // Enter presses "&Select".
        select->setAutoDefault(true);
        // Needed besides the auto-default above: this makes Select the dialog's default from the
        // start, before any button has the focus.
        select->setDefault(true);
        add_border(dlg213::list, 1, 1);
    }
};

// The definition of one view: name, description, index, colour, three conditions and two small
// numbers. The same widget serves new and existing views; the flow fills it and disables the name
// where needed.
class TableDefDialog : public FlowDialog {
  public:
    TableDefDialog(DialogFlow &flow, QWidget *parent) : FlowDialog(flow, parent) {
        // The title depends on the table and view, which only the concrete flow knows. The pointer
        // form of the cast gives null for another kind of flow, and the title is then left alone.
        if (auto *f = dynamic_cast<TableDefFlow *>(&flow)) setWindowTitle(q(f->title()));
        setObjectName("TableDefDialog");
        auto *name = make_edit("name");
        auto *description = make_edit("description");
        // Index and colour are combo boxes, yet the flow drives them with the same list_add and
        // list_select calls it uses for real lists.
        auto *index = new QComboBox;
        index->setObjectName("index");
        auto *color = new QComboBox;
        color->setObjectName("color");
        auto *bof = make_edit("bof");
        auto *eof = make_edit("eof");
        auto *filter = make_edit("filter");
        auto *scope = make_edit("scope");
        auto *quick = make_edit("quick");
        auto *ok = make_button("OK", "ok");
        auto *cancel = make_button("Cancel", "cancel");
        add_control(dlg203::name, name);
        add_control(dlg203::description, description);
        add_control(dlg203::index, index);
        add_control(dlg203::color, color);
        add_control(dlg203::bof, bof);
        add_control(dlg203::eof, eof);
        add_control(dlg203::filter, filter);
        add_control(dlg203::scope, scope);
        add_control(dlg203::quick, quick);
        add_control(dlg203::ok, ok);
        add_control(dlg203::cancel, cancel);
        const int unit = std::max(1, fontMetrics().averageCharWidth());
        // Widths are in average characters: at 7 pixels each, the conditions get at least 392
        // pixels and the two number fields below at most 42. These are display sizes only; the
        // length limits are set by the flow in start().
        for (QLineEdit *e : {bof, eof, filter}) e->setMinimumWidth(56 * unit);
        scope->setMaximumWidth(6 * unit);
        quick->setMaximumWidth(6 * unit);
        auto *grid = new QGridLayout(this);
        grid->setContentsMargins(16, 16, 16, 16);
        int row = 0;
        // A label takes the current row and the control beside it advances the counter, so each
        // label must be placed before its control.
        grid->addWidget(label_for("&Name:", name), row, 0);
        grid->addWidget(name, row++, 1);
        grid->addWidget(label_for("&Description:", description), row, 0);
        grid->addWidget(description, row++, 1);
        grid->addWidget(label_for("&Index:", index), row, 0);
        grid->addWidget(index, row++, 1);
        grid->addWidget(label_for("&Colour:", color), row, 0);
        grid->addWidget(color, row++, 1);
        grid->addWidget(label_for("&BOF Expression:", bof), row, 0);
        grid->addWidget(bof, row++, 1);
        grid->addWidget(label_for("&EOF Expression:", eof), row, 0);
        grid->addWidget(eof, row++, 1);
        grid->addWidget(label_for("&Filter Expression:", filter), row, 0);
        grid->addWidget(filter, row++, 1);
        grid->addWidget(label_for("&Scope Index:", scope), row, 0);
        grid->addWidget(scope, row++, 1);
        grid->addWidget(label_for("&Quick Key Index:", quick), row, 0);
        grid->addWidget(quick, row++, 1);
        auto *buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(ok);
        buttons->addWidget(cancel);
        grid->addLayout(buttons, row, 0, 1, 2);
        // Enter presses nothing: no button is the default.
        for (int id : {dlg203::name, dlg203::description, dlg203::bof, dlg203::eof,
                       dlg203::filter, dlg203::scope, dlg203::quick})
            add_border(id, 1, 1);
    }
};

// The column layout of one view. The upper half picks a table field and edits one column, the
// lower list shows the columns already saved, and the flow moves data between the two.
class TableFieldsDialog : public FlowDialog {
  public:
    TableFieldsDialog(DialogFlow &flow, QWidget *parent) : FlowDialog(flow, parent) {
        if (auto *f = dynamic_cast<TableFieldsFlow *>(&flow)) setWindowTitle(q(f->title()));
        setObjectName("TableFieldsDialog");
        auto *fields = make_list(this, "fieldList", 60, 6);
        auto *select_field = make_button("&Select Field", "selectField");
        auto *sequence = make_edit("sequence");
        auto *heading = make_edit("heading");
        auto *field_kind = new QRadioButton("&Field");
        field_kind->setObjectName("fieldKind");
        auto *expression_kind = new QRadioButton("&Expression");
        expression_kind->setObjectName("expressionKind");
        // The group makes the two kinds exclusive, which lets the flow's save() read the Field
        // button alone and take everything else as an expression. Its parent is the dialog, so it
        // is freed with it.
        auto *kinds = new QButtonGroup(this);
        kinds->addButton(field_kind);
        kinds->addButton(expression_kind);
        auto *text = make_edit("text");
        auto *save = make_button("&Save", "save");
        auto *cancel = make_button("&Cancel", "cancel");
        auto *edit = make_button("&Edit", "edit");
        auto *remove = make_button("&Delete", "delete");
        auto *exit = make_button("E&xit", "exit");
        auto *layout = make_list(this, "layoutList", 60, 6);
        add_control(dlg216::fields, fields);
        add_control(dlg216::select_field, select_field);
        add_control(dlg216::sequence, sequence);
        add_control(dlg216::heading, heading);
        add_control(dlg216::field_kind, field_kind);
        add_control(dlg216::expression_kind, expression_kind);
        add_control(dlg216::text, text);
        add_control(dlg216::save, save);
        add_control(dlg216::cancel, cancel);
        add_control(dlg216::edit, edit);
        add_control(dlg216::remove, remove);
        add_control(dlg216::exit, exit);
        add_control(dlg216::layout, layout);
        const int unit = std::max(1, fontMetrics().averageCharWidth());
        sequence->setMaximumWidth(6 * unit);
        text->setMinimumWidth(50 * unit);
        auto *grid = new QGridLayout(this);
        grid->setContentsMargins(16, 16, 16, 16);
        int row = 0;
        grid->addWidget(fields, row++, 0, 1, 4);
        grid->addWidget(select_field, row++, 0);
        grid->addWidget(label_for("Se&quence:", sequence), row, 0);
        grid->addWidget(sequence, row++, 1);
        grid->addWidget(label_for("&Column Head:", heading), row, 0);
        grid->addWidget(heading, row++, 1, 1, 3);
        // Both kinds share one row, in columns 1 and 2; only the second advances the counter.
        grid->addWidget(field_kind, row, 1);
        grid->addWidget(expression_kind, row++, 2);
        grid->addWidget(label_for("&Field or Expr:", text), row, 0);
        grid->addWidget(text, row++, 1, 1, 3);
        auto *buttons = new QHBoxLayout;
        // The buttons sit in their own row layout, so five of them fit under a grid of four
        // columns without changing its column widths.
        for (QPushButton *b : {save, cancel, edit, remove, exit}) buttons->addWidget(b);
        grid->addLayout(buttons, row++, 0, 1, 4);
        grid->addWidget(label_for("Table &Layout", layout), row++, 0);
        grid->addWidget(layout, row++, 0, 1, 4);
        for (int id : {dlg216::fields, dlg216::layout, dlg216::sequence, dlg216::heading,
                       dlg216::text})
            add_border(id, 1, 1);
    }
};

// The join dialog: known relationships on top, then the file and field lists to build a new one
// from, and at the bottom the file, index and field picked so far.
class JoinDefDialog : public FlowDialog {
  public:
    JoinDefDialog(DialogFlow &flow, QWidget *parent) : FlowDialog(flow, parent) {
        if (auto *f = dynamic_cast<JoinDefFlow *>(&flow)) setWindowTitle(q(f->title()));
        setObjectName("JoinDefDialog");
        auto *joins = make_list(this, "joinList", 50, 5);
        auto *select = make_button("&Select", "select");
        auto *add = make_button("&Add", "add");
        auto *remove = make_button("&Delete", "delete");
        auto *cancel = make_button("&Cancel", "cancel");
        auto *files = make_list(this, "fileList", 70, 6);
        auto *pick_file = make_button("&Pick File", "pickFile");
        auto *fields = make_list(this, "fieldList", 70, 6);
        auto *field = make_button("&Field", "field");
        // The three results are labels, so the user can read but not type them. They are still
        // registered as controls, which lets the flow address them by id.
        auto *to_file = new QLabel;
        to_file->setObjectName("toFile");
        auto *index = new QLabel;
        index->setObjectName("index");
        auto *field_shown = new QLabel;
        field_shown->setObjectName("fieldShown");
        auto *ok = make_button("&Ok", "ok");
        auto *no = make_button("&No", "no");
        add_control(dlg232::joins, joins);
        add_control(dlg232::select, select);
        add_control(dlg232::add, add);
        add_control(dlg232::remove, remove);
        add_control(dlg232::cancel, cancel);
        add_control(dlg232::files, files);
        add_control(dlg232::pick_file, pick_file);
        add_control(dlg232::fields, fields);
        add_control(dlg232::field, field);
        add_control(dlg232::to_file, to_file);
        add_control(dlg232::index, index);
        add_control(dlg232::field_shown, field_shown);
        add_control(dlg232::ok, ok);
        add_control(dlg232::no, no);
        auto *grid = new QGridLayout(this);
        grid->setContentsMargins(16, 16, 16, 16);
        int row = 0;
        grid->addWidget(new QLabel("Relationships"), row++, 0, 1, 4);
        grid->addWidget(joins, row++, 0, 1, 4);
        auto *top = new QHBoxLayout;
        for (QPushButton *b : {select, add, remove, cancel}) top->addWidget(b);
        grid->addLayout(top, row++, 0, 1, 4);
        grid->addWidget(new QLabel("Korvane Files, Indices, and Index Expressions"), row++, 0, 1, 4);
        grid->addWidget(files, row++, 0, 1, 4);
        grid->addWidget(pick_file, row++, 0);
        grid->addWidget(new QLabel("Current Fields"), row++, 0, 1, 4);
        grid->addWidget(fields, row++, 0, 1, 4);
        grid->addWidget(field, row++, 0);
        // To File and Index share a row as two label and value pairs in columns 0 to 3, so the
        // counter moves only after the fourth widget.
        grid->addWidget(new QLabel("To File:"), row, 0);
        grid->addWidget(to_file, row, 1);
        grid->addWidget(new QLabel("Index:"), row, 2);
        grid->addWidget(index, row++, 3);
        grid->addWidget(new QLabel("Field:"), row, 0);
        grid->addWidget(field_shown, row++, 1);
        auto *bottom = new QHBoxLayout;
        bottom->addStretch();
        bottom->addWidget(ok);
        bottom->addWidget(no);
        grid->addLayout(bottom, row, 0, 1, 4);
        for (int id : {dlg232::joins, dlg232::files, dlg232::fields}) add_border(id, 1, 1);
    }
};

// Registers a factory for one dialog class. The class must have a constructor taking the flow and
// the parent, as the four above do. The lambda captures nothing, so each call builds a fresh
// dialog from its arguments alone.
template <class Dialog>
void add(int id) {
    add_dialog_widget(id, [](DialogFlow &flow, QWidget *parent) {
        return std::make_unique<Dialog>(flow, parent);
    });
}

}  // namespace

// Pairs each dialog id with its class. A new dialog in this group needs its own line here, with
// the id its flow uses.
void add_view_dialogs() {
    add<TableSelectDialog>(dlg213::id);
    add<TableDefDialog>(dlg203::id);
    add<TableFieldsDialog>(dlg216::id);
    add<JoinDefDialog>(dlg232::id);
}

}  // namespace kv::app
