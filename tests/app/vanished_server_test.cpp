// The window's poll cycle on a serial server that vanishes without closing the connection (a
// mast's modem that restarts): a relay of the test's own stops forwarding and closes nothing.
// The server is asked for its line's rate after a few silent polls; unanswered, the line is
// taken for lost within the bound on a server's silence, and the window says so once.

#include "delay_relay.h"
#include "rfc2217_stream.h"
#include "window_fixture.h"

#include <QPushButton>

#include <chrono>

namespace qv::test {
namespace {

using namespace std::chrono_literals;

const QString kServerLost = QStringLiteral("与串口服务器的连接已断开：");

TEST(VanishedServerWindow, CycleEndsInTheLostLineMessageOnce) {
    SimProcess sim({"--listen", "rfc2217://127.0.0.1:0", "--wind", "12"});
    const std::string direct = sim.devicePath();
    const std::size_t cut = direct.find("://") + 3;
    DelayRelay::Profile profile;
    profile.oneWay = 25ms;
    DelayRelay relay(direct.substr(cut), profile);
    const std::string where = direct.substr(0, cut) + relay.hostPort();
    std::vector<Message> messages;
    frmMain window(MapOnly({{1, where}}), nullptr,
                   [&messages](const Message& m) { messages.push_back(m); });
    QSignalSpy opened(&window.serialLink(), &SerialLink::openEnded);
    ASSERT_TRUE(PumpUntil([&] { return opened.count() > 0; }, 10s));
    ASSERT_TRUE(window.serialLink().PortOpen());
    const FrmMainUi& ui = window.controls();
    QSignalSpy handled(&window, &frmMain::replyHandled);
    ui.txtTimerSet->setText("300");
    ui.cmdOneM->click();
    ASSERT_TRUE(PumpUntil([&] { return handled.count() >= 2; }, 10s));
    ASSERT_EQ(ui.txtValue[0]->text(), "12");

    QSignalSpy lost(&window.serialLink(), &SerialLink::deviceLost);
    relay.freeze();
    const auto frozenAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(PumpUntil([&] { return lost.count() > 0; }, transport::kServerSilenceBound + 10s))
        << "the vanished server was never noticed";
    EXPECT_LT(std::chrono::steady_clock::now() - frozenAt, transport::kServerSilenceBound + 5s);
    // The cycle's next polls meet the closed port: one message, naming the server and why.
    ASSERT_TRUE(PumpUntil([&] { return !messages.empty(); }, 5s));
    // A second of the cycle more: its polls meet the closed port without a second message.
    PumpUntil([] { return false; }, 1s);
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_TRUE(messages[0].text.startsWith(kServerLost)) << messages[0].text.toStdString();
    EXPECT_TRUE(messages[0].text.contains(QString::fromStdString(relay.hostPort())))
        << messages[0].text.toStdString();
    EXPECT_TRUE(messages[0].text.contains("answered nothing")) << messages[0].text.toStdString();
    EXPECT_EQ(lost.count(), 1);
}

} // namespace
} // namespace qv::test
