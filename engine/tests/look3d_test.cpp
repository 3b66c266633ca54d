// Tests of the three-dimensional look: a host that paints into a character
// canvas, so each border is checked as the picture it leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kvengine.h"

namespace {

// letter() recognises a colour by equality alone, so these four values must stay distinct. The
// host supplies face and shadow through system_color; white and black have to come from the engine
// itself.
constexpr G4COLOR kFace = G4RGB(200, 201, 202);  // deliberately not the defaults
constexpr G4COLOR kShadow = G4RGB(100, 101, 102);
constexpr G4COLOR kWhite = G4RGB(255, 255, 255);
constexpr G4COLOR kBlack = G4RGB(0, 0, 0);
constexpr G4HANDLE kDialog = 1;
constexpr G4HANDLE kDc = 77;

// The rectangle is in the client coordinates of the dialog, which are also canvas coordinates, so
// a control at (4,4) lies at column 4 of row 4. Right and bottom are exclusive.
struct FakeControl {
    G4HANDLE handle;
    std::string class_name;
    int32_t style;
    G4RECT rect;
    std::string text;
};

// Paints into a canvas of letters: W white, S shadow, B black, F face, ? other.
struct CanvasHost {
    // Both sizes must be declared before the canvas: members are initialised in declaration order,
    // and the constructor builds the rows from them. A test that changes the size has to reassign
    // the canvas too, because plot() checks against these numbers and not against the strings.
    int width = 24, height = 16;
    std::vector<std::string> canvas;
    std::map<int16_t, FakeControl> controls;
    // Holds the calls whose order or arguments a picture cannot show: hide, update, background
    // colour, brush origin and text. Lines, frames and fills leave no entry.
    std::vector<std::string> events;
    G4COLOR back = kWhite;
    // Goes up in get_dc and down in release_dc, so a value of 0 after a drawing call means that
    // each context obtained was given back.
    int16_t dcs_open = 0;

    CanvasHost() : canvas(height, std::string(width, '.')) {}

    // The callbacks capture nothing and reach their canvas through the user pointer that host()
    // stores.
    static CanvasHost &of(void *user) { return *static_cast<CanvasHost *>(user); }
    static char letter(G4COLOR c) {
        if (c == kWhite) return 'W';
        if (c == kShadow) return 'S';
        if (c == kBlack) return 'B';
        if (c == kFace) return 'F';
        return '?';
    }
    // Pixels outside the canvas are dropped, which keeps the indexing in range; a picture
    // therefore cannot reveal drawing beyond its edges.
    void plot(int x, int y, G4COLOR c) {
        if (x >= 0 && y >= 0 && x < width && y < height) canvas[y][x] = letter(c);
    }
    // The map is keyed by control id while the callbacks receive handles, so this searches by
    // handle. The pointer refers into the map and holds as long as that entry stays.
    const FakeControl *control(G4HANDLE handle) const {
        for (auto &[id, c] : controls)
            if (c.handle == handle) return &c;
        return nullptr;
    }
    std::string picture() const {
        std::string all;
        for (auto &row : canvas) all += row + "\n";
        return all;
    }

    G4HOST host() {
        G4HOST h{};
        h.user = this;
        h.system_color = [](void *, int16_t which) -> G4COLOR {
            // A request for another system colour gets 1, which shows up as '?' in the picture
            // instead of passing for an expected colour.
            return which == G4_COLOR_BTNFACE ? kFace : which == G4_COLOR_BTNSHADOW ? kShadow : 1;
        };
        h.dialog_item = [](void *u, G4HANDLE dialog, int16_t id) -> G4HANDLE {
            auto &self = of(u);
            auto it = self.controls.find(id);
            // An unknown id or another dialog gives handle 0, which is how the tests present a
            // missing control.
            return dialog == kDialog && it != self.controls.end() ? it->second.handle : 0;
        };
        h.client_rect = [](void *u, G4HANDLE, G4RECT *r) {
            *r = {0, 0, static_cast<int16_t>(of(u).width), static_cast<int16_t>(of(u).height)};
        };
        h.item_rect = [](void *u, G4HANDLE, G4HANDLE c, G4RECT *r) { *r = of(u).control(c)->rect; };
        h.client_origin = [](void *, G4HANDLE, int16_t *x, int16_t *y) { *x = 300, *y = 400; };
        h.class_name = [](void *u, G4HANDLE c, char *b, int16_t n) {
            std::snprintf(b, n, "%s", of(u).control(c)->class_name.c_str());
        };
        h.style = [](void *u, G4HANDLE c) { return of(u).control(c)->style; };
        h.window_text = [](void *u, G4HANDLE c, char *b, int16_t n) {
            std::snprintf(b, n, "%s", of(u).control(c)->text.c_str());
        };
        h.hide = [](void *u, G4HANDLE c) { of(u).events.push_back("hide " + std::to_string(c)); };
        h.update = [](void *u, G4HANDLE w) {
            of(u).events.push_back("update " + std::to_string(w));
        };
        h.get_dc = [](void *u, G4HANDLE) -> G4HANDLE {
            ++of(u).dcs_open;
            return kDc;
        };
        h.release_dc = [](void *u, G4HANDLE, G4HANDLE dc) -> int16_t {
            --of(u).dcs_open;
            return dc == kDc ? 1 : 0;
        };
        h.set_back_color = [](void *u, G4HANDLE, G4COLOR c) {
            // The previous colour is returned so that the caller can put it back; the group box
            // test expects that as its last event, "back W".
            G4COLOR old = of(u).back;
            of(u).back = c;
            of(u).events.push_back(std::string("back ") + letter(c));
            return old;
        };
        h.set_brush_origin = [](void *u, G4HANDLE, int16_t x, int16_t y) {
            of(u).events.push_back("origin " + std::to_string(x) + "," + std::to_string(y));
        };
        h.line = [](void *u, G4HANDLE, int16_t x1, int16_t y1, int16_t x2, int16_t y2, G4COLOR c) {
            auto &self = of(u);
            // Each step is the sign of the distance, -1, 0 or 1. A slanted line is refused before
            // the loop, since with unequal distances the point would pass the end without meeting
            // both coordinates and the loop would not stop.
            int dx = (x2 > x1) - (x2 < x1), dy = (y2 > y1) - (y2 < y1);
            ASSERT_TRUE(dx == 0 || dy == 0) << "only straight lines are drawn";
            // The end point itself is not painted: (0,0) to (3,0) colours columns 0, 1 and 2, and
            // a line of no length colours nothing.
            for (int x = x1, y = y1; x != x2 || y != y2; x += dx, y += dy) self.plot(x, y, c);
        };
        h.frame_rect = [](void *u, G4HANDLE, const G4RECT *r, G4COLOR c) {
            auto &self = of(u);
            // Right and bottom are exclusive, hence the - 1 on the far sides: a frame of
            // (1,2)-(11,8) covers columns 1 to 10 and rows 2 to 7, one pixel thick.
            for (int x = r->left; x < r->right; ++x)
                self.plot(x, r->top, c), self.plot(x, r->bottom - 1, c);
            for (int y = r->top; y < r->bottom; ++y)
                self.plot(r->left, y, c), self.plot(r->right - 1, y, c);
        };
        h.fill_rect = [](void *u, G4HANDLE, const G4RECT *r, G4COLOR c) {
            for (int y = r->top; y < r->bottom; ++y)
                for (int x = r->left; x < r->right; ++x) of(u).plot(x, y, c);
        };
        h.draw_text = [](void *u, G4HANDLE, G4HANDLE font_of, const G4RECT *r, const char *t) {
            // Text puts no letters on the canvas. The event keeps the rectangle, the control whose
            // font is used and the background in force at that moment, so the order of
            // set_back_color and draw_text is checked as well.
            of(u).events.push_back("text '" + std::string(t) + "' at " + std::to_string(r->left) +
                                   "," + std::to_string(r->top) + " size " +
                                   std::to_string(r->right - r->left) + "x" +
                                   std::to_string(r->bottom - r->top) + " font " +
                                   std::to_string(font_of) + " on " + letter(of(u).back));
        };
        // Fixed metrics make caption sizes predictable: " Keys " has six characters with its
        // blanks, giving 12x3.
        h.text_extent = [](void *, G4HANDLE, G4HANDLE, const char *t, int16_t *cx, int16_t *cy) {
            *cx = static_cast<int16_t>(2 * std::strlen(t));
            *cy = 3;
        };
        h.average_char_width = [](void *, G4HANDLE) -> int16_t { return 5; };  // d = 2
        return h;
    }
};

class Look3dTest : public ::testing::Test {
  protected:
    CanvasHost canvas;
    void SetUp() override {
        G4HOST h = canvas.host();
        g4host_set(&h);
        // The flag belongs to the engine and outlives a fixture, so it is set here and again in
        // TearDown; several tests turn it off.
        g4flag_set(1);
    }
    void TearDown() override {
        // The host's user pointer leads to this fixture's canvas, so the host is withdrawn before
        // the canvas is destroyed.
        g4host_set(nullptr);
        g4flag_set(1);
    }
    void add(int16_t id, const char *cls, int32_t style, G4RECT r, const char *text = "") {
        // Handles are 100 + id, so control 30 appears as 130 in the events. Adding an id again
        // replaces the earlier control.
        canvas.controls[id] = {static_cast<G4HANDLE>(100 + id), cls, style, r, text};
    }
    // Builds the expected picture from its top rows; what is left out stays '.', and picture({})
    // is an untouched canvas. It uses the current canvas size, and there may be no more rows than
    // the canvas is high.
    std::string picture(std::initializer_list<const char *> rows) {
        std::vector<std::string> all(canvas.height, std::string(canvas.width, '.'));
        size_t y = 0;
        for (const char *row : rows) {
            all[y].replace(0, std::strlen(row), row);
            ++y;
        }
        std::string text;
        for (auto &row : all) text += row + "\n";
        return text;
    }
};

TEST_F(Look3dTest, ObjectsTakeTheirColoursAndTheLookIsOnAtLoad) {
    EXPECT_EQ(g4flag(), 1);
    EXPECT_EQ(g4object_color(G4_FACE_BRUSH), kFace);
    EXPECT_EQ(g4object_color(G4_WHITE_BRUSH), kWhite);
    EXPECT_EQ(g4object_color(G4_WHITE_PEN), kWhite);
    EXPECT_EQ(g4object_color(G4_BLACK_PEN), kBlack);
    EXPECT_EQ(g4object_color(G4_SHADOW_BRUSH), kShadow);
    EXPECT_EQ(g4object_color(G4_SHADOW_PEN), kShadow);
    EXPECT_EQ(g4object_color(0), 0u);
    EXPECT_EQ(g4object_color(7), 0u);
}

TEST_F(Look3dTest, ControlColourIsTheFaceBrushAlignedToTheClientOrigin) {
    EXPECT_EQ(CONTROL3DCOLOR(kDialog, kDc), G4_FACE_BRUSH);
    EXPECT_EQ(canvas.events, (std::vector<std::string>{"back F", "origin 300,400"}));
    canvas.events.clear();
    g4flag_set(0);
    EXPECT_EQ(CONTROL3DCOLOR(kDialog, kDc), G4_WHITE_BRUSH);
    // With the look off the device context is left alone: no background colour and no brush origin
    // is set.
    EXPECT_TRUE(canvas.events.empty());
}

TEST_F(Look3dTest, ClientFrames) {
    canvas.width = 10, canvas.height = 9;
    canvas.canvas.assign(9, std::string(10, '.'));
    // In a client area of 10x9 the inset gives (3,3)-(7,6) for the shadow frame. The white frame
    // is the same one moved right and down by one pixel, (4,4)-(8,7), and covers the shadow where
    // they cross.
    DRAW3DFRAME(kDialog, 0);  // etched 3 pixels inside
    EXPECT_EQ(canvas.picture(),
              ".........."
              "\n.........."
              "\n.........."
              "\n...SSSS..."
              "\n...SWWWW.."
              "\n...SWSSW.."
              "\n....WWWW.."
              "\n.........."
              "\n..........\n");
    canvas.canvas.assign(9, std::string(10, '.'));
    DRAW3DFRAME(kDialog, 1);  // raised outside, recessed 3 pixels inside
    EXPECT_EQ(canvas.picture(),
              "WWWWWWWWWW"
              "\nW........S"
              "\nW........S"
              "\nW..SSSS..S"
              "\nW..S..W..S"
              "\nW..WWWW..S"
              "\nW........S"
              "\nW........S"
              "\nSSSSSSSSSS\n");
    EXPECT_EQ(canvas.dcs_open, 0);
    canvas.canvas.assign(9, std::string(10, '.'));
    // Neither an unknown frame type nor a known one with the look off may paint, so one blank
    // picture checks both calls.
    DRAW3DFRAME(kDialog, 2);
    g4flag_set(0);
    DRAW3DFRAME(kDialog, 1);
    EXPECT_EQ(canvas.picture(), picture({}));
}

// Each border of an edit field (4,4)-(10,7): moved out by 2 on the left and
// 1 on top, then by one more pixel on every side.
TEST_F(Look3dTest, EditFieldBorders) {
    struct Case {
        int16_t type, rings, flag;
        std::vector<const char *> rows;
    };
    // Types 0, 1 and 2 are raised, recessed and etched. The field's first ring is (1,2)-(11,8) and
    // the second (0,1)-(12,9). Type 3 and a ring count of 0 draw nothing; with the look off, two
    // rings shrink to one black frame at the first ring's place.
    const std::vector<Case> cases = {
        {0,
         1,
         1,
         {"", "", ".WWWWWWWWWW", ".W........S", ".W........S", ".W........S", ".W........S",
          ".SSSSSSSSSS"}},
        {1,
         1,
         1,
         {"", "", ".SSSSSSSSSS", ".S........W", ".S........W", ".S........W", ".S........W",
          ".WWWWWWWWWW"}},
        {1,
         2,
         1,
         {"", "SSSSSSSSSSSS", "SSSSSSSSSSSW", "SS........WW", "SS........WW", "SS........WW",
          "SS........WW", "SWWWWWWWWWWW", "WWWWWWWWWWWW"}},
        {2,
         1,
         1,
         {"", "", ".SSSSSSSSSS", ".SWWWWWWWWWW", ".SW.......SW", ".SW.......SW", ".SW.......SW",
          ".SWSSSSSSSSW", "..WWWWWWWWWW"}},
        {3, 1, 1, {}},
        {0, 0, 1, {}},
        {1,
         2,
         0,
         {"", "", ".BBBBBBBBBB", ".B........B", ".B........B", ".B........B", ".B........B",
          ".BBBBBBBBBB"}},
    };
    add(10, "Edit", 0, {4, 4, 10, 7});
    for (const Case &c : cases) {
        // Drawing only adds pixels, so each case needs a blank canvas.
        canvas.canvas.assign(canvas.height, std::string(canvas.width, '.'));
        g4flag_set(c.flag);
        // The result is 1 even for the cases that paint nothing; 0 is what a missing control or
        // host gives.
        EXPECT_EQ(DRAW3DBORDER(kDialog, 10, c.type, c.rings), 1);
        std::vector<std::string> want(canvas.height, std::string(canvas.width, '.'));
        for (size_t y = 0; y < c.rows.size(); ++y)
            want[y].replace(0, std::strlen(c.rows[y]), c.rows[y]);
        std::string text;
        for (auto &row : want) text += row + "\n";
        EXPECT_EQ(canvas.picture(), text)
            << "type " << c.type << " rings " << c.rings << " flag " << c.flag;
        EXPECT_EQ(canvas.dcs_open, 0);
    }
}

TEST_F(Look3dTest, OtherControlsAreFramedOnePixelOutside) {
    add(20, "static", 0, {3, 3, 6, 5});
    add(21, "button", 0, {3, 3, 6, 5});  // a push button
    DRAW3DBORDER(kDialog, 20, 0, 1);
    // The ring around (3,3)-(6,5) is (2,2)-(7,6), without the extra room an edit field gets on the
    // left and top.
    EXPECT_EQ(canvas.picture(), picture({"", "", "..WWWWW", "..W...S", "..W...S", "..SSSSS"}));
    struct Case {
        int16_t id;
        bool framed;
    } cases[] = {{20, true}, {21, false}};
    g4flag_set(0);
    for (const Case &c : cases) {
        canvas.canvas.assign(canvas.height, std::string(canvas.width, '.'));
        DRAW3DBORDER(kDialog, c.id, 1, 1);
        // With the look off the black frame lies on the control's own rectangle, not outside it.
        // That is only two rows high, so the frame has no interior. A push button gets none.
        EXPECT_EQ(canvas.picture(),
                  c.framed ? picture({"", "", "", "...BBB", "...BBB"}) : picture({}))
            << c.id;
    }
}

TEST_F(Look3dTest, GroupBoxBecomesADrawnFrameWithItsCaption) {
    add(30, "Button", G4_GROUPBOX_STYLE, {2, 0, 12, 10}, "Keys");
    EXPECT_EQ(DRAW3DBORDER(kDialog, 30, 2, 1), 1);
    // The control is hidden and the dialog repainted before the frame is
    // drawn; the caption sits on the face colour 10 pixels in, 3 above.
    EXPECT_EQ(canvas.events, (std::vector<std::string>{
                                 "hide 130", "update 1", "back F",
                                 "text ' Keys ' at 12,2 size 12x3 font 130 on F", "back W"}));
    // The frame's top drops from 0 to 5, so the shadow part is (2,5)-(12,10) and the caption, at
    // row 2 and 3 high, ends just above it.
    EXPECT_EQ(canvas.picture(),
              picture({"", "", "", "", "", "..SSSSSSSSSS", "..SWWWWWWWWWW", "..SW.......SW",
                       "..SW.......SW", "..SWSSSSSSSSW", "...WWWWWWWWWW"}));
    canvas.events.clear();
    canvas.canvas.assign(canvas.height, std::string(canvas.width, '.'));
    g4flag_set(0);
    DRAW3DBORDER(kDialog, 30, 2, 1);
    // Only the number of events is compared here; the frame keeps its place but becomes a single
    // black line.
    EXPECT_EQ(canvas.events.size(), 5u);
    EXPECT_EQ(canvas.picture(), picture({"", "", "", "", "", "..BBBBBBBBBB", "..B........B",
                                         "..B........B", "..B........B", "..BBBBBBBBBB"}));
}

TEST_F(Look3dTest, ShadowsBelowAndRight) {
    add(40, "edit", 0, {2, 2, 8, 5});
    add(41, "button", G4_GROUPBOX_STYLE, {2, 2, 8, 12});
    // For (2,2)-(8,5) the right strip covers columns 8 and 9 from row 4, and the bottom strip rows
    // 5 and 6 from column 4. Both reach d past the control.
    DRAW3DSHADOW(kDialog, 40);  // d = 2, starting d below the top
    EXPECT_EQ(canvas.picture(),
              picture({"", "", "", "", "........BB", "....BBBBBB", "....BBBBBB"}));
    canvas.canvas.assign(canvas.height, std::string(canvas.width, '.'));
    // Here 4 d is 8, so the right strip begins at row 10, and the bottom strip fills rows 12 and
    // 13.
    DRAW3DSHADOW(kDialog, 41);  // a group box's starts 4 d below its top
    EXPECT_EQ(canvas.picture(), picture({"", "", "", "", "", "", "", "", "", "", "........BB",
                                         "........BB", "....BBBBBB", "....BBBBBB"}));
    canvas.canvas.assign(canvas.height, std::string(canvas.width, '.'));
    g4flag_set(0);
    // Unlike a border, which turns into a black frame, a shadow disappears when the look is off.
    DRAW3DSHADOW(kDialog, 40);
    EXPECT_EQ(canvas.picture(), picture({}));
    EXPECT_EQ(canvas.dcs_open, 0);
}

TEST_F(Look3dTest, MissingControlsAndMissingHostDrawNothing) {
    EXPECT_EQ(DRAW3DBORDER(kDialog, 99, 0, 1), 0);
    DRAW3DSHADOW(kDialog, 99);
    add(10, "edit", 0, {4, 4, 10, 7});
    // The control exists this time, so the 0 below comes from the missing host alone.
    g4host_set(nullptr);
    EXPECT_EQ(DRAW3DBORDER(kDialog, 10, 0, 1), 0);
    DRAW3DFRAME(kDialog, 1);
    EXPECT_EQ(canvas.picture(), picture({}));
    EXPECT_EQ(canvas.dcs_open, 0);
}

// Last: after KVEXIT the objects are gone for good in this process.
TEST_F(Look3dTest, ExitDeletesTheObjectsOnce) {
    add(10, "edit", 0, {4, 4, 10, 7});
    // SetUp installs a host again for each test but does not bring the objects back, so a test run
    // after this one would find none. The order in the source matters, and shuffling the tests
    // would break it.
    EXPECT_EQ(KVEXIT(), 1);
    EXPECT_EQ(KVEXIT(), 0);
    EXPECT_EQ(g4object_color(G4_WHITE_PEN), 0u);
    // The result is 0 here, not the white brush that the function returns when the look is merely
    // switched off.
    EXPECT_EQ(CONTROL3DCOLOR(kDialog, kDc), 0);
    EXPECT_EQ(DRAW3DBORDER(kDialog, 10, 0, 1), 0);
    DRAW3DFRAME(kDialog, 1);
    DRAW3DSHADOW(kDialog, 10);
    EXPECT_EQ(canvas.picture(), picture({}));
}

}  // namespace
