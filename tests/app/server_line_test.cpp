// The window on a serial server: COM1 mapped to tcp://HOST:PORT or rfc2217://HOST:PORT, served
// by the simulated sensor's own listener or by Debian's ser2net in front of it. The window's
// handlers are those of a serial device; a server that is slow, silent or gone must neither
// freeze the window nor be reported more than once, and the window is shown before the open of
// a server at start-up has ended.

#include "loopback.h"
#include "ser2net_process.h"
#include "window_fixture.h"

#include <QComboBox>
#include <QPushButton>
#include <QTimer>

#include <ostream>

namespace qv::test {
namespace {

const QString kOpenFailed = QStringLiteral("串口已打开或被占用！");
const QString kServerLost = QStringLiteral("与串口服务器的连接已断开：");

// The open of a server that never answers waits out the stream's own bounds (seconds); this
// bounds the wait for a reply that comes through a working server, and for an open.
constexpr std::chrono::milliseconds kReplyBound{10000};

class ServerLineTest : public ::testing::Test {
protected:
    // Builds the window on `where`, whose open the start-up leaves to the event loop.
    void build(const std::string& where) {
        window = std::make_unique<frmMain>(MapOnly({{1, where}}), nullptr,
                                           [this](const Message& m) { messages.push_back(m); });
        ended = std::make_unique<QSignalSpy>(&window->serialLink(), &SerialLink::openEnded);
    }

    // Builds the window and waits for the start-up's open of its server to end.
    void open(const std::string& where) {
        build(where);
        ASSERT_TRUE(PumpUntil([&] { return ended->count() > 0; }, kReplyBound))
            << "the start-up never opened " << where;
    }

    const FrmMainUi& ui() const { return window->controls(); }

    // Clicks and waits for the reply to be handled.
    bool clickAndAwaitReply(QPushButton* button) {
        QSignalSpy handled(window.get(), &frmMain::replyHandled);
        button->click();
        return PumpUntil([&] { return handled.count() > 0; }, kReplyBound);
    }

    QStringList messageTexts() const {
        QStringList texts;
        for (const Message& m : messages) {
            texts << m.text;
        }
        return texts;
    }

    QString toolTip() const { return ui().Combo1->itemData(0, Qt::ToolTipRole).toString(); }

    void TearDown() override {
        ended.reset();
        window.reset();
    }

    std::vector<Message> messages;
    std::unique_ptr<frmMain> window;
    std::unique_ptr<QSignalSpy> ended; // the link's openEnded
};

// The two kinds of server URL, as the simulator listens at them.
struct SchemeCase {
    const char* name;
    const char* listen;
};

void PrintTo(const SchemeCase& row, std::ostream* out) {
    *out << row.name;
}

class SimServerTest : public ServerLineTest, public ::testing::WithParamInterface<SchemeCase> {
protected:
    void start(std::vector<std::string> simArgs) {
        simArgs.insert(simArgs.begin(), {"--listen", GetParam().listen});
        sim = std::make_unique<SimProcess>(std::move(simArgs));
        ASSERT_NO_FATAL_FAILURE(open(sim->devicePath()));
        ASSERT_TRUE(window->serialLink().PortOpen())
            << window->serialLink().errorString().toStdString();
    }

    void TearDown() override {
        ServerLineTest::TearDown();
        sim.reset();
    }

    std::unique_ptr<SimProcess> sim;
};

TEST_P(SimServerTest, PollShowsTheWindSpeed) {
    start({"--wind", "123"});
    ASSERT_TRUE(clickAndAwaitReply(ui().comDoOnce));
    EXPECT_EQ(ui().txtValue[0]->text(), "123");
    EXPECT_EQ(ui().txtCommand->toPlainText(), "02 03 00 00 00 01 84 39 ");
    EXPECT_EQ(ui().frontLamp(), ui().imgConnected);
    EXPECT_TRUE(messages.empty()) << messageTexts().join('\n').toStdString();
}

TEST_P(SimServerTest, AddressChangeAndDeviceInformation) {
    start({"--wind", "42", "--info", "QV2716E-N01"});
    ui().txtSetID[0]->setText("2");
    ui().txtSetID[1]->setText("5");
    ASSERT_TRUE(clickAndAwaitReply(ui().cmdChangeID));
    EXPECT_EQ(ui().txtStationID->text(), "5");
    ui().txtValue[0]->setText("0");
    ASSERT_TRUE(clickAndAwaitReply(ui().comDoOnce));
    EXPECT_EQ(ui().txtCommand->toPlainText().left(3), "05 ");
    EXPECT_EQ(ui().txtValue[0]->text(), "42");
    ASSERT_TRUE(clickAndAwaitReply(ui().Command2));
    EXPECT_EQ(ui().TXTtype->text(), "QV2716E-N01");
    EXPECT_TRUE(messages.empty()) << messageTexts().join('\n').toStdString();
}

// While the port is open, the port list names the server its item opens and the address that
// the open reached (the simulator listens at 127.0.0.1 itself); closed, the server alone.
TEST_P(SimServerTest, PortListNamesTheAddressReachedWhileOpen) {
    start({"--wind", "1"});
    const QString where = QString::fromStdString(sim->devicePath());
    const QString hostPort = where.mid(where.indexOf("://") + 3);
    EXPECT_EQ(toolTip(), QStringLiteral("%1  (已连接到 %2)").arg(where, hostPort));
    ui().Command1->click();
    ASSERT_FALSE(window->serialLink().PortOpen());
    EXPECT_EQ(toolTip(), where);
    ui().cmdCom->click();
    ASSERT_TRUE(window->serialLink().PortOpen());
    EXPECT_EQ(toolTip(), QStringLiteral("%1  (已连接到 %2)").arg(where, hostPort));
    // Lost, the port is closed, and the item no longer names an address.
    QSignalSpy lost(&window->serialLink(), &SerialLink::deviceLost);
    sim->stop();
    ASSERT_TRUE(PumpUntil([&] { return lost.count() == 1; }));
    EXPECT_EQ(toolTip(), where);
    EXPECT_TRUE(messages.empty()) << messageTexts().join('\n').toStdString();
}

// The server goes away between polls: the loss is noticed at once, reported once, at the next
// poll, saying that the connection to the server was lost and how (the link's words, naming the
// server), not that another program holds the port; the server back on the same port, the port
// opens again.
TEST_P(SimServerTest, LostServerIsReportedOnceAndReopensWhenBack) {
    start({"--wind", "40"});
    ASSERT_TRUE(clickAndAwaitReply(ui().comDoOnce));
    ASSERT_EQ(ui().txtValue[0]->text(), "40");

    const std::string where = sim->devicePath();
    QSignalSpy lost(&window->serialLink(), &SerialLink::deviceLost);
    sim->stop();
    ASSERT_TRUE(PumpUntil([&] { return lost.count() == 1; }));
    EXPECT_FALSE(window->serialLink().PortOpen());
    EXPECT_TRUE(messages.empty()) << "the loss itself is not reported";

    ui().comDoOnce->click();
    ASSERT_EQ(messages.size(), 1U);
    const QString hostPort = QString::fromStdString(where.substr(where.find("://") + 3));
    EXPECT_TRUE(messages[0].text.startsWith(kServerLost)) << messages[0].text.toStdString();
    EXPECT_TRUE(messages[0].text.contains(hostPort)) << messages[0].text.toStdString();
    EXPECT_TRUE(messages[0].text.contains("lost")) << messages[0].text.toStdString();
    ui().comDoOnce->click();
    EXPECT_EQ(lost.count(), 1);

    sim = std::make_unique<SimProcess>(std::vector<std::string>{"--listen", where, "--wind", "70"});
    ASSERT_EQ(sim->devicePath(), where);
    const std::size_t reported = messages.size();
    ui().cmdCom->click();
    ASSERT_TRUE(window->serialLink().PortOpen())
        << window->serialLink().errorString().toStdString();
    EXPECT_EQ(ui().frontLamp(), ui().imgConnected);
    ASSERT_TRUE(clickAndAwaitReply(ui().comDoOnce));
    EXPECT_EQ(ui().txtValue[0]->text(), "70");
    EXPECT_EQ(messages.size(), reported);
    EXPECT_EQ(lost.count(), 1);
}

INSTANTIATE_TEST_SUITE_P(Schemes, SimServerTest,
                         ::testing::Values(SchemeCase{"RawTcp", "tcp://127.0.0.1:0"},
                                           SchemeCase{"Rfc2217", "rfc2217://127.0.0.1:0"}),
                         [](const ::testing::TestParamInfo<SchemeCase>& info) {
                             return info.param.name;
                         });

// Through Debian's ser2net in front of the simulated sensor on a pseudo-terminal: a real serial
// server, raw and with the COM-PORT-OPTION.
struct Ser2netCase {
    const char* name;
    std::string (Ser2netProcess::*where)() const;
};

void PrintTo(const Ser2netCase& row, std::ostream* out) {
    *out << row.name;
}

class Ser2netLineTest : public ServerLineTest, public ::testing::WithParamInterface<Ser2netCase> {};

TEST_P(Ser2netLineTest, PollShowsTheWindSpeed) {
    SimProcess sim({"--wind", "321"});
    Ser2netProcess server(sim.devicePath());
    ASSERT_TRUE(server.ok()) << server.why();
    ASSERT_NO_FATAL_FAILURE(open((server.*GetParam().where)()));
    ASSERT_TRUE(window->serialLink().PortOpen())
        << window->serialLink().errorString().toStdString();
    ASSERT_TRUE(clickAndAwaitReply(ui().comDoOnce));
    EXPECT_EQ(ui().txtValue[0]->text(), "321");
    EXPECT_TRUE(messages.empty()) << messageTexts().join('\n').toStdString();
    window.reset();
}

INSTANTIATE_TEST_SUITE_P(Ser2net, Ser2netLineTest,
                         ::testing::Values(Ser2netCase{"Raw", &Ser2netProcess::rawWhere},
                                           Ser2netCase{"Rfc2217", &Ser2netProcess::rfc2217Where}),
                         [](const ::testing::TestParamInfo<Ser2netCase>& info) {
                             return info.param.name;
                         });

// A server that cannot be had: the open fails with the window's own message, and the window's
// event loop ran on while the open waited, as a timer that ticked meanwhile shows.
struct DeadServerCase {
    const char* name;
    const char* scheme;
    bool listening; // a socket listens, but nothing behind it ever answers
};

void PrintTo(const DeadServerCase& row, std::ostream* out) {
    *out << row.name;
}

class DeadServerTest : public ServerLineTest,
                       public ::testing::WithParamInterface<DeadServerCase> {};

TEST_P(DeadServerTest, OpenFailsWithTheWindowsMessageWhileTheEventLoopRuns) {
    Listener silent;
    ASSERT_TRUE(silent.ok());
    const ReservedPort closed;
    const std::uint16_t port = GetParam().listening ? silent.port() : closed.port();
    ASSERT_NO_FATAL_FAILURE(
        open(std::string(GetParam().scheme) + "127.0.0.1:" + std::to_string(port)));
    // Opened at start-up without a word, as any port that cannot be opened is.
    ASSERT_FALSE(window->serialLink().PortOpen());
    ASSERT_TRUE(messages.empty()) << messageTexts().join('\n').toStdString();

    QTimer ticker;
    ticker.setInterval(10);
    QSignalSpy ticks(&ticker, &QTimer::timeout);
    ticker.start();
    ui().cmdCom->click();
    ticker.stop();
    EXPECT_FALSE(window->serialLink().PortOpen());
    EXPECT_EQ(messageTexts(), QStringList{kOpenFailed});
    EXPECT_EQ(ui().frontLamp(), ui().imgNotConnected);
    if (GetParam().listening) {
        // The open waited seconds for an answer that never came, and the timer ticked meanwhile.
        EXPECT_GT(ticks.count(), 0);
    }
}

// Counts the paints of a widget that come while its window's link is being opened.
class PaintsWhileOpening : public QObject {
public:
    PaintsWhileOpening(QWidget& widget, const SerialLink& link) : link_(link) {
        widget.installEventFilter(this);
    }
    int count() const { return count_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && link_.isOpening()) {
            ++count_;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const SerialLink& link_;
    int count_ = 0;
};

// A server that takes the connection (the system's backlog does) and never agrees to the
// COM-PORT-OPTION holds the open for the stream's bound, seconds: the window is built without
// waiting for it and is painted while the start-up's open still waits; the open ends afterwards
// without a word, as any port that cannot be opened at start-up does.
TEST_F(ServerLineTest, WindowIsShownWhileTheStartUpOpensItsServer) {
    Listener silent;
    ASSERT_TRUE(silent.ok());
    build("rfc2217://" + silent.hostPort());
    PaintsWhileOpening painted(*window, window->serialLink());
    window->show();
    ASSERT_TRUE(PumpUntil([&] { return ended->count() > 0; }, kReplyBound))
        << "the open ended before the window was shown";
    EXPECT_GT(painted.count(), 0);
    EXPECT_FALSE(window->serialLink().PortOpen());
    EXPECT_TRUE(messages.empty()) << messageTexts().join('\n').toStdString();
    EXPECT_TRUE(window->pollEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Servers, DeadServerTest,
    ::testing::Values(DeadServerCase{"RawTcpRefused", "tcp://", false},
                      DeadServerCase{"Rfc2217Refused", "rfc2217://", false},
                      DeadServerCase{"Rfc2217NeverAnswers", "rfc2217://", true}),
    [](const ::testing::TestParamInfo<DeadServerCase>& info) { return info.param.name; });

} // namespace
} // namespace qv::test
