// The scripted data window surface and opener.
#include "windows/scripted_surface.h"

namespace kv::app {

void ScriptedDataSurface::pump() {
    if (!dirty || !window || destroyed) return;
    // Cleared before painting, so that an invalidate() made during the paint stays pending for the
    // next pump().
    dirty = false;
    painted.clear();
    window->paint(painted);
    ++paints;
}

void ScriptedDataSurface::set_scroll_range(ScrollBar bar, int maximum) {
    (bar == ScrollBar::vertical ? vscroll_max : hscroll_max) = maximum;
}

void ScriptedDataSurface::set_scroll_pos(ScrollBar bar, int position) {
    (bar == ScrollBar::vertical ? vscroll_pos : hscroll_pos) = position;
}

void ScriptedDataSurface::invert_band(int y, int band_height) {
    events.push_back("invert " + std::to_string(y) + " " + std::to_string(band_height));
}

void ScriptedDataSurface::scroll_vertically(int top, int dy) {
    events.push_back("scroll v " + std::to_string(top) + " " + std::to_string(dy));
    // No pixels are moved here; the request is only logged, and the next pump() paints the whole
    // list again.
    dirty = true;
}

void ScriptedDataSurface::scroll_horizontally(int dx) {
    events.push_back("scroll h " + std::to_string(dx));
    dirty = true;
}

WindowId ScriptedWindowOpener::open(const DataWindowClass &window_class,
                                    const std::string &caption, WindowId owner,
                                    WindowOpening &opening) {
    Opened o;
    o.class_name = window_class.name;
    o.caption = caption;
    o.menu = window_class.menu;
    o.id = next_;
    next_ += 16;
    o.owner = owner;
    o.surface = std::make_unique<ScriptedDataSurface>();
    o.surface->width = width;
    o.surface->height = height;
    o.window = std::make_unique<DataWindow>(o.id, owner, *o.surface);
    o.surface->window = o.window.get();
    // Moving the entry, or a later growth of the vector, leaves the surface and window where they
    // are on the heap, so the pointers between them stay valid.
    opened.push_back(std::move(o));
    Opened &made = opened.back();
    // A failed create() returns 0, but the entry stays in the opened list with its id used up, so
    // last() then gives the window that failed.
    if (!made.window->create(opening)) return 0;
    // As the window is shown: sized, then painted.
    made.window->size();
    made.surface->invalidate();
    made.surface->pump();
    return made.id;
}

}  // namespace kv::app
