// The three-dimensional look of dialog controls: recessed, raised and etched
// borders, client frames, drop shadows and the grey control background.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "engine_state.h"
#include "kvengine.h"

namespace {

using kv::DrawingObject;
using kv::Look;

constexpr G4COLOR kWhite = G4RGB(255, 255, 255);
constexpr G4COLOR kBlack = G4RGB(0, 0, 0);
// Colours of the two system objects until a host answers for them.
constexpr G4COLOR kDefaultFace = G4RGB(192, 192, 192);
constexpr G4COLOR kDefaultShadow = G4RGB(128, 128, 128);

constexpr int kObjects = 6;

static_assert(sizeof(Look::objects) / sizeof(Look::objects[0]) == kObjects + 1);

Look &look() {
    return kv::engine().look;
}

G4COLOR color_of(int16_t object) {
    Look &l = look();
    if (!l.alive || object < 1 || object > kObjects) return 0;
    return l.objects[object].color;
}

void resolve_system_colors() {
    Look &l = look();
    for (int i = 1; i <= kObjects; ++i) {
        DrawingObject &o = l.objects[i];
        if (o.system_color < 0) continue;
        if (l.has_host) {
            o.color = l.host.system_color(l.host.user, o.system_color);
        } else {
            o.color = o.system_color == G4_COLOR_BTNFACE ? kDefaultFace : kDefaultShadow;
        }
    }
}

// Creates the six objects of the look and sets the 3D flag.  Every current
// display shows more than 16 colours, so the look is always on at load.
int16_t load_look() {
    Look &l = look();
    l.objects[G4_FACE_BRUSH] = {G4_COLOR_BTNFACE, 0};
    l.objects[G4_WHITE_BRUSH] = {-1, kWhite};
    l.objects[G4_WHITE_PEN] = {-1, kWhite};
    l.objects[G4_BLACK_PEN] = {-1, kBlack};
    l.objects[G4_SHADOW_BRUSH] = {G4_COLOR_BTNSHADOW, 0};
    l.objects[G4_SHADOW_PEN] = {G4_COLOR_BTNSHADOW, 0};
    l.alive = true;
    resolve_system_colors();
    l.flag = 1;
    return 1;
}

__attribute__((constructor)) void look_on_load() {
    load_look();
}

// The drawing routines work only while the objects live and a host is in.
const G4HOST *drawing_host() {
    Look &l = look();
    return l.alive && l.has_host ? &l.host : nullptr;
}

void line(const G4HOST *h, G4HANDLE dc, int x1, int y1, int x2, int y2, G4COLOR color) {
    h->line(h->user, dc, static_cast<int16_t>(x1), static_cast<int16_t>(y1),
            static_cast<int16_t>(x2), static_cast<int16_t>(y2), color);
}

void inflate(G4RECT &r, int by) {
    r.left = static_cast<int16_t>(r.left - by);
    r.top = static_cast<int16_t>(r.top - by);
    r.right = static_cast<int16_t>(r.right + by);
    r.bottom = static_cast<int16_t>(r.bottom + by);
}

// Rings of a bevel: the top and left edges in one pen, the bottom and right
// edges in the other, each ring one pixel outside the previous one.  The
// rectangle's right and bottom are taken one pixel in, onto the last pixel.
void bevel(const G4HOST *h, G4HANDLE dc, G4RECT r, int16_t top_left, int16_t bottom_right,
           int rings) {
    const G4COLOR tl = color_of(top_left);
    const G4COLOR br = color_of(bottom_right);
    int left = r.left, top = r.top, right = r.right - 1, bottom = r.bottom - 1;
    for (int ring = 0; ring < rings; ++ring) {
        line(h, dc, right, top, left, top, tl);
        line(h, dc, left, top, left, bottom, tl);
        line(h, dc, left, bottom, right, bottom, br);
        line(h, dc, right, bottom, right, top, br);
        --left, --top, ++right, ++bottom;
    }
}

// An etched line: a shadow frame with a white frame one pixel right and down.
void etch(const G4HOST *h, G4HANDLE dc, G4RECT r) {
    h->frame_rect(h->user, dc, &r, color_of(G4_SHADOW_BRUSH));
    r.left = static_cast<int16_t>(r.left + 1);
    r.right = static_cast<int16_t>(r.right + 1);
    r.top = static_cast<int16_t>(r.top + 1);
    r.bottom = static_cast<int16_t>(r.bottom + 1);
    h->frame_rect(h->user, dc, &r, color_of(G4_WHITE_BRUSH));
}

// Border type 0 raised, 1 recessed, 2 etched; other types draw nothing.
void border(const G4HOST *h, G4HANDLE dc, const G4RECT &r, int16_t type, int rings) {
    switch (type) {
        case 0:
            bevel(h, dc, r, G4_WHITE_PEN, G4_SHADOW_PEN, rings);
            break;
        case 1:
            bevel(h, dc, r, G4_SHADOW_PEN, G4_WHITE_PEN, rings);
            break;
        case 2:
            etch(h, dc, r);
            break;
        default:
            break;
    }
}

void black_frame(const G4HOST *h, G4HANDLE dc, const G4RECT &r) {
    bevel(h, dc, r, G4_BLACK_PEN, G4_BLACK_PEN, 1);
}

// A dialog control found by id, with what the routines ask of it.
struct Control {
    G4HANDLE handle = 0;
    G4RECT rect{};
    char class_name[17] = {};
    bool group_box = false;
};

bool find_control(const G4HOST *h, G4HANDLE dialog, int16_t id, Control &c) {
    c.handle = h->dialog_item(h->user, dialog, id);
    if (c.handle == 0) return false;
    h->class_name(h->user, c.handle, c.class_name, sizeof c.class_name);
    c.class_name[sizeof c.class_name - 1] = '\0';
    h->item_rect(h->user, dialog, c.handle, &c.rect);
    c.group_box = strcasecmp(c.class_name, "button") == 0 &&
                  (h->style(h->user, c.handle) & 7) == G4_GROUPBOX_STYLE;
    return true;
}

}  // namespace

extern "C" {

void g4host_set(const G4HOST *host) {
    Look &l = look();
    l.has_host = host != nullptr;
    if (host) l.host = *host;
    resolve_system_colors();
}

int16_t g4flag(void) {
    return look().flag;
}
void g4flag_set(int16_t flag) {
    look().flag = flag ? 1 : 0;
}
G4COLOR g4object_color(int16_t object) {
    return color_of(object);
}

int16_t CONTROL3DCOLOR(G4HANDLE window, G4HANDLE dc) {
    Look &l = look();
    if (!l.alive) return 0;
    if (!l.flag) return G4_WHITE_BRUSH;
    if (const G4HOST *h = drawing_host()) {
        h->set_back_color(h->user, dc, h->system_color(h->user, G4_COLOR_BTNFACE));
        // The brush pattern starts at the window's client origin so that it
        // lines up across all controls of the dialog.
        int16_t x = 0, y = 0;
        h->client_origin(h->user, window, &x, &y);
        h->set_brush_origin(h->user, dc, x, y);
    }
    return G4_FACE_BRUSH;
}

void DRAW3DFRAME(G4HANDLE window, int16_t style) {
    const G4HOST *h = drawing_host();
    if (!h || !look().flag) return;
    G4RECT r{};
    h->client_rect(h->user, window, &r);
    G4HANDLE dc = h->get_dc(h->user, window);
    if (style == 0) {
        inflate(r, -3);
        etch(h, dc, r);
    } else if (style == 1) {
        bevel(h, dc, r, G4_WHITE_PEN, G4_SHADOW_PEN, 1);
        inflate(r, -3);
        bevel(h, dc, r, G4_SHADOW_PEN, G4_WHITE_PEN, 1);
    }
    h->release_dc(h->user, window, dc);
}

int16_t DRAW3DBORDER(G4HANDLE window, int16_t control_id, int16_t type, int16_t width) {
    const G4HOST *h = drawing_host();
    if (!h) return 0;
    Control c;
    if (!find_control(h, window, control_id, c)) return 0;
    const bool on = look().flag != 0;
    const int rings = width > 0 ? width : 0;
    G4HANDLE dc = h->get_dc(h->user, window);
    G4RECT r = c.rect;
    if (strcasecmp(c.class_name, "edit") == 0) {
        // The edit field's own rectangle sits inside its text; move out to
        // frame the text with a pixel of room.
        r.top = static_cast<int16_t>(r.top - 1);
        r.left = static_cast<int16_t>(r.left - 2);
        inflate(r, 1);
        if (on) {
            border(h, dc, r, type, rings);
        } else {
            black_frame(h, dc, r);
        }
    } else if (c.group_box) {
        // The group box gives way to a drawn frame with its caption set into
        // the frame's top line.
        r.top = static_cast<int16_t>(r.top + 5);
        h->hide(h->user, c.handle);
        h->update(h->user, window);
        char caption[129] = {};
        h->window_text(h->user, c.handle, caption, sizeof caption);
        caption[sizeof caption - 1] = '\0';
        if (on) {
            border(h, dc, r, type, rings);
        } else {
            black_frame(h, dc, r);
        }
        char text[sizeof caption + 2];
        std::snprintf(text, sizeof text, " %s ", caption);
        const G4COLOR old =
            h->set_back_color(h->user, dc, h->system_color(h->user, G4_COLOR_BTNFACE));
        int16_t cx = 0, cy = 0;
        h->text_extent(h->user, dc, c.handle, text, &cx, &cy);
        G4RECT t{};
        t.left = static_cast<int16_t>(r.left + 10);
        t.top = static_cast<int16_t>(r.top - 3);
        t.right = static_cast<int16_t>(t.left + cx);
        t.bottom = static_cast<int16_t>(t.top + cy);
        h->draw_text(h->user, dc, c.handle, &t, text);
        h->set_back_color(h->user, dc, old);
    } else if (on) {
        inflate(r, 1);
        border(h, dc, r, type, rings);
    } else if (strcasecmp(c.class_name, "button") != 0) {
        black_frame(h, dc, r);
    }
    return h->release_dc(h->user, window, dc);
}

void DRAW3DSHADOW(G4HANDLE window, int16_t control_id) {
    const G4HOST *h = drawing_host();
    if (!h || !look().flag) return;
    Control c;
    if (!find_control(h, window, control_id, c)) return;
    G4HANDLE dc = h->get_dc(h->user, window);
    const int d = h->average_char_width(h->user, dc) / 2;
    const int k = c.group_box ? 4 : 1;
    const G4RECT &r = c.rect;
    G4RECT below{static_cast<int16_t>(r.left + d), r.bottom, r.right,
                 static_cast<int16_t>(r.bottom + d)};
    G4RECT right{r.right, static_cast<int16_t>(r.top + k * d), static_cast<int16_t>(r.right + d),
                 static_cast<int16_t>(r.bottom + d)};
    h->fill_rect(h->user, dc, &below, kBlack);
    h->fill_rect(h->user, dc, &right, kBlack);
    h->release_dc(h->user, window, dc);
}

int16_t KVEXIT(void) {
    Look &l = look();
    if (!l.alive) return 0;
    l.alive = false;
    return 1;
}

}  // extern "C"
