// The data log's lines and its file: format, flushing, appending and failures.

#include "data_logger.h"
#include "exchange_tracker.h"
#include "extras_fixture.h"
#include "log_format.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::test {
namespace {

const QString kHeader =
    QStringLiteral("time,kind,request,reply,crc_correct,address,function,wind_speed,response_ms");

TEST(LogFormat, TimestampsAreLocalIsoWithMillisecondsAndOffset) {
    const QDate day(2026, 12, 17);
    const QTime time(9, 15, 2, 123);
    EXPECT_EQ(IsoTimestamp(QDateTime(day, time, QTimeZone(8 * 3600))),
              "2026-12-17T09:15:02.123+08:00");
    EXPECT_EQ(IsoTimestamp(QDateTime(day, QTime(23, 0, 0, 5), QTimeZone(-(3 * 3600 + 1800)))),
              "2026-12-17T23:00:00.005-03:30");
    EXPECT_EQ(IsoTimestamp(QDateTime(day, time, QTimeZone(0))), "2026-12-17T09:15:02.123+00:00");
}

TEST(LogFormat, FieldsAreQuotedOnlyWhereNeeded) {
    EXPECT_EQ(CsvField("02 03 00"), "02 03 00");
    EXPECT_EQ(CsvField(""), "");
    EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
    EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(CsvField("two\nlines"), "\"two\nlines\"");
    EXPECT_EQ(CsvLine({"a", "b,c", ""}), "a,\"b,c\",\r\n");
}

TEST(LogFormat, ReplyAndNoReplyLines) {
    FakeClock clock;
    ExchangeTracker tracker;
    tracker.requestWritten(clock.now(), Poll());
    clock.advance(42ms);
    const Exchange reply = tracker.replyReceived(clock.now(), WithCrc({2, 3, 2, 0, 0x7B}), 123);
    EXPECT_EQ(LogRow(reply), "2026-12-17T09:15:02.165+08:00,reply,02 03 00 00 00 01 84 39 00,"
                             "02 03 02 00 7B BC 67,yes,2,3,123,42\r\n");

    const Exchange bad = tracker.replyReceived(clock.now(), Frame({2, 0x83}));
    EXPECT_EQ(LogRow(bad), "2026-12-17T09:15:02.165+08:00,reply,02 03 00 00 00 01 84 39 00,"
                           "02 83,no,2,131,,\r\n");

    clock.advance(958ms);
    tracker.requestWritten(clock.now(), Poll());
    clock.advance(1000ms);
    const auto none = tracker.requestWritten(clock.now(), Poll());
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(LogRow(*none),
              "2026-12-17T09:15:03.123+08:00,no reply,02 03 00 00 00 01 84 39 00,,,,,,\r\n");
}

class DataLoggerTest : public ::testing::Test {
protected:
    Exchange exchange(int wind) {
        tracker.requestWritten(clock.now(), Poll());
        clock.advance(20ms);
        return tracker.replyReceived(clock.now(), WithCrc({2, 3, 2, 0, wind}), wind);
    }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    QTemporaryDir dir;
    FakeClock clock;
    ExchangeTracker tracker;
    DataLogger logger;
    QString error;
};

TEST_F(DataLoggerTest, NewFileGetsTheHeaderAndEachLineIsInTheFileAtOnce) {
    ASSERT_TRUE(logger.start(path("new.csv"), &error)) << error.toStdString();
    EXPECT_EQ(FileLines(path("new.csv")), QStringList{kHeader});
    ASSERT_TRUE(logger.write(exchange(7), &error));
    // Read back while the log is still open.
    QStringList lines = FileLines(path("new.csv"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(",yes,2,3,7,20")) << lines[1].toStdString();
    ASSERT_TRUE(logger.write(exchange(8), &error));
    lines = FileLines(path("new.csv"));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[2].endsWith(",yes,2,3,8,20")) << lines[2].toStdString();
    EXPECT_EQ(logger.lines(), 2);
}

TEST_F(DataLoggerTest, ExistingFileKeepsItsLinesAndGetsNoSecondHeader) {
    ASSERT_TRUE(logger.start(path("day.csv"), &error));
    ASSERT_TRUE(logger.write(exchange(1), &error));
    logger.stop();
    const QStringList before = FileLines(path("day.csv"));

    ASSERT_TRUE(logger.start(path("day.csv"), &error));
    ASSERT_TRUE(logger.write(exchange(2), &error));
    const QStringList after = FileLines(path("day.csv"));
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(after.mid(0, before.size()), before);
    EXPECT_EQ(after.count(kHeader), 1);
}

TEST_F(DataLoggerTest, EmptyExistingFileGetsTheHeader) {
    QFile empty(path("empty.csv"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    ASSERT_TRUE(logger.start(path("empty.csv"), &error));
    EXPECT_EQ(FileLines(path("empty.csv")), QStringList{kHeader});
}

TEST_F(DataLoggerTest, FilesThatCannotBeWrittenAreRefusedWithAMessage) {
    struct Row {
        const char* name;
        QString path;
        const char* message;
    };
    const Row rows[] = {
        {"missing directory", path("no/such/dir/log.csv"), "打开数据记录文件出错"},
        {"a directory", dir.path(), "打开数据记录文件出错"},
        {"full device", QStringLiteral("/dev/full"), "写入数据记录文件出错"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        error.clear();
        EXPECT_FALSE(logger.start(r.path, &error));
        EXPECT_TRUE(error.startsWith(QString::fromUtf8(r.message))) << error.toStdString();
        EXPECT_TRUE(error.contains(QDir::toNativeSeparators(r.path))) << error.toStdString();
        EXPECT_FALSE(logger.active());
        EXPECT_FALSE(logger.write(exchange(1), &error));
    }
}

TEST_F(DataLoggerTest, WriteThatFailsStopsTheLog) {
    // A pipe whose reader goes away: the header goes through, the next line cannot.
    const QString fifo = path("pipe");
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const int reader = ::open(fifo.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(logger.start(fifo, &error)) << error.toStdString();
    ::close(reader);
    EXPECT_FALSE(logger.write(exchange(3), &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("写入数据记录文件出错，数据记录已停止")))
        << error.toStdString();
    EXPECT_FALSE(logger.active());
}

} // namespace
} // namespace qv::test
