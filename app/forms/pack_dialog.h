// The pack dialog (158, "Korvane File Pack") over the engine's current
// table, which the directory's Pack command and every dialog that removed
// dictionary rows end in.
#pragma once

#include <cstdint>
#include <string>

#include "core/commands.h"
#include "platform/dialog_surface.h"

namespace kv::app::forms {

namespace dlg158 {  // "Korvane File Pack"
constexpr int id = 158, label = 159, name = 160, status = 161;
constexpr int start = 1, cancel = 2;
// Every control of the dialog (its title aside).
constexpr int controls[] = {label, name, status, start, cancel};
}

constexpr const char *kFileInUseRetry = "File in use. Try again?";
constexpr const char *kPackingText = "Wait. Packing file...";

// The pack dialog over the engine's current table: 1 when it was packed.
class PackFlow : public DialogFlow {
  public:
    PackFlow(WindowId owner, std::string shown_name);
    int dialog_id() const override { return dlg158::id; }
    std::span<const int> controls() const override { return dlg158::controls; }
    void start(DialogSurface &surface) override;
    void notify(DialogSurface &surface, int control, Notify what) override;

  private:
    WindowId owner_;
    std::string name_;
    int16_t table_;
};

// Dialog 158 through the command table: the table is current, the
// context's file_name is the name shown.
Changed pack_dialog_command(CommandContext &context);

}  // namespace kv::app::forms
