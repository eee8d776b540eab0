/*
 * Runs the window against a simulator process for a set time and gathers figures as the window's
 * signals arrive. start() launches the simulator, maps the pseudo-terminal it names to port 1 and
 * sets the window cycling. From then on the signal handlers and timers update figures_, with poll
 * gaps measured once endWarmUp has set warm_. finish() is reached from the run's timer or from the
 * simulator's exit; it stops both ends, reads the log and emits finished, and done_ lets just the
 * first call through.
 */
#include "soak_session.h"

#include "frm_main.h"
#include "port_map.h"
#include "reply_decoder.h"
#include "test_pty.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>

namespace qv::soak {

namespace {

using namespace std::chrono_literals;

constexpr auto kSimulatorStart = 10s;
constexpr auto kSimulatorStop = 5s;
const QString kPeriodMs = QStringLiteral("50");

// A view, not a copy: it is valid while the QByteArray lives unchanged.
std::span<const std::uint8_t> AsBytes(const QByteArray& a) {
    return {reinterpret_cast<const std::uint8_t*>(a.constData()),
            static_cast<std::size_t>(a.size())};
}

} // namespace

long long ResidentKb() {
    // /proc files report no size, so they are read line by line as a stream.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) {
            // Skips the six characters of "VmRSS:"; atoll passes over the blanks and stops at "
            // kB", giving 51234 for the line shown.
            return std::atoll(line.c_str() + 6); // "VmRSS:   51234 kB"
        }
    }
    return -1;
}

SoakSession::SoakSession(SoakOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {}

SoakSession::~SoakSession() {
    // The window goes before the simulator whose terminal it uses. If the run never reached
    // finish(), the wait below can still deliver the process's finished signal and call it, which
    // is why finish() checks window_ for null.
    window_.reset();
    if (simulator_.state() != QProcess::NotRunning) {
        simulator_.kill();
        simulator_.waitForFinished(static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(kSimulatorStop).count()));
    }
}

bool SoakSession::start() {
    if (!scratch_.isValid()) {
        error_ = QStringLiteral("no scratch directory: %1").arg(scratch_.errorString());
        return false;
    }
    QStringList args{QStringLiteral("-v"), QStringLiteral("--seed"),
                     QString::number(options_.seed)};
    args << options_.faults;
    // The log goes to a file: read through a pipe it would pile up in this process's memory.
    simulator_.setStandardErrorFile(scratch_.filePath(QStringLiteral("sim.log")));
    simulator_.setReadChannel(QProcess::StandardOutput);
    simulator_.start(QString::fromStdString(test::SimulatorPath()), args);
    const int startMs = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(kSimulatorStart).count());
    if (!simulator_.waitForStarted(startMs)) {
        error_ = QStringLiteral("the simulator did not start: %1").arg(simulator_.errorString());
        return false;
    }
    // Its first line of output names the pseudo-terminal it serves.
    while (!simulator_.canReadLine() && simulator_.waitForReadyRead(startMs)) {
    }
    // The loop above also ends when the process exits or 10 s pass without new output; if nothing
    // was read, the name is empty and start() fails.
    const QString device = QString::fromLocal8Bit(simulator_.readLine()).trimmed();
    if (device.isEmpty()) {
        error_ = QStringLiteral("the simulator named no device");
        return false;
    }
    // Connected once the device is known, so a failure before that is reported through error()
    // instead. An exit that finish() itself brings about finds done_ set and is not recorded as
    // early.
    connect(&simulator_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus how) {
        if (!done_) {
            figures_.simulatorExit = how == QProcess::CrashExit
                                         ? QStringLiteral("crashed")
                                         : QStringLiteral("exited with %1").arg(code);
            finish();
        }
    });

    PortMap ports;
    ports.map(1, device);
    window_ = std::make_unique<frmMain>(ports, nullptr, [this](const Message& m) {
        if (figures_.messages++ == 0) {
            figures_.firstMessage = m.text;
        }
    });
    window_->show();
    connect(window_.get(), &frmMain::requestWritten, this, &SoakSession::onRequestWritten);
    connect(window_.get(), &frmMain::replyHandled, this, &SoakSession::onReplyHandled);
    connect(&everySecond_, &QTimer::timeout, this, &SoakSession::onSecond);

    // Taken before the cycle starts, as the text that must still stand if the first replies carry
    // no wind speed.
    lastWind_ = window_->controls().txtValue[0]->text();
    window_->controls().txtTimerSet->setText(kPeriodMs);
    window_->controls().cmdOneM->click();
    if (!window_->controls().Timer2->isActive()) {
        error_ = QStringLiteral("the cycle did not start");
        return false;
    }
    clock_.start();
    everySecond_.start(1s);
    // Both times count from here, so the warm-up is part of the duration. The command line refuses
    // a warm-up that is not shorter than the run.
    QTimer::singleShot(options_.warmUp, this, &SoakSession::endWarmUp);
    QTimer::singleShot(options_.duration, this, &SoakSession::finish);
    return true;
}

void SoakSession::onRequestWritten() {
    ++figures_.pollsSent;
    const FrmMainUi& ui = window_->controls();
    // Equal counts are no breach: 12 against 12 passes, 13 against 12 is counted.
    if (ui.lblErrCounter->text().toLongLong() > ui.lblCounter->text().toLongLong()) {
        ++figures_.holdBackBreaches;
    }
    const qint64 now = clock_.elapsed();
    // Gaps count after the warm-up, but the time of the last poll is kept from the start.
    if (warm_ && now - lastPollAtMs_ > figures_.longestPollGapMs) {
        figures_.longestPollGapMs = now - lastPollAtMs_;
    }
    lastPollAtMs_ = now;
}

void SoakSession::onReplyHandled(const QByteArray& bytes) {
    if (bytes.isEmpty()) {
        ++figures_.otherEvents;
        return;
    }
    ++figures_.receiveEvents;
    const FrmMainUi& ui = window_->controls();
    const auto data = AsBytes(bytes);
    // The expected shape comes from the window's own boxes as they stand now; text that is not a
    // number becomes 0.
    const PollShape shape{
        static_cast<std::uint8_t>(ui.txtStationID->text().toInt()),
        static_cast<std::uint8_t>(ui.txtFunID->text().toInt()),
        static_cast<std::uint8_t>(ui.txtDataLength->text().toInt()),
    };
    ++figures_.byKind[static_cast<std::size_t>(Classify(shape, data))];

    // The wind speed shown must be the one these bytes carry, or the last one if they carry none.
    QString expected = lastWind_;
    // Decodes the same bytes a second time, with the window's mode and start ID and the default
    // locale's decimal point, so that the texts can be compared as they are. If several updates
    // address the box, the last one counts.
    for (const BoxUpdate& u :
         DecodeReply(window_->recvMode(), data, ui.txtStartID->text().toStdString(),
                     QLocale().decimalPoint().toStdString())) {
        if (u.kind == BoxUpdate::Kind::Text && u.box == Box::Value && u.index == 0) {
            expected = QString::fromStdString(u.text);
        }
    }
    if (ui.txtValue[0]->text() != expected) {
        ++figures_.decodeMismatches;
    }
    // Keeps the text shown, not the expected one, so that one mismatch is not counted again at
    // later replies that carry no wind speed.
    lastWind_ = ui.txtValue[0]->text();
}

void SoakSession::onSecond() {
    const qint64 now = clock_.elapsed();
    // Measures the gap still open. A cycle that stops for good sends no further poll for
    // onRequestWritten to measure: with the last poll at 40000 ms, the tick at 46000 ms records
    // 6000. lastPollAtMs_ stays as it is, since no poll went out.
    if (warm_ && now - lastPollAtMs_ > figures_.longestPollGapMs) {
        figures_.longestPollGapMs = now - lastPollAtMs_;
    }
    constexpr int kReportEverySeconds = 60;
    if (++seconds_ % kReportEverySeconds == 0) {
        std::printf("soak: %lld s, %lld polls, %lld replies, VmRSS %lld kB\n", now / 1000,
                    figures_.pollsSent, figures_.receiveEvents, ResidentKb());
        // Standard output to a file or pipe is buffered in blocks; the flush lets progress be seen
        // during the run.
        std::fflush(stdout);
    }
}

void SoakSession::endWarmUp() {
    warm_ = true;
    // Restarts the gap here, so that a pause during the warm-up is not charged to the measured
    // part.
    lastPollAtMs_ = clock_.elapsed();
    figures_.rssStartKb = ResidentKb();
}

void SoakSession::finish() {
    if (done_) {
        return;
    }
    // Set before the simulator is stopped: waiting for its end delivers the finished signal, whose
    // handler would otherwise record an early exit and call back in here.
    done_ = true;
    everySecond_.stop();
    if (window_) {
        window_->controls().cmdStopOnce->click();
    }
    // Read before the log is, so that memory taken by reading it does not count as growth.
    figures_.rssEndKb = ResidentKb();
    if (simulator_.state() != QProcess::NotRunning) {
        simulator_.terminate();
        // A simulator that has not ended 5 s after the polite request is killed.
        if (!simulator_.waitForFinished(static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(kSimulatorStop).count()))) {
            simulator_.kill();
            simulator_.waitForFinished();
        }
    }
    // Comes after the process has ended, when nothing more is written to the log, and before the
    // signal, so that listeners find the figures complete.
    readSimulatorLog();
    emit finished();
}

void SoakSession::readSimulatorLog() {
    QFile log(scratch_.filePath(QStringLiteral("sim.log")));
    if (!log.open(QIODevice::ReadOnly | QIODevice::Text)) {
        // The tally then stays at zero; the run's other figures are unaffected.
        return;
    }
    QTextStream in(&log);
    QString line;
    while (in.readLineInto(&line)) {
        figures_.simLog.addLine(line.toStdString());
    }
}

} // namespace qv::soak
