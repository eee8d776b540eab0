// Painting a poll's tick together with its reply: the hold itself, and the window that uses it.

#include "paint_hold.h"
#include "window_fixture.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <map>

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

// The shown window polling the simulated sensor: the reply box is cleared at the tick and
// filled by the reply, so it is painted twice a poll unless both are painted together.
struct ReplySpeedRow {
    const char* name;
    std::vector<std::string> simArgs;
    bool alwaysSlow; // the sensor's turnaround alone is longer than frmMain::kQuickReply
};

void PrintTo(const ReplySpeedRow& row, std::ostream* out) {
    *out << row.name;
}

class PollPainting : public ::testing::TestWithParam<ReplySpeedRow> {};

TEST_P(PollPainting, TickIsPaintedWithTheReplyOnlyWhenRepliesComeAtOnce) {
    SimProcess sim(GetParam().simArgs);
    std::vector<Message> messages;
    frmMain window(MapOnly({{1, sim.devicePath()}}), nullptr,
                   [&](const Message& m) { messages.push_back(m); });
    ASSERT_TRUE(window.serialLink().PortOpen());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const FrmMainUi& ui = window.controls();
    PaintCounter counter;
    counter.watch(ui.txtState->viewport());

    bool quick = false;
    for (int poll = 1; poll <= 2; ++poll) {
        quick = frmMainProbe::repliesQuick(window);
        counter.reset();
        QSignalSpy handled(&window, &frmMain::replyHandled);
        ui.comDoOnce->click();
        ASSERT_TRUE(PumpUntil([&] { return handled.count() > 0; }));
        Settle();
        ASSERT_FALSE(ui.txtState->toPlainText().isEmpty());
    }
    // The second poll follows a reply whose speed is known. A simulator that answers at once
    // normally does so well within the bound, but a loaded machine may make it late.
    if (GetParam().alwaysSlow) {
        EXPECT_FALSE(quick);
    }
    EXPECT_EQ(counter.paints(ui.txtState->viewport()), quick ? 1 : 2);
    EXPECT_EQ(ui.lblCounter->text(), "2");
    EXPECT_EQ(ui.lblErrCounter->text(), "2");
    EXPECT_EQ(ui.frontLamp(), ui.imgConnected);
    EXPECT_TRUE(messages.empty());
}

INSTANTIATE_TEST_SUITE_P(
    ReplySpeed, PollPainting,
    ::testing::Values(ReplySpeedRow{"AtOnce", {"--wind", "7"}, false},
                      ReplySpeedRow{"AfterLineTime", {"--wind", "7", "--latency", "30"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qv::test
