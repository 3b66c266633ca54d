// Printer select: the entries, the choice and the page set-up.
#include "print/printer_select.h"

#include "print/print_job.h"
#include "core/error_box.h"

namespace kv::app {

std::string printer_entry_text(const PrinterEntry &printer) {
    return printer.device + " on " + printer.port;
}

void PrinterSelect::start() {
    entries_.clear();
    selected_ = -1;
    PrintPlatform *pp = print_platform();
    printers_ = pp ? pp->printers() : std::vector<PrinterEntry>{};
    for (const PrinterEntry &p : printers_) entries_.push_back(printer_entry_text(p));
    const PrinterEntry wanted = printer_in_use();
    if (wanted.device.empty()) return;
    const std::string prefix = printer_entry_text(wanted);
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].rfind(prefix, 0) == 0) {
            selected_ = static_cast<int>(i);
            break;
        }
    }
}

bool PrinterSelect::resolve(int selection, PrinterEntry &printer) {
    PrintPlatform *pp = print_platform();
    bool found = false;
    if (pp && selection >= 0 && static_cast<size_t>(selection) < printers_.size()) {
        // The printer must still be there: it may have gone since the list was made.
        for (const PrinterEntry &p : pp->printers())
            if (p == printers_[static_cast<size_t>(selection)]) found = true;
    }
    if (!found) {
        platform().message_box(dialog_, kNoDriverMessage, kCaption, MessageIcon::question,
                               MessageButtons::ok);
        return false;
    }
    printer = printers_[static_cast<size_t>(selection)];
    return true;
}

bool PrinterSelect::ok(int selection) {
    platform().set_cursor(CursorKind::wait);
    PrinterEntry printer;
    const bool resolved = resolve(selection, printer);
    platform().set_cursor(CursorKind::arrow);
    if (!resolved) return false;
    printer_choice().printer = printer;
    return true;
}

void PrinterSelect::setup(int selection) {
    PrinterEntry printer;
    if (!resolve(selection, printer)) return;
    if (!print_platform()->page_setup(printer, dialog_))
        platform().message_box(dialog_, kSetupErrorMessage, kCaption, MessageIcon::stop,
                               MessageButtons::ok);
}

}  // namespace kv::app
