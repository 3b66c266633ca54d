// Running a print job: open the printer, show the cancel dialog, print the
// pages of a window's rows or of a memo text, end the job and report.
#include "print/print_job.h"

#include <cstring>
#include <memory>
#include <vector>

#include "core/app_state.h"
#include "core/open_table.h"
#include "core/error_box.h"
#include "core/text.h"
#include "core/window_state.h"
#include "kvengine.h"
#include "platform/text_codec.h"
#include "print/print_text.h"
#include "windows/column_code.h"
#include "windows/record_walk.h"

namespace kv::app {

namespace {

// The job that runs and the printer chosen for the run.
struct PrintState {
    PrintJob job;
    PrinterChoice choice;
};

PrintJob &job() {
    return app().part<PrintState>().job;
}

std::time_t now() {
    const std::function<std::time_t()> &clock = app().services.print_clock;
    return clock ? clock() : std::time(nullptr);
}

// Opens the printer in use and starts the job for the window: the window
// is disabled and the cancel dialog shown.  nullptr when there is no
// printer (nothing else happens then).
std::unique_ptr<PrinterDevice> begin_job(WindowId owner, const char *document) {
    PrintPlatform *pp = print_platform();
    if (!pp || job().running) return nullptr;
    const PrinterEntry printer = printer_in_use();
    if (printer.device.empty()) return nullptr;
    std::unique_ptr<PrinterDevice> device = pp->open_printer(printer, owner);
    if (!device) return nullptr;
    job() = PrintJob{};
    job().running = true;
    job().owner = owner;
    job().page = 1;
    job().lines_per_page = device->lines_per_page();
    job().chars_per_line = device->chars_per_line();
    pp->enable_window(owner, false);
    pp->show_cancel_dialog(owner);
    job().cancel_dialog = true;
    // A page must hold at least the header, the headings and one row.
    if (job().lines_per_page <= kFirstRowLine || job().chars_per_line <= 0 ||
        !device->start_document(document))
        job().error = true;
    return device;
}

// Ejects the page; a failure is the job's error.
void eject(PrinterDevice &device) {
    if (!device.end_page()) job().error = true;
}

// Gives the cancel dialog its chance between lines: true while printing
// may go on.
bool may_go_on() {
    if (!job().aborted) print_platform()->process_events();
    return !job().aborted && !job().error;
}

// Ends the document, gives the window back and reports; the result of the job.
int end_job(PrinterDevice &device, bool generic) {
    PrintPlatform *pp = print_platform();
    if (job().error || job().aborted)
        device.abort_document();
    else if (!device.end_document())
        job().error = true;
    if (job().cancel_dialog) {
        pp->enable_window(job().owner, true);
        pp->destroy_cancel_dialog();
        job().cancel_dialog = false;
    }
    job().running = false;
    if (job().error) {
        error_box(job().owner, kPrinterErrorMessage);
        return 1;
    }
    if (job().aborted) {
        error_box(job().owner, generic ? kPrintAbortedMessage : kPrinterErrorMessage);
        return 1;
    }
    return 0;
}

// The column headings: the view's headings, else the field names; each cut
// at 62 characters without trailing blanks.
std::vector<std::string> headings(const WindowState &s, const TextCodec &codec) {
    std::vector<std::string> out;
    if (!s.win_view_name.empty() && !s.view_columns.empty()) {
        for (const ViewColumn &c : s.view_columns) out.push_back(codec.decode(c.heading));
    } else {
        const int16_t count = f4num_fields();
        for (int16_t j = 1; j <= count; ++j) {
            const char *name = f4name(f4j_ref(j));
            out.emplace_back(name ? std::string(name, strnlen(name, 11)) : std::string());
        }
    }
    for (std::string &h : out) h = trim_right(first_characters(h, kHeadingLimit));
    return out;
}

std::vector<std::string> row_texts(const ColumnCode &code, const TextCodec &codec) {
    std::vector<std::string> out;
    for (size_t c = 0; c < code.count(); ++c) out.push_back(codec.decode(code.value(c).text));
    return out;
}

}  // namespace

PrintPlatform *print_platform() {
    return app().services.print_platform;
}
void set_print_platform(PrintPlatform *platform) {
    app().services.print_platform = platform;
}

const PrintJob &print_job() {
    return job();
}

PrinterChoice &printer_choice() {
    return app().part<PrintState>().choice;
}

PrinterEntry printer_in_use() {
    if (!printer_choice().printer.device.empty()) return printer_choice().printer;
    PrintPlatform *pp = print_platform();
    if (!pp) return {};
    PrinterEntry fallback = pp->default_printer();
    if (!fallback.device.empty()) return fallback;
    // Without a system printer the PDF printer still prints (to a file).
    const std::vector<PrinterEntry> all = pp->printers();
    return all.empty() ? PrinterEntry{} : all.back();
}

void set_print_clock(std::function<std::time_t()> clock) {
    app().services.print_clock = std::move(clock);
}

void cancel_print() {
    if (!job().running) return;
    job().aborted = true;
    if (job().cancel_dialog) {
        print_platform()->enable_window(job().owner, true);
        print_platform()->destroy_cancel_dialog();
        job().cancel_dialog = false;
    }
}

int generic_print(WindowId window, WindowState &s) {
    std::unique_ptr<PrinterDevice> device = begin_job(window, kGenericPrintDocument);
    if (!device) return 1;
    const TextCodec codec(table_codepage(s.win_table_name));
    ColumnCode code;
    code.compile(s);
    RecordConditions conditions;
    conditions.follow(s);
    RecordWalk walk(s, conditions);
    const std::vector<std::string> heading_texts = headings(s, codec);
    const std::string heading = column_line(s.col_widths, heading_texts, job().chars_per_line);
    // An empty table has no record to start at: the listing has no rows.
    job().finished = d4eof() != 0 || d4reccount() <= 0;
    bool first_page = true;
    while (!job().error && !job().aborted && (first_page || !job().finished)) {
        first_page = false;
        device->text_out(0, page_header(s.title, job().page, date_time_text(now())));
        ++job().page;
        device->text_out(2, heading);
        for (job().line = kFirstRowLine; job().line < job().lines_per_page && !job().finished;
             ++job().line) {
            if (!may_go_on()) break;
            device->text_out(job().line, column_line(s.col_widths, row_texts(code, codec),
                                                     job().chars_per_line));
            if (!walk.forward(false)) job().finished = true;
        }
        if (job().error || job().aborted) break;
        eject(*device);
        may_go_on();
    }
    return end_job(*device, true);
}

int print_window(WindowId window) {
    WindowState *s = app().windows.lock(window);
    if (!s) return 1;
    const int16_t previous = d4select(s->table_ref);
    i4select(s->index_ref);
    const int32_t current = d4recno();
    if (s->window_kind == kDirectoryWindow || s->top_recno <= 0)
        cursor::top();
    else
        cursor::go(s->top_recno);
    const int result = generic_print(window, *s);
    // The job may have let other windows run: this window's table again.
    if ((s = app().windows.lock(window)) != nullptr) {
        d4select(s->table_ref);
        i4select(s->index_ref);
        if (current > 0) cursor::go(current);
    } else {
        d4select(previous);
    }
    return result;
}

Changed print_command(CommandContext &context) {
    print_window(context.window);
    return Changed::nothing;
}

int memo_print(WindowId editor, const std::string &text) {
    if (text.empty()) return 0;
    std::unique_ptr<PrinterDevice> device = begin_job(editor, kMemoPrintDocument);
    if (!device) return 1;
    // Lines longer than the page is wide go on over the next lines, broken
    // at a blank, so that nothing of the text is lost at the right margin.
    std::vector<std::string> lines;
    if (!job().error) {
        size_t from = 0;
        for (;;) {
            const size_t end = text.find('\n', from);
            std::string line = text.substr(from, end == std::string::npos ? end : end - from);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            for (std::string &piece : wrapped_line(line, job().chars_per_line))
                lines.push_back(std::move(piece));
            if (end == std::string::npos) break;
            from = end + 1;
        }
    }
    size_t next = 0;
    while (!job().error && !job().aborted && next < lines.size()) {
        for (job().line = 0; job().line < job().lines_per_page && next < lines.size();
             ++job().line, ++next) {
            if (!may_go_on()) break;
            device->text_out(job().line, lines[next]);
        }
        if (job().error || job().aborted) break;
        eject(*device);
        ++job().page;
        may_go_on();
    }
    return end_job(*device, false);
}

}  // namespace kv::app
