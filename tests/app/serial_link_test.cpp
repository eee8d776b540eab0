// What the window's serial control adds to its port: the port number and its device in every
// refusal, the kind of each communication event, the loss told once with its reason, and the
// refusals while a line on a server is being opened.

#include "event_pump.h"
#include "loopback.h"
#include "serial_link.h"
#include "test_pty.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace qv::test {
namespace {

constexpr int kWaitMs = 5000;

PortMap Com1On(const std::string& device) {
    PortMap ports;
    ports.map(1, QString::fromStdString(device));
    return ports;
}

bool Send(Pty& pty, const QByteArray& bytes) {
    return pty.write({reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                      static_cast<std::size_t>(bytes.size())});
}

// What one OnComm saw while its handler ran.
struct CommRecord {
    int event = comm_event::kNone;
    int buffered = 0;
};

// COM1 on a fresh pseudo-terminal, open, recording every OnComm.
class SerialLinkOnPty : public ::testing::Test {
protected:
    SerialLinkOnPty() : link(Com1On(pty.slavePath())) {
        QObject::connect(&link, &SerialLink::OnComm, &link, [this] {
            events.append({link.CommEvent(), link.InBufferCount()});
        });
    }
    void SetUp() override {
        ASSERT_TRUE(link.setPortOpen(true)) << link.errorString().toStdString();
    }

    Pty pty;
    SerialLink link;
    QList<CommRecord> events;
};

TEST_F(SerialLinkOnPty, CommEventNamesTheEventOnlyWhileItIsDelivered) {
    link.setRThreshold(2);
    EXPECT_EQ(link.CommEvent(), comm_event::kNone);
    ASSERT_TRUE(Send(pty, "xy"));
    ASSERT_TRUE(PumpUntil([&] { return !events.isEmpty(); }));
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].event, comm_event::kReceive);
    EXPECT_EQ(events[0].buffered, 2);
    EXPECT_EQ(link.CommEvent(), comm_event::kNone);
    EXPECT_EQ(link.Input(), "xy");
}

TEST_F(SerialLinkOnPty, FullReceiveBufferIsAnEventOfItsOwnKind) {
    link.setRThreshold(0);
    ASSERT_TRUE(Send(pty, QByteArray(SerialLink::kInBufferSize + 100, 'x')));
    ASSERT_TRUE(PumpUntil([&] { return !events.isEmpty(); }));
    EXPECT_EQ(events[0].event, comm_event::kRxOver);
    EXPECT_EQ(link.Input().size(), SerialLink::kInBufferSize);
}

// Only emptying the buffer has a meaning: the count the window sets is 0.
TEST_F(SerialLinkOnPty, InBufferCountZeroDiscardsWhatCame) {
    ASSERT_TRUE(Send(pty, "old"));
    ASSERT_TRUE(PumpUntil([&] { return link.InBufferCount() == 3; }));
    link.setInBufferCount(5);
    EXPECT_EQ(link.InBufferCount(), 3);
    link.setInBufferCount(0);
    EXPECT_EQ(link.InBufferCount(), 0);
    EXPECT_TRUE(link.Input().isEmpty());
}

TEST_F(SerialLinkOnPty, WritingToAClosedPortNamesIt) {
    ASSERT_TRUE(link.setPortOpen(false));
    EXPECT_FALSE(link.Output("\x01"));
    EXPECT_EQ(link.errorString().toStdString(), "COM1 (" + pty.slavePath() + ") is not open");
}

TEST(SerialLinkOpen, RefusalNamesThePortAndItsDevice) {
    Pty pty;
    const int other = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    SerialLink link(Com1On(pty.slavePath()));
    QSignalSpy ended(&link, &SerialLink::openEnded);

    EXPECT_FALSE(link.setPortOpen(true));
    EXPECT_EQ(link.errorString().toStdString(), "COM1 (" + pty.slavePath() +
                                                    ") cannot be opened: " + pty.slavePath() +
                                                    " is in use by another program");
    ASSERT_EQ(ended.count(), 1);
    EXPECT_FALSE(ended.at(0).at(0).toBool());
    ::close(other);
}

// The device goes away while open: the port is closed and deviceLost comes once, after closed;
// the reason, naming the device, stays until the port number changes.
TEST(SerialLinkLost, LossIsToldOnceWithItsReasonUntilThePortChanges) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString com1 = dir.filePath("com1");
    auto gone = std::make_unique<Pty>();
    ASSERT_TRUE(QFile::link(QString::fromStdString(gone->slavePath()), com1));
    SerialLink link(Com1On(com1.toStdString()));
    std::vector<std::string> heard;
    QObject::connect(&link, &SerialLink::closed, [&] { heard.emplace_back("closed"); });
    QObject::connect(&link, &SerialLink::deviceLost, [&] { heard.emplace_back("lost"); });
    ASSERT_TRUE(link.setPortOpen(true)) << link.errorString().toStdString();

    gone->releaseSlave();
    gone->closeMaster();
    ASSERT_TRUE(PumpUntil([&] { return !heard.empty() && heard.back() == "lost"; }));

    EXPECT_EQ(heard, (std::vector<std::string>{"closed", "lost"}));
    EXPECT_FALSE(link.PortOpen());
    EXPECT_TRUE(link.lostReason().contains(com1)) << link.lostReason().toStdString();
    EXPECT_TRUE(link.errorString().startsWith(QStringLiteral("COM1 (%1) was lost: ").arg(com1)))
        << link.errorString().toStdString();
    ASSERT_TRUE(link.setCommPort(1));
    EXPECT_FALSE(link.lostReason().isEmpty()) << "the same port keeps its reason";
    ASSERT_TRUE(link.setCommPort(2));
    EXPECT_TRUE(link.lostReason().isEmpty());
}

// What a call made while the open waited gave.
struct Attempt {
    const char* call;
    bool result;
    QString error;
};

// A server that takes the connection (the system's backlog does) and never answers the
// COM-PORT-OPTION: the open waits out its bound for the acknowledgement, and what a timer brings
// meanwhile is refused whole.
TEST(SerialLinkServer, WhileAServerIsBeingOpenedWhatTheEventLoopBringsIsRefused) {
    Listener silent;
    ASSERT_TRUE(silent.ok());
    SerialLink link(Com1On("rfc2217://" + silent.hostPort()));
    std::vector<Attempt> during;
    QTimer::singleShot(0, &link, [&] {
        during.push_back({"open", link.setPortOpen(true), link.errorString()});
        during.push_back({"close", link.setPortOpen(false), link.errorString()});
        during.push_back({"Output", link.Output(QByteArray("\x02\x03", 2)), link.errorString()});
        during.push_back({"setCommPort", link.setCommPort(2), link.errorString()});
        during.push_back({"setSettings", link.setSettings("4800,N,8,1"), link.errorString()});
    });

    EXPECT_FALSE(link.setPortOpen(true));
    ASSERT_EQ(during.size(), 5U) << "the event loop did not run while the open waited";
    for (const Attempt& a : during) {
        EXPECT_FALSE(a.result) << a.call;
        EXPECT_TRUE(a.error.contains("is being opened")) << a.call << ": " << a.error.toStdString();
    }
    EXPECT_FALSE(link.PortOpen());
    EXPECT_TRUE(link.errorString().contains("cannot be opened"))
        << link.errorString().toStdString();
    EXPECT_EQ(link.CommPort(), 1);
    EXPECT_EQ(link.Settings(), "9600,N,8,1");
    // Once the open has ended, the link takes calls again.
    EXPECT_TRUE(link.setSettings("4800,N,8,1"));
    EXPECT_TRUE(link.setPortOpen(false));
}

} // namespace
} // namespace qv::test
