// The message bar and the clock bar along the bottom of the main window:
// their texts, the status line of a selected row, and the clock's time.
#pragma once

#include <string>

#include "core/window_state.h"

namespace kv::app {

constexpr int kMessageBarId = 5000, kClockBarId = 5004;
constexpr int kClockTimer = 1, kClockPeriodMs = 1000;
constexpr int kClockCells = 13;  // the clock bar's width in character cells

// What the bars are painted on.
class BarSurface {
  public:
    virtual ~BarSurface() = default;
    virtual void repaint_message_bar() = 0;  // without erasing, at once
    virtual void repaint_clock_bar() = 0;    // erased, at once
};

class StatusBars {
  public:
    // The message bar's text; a single blank by default.
    const std::string &message() const { return message_; }
    // Sets the text and repaints the bar when it differs from what the bar
    // painted last.  True when it repainted.
    bool set_message(const std::string &text);
    // Remembers the text as painted (the bar's paint handler calls this).
    void message_painted() { painted_ = message_; }

    // The clock text: "HH:MM:SS" until the first tick.
    const std::string &clock() const { return clock_; }
    // A timer tick: unless a quick-search text is shown, the time of day
    // becomes the clock text; the bar repaints in any case.
    void clock_tick(int hours, int minutes, int seconds);
    // What the clock bar shows: the quick-search text while there is one.
    std::string clock_display() const;

    void set_surface(BarSurface *surface) { surface_ = surface; }
    void reset();

  private:
    std::string message_ = " ";
    std::string painted_;
    std::string clock_ = "HH:MM:SS";
    BarSurface *surface_ = nullptr;
};

StatusBars &bars();

// Empties the quick-search text (and its key prefix) and gives the clock
// bar back its time.
void clear_quick_search();

// Two digits for each of hours, minutes and seconds, joined by ':'.
std::string clock_text(int hours, int minutes, int seconds);
// "Database  <table>   Index  <index>   Record <n> of <count>" and ten
// blanks, the count taken from the window's table.
std::string status_line_text(const WindowState &state, const RowEntry &row);
// Shows the status line of the row in the message bar when the row is the
// selected one.
void show_status_line(const WindowState &state, const RowEntry &row);

}  // namespace kv::app
