// The chart window: choosers above the chart, the aggregation note and the
// buttons below.  The series come from compute_chart (logic), already
// aggregated, so drawing costs the same for ten records and ten million.
#include "analysis/qt/chart_window.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QShortcut>
#include <QSvgGenerator>
#include <QValueAxis>
#include <QVBoxLayout>

#include "analysis/qt/statistics_dialog.h"
#include "core/app_state.h"
#include "core/error_box.h"
#include "platform/qt/qt_platform.h"
#include "print/print_job.h"
#include "print/qt/qt_print_platform.h"

namespace kv::app {

namespace {

// Shows a data window's chart in a window of its own, with choosers for the request and buttons to
// redraw, save and print. Changing a chooser leads to redraw, which builds a request from the
// choosers, has compute_chart produce the data and passes it to draw. The window keeps the data
// window's id rather than a pointer and looks it up for each redraw. A flag holds back redraws
// while code sets the choosers. add_analysis_windows connects this to the commands and has to run
// before they can open anything.
constexpr qint64 kMsPerDay = 86400000;
// Dates are placed at noon, so that the axis shows the same day in every
// time zone.
constexpr qint64 kNoon = kMsPerDay / 2;

QString qt_text(const std::string &utf8) {
    return QString::fromStdString(utf8);
}

// Takes date limits in days and converts them just as draw converts its points, so the two must be
// changed together: day 1 becomes 86,400,000 + 43,200,000 ms. The axis has no owner until the
// caller adds it to a chart.
QAbstractAxis *axis_for(bool dates, double lo, double hi, const std::string &title) {
    if (dates) {
        auto *axis = new QDateTimeAxis;
        axis->setFormat("yyyy-MM-dd");
        axis->setRange(QDateTime::fromMSecsSinceEpoch(qint64(lo) * kMsPerDay + kNoon),
                       QDateTime::fromMSecsSinceEpoch(qint64(hi) * kMsPerDay + kNoon));
        axis->setTitleText(qt_text(title));
        return axis;
    }
    auto *axis = new QValueAxis;
    // Equal limits would give an axis without extent, so 0 to 0 becomes 0 to 1. applyNiceNumbers
    // may then widen the range to round figures.
    axis->setRange(lo, hi > lo ? hi : lo + 1);
    axis->applyNiceNumbers();
    axis->setLabelFormat("%.10g");
    axis->setTitleText(qt_text(title));
    return axis;
}

// The default request: money (a number with decimals) per month of the
// first date field when there is one; else a histogram of the first number.
ChartRequest default_request(const std::vector<stats::Column> &fields) {
    ChartRequest r;
    const stats::Column *number = nullptr, *date = nullptr;
    // The first number is replaced once, by the first one with decimals. With fields of 0, 2 and 2
    // decimals the second is chosen, because by the third the current choice already has decimals.
    for (const stats::Column &c : fields) {
        if ((c.type == 'N' || c.type == 'F') && (!number || (number->decimals == 0 && c.decimals > 0)))
            number = &c;
        if (c.type == 'D' && !date) date = &c;
    }
    if (number) r.value_field = number->name;
    if (date) r.date_field = date->name;
    // Without a date field there are no periods, so the chart becomes a histogram, of the first
    // field of any type if there is no number.
    if (!date) {
        r.kind = ChartKind::histogram;
        if (!number && !fields.empty()) r.value_field = fields.front().name;
    }
    // With a date but nothing to sum, the records are counted.
    r.count = date && !number;
    return r;
}

}  // namespace

ChartWindow::ChartWindow(WindowId data_window, QWidget *parent)
    : QWidget(parent, Qt::Window), data_window_(data_window) {
    setObjectName("ChartWindow");
    // The window deletes itself when closed, so a pointer to it must not be kept beyond that.
    setAttribute(Qt::WA_DeleteOnClose);
    kind_ = new QComboBox(this);
    kind_->setObjectName("chartKind");
    // The entries must stay in the order of ChartKind, since request and show_request convert
    // between index and enum value directly. The same holds for the periods below and Period.
    kind_->addItems({"Against the order", "Per period", "Histogram"});
    field_ = new QComboBox(this);
    field_->setObjectName("chartField");
    date_ = new QComboBox(this);
    date_->setObjectName("chartDate");
    period_ = new QComboBox(this);
    period_->setObjectName("chartPeriod");
    period_->addItems({"Day", "Month", "Year"});
    measure_ = new QComboBox(this);
    measure_->setObjectName("chartMeasure");
    measure_->addItems({"Sum", "Count"});

    // The fields of the window's table, by name and type.
    std::vector<stats::Column> fields;
    // The scope selects the table just long enough to copy its fields; the choosers work from the
    // copies.
    if (DataWindow *w = kv::app::data_window(data_window)) {
        if (WindowState *s = w->state()) {
            const TableScope scope(s->table_ref, s->index_ref);
            fields = chart_fields();
            setWindowTitle("Chart - " + qt_text(s->title));
        }
    }
    for (const stats::Column &c : fields) {
        // The name is stored as the item's data as well, because show_request searches the data
        // and request reads it back.
        field_->addItem(qt_text(c.name), qt_text(c.name));
        if (c.type == 'D') date_->addItem(qt_text(c.name), qt_text(c.name));
    }

    auto *choosers = new QHBoxLayout;
    auto add = [&](const char *label, QWidget *w) {
        auto *l = new QLabel(label, this);
        // Makes the label's shortcut key move the focus to its chooser.
        l->setBuddy(w);
        choosers->addWidget(l);
        choosers->addWidget(w);
    };
    add("C&hart:", kind_);
    add("&Field:", field_);
    add("&Date:", date_);
    add("P&eriod:", period_);
    add("&Value:", measure_);
    choosers->addStretch();

    view_ = new QChartView(this);
    view_->setObjectName("chartView");
    view_->setRenderHint(QPainter::Antialiasing);
    note_ = new QLabel(this);
    note_->setObjectName("chartNote");

    // The window's records may have changed since (edits, a new filter).
    auto *again = new QPushButton("&Redraw", this);
    connect(again, &QPushButton::clicked, this, [this] { redraw(); });
    auto *save = new QPushButton("&Save As...", this);
    auto *print_button = new QPushButton("&Print", this);
    auto *close = new QPushButton("Close", this);
    connect(save, &QPushButton::clicked, this, &ChartWindow::save_as);
    connect(print_button, &QPushButton::clicked, this, [this] { print(); });
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
            &QWidget::close);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(note_, 1);
    buttons->addWidget(again);
    buttons->addWidget(save);
    buttons->addWidget(print_button);
    buttons->addWidget(close);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(choosers);
    layout->addWidget(view_, 1);
    layout->addLayout(buttons);
    resize(820, 520);

    // Connected after the choosers are filled, so adding the entries above does not set off a
    // redraw.
    for (QComboBox *c : {kind_, field_, date_, period_, measure_})
        connect(c, &QComboBox::currentIndexChanged, this, [this] { choosers_changed(); });
    filling_ = true;
    const ChartRequest first = default_request(fields);
    filling_ = false;
    // The first chart is computed here, within the constructor. Without fields there is nothing to
    // request and the view stays empty.
    if (!fields.empty()) show_request(first);
}

// A chooser without a selection gives an empty field name, which compute_chart either doesn't need
// or answers with an error text.
ChartRequest ChartWindow::request() const {
    ChartRequest r;
    r.kind = static_cast<ChartKind>(kind_->currentIndex());
    r.value_field = field_->currentData().toString().toStdString();
    r.date_field = date_->currentData().toString().toStdString();
    r.period = static_cast<Period>(period_->currentIndex());
    r.count = measure_->currentIndex() == 1;
    return r;
}

bool ChartWindow::show_request(const ChartRequest &r) {
    // Setting five choosers could set off five walks over the records. The flag suppresses them,
    // and the single redraw below does the work.
    filling_ = true;
    kind_->setCurrentIndex(static_cast<int>(r.kind));
    // A name that is not in the list gives index -1 and clears the selection, as happens with the
    // empty value field of a request that counts records.
    field_->setCurrentIndex(field_->findData(qt_text(r.value_field)));
    date_->setCurrentIndex(date_->findData(qt_text(r.date_field)));
    period_->setCurrentIndex(static_cast<int>(r.period));
    measure_->setCurrentIndex(r.count ? 1 : 0);
    filling_ = false;
    redraw();
    return !data_.labels.empty() || !data_.points.empty();
}

void ChartWindow::choosers_changed() {
    if (filling_) return;
    redraw();
}

// Enables the choosers that matter for the chosen kind before it computes: date, period and
// measure apply per period, and the field is unused when records are counted.
void ChartWindow::redraw() {
    const ChartKind kind = static_cast<ChartKind>(kind_->currentIndex());
    date_->setEnabled(kind == ChartKind::per_period);
    period_->setEnabled(kind == ChartKind::per_period);
    measure_->setEnabled(kind == ChartKind::per_period);
    field_->setEnabled(kind != ChartKind::per_period || measure_->currentIndex() == 0);
    DataWindow *w = kv::app::data_window(data_window_);
    // The data window may have been closed in the meantime; the last chart then stays as it is.
    if (!w) return;
    std::string error;
    std::optional<ChartData> data = compute_chart(*w, request(), error);
    // On an error or a cancelled walk only the note changes, and the previous chart remains in
    // view.
    if (!data) {
        note_->setText(error.empty() ? QString("Cancelled") : qt_text(error));
        return;
    }
    data_ = *data;
    draw(data_);
}

void ChartWindow::draw(const ChartData &data) {
    auto *chart = new QChart;
    chart->setTitle(qt_text(data.title));
    chart->legend()->hide();
    if (data.bars) {
        auto *set = new QBarSet(qt_text(data.y_title));
        QStringList labels;
        // Starting both limits at 0 keeps the base of the bars on the axis: values from 40 to 90
        // give 0 to 90, and a sum of -20 extends it downwards.
        double hi = 0, lo = 0;
        for (size_t i = 0; i < data.values.size(); ++i) {
            *set << data.values[i];
            labels << qt_text(data.labels[i]);
            hi = std::max(hi, data.values[i]);
            lo = std::min(lo, data.values[i]);
        }
        auto *series = new QBarSeries;
        series->append(set);
        chart->addSeries(series);
        auto *x = new QBarCategoryAxis;
        x->append(labels);
        x->setTitleText(qt_text(data.x_title));
        if (labels.size() > 12) x->setLabelsAngle(-90);
        // The series and the axis both have to belong to the chart before they can be attached to
        // each other, so the order of these calls matters.
        chart->addAxis(x, Qt::AlignBottom);
        series->attachAxis(x);
        QAbstractAxis *y = axis_for(false, lo, hi, data.y_title);
        chart->addAxis(y, Qt::AlignLeft);
        series->attachAxis(y);
    } else {
        auto *series = new QLineSeries;
        double xlo = 0, xhi = 0, ylo = 0, yhi = 0;
        bool first = true;
        QList<QPointF> points;
        for (const auto &[x, y] : data.points) {
            // Points on a date axis are in milliseconds, while the limits below stay in days
            // because axis_for does its own conversion.
            const double px = data.x_dates ? x * double(kMsPerDay) + kNoon : x;
            const double py = data.y_dates ? y * double(kMsPerDay) + kNoon : y;
            points << QPointF(px, py);
            // The first point sets the limits, so that zero is not forced into the range. For days
            // from 19,000 to 19,500 it would squeeze the line against one edge.
            if (first) {
                xlo = xhi = x, ylo = yhi = y;
                first = false;
            }
            xlo = std::min(xlo, x), xhi = std::max(xhi, x);
            ylo = std::min(ylo, y), yhi = std::max(yhi, y);
        }
        // Hands over the points in one call, which avoids a change signal for every single point.
        series->replace(points);
        chart->addSeries(series);
        QAbstractAxis *x = axis_for(data.x_dates, xlo, xhi, data.x_title);
        chart->addAxis(x, Qt::AlignBottom);
        series->attachAxis(x);
        QAbstractAxis *y = axis_for(data.y_dates, ylo, yhi, data.y_title);
        chart->addAxis(y, Qt::AlignLeft);
        series->attachAxis(y);
    }
    // setChart gives ownership of the previous chart back to the caller, so it is fetched first
    // and deleted once the view has let go of it.
    QChart *old = view_->chart();
    view_->setChart(chart);
    delete old;
    note_->setText(qt_text(data.note));
}

bool ChartWindow::save(const QString &path) {
    // The extension picks the format: .svg is drawn as vectors, and any other name receives a PNG
    // image of the view at its current size.
    if (path.endsWith(".svg", Qt::CaseInsensitive)) {
        QSvgGenerator svg;
        svg.setFileName(path);
        svg.setSize(view_->size());
        svg.setViewBox(QRect(QPoint(0, 0), view_->size()));
        svg.setTitle(windowTitle());
        QPainter painter;
        // Fails if the file can't be opened for writing; save_as turns the false result into a
        // message.
        if (!painter.begin(&svg)) return false;
        view_->render(&painter);
        return painter.end();
    }
    return view_->grab().save(path, "PNG");
}

void ChartWindow::save_as() {
    QString filter;
    QString path = QFileDialog::getSaveFileName(this, "Save Chart", QString(),
                                                "PNG image (*.png);;SVG image (*.svg)", &filter);
    if (path.isEmpty()) return;
    // A name without a known extension gets the one of the chosen filter: "sales" becomes
    // "sales.svg" under the SVG filter, and "sales.txt" becomes "sales.txt.png" under the PNG one.
    if (!path.endsWith(".png", Qt::CaseInsensitive) && !path.endsWith(".svg", Qt::CaseInsensitive))
        path += filter.startsWith("SVG") ? ".svg" : ".png";
    if (!save(path))
        platform().message_box(id_of(this), "The chart could not be written to " +
                                                path.toStdString() + ".",
                               "Korvane", MessageIcon::exclamation, MessageButtons::ok);
}

bool ChartWindow::print() {
    QString file;
    std::unique_ptr<QPrinter> printer =
        qt_print_platform().make_printer(printer_in_use(), id_of(this), file);
    // Without a printer it returns quietly; a failure to start painting is reported below.
    if (!printer) return false;
    printer->setDocName("Korvane Chart");
    QPainter painter;
    if (!painter.begin(printer.get())) {
        error_box(id_of(this), kPrinterErrorMessage);
        return false;
    }
    // The chart drawn to fill the page's width, in its own proportions.
    const QRect page = painter.viewport();
    // Scales to the largest size that fits the page: a view of 800 by 400 on a page of 4000 by
    // 6000 is drawn at 4000 by 2000.
    const QSize size = view_->size().scaled(page.size(), Qt::KeepAspectRatio);
    // Renders the chart's scene rather than a picture of the widget, so lines and text are drawn
    // anew at the page's scale.
    view_->chart()->scene()->render(&painter, QRectF(page.topLeft(), size),
                                    view_->chart()->scene()->sceneRect());
    return painter.end();
}

// Keeps to one chart window per data window: if one is open it is brought to the front, without
// being computed again. Returns null when the data window has no widget.
ChartWindow *open_chart_window(WindowId data_window) {
    QWidget *owner = widget_of(data_window);
    if (!owner) return nullptr;
    // The search works because new chart windows are created below as children of this same
    // top-level window.
    for (ChartWindow *w : owner->window()->findChildren<ChartWindow *>()) {
        if (w->data_window() != data_window) continue;
        w->show();
        w->raise();
        w->activateWindow();
        return w;
    }
    auto *w = new ChartWindow(data_window, owner->window());
    // Centred on the data window, wholly on its screen.
    const QRect frame = owner->window()->frameGeometry();
    // Half the chart window's own size is subtracted to centre it, 410 and 260 for 820 by 520.
    // keep_on_screen comes after the move because it corrects the position set here.
    w->move(frame.center() - QPoint(w->width() / 2, w->height() / 2));
    keep_on_screen(w, owner->window());
    w->show();
    return w;
}

void add_analysis_windows() {
    // Registers how to build the statistics dialog from its id, so the command can run it without
    // knowing the widget class.
    add_dialog_widget(dlg371::id, [](DialogFlow &flow, QWidget *parent) {
        return std::make_unique<StatisticsDialog>(flow, parent);
    });
    app().services.chart_window_opener = [](WindowId window) { open_chart_window(window); };
}

}  // namespace kv::app
