// The dialogs of views and joins: Table Select (213), Table Definition
// (203), Table Field Layout (216) and Join Definition (232).  Their logic is
// in the flows; these widgets only place the controls.
#pragma once

namespace kv::app {

void add_view_dialogs();

}  // namespace kv::app
