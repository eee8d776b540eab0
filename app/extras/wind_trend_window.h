#pragma once

#include "frm_main.h"
#include "instant.h"
#include "wind_series.h"

#include <QWidget>

#include <chrono>
#include <functional>

class QChartView;
class QComboBox;
class QDateTimeAxis;
class QLabel;
class QLineSeries;
class QPushButton;
class QTimer;
class QValueAxis;

namespace qv {

// "风速曲线": the wind speeds the window has shown, against time, for the last 1, 10 or 60
// minutes, with the current value, mean, minimum, maximum and gust of that span and the age of
// the last reading. It reads the series and draws; it changes nothing of the link.
class WindTrendWindow : public QWidget {
    Q_OBJECT

public:
    using Period = std::function<std::chrono::milliseconds()>;

    // `period` is the cycle's period in force: the last reading turns red once three of them
    // have passed without a new one.
    WindTrendWindow(const WindSeries& series, LinkClock clock, Period period,
                    frmMain::MessageSink messages, QWidget* parent);
    ~WindTrendWindow() override;

    // The span shown: the choice in cboSpan.
    std::chrono::minutes span() const;

    // Redraws the chart and the figures from the series as it is now. While shown, the window
    // redraws by itself: the figures four times a second, the chart once a second.
    void refresh();

    // The chart as it is drawn, as a PNG picture; false when the file cannot be written.
    bool exportPng(const QString& path);
    // The readings of the span shown, one line each: time (ISO 8601, milliseconds, offset) and
    // value; false when the file cannot be written.
    bool exportCsv(const QString& path);

    QComboBox* spanList() const { return cboSpan; }
    QLineSeries* plotted() const { return line; }
    QLabel* currentLabel() const { return lblCurrent; }
    QLabel* meanLabel() const { return lblMean; }
    QLabel* minLabel() const { return lblMin; }
    QLabel* maxLabel() const { return lblMax; }
    QLabel* gustLabel() const { return lblGust; }
    QLabel* ageLabel() const { return lblAge; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildUi();
    void connectSignals();
    void exportPngClicked();
    void exportCsvClicked();
    void showFailure(const QString& text);
    void tick();
    void drawChart(const std::vector<WindSeries::Reading>& shown, const Instant& now);
    void showFigures(const WindSeries::Summary& summary, const Instant& now);

    const WindSeries& series_;
    LinkClock clock_;
    Period period_;
    frmMain::MessageSink messages_;

    QComboBox* cboSpan = nullptr;
    QChartView* chartView = nullptr;
    QLineSeries* line = nullptr;
    QDateTimeAxis* axisTime = nullptr;
    QValueAxis* axisValue = nullptr;
    QLabel* lblCurrent = nullptr;
    QLabel* lblMean = nullptr;
    QLabel* lblMin = nullptr;
    QLabel* lblMax = nullptr;
    QLabel* lblGust = nullptr;
    QLabel* lblAge = nullptr;
    QPushButton* cmdExportPng = nullptr;
    QPushButton* cmdExportCsv = nullptr;
    QTimer* refreshTimer = nullptr;
    std::chrono::steady_clock::time_point chartDrawnAt_;
};

} // namespace qv
