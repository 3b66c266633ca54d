// The main window on Qt: Qt events become the shell's keys, clicks, menu
// help and commands; the shell's requests become widgets and dialogs.
#include "shell/qt/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTime>
#include <QTimer>

#include "platform/ini_file.h"
#include "platform/qt/qt_platform.h"
#include "platform/qt/icons.h"
#include "shell/qt/about_box.h"
#include "core/app_state.h"
#include "shell/qt/bar_widgets.h"
#include "core/menus.h"
#include "shell/sign_on.h"
#include "shell/qt/sign_on_dialog.h"
#include "windows/qt/data_view_accessible.h"
#include "windows/qt/data_window_widget.h"

namespace kv::app {

MainWindow::MainWindow(IniFile &ini) : ini_(ini), shell_(*this, ini) {
    setObjectName("KorvaneClass");
    setWindowTitle(kMainCaption);
    setWindowIcon(korvane_icon());
    // The system font's measures: the row pitch and the character cell.
    const QFontMetrics metrics(font());
    AppState &a = app();
    a.font_height = metrics.height();
    a.external_leading = metrics.leading() > 0 ? metrics.leading() : 0;
    a.cell_width = static_cast<int>(metrics.averageCharWidth() * 1.2);
    build_menu();
    a.menu_height = menuBar()->sizeHint().height();

    client_ = new QWidget(this);
    client_->setObjectName("MainClient");
    setCentralWidget(client_);
    message_bar_ = new MessageBarWidget(client_);
    clock_bar_ = new ClockBarWidget(client_);
    bars().set_surface(this);
    a.main_window = id_of(this);
    a.message_bar = id_of(message_bar_);
    a.clock_bar = id_of(clock_bar_);
    qApp->installEventFilter(this);
}

MainWindow::~MainWindow() {
    qApp->removeEventFilter(this);
    bars().set_surface(nullptr);
    // Destroyed without a close (a failed start or a test): still give the
    // directory back to the engine.
    if (started_ && !shut_down_) shell_.release_directory();
    app().windows.release(id_of(this));
}

void MainWindow::build_menu() {
    const auto &menu = main_menu();
    for (int p = 0; p < static_cast<int>(menu.size()); ++p) {
        QMenu *popup = menuBar()->addMenu(menu[p].text);
        popup->setObjectName(QString("menu%1").arg(p));
        for (const MenuItem &item : menu[p].items) {
            if (item.command == 0) {
                popup->addSeparator();
                continue;
            }
            QAction *action = popup->addAction(item.text);
            action->setData(item.command);
            action->setObjectName(QString("command%1").arg(item.command));
            const int command = item.command;
            connect(action, &QAction::triggered, this,
                    [this, command] { shell_.command(command); });
            connect(action, &QAction::hovered, this,
                    [this, command] { shell_.menu_item_highlighted(command); });
            actions_[command] = action;
        }
        connect(popup, &QMenu::aboutToShow, this, [this, p] { shell_.menu_popup_highlighted(p); });
        connect(popup, &QMenu::aboutToHide, this, [this] {
            // Closing one popup on the way to the next is not the menu closing.
            QTimer::singleShot(0, this, [this] {
                if (!QApplication::activePopupWidget()) shell_.menu_closed();
            });
        });
        popup->installEventFilter(this);
    }
    connect(menuBar(), &QMenuBar::hovered, this, [this](QAction *action) {
        const auto &menus = menuBar()->actions();
        const int p = static_cast<int>(menus.indexOf(action));
        if (p >= 0) shell_.menu_popup_highlighted(p);
    });
    QAction *lower = actions_[cmd::lowercase];
    lower->setCheckable(true);
    lower->setChecked(true);
    // The check mark is the shell's to set, not the click's.
    disconnect(lower, &QAction::triggered, nullptr, nullptr);
    connect(lower, &QAction::triggered, this, [this, lower] {
        lower->setChecked(!lower->isChecked());
        shell_.command(cmd::lowercase);
    });
}

QAction *MainWindow::command_action(int command) const {
    auto it = actions_.find(command);
    return it == actions_.end() ? nullptr : it->second;
}

QWidget *MainWindow::directory_widget() const {
    return directory_;
}

bool MainWindow::start() {
    started_ = shell_.start_up(id_of(this));
    return started_;
}

void MainWindow::show_placed(const Placement &p) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const int width = p.default_cx ? screen.width() * 3 / 4 : p.cx;
    const int x = p.default_x ? screen.left() + (screen.width() - width) / 2 : p.x;
    resize(std::max(width, 200), std::max(p.cy, 150));
    move(x, p.y);
    last_normal_ = QRect(x, p.y, width, p.cy);
    // The placement is of the outer window: the frame comes off once it is
    // known, which under a window manager may be only after the window shows.
    pending_outer_ = QSize(width, p.cy);
    if (p.maximized())
        showMaximized();
    else
        show();
    take_frame_off();
    platform().start_timer(kClockTimer, kClockPeriodMs, [this] { clock_tick(); });
    clock_tick();  // the time shows at once
}

void MainWindow::clock_tick() {
    const QTime now = QTime::currentTime();
    bars().clock_tick(now.hour(), now.minute(), now.second());
}

void MainWindow::run_sign_on(SignOn &sign_on) {
    SignOnDialog dialog(sign_on, nullptr);
    dialog.exec();
}

void MainWindow::show_about() {
    AboutBox box(this);
    box.exec();
}

void MainWindow::check_menu_item(int command, bool checked) {
    // The directory shows the lowercase flag at its next paint.
    if (QAction *a = command_action(command)) a->setChecked(checked);
}

void MainWindow::initialise_directory(int32_t start_record) {
    WindowState *s = shell_.directory();
    if (!s) return;
    if (!directory_) {
        auto *view =
            make_directory_view(this, client_, [this](int command) { shell_.command(command); });
        view->setParent(client_);
        view->show();
        directory_ = view;
    }
    if (auto *view = qobject_cast<DataView *>(directory_)) {
        view->logic().start_browsing(start_record);
        view->setFocus();
    }
    setWindowTitle(QString::fromStdString(s->title));
    layout_client();
}

void MainWindow::refill_directory(int32_t from_record) {
    if (auto *view = qobject_cast<DataView *>(directory_)) view->logic().refill_from(from_record);
}

void MainWindow::restore_grayed_text_color() {
    // The program-wide grayed text colours set at start are given back.
    if (!saved_grayed_text_) return;
    QPalette pal = QApplication::palette();
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        pal.setColor(QPalette::Disabled, role, saved_grayed_text_->color(QPalette::Disabled, role));
    QApplication::setPalette(pal);
}

void MainWindow::post_quit() {
    quitting_ = true;
    // A start-up that ends posts nothing: the caller sees start() fail and
    // never enters the message loop.
    if (started_) QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
}

void MainWindow::repaint_message_bar() {
    if (!message_bar_) return;
    message_bar_->repaint();
    announce_bar_text(message_bar_);
}

void MainWindow::repaint_clock_bar() {
    if (clock_bar_) clock_bar_->repaint();
}

void MainWindow::layout_client() {
    if (!client_) return;
    const int cell = app().cell_width;
    const int bar = app().menu_height;
    const int w = client_->width(), h = client_->height();
    const int clock = kClockCells * cell;
    if (directory_) directory_->setGeometry(0, 0, w, std::max(0, h - bar));
    message_bar_->setGeometry(0, h - bar, std::max(0, w - clock), bar);
    clock_bar_->setGeometry(std::max(0, w - clock), h - bar, std::min(w, clock), bar);
}

void MainWindow::take_frame_off() {
    // A window started maximized gets its normal size when it is restored.
    if (!pending_outer_.isValid() || !isVisible() || isMaximized() || isMinimized()) return;
    const QSize frame = frameGeometry().size() - size();
    if (frame.isEmpty()) return;
    const QSize outer = pending_outer_;
    pending_outer_ = QSize();
    resize(std::max(outer.width() - frame.width(), 200),
           std::max(outer.height() - frame.height(), 150));
}

void MainWindow::remember_geometry() {
    if (isMaximized() || isMinimized() || !isVisible()) return;
    last_normal_ = frameGeometry();
}

void MainWindow::moveEvent(QMoveEvent *event) {
    QMainWindow::moveEvent(event);
    take_frame_off();
    remember_geometry();
}

void MainWindow::resizeEvent(QResizeEvent *event) {
    QMainWindow::resizeEvent(event);
    take_frame_off();
    remember_geometry();
    layout_client();
}

void MainWindow::changeEvent(QEvent *event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) shell_.focus_gained();
    if (event->type() != QEvent::WindowStateChange || !shell_.help_mode()) return;
    // In help mode the maximize and minimize boxes give their help instead.
    auto *change = static_cast<QWindowStateChangeEvent *>(event);
    const Qt::WindowStates now = windowState();
    if ((now & Qt::WindowMaximized) && !(change->oldState() & Qt::WindowMaximized)) {
        setWindowState(change->oldState());
        shell_.non_client_click(NonClientArea::maximize_box);
    } else if ((now & Qt::WindowMinimized) && !(change->oldState() & Qt::WindowMinimized)) {
        setWindowState(change->oldState());
        shell_.non_client_click(NonClientArea::minimize_box);
    }
}

void MainWindow::closeEvent(QCloseEvent *event) {
    if (shut_down_ || !started_) {
        event->accept();
        return;
    }
    if (!shell_.may_close()) {
        event->ignore();
        return;
    }
    MainGeometry g;
    g.x = last_normal_.x();
    g.y = last_normal_.y();
    g.cx = last_normal_.width();
    g.cy = last_normal_.height();
    g.maximized = isMaximized();
    g.minimized = isMinimized();
    // The data windows still open keep their places before KV.INI is saved.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *frame = qobject_cast<DataWindowFrame *>(w)) frame->keep_place();
    shell_.shut_down(g);
    shut_down_ = true;
    event->accept();
}

bool MainWindow::belongs_here(QObject *object) const {
    auto *widget = qobject_cast<QWidget *>(object);
    return widget && (widget == this || isAncestorOf(widget));
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    // The help of a menu bar item shown while the mouse passed over it gives
    // way to the status line again, unless a menu has opened.
    if (type == QEvent::Leave && watched == menuBar() && !QApplication::activePopupWidget())
        shell_.menu_closed();
    if (type == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (auto *menu = qobject_cast<QMenu *>(watched); menu && key->key() == Qt::Key_F1) {
            // F1 in an open menu: help for the highlighted item, which is
            // chosen as Enter would choose it.
            shell_.menu_f1();
            if (QAction *action = menu->activeAction()) {
                menu->close();
                action->trigger();
            }
            return true;
        }
        if (!belongs_here(watched)) return false;
        if (key->key() == Qt::Key_F1) {
            shell_.key_f1(key->modifiers() & Qt::ShiftModifier);
            return true;
        }
        if (key->key() == Qt::Key_Escape && shell_.help_mode()) {
            shell_.key_escape();
            return true;
        }
        return false;
    }
    if (type == QEvent::MouseButtonPress && shell_.help_mode() && belongs_here(watched)) {
        auto *widget = static_cast<QWidget *>(watched);
        if (widget == menuBar() || menuBar()->isAncestorOf(widget)) return false;
        if (static_cast<QMouseEvent *>(event)->button() != Qt::LeftButton) return false;
        shell_.client_click();
        return true;
    }
    if ((type == QEvent::MouseButtonDblClick) && shell_.help_mode() && belongs_here(watched))
        return true;
    return false;
}

}  // namespace kv::app
