// The directory's About command (203) and its dialog 126 "Korvane About
// File": path, name, description, record and field counts, record size and
// the size of the selected table in kilobytes.
#pragma once

#include <cstdint>
#include <string>

#include "core/commands.h"
#include "platform/dialog_surface.h"

namespace kv::app {

namespace dlg126 {
constexpr int id = 126;
constexpr int path = 119, name = 120, description = 121, records = 122, fields = 123,
              record_size = 124, size_k = 125, code_page = 118, ok = kIdOk;
// Every control of the dialog (its title aside).
constexpr int controls[] = {path, name, description, records, fields, record_size, size_k, code_page, ok};
}  // namespace dlg126

struct FileStatistics {
    std::string path, name, description;
    int32_t records = 0;
    int fields = 0;
    int record_size = 0;  // bytes, the deletion flag included
    int64_t size_k = 0;
    std::string code_page;  // the one its text is read in, and why
};

// The size estimate in kilobytes: the header (32 bytes, 32 per field and
// the terminating byte) and the records, divided by 1024 and one added, so
// that an exact multiple of 1024 bytes shows one more.  Counted in 64 bits:
// a table near the 2 GB limit shows its true size.
int64_t size_in_k(int64_t records, int record_size, int fields);

// The code page a table of the data directory is read in, in words: its
// name, and when one was chosen for the table, the one its header names.
std::string code_page_words(const std::string &base_name);

// The figures of the current table.
FileStatistics statistics_of_current_table(const std::string &path, const std::string &name,
                                           const std::string &description);

class FileStatisticsFlow : public DialogFlow {
  public:
    explicit FileStatisticsFlow(FileStatistics statistics) : statistics_(std::move(statistics)) {}
    int dialog_id() const override { return dlg126::id; }
    std::span<const int> controls() const override { return dlg126::controls; }
    // Fills the value controls.
    void start(DialogSurface &surface) override;
    // OK or Cancel ends the dialog.
    void notify(DialogSurface &surface, int control, Notify what) override;

  private:
    FileStatistics statistics_;
};

// Command 203 on the context's directory row: the table is opened by name
// (without the emptiness check), measured and closed again unless shared,
// and its figures shown; the directory's table, index and record are
// current again afterwards.  A table that does not open shows nothing more
// than the engine's error.  Returns false.
Changed file_about_command(CommandContext &context);

}  // namespace kv::app
