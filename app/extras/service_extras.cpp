#include "service_extras.h"

#include "bus_scan_window.h"
#include "data_log_window.h"
#include "link_stats_window.h"
#include "reply_decoder.h"
#include "serial_link.h"
#include "wind_trend_window.h"

#include <QAction>
#include <QEvent>
#include <QLineEdit>
#include <QLocale>
#include <QTimer>

#include <algorithm>
#include <span>

namespace qv {
namespace {

using namespace std::chrono_literals;

// The period the last reading's age is measured in while no cycle runs.
constexpr std::chrono::milliseconds kDefaultPeriod = 1000ms;

void Present(QWidget& w) {
    w.show();
    w.raise();
    w.activateWindow();
}

} // namespace

ServiceExtras::ServiceExtras(frmMain& window, frmMain::MessageSink messages, LinkClock clock)
    : QObject(nullptr), window_(&window), messages_(std::move(messages)), clock_(std::move(clock)) {
    if (!messages_) {
        messages_ = [this](const Message& m) {
            QWidget* over = (dataLog_ && dataLog_->isVisible()) ? static_cast<QWidget*>(dataLog_)
                                                                : window_.data();
            QMessageBox box(m.icon, m.title, m.text, QMessageBox::Ok, over);
            box.exec();
        };
    }
    createActions();
    connectSignals();
}

ServiceExtras::~ServiceExtras() {
    // Every row handed over is written and the file closed before the window goes; a failure to
    // do so is still said.
    logger_.finish();
    if (window_) {
        window_->removeEventFilter(this);
        window_->setContextMenuPolicy(Qt::DefaultContextMenu);
        delete trend_;
        delete dataLog_;
        delete stats_;
        delete busScan_;
    }
}

void ServiceExtras::createActions() {
    auto make = [this](const QString& text, Qt::Key key) {
        auto* action = new QAction(text, this);
        action->setShortcut(QKeySequence(Qt::CTRL | key));
        action->setShortcutContext(Qt::WindowShortcut);
        window_->addAction(action);
        return action;
    };
    actTrend = make(tr("风速曲线"), Qt::Key_T);
    actDataLog = make(tr("数据记录…"), Qt::Key_L);
    actStatistics = make(tr("通讯统计"), Qt::Key_S);
    actBusScan = make(tr("总线扫描…"), Qt::Key_B);
    window_->setContextMenuPolicy(Qt::ActionsContextMenu);
}

// Every signal the extras take meets its handler here.
void ServiceExtras::connectSignals() {
    connect(window_, &frmMain::requestWritten, this, &ServiceExtras::recordRequest);
    connect(window_, &frmMain::replyHandled, this, &ServiceExtras::recordReply);
    connect(actTrend, &QAction::triggered, this, &ServiceExtras::showTrend);
    connect(actDataLog, &QAction::triggered, this, &ServiceExtras::showDataLog);
    connect(actStatistics, &QAction::triggered, this, &ServiceExtras::showStatistics);
    connect(actBusScan, &QAction::triggered, this, &ServiceExtras::showBusScan);
    connect(&logger_, &DataLogger::changed, this, &ServiceExtras::showDataLogState);
    connect(&logger_, &DataLogger::failed, this, &ServiceExtras::showMessage);
    window_->installEventFilter(this);
}

bool ServiceExtras::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Close) {
        windowClosing();
    }
    return QObject::eventFilter(watched, event);
}

WindTrendWindow& ServiceExtras::trendWindow() {
    if (!trend_) {
        trend_ = new WindTrendWindow(
            wind_, clock_, [this] { return pollPeriod(); }, messages_, window_);
    }
    return *trend_;
}

DataLogWindow& ServiceExtras::dataLogWindow() {
    if (!dataLog_) {
        dataLog_ = new DataLogWindow(window_);
        connect(dataLog_, &DataLogWindow::startRequested, this, &ServiceExtras::startLogging);
        connect(dataLog_, &DataLogWindow::stopRequested, this, &ServiceExtras::stopLogging);
        showDataLogState();
    }
    return *dataLog_;
}

LinkStatsWindow& ServiceExtras::statisticsWindow() {
    if (!stats_) {
        stats_ = new LinkStatsWindow(
            statistics_, clock_,
            [this]() -> const transport::RoundTrip* {
                return window_ ? window_->serialLink().roundTrip() : nullptr;
            },
            window_);
    }
    return *stats_;
}

BusScanWindow& ServiceExtras::busScanWindow() {
    if (!busScan_) {
        busScan_ = new BusScanWindow(*window_, messages_, window_);
    }
    return *busScan_;
}

void ServiceExtras::showTrend() {
    Present(trendWindow());
}
void ServiceExtras::showDataLog() {
    Present(dataLogWindow());
}
void ServiceExtras::showStatistics() {
    Present(statisticsWindow());
}
void ServiceExtras::showBusScan() {
    Present(busScanWindow());
}

std::chrono::milliseconds ServiceExtras::pollPeriod() const {
    const QTimer* timer = window_ ? window_->controls().Timer2 : nullptr;
    if (timer == nullptr || !timer->isActive() || timer->interval() <= 0) {
        return kDefaultPeriod;
    }
    return std::chrono::milliseconds(timer->interval());
}

void ServiceExtras::startLogging(const QString& path) {
    logger_.start(path);
}

void ServiceExtras::stopLogging() {
    logger_.stop();
}

void ServiceExtras::showDataLogState() {
    if (dataLog_) {
        dataLog_->showState(logger_.active(), logger_.path(), logger_.lines());
    }
}

void ServiceExtras::windowClosing() {
    stopLogging();
    for (QWidget* w : {static_cast<QWidget*>(trend_), static_cast<QWidget*>(dataLog_),
                       static_cast<QWidget*>(stats_), static_cast<QWidget*>(busScan_)}) {
        if (w != nullptr) {
            w->close();
        }
    }
}

void ServiceExtras::showMessage(const QString& text) {
    messages_(Message{text, frmMain::title(), QMessageBox::NoIcon});
}

void ServiceExtras::recordRequest(const QByteArray& frame) {
    const Instant at = clock_();
    statistics_.requestWritten(KindOfRequest(frame));
    if (const auto unanswered = tracker_.requestWritten(at, frame)) {
        record(*unanswered);
    }
}

void ServiceExtras::recordReply(const QByteArray& bytes) {
    // The window hands over every communication event; only receive events carry a reply (the
    // signal comes while the event is being delivered, so the link still names its kind).
    if (window_->serialLink().CommEvent() != comm_event::kReceive) {
        return;
    }
    const Instant at = clock_();
    record(tracker_.replyReceived(at, bytes, windShown(bytes)));
}

void ServiceExtras::record(const Exchange& exchange) {
    statistics_.add(exchange);
    // The window's own polls measure the network as every answered request does.
    if (exchange.kind == Exchange::Kind::Reply && exchange.verdict == ReplyVerdict::Answered &&
        exchange.responseTime) {
        window_->serialLink().noteAnswered(*exchange.responseTime,
                                           static_cast<std::size_t>(exchange.request.size()),
                                           static_cast<std::size_t>(exchange.reply.size()));
    }
    if (exchange.windSpeed) {
        wind_.add(exchange.at, *exchange.windSpeed);
    }
    // Handed over to the log's thread; what becomes of it comes back from the event loop, where
    // a message does not hold up the window's communication event being delivered now.
    logger_.write(exchange);
}

// The wind speed the window shows for this reply: read from the wind box once the window has
// decoded the reply into it, which happens for a poll from register 0 whose reply holds the
// register. The window decodes in the same way again here to learn whether it wrote the box.
std::optional<int> ServiceExtras::windShown(const QByteArray& bytes) const {
    const std::optional<int> start = PollStartRegister(tracker_.currentRequest());
    if (!start || *start != 0) {
        return std::nullopt;
    }
    const FrmMainUi& ui = window_->controls();
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             static_cast<std::size_t>(bytes.size()));
    const auto updates = DecodeReply(window_->recvMode(), data, ui.txtStartID->text().toStdString(),
                                     QLocale().decimalPoint().toStdString());
    const bool wroteWind = std::any_of(updates.begin(), updates.end(), [](const BoxUpdate& u) {
        return u.kind == BoxUpdate::Kind::Text && u.box == Box::Value && u.index == 0;
    });
    if (!wroteWind) {
        return std::nullopt;
    }
    bool ok = false;
    const int value = ui.txtValue[0]->text().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace qv
