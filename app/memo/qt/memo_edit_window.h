// The memo editor window on Qt: a top-level window with menu 6 around a
// plain-text edit, its accelerators and the two file dialogs.  What the
// commands do is the logic's (MemoEditor).
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <map>
#include <memory>

#include "memo/memo_editor.h"

class QAction;
class QPlainTextEdit;

namespace kv::app {

class MemoEditWindow : public QMainWindow, public MemoEditSurface {
    Q_OBJECT
  public:
    MemoEditWindow(WindowId owner, QWidget *owner_widget);
    ~MemoEditWindow() override;

    MemoEditor &logic() { return *editor_; }
    QPlainTextEdit *edit() const { return edit_; }
    QAction *command_action(int command) const;

    // MemoEditSurface
    void set_caption(const std::string &caption) override;
    void set_text(const std::string &text) override;
    std::string text() override;
    bool can_undo() override;
    bool has_selection() override;
    void edit(EditAction action) override;
    void insert_text(const std::string &text) override;
    void enable_menu_item(int command, bool enabled) override;
    std::string choose_open_file(const std::string &pattern) override;
    std::string choose_save_file(const std::string &pattern) override;

  protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void build_menu();
    void text_changed();
    void remember_text();

    QPlainTextEdit *edit_;
    std::unique_ptr<MemoEditor> editor_;
    std::map<int, QAction *> actions_;
    bool loading_ = false;  // the text is set by the program, not typed
    bool undoable_ = false;
    QString last_text_;  // the text before the latest change, for out of space
    int last_position_ = 0;
    QPointer<QWidget> owner_widget_;  // activated again when the editor closes
};

// The opener of editor windows on Qt (the start-up installs it).
MemoWindowOpener &qt_memo_window_opener();

}  // namespace kv::app
