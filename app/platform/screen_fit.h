// Windows placed wholly on the screen: a window that would reach past an
// edge of the screen's free area is moved in, and one larger than the area
// is made smaller.
#pragma once

namespace kv::app {

struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ScreenRect &) const = default;
};

// The window's rectangle moved (and, when it cannot fit, shrunk) into the
// screen's area.  A screen of no size leaves the window as it is.
ScreenRect fit_on_screen(ScreenRect window, const ScreenRect &screen);

}  // namespace kv::app
