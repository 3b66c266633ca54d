// Data windows without a screen, for tests and benchmarks: a surface that
// records what the logic asks of it and paints into a PaintList, and an
// opener that creates such windows.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "windows/data_window.h"
#include "windows/data_window_surface.h"
#include "windows/window_opening.h"

namespace kv::app {

class ScriptedDataSurface : public DataWindowSurface {
  public:
    int width = 640, height = 400;
    DataWindow *window = nullptr;  // painted by pump() and update()

    PaintList painted;  // the last paint
    int paints = 0;
    bool dirty = false;
    bool destroyed = false;
    int vscroll_max = 0, vscroll_pos = 0, hscroll_max = 0, hscroll_pos = 0;
    std::string title;
    std::map<int, bool> menu_enabled;
    std::map<int, bool> menu_checked;
    // "invert <y> <height>", "scroll v <top> <dy>", "scroll h <dx>", in order.
    std::vector<std::string> events;

    // Paints when something is invalid, as the message loop would.
    void pump();

    int client_width() override { return width; }
    int client_height() override { return height; }
    void set_scroll_range(ScrollBar bar, int maximum) override;
    void set_scroll_pos(ScrollBar bar, int position) override;
    void invalidate() override { dirty = true; }
    void update() override { pump(); }
    void invert_band(int y, int band_height) override;
    void scroll_vertically(int top, int dy) override;
    void scroll_horizontally(int dx) override;
    void set_title(const std::string &text) override { title = text; }
    void enable_menu_item(int command, bool enabled) override { menu_enabled[command] = enabled; }
    void check_menu_item(int command, bool checked) override { menu_checked[command] = checked; }
    void destroy() override { destroyed = true; }
};

// Windows made by the opener live until the opener goes; ids count up
// from 0x1000 in steps of 16.
class ScriptedWindowOpener : public DataWindowOpener {
  public:
    struct Opened {
        std::string class_name, caption;
        int menu = 0;
        WindowId id = 0, owner = 0;
        std::unique_ptr<ScriptedDataSurface> surface;
        std::unique_ptr<DataWindow> window;
    };
    std::vector<Opened> opened;
    int width = 640, height = 400;  // of the windows it makes

    WindowId open(const DataWindowClass &window_class, const std::string &caption,
                  WindowId owner, WindowOpening &opening) override;
    // The last window opened, nullptr before the first.
    Opened *last() { return opened.empty() ? nullptr : &opened.back(); }

  private:
    WindowId next_ = 0x1000;
};

}  // namespace kv::app
