// The window on a sensor behind a MODBUS TCP gateway: COM1 mapped to modbus-tcp://HOST:PORT,
// served by the simulator's own gateway. A gateway carries requests and replies, not the line's
// bytes, yet the window must see what a serial line gives it: the RTU request in its request box
// (the poll's trailing 0x00 is no frame's and never reaches the bus), the RTU reply with its check
// bytes in its reply box, byte for byte as on the simulator's pseudo-terminal, and no reply where
// the bus gives none (the address change through address 0, which nobody answers). The bus scan
// takes the gateway's 0x0B, sent for every address where nobody answers, for nobody there.

#include "bus_scan_window.h"
#include "crc16.h"
#include "hex_text.h"
#include "service_extras.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include <algorithm>
#include <ostream>
#include <sstream>

namespace qv {

// The bus scan's own tests print a sensor found.
void PrintTo(const FoundSensor& s, std::ostream* os) {
    *os << "{" << s.address << " at " << s.baud << ", wind " << s.wind << ", info "
        << s.info.value_or("none") << "}";
}

namespace test {
namespace {

// Bounds the wait for a reply through the gateway, and for the open of the line, on a loaded
// machine; neither is a wait the tests make when all is well.
constexpr std::chrono::milliseconds kReplyBound{10000};
// As the bus scan's tests give it: a bound for each reply on a loaded machine, not a wait; the
// gateway answers every probe within its own wait (54 ms at 9600 baud), so none runs it out.
constexpr std::chrono::milliseconds kScanAllowance{2000};
constexpr std::chrono::milliseconds kScanBound{60000};

const std::string kGateway = "modbus-tcp://127.0.0.1:0";

// The reply box's text for an RTU frame: these bytes and their check bytes.
QString DumpOf(Bytes frame) {
    AppendCrc(frame);
    return QString::fromStdString(ReplyDump(frame));
}

// The frames the simulator (with -v) says its bus carried, each as "rx 02 03 ..." or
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

// How many of the simulator's -v lines contain `text`.
int LinesWith(const std::string& log, const std::string& text) {
    std::istringstream lines(log);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

// The window on the simulator: on its pseudo-terminal, or through its gateway.
struct Rig {
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<frmMain> window;
    std::vector<Message> messages;

    const FrmMainUi& ui() const { return window->controls(); }

    // Clicks and waits for the reply to be handled; the bytes the window handled, or nothing
    // when no reply was handled within the bound.
    std::optional<QByteArray> clickAndAwaitReply(QPushButton* button) {
        QSignalSpy handled(window.get(), &frmMain::replyHandled);
        button->click();
        if (!PumpUntil([&] { return handled.count() > 0; }, kReplyBound)) {
            return std::nullopt;
        }
        return handled.at(0).at(0).toByteArray();
    }

    std::string messageTexts() const {
        QStringList texts;
        for (const Message& m : messages) {
            texts << m.text;
        }
        return texts.join('\n').toStdString();
    }

    ~Rig() {
        window.reset();
        sim.reset();
    }
};

class GatewayLineTest : public ::testing::Test {
protected:
    // Starts the simulator (with -v, its log read by the tests) through its gateway, or on its
    // pseudo-terminal when `listen` is empty, and the window with COM1 on it; waits for the
    // start-up's open, which on the network the event loop carries out.
    static void start(Rig& rig, const std::string& listen, std::vector<std::string> simArgs) {
        simArgs.insert(simArgs.begin(), "-v");
        if (!listen.empty()) {
            simArgs.insert(simArgs.begin(), {"--listen", listen});
        }
        rig.sim = std::make_unique<SimProcess>(std::move(simArgs));
        rig.window =
            std::make_unique<frmMain>(MapOnly({{1, rig.sim->devicePath()}}), nullptr,
                                      [&rig](const Message& m) { rig.messages.push_back(m); });
        ASSERT_TRUE(PumpUntil([&] { return rig.window->serialLink().PortOpen(); }, kReplyBound))
            << rig.sim->devicePath() << ": "
            << rig.window->serialLink().errorString().toStdString();
    }
};

// One request of the window and what it shows of the exchange.
struct ExchangeCase {
    const char* name;
    std::vector<std::string> simArgs;
    QPushButton* FrmMainUi::*button;
    QString request;                        // the request box
    Bytes reply;                            // the sensor's RTU reply, without its check bytes
    QLineEdit* (*box)(const FrmMainUi& ui); // where the window shows the reply's meaning
    QString shown;
};

void PrintTo(const ExchangeCase& row, std::ostream* out) {
    *out << row.name;
}

class GatewayExchangeTest : public GatewayLineTest,
                            public ::testing::WithParamInterface<ExchangeCase> {};

// Through the gateway the window shows the request as it built it and the reply with the check
// bytes made at the gateway's edge: the same texts as the same exchange on the pseudo-terminal.
TEST_P(GatewayExchangeTest, ShowsTheRtuFramesAsOnThePseudoTerminal) {
    const ExchangeCase& row = GetParam();
    Rig pty;
    Rig gateway;
    ASSERT_NO_FATAL_FAILURE(start(pty, "", row.simArgs));
    ASSERT_NO_FATAL_FAILURE(start(gateway, kGateway, row.simArgs));

    for (Rig* rig : {&pty, &gateway}) {
        SCOPED_TRACE(rig->sim->devicePath());
        const std::optional<QByteArray> handled = rig->clickAndAwaitReply(rig->ui().*row.button);
        ASSERT_TRUE(handled.has_value()) << "no reply handled";
        EXPECT_EQ(rig->ui().txtCommand->toPlainText(), row.request);
        EXPECT_EQ(rig->ui().txtState->toPlainText(), DumpOf(row.reply));
        EXPECT_EQ(row.box(rig->ui())->text(), row.shown);
        EXPECT_EQ(rig->ui().frontLamp(), rig->ui().imgConnected);
        EXPECT_TRUE(rig->messages.empty()) << rig->messageTexts();
    }
    EXPECT_EQ(gateway.ui().txtState->toPlainText(), pty.ui().txtState->toPlainText());

    // The gateway's bus carried the request the box shows, and nothing more: the poll's
    // trailing 0x00, which the pseudo-terminal's sensor skips, was not sent.
    std::vector<std::string> heard;
    ASSERT_TRUE(PumpUntil([&] { return !(heard = FramesHeard(gateway.sim->stderrText())).empty(); },
                          kReplyBound))
        << gateway.sim->stderrText();
    const std::string shownRequest = row.request.trimmed().toStdString();
    EXPECT_EQ(heard, std::vector<std::string>{"rx " + shownRequest}) << gateway.sim->stderrText();
}

INSTANTIATE_TEST_SUITE_P(
    Requests, GatewayExchangeTest,
    ::testing::Values(ExchangeCase{"SinglePoll",
                                   {"--wind", "123"},
                                   &FrmMainUi::comDoOnce,
                                   "02 03 00 00 00 01 84 39 ",
                                   {0x02, 0x03, 0x02, 0x00, 0x7B},
                                   [](const FrmMainUi& ui) { return ui.txtValue[0]; },
                                   "123"},
                      ExchangeCase{
                          "DeviceInformation",
                          {"--info", "QV2716E-N01"},
                          &FrmMainUi::Command2,
                          "02 26 00 00 00 05 C8 3D ",
                          {0x02, 0x26, 0x0B, 'Q', 'V', '2', '7', '1', '6', 'E', '-', 'N', '0', '1'},
                          [](const FrmMainUi& ui) { return ui.TXTtype; },
                          "QV2716E-N01"}),
    [](const ::testing::TestParamInfo<ExchangeCase>& info) { return info.param.name; });

// The address change goes to address 0, which a gateway puts on its bus and answers to nobody:
// the sensor takes the new address, and the window, as on any line where no answer comes, shows
// no reply for the change and leaves its address boxes as they were. A poll at the new address
// then answers; the gateway keeps the two requests in order on its bus, so the poll's reply is
// the first the window handles after the change.
TEST_F(GatewayLineTest, AddressChangeIsTakenAndAnsweredByNobody) {
    Rig gateway;
    ASSERT_NO_FATAL_FAILURE(start(gateway, kGateway, {"--wind", "42"}));
    const FrmMainUi& ui = gateway.ui();
    QSignalSpy handled(gateway.window.get(), &frmMain::replyHandled);
    ui.txtSetID[0]->setText("2");
    ui.txtSetID[1]->setText("5");
    ui.cmdChangeID->click();
    EXPECT_EQ(ui.txtCommand->toPlainText(), "00 10 10 00 00 01 02 00 05 7A 02 ");

    ui.txtStationID->setText("5");
    ui.txtValue[0]->setText("0");
    ui.comDoOnce->click();
    ASSERT_TRUE(PumpUntil([&] { return handled.count() > 0; }, kReplyBound))
        << gateway.sim->stderrText();
    ASSERT_EQ(handled.count(), 1);
    const Bytes pollReply = {0x05, 0x03, 0x02, 0x00, 0x2A};
    Bytes pollFrame = pollReply;
    AppendCrc(pollFrame);
    EXPECT_EQ(ToBytes(handled.at(0).at(0).toByteArray()), pollFrame);
    EXPECT_EQ(ui.txtState->toPlainText(), DumpOf(pollReply));
    EXPECT_EQ(ui.txtValue[0]->text(), "42");
    // An answer to the change would have put its address into both boxes.
    EXPECT_EQ(ui.txtSetID[0]->text(), "2");
    EXPECT_EQ(ui.txtStationID->text(), "5");
    EXPECT_TRUE(gateway.messages.empty()) << gateway.messageTexts();

    const std::vector<std::string> heard = FramesHeard(gateway.sim->stderrText());
    EXPECT_EQ(heard, (std::vector<std::string>{"rx 00 10 10 00 00 01 02 00 05 7A 02",
                                               "rx 05 03 00 00 00 01 85 8E"}))
        << gateway.sim->stderrText();
}

// The bus scan window through the gateway of a bus with sensors at 2 and 7: both are found, with
// their wind speed and device information, and nobody else; every other address was answered
// by the gateway's 0x0B, which is nobody, not a device refusing the probe.
TEST_F(GatewayLineTest, BusScanFindsTheSensorsBehindTheGatewayAndNobodyElse) {
    constexpr int kFirst = 1;
    constexpr int kLast = 12;
    Rig gateway;
    ASSERT_NO_FATAL_FAILURE(start(gateway, kGateway,
                                  {"--address", "2,7", "--sensor", "2:wind=21,info=SENSOR-02AB",
                                   "--sensor", "7:wind=77,info=SENSOR-07CD"}));
    ServiceExtras extras(*gateway.window, [&](const Message& m) { gateway.messages.push_back(m); });
    extras.busScanAction()->trigger();
    BusScanWindow& scan = extras.busScanWindow();
    scan.setAllowance(kScanAllowance);
    scan.firstAddress()->setValue(kFirst);
    scan.lastAddress()->setValue(kLast);
    for (std::size_t i = 0; i < BusScanWindow::kRates.size(); ++i) {
        scan.rateBox(i)->setChecked(BusScanWindow::kRates[i] == 9600);
    }

    QSignalSpy finished(&scan.scanner(), &BusScanner::finished);
    scan.scanButton()->click();
    ASSERT_TRUE(scan.scanner().running()) << gateway.messageTexts();
    ASSERT_TRUE(PumpUntil([&] { return finished.count() > 0; }, kScanBound));
    EXPECT_TRUE(finished.at(0).at(0).toBool());

    const std::vector<FoundSensor> expected{FoundSensor{2, 9600, 21, "SENSOR-02AB", std::nullopt},
                                            FoundSensor{7, 9600, 77, "SENSOR-07CD", std::nullopt}};
    EXPECT_EQ(scan.scanner().found(), expected);
    EXPECT_EQ(scan.scanner().garbledReplies(), 0);
    ASSERT_EQ(scan.table()->rowCount(), 2);
    EXPECT_EQ(scan.table()->item(0, BusScanWindow::ColAddress)->text(), "2");
    EXPECT_EQ(scan.table()->item(1, BusScanWindow::ColAddress)->text(), "7");
    EXPECT_EQ(scan.table()->item(1, BusScanWindow::ColInfo)->text(), "SENSOR-07CD");
    EXPECT_TRUE(gateway.messages.empty()) << gateway.messageTexts();
    // The link is given back open.
    EXPECT_TRUE(gateway.window->serialLink().PortOpen());

    // Each empty address was asked once, and answered by the gateway's 0x0B.
    const std::string log = gateway.sim->stderrText();
    EXPECT_EQ(LinesWith(log, "exception 0x0B"), kLast - kFirst + 1 - 2) << log;
}

} // namespace
} // namespace test
} // namespace qv
