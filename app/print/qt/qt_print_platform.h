// Printing on Qt Print Support: the system's printers (CUPS) and a PDF
// printer that writes a file the user names, pages drawn line by line in
// the printer's fixed-pitch font, the page set-up dialog and the modeless
// "Korvane Print" cancel dialog.
#pragma once

#include <QDialog>
#include <QPageLayout>
#include <QPointer>
#include <QPrinter>
#include <memory>
#include <functional>
#include <map>

#include "print/print_platform.h"
#include "print/printer_select.h"

namespace kv::app {

constexpr const char *kPdfPrinterName = "Korvane PDF";
constexpr const char *kPdfPrinterPort = "FILE:";

// The cancel dialog of a running job: "Cancel Print" and a Cancel button;
// its close box is not offered.
class PrintCancelDialog : public QDialog {
    Q_OBJECT
  public:
    explicit PrintCancelDialog(QWidget *parent);

  protected:
    void reject() override;  // Escape does what Cancel does
};

// The printer select dialog (dialog 5).
void add_print_dialogs();

class QtPrintPlatform : public PrintPlatform {
  public:
    std::vector<PrinterEntry> printers() override;
    PrinterEntry default_printer() override;
    std::unique_ptr<PrinterDevice> open_printer(const PrinterEntry &printer,
                                                WindowId owner) override;
    bool page_setup(const PrinterEntry &printer, WindowId owner) override;
    void enable_window(WindowId window, bool enabled) override;
    void show_cancel_dialog(WindowId owner) override;
    void destroy_cancel_dialog() override;
    void process_events() override;
    // A QPrinter for the printer with its page set-up, for what draws its
    // own pages (charts); the PDF printer asks for its file (in `file`).
    // nullptr when the printer is gone or no file was named.
    std::unique_ptr<QPrinter> make_printer(const PrinterEntry &printer, WindowId owner,
                                           QString &file);

    // Where the PDF printer writes: the user names the file in a save
    // dialog unless this is set (tests, scripted runs).
    void set_pdf_file_chooser(std::function<std::string()> chooser) {
        pdf_chooser_ = std::move(chooser);
    }
    // That save dialog; it starts in the user's home directory, not in
    // whatever directory the program was started from.  Empty when the
    // user cancels.
    static std::string choose_pdf_file(QWidget *owner);
    PrintCancelDialog *cancel_dialog() const { return cancel_; }

  private:
    std::map<std::string, QPageLayout> layouts_;  // set up per printer
    QPointer<PrintCancelDialog> cancel_;
    std::function<std::string()> pdf_chooser_;
};

QtPrintPlatform &qt_print_platform();

}  // namespace kv::app
