// The data log's lines and its file: format, each row in the file at once and in order, appending,
// what is refused, and what the user is told.

#include "data_logger.h"
#include "exchange_tracker.h"
#include "extras_fixture.h"
#include "log_format.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace qv::test {
namespace {

// Checks the data log from the text of a single row up to the file on disk. Exchanges come from a
// real ExchangeTracker driven by a FakeClock, so the times in the rows are exact and repeatable.
// The DataLoggerTest fixture hands them to a DataLogger, which writes on its own thread; a test
// therefore waits with PumpUntil, or calls stop() and finish(), before it reads the file back.
// Failures arrive through the failed signal and gather in messages. The last table checks only the
// wording, passing prepared outcomes to DataLogger::Problem without touching a file.
const QString kHeader =
    QStringLiteral("time,kind,request,reply,crc_correct,address,function,wind_speed,response_ms");

TEST(LogFormat, TimestampsAreLocalIsoWithMillisecondsAndOffset) {
    const QDate day(2026, 12, 17);
    const QTime time(9, 15, 2, 123);
    EXPECT_EQ(IsoTimestamp(QDateTime(day, time, QTimeZone(8 * 3600))),
              "2026-12-17T09:15:02.123+08:00");
    // The offset is -12600 seconds, and its sign covers hours and minutes together, giving -03:30.
    // The 5 ms are padded to three digits.
    EXPECT_EQ(IsoTimestamp(QDateTime(day, QTime(23, 0, 0, 5), QTimeZone(-(3 * 3600 + 1800)))),
              "2026-12-17T23:00:00.005-03:30");
    // A zero offset is written out as +00:00, not as Z.
    EXPECT_EQ(IsoTimestamp(QDateTime(day, time, QTimeZone(0))), "2026-12-17T09:15:02.123+00:00");
}

TEST(LogFormat, FieldsAreQuotedOnlyWhereNeeded) {
    EXPECT_EQ(CsvField("02 03 00"), "02 03 00");
    EXPECT_EQ(CsvField(""), "");
    EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
    EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(CsvField("two\nlines"), "\"two\nlines\"");
    // The empty last field still gets its comma, so the number of columns stays the same.
    EXPECT_EQ(CsvLine({"a", "b,c", ""}), "a,\"b,c\",\r\n");
}

TEST(LogFormat, ReplyAndNoReplyLines) {
    FakeClock clock;
    ExchangeTracker tracker;
    tracker.requestWritten(clock.now(), Poll());
    clock.advance(42ms);
    // 0x7B is 123, the wind speed passed beside the frame. The row bears the time of the reply,
    // 02.123 s + 42 ms = 02.165 s, not that of the request.
    const Exchange reply = tracker.replyReceived(clock.now(), WithCrc({2, 3, 2, 0, 0x7B}), 123);
    EXPECT_EQ(LogRow(reply), "2026-12-17T09:15:02.165+08:00,reply,02 03 00 00 00 01 84 39 00,"
                             "02 03 02 00 7B BC 67,yes,2,3,123,42\r\n");

    // The request is already answered, so this second reply still shows it but has no response
    // time; the wind column is empty because no value was passed. Function 0x83 is logged in
    // decimal as 131.
    const Exchange bad = tracker.replyReceived(clock.now(), Frame({2, 0x83}));
    EXPECT_EQ(LogRow(bad), "2026-12-17T09:15:02.165+08:00,reply,02 03 00 00 00 01 84 39 00,"
                           "02 83,no,2,131,,\r\n");

    // 42 + 958 ms puts the next request at exactly 03.123 s. The write one second later reports it
    // as unanswered, and the row bears the time it was sent, not 04.123 s. The six columns after
    // the request stay empty.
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
    DataLoggerTest() {
        QObject::connect(&logger, &DataLogger::failed,
                         [this](const QString& message) { messages << message; });
    }

    // Makes one answered poll and moves the clock 20 ms, so successive rows have rising times and
    // a response time of 20. The wind goes into the low byte of the register with the high byte
    // fixed at 0, so it has to stay within 0 to 255 for frame and value to agree.
    Exchange exchange(int wind) {
        tracker.requestWritten(clock.now(), Poll());
        clock.advance(20ms);
        return tracker.replyReceived(clock.now(), WithCrc({2, 3, 2, 0, wind}), wind);
    }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    // Waits until the log has `rows` rows in its file, or has said why not.
    bool logged(long long rows) {
        // A message also ends the wait, so a failure shows at once instead of after 10 seconds.
        // The count must then match exactly: more rows than asked for gives false as well.
        return PumpUntil([&] { return logger.lines() >= rows || !messages.isEmpty(); }, 10s) &&
               logger.lines() == rows;
    }

    QTemporaryDir dir;
    FakeClock clock;
    ExchangeTracker tracker;
    QStringList messages;
    // Declared last so that it is destroyed first: the lambda connected to failed writes to
    // messages, which has to outlive the logger.
    DataLogger logger;
};

// How many of this process's descriptors are open on the file.
int OpenedOn(const QString& path) {
    // The links in /proc/self/fd name the resolved file, so the path is resolved too. The file has
    // to exist, as canonicalFilePath() is empty otherwise.
    const QString target = QFileInfo(path).canonicalFilePath();
    int count = 0;
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System)) {
        if (fd.symLinkTarget() == target) {
            ++count;
        }
    }
    return count;
}

TEST_F(DataLoggerTest, NewFileGetsTheHeaderAndEachLineIsInTheFileAtOnce) {
    logger.start(path("new.csv"));
    EXPECT_TRUE(logger.active());
    // No row has been handed over yet, so the header has to come from start() and not from the
    // first write().
    ASSERT_TRUE(PumpUntil([&] { return FileLines(path("new.csv")) == QStringList{kHeader}; }));
    logger.write(exchange(7));
    ASSERT_TRUE(logged(1)) << messages.join('\n').toStdString();
    // Read back while the log is still open.
    QStringList lines = FileLines(path("new.csv"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(",yes,2,3,7,20")) << lines[1].toStdString();
    logger.write(exchange(8));
    ASSERT_TRUE(logged(2));
    lines = FileLines(path("new.csv"));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[2].endsWith(",yes,2,3,8,20")) << lines[2].toStdString();
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(DataLoggerTest, ExistingFileKeepsItsLinesAndGetsNoSecondHeader) {
    logger.start(path("day.csv"));
    logger.write(exchange(1));
    ASSERT_TRUE(logged(1));
    logger.stop();
    EXPECT_FALSE(logger.active());
    const QStringList before = FileLines(path("day.csv"));

    logger.start(path("day.csv"));
    // The count begins again with each start(). If it went on from the first run, logged(1) below
    // would be true before the new row was in the file.
    EXPECT_EQ(logger.lines(), 0);
    logger.write(exchange(2));
    ASSERT_TRUE(logged(1));
    const QStringList after = FileLines(path("day.csv"));
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(after.mid(0, before.size()), before);
    EXPECT_EQ(after.count(kHeader), 1);
}

TEST_F(DataLoggerTest, EmptyExistingFileGetsTheHeader) {
    // The file exists but holds nothing, so the header depends on the content and not on whether
    // the log created the file.
    QFile empty(path("empty.csv"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    logger.start(path("empty.csv"));
    EXPECT_TRUE(PumpUntil([&] { return FileLines(path("empty.csv")) == QStringList{kHeader}; }));
}

// Stopping (and the end of the program) lets the log's thread write every row it was handed,
// in order, before the file is closed.
TEST_F(DataLoggerTest, RowsHandedOverBeforeTheStopAreAllWrittenInOrderThenTheFileIsClosed) {
    constexpr int kRows = 500;
    logger.start(path("burst.csv"));
    for (int i = 0; i < kRows; ++i) {
        // Each call moves the clock 20 ms, so all 500 rows have different times. The remainder
        // keeps the wind within its single byte.
        logger.write(exchange(i % 200));
    }
    logger.stop();
    // The file is examined right after this without any waiting, so finish() must not return
    // before the last row is written and the descriptor closed.
    logger.finish();
    EXPECT_EQ(OpenedOn(path("burst.csv")), 0);
    const QStringList lines = FileLines(path("burst.csv"));
    ASSERT_EQ(lines.size(), 1 + kRows);
    for (int i = 1; i < kRows; ++i) {
        // The times have a fixed width and the same offset, so comparing them as text compares
        // them in time.
        ASSERT_LT(lines[i].section(',', 0, 0), lines[i + 1].section(',', 0, 0)) << "row " << i;
        EXPECT_EQ(lines[i].section(',', 7, 7), QString::number((i - 1) % 200));
    }
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(DataLoggerTest, FilesThatCannotBeWrittenAreRefusedWithAMessage) {
    const QString fifo = path("f.csv");
    // Nobody reads this FIFO, and a plain blocking open for writing would wait for a reader. The
    // log has to report it within the 10 seconds below instead.
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString open = QStringLiteral("打开数据记录文件出错，请确定路径是否存在、文件是否可写！");
    struct Row {
        const char* name;
        QString path;
        QString reason;
    };
    const Row rows[] = {
        {"missing folder", path("no/such/dir/log.csv"),
         QString::fromLocal8Bit(std::strerror(ENOENT))},
        {"a folder", dir.path(), QStringLiteral("它是文件夹，不是普通文件")},
        {"a FIFO without a reader", fifo, QStringLiteral("它是命名管道（FIFO），不是普通文件")},
        {"a device that is always full", QStringLiteral("/dev/full"),
         QStringLiteral("它是字符设备，不是普通文件")},
        {"a device that swallows everything", QStringLiteral("/dev/null"),
         QStringLiteral("它是字符设备，不是普通文件")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Otherwise the message from the row before would end the wait at once.
        messages.clear();
        logger.start(r.path);
        // Handed over before the test has seen the failure; the count of 0 below shows that the
        // row was not logged.
        logger.write(exchange(1));
        ASSERT_TRUE(PumpUntil([&] { return !messages.isEmpty(); }, 10s));
        EXPECT_EQ(messages[0], open + QStringLiteral("\n文件：") +
                                   QDir::toNativeSeparators(r.path) + QStringLiteral("\n原因：") +
                                   r.reason);
        EXPECT_FALSE(logger.active());
        EXPECT_EQ(logger.lines(), 0);
    }
    // Nothing went into any of them, and a log started afterwards has its rows written once
    // everything before is done: no message came meanwhile for the rows the others dropped.
    messages.clear();
    logger.start(path("after.csv"));
    logger.write(exchange(1));
    ASSERT_TRUE(logged(1));
    EXPECT_TRUE(messages.isEmpty());
}

struct ProblemRow {
    const char* name;
    files::Appended::Outcome outcome;
    // An errno value for the open, write and close failures; 0 where the outcome itself gives the
    // reason.
    int error;
    // The file type bits, set only in the NotRegular rows, where they choose the words for the
    // reason.
    mode_t kind;
    QString expected;
};

// GoogleTest finds this through the namespace of ProblemRow; without it a failure would print the
// bytes of the struct.
void PrintTo(const ProblemRow& row, std::ostream* os) {
    *os << row.name;
}

class DataLogProblem : public ::testing::TestWithParam<ProblemRow> {};

TEST_P(DataLogProblem, SaysWhatFailedWithTheFileAndTheReason) {
    files::Appended what;
    what.outcome = GetParam().outcome;
    what.error = GetParam().error;
    what.kind = GetParam().kind;
    EXPECT_EQ(DataLogger::Problem(QStringLiteral("/data/site.csv"), what), GetParam().expected);
}

const QString kCannotOpen = QStringLiteral(
    "打开数据记录文件出错，请确定路径是否存在、文件是否可写！\n文件：/data/site.csv\n原因：");
const QString kCannotWrite =
    QStringLiteral("写入数据记录文件出错，数据记录已停止！\n文件：/data/site.csv\n原因：");

// Built from strerror() at run time, so the expected text follows the system's wording and
// language.
QString Reason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

using Outcome = files::Appended::Outcome;

// NotRegular and OpenFailed share the text about opening, WriteFailed and Unlinked the one saying
// that logging has stopped, and CloseFailed has its own. The names become part of the test names,
// so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Rows, DataLogProblem,
    ::testing::Values(
        ProblemRow{"Fifo", Outcome::NotRegular, 0, S_IFIFO,
                   kCannotOpen + QStringLiteral("它是命名管道（FIFO），不是普通文件")},
        ProblemRow{"Folder", Outcome::NotRegular, 0, S_IFDIR,
                   kCannotOpen + QStringLiteral("它是文件夹，不是普通文件")},
        ProblemRow{"CharacterDevice", Outcome::NotRegular, 0, S_IFCHR,
                   kCannotOpen + QStringLiteral("它是字符设备，不是普通文件")},
        ProblemRow{"BlockDevice", Outcome::NotRegular, 0, S_IFBLK,
                   kCannotOpen + QStringLiteral("它是块设备，不是普通文件")},
        ProblemRow{"Socket", Outcome::NotRegular, 0, S_IFSOCK,
                   kCannotOpen + QStringLiteral("它是套接字，不是普通文件")},
        ProblemRow{"NoPermission", Outcome::OpenFailed, EACCES, 0, kCannotOpen + Reason(EACCES)},
        ProblemRow{"DiskFull", Outcome::WriteFailed, ENOSPC, 0, kCannotWrite + Reason(ENOSPC)},
        ProblemRow{"DeviceGone", Outcome::WriteFailed, EIO, 0, kCannotWrite + Reason(EIO)},
        ProblemRow{"Deleted", Outcome::Unlinked, 0, 0,
                   kCannotWrite + QStringLiteral("文件已被删除（或其所在的文件夹已被删除）")},
        ProblemRow{"CloseFailed", Outcome::CloseFailed, EIO, 0,
                   QStringLiteral("关闭数据记录文件出错，最后写入的数据可能没有保存！\n"
                                  "文件：/data/site.csv\n原因：") +
                       Reason(EIO)}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qv::test
