// Heading colours and their shades as two small tables.
#include "windows/heading_colors.h"

#include <utility>

namespace kv::app {

namespace {

// Looks up heading colours in two fixed tables: one pairs a colour with its shadow shade, the
// other a blank-padded word with its colour. The shade table matters where plain halving would
// differ: black gets 128 instead of 0, and 192 gets 128 instead of 96.
constexpr std::pair<Rgb, Rgb> kShades[] = {
    {rgb(255, 255, 255), rgb(128, 128, 128)}, {rgb(0, 0, 0), rgb(128, 128, 128)},
    {rgb(255, 0, 0), rgb(128, 0, 0)},         {rgb(0, 255, 0), rgb(0, 128, 0)},
    {rgb(0, 0, 255), rgb(0, 0, 128)},         {rgb(255, 255, 0), rgb(128, 128, 0)},
    {rgb(0, 255, 255), rgb(0, 128, 128)},     {rgb(192, 192, 192), rgb(128, 128, 128)},
};

constexpr std::pair<const char *, Rgb> kWords[] = {
    {"red   ", rgb(255, 0, 0)},   {"green ", rgb(0, 255, 0)},   {"blue  ", rgb(0, 0, 255)},
    {"yellow", rgb(255, 255, 0)}, {"cyan  ", rgb(0, 255, 255)}, {"gray  ", rgb(192, 192, 192)},
};

}  // namespace

Rgb heading_shade(Rgb color) {
    for (const auto &[heading, shade] : kShades)
        if (heading == color) return shade;
    // Rounds up, so 255 gives 128 and 1 stays 1.
    auto half = [](unsigned c) { return (c + 1) / 2; };
    return rgb(half(color & 0xFF), half((color >> 8) & 0xFF), half((color >> 16) & 0xFF));
}

Rgb color_of_word(const std::string &word) {
    // Cut or padded to six characters to match the table: "red" becomes "red" and three blanks.
    std::string padded = word.substr(0, 6);
    padded.resize(6, ' ');
    for (const auto &[name, color] : kWords)
        if (padded == name) return color;
    return rgb(255, 0, 0);
}

}  // namespace kv::app
