// The Column Statistics command of a data window: the figures of every
// field column over the records the window shows, in a dialog that copies
// them as text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "column_stats.h"
#include "core/commands.h"
#include "platform/dialog_surface.h"
#include "windows/data_window.h"

namespace kv::app {

namespace dlg371 {
constexpr int id = 371;
constexpr int text = 101, copy = 102, ok = kIdOk;
// Every control of the dialog (its title aside).
constexpr int controls[] = {text, copy, ok};
}  // namespace dlg371

// The figures of the window's field columns over the records it shows;
// nothing when the walk was cancelled; no figures when the window shows no
// column that can be counted (only expressions of other types than text).
struct WindowStatistics {
    std::vector<stats::Figures> figures;
    int64_t records = 0;
    std::string text() const;  // as the dialog shows and copies it
};
std::optional<WindowStatistics> window_statistics(DataWindow &window);

class StatisticsFlow : public DialogFlow {
  public:
    StatisticsFlow(std::string title, std::string text)
        : title_(std::move(title)), text_(std::move(text)) {}
    int dialog_id() const override { return dlg371::id; }
    std::span<const int> controls() const override { return dlg371::controls; }
    void start(DialogSurface &surface) override;
    // Copy puts the text on the clipboard; OK and Cancel end the dialog.
    void notify(DialogSurface &surface, int control, Notify what) override;

  private:
    std::string title_, text_;
};

constexpr const char *kNoColumnsText = "The window shows no column whose values can be counted.";

Changed column_statistics_command(CommandContext &context);

}  // namespace kv::app
