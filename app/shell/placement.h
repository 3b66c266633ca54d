// The main window's placement kept in KV.INI ([KVSIZE] x, y, cx, cy, Reopen).
#pragma once

namespace kv::app {

class IniFile;

constexpr int kDefaultPosition = 32768;  // "let the system choose", as written for width 0

struct ScreenMetrics {
    int width = 1024, height = 768;
    int icon_height = 32, caption_height = 20;
};

struct Placement {
    int x = 0, y = 0, cx = 0, cy = 0;  // outer origin and outer size
    int reopen = 0;                    // 0 normal, 1 maximized, 2 minimized
    bool default_x = false;            // x and cx left to the system
    bool default_cx = false;
    bool maximized() const { return reopen == 1; }
};

// The placement at start: defaults x = y = 0, the screen width, and the
// screen height less an icon and two captions.  Reopen 2 leaves x and cx to
// the system.
Placement read_placement(const IniFile &ini, const ScreenMetrics &screen);
// The placement at exit: the last unmaximized origin and size, and Reopen 0,
// 1 when maximized or 2 when minimized (minimized wins).  A width of 0 is
// written as 32768.
void write_placement(IniFile &ini, int x, int y, int cx, int cy, bool maximized, bool minimized);

}  // namespace kv::app
