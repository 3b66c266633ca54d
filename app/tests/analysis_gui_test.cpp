// The chart window on the real widgets, offscreen: the demo ORDERS' amounts
// per month against sums made here from the table, saved as PNG (not blank)
// and SVG, printed to the PDF printer; and the other kinds of chart.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <map>

#include <QProgressDialog>

#include "analysis/qt/chart_window.h"
#include "platform/qt/qt_platform.h"
#include "dictionary/setup.h"
#include "gui_test_support.h"
#include "print/print_job.h"
#include "print/qt/qt_print_platform.h"
#include "windows_fixture.h"

namespace kv::app {
namespace {

class AnalysisGuiTest : public kvtest::WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        kvtest::set_up_demo(dir.string(), path("KV.INI"));
    }
    // Distinct colours in the image: a blank picture has one or two.
    static int colours(const QImage &image) {
        std::map<QRgb, int> seen;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2) ++seen[image.pixel(x, y)];
        return static_cast<int>(seen.size());
    }
};

TEST_F(AnalysisGuiTest, DemoOrdersPerMonthSavedAsPngSvgAndPrinted) {
    DataWindow *w = open("ORDERS", "ORDDATE");
    ASSERT_NE(w, nullptr);
    // The amounts per month, summed here in cents from the records.
    std::map<std::string, long long> cents;
    w->select_own();
    for (int32_t r = 1; r <= d4reccount(); ++r) {
        d4go(r);
        if (d4deleted()) continue;
        const std::string day = f4str(f4ref("ORDDATE"));
        cents[day.substr(0, 4) + "-" + day.substr(4, 2)] +=
            std::llround(f4double(f4ref("AMOUNT")) * 100);
    }

    ChartWindow chart(w->id(), nullptr);
    chart.resize(800, 500);
    chart.show();
    QApplication::processEvents();
    // The window opens on money per month of the order date.
    const ChartRequest first = chart.request();
    EXPECT_EQ(first.kind, ChartKind::per_period);
    EXPECT_EQ(first.value_field, "AMOUNT");
    EXPECT_EQ(first.date_field, "ORDDATE");
    EXPECT_EQ(first.period, Period::month);
    const ChartData &data = chart.data();
    ASSERT_TRUE(data.bars);
    ASSERT_EQ(data.labels.size(), cents.size());  // 1995-01 to 1996-12, none empty
    size_t i = 0;
    for (const auto &[month, total] : cents) {
        EXPECT_EQ(data.labels[i], month);
        EXPECT_NEAR(data.values[i], static_cast<double>(total) / 100.0, 0.005) << month;
        ++i;
    }

    const std::string png = path("orders.png"), svg = path("orders.svg");
    ASSERT_TRUE(chart.save(QString::fromStdString(png)));
    QImage image(QString::fromStdString(png));
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(colours(image), 8);
    kvtest::save_screenshot(&chart, "analysis_orders_per_month");
    ASSERT_TRUE(chart.save(QString::fromStdString(svg)));
    EXPECT_GT(std::filesystem::file_size(svg), 1000u);

    const std::string pdf = path("chart.pdf");
    qt_print_platform().set_pdf_file_chooser([&] { return pdf; });
    printer_choice().printer = {kPdfPrinterName, kPdfPrinterPort};
    EXPECT_TRUE(chart.print());
    qt_print_platform().set_pdf_file_chooser({});
    printer_choice() = PrinterChoice{};
    EXPECT_GT(std::filesystem::file_size(pdf), 1000u);
}

TEST_F(AnalysisGuiTest, AgainstTheOrderHistogramsAndRefusals) {
    DataWindow *w = open("ORDERS", "ORDDATE");
    ASSERT_NE(w, nullptr);
    ChartWindow chart(w->id(), nullptr);
    ChartRequest r;
    r.kind = ChartKind::by_order;
    r.value_field = "ORDDATE";
    ASSERT_TRUE(chart.show_request(r));
    // In date order the dates never fall.
    const ChartData &d = chart.data();
    ASSERT_FALSE(d.bars);
    EXPECT_TRUE(d.y_dates);
    ASSERT_GT(d.points.size(), 10u);
    for (size_t i = 1; i < d.points.size(); ++i) EXPECT_GE(d.points[i].second, d.points[i - 1].second);

    r.kind = ChartKind::histogram;
    r.value_field = "AMOUNT";
    ASSERT_TRUE(chart.show_request(r));
    EXPECT_EQ(chart.data().values.size(), static_cast<size_t>(kHistogramBins));
    double counted = 0;
    for (double v : chart.data().values) counted += v;
    EXPECT_EQ(counted, static_cast<double>(chart.data().records));

    r.value_field = "CUSTNO";  // text: the most frequent values
    ASSERT_TRUE(chart.show_request(r));
    EXPECT_LE(chart.data().labels.size(), kHistogramValues + 1);

    r.kind = ChartKind::by_order;  // text cannot be plotted against the order
    std::string error;
    EXPECT_FALSE(compute_chart(*w, r, error));
    EXPECT_NE(error.find("number or date"), std::string::npos);
}

// The progress box of a long walk: Cancel is heard at the next report, and
// the box is gone at the end even while another dialog follows.
TEST_F(AnalysisGuiTest, TheProgressBoxCancelsAndGoesAway) {
    QtPlatform qt;
    auto boxes = [] {
        int n = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QProgressDialog *>(w)) ++n;
        return n;
    };
    EXPECT_TRUE(qt.progress(0, "Column statistics: 4096 records", 4096, 100000));
    ASSERT_EQ(boxes(), 1);
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QProgressDialog *>(w)) box->cancel();
    EXPECT_FALSE(qt.progress(0, "Column statistics: 8192 records", 8192, 100000));
    qt.end_progress();
    EXPECT_EQ(boxes(), 0);
}

}  // namespace
}  // namespace kv::app
