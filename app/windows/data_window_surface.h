// What the data window logic asks of the screen: the client area's size,
// the scroll bars, repainting, inverting and scrolling bands of pixels, the
// caption, the menu items and closing.  The Qt widget implements it; tests
// use a scripted one.
#pragma once

#include <string>

#include "windows/paint_list.h"

namespace kv::app {

enum class ScrollBar { vertical, horizontal };

class DataWindowSurface {
  public:
    virtual ~DataWindowSurface() = default;

    // The client area in pixels.  For the directory in the main window the
    // height includes the strip of the two bars below the rows.
    virtual int client_width() = 0;
    virtual int client_height() = 0;

    // The range first, then the position; both redraw the bar.
    virtual void set_scroll_range(ScrollBar bar, int maximum) = 0;
    virtual void set_scroll_pos(ScrollBar bar, int position) = 0;

    // The whole client area needs painting: at once with update(), else
    // when the program is idle again.
    virtual void invalidate() = 0;
    virtual void update() = 0;
    // Inverts the band [y, y + height) across the client width, now.
    virtual void invert_band(int y, int height) = 0;
    // Moves the pixels below `top` by dy (positive: down), or the whole
    // client area by dx (positive: right); what is uncovered is invalid.
    virtual void scroll_vertically(int top, int dy) = 0;
    virtual void scroll_horizontally(int dx) = 0;

    virtual void set_title(const std::string &title) = 0;
    virtual void enable_menu_item(int command, bool enabled) = 0;
    // A check mark before a menu item (Show Deleted).
    virtual void check_menu_item(int command, bool checked) { (void)command, (void)checked; }
    // The window goes away; its close handling has already run.
    virtual void destroy() = 0;
};

}  // namespace kv::app
