#pragma once

// What the robustness tests share: a far end the test plays as the sensor, a watch that checks
// every poll and every reply of a running cycle, and the process's CPU time.

#include "window_fixture.h"

#include <QObject>
#include <QSocketNotifier>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace qv::test {

// User plus system CPU time of this process so far, in seconds.
double CpuSeconds();

// A poll reply as the sensor sends it: address, function 3, byte count, the registers high byte
// first, and the CRC from the protocol core, low-order byte first.
Bytes PollReply(std::uint8_t station, const std::vector<std::uint16_t>& registers);

// The sensor at the far end of a pseudo-terminal, played by the test: every nine-byte poll (the
// request and its trailing zero) that arrives is answered with a one-register reply carrying
// firstWind, firstWind + 1, ... in turn. Driven by the event loop.
class PlayedSensor : public QObject {
    Q_OBJECT

public:
    PlayedSensor(Pty& pty, std::uint16_t firstWind);
    ~PlayedSensor() override;

    int polls() const { return polls_; }
    // The wind speed of the last reply sent.
    std::uint16_t lastWind() const { return static_cast<std::uint16_t>(nextWind_ - 1); }
    // Bytes that were not a poll of the layout the window sends.
    const Bytes& unexpected() const { return unexpected_; }
    // Stops listening; to be called before the far end is closed.
    void stop();

private:
    void onReadable();

    Pty& pty_;
    std::unique_ptr<QSocketNotifier> notifier_;
    Bytes pending_;
    Bytes unexpected_;
    int polls_ = 0;
    std::uint16_t nextWind_;
};

// Watches a running cycle: every request written and every communication event handled.
//  - No poll goes out while the receive count in lblErrCounter is ahead of the cycle count.
//  - After every receive event txtValue(0) shows what the decoder makes of the bytes that
//    arrived, or what it showed before when the decoder gives slot 0 nothing.
//  - lblErrCounter counts every event.
// Made once the cycle has started, so that the counts it starts from are the cycle start's.
class CycleWatch : public QObject {
    Q_OBJECT

public:
    explicit CycleWatch(frmMain& window);

    int written() const { return written_; }
    int events() const { return events_; }
    int receiveEvents() const { return receiveEvents_; }
    int windUpdates() const { return windUpdates_; }
    // One line per broken rule, empty while every rule held.
    const QStringList& breaches() const { return breaches_; }

private:
    void onWritten(const QByteArray& frame);
    void onHandled(const QByteArray& bytes);

    frmMain& window_;
    std::int16_t startMode_ = 0;
    int startErrCount_ = 0;
    int written_ = 0;
    int events_ = 0;
    int receiveEvents_ = 0;
    int windUpdates_ = 0;
    QString shownWind_;
    QStringList breaches_;
};

} // namespace qv::test
