// The single poll, the cycle, the tick and the two counters, over a pseudo-terminal as COM1.

#include "window_fixture.h"

#include <QPushButton>
#include <QTimer>

namespace qv::test {
namespace {

using PollTest = WindowTest;

// Station 2, function 3, start 0 and length 1, with start and length each preceded by a zero byte;
// then 84 39 and a closing zero. All nine bytes go out on the wire, but the command box shows only
// the first eight.
const Bytes kDefaultPoll = {0x02, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x39, 0x00};

TEST_F(PollTest, DefaultPollWritesNineBytesAndShowsEight) {
    ui().comDoOnce->click();
    EXPECT_EQ(ReadSent(pty, 9), kDefaultPoll);
    EXPECT_EQ(ui().txtCommand->toPlainText(), "02 03 00 00 00 01 84 39 ");
    EXPECT_EQ(window->cmdText(), "02 03 00 00 00 01 84 39 ");
    EXPECT_EQ(ui().lblCounter->text(), "1");
    EXPECT_EQ(window->recvMode(), 1);
    // The expected reply grows by two bytes per unit of length: 5 + 2 * 1 = 7 here, and 5 + 2 * 8
    // = 21 in the length 8 row below. The receive threshold is set to the same number.
    EXPECT_EQ(window->replyLen(), 7);
    EXPECT_EQ(link().RThreshold(), 7);
    EXPECT_EQ(ui().frontLamp(), ui().ImgYellow);
    EXPECT_TRUE(messages.empty());
}

// The four texts are typed into the boxes as they stand, so a row can hold fractions, blanks and
// signs. `threshold` is the receive threshold the window must set for the length it really sent.
struct FrameRow {
    const char* name;
    const char* station;
    const char* function;
    const char* start;
    const char* length;
    Bytes payload; // the first six bytes on the wire
    int threshold;
};

class PollFrameTest : public WindowTest, public ::testing::WithParamInterface<FrameRow> {};

TEST_P(PollFrameTest, BoxesBecomeTheFrame) {
    const FrameRow& row = GetParam();
    ui().txtStationID->setText(row.station);
    ui().txtFunID->setText(row.function);
    ui().txtStartID->setText(row.start);
    ui().txtDataLength->setText(row.length);
    ui().comDoOnce->click();
    const Bytes sent = ReadSent(pty, 9);
    ASSERT_EQ(sent.size(), 9U);
    // Bytes 6 and 7 depend on the payload and are left out of the comparison; the ninth byte is
    // zero whatever the row.
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 6), row.payload);
    EXPECT_EQ(sent[8], 0x00);
    EXPECT_EQ(link().RThreshold(), row.threshold);
    EXPECT_TRUE(messages.empty());
}

// Station, start and length drop their fraction (2.9 gives 2, 7.99 gives 7, 8.9 gives 8), but the
// function code rounds to nearest with halves going to the even number: 3.5 gives 4 and 2.5 gives
// 2. Sharing one conversion between the boxes would break some of these rows.
INSTANTIATE_TEST_SUITE_P(
    Rows, PollFrameTest,
    ::testing::Values(
        FrameRow{"Station2_9RoundsDown", "2.9", "3", "0", "1", {2, 3, 0, 0, 0, 1}, 7},
        FrameRow{"Function3_5RoundsToEven4", "2", "3.5", "0", "1", {2, 4, 0, 0, 0, 1}, 7},
        FrameRow{"Function2_5RoundsToEven2", "2", "2.5", "0", "1", {2, 2, 0, 0, 0, 1}, 7},
        FrameRow{"Start7_99RoundsDown", "2", "3", "7.99", "1", {2, 3, 0, 7, 0, 1}, 7},
        FrameRow{"Start10", "2", "3", "10", "1", {2, 3, 0, 0x0A, 0, 1}, 7},
        FrameRow{"Function4", "2", "4", "0", "1", {2, 4, 0, 0, 0, 1}, 7},
        FrameRow{"Length8_9Sends8", "2", "3", "0", "8.9", {2, 3, 0, 0, 0, 8}, 21},
        FrameRow{"BlanksAndSigns", " +2 ", "3", "-0", "1e0", {2, 3, 0, 0, 0, 1}, 7}),
    [](const auto& info) { return std::string(info.param.name); });

// `message` is the one text expected even when several boxes are bad, so a row also fixes which
// box is tested first.
struct RefusalRow {
    const char* name;
    const char* station;
    const char* function;
    const char* start;
    const char* length;
    const char* message;
};

class PollRefusalTest : public WindowTest, public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(PollRefusalTest, ShowsOneMessageAndSendsNothing) {
    const RefusalRow& row = GetParam();
    ui().comDoOnce->click(); // a previous request whose state must survive the refusal
    ASSERT_EQ(ReadSent(pty, 9).size(), 9U);
    ASSERT_TRUE(reply({0x02, 0x03, 0x02, 0x00, 0x2A, 0x00, 0x00}));
    const QString command = ui().txtCommand->toPlainText();
    const QString dump = ui().txtState->toPlainText();
    ui().txtStationID->setText(row.station);
    ui().txtFunID->setText(row.function);
    ui().txtStartID->setText(row.start);
    ui().txtDataLength->setText(row.length);
    // Polling is switched off beforehand so that the last check can catch a refusal that turns it
    // back on.
    frmMainProbe::setPollEnabled(*window, false);

    ui().comDoOnce->click();

    EXPECT_EQ(messageTexts(), QStringList{QString::fromUtf8(row.message)});
    EXPECT_EQ(messages.at(0).title, QString::fromUtf8(frmMain::kTitle));
    EXPECT_EQ(messages.at(0).icon, QMessageBox::NoIcon);
    EXPECT_TRUE(SentWithin(pty).empty());
    // Still 1 from the first poll: a refused request is not counted, unlike a poll that fails on a
    // closed port.
    EXPECT_EQ(ui().lblCounter->text(), "1");
    EXPECT_EQ(ui().txtCommand->toPlainText(), command);
    EXPECT_EQ(ui().txtState->toPlainText(), dump);
    EXPECT_FALSE(window->pollEnabled());
}

// The tests run in the order station, function, length, start, as the rows with two bad boxes
// show. A text that is no number gets the format message, while a number out of range gets the one
// naming the range; 1e309 counts as a number here although a double cannot hold it. Limits meet
// the rounding rules: function 255.5 becomes 256 and is refused, and station -0.5 is refused
// rather than cut to 0.
INSTANTIATE_TEST_SUITE_P(
    Rows, PollRefusalTest,
    ::testing::Values(
        RefusalRow{"StationAndFunctionBadShowsStationOnly", "abc", "xyz", "0", "1",
                   "你输入的设备地址格式有误!"},
        RefusalRow{"StationEmpty", "", "3", "0", "1", "你输入的设备地址格式有误!"},
        RefusalRow{"FunctionBad", "2", "x", "0", "1", "你输入的功能码格式有误!"},
        RefusalRow{"LengthTestedBeforeStart", "2", "3", "s", "abc", "你输入的数据长度格式有误!"},
        RefusalRow{"StartBad", "2", "3", "s", "1", "你输入的起始地址格式有误!"},
        RefusalRow{"Length9", "2", "3", "0", "9", "你输入的数据长度格式有误,正确的值应该为1-8!"},
        RefusalRow{"Length0", "2", "3", "0", "0", "你输入的数据长度格式有误,正确的值应该为1-8!"},
        RefusalRow{"LengthMinus3", "2", "3", "0", "-3",
                   "你输入的数据长度格式有误,正确的值应该为1-8!"},
        RefusalRow{"Length0_5", "2", "3", "0", "0.5",
                   "你输入的数据长度格式有误,正确的值应该为1-8!"},
        RefusalRow{"Station256", "256", "3", "0", "1",
                   "你输入的设备地址格式有误,正确的值应该为0-255!"},
        RefusalRow{"StationMinus0_5", "-0.5", "3", "0", "1",
                   "你输入的设备地址格式有误,正确的值应该为0-255!"},
        RefusalRow{"Function255_5RoundsTo256", "2", "255.5", "0", "1",
                   "你输入的功能码格式有误,正确的值应该为0-255!"},
        RefusalRow{"StartBeyondDouble", "2", "3", "1e309", "1",
                   "你输入的起始地址格式有误,正确的值应该为0-255!"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first poll succeeds and leaves its command, mode and threshold behind; the second finds the
// port closed and must leave all three alone. Its count still goes up, from 1 to 2, because
// counting comes before the port is found closed.
TEST_F(PollTest, ClosedPortReportsOnceTurnsRedAndStopsTheCycle) {
    ui().comDoOnce->click();
    ASSERT_EQ(ReadSent(pty, 9).size(), 9U);
    ui().Command1->click();
    // A different start address would change the command text, so a command box rewritten by the
    // failed poll would be noticed.
    ui().txtStartID->setText("5");
    ui().comDoOnce->click();
    EXPECT_EQ(messageTexts(), QStringList{"打开串口出错，请确定串口是否已被占用"});
    EXPECT_EQ(messages.at(0).icon, QMessageBox::NoIcon);
    EXPECT_EQ(ui().frontLamp(), ui().imgNotConnected);
    EXPECT_FALSE(window->pollEnabled());
    EXPECT_EQ(ui().txtCommand->toPlainText(), "02 03 00 00 00 01 84 39 ");
    EXPECT_EQ(window->recvMode(), 1);
    EXPECT_EQ(link().RThreshold(), 7);
    EXPECT_EQ(ui().lblCounter->text(), "2");
}

// The cycle count is raised first and then compared with the receive count. From 3 against 5, the
// first click gives 4 and sends nothing; the second gives 5, and being equal is enough to send.
TEST_F(PollTest, ReceiveCountAheadHoldsPollsBackUntilTheCycleCountCatchesUp) {
    ui().lblErrCounter->setText("5");
    ui().lblCounter->setText("3");
    ui().comDoOnce->click();
    EXPECT_EQ(ui().lblCounter->text(), "4");
    EXPECT_TRUE(SentWithin(pty).empty());
    ui().comDoOnce->click();
    EXPECT_EQ(ui().lblCounter->text(), "5");
    EXPECT_EQ(ReadSent(pty, 9), kDefaultPoll);
}

// The tick repairs the box by writing 1 into it, whereas the single poll button refuses the same
// text with a message. An unattended cycle therefore goes on without a box to close.
TEST_F(PollTest, TickReplacesALengthThatIsNoNumberAndPolls) {
    ui().txtDataLength->setText("abc");
    frmMainProbe::tick(*window);
    EXPECT_EQ(ui().txtDataLength->text(), "1");
    EXPECT_EQ(ReadSent(pty, 9), kDefaultPoll);
    EXPECT_TRUE(messages.empty());
}

// The counter staying at 0 shows that a disabled tick stops before it counts, not merely before it
// sends.
TEST_F(PollTest, TickWithPollingDisabledSendsNothing) {
    frmMainProbe::setPollEnabled(*window, false);
    frmMainProbe::tick(*window);
    EXPECT_EQ(ui().lblCounter->text(), "0");
    EXPECT_TRUE(SentWithin(pty).empty());
}

// Past 65535 the tick starts both counts again, so polling goes on without a pause.
TEST_F(PollTest, CounterWrapResetsBothCountsAndKeepsPolling) {
    // The receive count lives in a field and in a label, so both are set, and both must return to
    // 0. Were the label left at 40000, the restarted cycle count of 1 would lie behind it and
    // polls would be held back.
    frmMainProbe::setRecvCount(*window, 40000);
    ui().lblErrCounter->setText("40000");
    ui().lblCounter->setText("65536");
    frmMainProbe::tick(*window);
    // The tick resets 65536 to 0 and then polls, which counts 1.
    EXPECT_EQ(ui().lblCounter->text(), "1");
    EXPECT_EQ(ui().lblErrCounter->text(), "0");
    EXPECT_EQ(window->recvCount(), 0);
    EXPECT_EQ(ReadSent(pty, 9), kDefaultPoll);
    ASSERT_TRUE(reply({0x02, 0x03, 0x02, 0x00, 0x07, 0x00, 0x00}));
    // A reply after the wrap counts from the cleared value: 0 + 1, not 40001.
    EXPECT_EQ(ui().lblErrCounter->text(), "1");
    frmMainProbe::tick(*window);
    EXPECT_EQ(ui().lblCounter->text(), "2");
    EXPECT_EQ(ReadSent(pty, 9), kDefaultPoll);
}

// The limit is tested before the poll adds its one: 65535 is not past it, so the count may reach
// 65536 and the receive count keeps its 3.
TEST_F(PollTest, CounterAt65535IsNotReset) {
    ui().lblCounter->setText("65535");
    ui().lblErrCounter->setText("3");
    frmMainProbe::tick(*window);
    EXPECT_EQ(ui().lblCounter->text(), "65536");
    EXPECT_EQ(ui().lblErrCounter->text(), "3");
}

// `interval` is in milliseconds and is compared only in rows that expect the timer to start;
// refused rows carry an unused 0.
struct PeriodRow {
    const char* name;
    const char* text;
    const char* message; // empty when accepted
    int interval;
};

class CyclePeriodTest : public WindowTest, public ::testing::WithParamInterface<PeriodRow> {};

TEST_P(CyclePeriodTest, StartsTheTimerOrRefuses) {
    const PeriodRow& row = GetParam();
    ui().lblCounter->setText("9");
    ui().lblErrCounter->setText("8");
    ui().txtTimerSet->setText(row.text);
    ui().cmdOneM->click();
    // The counts start at 9 and 8 and become 1 even when the period is refused, so they are set
    // before the text is judged or regardless of the outcome.
    EXPECT_EQ(ui().lblCounter->text(), "1");
    EXPECT_EQ(ui().lblErrCounter->text(), "1");
    EXPECT_EQ(window->recvCount(), 1);
    if (*row.message != '\0') {
        EXPECT_EQ(messageTexts(), QStringList{QString::fromUtf8(row.message)});
        EXPECT_FALSE(ui().Timer2->isActive());
    } else {
        EXPECT_TRUE(messages.empty());
        EXPECT_TRUE(ui().Timer2->isActive());
        EXPECT_EQ(ui().Timer2->interval(), row.interval);
        // Qt's default coarse timer may stray by about 5% of the interval; the precise type keeps
        // to milliseconds.
        EXPECT_EQ(ui().Timer2->timerType(), Qt::PreciseTimer);
    }
    // The 20 ms wait is shorter than the shortest accepted period of 50 ms, so it ends before a
    // first tick is due.
    EXPECT_TRUE(SentWithin(pty, std::chrono::milliseconds(20)).empty())
        << "the first poll of a cycle comes with the first tick";
}

// The two refusals name different lower limits, 100 for a text that is no number and 50 for a
// number out of range, and both texts are matched exactly. The fraction does not count against the
// upper limit: 60000.9 is accepted and rounds to 60001 ms, though a typed 60001 is refused.
INSTANTIATE_TEST_SUITE_P(
    Rows, CyclePeriodTest,
    ::testing::Values(PeriodRow{"NotANumber", "abc",
                                "你输入的定时时长格式有误，应该为数字，值范围为100-60000!", 0},
                      PeriodRow{"Below50", "49.9",
                                "你输入的定时时长格式有误，应该为数字，值范围为50-60000!", 0},
                      PeriodRow{"Above60000", "60001",
                                "你输入的定时时长格式有误，应该为数字，值范围为50-60000!", 0},
                      PeriodRow{"Lowest", "50", "", 50}, PeriodRow{"Highest", "60000", "", 60000},
                      PeriodRow{"RoundsHalfUpPast60000", "60000.9", "", 60001},
                      PeriodRow{"Rounds50_6To51", "50.6", "", 51}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PollTest, StopDisablesTheTimerAndNothingElse) {
    ui().cmdStopOnce->click(); // nothing running: nothing changes
    EXPECT_FALSE(ui().Timer2->isActive());
    // The longest plain period keeps a tick from falling due during the test, so the counts stay
    // at the 1 that starting the cycle gave them.
    ui().txtTimerSet->setText("60000");
    ui().cmdOneM->click();
    ASSERT_TRUE(ui().Timer2->isActive());
    ui().cmdStopOnce->click();
    EXPECT_FALSE(ui().Timer2->isActive());
    EXPECT_TRUE(window->pollEnabled());
    EXPECT_EQ(ui().lblCounter->text(), "1");
    EXPECT_EQ(ui().lblErrCounter->text(), "1");
}

// Ticks that come after polling was disabled, each of which would poll and report again.
constexpr int kLaterTicks = 3;

TEST_F(PollTest, CycleOnAClosedPortReportsOnceThenStaysQuiet) {
    ui().Command1->click();
    ui().txtTimerSet->setText("50");
    ui().cmdOneM->click();
    // Starting the cycle sets the count to 1, and the first tick raises it to 2 as it meets the
    // closed port.
    ASSERT_TRUE(PumpUntil([&] { return ui().lblCounter->text().toInt() >= 2; }));
    // Polling is now disabled: later ticks neither poll nor report.
    QSignalSpy ticks(ui().Timer2, &QTimer::timeout);
    // Timeouts are counted by a spy because the label no longer moves once polling is off.
    ASSERT_TRUE(PumpUntil([&] { return ticks.count() >= kLaterTicks; }, 20s));
    EXPECT_EQ(messageTexts(), QStringList{"打开串口出错，请确定串口是否已被占用"});
    EXPECT_EQ(ui().lblCounter->text(), "2");
    EXPECT_EQ(ui().frontLamp(), ui().imgNotConnected);
    // Disabling polling does not stop the timer; it keeps firing and each tick returns without
    // effect.
    EXPECT_TRUE(ui().Timer2->isActive());
}

// While one message is open, a tick that falls due shows nothing more and polls nothing, though
// polling is still enabled until the message has been closed.
TEST_F(PollTest, TickWhileAMessageIsOpenDoesNothing) {
    int ticksInside = 0;
    bool pollEnabledInside = false;
    // The handler reaches the new window through the fixture's `window`, so it may run only after
    // the assignment is complete. That holds here because the first message comes with the click
    // below.
    window = std::make_unique<frmMain>(MapOnly({}), nullptr, [&](const Message& m) {
        messages.push_back(m);
        ++ticksInside;
        pollEnabledInside = window->pollEnabled();
        // This tick runs inside the poll that is still reporting. If the window did not hold it
        // back, it would poll, report and enter this handler again, and so on without end.
        frmMainProbe::tick(*window);
    });
    ui().comDoOnce->click();
    EXPECT_EQ(ticksInside, 1);
    EXPECT_TRUE(pollEnabledInside);
    EXPECT_EQ(messages.size(), 1U);
    // Only the click was counted; the inner tick returned before the counter.
    EXPECT_EQ(ui().lblCounter->text(), "1");
    EXPECT_FALSE(window->pollEnabled());
}

// What the window shows while its message is open.
struct WhileOpen {
    const QLabel* lamp = nullptr;
    bool pollEnabled = false;
    bool messageOpen = false;
};

// `poll` starts one poll in its own way, so the button and the cycle tick go through the same
// checks.
struct ClosedPortRow {
    const char* name;
    void (*poll)(frmMain&);
};

class ClosedPortOrderTest : public WindowTest,
                            public ::testing::WithParamInterface<ClosedPortRow> {};

// The closed port is reported first; the lamp turns red and polling stops once the user has
// closed the message.
TEST_P(ClosedPortOrderTest, MessageFirstThenRedLampAndPollingOff) {
    std::vector<WhileOpen> seen;
    window = std::make_unique<frmMain>(MapOnly({}), nullptr, [&](const Message& m) {
        messages.push_back(m);
        // The state is copied at the moment the message is shown, since the lamp and the polling
        // flag change as soon as this handler returns.
        seen.push_back({ui().frontLamp(), window->pollEnabled(), window->messageOpen()});
    });
    ASSERT_FALSE(link().PortOpen());
    // The lamp starts as connected even though no port is open, which makes the later change to
    // red visible. The open button works the other way round: its lamp is already red when its
    // message appears.
    ASSERT_EQ(ui().frontLamp(), ui().imgConnected);
    ASSERT_TRUE(window->pollEnabled());

    GetParam().poll(*window);

    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(messages.at(0).text, "打开串口出错，请确定串口是否已被占用");
    EXPECT_EQ(seen[0].lamp, ui().imgConnected) << "the lamp is not yet red";
    EXPECT_TRUE(seen[0].pollEnabled) << "polling is not yet off";
    EXPECT_TRUE(seen[0].messageOpen);
    EXPECT_EQ(ui().frontLamp(), ui().imgNotConnected);
    EXPECT_FALSE(window->pollEnabled());
    EXPECT_FALSE(window->messageOpen());
}

// Lambdas without captures convert to the plain function pointer in the row, so they must reach
// the window through their parameter alone.
INSTANTIATE_TEST_SUITE_P(
    Rows, ClosedPortOrderTest,
    ::testing::Values(ClosedPortRow{"SinglePoll",
                                    [](frmMain& w) { w.controls().comDoOnce->click(); }},
                      ClosedPortRow{"CycleTick", [](frmMain& w) { frmMainProbe::tick(w); }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qv::test
