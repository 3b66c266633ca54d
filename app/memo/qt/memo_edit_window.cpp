// The memo editor window: menu, accelerators, edit control and file dialogs.
#include "memo/qt/memo_edit_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>

#include "core/app_state.h"
#include "platform/qt/icons.h"
#include "platform/qt/qt_platform.h"

namespace kv::app {

namespace {

// "*.TXT" as a file dialog filter: text files in either case, or any file.
QString filter_of(const std::string &pattern) {
    const QString p = QString::fromStdString(pattern);
    // For "*.TXT" this gives "Text files (*.TXT *.txt);;All files (*)"; the two semicolons are
    // Qt's separator between filters.
    return QString("Text files (%1 %2);;All files (*)").arg(p.toUpper(), p.toLower());
}

// The accelerators of the editor (the menu shows them in its texts).
struct Accelerator {
    int command;
    QKeySequence keys;
};
// Both build_menu(), which sets the shortcuts, and eventFilter(), which keeps the edit from taking
// the same keys, read this list, so a key added here works in both. Its command must also be in
// memo_menu(), because build_menu() looks the action up and uses it without a null check.
std::vector<Accelerator> accelerators() {
    return {{memocmd::undo, QKeySequence(Qt::ALT | Qt::Key_Backspace)},
            {memocmd::cut, QKeySequence(Qt::SHIFT | Qt::Key_Delete)},
            {memocmd::copy, QKeySequence(Qt::CTRL | Qt::Key_Insert)},
            {memocmd::paste, QKeySequence(Qt::SHIFT | Qt::Key_Insert)},
            {memocmd::clear, QKeySequence(Qt::CTRL | Qt::Key_Delete)},
            {memocmd::insert_date, QKeySequence(Qt::Key_F5)}};
}

}  // namespace

MemoEditWindow::MemoEditWindow(WindowId owner, QWidget *owner_widget)
    : QMainWindow(owner_widget, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                    Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      owner_widget_(owner_widget) {
    setObjectName(kMemoEditClass);
    setWindowTitle(kMemoWindowCaption);
    setWindowIcon(korvane_icon());
    // An accepted close deletes the window, so it must be created with new and no pointer to it
    // may be used after closing.
    setAttribute(Qt::WA_DeleteOnClose, true);
    edit_ = new QPlainTextEdit(this);
    edit_->setObjectName("memoText");
    edit_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    edit_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setCentralWidget(edit_);
    setFocusProxy(edit_);
    // The editor gets this window as its surface, so edit_ has to exist by now. It comes before
    // build_menu(), whose handlers call through editor_.
    editor_ = std::make_unique<MemoEditor>(id_of(this), owner, *this);
    build_menu();
    connect(edit_, &QPlainTextEdit::textChanged, this, [this] { text_changed(); });
    // can_undo() answers from this flag; false is right at the start, as a new document has
    // nothing to undo.
    connect(edit_, &QPlainTextEdit::undoAvailable, this, [this](bool b) { undoable_ = b; });
    resize(560, 360);
}

MemoEditWindow::~MemoEditWindow() {
    // Covers a window destroyed without a finished close, such as one whose create() failed or
    // whose owner widget was deleted. Calling close() in the destructor's body matters: the edit
    // and the surface methods still work here if the editor calls back.
    if (editor_ && !editor_->closed()) editor_->close();
}

void MemoEditWindow::build_menu() {
    QMenu *popup = nullptr;
    std::string popup_text;
    for (const MemoMenuEntry &entry : memo_menu()) {
        // A popup starts wherever the name differs from the entry before, so the entries of one
        // popup must stand together in memo_menu(); otherwise a second popup of the same name
        // would appear.
        if (!popup || popup_text != entry.popup) {
            popup_text = entry.popup;
            popup = menuBar()->addMenu(entry.popup);
            const std::string text = entry.popup;
            connect(popup, &QMenu::aboutToShow, this, [this, text] {
                // Runs before the popup is drawn, so the items already show what the edit and
                // clipboard allow.
                if (text == "&Edit") editor_->edit_menu_opened();
                editor_->menu_popup_highlighted(text);
            });
            connect(popup, &QMenu::aboutToHide, this, [this] { editor_->menu_closed(); });
            // While a popup is open it receives the keys itself, so F1 on an item can only be
            // caught by filtering the popup.
            popup->installEventFilter(this);
        }
        QAction *action = popup->addAction(entry.text);
        const int command = entry.command;
        action->setObjectName(QString("command%1").arg(command));
        action->setData(command);
        connect(action, &QAction::triggered, this, [this, command] { editor_->command(command); });
        connect(action, &QAction::hovered, this,
                [this, command] { editor_->menu_item_highlighted(command); });
        // The popup owns the action; the map only finds it again by command number, for the
        // shortcuts and enable_menu_item().
        actions_[command] = action;
        if (entry.separator_after) popup->addSeparator();
    }
    for (const Accelerator &a : accelerators()) {
        QAction *action = actions_[a.command];
        action->setShortcut(a.keys);
        action->setShortcutContext(Qt::WindowShortcut);
    }
    // The edit has keys of its own for some of these (Ctrl+Del deletes a
    // word there): the editor's accelerators come first.
    edit_->installEventFilter(this);
}

bool MemoEditWindow::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::KeyPress) {
        auto *menu = qobject_cast<QMenu *>(watched);
        if (menu && static_cast<QKeyEvent *>(event)->key() == Qt::Key_F1) {
            // F1 in an open menu: the highlighted item's help topic, as the
            // item would be chosen (the command sees the help mode).
            app().context_help = true;
            platform().set_cursor(CursorKind::help);
            // The active action is read while the menu is open and triggered once it has closed.
            // With no item highlighted only the help mode is switched on, and the menu stays.
            if (QAction *action = menu->activeAction()) {
                menu->close();
                action->trigger();
            }
            return true;
        }
    }
    // Qt first offers a shortcut key to the focused widget with this event; if the widget accepts
    // it, the key arrives as ordinary typing and no shortcut fires. Returning true with the event
    // ignored hides the offer from the edit, so Ctrl+Del runs the Clear command.
    if (watched == edit_ && event->type() == QEvent::ShortcutOverride) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const QKeySequence pressed(key->keyCombination());
        for (const Accelerator &a : accelerators()) {
            if (a.keys == pressed) {
                event->ignore();
                return true;  // not the edit's: the shortcut runs the command
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

QAction *MemoEditWindow::command_action(int command) const {
    // Uses find, as indexing would add a null action for an unknown number.
    auto it = actions_.find(command);
    return it == actions_.end() ? nullptr : it->second;
}

void MemoEditWindow::set_caption(const std::string &caption) {
    setWindowTitle(QString::fromStdString(caption));
}

void MemoEditWindow::set_text(const std::string &text) {
    // setPlainText emits textChanged before it returns; the flag makes text_changed() leave at
    // once, so loading a memo does not mark it as modified. The new text is then remembered as the
    // one to go back to.
    loading_ = true;
    edit_->setPlainText(QString::fromStdString(text));
    loading_ = false;
    remember_text();
}

std::string MemoEditWindow::text() {
    return edit_->toPlainText().toStdString();
}

bool MemoEditWindow::can_undo() {
    return undoable_;
}

bool MemoEditWindow::has_selection() {
    return edit_->textCursor().hasSelection();
}

void MemoEditWindow::edit(EditAction action) {
    switch (action) {
        case EditAction::undo:
            edit_->undo();
            break;
        case EditAction::cut:
            edit_->cut();
            break;
        case EditAction::copy:
            edit_->copy();
            break;
        case EditAction::paste:
            // The clipboard as the program's platform holds it (the system's).
            edit_->insertPlainText(QString::fromStdString(platform().clipboard_text()));
            break;
        case EditAction::clear:
            // Unlike Cut, this leaves the clipboard alone; without a selection nothing happens.
            // The cursor is a copy, but it edits the shared document.
            edit_->textCursor().removeSelectedText();
            break;
        case EditAction::select_all:
            edit_->selectAll();
            break;
    }
}

void MemoEditWindow::insert_text(const std::string &text) {
    edit_->insertPlainText(QString::fromStdString(text));
}

void MemoEditWindow::enable_menu_item(int command, bool enabled) {
    if (QAction *a = command_action(command)) a->setEnabled(enabled);
}

std::string MemoEditWindow::choose_open_file(const std::string &pattern) {
    // Cancel gives a null QString, which becomes the "" that the surface promises.
    return QFileDialog::getOpenFileName(this, "Import ASCII", QString(), filter_of(pattern))
        .toStdString();
}

std::string MemoEditWindow::choose_save_file(const std::string &pattern) {
    // The editor asks before it replaces a file.
    return QFileDialog::getSaveFileName(this, "Export ASCII", QString(), filter_of(pattern),
                                        nullptr, QFileDialog::DontConfirmOverwrite)
        .toStdString();
}

void MemoEditWindow::text_changed() {
    if (loading_) return;
    // characterCount() includes the document's closing paragraph mark: "abc" counts 4, hence the
    // minus 1. A text of exactly 32767 characters is accepted, one of 32768 is refused.
    if (edit_->document()->characterCount() - 1 > kMemoEditLimit) {
        // Out of space: the text goes back to what it was before the change.
        loading_ = true;
        // The whole change is refused, not cut to fit: a paste that is too long leaves nothing
        // behind. loading_ keeps the textChanged of this call from coming back in here.
        edit_->setPlainText(last_text_);
        QTextCursor c = edit_->textCursor();
        // setPlainText puts the caret at the start, so it is set again to where it stood after the
        // last accepted change, held within the text's length.
        c.setPosition(std::min(last_position_, static_cast<int>(last_text_.size())));
        edit_->setTextCursor(c);
        loading_ = false;
        editor_->out_of_space();
        return;
    }
    // Remembered before the editor hears of the change, so the text to go back to is up to date
    // whatever the editor does next.
    remember_text();
    editor_->text_changed();
}

void MemoEditWindow::remember_text() {
    last_text_ = edit_->toPlainText();
    last_position_ = edit_->textCursor().position();
}

void MemoEditWindow::closeEvent(QCloseEvent *event) {
    // An editor that is closed already is not asked again; otherwise request_close() may ask about
    // saving, and false keeps the window open with its text.
    if (editor_->closed() || editor_->request_close()) {
        event->accept();
        // The pointer turns null by itself if the owner was destroyed first.
        if (owner_widget_) {
            owner_widget_->activateWindow();
            owner_widget_->raise();
        }
    } else {
        event->ignore();
    }
}

void MemoEditWindow::keyPressEvent(QKeyEvent *event) {
    // Keys reach the window only when the edit has not used them, as with F1 and Escape. F1 inside
    // an open popup goes to eventFilter() instead.
    if (event->key() == Qt::Key_F1) {
        platform().help_index(kHelpFile);
        return;
    }
    if (event->key() == Qt::Key_Escape && app().context_help) {
        app().context_help = false;
        platform().set_cursor(CursorKind::arrow);
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void MemoEditWindow::focusInEvent(QFocusEvent *event) {
    if (app().context_help) {
        app().context_help = false;
        platform().set_cursor(CursorKind::arrow);
    }
    QMainWindow::focusInEvent(event);
}

namespace {

class QtMemoWindowOpener : public MemoWindowOpener {
  public:
    bool open_memo_window(WindowId owner) override {
        QWidget *owner_widget = widget_of(owner);
        // Without a widget for the owner the editor becomes a window with no parent.
        auto *window = new MemoEditWindow(owner, owner_widget ? owner_widget->window() : nullptr);
        // Construction only builds the window; create() loads the memo and may refuse. The window
        // has not been shown by then, so a refusal leaves nothing on the screen.
        if (!window->logic().create()) {
            delete window;
            return false;
        }
        // An owner at (100, 80) puts the editor at (140, 120).
        if (owner_widget) window->move(owner_widget->window()->pos() + QPoint(40, 40));
        window->show();
        window->edit()->setFocus();
        return true;
    }
};

}  // namespace

MemoWindowOpener &qt_memo_window_opener() {
    // Built on the first call and kept until the program ends, so its address can be held as the
    // installed opener.
    static QtMemoWindowOpener opener;
    return opener;
}

}  // namespace kv::app
