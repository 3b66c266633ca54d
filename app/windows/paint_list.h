// What a data window paints, as a list of drawing operations in client
// pixels.  The logic fills it; the widget replays it on the screen, and
// tests read it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/window_state.h"

namespace kv::app {

// A rectangle whose right and bottom lie just outside it.
struct PixelRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const PixelRect &) const = default;
};

struct PaintOp {
    enum Kind {
        fill_op,    // rect filled with color
        box_op,     // rect filled with color inside a black 1-pixel outline
        line_op,    // from (x1, y1) to (x2, y2), the end point left out, `width` pixels wide
        text_op,    // `text` with its top (or its baseline) at y1; its left edge at x1, or
                    // its right edge when right_aligned
        invert_op,  // rect inverted
        title_op,   // the window caption becomes `text`
    };
    Kind kind = fill_op;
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
    void fill(PixelRect r, Rgb color) { push(op(PaintOp::fill_op, r, color)); }
    void box(PixelRect r, Rgb color) { push(op(PaintOp::box_op, r, color)); }
    void line(int x1, int y1, int x2, int y2, int width, Rgb color) {
        PaintOp o = op(PaintOp::line_op, {}, color);
        o.x1 = x1, o.y1 = y1, o.x2 = x2, o.y2 = y2, o.width = width;
        push(std::move(o));
    }
    // Text whose top is at y.
    void text(int x, int y, std::string text, Rgb color, bool right_aligned = false) {
        PaintOp o = op(PaintOp::text_op, {}, color);
        o.x1 = x, o.y1 = y, o.text = std::move(text), o.right_aligned = right_aligned;
        push(std::move(o));
    }
    // Text whose baseline is at y.
    void text_on_baseline(int x, int y, std::string text, Rgb color) {
        PaintOp o = op(PaintOp::text_op, {}, color);
        o.x1 = x, o.y1 = y, o.text = std::move(text), o.baseline = true;
        push(std::move(o));
    }
    void invert(PixelRect r) { push(op(PaintOp::invert_op, r, 0)); }
    void title(std::string text) {
        PaintOp o = op(PaintOp::title_op, {}, 0);
        o.text = std::move(text);
        push(std::move(o));
    }

    const std::vector<PaintOp> &ops() const { return ops_; }
    void clear() { ops_.clear(); }

  private:
    static PaintOp op(PaintOp::Kind kind, PixelRect r, Rgb color) {
        PaintOp o;
        o.kind = kind;
        o.rect = r;
        o.color = color;
        return o;
    }
    void push(PaintOp o) { ops_.push_back(std::move(o)); }
    std::vector<PaintOp> ops_;
};

}  // namespace kv::app
