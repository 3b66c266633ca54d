// The print platform on Qt Print Support, and the two print dialogs.
#include "print/qt/qt_print_platform.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/qt/flow_dialog.h"
#include "platform/qt/qt_platform.h"
#include "print/print_job.h"

namespace kv::app {

namespace {

// The window's widget, when the id names one of the program's widgets.
QWidget *known_widget(WindowId id) {
    if (id == 0) return nullptr;
    // Searching the live widgets means that the id of a window destroyed meanwhile gives nullptr,
    // not a dangling pointer.
    for (QWidget *w : QApplication::allWidgets())
        if (id_of(w) == id) return w;
    return nullptr;
}

bool is_pdf(const PrinterEntry &p) {
    // Name and port must both match, so a system printer that merely shares the name is still
    // looked up through QPrinterInfo.
    return p.device == kPdfPrinterName && p.port == kPdfPrinterPort;
}

// The font lines are printed in: the system's fixed-pitch font at 10 points.
QFont print_font() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(10);
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

// One document on a QPrinter.  A page is begun by its first line, so that
// ejecting the last page does not leave an empty one behind.
class QtPrinterDevice : public PrinterDevice {
  public:
    // Fixes the grid of lines and columns for the whole job. For example, a paint area 6600 pixels
    // high with lines of 110 pixels gives 60 lines; the integer division drops a line that would
    // fit only in part.
    QtPrinterDevice(std::unique_ptr<QPrinter> printer, QString file)
        : printer_(std::move(printer)), file_(std::move(file)) {
        const QFont font = print_font();
        // Measured on the printer, so that the cells match what is drawn.
        const QFontMetrics metrics(font, printer_.get());
        // At least 1, because the page height is divided by it below.
        line_height_ = std::max(1, metrics.height() + metrics.leading());
        ascent_ = metrics.ascent();
        // Taken in pixels at the printer's resolution, the same unit as the metrics above.
        const QRect page = printer_->pageLayout().paintRectPixels(printer_->resolution());
        lines_ = page.height() / line_height_;
        columns_ = page.width() / std::max(1, metrics.horizontalAdvance(QLatin1Char('M')));
        font_ = font;
    }
    ~QtPrinterDevice() override {
        if (painter_.isActive()) painter_.end();
    }

    int lines_per_page() const override { return lines_; }
    int chars_per_line() const override { return columns_; }
    bool start_document(const std::string &name) override {
        // The name has to be set before begin(), which starts the print run.
        printer_->setDocName(QString::fromStdString(name));
        if (!painter_.begin(printer_.get())) return false;
        // Font and pen are set after begin(), since begin() resets the painter's state.
        painter_.setFont(font_);
        painter_.setPen(Qt::black);
        return true;
    }
    void text_out(int line, const std::string &text) override {
        if (!painter_.isActive()) return;
        // The page break put off by end_page() happens here. Two pages of text thus cause one
        // newPage(), and an eject with no text after it causes none.
        if (page_done_) {
            printer_->newPage();
            page_done_ = false;
        }
        painter_.drawText(0, line * line_height_ + ascent_, QString::fromStdString(text));
    }
    bool end_page() override {
        if (!painter_.isActive()) return false;
        page_done_ = true;
        return true;
    }
    bool end_document() override { return painter_.isActive() && painter_.end(); }
    void abort_document() override {
        if (painter_.isActive()) {
            // Aborted before the painter ends, because ending it first would complete the
            // document.
            printer_->abort();
            painter_.end();
        }
        // A PDF cut short is no use to anyone.
        if (!file_.isEmpty()) QFile::remove(file_);
    }

  private:
    // Declared before painter_, so that it is destroyed after it: a painter must not outlive the
    // device it draws on.
    std::unique_ptr<QPrinter> printer_;
    // The PDF being written, removed when the job is aborted; empty for a system printer.
    QString file_;
    QPainter painter_;
    QFont font_;
    int line_height_ = 1, ascent_ = 0, lines_ = 0, columns_ = 0;
    // Set by end_page() and cleared by the next text_out().
    bool page_done_ = false;
};

// The printer select dialog: "&Printer:", the list, OK, Cancel, Setup....
class PrinterSelectDialog : public FlowDialog {
  public:
    PrinterSelectDialog(DialogFlow &flow, QWidget *parent) : FlowDialog(flow, parent) {
        setWindowTitle(kPrinterSelectCaption);
        setObjectName("PrinterSelectDialog");
        const QFontMetrics m = fontMetrics();
        const int unit = std::max(1, m.averageCharWidth());
        auto *label = new QLabel("&Printer:");
        auto *list = new QListWidget;
        list->setObjectName("printerList");
        auto *ok = new QPushButton("&OK");
        auto *cancel = new QPushButton("&Cancel");
        auto *setup = new QPushButton("&Setup...");
        setup->setObjectName("setup");
        // The buddy is what makes the label's Alt+P move the focus to the list.
        label->setBuddy(list);
        add_control(dlg5::label, label);
        add_control(dlg5::list, list);
        add_control(dlg5::ok, ok);
        add_control(dlg5::cancel, cancel);
        add_control(dlg5::setup, setup);
        // All sizes follow the font. With a height of 16 and an average width of 7, a row is 26,
        // the list 308 by 156 and a button 98 wide, which makes the dialog 454 by 210 pixels.
        const int row = m.height() + 10;
        const int width = 44 * unit;
        const int button = 14 * unit;
        label->setGeometry(16, 12, width, row - 6);
        list->setGeometry(16, 12 + row, width, 6 * row);
        const int x = 32 + width;
        ok->setGeometry(x, 12 + row, button, row);
        cancel->setGeometry(x, 20 + 2 * row, button, row);
        setup->setGeometry(x, 28 + 3 * row, button, row);
        setFixedSize(x + button + 16, 28 + 7 * row);
        ok->setDefault(true);
        add_border(dlg5::list, 1, 1);
    }
};

}  // namespace

PrintCancelDialog::PrintCancelDialog(QWidget *parent) : QDialog(parent) {
    setWindowTitle("Korvane Print");
    setObjectName("PrintCancelDialog");
    // The job goes on while the dialog is up, so it must not block; the owner is kept from input
    // by enable_window() instead.
    setModal(false);
    // No close box: only Cancel ends the dialog.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    setWindowFlag(Qt::WindowMinMaxButtonsHint, false);
    // Wide enough for the caption to be read.
    setMinimumWidth(fontMetrics().horizontalAdvance(windowTitle()) * 3);
    auto *layout = new QVBoxLayout(this);
    auto *text = new QLabel("Cancel Print");
    text->setAlignment(Qt::AlignCenter);
    auto *cancel = new QPushButton("Cancel");
    cancel->setObjectName("cancelPrint");
    layout->addWidget(text);
    layout->addWidget(cancel, 0, Qt::AlignCenter);
    connect(cancel, &QPushButton::clicked, this, [] { cancel_print(); });
}

// Does not call QDialog::reject(): taking the dialog down is left to cancel_print(), just as for
// the button.
void PrintCancelDialog::reject() {
    cancel_print();
}

void add_print_dialogs() {
    // Registered under the number that PrinterSelect::dialog_id() returns, which ties the flow to
    // this widget.
    add_dialog_widget(dlg5::id, [](DialogFlow &flow, QWidget *parent) {
        return std::make_unique<PrinterSelectDialog>(flow, parent);
    });
}

QtPrintPlatform &qt_print_platform() {
    // One instance for the whole run, so page set-ups accepted in one dialog still hold for later
    // jobs.
    static QtPrintPlatform platform;
    return platform;
}

std::vector<PrinterEntry> QtPrintPlatform::printers() {
    std::vector<PrinterEntry> out;
    for (const QPrinterInfo &info : QPrinterInfo::availablePrinters()) {
        // A printer without a location is shown with "CUPS" as its port.
        const QString where = info.location().isEmpty() ? QStringLiteral("CUPS") : info.location();
        out.push_back({info.printerName().toStdString(), where.toStdString()});
    }
    out.push_back({kPdfPrinterName, kPdfPrinterPort});
    return out;
}

PrinterEntry QtPrintPlatform::default_printer() {
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull()) return {};
    // Looked up in printers() so that the port text is the same as in the list, which the
    // preselection compares.
    for (const PrinterEntry &p : printers())
        if (p.device == info.printerName().toStdString()) return p;
    return {};
}

std::unique_ptr<PrinterDevice> QtPrintPlatform::open_printer(const PrinterEntry &printer,
                                                             WindowId owner) {
    QString file;
    std::unique_ptr<QPrinter> qprinter = make_printer(printer, owner, file);
    if (!qprinter) return nullptr;
    // The device gets the file name too, since it has to remove the file on an abort.
    return std::make_unique<QtPrinterDevice>(std::move(qprinter), file);
}

std::string QtPrintPlatform::choose_pdf_file(QWidget *owner) {
    return QFileDialog::getSaveFileName(owner, "Print to PDF File", QDir::homePath(),
                                        "PDF files (*.pdf)")
        .toStdString();
}

std::unique_ptr<QPrinter> QtPrintPlatform::make_printer(const PrinterEntry &printer,
                                                        WindowId owner, QString &file) {
    // This one serves the PDF case; a system printer replaces it below with one built from its
    // QPrinterInfo.
    auto qprinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
    if (is_pdf(printer)) {
        std::string chosen;
        if (pdf_chooser_) {
            chosen = pdf_chooser_();
        } else {
            chosen = choose_pdf_file(known_widget(owner));
        }
        // An empty name means that the user cancelled, and no job is started.
        if (chosen.empty()) return nullptr;
        file = QString::fromStdString(chosen);
        // "list.PDF" stays as it is, while "list" becomes "list.pdf".
        if (!file.endsWith(".pdf", Qt::CaseInsensitive)) file += ".pdf";
        qprinter->setOutputFormat(QPrinter::PdfFormat);
        qprinter->setOutputFileName(file);
    } else {
        const QPrinterInfo info = QPrinterInfo::printerInfo(QString::fromStdString(printer.device));
        if (info.isNull()) return nullptr;
        qprinter = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    }
    // Keyed by device name alone; without an accepted set-up the printer keeps its own default
    // layout.
    auto layout = layouts_.find(printer.device);
    if (layout != layouts_.end()) qprinter->setPageLayout(layout->second);
    return qprinter;
}

// False only when the printer is no longer installed; a dialog the user cancels still counts as
// having run.
bool QtPrintPlatform::page_setup(const PrinterEntry &printer, WindowId owner) {
    std::unique_ptr<QPrinter> qprinter;
    if (is_pdf(printer)) {
        qprinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
        qprinter->setOutputFormat(QPrinter::PdfFormat);
    } else {
        const QPrinterInfo info = QPrinterInfo::printerInfo(QString::fromStdString(printer.device));
        if (info.isNull()) return false;
        qprinter = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    }
    auto layout = layouts_.find(printer.device);
    if (layout != layouts_.end()) qprinter->setPageLayout(layout->second);
    QPageSetupDialog dialog(qprinter.get(), known_widget(owner));
    dialog.setWindowTitle("Korvane Page Setup");
    // The QPrinter here is temporary. Only its layout is kept, and make_printer() applies it to
    // the next job.
    if (dialog.exec() == QDialog::Accepted) layouts_[printer.device] = qprinter->pageLayout();
    return true;
}

void QtPrintPlatform::enable_window(WindowId window, bool enabled) {
    // Acts on the top-level window around the widget, and does nothing when the window is already
    // gone.
    if (QWidget *w = known_widget(window)) w->window()->setEnabled(enabled);
}

void QtPrintPlatform::show_cancel_dialog(WindowId owner) {
    // Not a child of the owner: disabling the owner would disable it too.
    // It stays above the owner, centred on it.
    cancel_ = new PrintCancelDialog(nullptr);
    cancel_->setWindowFlag(Qt::WindowStaysOnTopHint);
    // Sized before it is shown, because the centring below needs the final width and height.
    cancel_->adjustSize();
    if (QWidget *w = known_widget(owner)) {
        const QRect frame = w->window()->frameGeometry();
        cancel_->move(frame.center() - QPoint(cancel_->width() / 2, cancel_->height() / 2));
    }
    cancel_->show();
    cancel_->raise();
    // Lets the dialog appear before the job goes on; a press of Cancel can already arrive during
    // this call.
    QApplication::processEvents();
}

void QtPrintPlatform::destroy_cancel_dialog() {
    // Hidden and deleted, not closed: closing a dialog rejects it, which
    // would be the user's Cancel.
    if (PrintCancelDialog *d = cancel_) {
        // Cleared first, so that a second call finds nothing left to destroy.
        cancel_ = nullptr;
        d->hide();
        // Deletion waits for the event loop because this can run inside the Cancel button's own
        // click handler, when the dialog is still in use.
        d->deleteLater();
    }
}

void QtPrintPlatform::process_events() {
    // Cancel is delivered in here, so cancel_print() may have run by the time this returns; a
    // caller has to look at the job's state again afterwards.
    QApplication::processEvents();
}

}  // namespace kv::app
