// A print platform for tests: printers from a list, pages kept as lines of
// text, failures and a press of Cancel on cue, every request logged.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "print/print_platform.h"

namespace kv::app {

class ScriptedPrintPlatform : public PrintPlatform {
  public:
    using Page = std::map<int, std::string>;  // line number -> text

    std::vector<PrinterEntry> installed;  // the system's printers (PDF printer last)
    PrinterEntry system_default;
    int lines = 60, columns = 80;  // page measures of every printer
    bool fail_open = false, fail_start = false;
    int fail_eject_at = 0;        // page number whose eject fails, 0 none
    int cancel_after_events = 0;  // Cancel is pressed at this process_events call, 0 never
    bool setup_fails = false;

    // What happened: "open <device>", "start <name>", "end", "abort",
    // "disable <window>", "enable <window>", "cancel dialog <window>",
    // "cancel dialog gone", "setup <device>".
    std::vector<std::string> events;
    std::vector<Page> pages;  // the ejected pages
    Page current;             // lines put on the page being printed
    std::string document;
    int event_calls = 0;

    std::vector<PrinterEntry> printers() override { return installed; }
    PrinterEntry default_printer() override { return system_default; }
    std::unique_ptr<PrinterDevice> open_printer(const PrinterEntry &printer,
                                                WindowId owner) override;
    bool page_setup(const PrinterEntry &printer, WindowId owner) override;
    void enable_window(WindowId window, bool enabled) override;
    void show_cancel_dialog(WindowId owner) override;
    void destroy_cancel_dialog() override;
    void process_events() override;

    // The text of a line of an ejected page ("" when nothing was put there).
    std::string line(size_t page, int number) const;
};

}  // namespace kv::app
