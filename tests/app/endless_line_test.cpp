// The window on a server that never stops sending (a wrong port, a chargen-like service, a
// server streaming its line): the window's event loop keeps turning, a 10 ms timer ticking
// without a long gap, and what the window holds stays bounded while its poll cycle runs, over
// raw TCP and over RFC 2217. The server sends as fast as the window takes the bytes, so that
// the line is never found empty.

#include "endless_server.h"
#include "window_fixture.h"

#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define QV_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_TEST_ASAN 1
#endif
#endif

#ifdef QV_TEST_ASAN
// The sanitizer's own count of the bytes its allocator has handed out and not taken back.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace qv::test {
namespace {

// What this process holds now, in kB: its VmData; under the address sanitizer, whose shadow is
// all in VmData and whose quarantine keeps freed blocks mapped for a while, the bytes its
// allocator has handed out and not taken back.
long HeldKb() {
#ifdef QV_TEST_ASAN
    return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmData:")) {
            return std::stol(line.substr(7)); // "VmData:   51234 kB"
        }
    }
    return -1;
#endif
}

// The timer that stands for the window's painting and its own timers, and how long it is
// watched: at the least a quarter of its ticks must come, and none may wait past a quarter of a
// second. A window that reads a line until it is empty stops for 0.4 s to a minute here, with a
// handful of ticks; a window that turns between slices ticks at the timer's own pace, and the
// bounds leave room for a loaded machine of two cores (another test beside this one, and this
// test's own server, take their share of them).
constexpr std::chrono::milliseconds kTick{10};
constexpr std::chrono::milliseconds kWatched{1000};
constexpr int kLeastTicks = 25; // a quarter of 1000 ms / 10 ms
constexpr std::chrono::milliseconds kLongestGap{250};
// The poll cycle's period, as the user types it: its shortest.
const QString kCyclePeriod = QStringLiteral("50");
// An open of the server agrees at once; this bounds it on a loaded machine.
constexpr std::chrono::milliseconds kOpenBound{10000};

// What the ticking timer saw.
struct Ticking {
    int ticks = 0;
    std::chrono::milliseconds longestGap{0};
    long peakKb = 0;
};

// Runs the event loop for kWatched with a kTick timer, noting its ticks, the longest gap between
// two of them and the most this process held at any tick.
Ticking WatchTicks() {
    using Clock = std::chrono::steady_clock;
    Ticking seen;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(kTick);
    Clock::time_point last = Clock::now();
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        seen.longestGap = std::max(
            seen.longestGap, std::chrono::duration_cast<std::chrono::milliseconds>(now - last));
        last = now;
        ++seen.ticks;
        seen.peakKb = std::max(seen.peakKb, HeldKb());
    });
    QEventLoop watch;
    QTimer::singleShot(kWatched, &watch, &QEventLoop::quit);
    ticker.start();
    last = Clock::now();
    watch.exec();
    ticker.stop();
    return seen;
}

// The memory bound every program of the tool is held to: 100 MB.
constexpr long kMemoryBoundKb = 100 * 1024;

struct EndlessCase {
    const char* name;
    EndlessServer::Kind kind;
};

void PrintTo(const EndlessCase& row, std::ostream* out) {
    *out << row.name;
}

class EndlessLineTest : public ::testing::TestWithParam<EndlessCase> {};

TEST_P(EndlessLineTest, EventLoopTicksAndMemoryStaysBoundedWhileTheCyclePolls) {
    EndlessServer server(GetParam().kind);
    ASSERT_TRUE(server.ok());
    std::vector<Message> messages;
    frmMain window(MapOnly({{1, server.where()}}), nullptr,
                   [&messages](const Message& m) { messages.push_back(m); });
    QSignalSpy ended(&window.serialLink(), &SerialLink::openEnded);
    window.show();
    ASSERT_TRUE(PumpUntil([&] { return ended.count() > 0; }, kOpenBound));
    ASSERT_TRUE(window.serialLink().PortOpen()) << window.serialLink().errorString().toStdString();
    const FrmMainUi& ui = window.controls();

    const long before = HeldKb();
    ui.txtTimerSet->setText(kCyclePeriod);
    ui.cmdOneM->click();
    ASSERT_TRUE(ui.Timer2->isActive());
    const Ticking seen = WatchTicks();
    ui.cmdStopOnce->click();

    EXPECT_GE(seen.ticks, kLeastTicks);
    EXPECT_LE(seen.longestGap.count(), kLongestGap.count());
    EXPECT_LT(seen.peakKb - before, kMemoryBoundKb)
        << "held " << before << " kB before the cycle, " << seen.peakKb << " kB at most in it";
    // The stream reached the window's receive handler, and the cycle went on polling.
    EXPECT_GT(window.recvCount(), 1);
    EXPECT_GT(ui.lblCounter->text().toInt(), 1);
    EXPECT_TRUE(window.serialLink().PortOpen());
    EXPECT_TRUE(messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Servers, EndlessLineTest,
                         ::testing::Values(EndlessCase{"RawTcp", EndlessServer::Kind::Raw},
                                           EndlessCase{"Rfc2217", EndlessServer::Kind::Telnet}),
                         [](const ::testing::TestParamInfo<EndlessCase>& info) {
                             return info.param.name;
                         });

} // namespace
} // namespace qv::test
