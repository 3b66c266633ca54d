// Opening a data window: its class (name, menu, icon), its place relative
// to the owner, and the windowing side that creates it.  Whoever opens a
// window hands it a WindowOpening: its settings and start record.
#pragma once

#include <string>

#include "core/window_state.h"
#include "platform/platform.h"

namespace kv::app {

enum class WindowIcon { file, structure };

struct DataWindowClass {
    const char *name;
    int menu;  // 3, 4 or 5
    WindowIcon icon;
};

constexpr DataWindowClass kTableWindowClass{"PMCLTedit", 4, WindowIcon::file};
constexpr DataWindowClass kStructureWindowClass{"PMCLEdit", 3, WindowIcon::structure};
constexpr DataWindowClass kJoinWindowClass{"PMCLJoin", 5, WindowIcon::file};

constexpr const char *kTableCaption = "File Display";
constexpr const char *kStructureCaption = "Field Structure";
constexpr const char *kJoinCaption = "Join Display";

// What a new data window is made from: the settings of its state, the
// record it starts on (-1 for none; 1 or more with an index) and, for a
// join window, its parent and the parent's field that carries the key.
struct WindowOpening {
    NewWindowSettings settings;
    int32_t start_record = -1;
    WindowId join_parent = 0;
    std::string join_field;
    bool join() const { return join_parent != 0; }
};

// The owner's outer rectangle, client height and frame measures.
struct OwnerGeometry {
    int left = 0, top = 0, outer_width = 0, client_height = 0;
    int frame_width = 0, frame_height = 0, caption_height = 0, menu_height = 0;
    // The window manager's border below the client area; often thicker than
    // the sides (a resize handle).  Negative: as thick as the sides.
    int frame_bottom = -1;
};
struct WindowPlace {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const WindowPlace &) const = default;
};
// Right of the owner's left edge by 12 cells (6 for a join window) and
// below its menu bar; a join window leaves room for two menu bars.
WindowPlace data_window_place(const OwnerGeometry &owner, int cell, bool join_window);
// The client size of a window whose outer rectangle is `outer`, its frame
// taken to be like the owner's; the window system sizes the client area.
WindowPlace data_window_client(const WindowPlace &outer, const OwnerGeometry &owner);

// The outer place of a new data window when `last` (the data window opened
// last, still open) is given: a step down and right of it, as large as
// `standard` as far as the area windows may use allows (up to `area_width`
// and `area_height`: the screen's right edge, and the owner's bars below);
// back at `standard` when less than half of that would be left.
WindowPlace cascaded_place(const WindowPlace &standard, const WindowPlace *last, int step,
                           int area_width, int area_height);
// A join window beside its parent, never over the parent's rows: below it
// when the area has room for `min_height` there, else to its right when
// there is room for `min_width`, else in the lower half of the parent's
// place, the parent keeping the upper half.
struct JoinPlaces {
    WindowPlace parent, child;
    bool parent_moved = false;
};
JoinPlaces join_places(const WindowPlace &parent, int area_width, int area_height,
                       int min_width, int min_height);

// The windowing side: creates the window of the class, which registers
// and initialises itself.  Returns the window, or 0 when it did not come up.
class DataWindowOpener {
  public:
    virtual ~DataWindowOpener() = default;
    virtual WindowId open(const DataWindowClass &window_class, const std::string &caption,
                          WindowId owner, WindowOpening &opening) = 0;
};

// The opener in use: the Qt library sets its own at start-up, tests a
// scripted one.  Without one no window opens.
void set_data_window_opener(DataWindowOpener *opener);

// Opens a data window of the class through the installed opener.
WindowId open_data_window(const DataWindowClass &window_class, const std::string &caption,
                          WindowId owner, WindowOpening &opening);

}  // namespace kv::app
