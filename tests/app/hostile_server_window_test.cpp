// The window against servers that misbehave on purpose (hostile_server.h): its poll cycle on a
// line that never stops sending, over raw TCP and over RFC 2217 (line data, a storm of
// notifications, doubled 0xFF), and its start-up with a port on a name whose first addresses
// blackhole. The event loop never stops: a 10 ms timer keeps ticking, with no gap longer than a
// few frames, and the window's own memory stays below 100 MB; the window appears before the open
// of a server completes.

#include "hostile_server.h"
#include "window_fixture.h"

#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <thread>
#include <unistd.h>

namespace qv::test {
namespace {

// How long the event loop is watched under the attack.
constexpr std::chrono::milliseconds kWatchFor{2000};
// The period of the timer that tells the event loop runs.
constexpr int kTickMs = 10;
// The longest the event loop may go without turning: frames of 16 ms, with room for a machine of
// two cores shared with the server's flood and the sanitizers, against the seconds a loop that
// reads until the line is empty stops for.
constexpr std::chrono::milliseconds kLongestGap{500};
// The fewest ticks the watch must see: a tenth of the 200 the timer would give an idle loop.
constexpr int kFewestTicks = 20;
// How long an open through the hostile server may take before the test gives up on it: more than
// the whole open's bound (transport::kOpenBound).
constexpr std::chrono::milliseconds kOpenWait{10000};
// A window whose event loop has stopped for good is freed by ending the server (the read that
// holds it then meets the end of the connection), so that the test reports instead of hanging.
constexpr std::chrono::milliseconds kWatchdog{15000};

// Ticks of a 10 ms timer while the event loop runs, and the longest time between two.
class TickWatch {
public:
    explicit TickWatch(std::function<void()> onTick = {}) : onTick_(std::move(onTick)) {
        timer_.setInterval(kTickMs);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = std::chrono::steady_clock::now();
            longest_ = std::max(longest_,
                                std::chrono::duration_cast<std::chrono::milliseconds>(now - last_));
            last_ = now;
            ++ticks_;
            if (onTick_) {
                onTick_();
            }
        });
    }
    void start() {
        last_ = std::chrono::steady_clock::now();
        timer_.start();
    }
    void stop() {
        timer_.stop();
        // The time since the last tick counts too: a loop stuck at the end is a gap as well.
        longest_ = std::max(longest_, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - last_));
    }
    int ticks() const { return ticks_; }
    std::chrono::milliseconds longestGap() const { return longest_; }

private:
    QTimer timer_;
    std::function<void()> onTick_;
    std::chrono::steady_clock::time_point last_;
    std::chrono::milliseconds longest_{0};
    int ticks_ = 0;
};

// Stops the server if the test has not finished within its bound.
class Watchdog {
public:
    explicit Watchdog(HostileServer& server)
        : thread_([this, &server] {
              std::unique_lock lock(mutex_);
              if (!done_.wait_for(lock, kWatchdog, [this] { return finished_; })) {
                  fired_ = true;
                  server.stop();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }
    bool fired() const { return fired_; }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::atomic<bool> fired_ = false;
    std::thread thread_;
};

struct StreamRow {
    const char* name;
    Attack attack;
};

void PrintTo(const StreamRow& row, std::ostream* out) {
    *out << row.name;
}

class HostileWindowTest : public ::testing::TestWithParam<StreamRow> {
protected:
    void TearDown() override { window.reset(); }

    std::vector<Message> messages;
    std::unique_ptr<frmMain> window;
};

TEST_P(HostileWindowTest, PollCycleOnAnEndlessLineKeepsTheEventLoopTurning) {
    HostileServer server(GetParam().attack);
    ASSERT_TRUE(server.ok()) << server.why();
    Watchdog watchdog(server);
    const long before = OwnMemoryKb();
    long peak = before;

    window = std::make_unique<frmMain>(MapOnly({{1, server.url()}}), nullptr,
                                       [this](const Message& m) { messages.push_back(m); });
    window->show();
    ASSERT_TRUE(PumpUntil([&] { return window->serialLink().PortOpen(); }, kOpenWait))
        << window->serialLink().errorString().toStdString();
    const FrmMainUi& ui = window->controls();
    ui.txtTimerSet->setText("50");
    ui.cmdOneM->click();

    TickWatch watch([&] { peak = std::max(peak, OwnMemoryKb()); });
    watch.start();
    const auto until = std::chrono::steady_clock::now() + kWatchFor;
    PumpUntil([&] { return std::chrono::steady_clock::now() >= until; }, kWatchFor + kWatchFor);
    watch.stop();
    EXPECT_FALSE(watchdog.fired()) << "the event loop stopped until the server was ended";

    EXPECT_LE(watch.longestGap(), kLongestGap)
        << watch.ticks() << " ticks in " << kWatchFor.count() << " ms";
    EXPECT_GE(watch.ticks(), kFewestTicks)
        << "the 10 ms timer ticked " << watch.ticks() << " times in " << kWatchFor.count() << " ms";
    EXPECT_LT(peak - before, kMemoryBoundKb) << "the window grew by " << peak - before << " kB";
    // The cycle went on polling through the attack.
    EXPECT_GE(ui.lblCounter->text().toInt(), 2) << ui.lblCounter->text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Attacks, HostileWindowTest,
                         ::testing::Values(StreamRow{"RawTcpStream", Attack::Stream},
                                           StreamRow{"Rfc2217Stream", Attack::TelnetStream},
                                           StreamRow{"Rfc2217NotifyStorm", Attack::NotifyStorm},
                                           StreamRow{"Rfc2217DoubledFf", Attack::DoubledFf}),
                         [](const ::testing::TestParamInfo<StreamRow>& info) {
                             return std::string(info.param.name);
                         });

// The URL the window of the start-up test opens, given by the test that runs it in a mount
// namespace of its own.
constexpr const char* kStartUpUrl = "QV_HOSTILE_WINDOW_URL";

// Run only by the test below, inside the namespace where the name resolves to the blackholes
// first: the window, with its COM1 on that name, appears before the open completes, and its
// event loop turns while the open waits on the blackholes.
TEST(HostileWindowStartUp, DISABLED_AppearsBeforeTheOpenOfABlackholedNameCompletes) {
    const char* url = std::getenv(kStartUpUrl);
    ASSERT_NE(url, nullptr) << "run by HostileWindowStartUp.AppearsBeforeItsOpenCompletes";
    const auto start = std::chrono::steady_clock::now();
    frmMain window(MapOnly({{1, url}}), nullptr, [](const Message&) {});
    QSignalSpy ended(&window.serialLink(), &SerialLink::openEnded);
    window.show();
    const auto shown = std::chrono::steady_clock::now() - start;
    EXPECT_LE(shown, std::chrono::seconds(1))
        << "the window appeared after "
        << std::chrono::duration_cast<std::chrono::milliseconds>(shown).count() << " ms";
    EXPECT_EQ(ended.count(), 0) << "the open had ended before the window appeared";
    EXPECT_FALSE(window.serialLink().PortOpen()) << "opened before the window appeared";

    TickWatch watch;
    watch.start();
    EXPECT_TRUE(PumpUntil([&] { return ended.count() > 0; }, kOpenWait));
    watch.stop();
    EXPECT_LE(watch.longestGap(), kLongestGap) << "while the open waited";
    // The blackholes dropped the attempts at them; the server behind the last address took it.
    EXPECT_TRUE(window.serialLink().PortOpen()) << window.serialLink().errorString().toStdString();
}

// The window's start-up above, run as a child in a mount namespace of its own where the name
// resolves to the blackholes first; this process keeps the system's files.
TEST(HostileWindowStartUp, AppearsBeforeItsOpenCompletes) {
    HostileNames names;
    if (!names.usable()) {
        GTEST_SKIP() << names.why();
    }
    HostileSetup setup;
    setup.attacks = {Attack::Sensor};
    setup.address = HostileNames::kBlackholedServer;
    setup.blackholes = HostileNames::BlackholeAddresses();
    HostileServer server(setup);
    ASSERT_TRUE(server.ok()) << server.why();
    std::vector<std::string> expected = HostileNames::BlackholeAddresses();
    expected.push_back(HostileNames::kBlackholedServer);
    ASSERT_EQ(names.resolve(HostileNames::kBlackholed), expected);

    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    WatchedChild window(
        names.wrap({"env", std::string(kStartUpUrl) + "=" + server.url(HostileNames::kBlackholed),
                    self, "--gtest_also_run_disabled_tests",
                    "--gtest_filter=HostileWindowStartUp.DISABLED_"
                    "AppearsBeforeTheOpenOfABlackholedNameCompletes"}));
    const WatchedEnd end = window.finish(kOpenWait + kWatchdog);
    ASSERT_TRUE(end.ended) << "the window's test did not end:\n" << end.out.substr(0, 4000);
    EXPECT_TRUE(end.exited && end.status == 0 &&
                end.out.find("[  PASSED  ] 1 test") != std::string::npos)
        << end.out.substr(0, 4000) << end.err.substr(0, 2000);
}

} // namespace
} // namespace qv::test
