// The printer select dialog's logic: the list of printers as "<device> on
// <port>", the preselected entry, OK that remembers the choice for the
// following prints, and Setup... that runs the printer's page set-up.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"
#include "print/print_platform.h"

namespace kv::app {

constexpr int kPrinterSelectDialog = 5;
constexpr int kPrintConfigCommand = 232;
namespace prsel {
constexpr int label = 101, setup = 102, list = 103, ok = 1, cancel = 2;
}  // namespace prsel
constexpr const char *kPrinterSelectCaption = "Korvane Printer Select";
constexpr const char *kNoDriverMessage = "Cannot Access Specified Print Driver";
constexpr const char *kSetupErrorMessage = "Error in printer setup";

// The list entry of a printer.
std::string printer_entry_text(const PrinterEntry &printer);

class PrinterSelect {
  public:
    explicit PrinterSelect(WindowId dialog) : dialog_(dialog) {}

    // Fills the list from the installed printers and preselects the
    // remembered choice, else the printer in use.
    void start();
    const std::vector<std::string> &entries() const { return entries_; }
    int selected() const { return selected_; }  // -1 when nothing is selected

    // OK with the list's selection: true when the dialog ends (the choice
    // is remembered), false when it stays open after a message.
    bool ok(int selection);
    // Setup... with the list's selection.
    void setup(int selection);

  private:
    // The printer of an entry, when it is still installed; else the message.
    bool resolve(int selection, PrinterEntry &printer);

    WindowId dialog_;
    std::vector<PrinterEntry> printers_;
    std::vector<std::string> entries_;
    int selected_ = -1;
};

}  // namespace kv::app
