// The platform on Qt: message boxes, beeps, cursors, timers, the clipboard
// and the help window.
#pragma once

#include <QPointer>
#include <QProgressDialog>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <map>

#include "platform/platform.h"

class QTextBrowser;


namespace kv::app {

inline QWidget *widget_of(WindowId id) {
    return reinterpret_cast<QWidget *>(id);
}
inline WindowId id_of(const QWidget *w) {
    return reinterpret_cast<WindowId>(w);
}

// The help pages: HTML pages of the program's resources (":/help").
// "kvhelp.hlp" stands for the program's pages, its index the contents page
// kvhelp.html; a context number n is the anchor "c<n>" and a key word its
// own anchor, on whichever page holds it.  "WINHELP.HLP" is winhelp.html.
// Contents, Back and Forward buttons move between pages; Escape closes the
// window.  Opened while a modal dialog runs, the window is modal itself, so
// that it can be read and scrolled; closing it goes back to the dialog.
class HelpWindow : public QWidget {
    Q_OBJECT
  public:
    explicit HelpWindow(QWidget *parent = nullptr);
    void show_page(const QString &file, const QString &anchor);
    QString current_source() const;
    QTextBrowser *browser() const { return browser_; }

  private:
    QTextBrowser *browser_;
};

// Every help page, as "qrc:/help/<name>.html", the contents page first.
QStringList help_pages();
// The page that holds the anchor (name="..." or id="..."), "" when none.
QString help_page_holding(const QString &anchor);

// Places a top-level widget wholly on the screen it is on (its frame
// included, as far as it is known); `near` (when given) is the window it
// belongs to, whose screen counts.
void keep_on_screen(QWidget *window, const QWidget *near = nullptr);

// The resource page of a classic help file name ("" for an unknown file).
QString help_page_of(const std::string &file);

class QtPlatform : public Platform {
  public:
    QtPlatform();
    ~QtPlatform() override;

    MessageResult message_box(WindowId owner, const std::string &text, const std::string &caption,
                              MessageIcon icon, MessageButtons buttons) override;
    void beep() override;
    void set_cursor(CursorKind kind) override;
    void keep_painting() override;
    bool progress(WindowId owner, const std::string &text, int64_t done, int64_t total) override;
    void end_progress() override;
    WindowId focus_window() override;
    void start_timer(int id, int milliseconds, std::function<void()> tick) override;
    void stop_timer(int id) override;
    void set_clipboard_text(const std::string &text) override;
    std::string clipboard_text() override;
    void help_index(const std::string &file) override;
    void help_context(const std::string &file, int context) override;
    void help_key(const std::string &file, const std::string &key) override;
    void help_quit(const std::string &file) override;
    int run_dialog(WindowId owner, DialogFlow &flow) override;
    std::string save_file_name(WindowId owner, const std::string &caption,
                               const std::string &offered, const std::vector<std::string> &types,
                               int &type) override;

    HelpWindow *help_window() const { return help_; }

  private:
    void show_help(const std::string &file, const QString &anchor);

    std::map<int, QTimer *> timers_;
    QPointer<QProgressDialog> progress_;
    QPointer<HelpWindow> help_;
    bool cursor_overridden_ = false;
};

}  // namespace kv::app
