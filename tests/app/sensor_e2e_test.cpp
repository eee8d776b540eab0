// The window against the simulated sensor on a pseudo-terminal: what a technician sees.

#include "window_fixture.h"

#include <QPushButton>
#include <QTimer>

namespace qv::test {
namespace {

// Each test calls start first, because ui() reads through a window that exists only after it.
// Simulator and window are held by pointer so that TearDown can choose the order in which they go.
class SensorTest : public ::testing::Test {
protected:
    void start(std::vector<std::string> simArgs) {
        sim = std::make_unique<SimProcess>(std::move(simArgs));
        // COM1 is mapped to the simulator's pseudo-terminal, whose name is known only once the
        // simulator has been constructed. The callback stores what the window reports in messages,
        // so a test can require that nothing was reported.
        window = std::make_unique<frmMain>(MapOnly({{1, sim->devicePath()}}), nullptr,
                                           [this](const Message& m) { messages.push_back(m); });
        ASSERT_TRUE(window->serialLink().PortOpen());
    }

    const FrmMainUi& ui() const { return window->controls(); }

    // Clicks and waits for the reply to be handled.
    bool clickAndAwaitReply(QPushButton* button) {
        // The spy must exist before the click: a reply handled before it was connected would go
        // uncounted and the wait would run out.
        QSignalSpy handled(window.get(), &frmMain::replyHandled);
        button->click();
        return PumpUntil([&] { return handled.count() > 0; });
    }

    void TearDown() override {
        // The window goes first, so that its port closes while the simulator still holds the other
        // end. The other way round, the window could see its device vanish during the clean-up.
        window.reset();
        sim.reset();
    }

    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<frmMain> window;
    std::vector<Message> messages;
};

TEST_F(SensorTest, SinglePollShowsTheSensorsWindSpeed) {
    start({"--wind", "123"});
    ASSERT_TRUE(clickAndAwaitReply(ui().comDoOnce));
    EXPECT_EQ(ui().txtValue[0]->text(), "123");
    // Address 2, function 3, start register 0, one register, then the two check bytes with the
    // low-order byte first.
    EXPECT_EQ(ui().txtCommand->toPlainText(), "02 03 00 00 00 01 84 39 ");
    // The dump starts with a blank and gives each byte two digits and a blank, so five bytes take
    // 1 + 5 * 3 = 16 characters. 00 7B is 123; the two check bytes that follow are left out of the
    // comparison.
    EXPECT_EQ(ui().txtState->toPlainText().left(16), " 02 03 02 00 7B ");
    EXPECT_EQ(ui().lblErrCounter->text(), "1");
    EXPECT_EQ(ui().lblCounter->text(), "1");
    EXPECT_EQ(ui().frontLamp(), ui().imgConnected);
    EXPECT_TRUE(messages.empty());
}

TEST_F(SensorTest, EightRegisterPollFillsTheCalibrationBoxes) {
    start({"--wind", "77"});
    ui().txtDataLength->setText("8");
    ASSERT_TRUE(clickAndAwaitReply(ui().comDoOnce));
    EXPECT_EQ(ui().txtValue[0]->text(), "77");
    EXPECT_EQ(ui().txtValue[1]->text(), "1.0000");
    EXPECT_EQ(ui().txtValue[2]->text(), "500");
    // Address, function and byte count make 3 bytes, eight registers 16 and the check 2: 21 bytes
    // at three characters each, 63 in all.
    EXPECT_EQ(ui().txtState->toPlainText().size(), 21 * 3);
}

// Each reply is in before the next tick: the window has no time-out, and a reply later than the
// period is lost to the next request's input reset. A period of a quarter second leaves a loaded
// machine room for the simulator's reply.
TEST_F(SensorTest, CycleKeepsBothCountersTogether) {
    start({"--wind", "5"});
    ui().txtTimerSet->setText("250");
    ui().cmdOneM->click();
    ASSERT_TRUE(PumpUntil([&] { return ui().lblCounter->text().toInt() >= 8; }, 20s));
    ui().cmdStopOnce->click();
    // The last poll's reply may still be on its way when the cycle stops. The result of this wait
    // is not tested, since the comparison below fails with both values if the counters never meet.
    PumpUntil([&] { return ui().lblErrCounter->text() == ui().lblCounter->text(); }, 2s);
    // The cycle start counts 1 in both; each poll then adds one to each.
    EXPECT_EQ(ui().lblErrCounter->text(), ui().lblCounter->text());
    EXPECT_EQ(ui().txtValue[0]->text(), "5");
    EXPECT_TRUE(messages.empty());
}

TEST_F(SensorTest, AddressChangeThenPollReachesTheSensorAtItsNewAddress) {
    start({"--wind", "42"});
    // The first box holds the address the sensor has now, the second the one it is to get. After
    // the reply the first box and the station box both show 5, so the next poll is sent to 5.
    ui().txtSetID[0]->setText("2");
    ui().txtSetID[1]->setText("5");
    ASSERT_TRUE(clickAndAwaitReply(ui().cmdChangeID));
    EXPECT_EQ(ui().txtSetID[0]->text(), "5");
    EXPECT_EQ(ui().txtStationID->text(), "5");
    // Overwritten so that the 42 expected below can only come from the new reply.
    ui().txtValue[0]->setText("0");
    ASSERT_TRUE(clickAndAwaitReply(ui().comDoOnce));
    EXPECT_EQ(ui().txtCommand->toPlainText().left(3), "05 ");
    EXPECT_EQ(ui().txtValue[0]->text(), "42");

    // The box no longer holds the address, so the 5 must come back from the sensor.
    ui().txtSetID[0]->setText("0");
    ASSERT_TRUE(clickAndAwaitReply(ui().cmdReadAdd));
    EXPECT_EQ(ui().txtSetID[0]->text(), "5");
}

TEST_F(SensorTest, ParameterWriteIsReadBackByAPoll) {
    start({});
    ui().txtSetID[0]->setText("2");
    ui().txtValue[2]->setText("750");
    ASSERT_TRUE(clickAndAwaitReply(ui().cmdSet[2]));
    EXPECT_EQ(ui().txtStationID->text(), "2");
    // The box is emptied so that 750 has to come from the sensor. Three registers from start
    // address 0 fill boxes 0 to 2, just enough to include the one written.
    ui().txtValue[2]->setText("");
    ui().txtDataLength->setText("3");
    ASSERT_TRUE(clickAndAwaitReply(ui().comDoOnce));
    EXPECT_EQ(ui().txtValue[2]->text(), "750");
}

TEST_F(SensorTest, DeviceInformationShowsItsElevenCharacters) {
    start({"--info", "QV2716E-X42"});
    ASSERT_TRUE(clickAndAwaitReply(ui().Command2));
    EXPECT_EQ(ui().TXTtype->text(), "QV2716E-X42");
}

TEST_F(SensorTest, WrongCrcIsDecodedAllTheSame) {
    start({"--wind", "99", "--corrupt-crc", "1"});
    ASSERT_TRUE(clickAndAwaitReply(ui().comDoOnce));
    EXPECT_EQ(ui().txtValue[0]->text(), "99");
}

TEST_F(SensorTest, GarbageAndTruncatedRepliesLeaveTheToolResponsive) {
    // The fixed seed is there to make the mix of spoiled replies repeatable from run to run.
    start({"--wind", "64", "--garbage", "0.5", "--truncate", "0.3", "--seed", "7"});
    ui().txtTimerSet->setText("50");
    ui().cmdOneM->click();
    ASSERT_TRUE(PumpUntil([&] { return ui().lblCounter->text().toInt() >= 30; }, 15s));
    ui().cmdStopOnce->click();
    EXPECT_FALSE(ui().Timer2->isActive());
    // Starting the cycle already counts 1, so a larger value shows that the window handled
    // communication events during the cycle. The two counters are not compared here, as spoiled
    // replies need not give one event per poll.
    EXPECT_GT(ui().lblErrCounter->text().toInt(), 1);
    EXPECT_TRUE(messages.empty());
}

} // namespace
} // namespace qv::test
