// The colours of column headings: the colour words a view stores and the
// darker shade of each heading colour that draws the boxes' shadows.
#pragma once

#include <string>

#include "core/window_state.h"

namespace kv::app {

// The shade of a heading colour; a colour outside the known ones gets half
// of each component (rounded up).
Rgb heading_shade(Rgb color);
// Whether white text would not read on the heading colour (a contrast
// below 3:1: green, yellow, cyan, light grey), so that the heading text
// goes in its own colour on top, with the white as a highlight.
bool light_heading(Rgb color);
// The colour of a stored colour word ("red   ", "blue  ", ...); any other
// word, blanks included, means red.
Rgb color_of_word(const std::string &word);

}  // namespace kv::app
