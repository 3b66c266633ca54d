// Accessible interfaces of the data windows and the bars.
#include "windows/qt/data_view_accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWindow>
#include <map>
#include <utility>

#include "core/app_state.h"
#include "core/status_bars.h"
#include "windows/column_sort.h"
#include "windows/qt/data_window_widget.h"

namespace kv::app {

namespace {

// Presents the data view and the two bars to screen readers through Qt's accessibility interfaces.
// The factory, installed once, wraps a data view as a table whose cells are made on first request
// and then reused. A cell stores only its position and reads the view's visible table on each
// call, so it shows what is on the screen now, not what was there when it was made. Actions go
// back to the view's logic, and the announce functions report changes using the same child
// numbering as the table.
class DataViewAccessible;

// One cell of the table (row -1: the column headings).
// A cell's actions (press, set focus) make it the current cell, which Copy
// Cell and Paste act on.
// A heading cell's press action orders the window by its column, as a
// click on the heading does; its description tells the order shown.
class DataCellAccessible : public QAccessibleInterface,
                           public QAccessibleTableCellInterface,
                           public QAccessibleActionInterface {
  public:
    DataCellAccessible(DataView *view, int row, int column)
        : view_(view), row_(row), column_(column) {}

    // Checked on each call because a cell stays registered after the visible table shrinks. With 5
    // visible rows, rows -1 to 4 are valid.
    bool isValid() const override {
        if (!view_) return false;
        const DataWindow::VisibleTable &t = view_->visible_table();
        return column_ >= 0 && column_ < static_cast<int>(t.headings.size()) && row_ >= -1 &&
               row_ < static_cast<int>(t.cells.size());
    }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override {
        return view_ ? view_->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface *parent() const override {
        return view_ ? QAccessible::queryAccessibleInterface(view_.data()) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    // A row cell gives its text as both name and value and has no description; a heading's
    // description is empty unless the window is ordered by that column.
    QString text(QAccessible::Text t) const override {
        if (isValid() && row_ < 0 && t == QAccessible::Description) {
            const ColumnSort *sort = view_->logic().column_sort();
            if (!sort || sort->column != static_cast<size_t>(column_)) return {};
            return sort->descending ? "sorted descending" : "sorted ascending";
        }
        if (!isValid() || (t != QAccessible::Name && t != QAccessible::Value)) return {};
        const DataWindow::VisibleTable &table = view_->visible_table();
        const std::string &bytes = row_ < 0 ? table.headings[static_cast<size_t>(column_)]
                                            : table.cells[static_cast<size_t>(row_)]
                                                         [static_cast<size_t>(column_)];
        return view_->decoded(bytes);
    }
    void setText(QAccessible::Text, const QString &) override {}
    // Column positions are pixels before scrolling, and hscroll_pos counts character cells. With a
    // cell width of 8, col_x 200 and a scroll position of 10, the cell starts at 200 - 80 = 120 in
    // the view, which is then mapped to the screen.
    QRect rect() const override {
        if (!isValid()) return {};
        const WindowState *s = view_->logic().state();
        if (!s || static_cast<size_t>(column_) >= s->col_x.size()) return {};
        // A cell width of 0 would give every column an empty rectangle, so at least 1 is used.
        const int cell = std::max(1, app().cell_width);
        const int x = s->col_x[static_cast<size_t>(column_)] - s->hscroll_pos * cell;
        const int w = s->col_widths[static_cast<size_t>(column_)] * cell;
        // The heading band is one and a half times the font height: 24 pixels for a height of 16.
        const int band = static_cast<int>(app().font_height * 1.5);
        const int y = row_ < 0 ? 0 : s->rows[static_cast<size_t>(row_)].y;
        const int h = row_ < 0 ? band : app().font_height + app().external_leading;
        return QRect(view_->mapToGlobal(QPoint(x, y)), QSize(w, h));
    }
    QAccessible::Role role() const override {
        return row_ < 0 ? QAccessible::ColumnHeader : QAccessible::Cell;
    }
    // In an extended range many cells are selected, but only the one in the selected row and
    // current column is focused, and only while the view has the keyboard focus. Headings report
    // read-only alone.
    QAccessible::State state() const override {
        QAccessible::State st;
        if (row_ >= 0) {
            st.selectable = true;
            st.selected = isSelected();
            st.focusable = true;
            st.focused = view_ && view_->visible_table().selected == row_ && view_->hasFocus() &&
                         column_ == view_->visible_table().current_column;
        }
        st.readOnly = true;
        return st;
    }
    void *interface_cast(QAccessible::InterfaceType type) override {
        // The result is an untyped pointer, so each base must be cast explicitly; with several
        // base classes their addresses differ, and returning plain this would hand Qt the wrong
        // one.
        if (type == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface *>(this);
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        return nullptr;
    }

    // QAccessibleActionInterface
    // A row cell: press and set focus make it the current cell.  A heading:
    // press orders the window by its column.
    QStringList actionNames() const override {
        return row_ < 0 ? QStringList{pressAction()} : QStringList{pressAction(), setFocusAction()};
    }
    void doAction(const QString &name) override {
        // Checking against actionNames makes a set focus request on a heading do nothing, as
        // headings offer press alone.
        if (!isValid() || !actionNames().contains(name)) return;
        if (row_ < 0) {
            const WindowState *s = view_->logic().state();
            if (!s || static_cast<size_t>(column_) >= s->col_x.size()) return;
            const int cell = std::max(1, app().cell_width);
            // Passes the heading's left edge in view pixels, computed as in rect(), so the click
            // falls on this column also when the view is scrolled sideways.
            view_->logic().heading_click(s->col_x[static_cast<size_t>(column_)] -
                                         s->hscroll_pos * cell);
            return;
        }
        view_->logic().set_range_anchor(false);
        view_->logic().select_row(static_cast<size_t>(row_));
        view_->logic().set_current_column(static_cast<size_t>(column_));
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

    // QAccessibleTableCellInterface
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QList<QAccessibleInterface *> columnHeaderCells() const override;
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return column_; }
    int rowIndex() const override { return row_; }
    // Follows the range flags rather than the single selected row. A row past the end of the flags
    // counts as not selected, so an outdated cell can still be asked.
    bool isSelected() const override {
        if (row_ < 0 || !view_) return false;
        const DataWindow::VisibleTable &t = view_->visible_table();
        return row_ < static_cast<int>(t.in_range.size()) && t.in_range[static_cast<size_t>(row_)];
    }
    QAccessibleInterface *table() const override { return parent(); }

  private:
    // Becomes null when the view is destroyed, which is what the null tests in this class rely on.
    QPointer<DataView> view_;
    int row_, column_;
};

// The table itself. Visible rows are numbered from 0, and the headings form an extra row -1 that
// counts among the children but not in rowCount().
class DataViewAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
  public:
    explicit DataViewAccessible(DataView *view)
        : QAccessibleWidget(view, QAccessible::Table), view_(view) {}
    ~DataViewAccessible() override {
        // The cells were registered with Qt, which keeps them until they are deleted by id;
        // without this they would outlive their table.
        for (const auto &[at, id] : cells_) QAccessible::deleteAccessibleInterface(id);
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return view_->window()->windowTitle();
        return QAccessibleWidget::text(t);
    }
    // The added row is the headings: 3 columns and 5 visible rows make 18 children.
    int childCount() const override { return columnCount() * (rowCount() + 1); }
    QAccessibleInterface *child(int index) const override {
        const int columns = columnCount();
        // The test for no columns also protects the division below.
        if (columns == 0 || index < 0 || index >= childCount()) return nullptr;
        // Children run row by row from the headings. With 3 columns, indexes 0 to 2 are headings,
        // and index 7 gives row 7 / 3 - 1 = 1 and column 7 % 3 = 1.
        return cell(index / columns - 1, index % columns);
    }
    // The inverse of child(): row 1, column 1 of 3 columns gives (1 + 1) * 3 + 1 = 7. Only cells
    // already made are searched; anything else gives -1.
    int indexOfChild(const QAccessibleInterface *child) const override {
        for (const auto &[at, id] : cells_)
            if (QAccessible::accessibleInterface(id) == child)
                return (at.first + 1) * columnCount() + at.second;
        return -1;
    }
    void *interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // QAccessibleTableInterface
    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    QAccessibleInterface *cellAt(int row, int column) const override {
        // Row -1 is refused here, so headings are reached through child() or a cell's
        // columnHeaderCells().
        if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return nullptr;
        return cell(row, column);
    }
    int columnCount() const override { return static_cast<int>(table().headings.size()); }
    int rowCount() const override { return static_cast<int>(table().cells.size()); }
    QString columnDescription(int column) const override {
        const auto &headings = table().headings;
        return column >= 0 && column < static_cast<int>(headings.size())
                   ? view_->decoded(headings[static_cast<size_t>(column)])
                   : QString();
    }
    // Gives the record number from the table, not the position on the screen.
    QString rowDescription(int row) const override {
        const auto &records = table().records;
        return row >= 0 && row < static_cast<int>(records.size())
                   ? QString("Record %1").arg(records[static_cast<size_t>(row)])
                   : QString();
    }
    // The selected row, or every row of a Shift-extended range.
    int selectedCellCount() const override { return selectedRowCount() * columnCount(); }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return static_cast<int>(selectedRows().size()); }
    QList<QAccessibleInterface *> selectedCells() const override {
        QList<QAccessibleInterface *> out;
        for (const int row : selectedRows())
            for (int c = 0; c < columnCount(); ++c) out << cell(row, c);
        return out;
    }
    QList<int> selectedColumns() const override { return {}; }
    // Looks at visible rows only, so the part of a range scrolled out of view is not counted.
    QList<int> selectedRows() const override {
        QList<int> rows;
        for (int row = 0; row < rowCount(); ++row)
            if (isRowSelected(row)) rows << row;
        return rows;
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override {
        const auto &in_range = table().in_range;
        return row >= 0 && row < static_cast<int>(in_range.size()) &&
               in_range[static_cast<size_t>(row)];
    }
    // Goes through the view's logic, so the window's own selection moves, not just what is
    // reported here.
    bool selectRow(int row) override {
        if (row < 0 || row >= rowCount()) return false;
        view_->logic().select_row(static_cast<size_t>(row));
        return true;
    }
    // Selection works by whole rows, so requests for columns and for unselecting are refused.
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent *) override {}

  private:
    const DataWindow::VisibleTable &table() const { return view_->visible_table(); }
    // Makes the cell on the first request and returns the same interface afterwards;
    // indexOfChild() depends on this because it compares pointers. Entries are kept when the table
    // shrinks, and such cells then report themselves invalid.
    QAccessibleInterface *cell(int row, int column) const {
        auto it = cells_.find({row, column});
        if (it == cells_.end()) {
            auto *made = new DataCellAccessible(view_, row, column);
            it = cells_.emplace(std::make_pair(row, column),
                                QAccessible::registerAccessibleInterface(made))
                     .first;
        }
        return QAccessible::accessibleInterface(it->second);
    }

    DataView *view_;
    // Maps row and column to Qt's id, headings under row -1. Mutable because the const query
    // methods add cells as they are asked for.
    mutable std::map<std::pair<int, int>, QAccessible::Id> cells_;
};

QList<QAccessibleInterface *> DataCellAccessible::columnHeaderCells() const {
    if (row_ < 0 || !view_) return {};
    auto *table = QAccessible::queryAccessibleInterface(view_.data());
    // The first children are the headings, so the column number is also the heading's child index.
    QAccessibleInterface *header = table ? table->child(column_) : nullptr;
    return header ? QList<QAccessibleInterface *>{header} : QList<QAccessibleInterface *>{};
}

// The message bar and the clock bar: status bars whose name is their text.
class BarAccessible : public QAccessibleWidget {
  public:
    BarAccessible(QWidget *bar, bool clock)
        : QAccessibleWidget(bar, QAccessible::StatusBar), clock_(clock) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name || t == QAccessible::Value)
            return QString::fromStdString(clock_ ? bars().clock_display() : bars().message())
                .trimmed();
        if (t == QAccessible::Description)
            return clock_ ? QStringLiteral("Clock") : QStringLiteral("Message bar");
        return QAccessibleWidget::text(t);
    }

  private:
    // Chooses between the clock's text and the message text, which are read afresh on each query.
    bool clock_;
};

// The keys are full class names including the namespace, so renaming or moving one of these widget
// classes means changing its string here too. A null result leaves the object to Qt's other
// factories.
QAccessibleInterface *factory(const QString &key, QObject *object) {
    if (key == QLatin1String("kv::app::DataView"))
        if (auto *view = qobject_cast<DataView *>(object)) return new DataViewAccessible(view);
    if (key == QLatin1String("kv::app::MessageBarWidget"))
        return new BarAccessible(static_cast<QWidget *>(object), false);
    if (key == QLatin1String("kv::app::ClockBarWidget"))
        return new BarAccessible(static_cast<QWidget *>(object), true);
    return nullptr;
}

// Null when nobody listens; announce() tests it before each call.
AnnouncementObserver observer = nullptr;

// A negative child means the event concerns the object itself. The observer is told first, before
// the event goes to Qt.
void announce(QObject *object, QAccessible::Event type, int child) {
    if (observer) observer(object, type, child);
    QAccessibleEvent event(object, type);
    if (child >= 0) event.setChild(child);
    QAccessible::updateAccessibility(&event);
}

}  // namespace

void set_announcement_observer(AnnouncementObserver o) {
    observer = o;
}

void install_accessibility() {
    static bool installed = false;
    // Makes repeated calls harmless, so callers need not know whether the factory is already in
    // place.
    if (installed) return;
    installed = true;
    QAccessible::installFactory(&factory);
}

// Row is a position among the visible rows, not a record number. Nothing is announced for a table
// without columns, as it has no child to name.
void announce_row(DataView *view, int row) {
    QAccessibleInterface *table = QAccessible::queryAccessibleInterface(view);
    QAccessibleTableInterface *t = table ? table->tableInterface() : nullptr;
    if (!t || t->columnCount() == 0) return;
    // The current column may lie beyond the headings: column 5 of 4 is announced as 3, the last
    // one.
    const int column = std::min(static_cast<int>(view->logic().current_column()),
                                t->columnCount() - 1);
    // Must agree with child(): row 2, column 3 of 4 columns gives 3 * 4 + 3 = 15, and child(15)
    // leads back to row 2, column 3.
    const int index = (row + 1) * t->columnCount() + column;
    announce(view, QAccessible::Selection, index);
    // A focus event from a view without the keyboard focus would draw a screen reader away from
    // where the user is typing.
    if (view->hasFocus()) announce(view, QAccessible::Focus, index);
}

void announce_bar_text(QWidget *bar) {
    // A name change is the right event because a bar's accessible name is its text.
    if (bar) announce(bar, QAccessible::NameChanged, -1);
}

}  // namespace kv::app
