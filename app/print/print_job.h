// Print jobs: the generic print of a registered window's rows as a text
// listing with a page header and a heading line, and the print of a memo
// text.  One job runs at a time; while it runs, the window that asked for
// it is disabled and the modeless cancel dialog can abort it.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "core/commands.h"
#include "platform/platform.h"
#include "print/print_platform.h"

namespace kv::app {

struct WindowState;

constexpr const char *kGenericPrintDocument = "Korvane Generic Print";
constexpr const char *kMemoPrintDocument = "Korvane Memo Print";
constexpr int kPrinterErrorMessage = 1167;  // "Printer error!"
constexpr int kPrintAbortedMessage = 1169;  // "User aborted print job"
constexpr size_t kHeadingLimit = 62;        // characters of a printed column heading
constexpr int kFirstRowLine = 3;            // lines 0 (header) and 2 (headings) come first

// The job that is running (or ran last).
struct PrintJob {
    bool running = false;
    WindowId owner = 0;  // the window that asked for the print
    int lines_per_page = 0, chars_per_line = 0;
    uint16_t page = 0;  // the next page's number, from 1
    int line = 0;       // line within the page
    bool aborted = false, finished = false, error = false;
    bool cancel_dialog = false;  // the cancel dialog is shown
};
const PrintJob &print_job();

// The printer that prints: the one chosen in the printer select dialog
// during this run, else the system's default printer.
struct PrinterChoice {
    PrinterEntry printer;  // empty device: none chosen yet
};
PrinterChoice &printer_choice();
PrinterEntry printer_in_use();

// The cancel dialog's command: aborts the job, enables its window again and
// destroys the dialog.
void cancel_print();

// Prints the rows of the window from the table's current record on; the
// caller has selected the window's table and index and positioned the
// table.  0 when the job completed, 1 otherwise.
int generic_print(WindowId window, WindowState &state);
// The print command of a window (the directory, a data window, a structure
// window): positions its table where the listing starts (the directory at
// its first record, the others at their top row), prints, and goes back to
// the record that was current.  0 when the job completed, 1 otherwise.
int print_window(WindowId window);

// The Print command of the directory (207), a data window (341) and a
// structure window (304): print_window on the window that gave it.
Changed print_command(CommandContext &context);

// Prints the lines of a memo text (lines broken at '\n').  0 when the job
// completed or there was nothing to print, 1 otherwise.
int memo_print(WindowId editor, const std::string &text);

// What the page header shows as the date and time (tests fix it).
void set_print_clock(std::function<std::time_t()> clock);

}  // namespace kv::app
