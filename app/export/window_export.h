// Export: the records a data window shows (its scope, begin and end
// conditions and filter, in its order) in its column layout, written to a
// file the user names, as CSV, Excel workbook or JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/commands.h"
#include "export/export_writer.h"
#include "windows/data_window.h"

namespace kv::app {

// The file types offered, in the order of ExportFormat.
std::vector<std::string> export_types();
// The format a file name asks for by its extension (any case); none for
// another extension.
std::optional<ExportFormat> export_format_of(const std::string &path);
// The path to write: as named when its extension names a format (which
// then is the format), else with the chosen format's extension added.
std::string export_path(const std::string &named, ExportFormat &format);

struct ExportResult {
    bool ok = false;
    bool cancelled = false;  // by the user, at the progress box
    int64_t records = 0;
    std::string problem;  // why it failed
    std::string note;     // what the user should know about a complete export
};

// Writes the window's records to `path`; on failure or cancel no file is
// left and an older file of that name is kept.  The window's table and
// index must be selected (a command handler's scope).
ExportResult export_window(DataWindow &window, const std::string &path, ExportFormat format);

// Query, Export...: asks for the file, exports with progress and Cancel,
// tells the outcome.
Changed export_command(CommandContext &context);

}  // namespace kv::app
