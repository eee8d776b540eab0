#include "wind_trend_window.h"

#include "log_format.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <array>

namespace qv {
namespace {

using namespace std::chrono_literals;

constexpr std::array<std::chrono::minutes, 3> kSpans{1min, 10min, 60min};
constexpr std::chrono::milliseconds kRefresh{250};
// The chart slides with the time axis, so every redraw repaints all of it: at 900 x 480 about
// 1.3 MB of pixels to the display, which cost as much as the window's own polls when done at
// kRefresh. Once a second the trend still moves on smoothly enough to read (at the shortest
// span, one minute, a second is 1/60 of the axis); the figures beside it, cheap labels, keep
// kRefresh.
constexpr std::chrono::milliseconds kChartRefresh{1000};
// The last reading turns red once this many periods have passed without another.
constexpr int kPeriodsLate = 3;
// Beyond this many readings in the span the chart draws the lowest and highest of each of
// kMaxDrawn / 2 equal slices of time instead: a full hour at 50 ms (72000 points) would
// otherwise be redrawn point by point four times a second, while the screen has no more
// columns than this to show them in.
constexpr std::size_t kMaxDrawn = 4000;
const QColor kLate(255, 0, 0);

QList<QPointF> Drawn(const std::vector<WindSeries::Reading>& shown, qint64 from, qint64 to) {
    QList<QPointF> points;
    auto point = [](const WindSeries::Reading& r) {
        return QPointF(static_cast<qreal>(r.wall.toMSecsSinceEpoch()), r.value);
    };
    if (shown.size() <= kMaxDrawn) {
        points.reserve(static_cast<qsizetype>(shown.size()));
        for (const WindSeries::Reading& r : shown) {
            points << point(r);
        }
        return points;
    }
    const qint64 slices = kMaxDrawn / 2;
    const qint64 width = std::max<qint64>(1, (to - from + slices - 1) / slices);
    auto it = shown.begin();
    while (it != shown.end()) {
        const qint64 slice = (it->wall.toMSecsSinceEpoch() - from) / width;
        auto low = it;
        auto high = it;
        for (; it != shown.end() && (it->wall.toMSecsSinceEpoch() - from) / width == slice; ++it) {
            low = it->value < low->value ? it : low;
            high = it->value > high->value ? it : high;
        }
        // In time order, so that the line goes through both.
        if (low->at <= high->at) {
            points << point(*low) << point(*high);
        } else {
            points << point(*high) << point(*low);
        }
    }
    return points;
}

// A value axis from 0 (or below, for negative readings) to a round number above the readings:
// 1, 2 or 5 times a power of ten, with ticks at round steps.
struct NiceRange {
    double low = 0;
    double high = 1;
    int ticks = 6;
};

NiceRange NiceRangeOf(int low, int high) {
    const double reach = std::max({1.0, static_cast<double>(high), -static_cast<double>(low)});
    double unit = 1;
    while (unit * 10 < reach) {
        unit *= 10;
    }
    // Ticks: 1 in steps of 0.2, 2 in steps of 0.5, 5 in steps of 1 (times the unit).
    NiceRange r;
    if (reach <= unit) {
        r.high = unit;
        r.ticks = 6;
    } else if (reach <= 2 * unit) {
        r.high = 2 * unit;
        r.ticks = 5;
    } else if (reach <= 5 * unit) {
        r.high = 5 * unit;
        r.ticks = 6;
    } else {
        r.high = 10 * unit;
        r.ticks = 6;
    }
    if (low < 0) {
        r.low = -r.high;
        r.ticks = 2 * r.ticks - 1;
    }
    return r;
}

QString Value(double v, int decimals) {
    return QString::number(v, 'f', decimals) + QStringLiteral(" m/s");
}

} // namespace

WindTrendWindow::WindTrendWindow(const WindSeries& series, LinkClock clock, Period period,
                                 frmMain::MessageSink messages, QWidget* parent)
    : QWidget(parent, Qt::Window), series_(series), clock_(std::move(clock)),
      period_(std::move(period)), messages_(std::move(messages)) {
    buildUi();
    connectSignals();
    refresh();
}

WindTrendWindow::~WindTrendWindow() = default;

void WindTrendWindow::buildUi() {
    setWindowTitle(tr("风速曲线"));
    resize(900, 480);

    line = new QLineSeries;
    line->setName(tr("风速值"));
    axisTime = new QDateTimeAxis;
    axisTime->setFormat(QStringLiteral("HH:mm:ss"));
    axisTime->setTitleText(tr("时间"));
    axisValue = new QValueAxis;
    axisValue->setTitleText(tr("风速值 (m/s)"));
    axisValue->setLabelFormat(QStringLiteral("%g"));
    auto* chart = new QChart;
    chart->legend()->hide();
    chart->addSeries(line);
    chart->addAxis(axisTime, Qt::AlignBottom);
    chart->addAxis(axisValue, Qt::AlignLeft);
    line->attachAxis(axisTime);
    line->attachAxis(axisValue);
    chartView = new QChartView(chart, this);
    chartView->setRenderHint(QPainter::Antialiasing);

    cboSpan = new QComboBox(this);
    cboSpan->setObjectName(QStringLiteral("cboSpan"));
    for (const auto& s : kSpans) {
        cboSpan->addItem(tr("%1 分钟").arg(s.count()));
    }

    auto figure = [this](const char* name) {
        auto* label = new QLabel(QStringLiteral("—"), this);
        label->setObjectName(QString::fromLatin1(name));
        label->setMinimumWidth(110);
        return label;
    };
    lblCurrent = figure("lblCurrent");
    lblMean = figure("lblMean");
    lblMin = figure("lblMin");
    lblMax = figure("lblMax");
    lblGust = figure("lblGust");
    lblAge = figure("lblAge");

    auto* figures = new QFormLayout;
    figures->addRow(tr("时间范围"), cboSpan);
    figures->addRow(tr("当前值"), lblCurrent);
    figures->addRow(tr("平均值"), lblMean);
    figures->addRow(tr("最小值"), lblMin);
    figures->addRow(tr("最大值"), lblMax);
    figures->addRow(tr("阵风(3秒)"), lblGust);
    figures->addRow(tr("最后读数"), lblAge);

    cmdExportPng = new QPushButton(tr("导出图片…"), this);
    cmdExportCsv = new QPushButton(tr("导出数据…"), this);

    auto* side = new QVBoxLayout;
    side->addLayout(figures);
    side->addStretch();
    side->addWidget(cmdExportPng);
    side->addWidget(cmdExportCsv);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(chartView, 1);
    layout->addLayout(side);

    refreshTimer = new QTimer(this);
    refreshTimer->setInterval(kRefresh);
}

void WindTrendWindow::connectSignals() {
    connect(cboSpan, &QComboBox::currentIndexChanged, this, &WindTrendWindow::refresh);
    connect(refreshTimer, &QTimer::timeout, this, &WindTrendWindow::tick);
    connect(cmdExportPng, &QPushButton::clicked, this, &WindTrendWindow::exportPngClicked);
    connect(cmdExportCsv, &QPushButton::clicked, this, &WindTrendWindow::exportCsvClicked);
}

std::chrono::minutes WindTrendWindow::span() const {
    const int i = std::clamp(cboSpan->currentIndex(), 0, static_cast<int>(kSpans.size()) - 1);
    return kSpans[static_cast<std::size_t>(i)];
}

void WindTrendWindow::refresh() {
    const Instant now = clock_();
    const auto shown = series_.within(now.steady, span());
    drawChart(shown, now);
    showFigures(series_.summarize(now.steady, span()), now);
}

// The timer's turn: the figures every time, the chart once kChartRefresh has passed.
void WindTrendWindow::tick() {
    const Instant now = clock_();
    if (now.steady - chartDrawnAt_ >= kChartRefresh) {
        refresh();
        return;
    }
    showFigures(series_.summarize(now.steady, span()), now);
}

void WindTrendWindow::drawChart(const std::vector<WindSeries::Reading>& shown, const Instant& now) {
    chartDrawnAt_ = now.steady;
    const QDateTime from = now.wall.addMSecs(-std::chrono::milliseconds(span()).count());
    line->replace(Drawn(shown, from.toMSecsSinceEpoch(), now.wall.toMSecsSinceEpoch()));
    axisTime->setRange(from, now.wall);
    int low = 0;
    int high = 0;
    for (const WindSeries::Reading& r : shown) {
        low = std::min(low, r.value);
        high = std::max(high, r.value);
    }
    // The value axis is laid out anew whenever its range is set, which costs more than all the
    // rest of a refresh: it is set only when the readings call for another range.
    const NiceRange range = NiceRangeOf(low, high);
    if (axisValue->min() != range.low || axisValue->max() != range.high ||
        axisValue->tickCount() != range.ticks) {
        axisValue->setRange(range.low, range.high);
        axisValue->setTickCount(range.ticks);
    }
}

void WindTrendWindow::showFigures(const WindSeries::Summary& s, const Instant& now) {
    if (s.count == 0) {
        for (QLabel* label : {lblCurrent, lblMean, lblMin, lblMax, lblGust}) {
            label->setText(QStringLiteral("—"));
        }
    } else {
        lblCurrent->setText(Value(s.current, 0));
        lblMean->setText(Value(s.mean, 2));
        lblMin->setText(Value(s.min, 0));
        lblMax->setText(Value(s.max, 0));
        lblGust->setText(Value(s.gust, 2));
    }
    const auto last = series_.last();
    bool late = false;
    if (last) {
        const auto age =
            std::chrono::duration_cast<std::chrono::milliseconds>(now.steady - last->at);
        lblAge->setText(tr("%1 秒前").arg(static_cast<double>(age.count()) / 1000.0, 0, 'f', 1));
        late = age > kPeriodsLate * period_();
    } else {
        lblAge->setText(tr("无读数"));
    }
    // Setting an unchanged palette still sends the label a change event and a repaint.
    const QColor ink = late ? kLate : palette().color(QPalette::WindowText);
    if (lblAge->palette().color(QPalette::WindowText) != ink) {
        QPalette p = lblAge->palette();
        p.setColor(QPalette::WindowText, ink);
        lblAge->setPalette(p);
    }
}

bool WindTrendWindow::exportPng(const QString& path) {
    refresh();
    return chartView->grab().save(path, "PNG");
}

bool WindTrendWindow::exportCsv(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    QString text = CsvLine({QStringLiteral("time"), QStringLiteral("wind_speed")});
    for (const WindSeries::Reading& r : series_.within(clock_().steady, span())) {
        text += CsvLine({IsoTimestamp(r.wall), QString::number(r.value)});
    }
    const QByteArray bytes = text.toUtf8();
    return file.write(bytes) == bytes.size() && file.flush();
}

void WindTrendWindow::exportPngClicked() {
    const QString path = QFileDialog::getSaveFileName(this, tr("导出图片"), tr("风速曲线.png"),
                                                      tr("PNG 图片 (*.png)"));
    if (!path.isEmpty() && !exportPng(path)) {
        showFailure(
            tr("保存图片出错，请确定文件是否可写！\n文件：%1").arg(QDir::toNativeSeparators(path)));
    }
}

void WindTrendWindow::exportCsvClicked() {
    const QString path = QFileDialog::getSaveFileName(this, tr("导出数据"), tr("风速数据.csv"),
                                                      tr("CSV 文件 (*.csv)"));
    if (!path.isEmpty() && !exportCsv(path)) {
        showFailure(
            tr("保存数据出错，请确定文件是否可写！\n文件：%1").arg(QDir::toNativeSeparators(path)));
    }
}

void WindTrendWindow::showFailure(const QString& text) {
    messages_(Message{text, frmMain::title(), QMessageBox::NoIcon});
}

void WindTrendWindow::showEvent(QShowEvent* event) {
    refresh();
    refreshTimer->start();
    QWidget::showEvent(event);
}

void WindTrendWindow::hideEvent(QHideEvent* event) {
    refreshTimer->stop();
    QWidget::hideEvent(event);
}

} // namespace qv
