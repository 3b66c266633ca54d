// Start and run of Korvane.
#include "shell/qt/program.h"

#include <QApplication>
#include <QPalette>
#include <QSocketNotifier>
#include <QScreen>
#include <QStyle>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "core/app_state.h"
#include "core/error_box.h"
#include "kvengine.h"
#include "platform/ini_file.h"
#include "platform/qt/dialog3d.h"
#include "platform/qt/qt_platform.h"
#include "dictionary/setup.h"
#include "shell/placement.h"
#include "shell/program_options.h"
#include "shell/qt/dialog_widgets.h"
#include "shell/qt/main_window.h"
#include "shell/single_instance.h"

namespace kv::app {

namespace {

// The running copy comes to the front when a second start asks: the dialog
// that waits for the user (the sign-on) if there is one, else the main
// window, restored when it was minimized.
void bring_to_front() {
    QWidget *window = QApplication::activeModalWidget();
    if (!window) {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->inherits("kv::app::MainWindow")) window = top;
    }
    if (!window) return;
    if (window->isMinimized()) window->showNormal();
    window->raise();
    window->activateWindow();
}

}  // namespace

namespace {

ScreenMetrics screen_metrics() {
    ScreenMetrics m;
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        m.width = screen->geometry().width();
        m.height = screen->geometry().height();
    }
    const QStyle *style = QApplication::style();
    m.icon_height = style->pixelMetric(QStyle::PM_LargeIconSize);
    m.caption_height = style->pixelMetric(QStyle::PM_TitleBarHeight);
    return m;
}

}  // namespace

std::unique_ptr<MainWindow> start_main_window(IniFile &ini) {
    install_drawing_host();
    install_qt_windows();
    install_engine_error_handler();
    app().ini_path = ini.path();
    app().services.settings = &ini;
    // With the three-dimensional look, grayed text is the look's dark grey.
    // Grayed text is one colour for every control: the labels of disabled
    // radio buttons and check boxes (window text) and of push buttons
    // (button text) take it as well as edits, or the style's own disabled
    // shades leave them nearly in the dialog's grey.
    const QPalette before = QApplication::palette();
    if (g4flag()) {
        QPalette pal = before;
        for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
            pal.setColor(QPalette::Disabled, role, QColor(128, 128, 128));
        QApplication::setPalette(pal);
    }
    const Placement placement = read_placement(ini, screen_metrics());
    auto window = std::make_unique<MainWindow>(ini);
    window->set_saved_grayed_text(before);
    if (!window->start()) {
        window->restore_grayed_text_color();
        return nullptr;
    }
    window->show_placed(placement);
    return window;
}

int run_korvane(int argc, char **argv) {
    // A write beyond the file size limit fails with EFBIG and is reported as
    // a failed write, instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    const ProgramOptions options = parse_program_options(argc, argv);
    switch (options.action) {
        case ProgramOptions::Action::help:
            std::fputs(usage_text().c_str(), stdout);
            return 0;
        case ProgramOptions::Action::version:
            std::fputs(version_text().c_str(), stdout);
            return 0;
        case ProgramOptions::Action::error:
            std::fprintf(stderr, "Korvane: %s\n%s", options.error.c_str(), usage_text().c_str());
            return 2;
        case ProgramOptions::Action::setup:
            return run_setup(argc, argv);
        case ProgramOptions::Action::run:
            break;
    }
    // Without a usable home directory the program would make its files where
    // the user did not name them: it says so and stops.
    if (std::string home = IniFile::home_problem(); !home.empty()) {
        std::fprintf(stderr, "Korvane: %s\n", home.c_str());
        return 1;
    }
    SingleInstance instance;
    const bool only_copy = instance.acquire();
    // Another copy is running: it is the one the user works with, and it is
    // asked to come to the front.
    if (!only_copy && instance.failure().empty()) {
        if (SingleInstance::ask_to_activate())
            std::fputs("Korvane is already running: its window was brought to the front.\n",
                       stderr);
        else
            std::fputs("Korvane is already running.\n", stderr);
        return 0;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName("Korvane");
    QtPlatform qt_platform;
    set_platform(&qt_platform);
    // A start that cannot go on says why, on the screen and on stderr.
    auto refuse = [&](const std::string &why) {
        std::fprintf(stderr, "Korvane: %s\n", why.c_str());
        qt_platform.message_box(0, why, kCaption, MessageIcon::stop, MessageButtons::ok);
        set_platform(nullptr);
        return 1;
    };
    if (!only_copy) return refuse(instance.failure());
    IniFile ini(options.ini_path.empty() ? IniFile::default_path() : options.ini_path);
    if (!ini.error().empty()) return refuse(ini.error());
    std::unique_ptr<QSocketNotifier> activation;
    if (const int fd = instance.listen(); fd >= 0) {
        activation = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(activation.get(), &QSocketNotifier::activated, [fd] {
            if (SingleInstance::take_activation_request(fd)) bring_to_front();
        });
    }
    // A start that ended before the main window (a failed sign-on, a data
    // directory that does not open) is a failure for the caller.
    int result = 1;
    {
        std::unique_ptr<MainWindow> window = start_main_window(ini);
        if (window) result = QApplication::exec();
    }
    u4error_set_handler(nullptr, nullptr);
    g4host_set(nullptr);
    set_platform(nullptr);
    return result;
}

}  // namespace kv::app
