// The trend window on the offscreen platform: its spans, its figures and its exports.

#include "extras_fixture.h"
#include "log_format.h"
#include "wind_series.h"
#include "wind_trend_window.h"

#include <QComboBox>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineSeries>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace qv::test {
namespace {

// Runs the window on a series and a clock that the test fills and moves. Tests add readings,
// advance the clock and call refresh(), then compare the labels and the plotted points; only the
// test that shows the window leaves the redrawing to its timer.
class TrendWindowTest : public ::testing::Test {
protected:
    // The period is passed as a function, so a test can change the member later and the next
    // refresh works with the new value.
    TrendWindowTest()
        : window(
              series, clock.clock(), [this] { return period; },
              [this](const Message& m) { messages.push_back(m); }, nullptr) {}

    void add(int value) { series.add(clock.now(), value); }

    // 40 fifty minutes ago, 20 five minutes ago, 10 thirty seconds ago, 12 ten seconds ago.
    void fillHour() {
        add(40);
        clock.advance(45min);
        add(20);
        clock.advance(270s);
        add(10);
        clock.advance(20s);
        add(12);
        clock.advance(10s);
    }

    void choose(const char* span) {
        // findText gives -1 for a text that is not in the list, which would clear the selection,
        // so the span must be spelled exactly as the window offers it.
        window.spanList()->setCurrentIndex(window.spanList()->findText(QString::fromUtf8(span)));
        window.refresh();
    }

    FakeClock clock;
    WindSeries series;
    std::chrono::milliseconds period = 1000ms;
    std::vector<Message> messages;
    // Declared after the series, the period and the messages, so that it is built after them and
    // destroyed first: its callbacks reach into this fixture.
    WindTrendWindow window;
    QTemporaryDir dir;
};

TEST_F(TrendWindowTest, OffersTheThreeSpans) {
    ASSERT_EQ(window.spanList()->count(), 3);
    EXPECT_EQ(window.spanList()->itemText(0), "1 分钟");
    EXPECT_EQ(window.spanList()->itemText(1), "10 分钟");
    EXPECT_EQ(window.spanList()->itemText(2), "60 分钟");
    EXPECT_EQ(window.windowTitle(), "风速曲线");
    EXPECT_TRUE(window.isWindow());
}

TEST_F(TrendWindowTest, EachSpanShowsAndCountsOnlyItsOwnReadings) {
    fillHour();
    struct Row {
        const char* span;
        qsizetype points;
        const char* mean;
        const char* min;
        const char* max;
    };
    // The means are (10 + 12) / 2, (20 + 10 + 12) / 3 and (40 + 20 + 10 + 12) / 4. The current
    // value does not depend on the span, as the latest reading lies in all three.
    const Row rows[] = {
        {"1 分钟", 2, "11.00 m/s", "10 m/s", "12 m/s"},
        {"10 分钟", 3, "14.00 m/s", "10 m/s", "20 m/s"},
        {"60 分钟", 4, "20.50 m/s", "10 m/s", "40 m/s"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.span);
        choose(r.span);
        EXPECT_EQ(window.plotted()->count(), r.points);
        EXPECT_EQ(window.currentLabel()->text(), "12 m/s");
        EXPECT_EQ(window.meanLabel()->text(), QString::fromUtf8(r.mean));
        EXPECT_EQ(window.minLabel()->text(), QString::fromUtf8(r.min));
        EXPECT_EQ(window.maxLabel()->text(), QString::fromUtf8(r.max));
    }
    // The plotted points are the readings themselves, at their wall times.
    choose("1 分钟");
    EXPECT_EQ(window.plotted()->at(1).y(), 12);
    // The second point is the reading of 12, taken ten seconds ago; the x axis counts milliseconds
    // since the epoch.
    EXPECT_EQ(window.plotted()->at(1).x(),
              static_cast<qreal>(clock.now().wall.addSecs(-10).toMSecsSinceEpoch()));
}

TEST_F(TrendWindowTest, GustOfTheSpanShown) {
    for (int v : {2, 2, 2, 2, 22, 2, 2}) {
        add(v);
        clock.advance(1s);
    }
    window.refresh();
    // The best three-second window holds four readings, both ends included: (2 + 2 + 2 + 22) / 4 =
    // 7.
    EXPECT_EQ(window.gustLabel()->text(), "7.00 m/s");
}

TEST_F(TrendWindowTest, LastReadingTurnsRedAfterThreePeriodsWithoutAnother) {
    // Taken before the first refresh, as the colour to which the label must return.
    const QColor normal = window.ageLabel()->palette().color(QPalette::WindowText);
    window.refresh();
    EXPECT_EQ(window.ageLabel()->text(), "无读数");
    add(5);
    clock.advance(2500ms);
    window.refresh();
    EXPECT_EQ(window.ageLabel()->text(), "2.5 秒前");
    EXPECT_EQ(window.ageLabel()->palette().color(QPalette::WindowText), normal);
    // Now 3001 ms have passed, one more than three periods of 1000 ms.
    clock.advance(501ms);
    window.refresh();
    EXPECT_EQ(window.ageLabel()->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    // A cycle at 50 ms: three periods are long gone; at 5 s, they are not.
    period = 5000ms;
    // The reading is as old as before, but the limit is now 15 s, so the red must go away without
    // a new reading.
    window.refresh();
    EXPECT_EQ(window.ageLabel()->palette().color(QPalette::WindowText), normal);
    add(6);
    window.refresh();
    EXPECT_EQ(window.ageLabel()->text(), "0.0 秒前");
}

// Shown, the window redraws by itself: the figures at once with each turn of its timer, the
// sliding chart, which repaints whole, only once a second has passed since it was drawn.
TEST_F(TrendWindowTest, ShownTheFiguresFollowSoonerThanTheChart) {
    add(5);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_EQ(window.plotted()->count(), 1);

    // The fake clock moves only here, while the waits below run the real event loop: the window's
    // timer fires, yet for the window just 400 ms have passed since the chart was drawn.
    clock.advance(400ms);
    add(7);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.currentLabel()->text() == "7 m/s"; }, 5000));
    EXPECT_EQ(window.plotted()->count(), 1);

    // That makes 1100 ms since the chart was drawn, past its second, so the next turn of the timer
    // plots both readings.
    clock.advance(700ms);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.plotted()->count() == 2; }, 5000));
}

TEST_F(TrendWindowTest, ExportsTheChartAsAPicture) {
    fillHour();
    const QString png = dir.filePath("trend.png");
    ASSERT_TRUE(window.exportPng(png));
    QImageReader reader(png);
    EXPECT_EQ(reader.format(), "png");
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 100);
    EXPECT_GT(image.height(), 100);
    // The export does not create a missing folder but reports failure.
    EXPECT_FALSE(window.exportPng(dir.filePath("missing/trend.png")));
}

TEST_F(TrendWindowTest, ExportsTheReadingsOfTheSpanAsCsv) {
    fillHour();
    choose("10 分钟");
    const QString csv = dir.filePath("trend.csv");
    ASSERT_TRUE(window.exportCsv(csv));
    const QDateTime now = clock.now().wall;
    // Oldest first below the header; the 40 from fifty minutes ago lies outside the chosen span
    // and is left out.
    EXPECT_EQ(FileLines(csv), (QStringList{
                                  "time,wind_speed",
                                  IsoTimestamp(now.addSecs(-300)) + ",20",
                                  IsoTimestamp(now.addSecs(-30)) + ",10",
                                  IsoTimestamp(now.addSecs(-10)) + ",12",
                              }));
    // The rows above are built with IsoTimestamp itself, so this literal pins the format:
    // milliseconds and the offset from UTC.
    EXPECT_EQ(FileLines(csv)[1], "2026-12-17T10:00:02.123+08:00,20");
    EXPECT_FALSE(window.exportCsv(dir.filePath("missing/trend.csv")));
}

TEST_F(TrendWindowTest, AFullHourAtTheShortestPeriodIsDrawnWithinBounds) {
    // The values run from 0 to 99 over and over, so each extreme is a single reading in every
    // hundred, which plain thinning to every n-th reading could miss.
    for (std::size_t i = 0; i < WindSeries::kMaxReadings; ++i) {
        add(static_cast<int>(i % 100));
        clock.advance(50ms);
    }
    choose("60 分钟");
    EXPECT_LE(window.plotted()->count(), 4000);
    // The lower bound keeps the thinning from becoming too coarse, and also ensures that there are
    // points for the search below.
    EXPECT_GT(window.plotted()->count(), 1000);
    // The extremes stay visible.
    qreal low = 1e9;
    qreal high = -1e9;
    for (const QPointF& p : window.plotted()->points()) {
        low = std::min(low, p.y());
        high = std::max(high, p.y());
    }
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 99);
    // The figure must agree with the highest point drawn, however many readings the chart leaves
    // out.
    EXPECT_EQ(window.maxLabel()->text(), "99 m/s");
}

} // namespace
} // namespace qv::test
