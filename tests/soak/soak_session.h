#pragma once

#include "reply_audit.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>

namespace qv {
class frmMain;
}

namespace qv::soak {

struct SoakOptions {
    std::chrono::seconds duration{600}; // the whole run, warm-up included
    std::chrono::seconds warmUp{30};    // before the first memory reading
    std::uint64_t seed = 2716;
    QStringList faults; // the simulator's fault options
};

// What a finished run found.
struct SoakFigures {
    long long pollsSent = 0;     // requests the window wrote
    long long receiveEvents = 0; // replies read and decoded
    long long otherEvents = 0;   // communication events that were not receive events
    std::array<long long, kReplyKinds> byKind{};
    long long decodeMismatches = 0; // txtValue(0) not what the bytes read give
    long long holdBackBreaches = 0; // a poll written while the receive count led the cycle count
    long long messages = 0;         // message boxes the window would have shown
    long long longestPollGapMs = 0; // after the warm-up
    long long rssStartKb = -1;      // after the warm-up
    long long rssEndKb = -1;
    QString firstMessage;
    QString simulatorExit; // empty while the simulator ran to the end
    SimLogTally simLog;
};

// The window, offscreen and in this process, cycling at 50 ms against the simulated sensor
// with faults on the line, for a set time; every reply checked as it is handled.
class SoakSession : public QObject {
    Q_OBJECT

public:
    explicit SoakSession(SoakOptions options, QObject* parent = nullptr);
    ~SoakSession() override;

    // Starts the simulator and the window's cycle; false (and why in error()) if it cannot.
    bool start();
    const QString& error() const { return error_; }
    const SoakFigures& figures() const { return figures_; }

signals:
    void finished();

private:
    void onRequestWritten();
    void onReplyHandled(const QByteArray& bytes);
    void onSecond();
    void endWarmUp();
    void finish();
    void readSimulatorLog();

    SoakOptions options_;
    SoakFigures figures_;
    QString error_;
    QTemporaryDir scratch_;
    QProcess simulator_;
    std::unique_ptr<frmMain> window_;
    QTimer everySecond_;
    QElapsedTimer clock_;
    qint64 lastPollAtMs_ = 0;
    int seconds_ = 0;
    bool warm_ = false;
    bool done_ = false;
    QString lastWind_;
};

// VmRSS of this process in kB, from /proc/self/status; -1 when it cannot be read.
long long ResidentKb();

} // namespace qv::soak
