// The bus scan over a serial server, the simulated bus served by the simulator's own listener:
// over raw TCP the server's line keeps its own rate, so a scan at several rates is refused before
// a byte is sent, and a scan at one rate finds the sensors; over RFC 2217 the scan sets each
// rate it probes at, as on a serial device.

#include "bus_scan_window.h"
#include "extras_fixture.h"
#include "serial_link.h"
#include "service_extras.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>

namespace qv {

// The bus scan's own tests print a sensor found.
void PrintTo(const FoundSensor& s, std::ostream* os);

namespace test {
namespace {

// As the bus scan's own tests give it: a bound for each reply on a loaded machine, not a wait.
constexpr std::chrono::milliseconds kTestAllowance{2000};
constexpr std::chrono::milliseconds kScanBound{60000};

const QString kRateFixed = QStringLiteral(
    "经 tcp:// 连接时无法切换远端波特率：请只选一个波特率，或使用 rfc2217://，或在串口服务器上设置"
    "波特率。");

const std::vector<std::string> kBus = {"--address", "2,3",
                                       "--sensor",  "2:wind=21,info=SENSOR-02AB",
                                       "--sensor",  "3:baud=4800,wind=33,info=SENSOR-03CD"};

// The frames the simulator (with -v) says reached it, each as "rx 02 03 ..." or
// "discarded ...", in order.
std::vector<std::string> FramesHeard(const std::string& log) {
    std::vector<std::string> heard;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string stamp;
        std::string word;
        words >> stamp >> word;
        if (word == "rx" || word == "discarded") {
            std::string rest;
            std::getline(words, rest);
            heard.push_back(word + rest);
        }
    }
    return heard;
}

class BusScanServerTest : public ::testing::Test {
protected:
    void start(const std::string& listen, std::vector<std::string> simArgs) {
        simArgs.insert(simArgs.begin(), {"-v", "--listen", listen});
        sim = std::make_unique<SimProcess>(std::move(simArgs));
        window = std::make_unique<frmMain>(OnlyCom1(sim->devicePath()), nullptr,
                                           [this](const Message& m) { messages.push_back(m); });
        // The start-up opens a line on a server once the event loop runs, after the window is
        // shown.
        QSignalSpy ended(&window->serialLink(), &SerialLink::openEnded);
        ASSERT_TRUE(PumpUntil([&] { return ended.count() > 0; }, kScanBound));
        ASSERT_TRUE(window->serialLink().PortOpen())
            << window->serialLink().errorString().toStdString();
        extras = std::make_unique<ServiceExtras>(
            *window, [this](const Message& m) { messages.push_back(m); });
        extras->busScanAction()->trigger();
        scan().setAllowance(kTestAllowance);
    }

    void TearDown() override {
        extras.reset();
        window.reset();
        sim.reset();
    }

    BusScanWindow& scan() { return extras->busScanWindow(); }

    void choose(int first, int last, const std::vector<int>& rates) {
        scan().firstAddress()->setValue(first);
        scan().lastAddress()->setValue(last);
        for (std::size_t i = 0; i < BusScanWindow::kRates.size(); ++i) {
            scan().rateBox(i)->setChecked(
                std::find(rates.begin(), rates.end(), BusScanWindow::kRates[i]) != rates.end());
        }
    }

    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<frmMain> window;
    std::unique_ptr<ServiceExtras> extras;
    std::vector<Message> messages;
};

TEST_F(BusScanServerTest, SeveralRatesOverRawTcpAreRefusedBeforeAnythingIsSent) {
    start("tcp://127.0.0.1:0", kBus);
    ASSERT_FALSE(window->serialLink().setsLineRate());
    choose(2, 3, {4800, 9600});
    scan().scanButton()->click();
    EXPECT_FALSE(scan().scanner().running());
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages[0].text, kRateFixed);
    EXPECT_EQ(scan().scanButton()->text(), QStringLiteral("开始扫描"));
    EXPECT_TRUE(scan().rateBox(0)->isEnabled());
    EXPECT_TRUE(window->serialLink().PortOpen());

    // The window's own poll is then the first frame the bus hears: the refused scan sent none.
    QSignalSpy handled(window.get(), &frmMain::replyHandled);
    window->controls().comDoOnce->click();
    ASSERT_TRUE(PumpUntil([&] { return handled.count() > 0; }, kScanBound));
    EXPECT_EQ(window->controls().txtValue[0]->text(), "21");
    std::vector<std::string> heard;
    ASSERT_TRUE(PumpUntil([&] { return !(heard = FramesHeard(sim->stderrText())).empty(); }))
        << sim->stderrText();
    EXPECT_TRUE(heard.front().starts_with("rx 02 03 00 00 00 01 84 39")) << sim->stderrText();
}

struct ServerScanCase {
    const char* name;
    const char* listen;
    std::vector<int> rates;
    std::vector<FoundSensor> found;
};

void PrintTo(const ServerScanCase& row, std::ostream* out) {
    *out << row.name;
}

class BusScanServerRates : public BusScanServerTest,
                           public ::testing::WithParamInterface<ServerScanCase> {};

TEST_P(BusScanServerRates, FindsTheSensorsAtTheRatesTheLineCanBeSetTo) {
    const ServerScanCase& row = GetParam();
    start(row.listen, kBus);
    choose(2, 3, row.rates);
    QSignalSpy finished(&scan().scanner(), &BusScanner::finished);
    scan().scanButton()->click();
    ASSERT_TRUE(scan().scanner().running());
    ASSERT_TRUE(PumpUntil([&] { return finished.count() > 0; }, kScanBound));
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    EXPECT_EQ(scan().scanner().found(), row.found);
    EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
    // The link is given back open, at the window's rate.
    EXPECT_TRUE(window->serialLink().PortOpen());
    EXPECT_EQ(window->serialLink().Settings(), "9600,N,8,1");
}

INSTANTIATE_TEST_SUITE_P(
    Servers, BusScanServerRates,
    ::testing::Values(ServerScanCase{"RawTcpOneRate",
                                     "tcp://127.0.0.1:0",
                                     {9600},
                                     {FoundSensor{2, 9600, 21, "SENSOR-02AB", std::nullopt}}},
                      ServerScanCase{"Rfc2217SeveralRates",
                                     "rfc2217://127.0.0.1:0",
                                     {4800, 9600},
                                     {FoundSensor{3, 4800, 33, "SENSOR-03CD", std::nullopt},
                                      FoundSensor{2, 9600, 21, "SENSOR-02AB", std::nullopt}}}),
    [](const ::testing::TestParamInfo<ServerScanCase>& info) { return info.param.name; });

} // namespace
} // namespace test
} // namespace qv
