// Printing on Qt Print Support: a demo data window printed to the PDF
// printer, read back as text with pdftotext and rendered with pdftoppm.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <filesystem>

#include "dictionary/demo_data.h"
#include "dictionary/setup.h"
#include "print/print_job.h"
#include "print/print_text.h"
#include "print/qt/qt_print_platform.h"
#include "gui_test_support.h"
#include "windows_fixture.h"

namespace kv::app {
namespace {

// The output of a command, "" when it could not run.
std::string command_output(const std::string &command) {
    std::string out;
    // Only standard output is collected, and the exit status is dropped. A command the shell
    // cannot find therefore also yields "", as its message goes to standard error.
    if (FILE *p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// Splits at line feeds and strips the form feeds that pdftotext puts between pages, so a page's
// first line compares like any other. Trailing blanks go too, but leading ones stay. A text ending
// in a line feed gives a last empty entry, and an empty text gives one empty line.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    size_t from = 0;
    while (from <= text.size()) {
        const size_t end = text.find('\n', from);
        std::string line = text.substr(from, end == std::string::npos ? end : end - from);
        // On a line of nothing but blanks find_last_not_of returns npos, and npos + 1 is 0, so the
        // whole line is erased.
        line.erase(line.find_last_not_of(" \f") + 1);
        const size_t start = line.find_first_not_of('\f');
        out.push_back(start == std::string::npos ? std::string() : line.substr(start));
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return out;
}

// The text with every run of blanks made one blank (pdftotext places
// words by their position, so columns survive but their blanks may not).
std::string words(const std::string &text) {
    std::string out;
    // A blank is kept only after a character that is not one, which also drops leading blanks: "
    // a  b " becomes "a b" once the loop below has removed the last blank.
    for (char c : text)
        if (c != ' ' || (!out.empty() && out.back() != ' ')) out += c;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

class PrintGuiTest : public kvtest::WindowTest {
  protected:
    std::string pdf;

    void SetUp() override {
        WindowTest::SetUp();
        kvtest::set_up_demo(dir.string(), path("KV.INI"));
        pdf = path("listing.pdf");
        // The chooser stands in for the save dialog, so a print runs without asking for a file. It
        // reads pdf at the time of the call and holds this fixture's pointer, which is why
        // TearDown must take it out again.
        qt_print_platform().set_pdf_file_chooser([this] { return pdf; });
        set_print_platform(&qt_print_platform());
        printer_choice().printer = {kPdfPrinterName, kPdfPrinterPort};
    }
    void TearDown() override {
        qt_print_platform().set_pdf_file_chooser({});
        set_print_platform(nullptr);
        printer_choice() = PrinterChoice{};
        WindowTest::TearDown();
    }
};

TEST_F(PrintGuiTest, ADemoTablePrintsToPdfAsItsListing) {
    if (command_output("command -v pdftotext pdftoppm").empty())
        GTEST_SKIP() << "poppler-utils (pdftotext, pdftoppm) is not installed";
    DataWindow *w = open("CUSTOMER");
    ASSERT_NE(w, nullptr);
    WindowState &s = state(w);
    const std::time_t now = std::time(nullptr);
    // The clock is held at one moment, so the time in the page header equals the expected one even
    // if a second passes while printing.
    set_print_clock([now] { return now; });
    const int result = print_window(w->id());
    // Reported before the result is asserted, so that a failed print shows the text of its error
    // boxes.
    for (const auto &b : platform.boxes) ADD_FAILURE() << b.text;
    ASSERT_EQ(result, 0) << print_job().lines_per_page << " x " << print_job().chars_per_line;
    set_print_clock({});
    EXPECT_TRUE(platform.boxes.empty());
    ASSERT_TRUE(std::filesystem::exists(pdf));

    const std::vector<std::string> text =
        lines_of(command_output("pdftotext -layout '" + pdf + "' -"));
    ASSERT_GT(text.size(), 5u);
    EXPECT_EQ(words(text[0]), words("File: CUSTOMER: Page 1   " + date_time_text(now)));

    // The expected heading and the first rows, from the table itself.
    w->select_own();
    std::vector<std::string> names;
    for (int16_t j = 1; j <= f4num_fields(); ++j) {
        std::string name = f4name(f4j_ref(j));
        names.push_back(name);
    }
    const int width = print_job().chars_per_line;
    ASSERT_GT(width, 40);
    // Writes the texts in order, each from the sum of the widths before it, so a later text
    // overwrites the overflow of an earlier one. With widths 3 and 4, "ABCDEFG" and "xy" give
    // "ABCxyFG". Whatever passes the line width is cut.
    auto expected_line = [&](const std::vector<std::string> &texts) {
        std::string line(static_cast<size_t>(width), ' ');
        size_t start = 0;
        for (size_t k = 0; k < texts.size() && start < line.size(); ++k) {
            for (size_t i = 0; i < texts[k].size() && start + i < line.size(); ++i)
                line[start + i] = texts[k][i];
            start += static_cast<size_t>(s.col_widths[k]);
        }
        return words(line);
    };
    // Empty lines are left out, which fixes the positions: 0 is the page header, 1 the headings,
    // and the rows start at 2.
    std::vector<std::string> printed;
    for (const std::string &line : text)
        if (!line.empty()) printed.push_back(words(line));
    ASSERT_GT(printed.size(), 4u);
    EXPECT_EQ(printed[1], expected_line(names));
    d4top();
    for (int row = 0; row < 3; ++row) {
        std::vector<std::string> values;
        for (int16_t j = 1; j <= f4num_fields(); ++j) {
            const F4REF f = f4j_ref(j);
            std::string v = f4str(f);
            // The listing shows dates as MM/DD/YY while the field holds them as year, month and
            // day: 19410202 prints as 02/02/41.
            if (f4type(f) == 'D') v = c4dt_format(v.c_str(), "MM/DD/YY");
            values.push_back(v);
        }
        EXPECT_EQ(printed[2 + row], expected_line(values)) << "row " << row;
        d4skip(1);
    }
    // 240 customers at lines_per_page - 3 rows a page.
    const int per_page = print_job().lines_per_page - kFirstRowLine;
    // Rounds up, so a partly filled last page counts. With 57 rows a page, (240 + 56) / 57 is 5:
    // four full pages hold 228 customers and the fifth the other 12.
    const int pages = (dict::kDemoCustomers + per_page - 1) / per_page;
    const std::string info = command_output("pdfinfo '" + pdf + "'");
    const size_t at = info.find("Pages:");
    ASSERT_NE(at, std::string::npos) << info;
    EXPECT_EQ(std::atoi(info.c_str() + at + 6), pages) << per_page << " rows a page";

    // The first page rendered is not blank: some of it is ink.
    const std::string png = path("page");
    // With -singlefile the image is named page.png, without a page number, which is the name
    // loaded below.
    command_output("pdftoppm -png -r 40 -f 1 -l 1 -singlefile '" + pdf + "' '" + png + "'");
    QImage image(QString::fromStdString(png + ".png"));
    ASSERT_FALSE(image.isNull());
    long dark = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128) ++dark;
    // More than one pixel in 200 must be dark: an image of 340 x 440 needs over 748.
    EXPECT_GT(dark, image.width() * image.height() / 200);
}

TEST_F(PrintGuiTest, CancelDuringAPdfPrintLeavesNoFileAndSaysSo) {
    DataWindow *w = open("ORDERS");
    ASSERT_NE(w, nullptr);
    // Cancel is pressed as soon as the dialog shows.
    QTimer::singleShot(0, [] {
        // The dialog does not exist when the timer is set, so it is looked up only when the timer
        // fires, in the event processing during print_window.
        if (PrintCancelDialog *d = qt_print_platform().cancel_dialog()) {
            for (QPushButton *b : d->findChildren<QPushButton *>()) b->click();
        }
    });
    EXPECT_EQ(print_window(w->id()), 1);
    ASSERT_EQ(platform.boxes.size(), 1u);
    EXPECT_NE(platform.boxes[0].text.find("User aborted print job"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(pdf));
    EXPECT_EQ(qt_print_platform().cancel_dialog(), nullptr);
}

// The PDF printer's save dialog starts in the home directory, wherever the
// program was started from, and the name typed there is the file.
TEST_F(PrintGuiTest, ThePdfFileDialogStartsInTheHomeDirectory) {
    std::string shown;
    kvtest::ModalScript script([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        // Any other modal widget is declined with false; true means that the file dialog has been
        // dealt with.
        if (!dialog) return false;
        shown = dialog->directory().absolutePath().toStdString();
        auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
        EXPECT_NE(name, nullptr);
        // An ASSERT cannot be used in a lambda that returns bool, so the missing field is reported
        // by EXPECT and the null pointer is kept from the calls below by this return.
        if (!name) return true;
        kvtest::retype(name, "listing.pdf");
        kvtest::key(name, Qt::Key_Return);
        return true;
    });
    const std::string chosen = QtPrintPlatform::choose_pdf_file(nullptr);
    ASSERT_TRUE(script.done());
    EXPECT_EQ(shown, QDir(QDir::homePath()).absolutePath().toStdString());
    // If the working directory were the home directory, the check above could not tell which one
    // the dialog had used, so the tests have to run from elsewhere.
    EXPECT_NE(shown, QDir::currentPath().toStdString());
    EXPECT_EQ(chosen, QDir(QDir::homePath()).filePath("listing.pdf").toStdString());
}

}  // namespace
}  // namespace kv::app
