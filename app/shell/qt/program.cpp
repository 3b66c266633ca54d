// Start and run of Korvane.
#include "shell/qt/program.h"

#include <QApplication>
#include <QPalette>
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
#include "shell/placement.h"
#include "shell/qt/dialog_widgets.h"
#include "shell/qt/main_window.h"
#include "shell/single_instance.h"

namespace kv::app {

std::string ini_path_from_arguments(int argc, char **argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--ini") == 0) return argv[i + 1];
    return IniFile::default_path();
}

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
    // With the three-dimensional look, grayed text is the look's dark grey.
    const QColor grayed = QApplication::palette().color(QPalette::Disabled, QPalette::Text);
    if (g4flag()) {
        QPalette pal = QApplication::palette();
        pal.setColor(QPalette::Disabled, QPalette::Text, QColor(128, 128, 128));
        QApplication::setPalette(pal);
    }
    const Placement placement = read_placement(ini, screen_metrics());
    auto window = std::make_unique<MainWindow>(ini);
    window->set_saved_grayed_text(grayed);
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
    SingleInstance instance;
    const bool only_copy = instance.acquire();
    // Another copy is running: it is the one the user works with.
    if (!only_copy && instance.failure().empty()) return 0;
    QApplication application(argc, argv);
    QApplication::setApplicationName("Korvane");
    QtPlatform qt_platform;
    set_platform(&qt_platform);
    // A start that cannot go on says why, on the screen and on stderr.
    auto refuse = [&](const std::string &why) {
        std::fprintf(stderr, "Korvane: %s\n", why.c_str());
        qt_platform.message_box(0, why, "Korvane", MessageIcon::stop, MessageButtons::ok);
        set_platform(nullptr);
        return 1;
    };
    if (!only_copy) return refuse(instance.failure());
    IniFile ini(ini_path_from_arguments(argc, argv));
    if (!ini.error().empty()) return refuse(ini.error());
    int result = 0;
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
