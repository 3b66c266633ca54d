// Placement and creation of data windows.
#include "windows/window_opening.h"

#include <algorithm>

#include "core/app_state.h"

namespace kv::app {

// Works out the rectangles of data windows from the owner's measurements and passes their creation
// to a replaceable opener. A first window gets the standard place, later ones are stepped from the
// last, and a join's child is fitted beside or inside its parent. The placement functions are pure
// arithmetic; only the opener pointer is kept, in the application state.
WindowPlace data_window_place(const OwnerGeometry &o, int cell, bool join_window) {
    // With a cell of 8 a table window is indented 96 and a join window 48; the width shrinks by
    // the same amount, so the right edge stays put.
    const int cells = join_window ? 6 : 12;
    const int menus = join_window ? 2 : 1;
    WindowPlace p;
    p.x = o.left + o.frame_width + cells * cell;
    p.y = o.top + o.frame_height + o.caption_height + menus * o.menu_height;
    p.width = std::max(0, o.outer_width - 2 * o.frame_width - cells * cell);
    p.height = std::max(0, o.client_height - menus * o.menu_height);
    return p;
}

WindowPlace data_window_client(const WindowPlace &outer, const OwnerGeometry &o) {
    // A negative frame_bottom means the bottom frame is as thick as the top one.
    const int bottom = o.frame_bottom < 0 ? o.frame_height : o.frame_bottom;
    WindowPlace c = outer;
    c.width = std::max(0, outer.width - 2 * o.frame_width);
    c.height = std::max(0, outer.height - o.caption_height - o.frame_height - bottom);
    return c;
}

WindowPlace cascaded_place(const WindowPlace &standard, const WindowPlace *last, int step,
                           int area_width, int area_height) {
    if (!last) return standard;
    WindowPlace p = standard;
    p.x = last->x + step;
    p.y = last->y + step;
    p.width = std::min(standard.width, area_width - p.x);
    p.height = std::min(standard.height, area_height - p.y);
    // Starts over once less than half the standard size is left: for width 600 in an area of 800,
    // x = 500 leaves 300 and is kept, x = 520 leaves 280 and is not.
    if (p.width < standard.width / 2 || p.height < standard.height / 2) return standard;
    return p;
}

JoinPlaces join_places(const WindowPlace &parent, int area_width, int area_height,
                       int min_width, int min_height) {
    JoinPlaces j;
    j.parent = parent;
    const int below = area_height - (parent.y + parent.height);
    const int right = area_width - (parent.x + parent.width);
    if (below >= min_height) {
        j.child = {parent.x, parent.y + parent.height, parent.width, std::min(parent.height, below)};
    } else if (right >= min_width) {
        j.child = {parent.x + parent.width, parent.y, std::min(parent.width, right), parent.height};
    } else {
        // With no room below or to the right, the parent gives up its lower half; a height of 301
        // splits into 150 and 151, losing nothing. parent_moved tells the caller to resize the
        // parent.
        const int upper = parent.height / 2;
        j.parent.height = upper;
        j.child = {parent.x, parent.y + upper, parent.width, parent.height - upper};
        j.parent_moved = true;
    }
    return j;
}

void set_data_window_opener(DataWindowOpener *opener) {
    app().services.window_opener = opener;
}

WindowId open_data_window(const DataWindowClass &window_class, const std::string &caption,
                          WindowId owner, WindowOpening &opening) {
    DataWindowOpener *opener = app().services.window_opener;
    // Without an opener no window is made and the id is 0.
    return opener ? opener->open(window_class, caption, owner, opening) : 0;
}

}  // namespace kv::app
