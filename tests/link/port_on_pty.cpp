#include "port_on_pty.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTest>

#include <algorithm>

namespace qv::test {

bool Send(Pty& pty, const QByteArray& bytes) {
    return pty.write({reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                      static_cast<std::size_t>(bytes.size())});
}

QByteArray Received(Pty& pty, qsizetype count) {
    // The port writes from the event loop, so the loop runs while the far end reads.
    // On a time-out the bytes so far are returned, and the caller's comparison shows the gap.
    QByteArray bytes;
    static_cast<void>(QTest::qWaitFor(
        [&] {
            const auto chunk = pty.read(static_cast<std::size_t>(count - bytes.size()),
                                        std::chrono::milliseconds(0));
            bytes.append(reinterpret_cast<const char*>(chunk.data()),
                         static_cast<qsizetype>(chunk.size()));
            return bytes.size() >= count;
        },
        static_cast<int>(kWaitLimit.count())));
    return bytes;
}

void Settle() {
    // Each round may queue the next step of a chain (an arrival queues an event, an event may
    // queue the next one), so a few rounds take in everything that is due.
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

bool WaitForBuffered(const LinePort& port, qsizetype count) {
    return QTest::qWaitFor([&] { return port.bytesAvailable() == count; },
                           static_cast<int>(kWaitLimit.count()));
}

QByteArray Pattern(qsizetype length) {
    QByteArray bytes(length, '\0');
    for (qsizetype i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>(i % 256);
    }
    return bytes;
}

bool HasNotifiers(const LinePort& port) {
    return !port.findChildren<QSocketNotifier*>().isEmpty();
}

PortOnPty::PortOnPty() {
    QObject::connect(&port, &LinePort::thresholdReached, &port,
                     [this] { record(PortEvent::Threshold); });
    QObject::connect(&port, &LinePort::overflowed, &port, [this] { record(PortEvent::Overflow); });
}

void PortOnPty::record(PortEvent::Kind kind) {
    events.append({kind, port.bytesAvailable()});
    if (onEvent) {
        onEvent();
    }
}

void PortOnPty::SetUp() {
    ASSERT_TRUE(port.open(pty.slavePath(), {})) << port.errorString().toStdString();
}

qsizetype PortOnPty::count(PortEvent::Kind kind) const {
    return std::count_if(events.cbegin(), events.cend(),
                         [kind](const PortEvent& e) { return e.kind == kind; });
}

} // namespace qv::test
