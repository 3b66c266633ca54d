// The Qt platform.  Help pages come from the program's resources; the help
// cursor is Qt's "what's this" cursor.
#include "platform/qt/qt_platform.h"

#include "platform/qt/flow_dialog.h"
#include "platform/screen_fit.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QShortcut>
#include <QUrl>
#include <QEventLoop>
#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QSpacerItem>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace kv::app {

// Runs the program's message boxes, dialogs, cursors, timers, progress and help on Qt. A box or
// dialog that blocks first notes the focused widget, shows an arrow over a help or wait cursor
// while it runs, then pops that arrow and gives the focus back. Requests to show help come down to
// one routine, which turns a file name and an anchor into a resource page for a single reused
// window. The flag for the override cursor is shared by these paths and has to agree with Qt's own
// cursor stack.
void keep_on_screen(QWidget *window, const QWidget *near) {
    const QWidget *anchor = near ? near->window() : window;
    QScreen *screen = anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // The frame's extra size, once the window manager has given one.
    const QRect outer = window->frameGeometry(), inner = window->geometry();
    // resize() takes the size without the frame, while move() takes the frame's corner, so the
    // frame's share is added for fitting and taken off again afterwards. A window of 800 x 600 in
    // a frame of 808 x 630 has extras of 8 and 30; if fitting cuts the height to 600, resize()
    // gets 570.
    const int extra_w = std::max(0, outer.width() - inner.width());
    const int extra_h = std::max(0, outer.height() - inner.height());
    const ScreenRect fitted =
        fit_on_screen({outer.x(), outer.y(), inner.width() + extra_w, inner.height() + extra_h},
                      {area.x(), area.y(), area.width(), area.height()});
    if (fitted.width - extra_w != inner.width() || fitted.height - extra_h != inner.height())
        window->resize(fitted.width - extra_w, fitted.height - extra_h);
    if (fitted.x != outer.x() || fitted.y != outer.y()) window->move(fitted.x, fitted.y);
}

namespace {

// Gives the keys back to the widget that had them before a modal box or
// dialog, and makes its window the active one again.
class FocusReturn {
  public:
    // Must be constructed before the box or dialog is shown, since that takes the focus away. With
    // no focused widget the active window is remembered instead.
    FocusReturn() : widget_(QApplication::focusWidget()) {
        if (!widget_) widget_ = QApplication::activeWindow();
    }
    ~FocusReturn() {
        // The remembered widget may have been destroyed while the modal loop ran; the QPointer is
        // then null and there is nothing to give the focus to.
        if (!widget_) return;
        QWidget *top = widget_->window();
        top->raise();
        top->activateWindow();
        widget_->setFocus(Qt::ActiveWindowFocusReason);
    }
    QWidget *window() const { return widget_ ? widget_->window() : nullptr; }

  private:
    QPointer<QWidget> widget_;
};

}  // namespace

HelpWindow::HelpWindow(QWidget *parent) : QWidget(parent, Qt::Window) {
    setWindowTitle("Korvane Help");
    setObjectName("KorvaneHelp");
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    auto *buttons = new QHBoxLayout;
    auto *contents = new QPushButton("&Contents");
    auto *back = new QPushButton("&Back");
    auto *forward = new QPushButton("&Forward");
    auto *close = new QPushButton("Close");
    contents->setObjectName("helpContents");
    back->setObjectName("helpBack");
    forward->setObjectName("helpForward");
    for (QPushButton *b : {contents, back, forward}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    buttons->addStretch();
    close->setAutoDefault(false);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    browser_ = new QTextBrowser(this);
    browser_->setOpenLinks(true);
    layout->addWidget(browser_);
    // Both start disabled because there is no history yet; the browser's availability signals
    // connected below switch them from then on.
    back->setEnabled(false);
    forward->setEnabled(false);
    // The list is read at each click, and value(0) gives an empty string instead of failing when
    // there are no pages.
    connect(contents, &QPushButton::clicked, this,
            [this] { browser_->setSource(QUrl(help_pages().value(0))); });
    connect(back, &QPushButton::clicked, browser_, &QTextBrowser::backward);
    connect(forward, &QPushButton::clicked, browser_, &QTextBrowser::forward);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    connect(browser_, &QTextBrowser::backwardAvailable, back, &QWidget::setEnabled);
    connect(browser_, &QTextBrowser::forwardAvailable, forward, &QWidget::setEnabled);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    resize(720, 560);
}

void HelpWindow::show_page(const QString &file, const QString &anchor) {
    QUrl url(file);
    if (!anchor.isEmpty()) url.setFragment(anchor);
    browser_->setSource(url);
    if (!anchor.isEmpty()) browser_->scrollToAnchor(anchor);
    // Over a running modal dialog the window must be modal too, else the
    // dialog keeps it from being scrolled or closed.
    QWidget *modal = QApplication::activeModalWidget();
    const Qt::WindowModality wanted =
        modal && modal != this ? Qt::ApplicationModal : Qt::NonModal;
    // Qt ignores a change of modality on a visible window, so it is hidden first and shown again
    // below. Being hidden, it also counts as newly opened and is placed again.
    if (windowModality() != wanted) {
        hide();
        setWindowModality(wanted);
    }
    const bool first = !isVisible();
    if (first) {
        // Beside the window that asked, wholly on its screen.
        if (QWidget *active = QApplication::activeWindow(); active && active != this) {
            // An active window at (100, 100) and 800 wide puts the help window at (300, 140).
            const QRect at = active->frameGeometry();
            move(at.x() + at.width() / 4, at.y() + 40);
        }
        // A window that was never shown has no frame yet, so this can only fit its inner size; the
        // calls after show() fit it again.
        keep_on_screen(this, QApplication::activeWindow());
    }
    show();
    if (first) {
        keep_on_screen(this);
        // The window manager frames the window after it is shown; once the
        // frame is known the whole window, frame included, goes on the screen.
        QTimer::singleShot(150, this, [this] { keep_on_screen(this); });
    }
    raise();
}

QString HelpWindow::current_source() const {
    return browser_->source().toString();
}

QStringList help_pages() {
    QStringList pages;
    // Sorted by name, with the contents page then taken out of order to the front, because the
    // Contents button opens entry 0. Files a.html, kvhelp.html and winhelp.html come out as
    // kvhelp, a, winhelp.
    const QStringList names = QDir(":/help").entryList({"*.html"}, QDir::Files, QDir::Name);
    if (names.contains("kvhelp.html")) pages << "qrc:/help/kvhelp.html";
    for (const QString &name : names)
        if (name != "kvhelp.html") pages << "qrc:/help/" + name;
    return pages;
}

QString help_page_holding(const QString &anchor) {
    // The closing quote is part of the search text, so looking for "c1" does not stop at a page
    // that only holds "c12". The match is case-sensitive.
    const QString name = QString("name=\"%1\"").arg(anchor), id = QString("id=\"%1\"").arg(anchor);
    for (const QString &page : help_pages()) {
        // QFile wants the resource form of the name: "qrc:/help/a.html" has the path
        // "/help/a.html", which becomes ":/help/a.html".
        QFile file(QUrl(page).path().prepend(':'));
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QString html = QString::fromUtf8(file.readAll());
        // The first page in list order wins, so an anchor present on several pages is found on the
        // contents page if that is one of them.
        if (html.contains(name) || html.contains(id)) return page;
    }
    return {};
}

QString help_page_of(const std::string &file) {
    // Lower case on both sides of the comparison lets "WINHELP.HLP" and "winhelp.hlp" name the
    // same page.
    const QString name = QString::fromStdString(file).toLower();
    if (name == "kvhelp.hlp") return "qrc:/help/kvhelp.html";
    if (name == "winhelp.hlp") return "qrc:/help/winhelp.html";
    return {};
}

QtPlatform::QtPlatform() = default;

// The timers and the help window are created without a Qt parent, so nothing else deletes them.
// The help pointer clears itself if the window has already gone, and deleting null does nothing.
QtPlatform::~QtPlatform() {
    for (auto &[id, timer] : timers_) delete timer;
    delete help_.data();
}

MessageResult QtPlatform::message_box(WindowId owner, const std::string &text,
                                      const std::string &caption, MessageIcon icon,
                                      MessageButtons buttons) {
    QMessageBox::Icon qicon = QMessageBox::NoIcon;
    switch (icon) {
        case MessageIcon::none:
            break;
        case MessageIcon::stop:
            qicon = QMessageBox::Critical;
            break;
        case MessageIcon::question:
            qicon = QMessageBox::Question;
            break;
        case MessageIcon::exclamation:
            qicon = QMessageBox::Warning;
            break;
        case MessageIcon::information:
            qicon = QMessageBox::Information;
            break;
    }
    QMessageBox::StandardButtons qbuttons = QMessageBox::Ok;
    switch (buttons) {
        case MessageButtons::ok:
            break;
        case MessageButtons::ok_cancel:
            qbuttons = QMessageBox::Ok | QMessageBox::Cancel;
            break;
        case MessageButtons::yes_no:
            qbuttons = QMessageBox::Yes | QMessageBox::No;
            break;
        case MessageButtons::yes_no_cancel:
            qbuttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
            break;
        case MessageButtons::retry_cancel:
            qbuttons = QMessageBox::Retry | QMessageBox::Cancel;
            break;
    }
    FocusReturn focus;
    // The owner may be a widget inside a window; the box is attached to the top-level window
    // around it. Without an owner it belongs to the window that had the focus.
    QWidget *parent = owner ? widget_of(owner)->window() : focus.window();
    QMessageBox box(qicon, QString::fromStdString(caption), QString::fromStdString(text), qbuttons,
                    parent);
    box.setObjectName("KorvaneMessageBox");
    // The caption is never cut: the box is at least as wide as its caption
    // with the frame's buttons beside it.
    const int caption_width =
        QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(box.windowTitle());
    // The spacer goes into a new bottom row across all columns, so it widens the box without
    // moving its contents: a caption 200 pixels wide asks for at least 320. If the box's layout is
    // not a grid, its width stays as Qt chose it.
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout()))
        grid->addItem(new QSpacerItem(caption_width + 120, 0, QSizePolicy::Minimum,
                                      QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    // While a help cursor is shown, the box still gets the ordinary one.
    if (cursor_overridden_) QApplication::setOverrideCursor(Qt::ArrowCursor);
    const int answer = box.exec();
    // Qt keeps override cursors on a stack, so this pops only the arrow and the help or wait
    // cursor beneath it shows again.
    if (cursor_overridden_) QApplication::restoreOverrideCursor();
    switch (answer) {
        case QMessageBox::Cancel:
            return MessageResult::cancel;
        case QMessageBox::Yes:
            return MessageResult::yes;
        case QMessageBox::No:
            return MessageResult::no;
        case QMessageBox::Retry:
            return MessageResult::retry;
        case QMessageBox::Ok:
            return MessageResult::ok;
        default:
            // Closed by its window frame or Escape: the box's cancelling answer.
            return buttons == MessageButtons::ok       ? MessageResult::ok
                   : buttons == MessageButtons::yes_no ? MessageResult::no
                                                       : MessageResult::cancel;
    }
}

int QtPlatform::run_dialog(WindowId owner, DialogFlow &flow) {
    // Declared before the dialog so that it is destroyed after it: the dialog widget is gone by
    // the time the focus is handed back.
    FocusReturn focus;
    std::unique_ptr<FlowDialog> dialog =
        make_dialog_widget(flow, owner ? widget_of(owner)->window() : focus.window());
    // A dialog number without a widget yields -1, and the flow is never started.
    if (!dialog) return -1;
    if (cursor_overridden_) QApplication::setOverrideCursor(Qt::ArrowCursor);
    const int result = dialog->run();
    if (cursor_overridden_) QApplication::restoreOverrideCursor();
    return result;
}

std::string QtPlatform::save_file_name(WindowId owner, const std::string &caption,
                                       const std::string &offered,
                                       const std::vector<std::string> &types, int &type) {
    FocusReturn focus;
    QFileDialog dialog(owner ? widget_of(owner)->window() : focus.window(),
                       QString::fromStdString(caption));
    dialog.setObjectName("KorvaneSaveFile");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    QStringList filters;
    for (const std::string &t : types) filters << QString::fromStdString(t);
    dialog.setNameFilters(filters);
    // On entry type is the index of the filter to preselect; an index outside the list leaves the
    // dialog's own choice.
    if (type >= 0 && type < filters.size()) dialog.selectNameFilter(filters[type]);
    if (!offered.empty()) dialog.selectFile(QString::fromStdString(offered));
    if (cursor_overridden_) QApplication::setOverrideCursor(Qt::ArrowCursor);
    const bool chosen = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    if (cursor_overridden_) QApplication::restoreOverrideCursor();
    // Cancelling returns an empty name and leaves type as the caller set it.
    if (!chosen) return {};
    const int picked = filters.indexOf(dialog.selectedNameFilter());
    // Filters are matched by their text, so of two equal ones the lower index is reported. If the
    // text is not found, type keeps its value.
    if (picked >= 0) type = picked;
    return dialog.selectedFiles().front().toStdString();
}

void QtPlatform::beep() {
    QApplication::beep();
}

// Holds at most one override cursor of its own: the previous one is popped before another is
// pushed, so repeated calls do not pile up. The arrow is simply the absence of an override, and a
// kind other than arrow or help shows the wait cursor.
void QtPlatform::set_cursor(CursorKind kind) {
    if (cursor_overridden_) {
        QApplication::restoreOverrideCursor();
        cursor_overridden_ = false;
    }
    if (kind == CursorKind::arrow) return;
    QApplication::setOverrideCursor(kind == CursorKind::help ? Qt::WhatsThisCursor
                                                             : Qt::WaitCursor);
    cursor_overridden_ = true;
}

// Repaints and timers go on during a long operation, but keys and clicks are held back; Qt keeps
// them queued and delivers them once events are processed without this flag.
void QtPlatform::keep_painting() {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// Returns true while the operation should go on and false once it is cancelled. The first call
// creates the dialog and later calls update it, until end_progress() removes it.
bool QtPlatform::progress(WindowId owner, const std::string &text, int64_t done, int64_t total) {
    if (!progress_) {
        // Shown only when the operation lasts; modal to the whole program,
        // so that nothing but its Cancel button takes input meanwhile.
        progress_ = new QProgressDialog(QString(), "Cancel", 0, 1000, widget_of(owner));
        progress_->setWindowTitle("Korvane");
        progress_->setWindowModality(Qt::ApplicationModal);
        progress_->setMinimumDuration(400);
        // Reaching the maximum must neither hide nor reset the dialog, since more calls may
        // follow; only end_progress() takes it down.
        progress_->setAutoClose(false);
        progress_->setAutoReset(false);
        progress_->setValue(0);
    }
    progress_->setLabelText(QString::fromStdString(text));
    // Progress is scaled to thousandths, so 300 of 1200 shows as 250, and the cap holds when done
    // runs past total. An unknown total sets the maximum to 0, which Qt shows as a busy bar.
    if (total > 0)
        progress_->setValue(static_cast<int>(std::min<int64_t>(1000, done * 1000 / total)));
    else
        progress_->setMaximum(0);
    // User input is let through here so that a click on Cancel arrives. Timers fire as well, so a
    // caller must be ready for its ticks to run inside this call.
    QCoreApplication::processEvents();
    // The dialog can be destroyed along with its owner while events are handled, hence the second
    // look at the pointer; a vanished dialog counts as cancelled.
    return progress_ && !progress_->wasCanceled();
}

void QtPlatform::end_progress() {
    // At once: a dialog that follows would keep a later deletion waiting.
    delete progress_.data();
}

// Gives the top-level window, not the focused control itself; with no active window the result is
// the id of a null pointer.
WindowId QtPlatform::focus_window() {
    if (QWidget *w = QApplication::focusWidget()) return id_of(w->window());
    return id_of(QApplication::activeWindow());
}

// Starting an id that is already running replaces its interval and its callback, so an id has at
// most one timer.
void QtPlatform::start_timer(int id, int milliseconds, std::function<void()> tick) {
    stop_timer(id);
    auto *timer = new QTimer;
    timer->setInterval(milliseconds);
    QObject::connect(timer, &QTimer::timeout, timer, std::move(tick));
    timer->start();
    timers_[id] = timer;
}

void QtPlatform::stop_timer(int id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second->stop();
    // A tick may stop its own timer. Deleting it at once would destroy the object whose signal is
    // still being delivered, so the deletion waits for the event loop, and stop() prevents further
    // ticks until then.
    it->second->deleteLater();
    timers_.erase(it);
}

void QtPlatform::set_clipboard_text(const std::string &text) {
    QApplication::clipboard()->setText(QString::fromStdString(text));
}

std::string QtPlatform::clipboard_text() {
    return QApplication::clipboard()->text().toStdString();
}

// An unknown file name does nothing. Only the program's own pages are searched for the anchor; if
// none holds it, the contents page opens.
void QtPlatform::show_help(const std::string &file, const QString &anchor) {
    QString page = help_page_of(file);
    if (page.isEmpty()) return;
    if (!anchor.isEmpty() && page == "qrc:/help/kvhelp.html")
        if (const QString holder = help_page_holding(anchor); !holder.isEmpty()) page = holder;
    // Closing the window only hides it, so it is normally created once and keeps its browsing
    // history.
    if (!help_) help_ = new HelpWindow;
    help_->show_page(page, anchor);
}

void QtPlatform::help_index(const std::string &file) {
    show_help(file, {});
}

void QtPlatform::help_context(const std::string &file, int context) {
    // Context 12 becomes the anchor "c12".
    show_help(file, QString("c%1").arg(context));
}

void QtPlatform::help_key(const std::string &file, const std::string &key) {
    // The page search distinguishes case, so a key word's anchor has to be written in lower case
    // in the pages.
    show_help(file, QString::fromStdString(key).toLower());
}

void QtPlatform::help_quit(const std::string &) {
    if (help_) help_->close();
}

}  // namespace kv::app
