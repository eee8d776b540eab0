#include "link_on_pty.h"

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

TEST_F(LinkOnPty, ThresholdReachedByTheLastOfTwoArrivalsGivesOneEvent) {
    link.setRThreshold(7);
    QSignalSpy onComm(&link, &SerialLink::OnComm);

    ASSERT_TRUE(Send(pty, "abc"));
    ASSERT_TRUE(WaitForBuffered(link, 3));
    Settle();
    EXPECT_EQ(onComm.count(), 0);

    ASSERT_TRUE(Send(pty, "defg"));
    ASSERT_TRUE(onComm.wait(kWaitMs));
    Settle();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].event, comm_event::kReceive);
    EXPECT_EQ(events[0].buffered, 7);
}

// Bytes that have reached the line's input queue and wait there to be read.
int WaitingOnTheLine(const Pty& pty) {
    int count = 0;
    return ::ioctl(pty.slaveFd(), FIONREAD, &count) == 0 ? count : -1;
}

// The notifier that wakes the link for bytes on the line.
QSocketNotifier* ArrivalNotifier(const SerialLink& link) {
    const auto notifiers = link.findChildren<QSocketNotifier*>();
    const auto found = std::find_if(notifiers.cbegin(), notifiers.cend(), [](const auto* n) {
        return n->type() == QSocketNotifier::Read;
    });
    return found == notifiers.cend() ? nullptr : *found;
}

// A reply that comes a byte at a time, as a sensor's does at its baud rate, wakes the link once
// it is all there, not once a byte; asked for its buffer meanwhile, the link takes in what came.
TEST_F(LinkOnPty, ReplyComingByteByByteIsReadOnceComplete) {
    auto* const arrivals = ArrivalNotifier(link);
    ASSERT_NE(arrivals, nullptr);
    link.setRThreshold(7);
    QSignalSpy reads(arrivals, &QSocketNotifier::activated);
    QSignalSpy onComm(&link, &SerialLink::OnComm);

    const QByteArray reply = Pattern(7);
    for (qsizetype i = 0; i < reply.size() - 1; ++i) {
        ASSERT_TRUE(Send(pty, reply.sliced(i, 1)));
        // The event loop runs while the byte reaches the line.
        ASSERT_TRUE(QTest::qWaitFor([&] { return WaitingOnTheLine(pty) == i + 1; }, kWaitMs));
        Settle();
    }
    EXPECT_EQ(reads.count(), 0);

    ASSERT_TRUE(Send(pty, reply.sliced(6, 1)));
    ASSERT_TRUE(onComm.wait(kWaitMs));
    EXPECT_EQ(reads.count(), 1);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].buffered, 7);
    EXPECT_EQ(link.Input(), reply);

    // Asked between arrivals, the link has every byte that came, and the event still comes
    // with the byte that reaches the threshold.
    ASSERT_TRUE(Send(pty, reply.first(3)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return WaitingOnTheLine(pty) == 3; }, kWaitMs));
    EXPECT_EQ(link.InBufferCount(), 3);
    ASSERT_TRUE(Send(pty, reply.sliced(3)));
    ASSERT_TRUE(onComm.wait(kWaitMs));
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[1].buffered, 7);
    EXPECT_EQ(link.Input(), reply);
}

TEST_F(LinkOnPty, LaterArrivalsWhileTheThresholdIsHeldGiveMoreEvents) {
    link.setRThreshold(2);
    QSignalSpy onComm(&link, &SerialLink::OnComm);

    ASSERT_TRUE(Send(pty, "ab"));
    ASSERT_TRUE(onComm.wait(kWaitMs));
    ASSERT_TRUE(Send(pty, "c"));
    ASSERT_TRUE(onComm.wait(kWaitMs));
    EXPECT_EQ(link.Input(), "abc");

    // Below the threshold again: an arrival that leaves one byte buffered is not reported.
    ASSERT_TRUE(Send(pty, "d"));
    ASSERT_TRUE(WaitForBuffered(link, 1));
    Settle();
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].buffered, 2);
    EXPECT_EQ(events[1].buffered, 3);
    EXPECT_EQ(count(comm_event::kReceive), 2);
}

TEST_F(LinkOnPty, ThresholdZeroGivesNoEvents) {
    link.setRThreshold(0);
    ASSERT_TRUE(Send(pty, "0123456789"));
    ASSERT_TRUE(WaitForBuffered(link, 10));
    Settle();
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(link.Input(), "0123456789");
}

TEST_F(LinkOnPty, CommEventNamesTheEventOnlyWhileItIsDelivered) {
    link.setRThreshold(1);
    EXPECT_EQ(link.CommEvent(), comm_event::kNone);
    QSignalSpy onComm(&link, &SerialLink::OnComm);
    ASSERT_TRUE(Send(pty, "x"));
    ASSERT_TRUE(onComm.wait(kWaitMs));
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].event, comm_event::kReceive);
    EXPECT_EQ(link.CommEvent(), comm_event::kNone);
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

class NestedLoopInHandler : public LinkOnPty,
                            public ::testing::WithParamInterface<NestedLoopCase> {};

TEST_P(NestedLoopInHandler, IsNotEnteredAgain) {
    link.setRThreshold(2);
    int depth = 0;
    int deepest = 0;
    onComm = [&] {
        ++depth;
        deepest = std::max(deepest, depth);
        if (events.size() == 1) {
            EXPECT_TRUE(Send(pty, "cd"));
            EXPECT_TRUE(WaitForBuffered(link, 4)); // runs the event loop inside the handler
            Settle();
            if (GetParam().readsBeforeReturning) {
                EXPECT_EQ(link.Input(), "abcd");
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
        EXPECT_EQ(events[1].event, comm_event::kReceive);
        EXPECT_EQ(events[1].buffered, 4);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NestedLoopInHandler,
    ::testing::Values(NestedLoopCase{"BytesLeftAreReportedAfterwards", false, 2},
                      NestedLoopCase{"BytesReadLeaveNothingToReport", true, 1}),
    [](const ::testing::TestParamInfo<NestedLoopCase>& info) { return info.param.name; });

// Reading and discarding.

TEST_F(LinkOnPty, InputReturnsEverythingAndEmptiesTheBuffer) {
    link.setRThreshold(5);
    QByteArray read;
    onComm = [&] { read = link.Input(); };
    QSignalSpy onComm(&link, &SerialLink::OnComm);
    ASSERT_TRUE(Send(pty, QByteArray("\x02\x03\x02\x00\x0a", 5)));
    ASSERT_TRUE(onComm.wait(kWaitMs));
    EXPECT_EQ(read, QByteArray("\x02\x03\x02\x00\x0a", 5));
    EXPECT_EQ(link.InBufferCount(), 0);
    EXPECT_TRUE(link.Input().isEmpty());
}

TEST_F(LinkOnPty, InputLenLimitsEachRead) {
    link.setInputLen(3);
    ASSERT_TRUE(Send(pty, "12345"));
    ASSERT_TRUE(WaitForBuffered(link, 5));
    EXPECT_EQ(link.Input(), "123");
    EXPECT_EQ(link.Input(), "45");
    EXPECT_TRUE(link.Input().isEmpty());
    link.setInputLen(0);
    ASSERT_TRUE(Send(pty, "6789"));
    ASSERT_TRUE(WaitForBuffered(link, 4));
    EXPECT_EQ(link.Input(), "6789");
}

TEST_F(LinkOnPty, InputResetDiscardsWhatIsBufferedAndWhatTheDriverHolds) {
    ASSERT_TRUE(Send(pty, "old"));
    ASSERT_TRUE(WaitForBuffered(link, 3));
    // These bytes are still with the driver: the event loop has not run since they were sent.
    ASSERT_TRUE(Send(pty, "stale"));

    link.setInBufferCount(0);
    link.setInputLen(0);
    link.setInputMode(1);
    link.setRThreshold(0);
    EXPECT_EQ(link.InBufferCount(), 0);

    link.setRThreshold(3);
    QSignalSpy onComm(&link, &SerialLink::OnComm);
    ASSERT_TRUE(Send(pty, "new"));
    ASSERT_TRUE(onComm.wait(kWaitMs));
    Settle();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].buffered, 3);
    EXPECT_EQ(link.Input(), "new");
}

TEST_F(LinkOnPty, OverflowDropsTheExcessAndIsReportedWithoutAThreshold) {
    link.setRThreshold(0);
    const QByteArray sent = Pattern(SerialLink::kInBufferSize + 904);
    QSignalSpy onComm(&link, &SerialLink::OnComm);
    ASSERT_TRUE(Send(pty, sent));
    ASSERT_TRUE(onComm.wait(kWaitMs));
    ASSERT_TRUE(WaitForBuffered(link, SerialLink::kInBufferSize));
    Settle();

    EXPECT_GE(count(comm_event::kRxOver), 1);
    EXPECT_EQ(count(comm_event::kReceive), 0);
    EXPECT_EQ(link.Input(), sent.first(SerialLink::kInBufferSize));
}

TEST_F(LinkOnPty, ClosingDiscardsTheBufferedBytes) {
    ASSERT_TRUE(Send(pty, "left over"));
    ASSERT_TRUE(WaitForBuffered(link, 9));
    ASSERT_TRUE(link.setPortOpen(false));
    EXPECT_EQ(link.InBufferCount(), 0);
    link.setInBufferCount(0); // succeeds, doing nothing more, while closed
    ASSERT_TRUE(link.setPortOpen(true)) << link.errorString().toStdString();
    EXPECT_TRUE(link.Input().isEmpty());
}

// Values kept across closing and reopening.

TEST_F(LinkOnPty, ReopenedPortWorksWithTheThresholdsAndModesSetBefore) {
    link.setRThreshold(3);
    link.setInputMode(1);
    ASSERT_TRUE(link.setPortOpen(false));
    link.setInputLen(2);
    link.setSThreshold(0);
    ASSERT_TRUE(link.setPortOpen(true)) << link.errorString().toStdString();
    EXPECT_EQ(link.RThreshold(), 3);
    EXPECT_EQ(link.InputLen(), 2);
    EXPECT_EQ(link.InputMode(), 1);
    EXPECT_EQ(link.SThreshold(), 0);

    QByteArray read;
    onComm = [&] { read = link.Input(); };
    QSignalSpy onComm(&link, &SerialLink::OnComm);
    ASSERT_TRUE(Send(pty, "xyz"));
    ASSERT_TRUE(onComm.wait(kWaitMs));
    EXPECT_EQ(events[0].buffered, 3);
    EXPECT_EQ(read, "xy");
}

// Sending.

TEST_F(LinkOnPty, OutputReachesTheFarEndByteForByte) {
    const QByteArray frame = Pattern(256);
    ASSERT_TRUE(link.Output(frame)) << link.errorString().toStdString();
    EXPECT_EQ(Received(pty, frame.size()), frame);
}

TEST_F(LinkOnPty, OutputOnAClosedPortIsRefused) {
    ASSERT_TRUE(link.setPortOpen(false));
    EXPECT_FALSE(link.Output("\x01\x02"));
    EXPECT_FALSE(link.errorString().isEmpty());
    link.setOutBufferCount(0); // succeeds while closed
    EXPECT_EQ(link.OutBufferCount(), 0);
}

TEST_F(LinkOnPty, SendThresholdReportsTheDrainedTransmitBuffer) {
    link.setSThreshold(1);
    QSignalSpy onComm(&link, &SerialLink::OnComm);
    ASSERT_TRUE(link.Output(QByteArray::fromHex("0203000000018439")));
    ASSERT_TRUE(onComm.wait(kWaitMs));
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].event, comm_event::kSend);
    EXPECT_EQ(link.OutBufferCount(), 0);
    EXPECT_EQ(Received(pty, 8).size(), 8);

    link.setSThreshold(0);
    ASSERT_TRUE(link.Output("\x02"));
    EXPECT_EQ(Received(pty, 1).size(), 1);
    Settle();
    EXPECT_EQ(events.size(), 1);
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

TEST_F(LinkOnPty, OutputBeyondWhatTheLineTakesWaitsAndLeavesInOrder) {
    link.setSThreshold(1024);
    const QByteArray block = LongBlock();
    ASSERT_TRUE(link.Output(block)) << link.errorString().toStdString();
    // The far end has read nothing yet: the line cannot have taken all of it.
    EXPECT_GT(link.OutBufferCount(), 0);

    EXPECT_EQ(Received(pty, block.size()), block);
    EXPECT_EQ(link.OutBufferCount(), 0);
    Settle();
    EXPECT_EQ(count(comm_event::kSend), 1);
}

// What the link sent until it ends with `tail`, at most kWaitLimit; what came so far otherwise.
QByteArray ReceivedUntil(Pty& pty, const QByteArray& tail) {
    QByteArray bytes;
    static_cast<void>(QTest::qWaitFor(
        [&] {
            const auto chunk = pty.read(64 * 1024, std::chrono::milliseconds(0));
            bytes.append(reinterpret_cast<const char*>(chunk.data()),
                         static_cast<qsizetype>(chunk.size()));
            return bytes.endsWith(tail);
        },
        kWaitMs));
    return bytes;
}

// The far end has read nothing: of the block, the line took what fits (most of it waiting in
// the driver's queues, a little already with the far end, where a reset cannot reach), and the
// rest waits in the link. A reset throws away the link's part and the driver's: of the block,
// the far end gets less than the line took, then what is sent after the reset.
TEST_F(LinkOnPty, OutputResetDiscardsWhatWaitsAndWhatTheDriverHolds) {
    const QByteArray block = LongBlock();
    ASSERT_TRUE(link.Output(block)) << link.errorString().toStdString();
    const int waiting = link.OutBufferCount();
    ASSERT_GT(waiting, 0);

    link.setOutBufferCount(0);
    EXPECT_EQ(link.OutBufferCount(), 0);
    ASSERT_TRUE(link.Output("new"));
    const QByteArray got = ReceivedUntil(pty, "new");
    ASSERT_TRUE(got.endsWith("new")) << got.size() << " bytes came";
    const QByteArray old = got.chopped(3);
    EXPECT_TRUE(block.startsWith(old));
    EXPECT_LT(old.size(), block.size() - waiting);
}

} // namespace
} // namespace qv::test
