#pragma once

#include "serial_link.h"
#include "test_pty.h"

#include <QByteArray>
#include <QList>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace qv::test {

// The bound on every wait for the link or the far end.
constexpr std::chrono::milliseconds kWaitLimit{5000};

// A port map that puts COM1 on `device`.
PortMap Com1On(const std::string& device);

// The far end sends `bytes` down the line.
bool Send(Pty& pty, const QByteArray& bytes);

// What the link sent, up to `count` bytes.
QByteArray Received(Pty& pty, qsizetype count);

// Handles everything the event loop already has queued, without waiting for anything new.
void Settle();

// Waits until the link's receive buffer holds `count` bytes.
bool WaitForBuffered(const SerialLink& link, int count);

// The bytes 0, 1, 2, ... of a given length, wrapping at 256.
QByteArray Pattern(qsizetype length);

// What one OnComm saw while its handler ran.
struct CommRecord {
    int event = comm_event::kNone;
    int buffered = 0;
};

// A link whose COM1 is a fresh pseudo-terminal, opened, recording every OnComm it delivers.
class LinkOnPty : public ::testing::Test {
protected:
    LinkOnPty();
    void SetUp() override;

    // How many recorded events were of `kind`.
    qsizetype count(int kind) const;

    Pty pty;
    SerialLink link;
    QList<CommRecord> events;
    // Runs inside the OnComm handler, after the event has been recorded.
    std::function<void()> onComm;
};

} // namespace qv::test
