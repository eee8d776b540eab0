// The byte stream of a serial device, as every program reaches the line through it: opened (and
// held) through the factory, read and written without blocking, set to a rate and framing that
// read back, drained and emptied, a lost line told apart from a quiet one, and a checked close.
// Over real pseudo-terminals, the test playing the far end.

#include "byte_stream.h"
#include "open_stream.h"
#include "test_pty.h"
#include "tty_stream.h"
#include "write_all.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qv::test {
namespace {

using transport::ByteStream;
using transport::OpenFailure;
using transport::OpenStream;
using transport::Result;
using transport::Status;

// The bound on every wait for the line.
constexpr std::chrono::milliseconds kWaitLimit{5000};

// Waits on the stream's descriptor for the events, at most kWaitLimit; the events that came.
short WaitOn(const ByteStream& stream, short events) {
    pollfd p{stream.fd(), events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(kWaitLimit.count()));
    return n > 0 ? p.revents : 0;
}

// Looks at the condition every millisecond until it holds, at most kWaitLimit: for a state that
// no descriptor wakes a waiter for.
bool WaitUntil(const std::function<bool()>& holds) {
    const auto until = std::chrono::steady_clock::now() + kWaitLimit;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool EndsWith(const std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& tail) {
    return bytes.size() >= tail.size() && std::equal(tail.rbegin(), tail.rend(), bytes.rbegin());
}

// What the far end reads until it ends with `tail`, at most kWaitLimit; what came so far
// otherwise.
std::vector<std::uint8_t> ReadUntilItEndsWith(Pty& pty, const std::vector<std::uint8_t>& tail) {
    std::vector<std::uint8_t> got;
    const auto until = std::chrono::steady_clock::now() + kWaitLimit;
    while (!EndsWith(got, tail)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        // Waits for the next byte, then takes what is there with it.
        const std::vector<std::uint8_t> next = pty.read(1, left);
        if (next.empty()) {
            break;
        }
        got.insert(got.end(), next.begin(), next.end());
        const std::vector<std::uint8_t> rest = pty.read(SIZE_MAX, std::chrono::milliseconds(0));
        got.insert(got.end(), rest.begin(), rest.end());
    }
    return got;
}

std::string StatusName(Status status) {
    switch (status) {
    case Status::Done:
        return "Done";
    case Status::NotNow:
        return "NotNow";
    case Status::Lost:
        return "Lost";
    case Status::Failed:
        return "Failed";
    }
    return "?";
}

// --- Opening ------------------------------------------------------------------------------

struct OpenRow {
    std::string name;
    // Returns the path to open, given a fresh pseudo-terminal's slave (and a stream the row may
    // hold it with first).
    std::function<std::string(const std::string& slave, std::unique_ptr<ByteStream>& first)> where;
    transport::LineFormat format;
    OpenFailure failure;
    std::string text; // "%" stands for the path
};

void PrintTo(const OpenRow& row, std::ostream* os) {
    *os << row.name;
}

class StreamOpen : public ::testing::TestWithParam<OpenRow> {};

TEST_P(StreamOpen, RefusesWithTheKindAndTheSystemsReason) {
    const OpenRow& row = GetParam();
    Pty pty;
    std::unique_ptr<ByteStream> first;
    const std::string path = row.where(pty.slavePath(), first);
    const std::unique_ptr<ByteStream> stream = OpenStream(path, row.format);
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(stream->isOpen());
    EXPECT_EQ(stream->fd(), -1);
    EXPECT_EQ(stream->openFailure(), row.failure);
    std::string text = row.text;
    text.replace(text.find('%'), 1, path);
    EXPECT_EQ(stream->openError(), text);
    if (first) {
        // The refused open took nothing from the holder.
        EXPECT_TRUE(first->isOpen());
        EXPECT_EQ(first->write(std::vector<std::uint8_t>{0x42}).status, Status::Done);
        EXPECT_EQ(pty.read(1, kWaitLimit), std::vector<std::uint8_t>{0x42});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tty, StreamOpen,
    ::testing::Values(OpenRow{"Missing",
                              [](const std::string&, auto&) {
                                  return std::string("/dev/qv-no-such-tty");
                              },
                              {},
                              OpenFailure::CannotOpen,
                              "cannot open %: No such file or directory"},
                      OpenRow{"NoLine",
                              [](const std::string&, auto&) { return std::string("/dev/null"); },
                              {},
                              OpenFailure::NotALine,
                              "% is not a serial device: Inappropriate ioctl for device"},
                      OpenRow{"HeldByAnotherStream",
                              [](const std::string& slave, auto& first) {
                                  first = OpenStream(slave, {});
                                  EXPECT_TRUE(first->isOpen()) << first->openError();
                                  return slave;
                              },
                              {},
                              OpenFailure::InUse,
                              "% is in use by another program"},
                      OpenRow{"RateTheLineCannotCarry",
                              [](const std::string& slave, auto&) { return slave; },
                              {1234},
                              OpenFailure::CannotSetUp,
                              "cannot set up %: Invalid argument"}),
    [](const auto& info) { return info.param.name; });

// --- Rate and framing ---------------------------------------------------------------------

struct FormatRow {
    std::string name;
    transport::LineFormat set;
    Status status;
    int error;
};

void PrintTo(const FormatRow& row, std::ostream* os) {
    *os << row.name;
}

class StreamFormat : public ::testing::TestWithParam<FormatRow> {};

TEST_P(StreamFormat, SetsTheLineAndReadsItBack) {
    const FormatRow& row = GetParam();
    Pty pty;
    const transport::LineFormat opened{4800, 8, transport::Parity::None, 1};
    const std::unique_ptr<ByteStream> stream = OpenStream(pty.slavePath(), opened);
    ASSERT_TRUE(stream->isOpen()) << stream->openError();
    const Result result = stream->setFormat(row.set);
    EXPECT_EQ(StatusName(result.status), StatusName(row.status));
    EXPECT_EQ(result.error, row.error);
    // A refused format leaves the line as it was. A pseudo-terminal always carries eight bits
    // without parity, so that of the framing only the stop bits show.
    const transport::LineFormat want = row.status == Status::Done ? row.set : opened;
    const std::optional<transport::LineFormat> now = stream->format();
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->baud, want.baud);
    EXPECT_EQ(now->stopBits, want.stopBits);
}

INSTANTIATE_TEST_SUITE_P(
    Tty, StreamFormat,
    ::testing::Values(
        FormatRow{"Sensor9600", {9600}, Status::Done, 0},
        FormatRow{"Sensor2400", {2400}, Status::Done, 0},
        FormatRow{"Sensor19200", {19200}, Status::Done, 0},
        FormatRow{"TwoStopBits", {38400, 8, transport::Parity::None, 2}, Status::Done, 0},
        FormatRow{"Fast", {115200}, Status::Done, 0},
        FormatRow{"RateTheLineCannotCarry", {1234}, Status::Failed, EINVAL},
        FormatRow{"NineDataBits", {9600, 9}, Status::Failed, EINVAL},
        FormatRow{"ThreeStopBits", {9600, 8, transport::Parity::None, 3}, Status::Failed, EINVAL}),
    [](const auto& info) { return info.param.name; });

// --- Carrying bytes -----------------------------------------------------------------------

class StreamOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        stream = OpenStream(pty.slavePath(), {9600});
        ASSERT_TRUE(stream->isOpen()) << stream->openError();
    }

    Pty pty;
    std::unique_ptr<ByteStream> stream;
};

TEST_F(StreamOnPty, CarriesBytesBothWays) {
    const std::vector<std::uint8_t> request{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
    const Result written = stream->write(request);
    EXPECT_EQ(StatusName(written.status), "Done");
    EXPECT_EQ(written.bytes, request.size());
    EXPECT_EQ(StatusName(stream->drain().status), "Done");
    EXPECT_EQ(pty.read(request.size(), kWaitLimit), request);

    std::uint8_t buf[4];
    EXPECT_EQ(StatusName(stream->read(buf).status), "NotNow"); // a quiet line
    const std::vector<std::uint8_t> reply{0x01, 0x03, 0x02, 0x00, 0x2A, 0x38, 0x5B};
    ASSERT_TRUE(pty.write(reply));
    ASSERT_NE(WaitOn(*stream, POLLIN) & POLLIN, 0);
    std::vector<std::uint8_t> got;
    // One read takes at most the buffer; the rest waits for the next.
    while (got.size() < reply.size()) {
        const Result r = stream->read(buf);
        if (r.status == Status::NotNow && (WaitOn(*stream, POLLIN) & POLLIN) != 0) {
            continue;
        }
        ASSERT_EQ(StatusName(r.status), "Done");
        ASSERT_LE(r.bytes, sizeof buf);
        got.insert(got.end(), buf, buf + r.bytes);
    }
    EXPECT_EQ(got, reply);
    EXPECT_EQ(StatusName(stream->read(buf).status), "NotNow");
}

TEST_F(StreamOnPty, SaysNoRoomWhenNobodyReadsTheLine) {
    const std::vector<std::uint8_t> chunk(4096, 0x55);
    std::size_t taken = 0;
    Result last;
    // The far end never reads: the queues fill within a bounded number of writes.
    for (int i = 0; i < 1024 && (last = stream->write(chunk)).status == Status::Done; ++i) {
        taken += last.bytes;
    }
    EXPECT_EQ(StatusName(last.status), "NotNow");
    EXPECT_EQ(last.bytes, 0U);
    EXPECT_GT(taken, 0U);
}

TEST_F(StreamOnPty, DiscardsWhatCameBeforeAndKeepsWhatComesAfter) {
    ASSERT_TRUE(pty.write(std::vector<std::uint8_t>{0xAA, 0xBB, 0xCC}));
    ASSERT_NE(WaitOn(*stream, POLLIN) & POLLIN, 0);
    EXPECT_EQ(StatusName(stream->discardInput().status), "Done");
    std::uint8_t buf[8];
    EXPECT_EQ(StatusName(stream->read(buf).status), "NotNow");

    ASSERT_TRUE(pty.write(std::vector<std::uint8_t>{0x11}));
    ASSERT_NE(WaitOn(*stream, POLLIN) & POLLIN, 0);
    const Result r = stream->read(buf);
    ASSERT_EQ(StatusName(r.status), "Done");
    EXPECT_EQ(r.bytes, 1U);
    EXPECT_EQ(buf[0], 0x11);
}

// The far end does not read: the line takes until its queues are full, a little of it already
// with the far end (where nothing can take it back), the most in the driver's queue. Discarding
// throws the driver's part away: the far end gets less than the line took, then what comes next.
TEST_F(StreamOnPty, DiscardsWhatWasWrittenAndHasNotLeft) {
    std::vector<std::uint8_t> stale(4096);
    for (std::size_t i = 0; i < stale.size(); ++i) {
        stale[i] = static_cast<std::uint8_t>(i * 7 % 251);
    }
    std::size_t taken = 0;
    Result last;
    for (int i = 0; i < 1024 && (last = stream->write(stale)).status == Status::Done; ++i) {
        taken += last.bytes;
    }
    ASSERT_EQ(StatusName(last.status), "NotNow");
    EXPECT_EQ(StatusName(stream->discardOutput().status), "Done");

    const std::vector<std::uint8_t> fresh{0x11, 0x22, 0x33};
    ASSERT_EQ(StatusName(stream->write(fresh).status), "Done");
    const std::vector<std::uint8_t> got = ReadUntilItEndsWith(pty, fresh);
    ASSERT_TRUE(EndsWith(got, fresh)) << got.size() << " bytes came";
    EXPECT_LT(got.size(), taken + fresh.size());
}

// The bytes that come while the wake count is not reached wake no waiter, yet wait to be read,
// and a read takes them; the byte that reaches the count wakes the waiter.
TEST_F(StreamOnPty, HoldsBytesBackFromAWaiterUntilTheWakeCount) {
    ASSERT_TRUE(stream->setWakeCount(3));
    ASSERT_TRUE(pty.write(std::vector<std::uint8_t>{0x01, 0x02}));
    // The bytes reach the line's input queue a moment after the far end wrote them, and nothing
    // wakes on it: it is looked at again until it has them, at most kWaitLimit.
    ASSERT_TRUE(WaitUntil([&] { return stream->pendingInput() == 2; }));
    pollfd held{stream->fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&held, 1, 0), 0) << "two bytes woke a waiter for three";

    ASSERT_TRUE(pty.write(std::vector<std::uint8_t>{0x03}));
    ASSERT_NE(WaitOn(*stream, POLLIN) & POLLIN, 0);
    std::uint8_t buf[8];
    const Result r = stream->read(buf);
    ASSERT_EQ(StatusName(r.status), "Done");
    EXPECT_EQ(r.bytes, 3U);
    EXPECT_EQ(stream->pendingInput(), 0);
}

// --- A lost line --------------------------------------------------------------------------

struct LostRow {
    std::string name;
    std::function<Result(ByteStream&)> operation;
};

void PrintTo(const LostRow& row, std::ostream* os) {
    *os << row.name;
}

class StreamLost : public ::testing::TestWithParam<LostRow> {};

// Whatever a program does next on a line whose far end went away, it hears Lost, never
// "nothing yet" (which would have it wait, or spin, for ever).
TEST_P(StreamLost, IsToldApartFromAQuietLine) {
    Pty pty;
    const std::unique_ptr<ByteStream> stream = OpenStream(pty.slavePath(), {});
    ASSERT_TRUE(stream->isOpen()) << stream->openError();
    pollfd quiet{stream->fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&quiet, 1, 0), 0);
    EXPECT_FALSE(stream->isLost(quiet.revents));

    pty.releaseSlave();
    pty.closeMaster();
    const short revents = WaitOn(*stream, POLLIN);
    EXPECT_TRUE(stream->isLost(revents)) << revents;
    const Result result = GetParam().operation(*stream);
    EXPECT_EQ(StatusName(result.status), "Lost") << result.error;
    EXPECT_EQ(stream->lostText(), "the device " + pty.slavePath() + " went away");
    EXPECT_EQ(StatusName(stream->close().status), "Done");
}

INSTANTIATE_TEST_SUITE_P(
    Tty, StreamLost,
    ::testing::Values(
        LostRow{"Read",
                [](ByteStream& s) {
                    std::uint8_t buf[8];
                    return s.read(buf);
                }},
        LostRow{"Write", [](ByteStream& s) { return s.write(std::vector<std::uint8_t>{0x01}); }},
        LostRow{"SetFormat", [](ByteStream& s) { return s.setFormat({19200}); }},
        LostRow{"Drain", [](ByteStream& s) { return s.drain(); }},
        LostRow{"Discard", [](ByteStream& s) { return s.discardInput(); }},
        LostRow{"DiscardOutput", [](ByteStream& s) { return s.discardOutput(); }}),
    [](const auto& info) { return info.param.name; });

// --- Closing ------------------------------------------------------------------------------

TEST_F(StreamOnPty, CloseGivesTheLineBack) {
    const std::unique_ptr<ByteStream> second = OpenStream(pty.slavePath(), {});
    EXPECT_EQ(second->openFailure(), OpenFailure::InUse);

    EXPECT_EQ(StatusName(stream->close().status), "Done");
    EXPECT_FALSE(stream->isOpen());
    EXPECT_EQ(stream->fd(), -1);
    EXPECT_EQ(StatusName(stream->close().status), "Done"); // nothing left to close

    EXPECT_TRUE(second->open(pty.slavePath(), {})) << second->openError();
    EXPECT_EQ(second->openFailure(), OpenFailure::None);
    EXPECT_EQ(second->where(), pty.slavePath());
}

TEST_F(StreamOnPty, CloseSaysTheSystemsRefusal) {
    // The descriptor closed behind the stream's back: the system refuses the close, and the
    // stream says so instead of taking it for done.
    ASSERT_EQ(::close(stream->fd()), 0);
    const Result closed = stream->close();
    EXPECT_EQ(StatusName(closed.status), "Failed");
    EXPECT_EQ(closed.error, EBADF);
    EXPECT_FALSE(stream->isOpen());
}

} // namespace
} // namespace qv::test

namespace qv {
namespace {

// Writing a frame whole, over a real pseudo-terminal: every byte when the far end reads, what
// fitted when it stops reading until the deadline, and a line that went away told as such.
TEST(WriteAll, WritesEverySliceOrSaysWhyNot) {
    using namespace std::chrono_literals;
    test::Pty pty;
    const std::unique_ptr<transport::ByteStream> stream =
        transport::OpenStream(pty.slavePath(), {});
    ASSERT_TRUE(stream->isOpen()) << stream->openError();

    const std::vector<std::uint8_t> frame{2, 3, 0, 0, 0, 1, 0x84, 0x39};
    const transport::WriteOutcome whole =
        transport::WriteAll(*stream, frame, std::chrono::steady_clock::now() + 1s);
    EXPECT_EQ(whole.end, transport::WriteOutcome::End::Done);
    EXPECT_EQ(whole.written, frame.size());
    EXPECT_EQ(pty.read(frame.size(), 2s), frame);

    // A far end that reads nothing: the line takes what its buffers hold, then the deadline.
    const std::vector<std::uint8_t> flood(1 << 20, 0x55);
    const transport::WriteOutcome stuck =
        transport::WriteAll(*stream, flood, std::chrono::steady_clock::now() + 200ms);
    EXPECT_EQ(stuck.end, transport::WriteOutcome::End::TimedOut);
    EXPECT_GT(stuck.written, 0U);
    EXPECT_LT(stuck.written, flood.size());

    pty.releaseSlave();
    pty.closeMaster();
    const transport::WriteOutcome gone =
        transport::WriteAll(*stream, frame, std::chrono::steady_clock::now() + 1s);
    EXPECT_NE(gone.end, transport::WriteOutcome::End::Done);
    EXPECT_NE(gone.end, transport::WriteOutcome::End::TimedOut);
}

TEST(WriteAll, TimeLeftIsNeverBelowZero) {
    const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    const timespec none = transport::TimeLeft(past);
    EXPECT_EQ(none.tv_sec, 0);
    EXPECT_EQ(none.tv_nsec, 0);
    EXPECT_EQ(transport::MillisecondsLeft(past), 0);
    // A part of a millisecond is a millisecond: a wait, not a busy loop.
    EXPECT_GE(transport::MillisecondsLeft(std::chrono::steady_clock::now() +
                                          std::chrono::microseconds(300)),
              1);
}

} // namespace
} // namespace qv
