// Data windows and the bars through Qt's accessibility interface: a data
// window's client area is a table of its visible rows (column headings,
// cells, the selected row), the message and clock bars are status bars with
// their texts, so that screen readers and accessibility-driven tests can
// read what the program draws itself.
#pragma once

class QObject;
class QWidget;

namespace kv::app {

class DataView;

// Enters the interfaces in Qt's accessibility factories (once).
void install_accessibility();
// The selection of the view moved to the visible row, or the current cell
// along it: focus and selection events for its current cell.
void announce_row(DataView *view, int row);
// The bar's text changed.
void announce_bar_text(QWidget *bar);

// Sees every announcement before Qt hands it on (Qt drops them while no
// assistive technology listens): the object, the event type and the child.
using AnnouncementObserver = void (*)(QObject *object, int event_type, int child);
void set_announcement_observer(AnnouncementObserver observer);

}  // namespace kv::app
