// The extras against the simulated sensor and its faults: each kind of fault is counted as
// what it is, the trend follows the wind shown and the log keeps every exchange.

#include "extras_fixture.h"
#include "log_format.h"
#include "serial_link.h"
#include "service_extras.h"
#include "wind_trend_window.h"

#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace qv::test {
namespace {

constexpr int kPolls = 20;
// Bounds for one step of a poll on a busy machine: never waited out when all goes well.
constexpr std::chrono::milliseconds kStepBound{10000};

// What the simulator (with -v) says it did with each request, in order: the number of bytes it
// sent back, 0 for no reply. Only whole lines count; the last may still be on its way.
std::vector<std::size_t> SensorAnswers(const std::string& log) {
    std::vector<std::size_t> answers;
    std::size_t begin = 0;
    for (std::size_t end = log.find('\n'); end != std::string::npos;
         begin = end + 1, end = log.find('\n', begin)) {
        std::istringstream line(log.substr(begin, end - begin));
        std::string stamp;
        std::string word;
        line >> stamp >> word;
        if (word == "no") {
            answers.push_back(0);
        } else if (word == "tx") {
            std::size_t bytes = 0;
            bool inFaults = false;
            while (line >> word) {
                // "tx [garbage 3] 02 03 ...": the faults in brackets, then the bytes.
                if (word.front() == '[') {
                    inFaults = true;
                }
                if (!inFaults) {
                    ++bytes;
                }
                if (word.back() == ']') {
                    inFaults = false;
                }
            }
            answers.push_back(bytes);
        }
    }
    return answers;
}

class SensorExtrasTest : public ::testing::Test {
protected:
    void start(std::vector<std::string> simArgs) {
        simArgs.push_back("-v");
        sim = std::make_unique<SimProcess>(std::move(simArgs));
        window = std::make_unique<frmMain>(OnlyCom1(sim->devicePath()), nullptr,
                                           [this](const Message& m) { messages.push_back(m); });
        extras = std::make_unique<ServiceExtras>(
            *window, [this](const Message& m) { messages.push_back(m); });
    }

    const FrmMainUi& ui() const { return window->controls(); }
    const LinkStatistics& stats() const { return extras->statistics(); }

    // A cycle at 50 ms until kPolls polls have gone out; then stopped.
    void cycle() {
        ui().txtTimerSet->setText("50");
        ui().cmdOneM->click();
        ASSERT_TRUE(PumpUntil([&] { return stats().polls() >= kPolls; }, 15s));
        ui().cmdStopOnce->click();
    }

    // One poll at a time, each followed to its end: the sensor has answered (or said it will
    // not), and what it sent has reached the window: handled as a reply when it reaches the
    // poll's receive threshold, waiting in the window's buffer when it falls short of it. No
    // reply is ever late, however slow the machine, so each fault is met alone.
    void pollEach(int polls) {
        QSignalSpy handled(window.get(), &frmMain::replyHandled);
        for (int i = 0; i < polls; ++i) {
            const int before = handled.count();
            ui().comDoOnce->click();
            std::optional<std::size_t> sent;
            ASSERT_TRUE(PumpUntil(
                [&] {
                    const std::vector<std::size_t> answers = SensorAnswers(sim->stderrText());
                    if (answers.size() > static_cast<std::size_t>(i)) {
                        sent = answers[static_cast<std::size_t>(i)];
                    }
                    return sent.has_value();
                },
                kStepBound))
                << "poll " << i << ": the sensor said nothing of it";
            SerialLink& link = window->serialLink();
            const auto threshold = static_cast<std::size_t>(link.RThreshold());
            if (*sent >= threshold) {
                ASSERT_TRUE(PumpUntil([&] { return handled.count() > before; }, kStepBound))
                    << "poll " << i << ": " << *sent << " bytes, no receive event";
            } else if (*sent > 0) {
                ASSERT_TRUE(PumpUntil(
                    [&] { return static_cast<std::size_t>(link.InBufferCount()) >= *sent; },
                    kStepBound))
                    << "poll " << i << ": " << *sent << " bytes never reached the window";
            }
        }
    }

    void TearDown() override {
        extras.reset();
        window.reset();
        sim.reset();
    }

    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<frmMain> window;
    std::unique_ptr<ServiceExtras> extras;
    std::vector<Message> messages;
};

struct FaultCase {
    const char* name;
    std::vector<std::string> simArgs;
    std::function<void(const LinkStatistics&)> check;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class SensorFaults : public SensorExtrasTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SensorFaults, EachFaultIsCountedAsWhatItIs) {
    start(GetParam().simArgs);
    pollEach(kPolls);
    SCOPED_TRACE(::testing::Message()
                 << "polls " << stats().polls() << ", replies " << stats().replies()
                 << ", unanswered " << stats().unanswered());
    ASSERT_EQ(stats().polls(), kPolls);
    GetParam().check(stats());
    EXPECT_EQ(stats().otherRequests(), 0);
    EXPECT_TRUE(messages.empty());
}

// Each poll's answer is in before the next poll goes out: every reply is a reply, and every poll
// without one is counted unanswered when the next goes out (the last one is still awaited).
INSTANTIATE_TEST_SUITE_P(
    Faults, SensorFaults,
    ::testing::Values(
        FaultCase{"Clean",
                  {"--wind", "5", "--seed", "1"},
                  [](const LinkStatistics& s) {
                      EXPECT_EQ(s.replies(), s.polls());
                      EXPECT_EQ(s.unanswered(), 0);
                      EXPECT_EQ(s.correctReplies(), s.replies());
                      EXPECT_EQ(s.wrongCrc() + s.shortReplies() + s.exceptions(), 0);
                      ASSERT_TRUE(s.minResponse() && s.percentile95() && s.maxResponse());
                      EXPECT_LE(*s.minResponse(), *s.percentile95());
                      EXPECT_LE(*s.percentile95(), *s.maxResponse());
                      EXPECT_TRUE(s.lastCorrectReply().has_value());
                  }},
        FaultCase{"CorruptCrc",
                  {"--wind", "5", "--corrupt-crc", "1"},
                  [](const LinkStatistics& s) {
                      EXPECT_EQ(s.replies(), s.polls());
                      EXPECT_EQ(s.wrongCrc(), s.replies());
                      EXPECT_EQ(s.correctReplies(), 0);
                      EXPECT_EQ(s.shortReplies() + s.exceptions() + s.otherAddress(), 0);
                      EXPECT_FALSE(s.lastCorrectReply().has_value());
                  }},
        FaultCase{"Drop",
                  {"--drop", "1"},
                  [](const LinkStatistics& s) {
                      EXPECT_EQ(s.replies(), 0);
                      EXPECT_EQ(s.unanswered(), s.polls() - 1);
                      EXPECT_FALSE(s.minResponse().has_value());
                  }},
        // An exception reply (5 bytes) stays below the poll's receive threshold (7), so the
        // window does not receive it: on its own it looks like no answer at all, and the next
        // poll discards it.
        FaultCase{"ExceptionAlone",
                  {"--exception=1"},
                  [](const LinkStatistics& s) {
                      EXPECT_EQ(s.replies(), 0);
                      EXPECT_EQ(s.unanswered(), s.polls() - 1);
                      EXPECT_EQ(s.exceptions(), 0);
                  }},
        // Sent twice, it reaches the threshold and is named.
        FaultCase{"ExceptionRepeated",
                  {"--exception=1", "--duplicate", "1"},
                  [](const LinkStatistics& s) {
                      EXPECT_EQ(s.replies(), s.polls());
                      EXPECT_EQ(s.exceptions(), s.replies());
                      EXPECT_EQ(s.exceptionsByCode(),
                                (std::map<std::uint8_t, long long>{{4, s.replies()}}));
                      EXPECT_EQ(ExceptionName(4), "04 从站设备故障");
                      EXPECT_EQ(s.correctReplies() + s.wrongCrc() + s.shortReplies(), 0);
                  }},
        // A reply cut short of the poll's threshold does not reach the window on its own, and
        // the next poll discards it: no correct reply, nor any reply at all.
        FaultCase{"Truncate",
                  {"--truncate", "1", "--seed", "3"},
                  [](const LinkStatistics& s) {
                      EXPECT_EQ(s.replies(), 0);
                      EXPECT_EQ(s.unanswered(), s.polls() - 1);
                      EXPECT_EQ(s.correctReplies(), 0);
                  }},
        // Bytes before the reply make it long enough for a receive event, and no correct one.
        FaultCase{"Garbage",
                  {"--garbage", "1", "--seed", "5"},
                  [](const LinkStatistics& s) {
                      EXPECT_EQ(s.replies(), s.polls());
                      EXPECT_EQ(s.correctReplies(), 0);
                  }}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(SensorExtrasTest, TrendFollowsTheWindShown) {
    start({"--wind", "7"});
    extras->trendAction()->trigger();
    pollEach(kPolls);
    EXPECT_EQ(stats().replies(), kPolls);
    EXPECT_EQ(ui().txtValue[0]->text(), "7");
    EXPECT_EQ(extras->windSeries().size(), static_cast<std::size_t>(stats().replies()));
    WindTrendWindow& trend = extras->trendWindow();
    EXPECT_TRUE(PumpUntil([&] { return trend.plotted()->count() == stats().replies(); }, 5s));
    EXPECT_EQ(trend.currentLabel()->text(), "7 m/s");
    EXPECT_EQ(trend.gustLabel()->text(), "7.00 m/s");
}

TEST_F(SensorExtrasTest, PeriodIsTheCyclesWhileItRuns) {
    start({"--wind", "7"});
    EXPECT_EQ(extras->pollPeriod(), std::chrono::milliseconds(1000));
    ui().txtTimerSet->setText("250");
    ui().cmdOneM->click();
    EXPECT_EQ(extras->pollPeriod(), std::chrono::milliseconds(250));
    ui().cmdStopOnce->click();
}

// Every poll but the last, whose answer may still be on its way, has had a receive event or has
// been replaced without one. Which of the two is up to the line and to how soon the window's
// event loop runs: a tick handled before a reply that came in time discards the reply.
bool Accounted(const LinkStatistics& s) {
    return s.replies() + s.unanswered() >= s.polls() - 1;
}

TEST_F(SensorExtrasTest, LogHoldsOneLineForEachReplyAndEachUnansweredPoll) {
    start({"--wind", "9", "--drop", "0.3", "--seed", "11"});
    QTemporaryDir dir;
    const QString path = dir.filePath("site.csv");
    extras->startLogging(path);
    cycle();
    ASSERT_TRUE(PumpUntil([&] { return Accounted(stats()); }, kStepBound));
    ASSERT_TRUE(PumpUntil(
        [&] { return extras->logger().lines() == stats().replies() + stats().unanswered(); },
        kStepBound));
    // Read while the log is still being written.
    const QStringList lines = FileLines(path);
    ASSERT_EQ(lines.size(), 1 + stats().replies() + stats().unanswered());
    long long replies = 0;
    long long unanswered = 0;
    for (const QString& line : lines.mid(1)) {
        const QStringList f = line.split(',');
        ASSERT_EQ(f.size(), 9) << line.toStdString();
        EXPECT_EQ(f[2], "02 03 00 00 00 01 84 39 00");
        if (f[1] == "reply") {
            ++replies;
            EXPECT_EQ(f[4], "yes");
            EXPECT_EQ(f[7], "9");
            EXPECT_FALSE(f[8].isEmpty());
        } else {
            ++unanswered;
            EXPECT_EQ(f[1], "no reply");
            EXPECT_EQ(f.mid(3), QStringList(6, QString()));
        }
    }
    EXPECT_EQ(replies, stats().replies());
    EXPECT_EQ(unanswered, stats().unanswered());
    EXPECT_GT(unanswered, 0);
    window->close();
    EXPECT_FALSE(extras->logger().active());
}

} // namespace
} // namespace qv::test
