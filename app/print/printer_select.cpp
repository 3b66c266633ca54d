// Printer select: the entries, the choice and the page set-up.
#include "print/printer_select.h"

#include "core/error_box.h"
#include "print/print_job.h"

namespace kv::app {

// The same text is both the list line and the key start() matches on: device "Laser" and port
// "LPT1:" give "Laser on LPT1:".
std::string printer_entry_text(const PrinterEntry &printer) {
    return printer.device + " on " + printer.port;
}

void PrinterSelect::start(DialogSurface &surface) {
    PrintPlatform *pp = print_platform();
    // Kept in the order the lines are added, so that a list line's number is also its index here;
    // resolve() counts on that.
    printers_ = pp ? pp->printers() : std::vector<PrinterEntry>{};
    surface.list_clear(dlg5::list);
    for (const PrinterEntry &p : printers_) surface.list_add(dlg5::list, printer_entry_text(p));
    const PrinterEntry wanted = printer_in_use();
    if (wanted.device.empty()) return;
    const std::string prefix = printer_entry_text(wanted);
    for (size_t i = 0; i < printers_.size(); ++i) {
        // Only the start of the text is compared, and the first entry that fits is selected.
        if (printer_entry_text(printers_[i]).rfind(prefix, 0) == 0) {
            surface.list_select(dlg5::list, static_cast<int>(i));
            break;
        }
    }
}

bool PrinterSelect::resolve(DialogSurface &surface, PrinterEntry &printer) {
    PrintPlatform *pp = print_platform();
    const int selection = surface.list_selection(dlg5::list);
    bool found = false;
    if (pp && selection >= 0 && static_cast<size_t>(selection) < printers_.size()) {
        // The printer must still be there: it may have gone since the list was made.
        for (const PrinterEntry &p : pp->printers())
            if (p == printers_[static_cast<size_t>(selection)]) found = true;
    }
    // Nothing selected, no platform and a vanished printer all end here, with `printer` left as it
    // was.
    if (!found) {
        platform().message_box(0, kNoDriverMessage, kCaption, MessageIcon::question,
                               MessageButtons::ok);
        return false;
    }
    printer = printers_[static_cast<size_t>(selection)];
    return true;
}

void PrinterSelect::notify(DialogSurface &surface, int control, Notify what) {
    if (what != Notify::clicked && !(control == dlg5::list && what == Notify::double_clicked))
        return;
    PrinterEntry printer;
    if (control == dlg5::ok || control == dlg5::list) {
        // resolve() asks the platform for its printers again, so the wait cursor covers that; the
        // arrow is back before either outcome is acted on.
        platform().set_cursor(CursorKind::wait);
        const bool resolved = resolve(surface, printer);
        platform().set_cursor(CursorKind::arrow);
        if (!resolved) return;
        // Stored before the dialog ends; Cancel ends it without touching the earlier choice.
        printer_choice().printer = printer;
        surface.end(dlg5::ok);
    } else if (control == dlg5::setup) {
        // A true result means that a platform is set, so print_platform() can be used unchecked
        // below.
        if (!resolve(surface, printer)) return;
        if (!print_platform()->page_setup(printer, 0))
            platform().message_box(0, kSetupErrorMessage, kCaption, MessageIcon::stop,
                                   MessageButtons::ok);
    } else if (control == dlg5::cancel) {
        surface.end(dlg5::cancel);
    }
}

Changed print_config_command(CommandContext &context) {
    PrinterSelect flow;
    run_dialog(context.window, flow);
    return Changed::nothing;
}

}  // namespace kv::app
