// What a data window paints, as a list of drawing operations in client
// pixels.  The logic fills it; the widget replays it on the screen, and
// tests read it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/window_state.h"

namespace kv::app {

// A rectangle whose right and bottom lie just outside it.
struct PixelRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const PixelRect &) const = default;
};

struct PaintOp {
    enum Kind {
        fill,       // rect filled with color
        box,        // rect filled with color inside a black 1-pixel outline
        line,       // from (x1, y1) to (x2, y2), the end point left out, `width` pixels wide
        text,       // `text` with its top (or its baseline) at y1; its left edge at x1, or
                    // its right edge when right_aligned
        invert,     // rect inverted
        title,      // the window caption becomes `text`
    };
    Kind kind = fill;
    PixelRect rect;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int width = 1;
    Rgb color = 0;
    std::string text;  // bytes as stored in the table
    bool right_aligned = false;
    bool baseline = false;  // y1 is the text's baseline rather than its top
};

class PaintList {
public:
    void fill(PixelRect r, Rgb color) { push({PaintOp::fill, r, 0, 0, 0, 0, 1, color}); }
    void box(PixelRect r, Rgb color) { push({PaintOp::box, r, 0, 0, 0, 0, 1, color}); }
    void line(int x1, int y1, int x2, int y2, int width, Rgb color) {
        push({PaintOp::line, {}, x1, y1, x2, y2, width, color});
    }
    // Text whose top is at y.
    void text(int x, int y, std::string text, Rgb color, bool right_aligned = false) {
        push({PaintOp::text, {}, x, y, 0, 0, 1, color, std::move(text), right_aligned, false});
    }
    // Text whose baseline is at y.
    void text_on_baseline(int x, int y, std::string text, Rgb color) {
        push({PaintOp::text, {}, x, y, 0, 0, 1, color, std::move(text), false, true});
    }
    void invert(PixelRect r) { push({PaintOp::invert, r}); }
    void title(std::string text) { push({PaintOp::title, {}, 0, 0, 0, 0, 1, 0, std::move(text)}); }

    const std::vector<PaintOp> &ops() const { return ops_; }
    void clear() { ops_.clear(); }

private:
    void push(PaintOp op) { ops_.push_back(std::move(op)); }
    std::vector<PaintOp> ops_;
};

}  // namespace kv::app
