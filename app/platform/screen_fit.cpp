// Fitting a window's rectangle into the screen.
#include "platform/screen_fit.h"

#include <algorithm>

namespace kv::app {

// Clamps a rectangle into a screen area, the size first and then the position.
ScreenRect fit_on_screen(ScreenRect w, const ScreenRect &screen) {
    if (screen.width <= 0 || screen.height <= 0) return w;
    w.width = std::clamp(w.width, 1, screen.width);
    w.height = std::clamp(w.height, 1, screen.height);
    // The clamped width keeps the upper bound at or above screen.x, as std::clamp requires. At x
    // 900, width 300 on 0 to 1000 gives 700.
    w.x = std::clamp(w.x, screen.x, screen.x + screen.width - w.width);
    w.y = std::clamp(w.y, screen.y, screen.y + screen.height - w.height);
    return w;
}

}  // namespace kv::app
