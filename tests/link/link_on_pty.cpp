#include "link_on_pty.h"

#include <QCoreApplication>
#include <QTest>

#include <algorithm>

namespace qv::test {

PortMap Com1On(const std::string& device) {
    PortMap ports;
    ports.map(1, QString::fromStdString(device));
    return ports;
}

bool Send(Pty& pty, const QByteArray& bytes) {
    return pty.write({reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                      static_cast<std::size_t>(bytes.size())});
}

QByteArray Received(Pty& pty, qsizetype count) {
    // The link writes from the event loop, so the loop runs while the far end reads.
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

bool WaitForBuffered(const SerialLink& link, int count) {
    return QTest::qWaitFor([&] { return link.InBufferCount() == count; },
                           static_cast<int>(kWaitLimit.count()));
}

QByteArray Pattern(qsizetype length) {
    QByteArray bytes(length, '\0');
    for (qsizetype i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>(i % 256);
    }
    return bytes;
}

LinkOnPty::LinkOnPty() : link(Com1On(pty.slavePath())) {
    QObject::connect(&link, &SerialLink::OnComm, &link, [this] {
        events.append({link.CommEvent(), link.InBufferCount()});
        if (onComm) {
            onComm();
        }
    });
}

void LinkOnPty::SetUp() {
    ASSERT_TRUE(link.setCommPort(1));
    ASSERT_TRUE(link.setPortOpen(true)) << link.errorString().toStdString();
}

qsizetype LinkOnPty::count(int kind) const {
    return std::count_if(events.cbegin(), events.cend(),
                         [kind](const CommRecord& r) { return r.event == kind; });
}

} // namespace qv::test
