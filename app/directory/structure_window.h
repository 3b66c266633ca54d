// The structure window: a data window over the kvfields rows of one table
// (the directory's Structure command, 202), and its Edit command (301),
// which lets the user change the rows in dialog 135 and then restructures
// the table file to match, keeping its records.
#pragma once

#include <string>

#include "core/commands.h"

namespace kv::app {

constexpr const char *kStructureTitle = "File Structure: ";  // then the table's name
constexpr const char *kRestructureQuestion = "Restructure file request.\nContinue?";
constexpr const char *kRestructuring = "Restructuring file.\nHit OK to continue.";

// The window's range: the rows whose FILE_NAME is the table's.
std::string structure_bof(const std::string &table);  // FILE_NAME < "NAME    "
std::string structure_eof(const std::string &table);  // FILE_NAME > "NAME    "

// Command 202 on the context's directory row.
Changed structure_command(CommandContext &context);
// Command 301 of a structure window.
Changed structure_edit_command(CommandContext &context);

}  // namespace kv::app
