// The bus scan in the window, against the simulated bus over a pseudo-terminal as COM1: it
// finds each sensor at its address and rate with its information, takes no noise for a sensor,
// hands a sensor to the window on a double click, and leaves the window as it found it.

#include "bus_scan_window.h"
#include "extras_fixture.h"
#include "link_loan.h"
#include "serial_link.h"
#include "service_extras.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>

namespace qv {

void PrintTo(const FoundSensor& s, std::ostream* os) {
    *os << "{" << s.address << " at " << s.baud << ", wind " << s.wind << ", info "
        << s.info.value_or("(none)");
    if (s.exception) {
        *os << ", exception " << static_cast<int>(*s.exception);
    }
    *os << "}";
}

namespace test {
namespace {

// The time each reply is given beyond the scan's own wait, which is cut to what a sensor needs
// on a real line. A sensor that answers is found at once, so this is a bound, not a wait, for
// every address that holds one; an empty address costs all of it, which is why each test scans
// only the few addresses it needs. Generous: the simulator and a sanitized window share two busy
// cores.
constexpr std::chrono::milliseconds kTestAllowance{2000};
// A scan ends within its probes' time limits; this bounds the wait for its end.
constexpr std::chrono::milliseconds kScanBound{60000};

const std::vector<std::string> kBus = {"--address", "2,3,5",
                                       "--sensor",  "2:wind=21,info=SENSOR-02AB",
                                       "--sensor",  "3:baud=4800,wind=33,info=SENSOR-03CD",
                                       "--sensor",  "5:wind=55,info=SENSOR-05EF"};

const FoundSensor kSensor2{2, 9600, 21, "SENSOR-02AB", std::nullopt};
const FoundSensor kSensor3{3, 4800, 33, "SENSOR-03CD", std::nullopt};
const FoundSensor kSensor5{5, 9600, 55, "SENSOR-05EF", std::nullopt};

class BusScanTest : public ::testing::Test {
protected:
    void start(std::vector<std::string> simArgs) {
        sim = std::make_unique<SimProcess>(std::move(simArgs));
        window = std::make_unique<frmMain>(OnlyCom1(sim->devicePath()), nullptr,
                                           [this](const Message& m) { messages.push_back(m); });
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

    const FrmMainUi& ui() const { return window->controls(); }
    BusScanWindow& scan() { return extras->busScanWindow(); }
    SerialLink& link() { return window->serialLink(); }

    void choose(int first, int last, std::initializer_list<int> rates) {
        scan().firstAddress()->setValue(first);
        scan().lastAddress()->setValue(last);
        for (std::size_t i = 0; i < BusScanWindow::kRates.size(); ++i) {
            const int rate = BusScanWindow::kRates[i];
            scan().rateBox(i)->setChecked(std::find(rates.begin(), rates.end(), rate) !=
                                          rates.end());
        }
    }

    // Scans the addresses at the rates and waits for the end.
    void scanAll(int first, int last, std::initializer_list<int> rates) {
        choose(first, last, rates);
        QSignalSpy finished(&scan().scanner(), &BusScanner::finished);
        scan().scanButton()->click();
        ASSERT_TRUE(scan().scanner().running());
        ASSERT_TRUE(PumpUntil([&] { return finished.count() > 0; }, kScanBound));
        EXPECT_TRUE(finished.at(0).at(0).toBool());
    }

    // The rows of the table as the user reads them.
    std::vector<QStringList> rows() {
        std::vector<QStringList> out;
        QTableWidget* t = scan().table();
        for (int r = 0; r < t->rowCount(); ++r) {
            QStringList row;
            for (int c = 0; c < t->columnCount(); ++c) {
                row << t->item(r, c)->text();
            }
            out.push_back(row);
        }
        return out;
    }

    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<frmMain> window;
    std::unique_ptr<ServiceExtras> extras;
    std::vector<Message> messages;
};

TEST_F(BusScanTest, OpensWithTheWindowsRateCheckedAndTheWholeRange) {
    start(kBus);
    EXPECT_TRUE(scan().isVisible());
    // The window's rate is the one checked at first.
    for (std::size_t i = 0; i < BusScanWindow::kRates.size(); ++i) {
        EXPECT_EQ(scan().rateBox(i)->isChecked(), BusScanWindow::kRates[i] == 9600);
    }
    EXPECT_EQ(scan().firstAddress()->value(), 1);
    EXPECT_EQ(scan().lastAddress()->value(), 247);
}

TEST_F(BusScanTest, FindsEachSensorAtItsAddressAndRateWithItsInformation) {
    start(kBus);
    // Addresses with no sensor at the rate scanned come before, between and after those found.
    scanAll(2, 5, {4800, 9600});
    EXPECT_EQ(scan().scanner().found(), (std::vector<FoundSensor>{kSensor3, kSensor2, kSensor5}));
    EXPECT_EQ(rows(), (std::vector<QStringList>{{"3", "4800", "33", "SENSOR-03CD"},
                                                {"2", "9600", "21", "SENSOR-02AB"},
                                                {"5", "9600", "55", "SENSOR-05EF"}}));
    EXPECT_EQ(scan().progressBar()->value(), 8);
    EXPECT_EQ(scan().progressBar()->maximum(), 8);
    EXPECT_EQ(scan().scanner().garbledReplies(), 0);
    EXPECT_EQ(scan().scanButton()->text(), QStringLiteral("开始扫描"));
    EXPECT_TRUE(scan().stateLabel()->text().contains(QStringLiteral("找到 3 个传感器")));
    EXPECT_TRUE(messages.empty());
}

TEST_F(BusScanTest, ASensorAtARateNotCheckedIsNotFound) {
    start(kBus);
    scanAll(2, 3, {9600, 19200});
    EXPECT_EQ(scan().scanner().found(), (std::vector<FoundSensor>{kSensor2}));
}

struct NoiseCase {
    const char* name;
    std::vector<std::string> simArgs;
};

void PrintTo(const NoiseCase& c, std::ostream* os) {
    *os << c.name;
}

class BusScanNoise : public BusScanTest, public ::testing::WithParamInterface<NoiseCase> {};

// Whatever comes back that fails a check is no sensor; it is counted as an invalid reply.
TEST_P(BusScanNoise, NoFalseSensor) {
    start(GetParam().simArgs);
    scanAll(2, 3, {9600});
    EXPECT_TRUE(scan().scanner().found().empty());
    EXPECT_EQ(scan().table()->rowCount(), 0);
    EXPECT_GT(scan().scanner().garbledReplies(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Line, BusScanNoise,
    ::testing::Values(
        NoiseCase{"GarbageBeforeEachReply", {"--address", "2,3", "--garbage", "1", "--seed", "3"}},
        NoiseCase{"CorruptedCrc", {"--address", "2,3", "--corrupt-crc", "1", "--seed", "3"}},
        NoiseCase{"TruncatedReply", {"--address", "2,3", "--truncate", "1", "--seed", "3"}},
        NoiseCase{"AddressConflict", {"--address", "3,3"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A device that frames strictly takes the window's poll with its trailing 0x00 for a broken
// frame; the scan's standard probe finds it.
TEST_F(BusScanTest, FindsTheSensorsOfAStrictlyFramedBus) {
    start({"--strict-framing", "--address", "2,7"});
    scanAll(2, 7, {9600});
    ASSERT_EQ(scan().scanner().found().size(), 2u);
    EXPECT_EQ(scan().scanner().found()[0].address, 2);
    EXPECT_EQ(scan().scanner().found()[1].address, 7);
    EXPECT_EQ(scan().scanner().garbledReplies(), 0);
}

// The scan's rules, the command line's as well: a good reply is a device, an exception reply a
// device that refuses the probe, and a reply that fails its check twice no device at all.
TEST_F(BusScanTest, ReportsADeviceThatAnswersWithAnExceptionAndNotOneWhoseRepliesFail) {
    start({"--address", "2,5,9", "--sensor", "2:wind=21,info=SENSOR-02AB", "--sensor",
           "5:exception=1", "--sensor", "9:corrupt-crc=1"});
    scanAll(2, 9, {9600});
    ASSERT_EQ(scan().scanner().found().size(), 2u);
    EXPECT_EQ(scan().scanner().found()[0], kSensor2);
    const FoundSensor& refusing = scan().scanner().found()[1];
    EXPECT_EQ(refusing.address, 5);
    EXPECT_EQ(refusing.exception, std::optional<std::uint8_t>(4));
    // It refuses the information request as well.
    EXPECT_EQ(refusing.info, std::nullopt);
    EXPECT_EQ(rows(), (std::vector<QStringList>{{"2", "9600", "21", "SENSOR-02AB"},
                                                {"5", "9600", "04 从站设备故障", "（无回复）"}}));
    EXPECT_EQ(scan().scanner().garbledReplies(), 1);
    EXPECT_TRUE(scan().stateLabel()->text().contains(QStringLiteral("找到 2 个传感器")));
    EXPECT_TRUE(scan().stateLabel()->text().contains(QStringLiteral("1 个无效回复")));
    EXPECT_TRUE(messages.empty());
}

// For a service report: the whole table, selected and copied from the keyboard.
TEST_F(BusScanTest, CtrlAThenCtrlCCopiesTheTableAsTabSeparatedText) {
    start(kBus);
    scanAll(2, 3, {4800, 9600});
    QGuiApplication::clipboard()->clear();
    scan().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&scan()));
    QTableWidget* table = scan().table();
    table->setFocus();
    QTest::keyClick(table, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("地址\t波特率\t风速\t设备信息\n"
                                                                   "3\t4800\t33\tSENSOR-03CD\n"
                                                                   "2\t9600\t21\tSENSOR-02AB\n"));
}

TEST_F(BusScanTest, ADoubleClickMakesTheSensorTheWindowsAtItsRate) {
    start(kBus);
    scanAll(2, 3, {4800, 9600});
    QTableWidget* table = scan().table();
    ASSERT_EQ(table->item(0, BusScanWindow::ColAddress)->text(), QStringLiteral("3"));
    const QRect cell = table->visualItemRect(table->item(0, BusScanWindow::ColInfo));
    ASSERT_TRUE(table->viewport()->rect().contains(cell.center())) << cell.x() << "," << cell.y();
    // A double click as the platform delivers it: the first click, then the second's press
    // with the double-click event, then its release.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(ui().txtStationID->text(), QStringLiteral("3"));
    EXPECT_EQ(ui().txtSetID[0]->text(), QStringLiteral("3"));
    EXPECT_EQ(ui().Combo2->currentText(), QStringLiteral("4800"));
    EXPECT_EQ(window->commRate(), 4800);
    EXPECT_EQ(link().Settings(), QStringLiteral("4800,N,8,1"));
    ASSERT_TRUE(link().PortOpen());
    // The port is open at the sensor's rate: it answers the window's own poll.
    QSignalSpy handled(window.get(), &frmMain::replyHandled);
    ui().comDoOnce->click();
    ASSERT_TRUE(PumpUntil([&] { return handled.count() > 0; }));
    EXPECT_EQ(ui().txtValue[0]->text(), QStringLiteral("33"));
}

// What the window shows and what its link is set to.
QStringList WindowState(frmMain& w) {
    const FrmMainUi& ui = w.controls();
    SerialLink& link = w.serialLink();
    QStringList seen;
    seen << ui.lblCounter->text() << ui.lblErrCounter->text() << ui.txtState->toPlainText()
         << ui.txtCommand->toPlainText() << ui.txtValue[0]->text() << ui.txtStationID->text()
         << ui.txtSetID[0]->text() << ui.TXTtype->text() << ui.frontLamp()->objectName()
         << ui.Combo2->currentText() << QString::number(w.recvMode())
         << QString::number(w.recvCount()) << QString::number(w.commRate())
         << (w.pollEnabled() ? "poll" : "no poll") << link.Settings()
         << (link.PortOpen() ? "open" : "closed") << QString::number(link.RThreshold());
    return seen;
}

TEST_F(BusScanTest, LeavesTheWindowAndItsLinkAsTheyWere) {
    start(kBus);
    QSignalSpy handled(window.get(), &frmMain::replyHandled);
    ui().comDoOnce->click();
    ASSERT_TRUE(PumpUntil([&] { return handled.count() > 0; }));
    const QStringList before = WindowState(*window);
    ASSERT_EQ(before.at(0), QStringLiteral("1"));
    const long long polls = extras->statistics().polls();

    scanAll(2, 3, {2400, 4800, 9600});
    EXPECT_EQ(scan().scanner().found().size(), 2u);
    EXPECT_EQ(WindowState(*window), before);
    EXPECT_FALSE(window->linkLent());
    // The extras did not see the scan's exchanges either.
    EXPECT_EQ(extras->statistics().polls(), polls);
    EXPECT_EQ(handled.count(), 1);

    // The window's handler is attached again: its next poll is answered and decoded.
    ui().comDoOnce->click();
    ASSERT_TRUE(PumpUntil([&] { return handled.count() > 1; }));
    EXPECT_EQ(ui().txtValue[0]->text(), QStringLiteral("21"));
    EXPECT_EQ(ui().lblCounter->text(), QStringLiteral("2"));
}

TEST_F(BusScanTest, StopsTheRunningCycleFirstAndSaysSo) {
    start(kBus);
    ui().txtTimerSet->setText("50");
    ui().cmdOneM->click();
    ASSERT_TRUE(PumpUntil([&] { return extras->statistics().polls() >= 3; }));
    choose(2, 3, {9600});
    QSignalSpy finished(&scan().scanner(), &BusScanner::finished);
    scan().scanButton()->click();
    EXPECT_FALSE(ui().Timer2->isActive());
    EXPECT_TRUE(scan().scanner().stoppedCycle());
    EXPECT_TRUE(scan().stateLabel()->text().contains(QStringLiteral("循环轮询已停止")));
    const QString counter = ui().lblCounter->text();
    ASSERT_TRUE(PumpUntil([&] { return finished.count() > 0; }, kScanBound));
    EXPECT_FALSE(ui().Timer2->isActive());
    EXPECT_EQ(ui().lblCounter->text(), counter);
    EXPECT_TRUE(scan().stateLabel()->text().contains(QStringLiteral("循环轮询已停止")));
    EXPECT_EQ(scan().scanner().found(), (std::vector<FoundSensor>{kSensor2}));
}

// Escape closes the window, as it closes a dialog, and a scan under way stops and gives the
// link back.
TEST_F(BusScanTest, EscapeClosesTheWindowAndStopsTheScan) {
    start(kBus);
    const QStringList before = WindowState(*window);
    scan().show();
    scan().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&scan()));
    choose(1, 247, {2400, 4800, 9600, 19200});
    QSignalSpy progress(&scan().scanner(), &BusScanner::progress);
    scan().scanButton()->click();
    ASSERT_TRUE(PumpUntil([&] { return progress.count() > 1; }, kScanBound));
    QTest::keyClick(scan().table(), Qt::Key_Escape);
    EXPECT_FALSE(scan().isVisible());
    EXPECT_FALSE(scan().scanner().running());
    EXPECT_EQ(WindowState(*window), before);
}

TEST_F(BusScanTest, StoppedByTheButtonItGivesTheLinkBack) {
    start(kBus);
    const QStringList before = WindowState(*window);
    choose(1, 247, {2400, 4800, 9600, 19200});
    QSignalSpy progress(&scan().scanner(), &BusScanner::progress);
    scan().scanButton()->click();
    ASSERT_EQ(scan().scanButton()->text(), QStringLiteral("停止扫描"));
    // The first probe is done (the first report is the start's).
    ASSERT_TRUE(PumpUntil([&] { return progress.count() > 1; }, kScanBound));
    scan().scanButton()->click();
    EXPECT_FALSE(scan().scanner().running());
    EXPECT_LT(scan().scanner().probesDone(), scan().scanner().probesTotal());
    EXPECT_EQ(WindowState(*window), before);
    EXPECT_TRUE(scan().stateLabel()->text().contains(QStringLiteral("扫描已停止")));
}

TEST_F(BusScanTest, AClosedPortGivesTheWindowsMessageAndScansNothing) {
    start(kBus);
    ui().Command1->click();
    ASSERT_FALSE(link().PortOpen());
    choose(1, 8, {9600});
    scan().scanButton()->click();
    EXPECT_FALSE(scan().scanner().running());
    EXPECT_EQ(scan().scanner().probesDone(), 0);
    EXPECT_TRUE(scan().scanner().found().empty());
    EXPECT_FALSE(window->linkLent());
    EXPECT_FALSE(link().PortOpen());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QStringLiteral("打开串口出错，请确定串口是否已被占用"));
    EXPECT_EQ(messages[0].title, QString::fromUtf8(frmMain::kTitle));
    EXPECT_EQ(scan().scanButton()->text(), QStringLiteral("开始扫描"));
}

TEST_F(BusScanTest, ALineThatGoesAwayEndsTheScanWithTheMessage) {
    start(kBus);
    choose(1, 247, {9600});
    QSignalSpy finished(&scan().scanner(), &BusScanner::finished);
    scan().scanButton()->click();
    ASSERT_TRUE(scan().scanner().running());
    sim.reset();
    ASSERT_TRUE(PumpUntil([&] { return finished.count() > 0; }));
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    EXPECT_FALSE(window->linkLent());
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0].text, QStringLiteral("打开串口出错，请确定串口是否已被占用"));
}

TEST_F(BusScanTest, NoRateCheckedIsRefused) {
    start(kBus);
    choose(1, 8, {});
    scan().scanButton()->click();
    EXPECT_FALSE(scan().scanner().running());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QStringLiteral("请选择波特率"));
}

// The far end played by the test: what goes on the wire, and a sensor that answers the probe
// but not the information request.
TEST(BusScanOnTheWire, ProbesWithAStandardFrameThenReadsTheInformation) {
    Pty pty;
    std::vector<Message> messages;
    frmMain window(OnlyCom1(pty.slavePath()), nullptr,
                   [&](const Message& m) { messages.push_back(m); });
    BusScanner scanner(window);
    ScanPlan plan;
    plan.first = 5;
    plan.last = 6;
    plan.rates = {9600};
    plan.allowance = kTestAllowance;
    QSignalSpy finished(&scanner, &BusScanner::finished);
    ASSERT_TRUE(scanner.start(plan));

    // The probe is the standard eight-byte frame, without the window's trailing 0x00: the next
    // bytes on the line are the information request's.
    EXPECT_EQ(ReadSent(pty, 8), WithCrc({0x05, 0x03, 0x00, 0x00, 0x00, 0x01}));
    const QByteArray reply = WithCrc({0x05, 0x03, 0x02, 0x01, 0x2C});
    // The reply may come in pieces.
    pty.write(ToBytes(reply.left(3)));
    pty.write(ToBytes(reply.mid(3)));
    EXPECT_EQ(ReadSent(pty, 8), WithCrc({0x05, 0x26, 0x00, 0x00, 0x00, 0x05}));
    pty.write(ToBytes(
        WithCrc({0x05, 0x26, 0x0B, 'Q', 'V', '2', '7', '1', '6', 'E', '-', 'V', '1', '0'})));
    EXPECT_EQ(ReadSent(pty, 8), WithCrc({0x06, 0x03, 0x00, 0x00, 0x00, 0x01}));
    pty.write(ToBytes(WithCrc({0x06, 0x03, 0x02, 0x00, 0x07})));
    EXPECT_EQ(ReadSent(pty, 8).left(2), Frame({0x06, 0x26}));
    // No information from 6: it is listed all the same, without it.
    ASSERT_TRUE(PumpUntil([&] { return finished.count() > 0; }));
    EXPECT_EQ(scanner.found(),
              (std::vector<FoundSensor>{{5, 9600, 300, "QV2716E-V10", std::nullopt},
                                        {6, 9600, 7, std::nullopt, std::nullopt}}));
    EXPECT_TRUE(messages.empty());
    // Nothing more went out, and the window saw none of it.
    EXPECT_TRUE(pty.drain(50ms, 500ms).empty());
    EXPECT_EQ(window.recvCount(), 0);
    EXPECT_EQ(window.controls().txtState->toPlainText(), QString());
}

} // namespace
} // namespace test
} // namespace qv
