// Where each table's data window was last: kept in KV.INI ([KVWINDOWS], one
// entry per table, keyed by the table's path in the data directory), so that
// the next window over that table opens in the same place and size.
#pragma once

#include <optional>
#include <string>

#include "windows/window_opening.h"

namespace kv::app {

class IniFile;

constexpr const char *kWindowPlacesSection = "KVWINDOWS";

// The key of a table's place: the data directory and the table's name in
// upper case ("/home/ann/korvane/CUSTOMER"); empty when the path cannot be
// a key of the settings file (it holds "=" or a line break).
std::string window_place_key(const std::string &data_path, const std::string &table_name);

// The place kept for the key: outer origin, inner width and height.  None
// when nothing (or nothing sound: four numbers, a size of at least 1) is kept.
std::optional<WindowPlace> saved_window_place(const IniFile &ini, const std::string &key);

// Keeps the place under the key (in memory; the caller saves the file).
void keep_window_place(IniFile &ini, const std::string &key, const WindowPlace &place);

}  // namespace kv::app
