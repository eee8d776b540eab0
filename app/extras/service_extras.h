#pragma once

#include "data_logger.h"
#include "exchange_tracker.h"
#include "frm_main.h"
#include "instant.h"
#include "link_statistics.h"
#include "wind_series.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <optional>

class QAction;

namespace qv {

class BusScanWindow;
class DataLogWindow;
class LinkStatsWindow;
class WindTrendWindow;

// What a technician on site asks of the tool beyond its window: the wind's trend and gusts,
// a data log of every exchange, and the link's fault counts. Reached through the window's
// context menu and shortcuts: "风速曲线" (Ctrl+T), "数据记录…" (Ctrl+L), "通讯统计" (Ctrl+S),
// and the search of the bus for sensors, "总线扫描…" (Ctrl+B), which borrows the window's link
// for the scan and gives it back as it was (LinkLoan).
//
// It only listens: the window's requestWritten and replyHandled, and the wind box after a poll
// reply. The window's decoding, counters and requests are its own. Make it after the window
// and let it go before the window: `qv::ServiceExtras extras(window);`.
class ServiceExtras : public QObject {
    Q_OBJECT

public:
    // `messages` shows the extras' messages as the window shows its own (a modal box by
    // default); `clock` gives the time of each event.
    explicit ServiceExtras(frmMain& window, frmMain::MessageSink messages = nullptr,
                           LinkClock clock = SystemNow);
    ~ServiceExtras() override;

    QAction* trendAction() const { return actTrend; }
    QAction* dataLogAction() const { return actDataLog; }
    QAction* statisticsAction() const { return actStatistics; }
    QAction* busScanAction() const { return actBusScan; }

    // The three windows, made on first use (and shown only by their actions).
    WindTrendWindow& trendWindow();
    DataLogWindow& dataLogWindow();
    LinkStatsWindow& statisticsWindow();
    BusScanWindow& busScanWindow();
    bool hasTrendWindow() const { return !trend_.isNull(); }

    // Starts the data log in the file (appending to it). A file that cannot be opened or
    // written, now or later, stops the log with a message, shown from the event loop.
    void startLogging(const QString& path);
    // Stops the data log: what it was given is written, then the file is closed.
    void stopLogging();
    const DataLogger& logger() const { return logger_; }

    const LinkStatistics& statistics() const { return statistics_; }
    const WindSeries& windSeries() const { return wind_; }

    // The cycle's period while it runs; 1000 ms otherwise.
    std::chrono::milliseconds pollPeriod() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createActions();
    void connectSignals();

    void recordRequest(const QByteArray& frame);
    void recordReply(const QByteArray& bytes);
    void record(const Exchange& exchange);
    std::optional<int> windShown(const QByteArray& bytes) const;

    void showTrend();
    void showDataLog();
    void showStatistics();
    void showBusScan();
    void showDataLogState();
    void windowClosing();
    void showMessage(const QString& text);

    QPointer<frmMain> window_;
    frmMain::MessageSink messages_;
    LinkClock clock_;

    ExchangeTracker tracker_;
    LinkStatistics statistics_;
    WindSeries wind_;
    DataLogger logger_;

    QAction* actTrend = nullptr;
    QAction* actDataLog = nullptr;
    QAction* actStatistics = nullptr;
    QAction* actBusScan = nullptr;
    // Children of the window, so that they close with it; it may go first.
    QPointer<WindTrendWindow> trend_;
    QPointer<DataLogWindow> dataLog_;
    QPointer<LinkStatsWindow> stats_;
    QPointer<BusScanWindow> busScan_;
};

} // namespace qv
