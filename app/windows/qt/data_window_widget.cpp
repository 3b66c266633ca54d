// Data windows on Qt: the client area paints the logic's list of drawing
// operations into an image (so that inverting a band inverts exactly the
// pixels beneath it), and Qt's events become the logic's messages.
#include "windows/qt/data_window_widget.h"

#include "platform/ini_file.h"
#include "windows/window_places.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>
#include <algorithm>
#include <utility>

#include "kvengine.h"
#include "platform/qt/qt_platform.h"
#include "platform/qt/icons.h"
#include "core/app_state.h"
#include "core/open_table.h"
#include "core/menus.h"
#include "core/open_by_name.h"
#include "dictionary/layout.h"
#include "windows/qt/data_view_accessible.h"
#include "windows/window_menus.h"

namespace kv::app {

namespace {


// Red sits in the lowest byte, as in a Windows colour value: 0xFF8000 gives red 0, green 128, blue
// 255.
QColor color_of(Rgb c) {
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// A Windows pen line leaves its end point out.
QLine without_end(int x1, int y1, int x2, int y2) {
    // Moves the end one pixel back towards the start, because Qt paints both end points. A line
    // from x 0 to 10 covers 0 to 9, and one from 10 to 0 covers 10 to 1. A line whose ends
    // coincide stays one point, and slanting lines are passed on unchanged.
    auto step = [](int from, int to) { return to > from ? to - 1 : to < from ? to + 1 : to; };
    if (y1 == y2) return QLine(x1, y1, step(x1, x2), y2);
    if (x1 == x2) return QLine(x1, y1, x2, step(y1, y2));
    return QLine(x1, y1, x2, y2);
}

// A dictionary table may hold texts that an earlier version stored as UTF-8;
// they are recognised there (`stored_text`) and shown as typed.
void replay(const PaintList &list, QPainter &p, const TextCodec &codec, bool stored_text,
            QWidget &widget) {
    // Taken once from the painter, so the caller must set the font before replaying the list.
    const QFontMetrics metrics = p.fontMetrics();
    // The order of the list matters: later operations paint over earlier ones, and an inversion
    // works on whatever has been painted by then.
    for (const PaintOp &op : list.ops()) {
        const QRect r(op.rect.left, op.rect.top, op.rect.right - op.rect.left,
                      op.rect.bottom - op.rect.top);
        switch (op.kind) {
            case PaintOp::fill_op:
                p.fillRect(r, color_of(op.color));
                break;
            case PaintOp::box_op:
                p.fillRect(r, color_of(op.color));
                p.setPen(QPen(Qt::black, 1));
                p.setBrush(Qt::NoBrush);
                // A one-pixel pen draws the right and bottom edges one pixel outside the
                // rectangle's size. Taking one off keeps a box 10 pixels wide on pixels 0 to 9.
                p.drawRect(r.adjusted(0, 0, -1, -1));
                break;
            case PaintOp::line_op: {
                QPen pen(color_of(op.color), op.width);
                // Qt's default square cap would lengthen a wide line by half its width at both
                // ends.
                pen.setCapStyle(Qt::FlatCap);
                p.setPen(pen);
                p.drawLine(without_end(op.x1, op.y1, op.x2, op.y2));
                break;
            }
            case PaintOp::text_op: {
                const QString text = QString::fromStdString(
                    stored_text ? codec.decode_stored_text(op.text) : codec.decode(op.text));
                int x = op.x1;
                // For right-aligned text x1 is the right edge, so the start depends on the width
                // of the decoded text, not on the number of stored bytes.
                if (op.right_aligned) x -= metrics.horizontalAdvance(text);
                // y1 is either the baseline itself or the top of the text; in the second case the
                // font's ascent leads down to the baseline.
                const int baseline = op.baseline ? op.y1 : op.y1 + metrics.ascent();
                p.setPen(color_of(op.color));
                p.drawText(x, baseline, text);
                break;
            }
            case PaintOp::invert_op:
                // This mode flips the pixels already there and disregards the brush colour. The
                // normal mode has to come back afterwards, or every later operation would invert
                // as well.
                p.setCompositionMode(QPainter::RasterOp_NotDestination);
                p.fillRect(r, Qt::white);
                p.setCompositionMode(QPainter::CompositionMode_SourceOver);
                break;
            case PaintOp::title_op:
                if (auto *view = dynamic_cast<DataView *>(&widget))
                    view->set_title(op.text);  // with the table's code page
                else
                    widget.window()->setWindowTitle(QString::fromStdString(op.text));
                break;
        }
    }
}

// Translates Qt's slider action into the logic's scroll code. Both jumps to an end become
// thumb_position, for which scroll_action supplies the matching position.
ScrollCode code_of(int action) {
    switch (action) {
        case QAbstractSlider::SliderSingleStepSub:
            return ScrollCode::line_up;
        case QAbstractSlider::SliderSingleStepAdd:
            return ScrollCode::line_down;
        case QAbstractSlider::SliderPageStepSub:
            return ScrollCode::page_up;
        case QAbstractSlider::SliderPageStepAdd:
            return ScrollCode::page_down;
        case QAbstractSlider::SliderMove:
            return ScrollCode::thumb_track;
        case QAbstractSlider::SliderToMinimum:
        case QAbstractSlider::SliderToMaximum:
            return ScrollCode::thumb_position;
        default:
            return ScrollCode::other;
    }
}

}  // namespace

// ---- the client area ---------------------------------------------------------------

DataView::DataView(WindowId id, WindowId owner, QWidget *parent, DataWindowFrame *frame)
    : QWidget(parent), frame_(frame) {
    setObjectName("DataView");
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);  // the cursor tells a heading border under it
    // Qt no longer clears the background, so paintEvent has to cover every pixel that the bars
    // leave free, including the corner between them.
    setAttribute(Qt::WA_OpaquePaintEvent);
    vbar_ = new QScrollBar(Qt::Vertical, this);
    hbar_ = new QScrollBar(Qt::Horizontal, this);
    vbar_->setObjectName("verticalBar");
    hbar_->setObjectName("horizontalBar");
    for (QScrollBar *bar : {vbar_, hbar_}) {
        // With an empty range there is nothing to scroll until the logic sets one through
        // set_scroll_range.
        bar->setRange(0, 0);
        // Keyboard focus stays on the view, so that the arrow and page keys reach keyPressEvent
        // and not a bar.
        bar->setFocusPolicy(Qt::NoFocus);
    }
    // Qt sends this signal after moving sliderPosition but before taking it over as the value,
    // which lets scroll_action put the logic's own position in its place.
    connect(vbar_, &QAbstractSlider::actionTriggered, this,
            [this](int action) { scroll_action(ScrollBar::vertical, action); });
    connect(hbar_, &QAbstractSlider::actionTriggered, this,
            [this](int action) { scroll_action(ScrollBar::horizontal, action); });
    connect(vbar_, &QAbstractSlider::sliderPressed, this, [this] { window_->non_client_click(); });
    connect(hbar_, &QAbstractSlider::sliderPressed, this, [this] { window_->non_client_click(); });
    // The rows move at the end of a drag: scroll_action passes on no position while the thumb is
    // held, so the release delivers the final one.
    connect(vbar_, &QAbstractSlider::sliderReleased, this,
            [this] { window_->vscroll(ScrollCode::thumb_position, vbar_->sliderPosition()); });
    connect(hbar_, &QAbstractSlider::sliderReleased, this,
            [this] { window_->hscroll(ScrollCode::thumb_position, hbar_->sliderPosition()); });
    // Created last because the logic receives this view as its host, and the host's methods use
    // both bars. Without a frame the view is the directory inside the main window, which the last
    // argument tells the logic.
    window_ = std::make_unique<DataWindow>(id, owner, *this, frame == nullptr);
}

DataView::~DataView() {
    // The logic hears of the destruction only if it has not closed already. It is still alive
    // here, since members are destroyed after this body.
    if (!window_->closed()) window_->destroyed();
}

void DataView::set_main_command(std::function<void(int)> command) {
    main_command_ = std::move(command);
}

// Runs for each action on a bar: settles the code and the position, hands them to the logic, then
// sets the thumb to the position in the logic's state.
void DataView::scroll_action(ScrollBar bar, int action) {
    window_->non_client_click();
    ScrollCode code = code_of(action);
    QScrollBar *qbar = bar == ScrollBar::vertical ? vbar_ : hbar_;
    int position = qbar->sliderPosition();
    if (action == QAbstractSlider::SliderToMinimum) position = 0;
    if (action == QAbstractSlider::SliderToMaximum) position = qbar->maximum();
    if (code == ScrollCode::thumb_track && qbar->isSliderDown()) {
        // Dragging: the thumb follows the mouse; the rows follow on release.
        if (bar == ScrollBar::vertical) window_->vscroll(ScrollCode::thumb_track);
        return;
    }
    // A move without the thumb held down has no release to follow it, so it counts as a finished
    // move and scrolls at once.
    if (code == ScrollCode::thumb_track) code = ScrollCode::thumb_position;
    if (bar == ScrollBar::vertical)
        window_->vscroll(code, position);
    else
        window_->hscroll(code, position);
    announce_selection();
    // The bar shows the position the window chose, not the one Qt stepped to.
    if (const WindowState *s = window_->state())
        qbar->setSliderPosition(bar == ScrollBar::vertical ? s->vscroll_pos : s->hscroll_pos);
}

// Builds the text codec on first use and again whenever the application's code page generation has
// changed. The reference is good until the next rebuild, so callers should fetch it anew and not
// store it.
const TextCodec &DataView::codec() {
    // A code page chosen for the table since is read from the next paint on.
    if (!codec_ || codec_generation_ != app().codepage_generation) {
        codec_generation_ = app().codepage_generation;
        // A view without a window state falls back to the directory table's name.
        std::string table = kDirectoryTable;
        if (const WindowState *s = window_->state()) table = trim_right(s->win_table_name);
        dict::Table which;
        // Set together with the codec, so dictionary_ is valid only after codec() has run;
        // paintEvent relies on that order.
        dictionary_ = dict::table_by_name(table, which);
        codec_ = std::make_unique<TextCodec>(table_codepage(table));
    }
    return *codec_;
}

void DataView::layout_bars() {
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // Each bar stops short of the other. In a view of 400 by 300 with bars 16 wide, the vertical
    // bar is at x 384 with height 284 and the horizontal one at y 284 with width 384, which leaves
    // a square of 16 in the corner for paintEvent.
    vbar_->setGeometry(width() - extent, 0, extent, std::max(0, height() - extent));
    hbar_->setGeometry(0, height() - extent, std::max(0, width() - extent), extent);
}

int DataView::client_width() {
    return std::max(0, width() - vbar_->width());
}

int DataView::client_height() {
    const int h = std::max(0, height() - hbar_->height());
    // A view without a frame reports the application's menu height on top of its own. This is the
    // figure given to the logic; painting and hit tests in this class use the plain height.
    return frame_ ? h : h + app().menu_height;
}

void DataView::set_scroll_range(ScrollBar bar, int maximum) {
    QScrollBar *b = bar == ScrollBar::vertical ? vbar_ : hbar_;
    // With signals blocked, nothing connected to the bar can take the logic's own change for the
    // user's. Qt still redraws the bar.
    const QSignalBlocker block(b);
    b->setRange(0, std::max(0, maximum));
    if (const WindowState *s = window_->state())
        b->setPageStep(std::max(1, bar == ScrollBar::vertical ? int(s->page_rows) : 8));
}

void DataView::set_scroll_pos(ScrollBar bar, int position) {
    QScrollBar *b = bar == ScrollBar::vertical ? vbar_ : hbar_;
    const QSignalBlocker block(b);
    // Qt clamps the value to the current range, so a new range must be set before a position that
    // lies beyond the old one: with a range up to 50, position 60 ends up as 50.
    b->setValue(position);
}

// Only asks for a repaint, which Qt does later and may merge with others. The method named update
// below paints before it returns.
void DataView::invalidate() {
    QWidget::update();
}
void DataView::update() {
    QWidget::repaint();
}
// This and the two scroll methods ignore how far or where: the whole view is painted again from
// the logic's current state, so no pixels are moved or inverted on the screen.
void DataView::invert_band(int, int) {
    QWidget::update();
}
void DataView::scroll_vertically(int, int) {
    QWidget::update();
}
void DataView::scroll_horizontally(int) {
    QWidget::update();
}

void DataView::set_title(const std::string &title) {
    // A table's window names the code page its text is read in when that
    // is not the configured one (the header names another, or one was chosen).
    const WindowState *s = window_->state();
    // The order of the tests matters. codec() comes last, so that a window without a state does
    // not build and keep a codec for the directory's name.
    const bool table_window = frame_ && s && s->window_kind == kDataWindow &&
                              codec().codepage() != app().codepage;
    const QString text =
        QString::fromStdString(table_window ? title + "  [" + codec().codepage() + "]" : title);
    // Painting can replay a title operation each time, so the window title is touched only when
    // the text differs.
    if (window()->windowTitle() != text) window()->setWindowTitle(text);
}

void DataView::enable_menu_item(int command, bool enabled) {
    if (!frame_) return;
    // Commands that are not in this window's menu have no action and are passed over.
    if (QAction *a = frame_->command_action(command)) a->setEnabled(enabled);
}

void DataView::destroy() {
    if (!frame_) return;
    // The place must be kept before hiding, because keep_place ignores a window that is not
    // visible.
    frame_->keep_place();
    frame_->hide();
    // Deletion waits for the event loop: the frame holds the view and the view holds the logic,
    // whose code may be what is calling here.
    frame_->deleteLater();
}

void DataView::check_menu_item(int command, bool checked) {
    if (!frame_) return;
    if (QAction *a = frame_->command_action(command)) {
        // Qt shows a check mark only on a checkable action, so the item becomes one the first time
        // it is checked or unchecked.
        a->setCheckable(true);
        a->setChecked(checked);
    }
}

// Keeps a copy of the visible rows and asks the logic again only after table_stale_ was set by a
// paint, an input or a finished column drag. The reference shows new contents after such a
// refresh.
const DataWindow::VisibleTable &DataView::visible_table() {
    if (table_stale_) {
        table_ = window_->visible_table();
        table_stale_ = false;
    }
    return table_;
}

int DataView::selected_visible_row() {
    const WindowState *s = window_->state();
    if (!s) return -1;
    // Looks no further than the rows on the page, and at one row at least: with page_rows 20 and
    // 25 rows held, only the first 20 count.
    const size_t page = std::min(s->rows.size(), static_cast<size_t>(std::max<int>(s->page_rows, 1)));
    for (size_t i = 0; i < page; ++i)
        if (s->rows[i].selected && s->rows[i].record > 0) return static_cast<int>(i);
    // Stands for no state as well as for no selected row with a record on the page.
    return -1;
}

// Called after input to tell assistive technology about a changed selection. It compares the
// record and the column, not the row index, so scrolling that leaves the same record selected
// announces nothing new.
void DataView::announce_selection() {
    table_stale_ = true;
    const WindowState *s = window_->state();
    const int row = selected_visible_row();
    const int32_t record = s && row >= 0 ? s->rows[static_cast<size_t>(row)].record : 0;
    const int column = static_cast<int>(window_->current_column());
    if (record == announced_record_ && column == announced_column_) return;
    // Remembered even when no row is selected. The record is then 0, so selecting record 7, losing
    // the selection and selecting 7 again announces it twice.
    announced_record_ = record;
    announced_column_ = column;
    if (row < 0) return;
    announce_row(this, row);
}

void DataView::paintEvent(QPaintEvent *) {
    table_stale_ = true;
    // At least one pixel each way, since a painter cannot work on an empty image.
    QImage image(std::max(1, client_width()), std::max(1, height() - hbar_->height()),
                 QImage::Format_RGB32);
    image.fill(color_of(kLightGray));
    PaintList list;
    window_->paint(list);
    {
        // The inner block ends this painter before the image is drawn on the widget.
        QPainter p(&image);
        p.setFont(font());
        // Must precede the use of dictionary_ in the next call, because codec() is what sets it.
        const TextCodec &text = codec();
        replay(list, p, text, dictionary_, *this);
    }
    QPainter out(this);
    out.drawImage(0, 0, image);
    const int extent = vbar_->width();
    // Fills the square between the two bars, which neither the image nor a bar covers.
    out.fillRect(width() - extent, height() - hbar_->height(), extent, hbar_->height(),
                 palette().window());
}

void DataView::resizeEvent(QResizeEvent *) {
    // The bars come first, because client_width and client_height are worked out from their sizes
    // and the logic may ask for them in size().
    layout_bars();
    window_->size();
}

void DataView::keyPressEvent(QKeyEvent *event) {
    // The key is handled in a method of its own because it returns from many places; the selection
    // is compared afterwards whichever way it left.
    handle_key(event);
    announce_selection();
}

void DataView::handle_key(QKeyEvent *event) {
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_Up:
        case Qt::Key_Down:
            // Shift extends the selection to a range of rows.
            window_->set_range_anchor(event->modifiers() & Qt::ShiftModifier);
            break;
        default:
            break;
    }
    switch (event->key()) {
        case Qt::Key_PageUp:
            window_->key_down(NavigationKey::page_up, ctrl);
            return;
        case Qt::Key_PageDown:
            window_->key_down(NavigationKey::page_down, ctrl);
            return;
        case Qt::Key_Home:
            window_->key_down(NavigationKey::home, ctrl);
            return;
        case Qt::Key_End:
            window_->key_down(NavigationKey::end, ctrl);
            return;
        case Qt::Key_Left:
            window_->key_down(NavigationKey::left, ctrl);
            return;
        case Qt::Key_Right:
            window_->key_down(NavigationKey::right, ctrl);
            return;
        case Qt::Key_Up:
            window_->key_down(NavigationKey::up, ctrl);
            return;
        case Qt::Key_Down:
            window_->key_down(NavigationKey::down, ctrl);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // The directory view has a main command and lets the main window open the entry; other
            // views leave Enter to the logic.
            if (main_command_)
                main_command_(cmd::open);
            else
                window_->enter_key();
            return;
        case Qt::Key_Backspace:
            // Passed on here because the loop for typed text below skips control characters.
            window_->character('\b');
            return;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            // Tab and Shift+Tab move the current cell along the row.
            window_->move_current_column(
                event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier) ? -1
                                                                                           : 1);
            return;
        default:
            break;
    }
    const QString text = event->text();
    if (text.isEmpty() || ctrl) {
        // The base class ignores the event, so Qt offers it to the parent. That is how a key
        // without text, such as F1, reaches the frame's keyPressEvent.
        QWidget::keyPressEvent(event);
        return;
    }
    for (const QChar ch : text) {
        if (ch.unicode() < 0x20) continue;
        const std::string bytes = codec().encode(QString(ch).toStdString());
        // Only characters that take a single byte in the table's code page go to the logic. The
        // cast keeps bytes from 0x80 up positive: é in Windows-1252 arrives as 233, not as -23.
        if (bytes.size() == 1) window_->character(static_cast<unsigned char>(bytes[0]));
    }
}

void DataView::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return;
    const QPoint at = event->position().toPoint();
    // A click that the logic uses for help goes no further, so it neither selects a row nor starts
    // a column drag.
    if (frame_ && window_->help_click()) return;
    // A press on a heading border starts dragging it: the column's width
    // follows the mouse.
    if (at.y() < window_->heading_band()) {
        const int border = window_->column_border_at(at.x());
        if (const WindowState *s = window_->state(); border >= 0 && s) {
            const int cell = std::max(1, app().cell_width);
            // Works out the column's left edge in pixels from the scroll position and the widths
            // before it, all counted in cells. With cells of 8, a scroll position of 5 and a first
            // column 10 wide, column 1 starts at -40 + 80 = 40.
            int left = -s->hscroll_pos * cell;
            for (int c = 0; c < border; ++c) left += s->col_widths[static_cast<size_t>(c)] * cell;
            // A value of 0 or more marks a drag in progress, which mouseMoveEvent and
            // mouseReleaseEvent test. Returning here keeps the press from also counting as a click
            // on the heading.
            drag_column_ = border;
            drag_left_ = left;
            return;
        }
    }
    if (at.x() < client_width()) {
        // As with the keys, the anchor must be settled before the click moves the selection.
        window_->set_range_anchor(event->modifiers() & Qt::ShiftModifier);
        window_->left_click(at.x(), at.y());
    }
    announce_selection();
}

void DataView::mouseMoveEvent(QMouseEvent *event) {
    const QPoint at = event->position().toPoint();
    if (drag_column_ >= 0) {
        const int cell = std::max(1, app().cell_width);
        // Half a cell is added to round to the nearest whole width: with cells of 8, a left edge
        // at 40 and the mouse at 125, (85 + 4) / 8 gives 11.
        window_->resize_column(static_cast<size_t>(drag_column_),
                               (at.x() - drag_left_ + cell / 2) / cell);
        return;
    }
    const bool on_border = at.y() < window_->heading_band() && window_->column_border_at(at.x()) >= 0;
    if (on_border)
        setCursor(Qt::SplitHCursor);
    else
        unsetCursor();
}

void DataView::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || drag_column_ < 0) return;
    // Ends the drag before the logic is called, so a move arriving from then on no longer resizes
    // the column.
    const int column = std::exchange(drag_column_, -1);
    window_->keep_column_width(static_cast<size_t>(column));
    // The new width may change what the logic reports as visible, so the copy for accessibility is
    // fetched again.
    table_stale_ = true;
    unsetCursor();
}

void DataView::mouseDoubleClickEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return;
    // Two quick clicks on a heading are two clicks: ascending, then descending.
    if (frame_ && event->position().toPoint().y() < window_->heading_band()) {
        // Qt delivers the second press of a quick pair as a double click only, so it is passed on
        // as a press by hand.
        mousePressEvent(event);
        return;
    }
    if (main_command_) {
        main_command_(cmd::open);
        return;
    }
    const QPoint at = event->position().toPoint();
    window_->double_click(at.x(), at.y());
}

void DataView::wheelEvent(QWheelEvent *event) {
    // A notch of the wheel is a line of the vertical scroll bar.
    const int notches = event->angleDelta().y() / 120;
    for (int i = 0; i < std::abs(notches); ++i)
        window_->vscroll(notches > 0 ? ScrollCode::line_up : ScrollCode::line_down);
    event->accept();
    announce_selection();
}

void DataView::focusInEvent(QFocusEvent *event) {
    QWidget::focusInEvent(event);
    // Qt tells of no click on the caption or the frame; a window brought to
    // the front with the mouse outside its rows was activated from there.
    if (event->reason() == Qt::ActiveWindowFocusReason) {
        const QRect rows(0, 0, client_width(), std::max(0, height() - hbar_->height()));
        // Comes before focus_gained, so the logic knows of the click outside the rows when it
        // handles the new focus.
        if (!rows.contains(mapFromGlobal(QCursor::pos()))) window_->non_client_click();
    }
    window_->focus_gained();
}

void DataView::focusOutEvent(QFocusEvent *event) {
    QWidget::focusOutEvent(event);
    // A menu opening keeps the window's focus as far as the window is concerned.
    if (event->reason() == Qt::PopupFocusReason || event->reason() == Qt::MenuBarFocusReason)
        return;
    window_->focus_lost();
}

bool DataView::focusNextPrevChild(bool) {
    // Refusing to move the focus makes Qt deliver Tab and Shift+Tab as ordinary keys, which
    // handle_key uses to move the current cell.
    return false;
}

DataView *make_directory_view(QWidget *main_window, QWidget *parent,
                              std::function<void(int)> main_command) {
    // The view works under the main window's id, with neither an owner nor a frame. As a child of
    // the parent widget it is deleted by Qt.
    auto *view = new DataView(id_of(main_window), 0, parent, nullptr);
    view->set_main_command(std::move(main_command));
    return view;
}

// ---- the top-level window ------------------------------------------------------------

namespace {

// A window owned by another stays above its owner; only a transient window
// (a dialog to the window system) is kept so.  It still has the boxes of a
// normal window.
Qt::WindowFlags owned_window_flags() {
    return Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
           Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;
}

}  // namespace

DataWindowFrame::DataWindowFrame(const DataWindowClass &window_class, const std::string &caption,
                                 QWidget *owner)
    : QMainWindow(owner, owner ? owned_window_flags() : Qt::Window), class_(window_class) {
    setObjectName(window_class.name);
    setWindowTitle(QString::fromStdString(caption));
    setWindowIcon(window_class.icon == WindowIcon::file ? file_icon() : korvane_icon());
    // Closing only hides the window; the deletion comes from DataView::destroy.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // The actions have to exist before the view creates the logic, which enables and checks them
    // through command_action. The handlers connected here use view_ only when they run, by which
    // time it is set.
    build_menu();
    view_ = new DataView(id_of(this), id_of(owner), this, this);
    setCentralWidget(view_);
    // Installed last, because eventFilter uses view_.
    menuBar()->installEventFilter(this);
}

bool DataWindowFrame::eventFilter(QObject *watched, QEvent *event) {
    // The help of a menu bar item shown while the mouse passed over it gives
    // way to the status line again, unless a menu has opened.
    if (event->type() == QEvent::Leave && watched == menuBar() &&
        !QApplication::activePopupWidget())
        view_->logic().menu_closed();
    // The event is only watched, not consumed, so the menu bar still handles it.
    return QMainWindow::eventFilter(watched, event);
}

void DataWindowFrame::build_menu() {
    for (const WindowMenuEntry &entry : window_menu(class_.menu)) {
        auto connect_item = [this](QAction *action, int command) {
            action->setObjectName(QString("command%1").arg(command));
            action->setData(command);
            // Such items stay disabled until the logic enables them through enable_menu_item.
            if (window_item_starts_grayed(command)) action->setEnabled(false);
            QList<QKeySequence> keys;
            for (const std::string &key : window_command_keys(command))
                keys.push_back(QKeySequence(QString::fromStdString(key)));
            if (!keys.isEmpty()) action->setShortcuts(keys);
            connect(action, &QAction::triggered, this,
                    [this, command] { view_->logic().command(command); });
            connect(action, &QAction::hovered, this,
                    [this, command] { view_->logic().menu_item_highlighted(command); });
            // Kept by command number, so that the logic can later enable or check the item through
            // command_action.
            actions_[command] = action;
        };
        // An entry without items is a command placed directly in the menu bar.
        if (entry.items.empty()) {
            connect_item(menuBar()->addAction(entry.text), entry.command);
            continue;
        }
        QMenu *popup = menuBar()->addMenu(entry.text);
        for (const MenuItem &item : entry.items) {
            // Command 0 stands for a separator, which gets no action in the map.
            if (item.command == 0) {
                popup->addSeparator();
                continue;
            }
            connect_item(popup->addAction(item.text), item.command);
        }
        // Copied so that the handler holds its own text after the loop has ended.
        const std::string text = entry.text;
        connect(popup, &QMenu::aboutToShow, this,
                [this, text] { view_->logic().menu_popup_highlighted(text); });
        connect(popup, &QMenu::aboutToHide, this, [this] { view_->logic().menu_closed(); });
    }
}

void DataWindowFrame::keep_place() {
    IniFile *ini = app().services.settings;
    // Writes once at most, and only for a visible window that was given a key; restore_place gives
    // none to join windows.
    if (place_kept_ || place_key_.empty() || !ini || !isVisible()) return;
    place_kept_ = true;
    // The position is that of the outer frame and the size that of the inside. restore_place hands
    // them to move and resize, which take the same pair, so the window does not grow or drift by
    // its frame from one opening to the next.
    keep_window_place(*ini, place_key_, {x(), y(), width(), height()});
    ini->save();
}

QAction *DataWindowFrame::command_action(int command) const {
    auto it = actions_.find(command);
    return it == actions_.end() ? nullptr : it->second;
}

void DataWindowFrame::closeEvent(QCloseEvent *event) {
    // Once the logic has closed there is nothing left to ask, so the event is accepted directly.
    // Otherwise request_close decides, and a refusal keeps the window open.
    if (view_->logic().closed()) {
        event->accept();
        return;
    }
    if (view_->logic().request_close())
        event->accept();
    else
        event->ignore();
}

void DataWindowFrame::keyPressEvent(QKeyEvent *event) {
    DataWindow &logic = view_->logic();
    if (event->key() == Qt::Key_F1) {
        logic.key_f1(event->modifiers() & Qt::ShiftModifier);
        return;
    }
    // Escape goes on to Qt's own handling when the logic has no use for it.
    if (event->key() == Qt::Key_Escape && logic.key_escape()) return;
    QMainWindow::keyPressEvent(event);
}

// ---- the opener -----------------------------------------------------------------------

namespace {

// A table's own data window opens where it was last (the screen check after
// showing keeps it on the screen); join windows go with their parents.
void restore_place(DataWindowFrame &frame, const WindowOpening &opening) {
    // The table name comes from the logic's state, so this can run only after create() has
    // succeeded.
    const WindowState *s = frame.view()->logic().state();
    if (!s || s->window_kind != kDataWindow || opening.join()) return;
    // Set even when there are no settings or no saved place, because keep_place needs the key. The
    // data path is part of it, so tables of the same name under different paths keep separate
    // places.
    frame.set_place_key(window_place_key(app().data_path, s->win_table_name));
    const IniFile *ini = app().services.settings;
    if (!ini) return;
    if (const std::optional<WindowPlace> place = saved_window_place(*ini, frame.place_key())) {
        frame.move(place->x, place->y);
        frame.resize(place->width, place->height);
    }
}

class QtDataWindowOpener : public DataWindowOpener {
    // The pointer becomes null by itself when that window is deleted.
    QPointer<QWidget> last_;  // the data window opened last (not a join child)

  public:
    WindowId open(const DataWindowClass &window_class, const std::string &caption,
                  WindowId owner, WindowOpening &opening) override {
        QWidget *owner_widget = owner ? widget_of(owner) : nullptr;
        auto *frame = new DataWindowFrame(window_class, caption, owner_widget);
        if (owner_widget) {
            const QRect outer = owner_widget->frameGeometry();
            const QRect inner = owner_widget->geometry();
            // The owner's client area lies below its menu bar.
            int owner_menu = 0;
            if (auto *owner_main = qobject_cast<QMainWindow *>(owner_widget))
                if (QWidget *bar = owner_main->menuWidget(); bar && bar->isVisible())
                    owner_menu = bar->height();
            OwnerGeometry g;
            g.left = outer.left();
            g.top = outer.top();
            g.outer_width = outer.width();
            g.client_height = std::max(0, inner.height() - owner_menu);
            // The extra width is split between the two sides: 816 outside and 800 inside give a
            // border of 8. The top border is taken to be equally thick, so an inside starting 31
            // below the outer top leaves 23 for the caption.
            g.frame_width = std::max(0, (outer.width() - inner.width()) / 2);
            g.frame_height = g.frame_width;
            g.caption_height = std::max(0, inner.top() - outer.top() - g.frame_height);
            g.frame_bottom = std::max(0, outer.bottom() - inner.bottom());
            g.menu_height = app().menu_height;
            const bool join = opening.join();
            const WindowPlace place = data_window_place(g, app().cell_width, join);
            // The place is of the outer window; Qt sizes the inside, so the
            // frame (taken to be like the owner's, with its bottom border)
            // comes off, and the window ends above the owner's bars.
            WindowPlace outer_place = place;
            const QRect screen = owner_widget->screen() ? owner_widget->screen()->availableGeometry()
                                                        : QRect(0, 0, 1 << 15, 1 << 15);
            const auto place_of = [](const QRect &r) {
                return WindowPlace{r.left(), r.top(), r.width(), r.height()};
            };
            // Windows may use the screen to its right edge, but down only
            // to where the first one ends: above the owner's bars.
            const int area_right = screen.right() + 1;
            const int area_bottom = std::min(screen.bottom() + 1, place.y + place.height);
            QWidget *parent = join ? widget_of(opening.join_parent) : nullptr;
            if (parent && parent->window()) {
                // The child goes beside its parent, never over its rows.
                QWidget *parent_frame = parent->window();
                const JoinPlaces j =
                    join_places(place_of(parent_frame->frameGeometry()), area_right, area_bottom,
                                240 + g.frame_width * 2, 160 + g.caption_height);
                if (j.parent_moved) {
                    // The planned height is of the outer window while resize takes the inside.
                    // With 400 outside and 370 inside the difference is 30, so a planned 300
                    // becomes 270.
                    const int chrome = parent_frame->frameGeometry().height() - parent_frame->height();
                    parent_frame->resize(parent_frame->width(), std::max(80, j.parent.height - chrome));
                }
                outer_place = j.child;
            } else if (!join) {
                // Each window opens a step down and right of the one opened last.
                const WindowPlace standard = place;
                WindowPlace last_place;
                // If the last window is gone or hidden, cascaded_place gets no window to step
                // from, only the standard place.
                const bool has_last = last_ && last_->isVisible();
                if (has_last) last_place = place_of(last_->frameGeometry());
                outer_place = cascaded_place(standard, has_last ? &last_place : nullptr,
                                             g.caption_height + g.frame_height, area_right,
                                             area_bottom);
            }
            const WindowPlace client = data_window_client(outer_place, g);
            frame->move(outer_place.x, outer_place.y);
            frame->resize(std::max(client.width, 240), std::max(client.height, 160));
        } else {
            // Without an owner there is no geometry to work from: the size is fixed and the
            // position is not set here.
            frame->resize(640, 400);
        }
        const WindowId id = id_of(frame);
        // The logic loads the opening before anything is shown. If it fails, the unseen frame is
        // discarded and the caller gets 0 in place of an id.
        if (!frame->view()->logic().create(opening)) {
            frame->deleteLater();
            return 0;
        }
        // Overrides the computed place where one was saved, and does so before showing, so the
        // window does not jump.
        restore_place(*frame, opening);
        frame->show();
        keep_on_screen(frame, owner_widget);
        // Join windows are left out, so the next ordinary window steps from an ordinary one.
        if (!opening.join()) last_ = frame;
        frame->view()->setFocus();
        // The size may have changed since create(), by the saved place or the screen check, so the
        // logic is told once more at the end.
        frame->view()->logic().size();
        return id;
    }
};

}  // namespace

DataWindowOpener &qt_data_window_opener() {
    // One opener serves the whole program, which is what lets it remember the last window between
    // calls.
    static QtDataWindowOpener opener;
    return opener;
}

}  // namespace kv::app
