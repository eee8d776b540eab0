// Painting a poll's tick together with its reply: the hold itself, and the window that uses it.

#include "paint_hold.h"
#include "window_fixture.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>
#include <map>
#include <optional>

namespace qv::test {
namespace {

constexpr int kWaitMs = 5000;

// Counts the paints of widgets, by object.
class PaintCounter : public QObject {
public:
    void watch(QWidget* widget) { widget->installEventFilter(this); }
    int paints(const QObject* widget) const {
        const auto it = counts_.find(widget);
        return it == counts_.end() ? 0 : it->second;
    }
    void reset() { counts_.clear(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++counts_[watched];
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::map<const QObject*, int> counts_;
};

void Settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

class PaintHoldTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto* layout = new QVBoxLayout(&window);
        first = new QLabel(QStringLiteral("0"), &window);
        second = new QLabel(QStringLiteral("0"), &window);
        layout->addWidget(first);
        layout->addWidget(second);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        Settle();
        counter.watch(first);
        counter.watch(second);
    }

    QWidget window;
    QLabel* first = nullptr;
    QLabel* second = nullptr;
    PaintCounter counter;
};

TEST_F(PaintHoldTest, HeldChangesArePaintedTogetherOnRelease) {
    PaintHold hold(&window, std::chrono::seconds(10));
    hold.hold();
    first->setText(QStringLiteral("1"));
    Settle();
    second->setText(QStringLiteral("2"));
    Settle();
    EXPECT_EQ(counter.paints(first), 0);
    EXPECT_EQ(counter.paints(second), 0);

    hold.release();
    EXPECT_FALSE(hold.holding());
    EXPECT_EQ(counter.paints(first), 1);
    EXPECT_EQ(counter.paints(second), 1);
    Settle();
    EXPECT_EQ(counter.paints(first), 1);
}

TEST_F(PaintHoldTest, BoundEndsTheHoldByItself) {
    PaintHold hold(&window, std::chrono::milliseconds(20));
    QSignalSpy expired(&hold, &PaintHold::expired);
    hold.hold();
    first->setText(QStringLiteral("1"));
    ASSERT_TRUE(expired.wait(kWaitMs));
    EXPECT_FALSE(hold.holding());
    EXPECT_EQ(counter.paints(first), 1);
}

TEST_F(PaintHoldTest, WithoutAHoldPaintingIsUntouched) {
    PaintHold hold(&window, std::chrono::seconds(10));
    first->setText(QStringLiteral("1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.paints(first) == 1; }, kWaitMs));
    hold.release(); // nothing held: nothing more
    EXPECT_EQ(counter.paints(first), 1);
}

// The shown window polling a sensor that the test plays: the reply box is cleared at the tick
// and filled by the reply, so it is painted twice a poll, unless both are painted together. They
// are when the previous poll's reply came within frmMain::kQuickReply and this one's does too
// (the hold lasts no longer). The test tells a quick reply by its own clock, around the whole
// exchange: a poll that took the test less than kQuickReply, from the click until the reply had
// been handled, took the window less.
struct ReplySpeedRow {
    const char* name;
    std::chrono::milliseconds replyAfter; // 0: the reply goes out as the request comes in
};

void PrintTo(const ReplySpeedRow& row, std::ostream* out) {
    *out << row.name;
}

// The sensor's reply to the window's first poll: wind speed 42.
const Bytes kReply = {0x02, 0x03, 0x02, 0x00, 0x2A, 0x7D, 0x9B};
// A machine under load may make a reply late now and then: the polls that may be needed for two
// quick replies in a row.
constexpr int kPollsForTwoQuick = 200;
// How many polls a slow reply answers.
constexpr int kSlowPolls = 3;

// One poll by its button, seen from outside the window.
struct PollSeen {
    std::chrono::steady_clock::duration took; // from the click until the reply was handled
    int paints;                               // of the reply box, through the reply
};

class PollPainting : public WindowTest, public ::testing::WithParamInterface<ReplySpeedRow> {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_TRUE(link().PortOpen());
        QObject::connect(window.get(), &frmMain::requestWritten, window.get(), [this] {
            pty.read(kRequestBytes, std::chrono::milliseconds(0));
            if (GetParam().replyAfter.count() == 0) {
                pty.write(kReply);
            } else {
                QTimer::singleShot(GetParam().replyAfter, window.get(),
                                   [this] { pty.write(kReply); });
            }
        });
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        counter.watch(ui().txtState->viewport());
        Settle(); // what showing the window asked for is painted before the first poll
    }

    std::optional<PollSeen> poll() {
        counter.reset();
        QSignalSpy handled(window.get(), &frmMain::replyHandled);
        const auto start = std::chrono::steady_clock::now();
        ui().comDoOnce->click();
        if (!PumpUntil([&] { return handled.count() > 0; })) {
            return std::nullopt;
        }
        const auto took = std::chrono::steady_clock::now() - start;
        Settle();
        ++polls;
        return PollSeen{took, counter.paints(ui().txtState->viewport())};
    }

    static constexpr std::size_t kRequestBytes = 9;
    PaintCounter counter;
    int polls = 0;
};

TEST_P(PollPainting, TickIsPaintedWithTheReplyOnlyWhenRepliesComeAtOnce) {
    if (GetParam().replyAfter >= frmMain::kQuickReply) {
        for (int i = 1; i <= kSlowPolls; ++i) {
            const std::optional<PollSeen> seen = poll();
            ASSERT_TRUE(seen) << "no reply to poll " << i;
            EXPECT_EQ(seen->paints, 2) << "poll " << i;
        }
    } else {
        bool lastQuick = false;
        bool twoQuick = false;
        for (int i = 1; i <= kPollsForTwoQuick && !twoQuick; ++i) {
            const std::optional<PollSeen> seen = poll();
            ASSERT_TRUE(seen) << "no reply to poll " << i;
            const bool quick = seen->took < frmMain::kQuickReply;
            if (lastQuick && quick) {
                EXPECT_EQ(seen->paints, 1) << "poll " << i;
                twoQuick = true;
            }
            lastQuick = quick;
        }
        if (!twoQuick) {
            GTEST_SKIP() << "no two replies in a row came within " << frmMain::kQuickReply.count()
                         << " ms in " << kPollsForTwoQuick << " polls on this machine";
        }
    }
    EXPECT_EQ(ui().lblCounter->text(), QString::number(polls));
    EXPECT_EQ(ui().lblErrCounter->text(), QString::number(polls));
    EXPECT_EQ(ui().txtValue[0]->text(), "42");
    EXPECT_EQ(ui().frontLamp(), ui().imgConnected);
    EXPECT_TRUE(messages.empty());
}

INSTANTIATE_TEST_SUITE_P(
    ReplySpeed, PollPainting,
    ::testing::Values(ReplySpeedRow{"AtOnce", std::chrono::milliseconds(0)},
                      // Longer than any exchange can be for the window to take it for quick.
                      ReplySpeedRow{"AfterLineTime", std::chrono::milliseconds(30)}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qv::test
