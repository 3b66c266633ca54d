// The data directories signed on to before, newest first, kept in KV.INI
// ([KVRECENT] path1 to path8) and offered by the sign-on.
#pragma once

#include <string>
#include <vector>

namespace kv::app {

class IniFile;

constexpr const char *kRecentPathsSection = "KVRECENT";
constexpr int kRecentPathLimit = 8;

// The paths KV.INI keeps, newest first, each once; a path that is no data
// directory any more (moved, deleted, not mounted) is left out.
std::vector<std::string> recent_data_paths(const IniFile &ini);

// Puts `path` first, drops its older place and every path that is no data
// directory, and keeps at most kRecentPathLimit paths (in memory; the
// caller saves the file).
void remember_recent_path(IniFile &ini, const std::string &path);

}  // namespace kv::app
