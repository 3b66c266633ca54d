// What printing asks of the system: the printers there are, an open
// printer to put lines on, the modeless cancel dialog with the events that
// keep the program responsive during a job, and a printer's page set-up.
// The Qt Print Support implementation serves the program; tests use the
// scripted one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kv::app {

// A printer as the printer list shows it: "<device> on <port>".
struct PrinterEntry {
    std::string device;  // the printer's name
    std::string port;    // where it prints: a queue, or "FILE:" for the PDF printer
    bool operator==(const PrinterEntry &) const = default;
};

// An open printer: one document at a time, lines of text placed on pages
// by line number (at x = 0, y = line x line height).
class PrinterDevice {
  public:
    virtual ~PrinterDevice() = default;
    // Measures of the page in the printer's default fixed-pitch font.
    virtual int lines_per_page() const = 0;
    virtual int chars_per_line() const = 0;
    virtual bool start_document(const std::string &name) = 0;
    virtual void text_out(int line, const std::string &text) = 0;  // UTF-8
    virtual bool end_page() = 0;                                   // eject
    virtual bool end_document() = 0;
    // Drops the document being printed.
    virtual void abort_document() = 0;
};

class PrintPlatform {
  public:
    virtual ~PrintPlatform() = default;

    // The installed printers, the PDF printer last.
    virtual std::vector<PrinterEntry> printers() = 0;
    // The system's default printer; an empty device when there is none.
    virtual PrinterEntry default_printer() = 0;
    // Opens the printer for a job owned by the window; nullptr when it
    // cannot be opened (or, for the PDF printer, the user named no file).
    virtual std::unique_ptr<PrinterDevice> open_printer(const PrinterEntry &printer,
                                                        WindowId owner) = 0;
    // The page set-up of the printer, run modally; false when it could not run.
    virtual bool page_setup(const PrinterEntry &printer, WindowId owner) = 0;

    // The window that asked for the print is disabled or enabled again.
    virtual void enable_window(WindowId window, bool enabled) = 0;
    // The modeless cancel dialog, owned by the window; its Cancel button
    // calls cancel_print().
    virtual void show_cancel_dialog(WindowId owner) = 0;
    virtual void destroy_cancel_dialog() = 0;
    // Takes the waiting events (between pages and lines of a job).
    virtual void process_events() = 0;
};

// The print platform in use; nullptr before one is set.
PrintPlatform *print_platform();
void set_print_platform(PrintPlatform *platform);

}  // namespace kv::app
