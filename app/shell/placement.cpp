// Reading and writing the window placement.
#include "shell/placement.h"

#include <string>

#include "platform/ini_file.h"

namespace kv::app {

Placement read_placement(const IniFile &ini, const ScreenMetrics &screen) {
    Placement p;
    p.x = ini.get_int("KVSIZE", "x", 0);
    p.y = ini.get_int("KVSIZE", "y", 0);
    p.cx = ini.get_int("KVSIZE", "cx", screen.width);
    // On a screen 768 high with an icon of 32 and captions of 20, the default height is 768 - 32 -
    // 40 = 696.
    p.cy =
        ini.get_int("KVSIZE", "cy", screen.height - screen.icon_height - 2 * screen.caption_height);
    p.reopen = ini.get_int("KVSIZE", "Reopen", 0);
    // The numbers read from the file stay in x and cx; the two flags tell the caller to disregard
    // them.
    if (p.reopen == 2) p.default_x = p.default_cx = true;
    // 32768 stands for the system's choice, as written for an unknown width.
    if (p.x == kDefaultPosition) p.default_x = true;
    // Unlike the width, an x of zero or less is kept as a real position.
    if (p.cx == kDefaultPosition || p.cx <= 0) p.default_cx = true;
    return p;
}

void write_placement(IniFile &ini, int x, int y, int cx, int cy, bool maximized, bool minimized) {
    ini.set("KVSIZE", "x", std::to_string(x));
    ini.set("KVSIZE", "y", std::to_string(y));
    // A width of zero or less is stored as 32768, which read_placement() turns back into
    // default_cx.
    ini.set("KVSIZE", "cx", std::to_string(cx <= 0 ? kDefaultPosition : cx));
    ini.set("KVSIZE", "cy", std::to_string(cy));
    ini.set("KVSIZE", "Reopen", minimized ? "2" : maximized ? "1" : "0");
}

}  // namespace kv::app
