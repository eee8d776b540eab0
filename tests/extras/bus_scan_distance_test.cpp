// The window's bus scan over serial servers at a distance: a relay of the test's own holds every
// byte for a one-way latency (with jitter, order kept) in front of the simulator's listener. The
// scan gives each reply the line's own allowance, as measured, and finds every sensor of a bus
// spread over several rates, once, at its own rate; over raw TCP, whose first replies come after
// their wait, it tells them apart and asks their addresses again.

#include "bus_scan_window.h"
#include "delay_relay.h"
#include "extras_fixture.h"
#include "link_stats_window.h"
#include "round_trip.h"
#include "serial_link.h"
#include "service_extras.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>

namespace qv {

// The bus scan's own tests print a sensor found.
void PrintTo(const FoundSensor& s, std::ostream* os);

namespace test {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kScanBound{120000};

// 1 at 2400, 2 at 9600, 3 at 4800 baud.
const std::vector<std::string> kSpreadBus = {"--address", "2",
                                             "--sensor",  "1:baud=2400,wind=11,info=SENSOR-01AA",
                                             "--sensor",  "2:wind=22,info=SENSOR-02BB",
                                             "--sensor",  "3:baud=4800,wind=33,info=SENSOR-03CC"};

struct DistanceCase {
    const char* name;
    const char* listen;
    std::chrono::milliseconds roundTrip;
    double jitter;
    std::vector<int> rates;
    int last;
    std::vector<FoundSensor> found; // in the order found: rate by rate
};

void PrintTo(const DistanceCase& row, std::ostream* out) {
    *out << row.name;
}

class BusScanAtADistance : public ::testing::TestWithParam<DistanceCase> {
protected:
    void TearDown() override {
        extras.reset();
        window.reset();
        relay.reset();
        sim.reset();
    }

    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<DelayRelay> relay;
    std::unique_ptr<frmMain> window;
    std::unique_ptr<ServiceExtras> extras;
    std::vector<Message> messages;
};

TEST_P(BusScanAtADistance, FindsEverySensorOnceAtItsOwnRate) {
    const DistanceCase& row = GetParam();
    std::vector<std::string> simArgs = kSpreadBus;
    simArgs.insert(simArgs.begin(), {"--listen", row.listen});
    sim = std::make_unique<SimProcess>(simArgs);
    const std::string direct = sim->devicePath();
    const std::size_t cut = direct.find("://") + 3;
    DelayRelay::Profile profile;
    profile.oneWay = std::chrono::duration_cast<std::chrono::microseconds>(row.roundTrip) / 2;
    profile.jitter = row.jitter;
    profile.seed = 29;
    relay = std::make_unique<DelayRelay>(direct.substr(cut), profile);
    window = std::make_unique<frmMain>(OnlyCom1(direct.substr(0, cut) + relay->hostPort()), nullptr,
                                       [this](const Message& m) { messages.push_back(m); });
    QSignalSpy opened(&window->serialLink(), &SerialLink::openEnded);
    ASSERT_TRUE(PumpUntil([&] { return opened.count() > 0; }, kScanBound));
    ASSERT_TRUE(window->serialLink().PortOpen())
        << window->serialLink().errorString().toStdString();
    extras = std::make_unique<ServiceExtras>(*window,
                                             [this](const Message& m) { messages.push_back(m); });
    extras->busScanAction()->trigger();
    BusScanWindow& scan = extras->busScanWindow();
    // No allowance of the test's: the line's own, as measured.
    scan.setAllowance(0ms);
    scan.firstAddress()->setValue(1);
    scan.lastAddress()->setValue(row.last);
    for (std::size_t i = 0; i < BusScanWindow::kRates.size(); ++i) {
        scan.rateBox(i)->setChecked(std::find(row.rates.begin(), row.rates.end(),
                                              BusScanWindow::kRates[i]) != row.rates.end());
    }
    QSignalSpy finished(&scan.scanner(), &BusScanner::finished);
    scan.scanButton()->click();
    ASSERT_TRUE(scan.scanner().running());
    ASSERT_TRUE(PumpUntil([&] { return finished.count() > 0; }, kScanBound));
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    EXPECT_EQ(scan.scanner().found(), row.found);
    EXPECT_EQ(scan.scanner().garbledReplies(), 0);
    EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
    // What the scan measured stays with the line for the window's statistics.
    const transport::RoundTrip* timing = window->serialLink().roundTrip();
    ASSERT_NE(timing, nullptr);
    ASSERT_TRUE(timing->smoothed().has_value());
    if (row.roundTrip >= 200ms) {
        EXPECT_GE(*timing->smoothed(), row.roundTrip / 2);
    }
    // The link statistics show them.
    LinkStatsWindow& stats = extras->statisticsWindow();
    stats.refresh();
    EXPECT_EQ(stats.field(LinkStatsWindow::Field::ReplyAllowance)->text(),
              QString::number(timing->allowance().count()));
    const QString roundTrip = stats.field(LinkStatsWindow::Field::NetworkRoundTrip)->text();
    EXPECT_TRUE(roundTrip.startsWith(
        QString::number(static_cast<double>(timing->smoothed()->count()) / 1000.0, 'f', 1)))
        << roundTrip.toStdString();
    EXPECT_TRUE(roundTrip.contains(QStringLiteral("±"))) << roundTrip.toStdString();
}

const FoundSensor kOne{1, 2400, 11, "SENSOR-01AA", std::nullopt};
const FoundSensor kTwo{2, 9600, 22, "SENSOR-02BB", std::nullopt};
const FoundSensor kThree{3, 4800, 33, "SENSOR-03CC", std::nullopt};

INSTANTIATE_TEST_SUITE_P(
    Relay, BusScanAtADistance,
    ::testing::Values(
        DistanceCase{"Rfc2217Loopback",
                     "rfc2217://127.0.0.1:0",
                     0ms,
                     0,
                     {2400, 4800, 9600},
                     3,
                     {kOne, kThree, kTwo}},
        DistanceCase{"Rfc2217Cellular200Jitter",
                     "rfc2217://127.0.0.1:0",
                     200ms,
                     0.25,
                     {2400, 4800, 9600},
                     3,
                     {kOne, kThree, kTwo}},
        DistanceCase{"Rfc2217Cellular600",
                     "rfc2217://127.0.0.1:0",
                     600ms,
                     0,
                     {2400, 4800, 9600},
                     3,
                     {kOne, kThree, kTwo}},
        // Over raw TCP the line is the server's 9600: sensor 2 alone is there.
        DistanceCase{"RawCellular200Jitter", "tcp://127.0.0.1:0", 200ms, 0.25, {9600}, 4, {kTwo}}),
    [](const ::testing::TestParamInfo<DistanceCase>& info) { return info.param.name; });

} // namespace
} // namespace test
} // namespace qv
