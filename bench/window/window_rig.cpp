/*
 * Drives the real window through its own controls and takes the timings from its signals. A run of
 * polls is a chain of callbacks inside a local event loop: a queued click leads to requestWritten,
 * the reply's first bytes wake a socket notifier, and replyHandled records the times and starts
 * the next step. When no reply comes, a watchdog carries the chain on instead. The state of a run
 * lives in local variables that the callbacks share by reference.
 */
#include "window_rig.h"

#include "port_map.h"
#include "serial_link.h"

#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

namespace qv::bench {
namespace {

// Clicks that send nothing in a row before a run gives up (the port closed under it).
constexpr int kLostInARowLimit = 10;

// Clicks the button from the event loop, as a user's click arrives.
void ClickLater(QPushButton* button) {
    // Queued because the next poll is started from inside the replyHandled handler: a direct click
    // would nest each poll within the last one's signal.
    QMetaObject::invokeMethod(
        button, [button] { button->click(); }, Qt::QueuedConnection);
}

} // namespace

void UseOffscreenUnlessChosen() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
}

WindowRig::WindowRig(const QString& device, bool shown) {
    PortMap ports;
    ports.map(1, device);
    // Made in the constructor's body, when messages_ already exists, so a message raised while the
    // window is being built can be recorded.
    window_ = std::make_unique<frmMain>(ports, nullptr,
                                        [this](const Message& m) { messages_.append(m.text); });
    if (shown) {
        window_->show();
    }
}

WindowRig::~WindowRig() = default;

bool WindowRig::portOpen() {
    return window_->serialLink().PortOpen();
}

void WindowRig::chooseRate(int baud) {
    // The list acts only on a choice from its open popup; the window makes that choice for a
    // sensor found on the bus, and the address stays the one typed.
    window_->useSensor(window_->controls().txtStationID->text().toInt(), baud);
}

void WindowRig::setDataLength(int registers) {
    window_->controls().txtDataLength->setText(QString::number(registers));
}

PollTimes WindowRig::pollBackToBack(int count, int warmup, std::chrono::milliseconds bound,
                                    const std::function<void()>& between) {
    using Clock = std::chrono::steady_clock;
    const FrmMainUi& ui = window_->controls();
    // Five bytes frame the registers: address, function code, byte count and a two-byte CRC. One
    // register gives 2 * 1 + 5 = 7.
    const qsizetype replyLength = 2 * ui.txtDataLength->text().toInt() + 5;
    const int total = warmup + count;

    PollTimes times;
    times.micros.reserve(static_cast<std::size_t>(count));
    QEventLoop loop;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    watchdog.setInterval(bound);
    Clock::time_point writtenAt;
    Clock::time_point arrivedAt;
    bool awaiting = false;
    bool arrived = false;
    int finished = 0; // polls answered or lost
    int lostInARow = 0;

    const auto next = [&] {
        if (finished >= total || lostInARow >= kLostInARowLimit) {
            loop.quit();
            return;
        }
        // Runs before the watchdog starts and before the click, so its time counts neither against
        // the bound nor in the round trip.
        if (between) {
            between();
        }
        // Armed before the request is known to be written, so a click that sends nothing still
        // ends as a lost poll.
        watchdog.start();
        ClickLater(ui.comDoOnce);
    };
    // The connections live as long as this run.
    QObject run;
    QObject::connect(window_.get(), &frmMain::requestWritten, &run, [&] {
        writtenAt = Clock::now();
        awaiting = true;
        arrived = false;
    });
    // The notifiers are the link's own; their wake-ups only mark the moment, they change nothing.
    for (auto* notifier : window_->serialLink().findChildren<QSocketNotifier*>()) {
        if (notifier->type() != QSocketNotifier::Read) {
            continue;
        }
        QObject::connect(notifier, &QSocketNotifier::activated, &run, [&] {
            // A reply may arrive in several pieces; only the first wake-up after the request marks
            // its arrival.
            if (awaiting && !arrived) {
                arrivedAt = Clock::now();
                arrived = true;
            }
        });
    }
    QObject::connect(window_.get(), &frmMain::replyHandled, &run, [&](const QByteArray& bytes) {
        const auto handledAt = Clock::now();
        if (!awaiting || bytes.isEmpty()) {
            return;
        }
        awaiting = false;
        watchdog.stop();
        // With a warmup of 50, finished is 0 to 49 for the dropped polls, and the 51st is the
        // first one kept.
        if (finished >= warmup) {
            const auto micros = [](Clock::duration d) {
                return std::chrono::duration<double, std::micro>(d).count();
            };
            times.micros.push_back(micros(handledAt - writtenAt));
            if (arrived) {
                times.onLine.push_back(micros(arrivedAt - writtenAt));
                times.toDecoded.push_back(micros(handledAt - arrivedAt));
            }
            if (bytes.size() != replyLength) {
                ++times.malformed;
            }
        }
        ++finished;
        lostInARow = 0;
        next();
    });
    // Losses during warm-up count too, and a lost poll uses up its turn, so micros may hold fewer
    // than count entries.
    QObject::connect(&watchdog, &QTimer::timeout, &run, [&] {
        awaiting = false;
        ++times.lost;
        ++finished;
        ++lostInARow;
        next();
    });
    // The first between runs right here; the first click waits in the queue until exec.
    next();
    loop.exec();
    times.lastValue = ui.txtValue[0]->text();
    return times;
}

CycleCounts WindowRig::cycle(int periodMs, std::chrono::milliseconds span) {
    const FrmMainUi& ui = window_->controls();
    CycleCounts counts;
    QObject run;
    QObject::connect(window_.get(), &frmMain::requestWritten, &run,
                     [&counts] { ++counts.requests; });
    QObject::connect(window_.get(), &frmMain::replyHandled, &run,
                     [&counts](const QByteArray& bytes) {
                         if (!bytes.isEmpty()) {
                             ++counts.replies;
                         }
                     });
    // Started after both connections are made, so the first request is counted.
    startCycle(periodMs);
    idle(span);
    ui.cmdStopOnce->click();
    return counts;
}

void WindowRig::startCycle(int periodMs) {
    const FrmMainUi& ui = window_->controls();
    ui.txtTimerSet->setText(QString::number(periodMs));
    ui.cmdOneM->click();
}

void WindowRig::idle(std::chrono::milliseconds span) {
    QEventLoop loop;
    // Qt's coarse timers may be off by 5%, which would skew the counts taken over a long span.
    QTimer::singleShot(span, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace qv::bench
