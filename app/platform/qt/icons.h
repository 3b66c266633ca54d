// The program's icons, drawn rather than loaded: the main window's (KVicon),
// the data windows' (KFicon) and the memo editor's (KMicon).
#pragma once

#include <QIcon>
#include <QPixmap>

namespace kv::app {

QPixmap korvane_pixmap(int size = 32);
QIcon korvane_icon();  // KVicon
QIcon file_icon();     // KFicon

}  // namespace kv::app
