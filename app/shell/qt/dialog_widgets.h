// The one place where the widgets of the program's dialogs enter the table
// that the Qt platform shows dialog flows from.
#pragma once

namespace kv::app {

// Enters the widget of every dialog flow by its number, and installs the Qt
// opener of data windows.  The start-up calls it once.
void install_qt_windows();

}  // namespace kv::app
