#pragma once

#include "line_port.h"
#include "test_pty.h"

#include <QByteArray>
#include <QList>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace qv::test {

// The bound on every wait for the port or the far end.
constexpr std::chrono::milliseconds kWaitLimit{5000};

// The far end sends `bytes` down the line.
bool Send(Pty& pty, const QByteArray& bytes);

// What the port sent, up to `count` bytes.
QByteArray Received(Pty& pty, qsizetype count);

// Handles everything the event loop already has queued, without waiting for anything new.
void Settle();

// Waits until the port's receive buffer holds `count` bytes.
bool WaitForBuffered(const LinePort& port, qsizetype count);

// The bytes 0, 1, 2, ... of a given length, wrapping at 256.
QByteArray Pattern(qsizetype length);

// Whether the port has notifiers, which wake the event loop for its line.
bool HasNotifiers(const LinePort& port);

// What one event of the port saw while its handler ran.
struct PortEvent {
    enum Kind { Threshold, Overflow };
    Kind kind = Threshold;
    qsizetype buffered = 0;
};

// A port opened on a fresh pseudo-terminal (9600 8N1), recording every event it delivers.
class PortOnPty : public ::testing::Test {
protected:
    PortOnPty();
    void SetUp() override;

    // How many recorded events were of `kind`.
    qsizetype count(PortEvent::Kind kind) const;

    Pty pty;
    LinePort port;
    QList<PortEvent> events;
    // Runs inside the event's handler, after the event has been recorded.
    std::function<void()> onEvent;

private:
    void record(PortEvent::Kind kind);
};

} // namespace qv::test
