// The extras attached to the window on a pseudo-terminal: the window unchanged, the menu and
// shortcuts, and what the extras make of the window's exchanges.

#include "data_log_window.h"
#include "extras_fixture.h"
#include "link_stats_window.h"
#include "serial_link.h"
#include "service_extras.h"
#include "temp_dir.h"
#include "wind_trend_window.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace qv::test {
namespace {

const QByteArray kReply123 = WithCrc({2, 3, 2, 0, 0x7B});

// One window on a pseudo-terminal as COM1, its messages captured instead of shown.
struct WindowOnPty {
    WindowOnPty()
        : window(OnlyCom1(pty.slavePath()), nullptr,
                 [this](const Message& m) { messages.push_back(m); }) {}

    const FrmMainUi& ui() const { return window.controls(); }

    QByteArray click(QPushButton* button, std::size_t sent) {
        button->click();
        return ReadSent(pty, sent);
    }

    // Sends bytes from the far end and waits until the window has handled the receive event.
    bool reply(const QByteArray& bytes) {
        QSignalSpy handled(&window, &frmMain::replyHandled);
        pty.write(ToBytes(bytes));
        return PumpUntil([&] { return handled.count() > 0; });
    }

    Pty pty;
    std::vector<Message> messages;
    frmMain window;
};

// What a user sees of the window through one session of polls, an address change with a short
// answer and an unanswered poll.
QStringList Session(WindowOnPty& w) {
    QStringList seen;
    auto look = [&](const QByteArray& sent) {
        seen << HexBytes(sent) << w.ui().txtCommand->toPlainText() << w.ui().txtState->toPlainText()
             << w.ui().txtValue[0]->text() << w.ui().lblErrCounter->text()
             << w.ui().lblCounter->text() << w.ui().txtStationID->text()
             << w.ui().txtSetID[0]->text() << w.ui().frontLamp()->objectName()
             << QString::number(w.window.recvMode());
    };
    QByteArray sent = w.click(w.ui().comDoOnce, 9);
    w.reply(kReply123);
    look(sent);
    w.ui().txtSetID[0]->setText("2");
    w.ui().txtSetID[1]->setText("5");
    sent = w.click(w.ui().cmdChangeID, 11);
    w.reply(WithCrc({5, 0x10, 0x10, 5, 0, 1}).left(6));
    look(sent);
    sent = w.click(w.ui().comDoOnce, 9);
    look(sent);
    sent = w.click(w.ui().comDoOnce, 9);
    w.reply(WithCrc({5, 3, 2, 0, 9}));
    look(sent);
    seen << QString::number(w.messages.size());
    return seen;
}

TEST(WindowWithExtras, BehavesExactlyAsWithout) {
    WindowOnPty plain;
    const QStringList without = Session(plain);

    WindowOnPty observed;
    std::vector<Message> extraMessages;
    ServiceExtras extras(observed.window, [&](const Message& m) { extraMessages.push_back(m); });
    const QStringList with = Session(observed);

    EXPECT_EQ(with, without);
    // The first poll as the window has always sent and shown it.
    ASSERT_GE(with.size(), 4);
    EXPECT_EQ(with[0], "02 03 00 00 00 01 84 39 00");
    EXPECT_EQ(with[1], "02 03 00 00 00 01 84 39 ");
    EXPECT_EQ(with[3], "123");
    EXPECT_TRUE(extraMessages.empty());
    // And the extras saw the session.
    EXPECT_EQ(extras.statistics().polls(), 3);
    EXPECT_EQ(extras.statistics().otherRequests(), 1);
    EXPECT_EQ(extras.statistics().replies(), 3);
    EXPECT_EQ(extras.statistics().unanswered(), 1);
    EXPECT_EQ(extras.statistics().shortReplies(), 1);
}

class ExtrasTest : public ::testing::Test {
protected:
    ExtrasTest()
        : extras(
              w.window, [this](const Message& m) { messages.push_back(m); }, clock.clock()) {}

    const FrmMainUi& ui() const { return w.ui(); }

    // A poll that the far end answers after `after`, or leaves unanswered.
    void poll(std::optional<QByteArray> answer, std::chrono::milliseconds after = 25ms) {
        ASSERT_EQ(w.click(ui().comDoOnce, 9).size(), 9);
        awaited_ = !answer.has_value();
        if (answer) {
            clock.advance(after);
            ASSERT_TRUE(w.reply(*answer));
        }
        clock.advance(1000ms - (answer ? after : 0ms));
    }

    QString stat(LinkStatsWindow::Field f) {
        extras.statisticsWindow().refresh();
        return extras.statisticsWindow().field(f)->text();
    }

    // Hands the extras `rows` exchanges for the log at once, without the line: requests that
    // the window reports written and that go unanswered (each one's row is made when the next
    // goes out).
    void unanswered(int rows) {
        for (int i = 0; i < rows + (awaited_ ? 0 : 1); ++i) {
            emit w.window.requestWritten(Poll());
            clock.advance(1000ms);
        }
        awaited_ = true;
    }

    // Waits until the log has `rows` rows in its file, or another message has come.
    bool logged(long long rows) {
        const std::size_t said = messages.size();
        return PumpUntil([&] { return extras.logger().lines() >= rows || messages.size() > said; },
                         10s) &&
               extras.logger().lines() == rows;
    }

    FakeClock clock;
    WindowOnPty w;
    std::vector<Message> messages;
    ServiceExtras extras;
    QTemporaryDir dir;

private:
    // Whether a request written is still awaiting its reply.
    bool awaited_ = false;
};

TEST_F(ExtrasTest, ContextMenuHoldsTheFourActionsWithTheirShortcuts) {
    EXPECT_EQ(w.window.contextMenuPolicy(), Qt::ActionsContextMenu);
    const QList<QAction*> actions = w.window.actions();
    ASSERT_EQ(actions.size(), 4);
    struct Row {
        QAction* action;
        const char* text;
        const char* keys;
    };
    const Row rows[] = {{extras.trendAction(), "风速曲线", "Ctrl+T"},
                        {extras.dataLogAction(), "数据记录…", "Ctrl+L"},
                        {extras.statisticsAction(), "通讯统计", "Ctrl+S"},
                        {extras.busScanAction(), "总线扫描…", "Ctrl+B"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_TRUE(actions.contains(r.action));
        EXPECT_EQ(r.action->text(), QString::fromUtf8(r.text));
        EXPECT_EQ(r.action->shortcut(), QKeySequence(QString::fromLatin1(r.keys)));
        EXPECT_EQ(r.action->shortcutContext(), Qt::WindowShortcut);
    }
}

TEST_F(ExtrasTest, ShortcutsOpenTheirWindowsBesideTheMainWindow) {
    EXPECT_FALSE(extras.hasTrendWindow());
    w.window.show();
    w.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
    struct Row {
        Qt::Key key;
        QWidget* (*window)(ServiceExtras&);
        const char* title;
    };
    const Row rows[] = {
        {Qt::Key_T, [](ServiceExtras& e) -> QWidget* { return &e.trendWindow(); }, "风速曲线"},
        {Qt::Key_L, [](ServiceExtras& e) -> QWidget* { return &e.dataLogWindow(); }, "数据记录"},
        {Qt::Key_S, [](ServiceExtras& e) -> QWidget* { return &e.statisticsWindow(); }, "通讯统计"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.title);
        w.window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
        QTest::keyClick(&w.window, r.key, Qt::ControlModifier);
        QWidget* opened = r.window(extras);
        EXPECT_TRUE(PumpUntil([&] { return opened->isVisible(); }, 2s));
        EXPECT_TRUE(opened->isWindow());
        EXPECT_FALSE(opened->isModal());
        EXPECT_EQ(opened->windowTitle(), QString::fromUtf8(r.title));
        EXPECT_EQ(opened->parentWidget(), &w.window);
    }
    EXPECT_TRUE(extras.hasTrendWindow());
    // The main window goes on working with the others open.
    poll(kReply123);
    EXPECT_EQ(ui().txtValue[0]->text(), "123");
}

TEST_F(ExtrasTest, RepliesAreJudgedAsTheWindowReceivesThem) {
    poll(WithCrc({3, 3, 2, 0, 0x7B}), 12ms); // another device answers
    poll(std::nullopt);
    poll(Inverted(kReply123), 30ms);
    poll(kReply123, 18ms);
    EXPECT_EQ(stat(LinkStatsWindow::Field::Polls), "4");
    EXPECT_EQ(stat(LinkStatsWindow::Field::Replies), "3");
    EXPECT_EQ(stat(LinkStatsWindow::Field::Unanswered), "1");
    EXPECT_EQ(stat(LinkStatsWindow::Field::OtherAddress), "1");
    EXPECT_EQ(stat(LinkStatsWindow::Field::WrongCrc), "1");
    EXPECT_EQ(stat(LinkStatsWindow::Field::ShortReplies), "0");
    EXPECT_EQ(stat(LinkStatsWindow::Field::MinResponse), "12");
    EXPECT_EQ(stat(LinkStatsWindow::Field::MeanResponse), "20.0");
    EXPECT_EQ(stat(LinkStatsWindow::Field::MaxResponse), "30");
    EXPECT_EQ(stat(LinkStatsWindow::Field::LastCorrect), "1.0 秒前"); // 982 ms
    clock.advance(1500ms);
    EXPECT_EQ(stat(LinkStatsWindow::Field::LastCorrect), "2.5 秒前");

    extras.statisticsWindow().resetButton()->click();
    EXPECT_EQ(stat(LinkStatsWindow::Field::Polls), "0");
    EXPECT_EQ(stat(LinkStatsWindow::Field::Replies), "0");
    EXPECT_EQ(stat(LinkStatsWindow::Field::MinResponse), "—");
    EXPECT_EQ(stat(LinkStatsWindow::Field::LastCorrect), "无");
    // A serial device of this machine has no network to measure.
    EXPECT_EQ(stat(LinkStatsWindow::Field::ReplyAllowance), "—");
    EXPECT_EQ(stat(LinkStatsWindow::Field::NetworkRoundTrip), "—");
}

// Silence alone says what to try; any reply, even a wrong one, shows the line reaches a device.
TEST_F(ExtrasTest, OnlySilencePointsToTheNextSteps) {
    QLabel* hint = extras.statisticsWindow().noReplyHint();
    const auto shown = [&] {
        extras.statisticsWindow().refresh();
        return hint->isVisibleTo(&extras.statisticsWindow());
    };
    EXPECT_FALSE(shown());
    poll(std::nullopt);
    poll(std::nullopt);
    poll(std::nullopt); // the one before is counted unanswered once this one is written
    EXPECT_TRUE(shown());
    EXPECT_TRUE(hint->text().contains("Ctrl+B")) << hint->text().toStdString();
    poll(WithCrc({3, 3, 2, 0, 0x7B}), 12ms); // another device answers
    EXPECT_FALSE(shown());
    extras.statisticsWindow().resetButton()->click();
    EXPECT_FALSE(shown());
}

TEST_F(ExtrasTest, StatisticsWindowFollowsTheLinkWhileShown) {
    extras.statisticsAction()->trigger();
    ASSERT_TRUE(extras.statisticsWindow().isVisible());
    poll(kReply123);
    QLabel* replies = extras.statisticsWindow().field(LinkStatsWindow::Field::Replies);
    EXPECT_TRUE(PumpUntil([&] { return replies->text() == "1"; }, 2s));
}

TEST_F(ExtrasTest, WindIsTakenWhereTheWindowShowsRegisterZero) {
    poll(kReply123);
    ASSERT_EQ(extras.windSeries().size(), 1u);
    EXPECT_EQ(extras.windSeries().last()->value, 123);

    // From register 1 the window puts the scaling register in the wind box: no wind reading.
    ui().txtStartID->setText("1");
    poll(WithCrc({2, 3, 2, 0x27, 0x10}));
    EXPECT_EQ(ui().txtValue[0]->text(), "10000");
    EXPECT_EQ(extras.windSeries().size(), 1u);

    // The start box changed before the answer came: the window writes no wind box.
    ui().txtStartID->setText("0");
    ASSERT_EQ(w.click(ui().comDoOnce, 9).size(), 9);
    ui().txtStartID->setText("4");
    ASSERT_TRUE(w.reply(WithCrc({2, 3, 2, 0, 0x30})));
    EXPECT_EQ(ui().txtValue[0]->text(), "10000");
    EXPECT_EQ(extras.windSeries().size(), 1u);

    // The trend shows what the box showed.
    ui().txtStartID->setText("0");
    poll(WithCrc({2, 3, 2, 0xFF, 0xFF}));
    EXPECT_EQ(ui().txtValue[0]->text(), "0");
    EXPECT_EQ(extras.windSeries().last()->value, 0);
    extras.trendAction()->trigger();
    EXPECT_EQ(extras.trendWindow().plotted()->count(), 2);
    EXPECT_EQ(extras.trendWindow().currentLabel()->text(), "0 m/s");
}

TEST_F(ExtrasTest, DataLogHoldsEveryReplyAndEveryUnansweredRequest) {
    const QString path = dir.filePath("log.csv");
    extras.startLogging(path);
    poll(kReply123, 25ms);
    poll(std::nullopt);
    // Read back while logging goes on: the reply is there already.
    ASSERT_TRUE(logged(1));
    EXPECT_EQ(FileLines(path).size(), 2);
    // An exception answered twice reaches the window's threshold; the window decodes its
    // bytes as registers, and the log keeps what the wind box showed.
    poll(WithCrc({2, 0x83, 4}) + WithCrc({2, 0x83, 4}), 40ms);
    EXPECT_EQ(ui().txtValue[0]->text(), "45299");
    ASSERT_TRUE(logged(3));
    const QStringList lines = FileLines(path);
    EXPECT_EQ(lines,
              (QStringList{
                  "time,kind,request,reply,crc_correct,address,function,wind_speed,response_ms",
                  "2026-12-17T09:15:02.148+08:00,reply,02 03 00 00 00 01 84 39 00,"
                  "02 03 02 00 7B BC 67,yes,2,3,123,25",
                  "2026-12-17T09:15:03.123+08:00,no reply,02 03 00 00 00 01 84 39 00,,,,,,",
                  "2026-12-17T09:15:04.163+08:00,reply,02 03 00 00 00 01 84 39 00,"
                  "02 83 04 B0 F3 02 83 04 B0 F3,yes,2,131,45299,40",
              }));
    EXPECT_EQ(extras.statistics().exceptionsByCode(), (std::map<std::uint8_t, long long>{{4, 1}}));
    EXPECT_TRUE(messages.empty());

    extras.dataLogAction()->trigger();
    EXPECT_EQ(extras.dataLogWindow().fileLabel()->text(), QDir::toNativeSeparators(path));
    EXPECT_EQ(extras.dataLogWindow().stateLabel()->text(), "正在记录，已写入 3 行");
    extras.dataLogWindow().stopButton()->click();
    EXPECT_FALSE(extras.logger().active());
    EXPECT_EQ(extras.dataLogWindow().stateLabel()->text(), "未记录");
    poll(kReply123);
    EXPECT_EQ(FileLines(path).size(), 4);
}

TEST_F(ExtrasTest, ClosingTheWindowStopsTheLog) {
    extras.startLogging(dir.filePath("log.csv"));
    extras.trendAction()->trigger();
    w.window.show();
    w.window.close();
    EXPECT_FALSE(extras.logger().active());
    EXPECT_FALSE(extras.trendWindow().isVisible());
}

TEST_F(ExtrasTest, FileThatCannotBeOpenedIsReportedAndNothingIsLogged) {
    extras.startLogging(dir.filePath("no/such/dir/log.csv"));
    ASSERT_TRUE(PumpUntil([&] { return !messages.empty(); }, 10s));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].text.startsWith(QStringLiteral("打开数据记录文件出错")));
    EXPECT_EQ(messages[0].title, QString::fromUtf8(frmMain::kTitle));
    EXPECT_FALSE(extras.logger().active());
    poll(kReply123);
    EXPECT_EQ(ui().txtValue[0]->text(), "123");
}

// Opens a FIFO for reading after a while unless told not to: should the code under test wait for
// a reader, this ends its wait, and says that it had to.
class ReaderComesLate {
public:
    ReaderComesLate(const QString& fifo, std::chrono::milliseconds after)
        : thread_([this, path = fifo.toStdString(), after] {
              std::unique_lock lock(mutex_);
              if (!wake_.wait_for(lock, after, [this] { return cancelled_; })) {
                  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                  came_ = true;
              }
          }) {}
    ~ReaderComesLate() {
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        wake_.notify_all();
        thread_.join();
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool came() {
        std::lock_guard lock(mutex_);
        return came_;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool cancelled_ = false;
    bool came_ = false;
    int fd_ = -1;
    std::thread thread_;
};

// A FIFO with no reader: an open for writing would wait for one, with the window frozen, and
// writes to one whose reader went away would end the program.
TEST_F(ExtrasTest, AFifoIsRefusedAndTheWindowNeverWaitsForAReader) {
    const QString fifo = dir.filePath("f.csv");
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    ReaderComesLate rescue(fifo, 5s);
    extras.startLogging(fifo);
    ASSERT_TRUE(PumpUntil([&] { return !messages.empty(); }, 10s));
    EXPECT_FALSE(rescue.came()) << "the window waited for a reader of the FIFO";
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].text.startsWith(QStringLiteral("打开数据记录文件出错")))
        << messages[0].text.toStdString();
    EXPECT_TRUE(messages[0].text.contains(QDir::toNativeSeparators(fifo)));
    EXPECT_TRUE(messages[0].text.contains(QStringLiteral("命名管道（FIFO），不是普通文件")))
        << messages[0].text.toStdString();
    EXPECT_FALSE(extras.logger().active());
    poll(kReply123);
    EXPECT_EQ(ui().txtValue[0]->text(), "123");
    EXPECT_EQ(messages.size(), 1u);
}

// The folder of the log deleted while it runs: the rows would go to a file no one can open.
TEST_F(ExtrasTest, ADeletedFolderStopsTheLogWithOneMessage) {
    const QString folder = dir.filePath("site");
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString path = folder + QStringLiteral("/log.csv");
    extras.startLogging(path);
    unanswered(2);
    ASSERT_TRUE(logged(2));
    ASSERT_TRUE(QDir(folder).removeRecursively());
    // Handed over before the log can know: the first fails, the others are not said again.
    unanswered(3);
    ASSERT_TRUE(PumpUntil([&] { return !messages.empty(); }, 10s));
    EXPECT_TRUE(
        messages[0].text.startsWith(QStringLiteral("写入数据记录文件出错，数据记录已停止！")))
        << messages[0].text.toStdString();
    EXPECT_TRUE(messages[0].text.contains(QDir::toNativeSeparators(path)));
    EXPECT_TRUE(messages[0].text.contains(QStringLiteral("文件已被删除")))
        << messages[0].text.toStdString();
    EXPECT_FALSE(extras.logger().active());
    EXPECT_EQ(extras.logger().lines(), 2);
    extras.dataLogAction()->trigger();
    EXPECT_EQ(extras.dataLogWindow().stateLabel()->text(), "未记录");
    // The window and the other extras go on.
    poll(WithCrc({2, 3, 2, 0, 9}));
    EXPECT_EQ(ui().txtValue[0]->text(), "9");
    EXPECT_EQ(extras.statistics().replies(), 1);
    EXPECT_EQ(extras.windSeries().size(), 1u);
    EXPECT_TRUE(w.messages.empty());

    // A log started afterwards has its rows written once everything before them is done.
    const QString next = dir.filePath("next.csv");
    extras.startLogging(next);
    unanswered(1);
    ASSERT_TRUE(PumpUntil([&] { return FileLines(next).size() == 2; }, 10s));
    EXPECT_EQ(messages.size(), 1u);
}

// A full disk: the row that does not fit is not left cut off in the file, the message gives the
// system's reason, and the log started again on the same file goes on with whole rows.
TEST_F(ExtrasTest, AFullDiskStopsTheLogWithTheReasonAndLeavesWholeRows) {
    const SmallDisk disk(64);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.why();
    }
    const QString path = QString::fromStdString(disk.file("log.csv"));
    extras.startLogging(path);
    unanswered(3);
    ASSERT_TRUE(logged(3));
    disk.fill();
    // The rows go on into what is left of the file's last block, until one does not fit.
    for (int i = 0; i < 500 && messages.empty(); ++i) {
        unanswered(1);
        ASSERT_TRUE(
            PumpUntil([&] { return extras.logger().lines() == 4 + i || !messages.empty(); }, 10s));
    }
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(
        messages[0].text.startsWith(QStringLiteral("写入数据记录文件出错，数据记录已停止！")))
        << messages[0].text.toStdString();
    EXPECT_TRUE(messages[0].text.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))))
        << messages[0].text.toStdString();
    EXPECT_FALSE(extras.logger().active());
    const long long written = extras.logger().lines();
    auto wholeRows = [&](qsizetype expected) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        EXPECT_TRUE(content.endsWith("\r\n"));
        const QStringList lines = FileLines(path);
        EXPECT_EQ(lines.size(), expected);
        for (const QString& line : lines) {
            EXPECT_EQ(line.split(QLatin1Char(',')).size(), 9) << line.toStdString();
        }
    };
    wholeRows(1 + written);

    ASSERT_EQ(::unlink(disk.file("filler").c_str()), 0);
    extras.startLogging(path);
    unanswered(2);
    ASSERT_TRUE(logged(2));
    EXPECT_EQ(messages.size(), 1u);
    wholeRows(1 + written + 2);
}

// A file whose last line was cut off (by another program, or a tool that stopped mid-row): the
// log's first row goes on a line of its own.
TEST_F(ExtrasTest, ALogOnAFileWithACutOffLastLineStartsOnANewLine) {
    const QString path = dir.filePath("cut.csv");
    const QByteArray header =
        "time,kind,request,reply,crc_correct,address,function,wind_speed,response_ms\r\n";
    const QByteArray cut = "2026-12-17T09:15:01.123+08:00,no reply,02 03 00";
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(header + cut), header.size() + cut.size());
    }
    extras.startLogging(path);
    unanswered(1);
    ASSERT_TRUE(logged(1));
    const QStringList lines = FileLines(path);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1], QString::fromLatin1(cut));
    EXPECT_EQ(lines[2], "2026-12-17T09:15:02.123+08:00,no reply,02 03 00 00 00 01 84 39 00,,,,,,");
    EXPECT_TRUE(messages.empty());
}

} // namespace
} // namespace qv::test
