#include "port_on_pty.h"

#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTest>

#include <algorithm>
#include <ostream>
#include <sys/ioctl.h>

namespace qv::test {
namespace {

constexpr int kWaitMs = static_cast<int>(kWaitLimit.count());

// Receive events: when they come, and how many.

TEST_F(PortOnPty, ThresholdReachedByTheLastOfTwoArrivalsGivesOneEvent) {
    port.setReceiveThreshold(7);
    QSignalSpy reached(&port, &LinePort::thresholdReached);

    ASSERT_TRUE(Send(pty, "abc"));
    ASSERT_TRUE(WaitForBuffered(port, 3));
    Settle();
    EXPECT_EQ(reached.count(), 0);

    ASSERT_TRUE(Send(pty, "defg"));
    ASSERT_TRUE(reached.wait(kWaitMs));
    Settle();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].kind, PortEvent::Threshold);
    EXPECT_EQ(events[0].buffered, 7);
}

// Bytes that have reached the line's input queue and wait there to be read.
int WaitingOnTheLine(const Pty& pty) {
    int count = 0;
    return ::ioctl(pty.slaveFd(), FIONREAD, &count) == 0 ? count : -1;
}

// The notifier that wakes the port for bytes on the line.
QSocketNotifier* ArrivalNotifier(const LinePort& port) {
    const auto notifiers = port.findChildren<QSocketNotifier*>();
    const auto found = std::find_if(notifiers.cbegin(), notifiers.cend(), [](const auto* n) {
        return n->type() == QSocketNotifier::Read;
    });
    return found == notifiers.cend() ? nullptr : *found;
}

// A reply that comes a byte at a time, as a sensor's does at its baud rate, wakes the port once
// it is all there, not once a byte; asked for its buffer meanwhile, the port takes in what came.
TEST_F(PortOnPty, ReplyComingByteByByteIsReadOnceComplete) {
    auto* const arrivals = ArrivalNotifier(port);
    ASSERT_NE(arrivals, nullptr);
    port.setReceiveThreshold(7);
    QSignalSpy reads(arrivals, &QSocketNotifier::activated);
    QSignalSpy reached(&port, &LinePort::thresholdReached);

    const QByteArray reply = Pattern(7);
    for (qsizetype i = 0; i < reply.size() - 1; ++i) {
        ASSERT_TRUE(Send(pty, reply.sliced(i, 1)));
        // The event loop runs while the byte reaches the line.
        ASSERT_TRUE(QTest::qWaitFor([&] { return WaitingOnTheLine(pty) == i + 1; }, kWaitMs));
        Settle();
    }
    EXPECT_EQ(reads.count(), 0);

    ASSERT_TRUE(Send(pty, reply.sliced(6, 1)));
    ASSERT_TRUE(reached.wait(kWaitMs));
    EXPECT_EQ(reads.count(), 1);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].buffered, 7);
    EXPECT_EQ(port.readAll(), reply);

    // Asked between arrivals, the port has every byte that came, and the event still comes
    // with the byte that reaches the threshold.
    ASSERT_TRUE(Send(pty, reply.first(3)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return WaitingOnTheLine(pty) == 3; }, kWaitMs));
    EXPECT_EQ(port.bytesAvailable(), 3);
    ASSERT_TRUE(Send(pty, reply.sliced(3)));
    ASSERT_TRUE(reached.wait(kWaitMs));
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[1].buffered, 7);
    EXPECT_EQ(port.readAll(), reply);
}

TEST_F(PortOnPty, LaterArrivalsWhileTheThresholdIsHeldGiveMoreEvents) {
    port.setReceiveThreshold(2);
    QSignalSpy reached(&port, &LinePort::thresholdReached);

    ASSERT_TRUE(Send(pty, "ab"));
    ASSERT_TRUE(reached.wait(kWaitMs));
    ASSERT_TRUE(Send(pty, "c"));
    ASSERT_TRUE(reached.wait(kWaitMs));
    EXPECT_EQ(port.readAll(), "abc");

    // Below the threshold again: an arrival that leaves one byte buffered is not reported.
    ASSERT_TRUE(Send(pty, "d"));
    ASSERT_TRUE(WaitForBuffered(port, 1));
    Settle();
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].buffered, 2);
    EXPECT_EQ(events[1].buffered, 3);
    EXPECT_EQ(count(PortEvent::Threshold), 2);
}

TEST_F(PortOnPty, ThresholdZeroGivesNoEvents) {
    port.setReceiveThreshold(0);
    ASSERT_TRUE(Send(pty, "0123456789"));
    ASSERT_TRUE(WaitForBuffered(port, 10));
    Settle();
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(port.readAll(), "0123456789");
}

// A handler that waits in an event loop of its own (a message box, say) must not be entered
// again from it. An event that came meanwhile is delivered after it returns, if it still holds.
struct NestedLoopCase {
    const char* name;
    bool readsBeforeReturning;
    int expectedEvents;
};

void PrintTo(const NestedLoopCase& row, std::ostream* out) {
    *out << row.name;
}

class NestedLoopInHandler : public PortOnPty,
                            public ::testing::WithParamInterface<NestedLoopCase> {};

TEST_P(NestedLoopInHandler, IsNotEnteredAgain) {
    port.setReceiveThreshold(2);
    int depth = 0;
    int deepest = 0;
    onEvent = [&] {
        ++depth;
        deepest = std::max(deepest, depth);
        if (events.size() == 1) {
            EXPECT_TRUE(Send(pty, "cd"));
            EXPECT_TRUE(WaitForBuffered(port, 4)); // runs the event loop inside the handler
            Settle();
            if (GetParam().readsBeforeReturning) {
                EXPECT_EQ(port.readAll(), "abcd");
            }
        }
        --depth;
    };

    ASSERT_TRUE(Send(pty, "ab"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !events.isEmpty() && depth == 0; }, kWaitMs));
    if (GetParam().expectedEvents > 1) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() > 1; }, kWaitMs));
    }
    Settle();

    EXPECT_EQ(deepest, 1);
    ASSERT_EQ(events.size(), GetParam().expectedEvents);
    EXPECT_EQ(events[0].buffered, 2);
    if (GetParam().expectedEvents > 1) {
        EXPECT_EQ(events[1].kind, PortEvent::Threshold);
        EXPECT_EQ(events[1].buffered, 4);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NestedLoopInHandler,
    ::testing::Values(NestedLoopCase{"BytesLeftAreReportedAfterwards", false, 2},
                      NestedLoopCase{"BytesReadLeaveNothingToReport", true, 1}),
    [](const ::testing::TestParamInfo<NestedLoopCase>& info) { return info.param.name; });

// Reading and discarding.

TEST_F(PortOnPty, ReadAllReturnsEverythingAndEmptiesTheBuffer) {
    port.setReceiveThreshold(5);
    QByteArray read;
    onEvent = [&] { read = port.readAll(); };
    QSignalSpy reached(&port, &LinePort::thresholdReached);
    ASSERT_TRUE(Send(pty, QByteArray("\x02\x03\x02\x00\x0a", 5)));
    ASSERT_TRUE(reached.wait(kWaitMs));
    EXPECT_EQ(read, QByteArray("\x02\x03\x02\x00\x0a", 5));
    EXPECT_EQ(port.bytesAvailable(), 0);
    EXPECT_TRUE(port.readAll().isEmpty());
}

TEST_F(PortOnPty, DiscardingInputTakesWhatIsBufferedAndWhatTheDriverHolds) {
    ASSERT_TRUE(Send(pty, "old"));
    ASSERT_TRUE(WaitForBuffered(port, 3));
    // These bytes are still with the driver: the event loop has not run since they were sent.
    ASSERT_TRUE(Send(pty, "stale"));

    port.discardInput();
    EXPECT_EQ(port.bytesAvailable(), 0);

    port.setReceiveThreshold(3);
    QSignalSpy reached(&port, &LinePort::thresholdReached);
    ASSERT_TRUE(Send(pty, "new"));
    ASSERT_TRUE(reached.wait(kWaitMs));
    Settle();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].buffered, 3);
    EXPECT_EQ(port.readAll(), "new");
}

TEST_F(PortOnPty, OverflowDropsTheExcessAndIsReportedWithoutAThreshold) {
    port.setReceiveThreshold(0);
    const QByteArray sent = Pattern(LinePort::kInBufferSize + 904);
    QSignalSpy overflowed(&port, &LinePort::overflowed);
    ASSERT_TRUE(Send(pty, sent));
    ASSERT_TRUE(overflowed.wait(kWaitMs));
    ASSERT_TRUE(WaitForBuffered(port, LinePort::kInBufferSize));
    Settle();

    EXPECT_GE(count(PortEvent::Overflow), 1);
    EXPECT_EQ(count(PortEvent::Threshold), 0);
    EXPECT_EQ(port.readAll(), sent.first(LinePort::kInBufferSize));
}

TEST_F(PortOnPty, ClosingDiscardsTheBufferedBytes) {
    ASSERT_TRUE(Send(pty, "left over"));
    ASSERT_TRUE(WaitForBuffered(port, 9));
    ASSERT_TRUE(port.close());
    EXPECT_EQ(port.bytesAvailable(), 0);
    port.discardInput(); // nothing to do while closed
    ASSERT_TRUE(port.open(pty.slavePath(), {})) << port.errorString().toStdString();
    EXPECT_TRUE(port.readAll().isEmpty());
}

// Values kept across closing and reopening.

TEST_F(PortOnPty, ReopenedPortWorksWithTheThresholdSetBefore) {
    ASSERT_TRUE(port.close());
    port.setReceiveThreshold(3);
    ASSERT_TRUE(port.open(pty.slavePath(), {})) << port.errorString().toStdString();
    EXPECT_EQ(port.receiveThreshold(), 3);

    QByteArray read;
    onEvent = [&] { read = port.readAll(); };
    QSignalSpy reached(&port, &LinePort::thresholdReached);
    ASSERT_TRUE(Send(pty, "xyz"));
    ASSERT_TRUE(reached.wait(kWaitMs));
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].buffered, 3);
    EXPECT_EQ(read, "xyz");
}

// Sending.

TEST_F(PortOnPty, WrittenBytesReachTheFarEndByteForByte) {
    const QByteArray frame = Pattern(256);
    ASSERT_TRUE(port.write(frame)) << port.errorString().toStdString();
    EXPECT_EQ(Received(pty, frame.size()), frame);
}

// More bytes than the line takes at once: a pattern that does not repeat within a chunk the line
// might take, so that a chunk sent twice, out of order or not at all shows.
QByteArray LongBlock() {
    QByteArray bytes(256 * 1024, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
    }
    return bytes;
}

// The far end has read nothing when write() returns: the line cannot have taken all of it, and
// the rest leaves as the line makes room.
TEST_F(PortOnPty, WritingBeyondWhatTheLineTakesWaitsAndLeavesInOrder) {
    const QByteArray block = LongBlock();
    ASSERT_TRUE(port.write(block)) << port.errorString().toStdString();
    EXPECT_EQ(Received(pty, block.size()), block);
}

TEST_F(PortOnPty, WritingToAClosedPortIsRefused) {
    ASSERT_TRUE(port.close());
    EXPECT_FALSE(port.write("\x01\x02"));
    EXPECT_FALSE(port.errorString().isEmpty());
}

} // namespace
} // namespace qv::test
