// The adapter pulled out in the middle of a cycle, and plugged in again. The test plays the
// sensor on a pseudo-terminal that the window reaches as COM1 through a symbolic link, as a
// /dev/serial/by-id link names a USB adapter: pulling it closes the far end; plugging it in
// again is a new pseudo-terminal behind the same link.

#include "robust_support.h"

#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

namespace qv::test {
namespace {

const QString kPortClosed = QStringLiteral("打开串口出错，请确定串口是否已被占用");
const QString kTitle = QStringLiteral("QV2716E风速传感器工具软件 V2014.12");
// A busy core spends a whole second of CPU in a second; an idle event loop next to nothing.
constexpr double kBusyBound = 0.5;

// Runs the event loop, idle between events, for the whole of `span`.
void RunEventLoopFor(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

class AdapterLoss : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        link = dir.filePath(QStringLiteral("ttyCOM1"));
        ASSERT_TRUE(QFile::link(QString::fromStdString(first.slavePath()), link));
        window = std::make_unique<frmMain>(MapOnly({{1, link.toStdString()}}), nullptr,
                                           [this](const Message& m) { messages.push_back(m); });
        ASSERT_TRUE(window->serialLink().PortOpen());
    }

    // The adapter comes back as another device behind the same name.
    void plugIn(Pty& pty) {
        ASSERT_TRUE(QFile::remove(link));
        ASSERT_TRUE(QFile::link(QString::fromStdString(pty.slavePath()), link));
    }

    const FrmMainUi& ui() const { return window->controls(); }

    QTemporaryDir dir;
    QString link;
    Pty first;
    std::vector<Message> messages;
    std::unique_ptr<frmMain> window;
};

TEST_F(AdapterLoss, PulledDuringTheCycleReportsOnceWithoutSpinningAndResumesWhenBack) {
    PlayedSensor sensor(first, 300);
    ui().txtTimerSet->setText("50");
    ui().cmdOneM->click();
    CycleWatch watch(*window);
    ASSERT_TRUE(PumpUntil([&] { return sensor.polls() >= 5 && watch.receiveEvents() >= 5; }));
    EXPECT_EQ(ui().txtValue[0]->text(), QString::number(sensor.lastWind()));

    QSignalSpy lost(&window->serialLink(), &SerialLink::deviceLost);
    QSignalSpy ticks(ui().Timer2, &QTimer::timeout);
    sensor.stop();
    first.closeMaster();

    // No busy loop on the dead line: the process idles through a second of the running cycle.
    const double cpuBefore = CpuSeconds();
    RunEventLoopFor(1s);
    EXPECT_LT(CpuSeconds() - cpuBefore, kBusyBound);

    ASSERT_TRUE(PumpUntil([&] { return !messages.empty(); }));
    EXPECT_EQ(lost.count(), 1);
    EXPECT_FALSE(window->serialLink().PortOpen());
    EXPECT_EQ(ui().frontLamp(), ui().imgNotConnected);
    // The cycle goes on ticking, but no tick polls or reports again.
    const QString cyclesAfterReport = ui().lblCounter->text();
    const qsizetype ticksAfterReport = ticks.count();
    ASSERT_TRUE(PumpUntil([&] { return ticks.count() >= ticksAfterReport + 10; }));
    EXPECT_TRUE(ui().Timer2->isActive());
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages[0], (Message{kPortClosed, kTitle, QMessageBox::NoIcon}));
    EXPECT_EQ(ui().lblCounter->text(), cyclesAfterReport);
    EXPECT_TRUE(watch.breaches().isEmpty()) << watch.breaches().join('\n').toStdString();

    Pty second;
    plugIn(second);
    ui().cmdCom->click();
    EXPECT_TRUE(window->serialLink().PortOpen());
    EXPECT_EQ(messages.size(), 1U) << messages.back().text.toStdString();
    EXPECT_EQ(ui().frontLamp(), ui().imgConnected);

    PlayedSensor back(second, 700);
    ui().cmdOneM->click();
    ASSERT_TRUE(PumpUntil([&] { return back.polls() >= 3; }));
    EXPECT_TRUE(back.unexpected().empty());
    ASSERT_TRUE(PumpUntil([&] { return ui().txtValue[0]->text().toInt() >= 700; }));
    EXPECT_EQ(messages.size(), 1U);
    ui().cmdStopOnce->click();
}

// Pulled while the window waits between single polls: the next poll reports it, once.
TEST_F(AdapterLoss, PulledBetweenSinglePollsReportsAtTheNextPoll) {
    PlayedSensor sensor(first, 40);
    QSignalSpy handled(window.get(), &frmMain::replyHandled);
    ui().comDoOnce->click();
    ASSERT_TRUE(PumpUntil([&] { return handled.count() == 1; }));
    EXPECT_EQ(ui().txtValue[0]->text(), "40");

    QSignalSpy lost(&window->serialLink(), &SerialLink::deviceLost);
    sensor.stop();
    first.closeMaster();
    ASSERT_TRUE(PumpUntil([&] { return lost.count() == 1; }));
    EXPECT_TRUE(messages.empty()) << "the loss itself is not reported";

    const QString command = ui().txtCommand->toPlainText();
    ui().comDoOnce->click();
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages[0].text, kPortClosed);
    EXPECT_EQ(ui().txtCommand->toPlainText(), command);
    EXPECT_EQ(ui().txtValue[0]->text(), "40");
    EXPECT_FALSE(window->pollEnabled());
}

} // namespace
} // namespace qv::test
