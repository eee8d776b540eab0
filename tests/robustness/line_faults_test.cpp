// A 50 ms cycle against the simulated sensor with faults on the line: lost, corrupt, cut, noisy,
// late, refused and repeated replies. The window must keep cycling and responding, show only
// what the bytes that came say, and keep its counters by their rules.

#include "robust_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

namespace qv::test {
namespace {

// How many polls each run lets the cycle count reach, and the bound for getting there.
constexpr int kCycles = 40;
constexpr auto kCycleBound = 60s;
// A stopped cycle sends nothing while this many of its ticks fall due, counted by a timer of the
// same period on the same event loop.
constexpr int kTicksAfterStop = 4;

enum class Replies {
    Never, // no receive event at all
    Some,  // at least one receive event
    Any,   // whatever the line lets through
};

struct FaultRow {
    const char* name;
    std::vector<std::string> simArgs;
    Replies replies;
    // Every tick that polls sends: nothing can put the receive count ahead of the cycle count.
    bool everyPollSent;
};

class LineFaults : public ::testing::TestWithParam<FaultRow> {
protected:
    void TearDown() override {
        window.reset();
        sim.reset();
    }

    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<frmMain> window;
    std::vector<Message> messages;
};

// True when a zero-delay timer posted now gets to run within a bound: the event loop is free.
bool Responsive() {
    bool ran = false;
    QTimer::singleShot(0, [&ran] { ran = true; });
    return PumpUntil([&] { return ran; }, 5s);
}

TEST_P(LineFaults, CycleKeepsGoingAndShowsOnlyWhatArrived) {
    const FaultRow& row = GetParam();
    std::vector<std::string> args{"--seed", "2716"};
    args.insert(args.end(), row.simArgs.begin(), row.simArgs.end());
    sim = std::make_unique<SimProcess>(args);
    window = std::make_unique<frmMain>(MapOnly({{1, sim->devicePath()}}), nullptr,
                                       [this](const Message& m) { messages.push_back(m); });
    const FrmMainUi& ui = window->controls();
    ASSERT_TRUE(window->serialLink().PortOpen());

    ui.txtTimerSet->setText("50");
    ui.cmdOneM->click();
    ASSERT_TRUE(ui.Timer2->isActive());
    CycleWatch watch(*window);

    ASSERT_TRUE(
        PumpUntil([&] { return ui.lblCounter->text().toInt() >= kCycles / 2; }, kCycleBound));
    EXPECT_TRUE(Responsive());
    ASSERT_TRUE(PumpUntil([&] { return ui.lblCounter->text().toInt() >= kCycles; }, kCycleBound));
    EXPECT_TRUE(Responsive());

    ui.cmdStopOnce->click();
    EXPECT_FALSE(ui.Timer2->isActive());
    const int cyclesAtStop = ui.lblCounter->text().toInt();
    const int writtenAtStop = watch.written();
    QTimer sameCycle;
    sameCycle.setInterval(ui.Timer2->interval());
    QSignalSpy ticksAfterStop(&sameCycle, &QTimer::timeout);
    sameCycle.start();
    ASSERT_TRUE(PumpUntil([&] { return ticksAfterStop.count() >= kTicksAfterStop; }, kCycleBound));
    EXPECT_EQ(ui.lblCounter->text().toInt(), cyclesAtStop) << "a poll after stop";
    EXPECT_EQ(watch.written(), writtenAtStop) << "a request after stop";

    EXPECT_TRUE(watch.breaches().isEmpty()) << watch.breaches().join('\n').toStdString();
    EXPECT_TRUE(messages.empty()) << messages.size() << " messages";
    // lblCounter counts every poll that passed its checks: sent or held back.
    EXPECT_LE(watch.written(), cyclesAtStop - 1);
    if (row.everyPollSent) {
        EXPECT_EQ(watch.written(), cyclesAtStop - 1);
    }
    switch (row.replies) {
    case Replies::Never:
        EXPECT_EQ(watch.events(), 0);
        EXPECT_EQ(ui.lblErrCounter->text(), "1");
        EXPECT_EQ(ui.txtValue[0]->text(), "0");
        break;
    case Replies::Some:
        EXPECT_GT(watch.receiveEvents(), 0);
        break;
    case Replies::Any:
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sim, LineFaults,
    ::testing::Values(
        FaultRow{"Clean", {}, Replies::Some, true},
        // Nothing comes back: the receive count stays at the cycle start's 1 while every tick
        // polls.
        FaultRow{"Dropped", {"--drop", "1"}, Replies::Never, true},
        // Decoded all the same: replies are not checked.
        FaultRow{"CorruptCrc", {"--corrupt-crc", "1"}, Replies::Some, true},
        // Too short for the threshold: each lies in the buffer until the next poll's reset.
        FaultRow{"Truncated", {"--truncate", "1"}, Replies::Any, true},
        // Noise in front: the event takes the noise as the reply's first bytes.
        FaultRow{"GarbageInFront", {"--garbage", "1"}, Replies::Some, false},
        // Each reply comes after the next poll's input reset, and is taken for that poll's.
        FaultRow{"DelayedPastNextPoll", {"--delay", "120"}, Replies::Some, true},
        // Five bytes, under the threshold of seven: like a cut reply.
        FaultRow{"ExceptionReplies", {"--exception"}, Replies::Any, true},
        // Two replies back to back, paced so that they can come in two reads: the receive count
        // can get ahead of the cycle count and the hold-back rule has to act.
        FaultRow{"TwoRepliesPerPoll", {"--duplicate", "1", "--pace"}, Replies::Some, false},
        FaultRow{"EveryFaultAtOnce",
                 {"--drop", "0.1", "--corrupt-crc", "0.1", "--truncate", "0.1", "--garbage", "0.1",
                  "--duplicate", "0.1", "--exception=0.1"},
                 Replies::Some,
                 false}),
    [](const ::testing::TestParamInfo<FaultRow>& info) { return std::string(info.param.name); });

// A sensor that answers every poll three times, each answer read by an event of its own: the
// receive count runs ahead of the cycle count, and the ticks hold their polls back, counting
// themselves, until the cycle count has caught up. The test ticks the cycle itself.
class ChatteringSensor : public WindowTest {};

TEST_F(ChatteringSensor, RepliesAheadHoldPollsBackUntilTheCycleCountCatchesUp) {
    ui().txtTimerSet->setText("50");
    ui().cmdOneM->click();
    ui().cmdStopOnce->click();
    ASSERT_EQ(ui().lblErrCounter->text(), "1");

    struct Tick {
        bool sends;
        const char* cycles;   // lblCounter after the tick
        const char* received; // lblErrCounter after the tick and any answers
    };
    const Tick ticks[] = {{true, "2", "4"},  {false, "3", "4"}, {true, "4", "7"},
                          {false, "5", "7"}, {false, "6", "7"}, {true, "7", "10"}};
    std::uint16_t wind = 10;
    for (const Tick& t : ticks) {
        frmMainProbe::tick(*window);
        if (t.sends) {
            ASSERT_EQ(ReadSent(pty, 9).size(), 9U);
            for (int answer = 0; answer < 3; ++answer) {
                ASSERT_TRUE(reply(PollReply(2, {wind++})));
            }
        } else {
            EXPECT_TRUE(SentWithin(pty).empty());
        }
        EXPECT_EQ(ui().lblCounter->text(), t.cycles);
        EXPECT_EQ(ui().lblErrCounter->text(), t.received);
    }
    EXPECT_EQ(ui().txtValue[0]->text(), QString::number(wind - 1));
    EXPECT_TRUE(messages.empty());
}

// A line that babbles: noise floods in while the cycle runs. Every burst is an event, so the
// receive count runs far ahead and the polls are held back; once the noise stops the cycle count
// catches up by itself and polling resumes, with nothing lost or misread on the way.
class BabblingLine : public WindowTest {};

TEST_F(BabblingLine, PollsResumeOnceTheCycleCountHasCaughtUp) {
    PlayedSensor sensor(pty, 500);
    ui().txtTimerSet->setText("50");
    ui().cmdOneM->click();
    CycleWatch watch(*window);
    ASSERT_TRUE(PumpUntil([&] { return watch.receiveEvents() >= 1; }));

    constexpr int kBursts = 40;
    const Bytes noise(512, 0x55);
    for (int burst = 0; burst < kBursts; ++burst) {
        // A burst makes an event, unless a poll's input reset discards it first.
        const int events = watch.events();
        const int written = watch.written();
        ASSERT_TRUE(pty.write(noise));
        ASSERT_TRUE(
            PumpUntil([&] { return watch.events() > events || watch.written() > written; }));
    }
    EXPECT_GT(ui().lblErrCounter->text().toInt(), ui().lblCounter->text().toInt())
        << "the noise put the receive count ahead";
    EXPECT_TRUE(Responsive());

    const int pollsBefore = sensor.polls();
    ASSERT_TRUE(PumpUntil([&] { return sensor.polls() >= pollsBefore + 3; }, 60s));
    ASSERT_TRUE(PumpUntil([&] { return ui().txtValue[0]->text().toInt() == sensor.lastWind(); }));
    ui().cmdStopOnce->click();
    EXPECT_TRUE(watch.breaches().isEmpty()) << watch.breaches().join('\n').toStdString();
    EXPECT_TRUE(messages.empty());
}

} // namespace
} // namespace qv::test
