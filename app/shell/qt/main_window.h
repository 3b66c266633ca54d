// The main window "Korvane/X": menu 1, the file directory in its client
// area and the two bars along its bottom edge.
#pragma once

#include <QMainWindow>
#include <QPalette>
#include <map>
#include <memory>
#include <optional>

#include "shell/placement.h"
#include "shell/shell.h"
#include "core/status_bars.h"

class QAction;
class QMenu;

namespace kv::app {

class MessageBarWidget;
class ClockBarWidget;
class IniFile;

class MainWindow : public QMainWindow, public MainSurface, public BarSurface {
    Q_OBJECT
  public:
    explicit MainWindow(IniFile &ini);
    ~MainWindow() override;

    // The start-up: sign-on and directory.  False when the program ends.
    bool start();
    // Places and shows the window as KV.INI says, starts the clock.
    void show_placed(const Placement &placement);

    Shell &shell() { return shell_; }
    void set_saved_grayed_text(const QPalette &palette) { saved_grayed_text_ = palette; }
    QAction *command_action(int command) const;
    // The directory's data window, nullptr before the start-up.
    QWidget *directory_widget() const;
    MessageBarWidget *message_bar() const { return message_bar_; }
    ClockBarWidget *clock_bar() const { return clock_bar_; }

    // MainSurface
    void run_sign_on(SignOn &sign_on) override;
    void show_about() override;
    void check_menu_item(int command, bool checked) override;
    void initialise_directory(int32_t start_record) override;
    void refill_directory(int32_t from_record) override;
    void restore_grayed_text_color() override;
    void post_quit() override;
    void close_main() override { close(); }
    // BarSurface
    void repaint_message_bar() override;
    void repaint_clock_bar() override;

  protected:
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void build_menu();
    void layout_client();
    void remember_geometry();
    // Sizes the window to the outer size KV.INI gave once its frame is known.
    void take_frame_off();
    void clock_tick();
    bool belongs_here(QObject *object) const;

    IniFile &ini_;
    Shell shell_;
    QWidget *client_ = nullptr;
    QWidget *directory_ = nullptr;
    MessageBarWidget *message_bar_ = nullptr;
    ClockBarWidget *clock_bar_ = nullptr;
    std::map<int, QAction *> actions_;
    QRect last_normal_;    // last unmaximized outer geometry
    QSize pending_outer_;  // the outer size to reach once the frame is known
    std::optional<QPalette> saved_grayed_text_;
    bool started_ = false;
    bool shut_down_ = false;
    bool quitting_ = false;
};

}  // namespace kv::app
