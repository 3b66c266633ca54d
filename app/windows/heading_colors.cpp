// Heading colours and their shades as two small tables.
#include "windows/heading_colors.h"

#include <cmath>
#include <utility>

namespace kv::app {

namespace {

// Two entries differ from what the halving in heading_shade would give: black gets grey 128
// instead of staying black, and grey 192 gets 128 instead of 96.
constexpr std::pair<Rgb, Rgb> kShades[] = {
    {rgb(255, 255, 255), rgb(128, 128, 128)}, {rgb(0, 0, 0), rgb(128, 128, 128)},
    {rgb(255, 0, 0), rgb(128, 0, 0)},         {rgb(0, 255, 0), rgb(0, 128, 0)},
    {rgb(0, 0, 255), rgb(0, 0, 128)},         {rgb(255, 255, 0), rgb(128, 128, 0)},
    {rgb(0, 255, 255), rgb(0, 128, 128)},     {rgb(192, 192, 192), rgb(128, 128, 128)},
};

// Each word is padded to six characters, because color_of_word compares exactly six.
constexpr std::pair<const char *, Rgb> kWords[] = {
    {"red   ", rgb(255, 0, 0)},   {"green ", rgb(0, 255, 0)},   {"blue  ", rgb(0, 0, 255)},
    {"yellow", rgb(255, 255, 0)}, {"cyan  ", rgb(0, 255, 255)}, {"gray  ", rgb(192, 192, 192)},
};

}  // namespace

Rgb heading_shade(Rgb color) {
    for (const auto &[heading, shade] : kShades)
        if (heading == color) return shade;
    auto half = [](unsigned c) { return (c + 1) / 2; };
    return rgb(half(color & 0xFF), half((color >> 8) & 0xFF), half((color >> 16) & 0xFF));
}

bool light_heading(Rgb color) {
    // Relative luminance of the sRGB colour; white on it reaches 3:1 only
    // up to a luminance of 0.3.
    auto linear = [](unsigned c) {
        const double s = c / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    const double luminance = 0.2126 * linear(color & 0xFF) + 0.7152 * linear((color >> 8) & 0xFF) +
                             0.0722 * linear((color >> 16) & 0xFF);
    // White has luminance 1, hence the 1.05. Pure red has 0.2126, so 1.05 / 0.2626 is about 4.0
    // and not light; pure green has 0.7152, which gives about 1.4.
    return (1.0 + 0.05) / (luminance + 0.05) < 3.0;
}

Rgb color_of_word(const std::string &word) {
    std::string padded = word.substr(0, 6);
    // "blue" becomes "blue  " and matches. The comparison heeds case, so "Blue" falls through to
    // red.
    padded.resize(6, ' ');
    for (const auto &[name, color] : kWords)
        if (padded == name) return color;
    return rgb(255, 0, 0);
}

}  // namespace kv::app
