// The printer select dialog's logic: the list of printers as "<device> on
// <port>", the preselected entry, OK that remembers the choice for the
// following prints, and Setup... that runs the printer's page set-up.
#pragma once

#include <string>
#include <vector>

#include "core/commands.h"
#include "platform/dialog_surface.h"
#include "platform/platform.h"
#include "print/print_platform.h"

namespace kv::app {

constexpr int kPrintConfigCommand = 232;
namespace dlg5 {
constexpr int id = 5;
constexpr int label = 101, setup = 102, list = 103, ok = kIdOk, cancel = kIdCancel;
// Every control of the dialog (its title aside).
constexpr int controls[] = {label, setup, list, ok, cancel};
}  // namespace dlg5
constexpr const char *kPrinterSelectCaption = "Korvane Printer Select";
constexpr const char *kNoDriverMessage = "Cannot Access Specified Print Driver";
constexpr const char *kSetupErrorMessage = "Error in printer setup";

// The list entry of a printer.
std::string printer_entry_text(const PrinterEntry &printer);

class PrinterSelect : public DialogFlow {
  public:
    int dialog_id() const override { return dlg5::id; }
    std::span<const int> controls() const override { return dlg5::controls; }
    // Fills the list from the installed printers and preselects the
    // remembered choice, else the printer in use.
    void start(DialogSurface &surface) override;
    // OK remembers the selected printer for the following prints and ends
    // the dialog; Setup... runs the selected printer's page set-up; a
    // printer that went away meanwhile keeps the dialog open after a message.
    void notify(DialogSurface &surface, int control, Notify what) override;

  private:
    // The printer of a list line, when it is still installed; else the message.
    bool resolve(DialogSurface &surface, PrinterEntry &printer);

    std::vector<PrinterEntry> printers_;
};

// The directory's Print Config command: runs the printer select dialog.
Changed print_config_command(CommandContext &context);

}  // namespace kv::app
