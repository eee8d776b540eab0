// The wind readings kept for the trend: spans, their figures, the gust and the bound.

#include "extras_fixture.h"
#include "wind_series.h"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

using Reading = WindSeries::Reading;

// Readings at the given offsets in milliseconds from one start.
std::vector<Reading> At(std::initializer_list<std::pair<int, int>> msAndValue) {
    FakeClock clock;
    const auto start = clock.now().steady;
    std::vector<Reading> readings;
    for (const auto& [ms, value] : msAndValue) {
        readings.push_back(Reading{start + std::chrono::milliseconds(ms), QDateTime(), value});
    }
    return readings;
}

struct GustCase {
    const char* name;
    std::vector<Reading> readings;
    double gust;
};

void PrintTo(const GustCase& c, std::ostream* os) {
    *os << c.name;
}

class Gust : public ::testing::TestWithParam<GustCase> {};

TEST_P(Gust, IsTheHighestThreeSecondMean) {
    const auto gust = WindSeries::Gust(GetParam().readings);
    ASSERT_TRUE(gust.has_value());
    EXPECT_DOUBLE_EQ(*gust, GetParam().gust);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, Gust,
    ::testing::Values(
        // Once a second: every full window [t - 3 s, t] holds four readings.
        GustCase{"EverySecond",
                 At({{0, 4}, {1000, 4}, {2000, 8}, {3000, 8}, {4000, 12}, {5000, 4}, {6000, 0}}),
                 8.0},
        // A single high reading is softened by its neighbours.
        GustCase{"SpikeAmongCalm",
                 At({{0, 2}, {1000, 2}, {2000, 2}, {3000, 2}, {4000, 22}, {5000, 2}, {6000, 2}}),
                 7.0},
        // Both ends of the window are included: 3000 ms apart still share a window.
        GustCase{"EndsIncluded", At({{0, 10}, {3000, 0}}), 5.0},
        // Just over 3 s apart: the window at the second holds it alone.
        GustCase{"JustOutside", At({{0, 0}, {3001, 10}}), 10.0},
        // Less than 3 s of readings holds no full window: the mean of them all.
        GustCase{"FewerThanAWindow", At({{0, 3}, {500, 9}, {1000, 6}}), 6.0},
        GustCase{"OneReading", At({{0, 7}}), 7.0},
        // Long periods: each window holds one reading, the first one's window is not full.
        GustCase{"FiveSecondPeriod", At({{0, 30}, {5000, 9}, {10000, 11}}), 11.0}),
    [](const ::testing::TestParamInfo<GustCase>& info) { return std::string(info.param.name); });

TEST(GustOfNothing, IsNone) {
    EXPECT_FALSE(WindSeries::Gust({}).has_value());
}

class WindSeriesTest : public ::testing::Test {
protected:
    void add(int value) { series.add(clock.now(), value); }

    FakeClock clock;
    WindSeries series;
};

TEST_F(WindSeriesTest, ReadingsOutsideTheSpanAreNotCounted) {
    add(40);
    clock.advance(45min);
    add(20);
    clock.advance(270s);
    add(10);
    clock.advance(20s);
    add(12);
    clock.advance(10s);
    // Now: 40 was 50 min ago, 20 five minutes ago, 10 thirty seconds and 12 ten seconds ago.
    struct Row {
        std::chrono::minutes span;
        std::size_t count;
        double mean;
        int min;
        int max;
    };
    const Row rows[] = {
        {1min, 2, 11.0, 10, 12}, {10min, 3, 14.0, 10, 20}, {60min, 4, 20.5, 10, 40}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.span.count());
        const WindSeries::Summary s = series.summarize(clock.now().steady, r.span);
        EXPECT_EQ(s.count, r.count);
        EXPECT_DOUBLE_EQ(s.mean, r.mean);
        EXPECT_EQ(s.min, r.min);
        EXPECT_EQ(s.max, r.max);
        EXPECT_EQ(s.current, 12);
        EXPECT_EQ(series.within(clock.now().steady, r.span).size(), r.count);
    }
}

TEST_F(WindSeriesTest, SpanStartIsIncludedAndLaterReadingsAreNot) {
    add(5);
    clock.advance(60s);
    EXPECT_EQ(series.summarize(clock.now().steady, 1min).count, 1u);
    clock.advance(1ms);
    EXPECT_EQ(series.summarize(clock.now().steady, 1min).count, 0u);
    // A span that ends at the reading holds it; one that ends a millisecond before does not.
    EXPECT_EQ(series.within(clock.now().steady - 60001ms, 1min).size(), 1u);
    EXPECT_EQ(series.within(clock.now().steady - 60002ms, 1min).size(), 0u);
}

TEST_F(WindSeriesTest, KeepsAnHourAtMost) {
    add(1);
    clock.advance(30min);
    add(2);
    clock.advance(30min);
    add(3);
    EXPECT_EQ(series.size(), 3u);
    clock.advance(1ms);
    add(4);
    EXPECT_EQ(series.size(), 3u);
    EXPECT_EQ(series.within(clock.now().steady, 60min).front().value, 2);
}

TEST_F(WindSeriesTest, KeepsNoMoreThanAnHourAtTheShortestPeriod) {
    for (std::size_t i = 0; i < WindSeries::kMaxReadings + 10; ++i) {
        add(static_cast<int>(i % 1000));
        clock.advance(10ms);
    }
    EXPECT_EQ(series.size(), WindSeries::kMaxReadings);
    ASSERT_TRUE(series.last().has_value());
    EXPECT_EQ(series.last()->value, static_cast<int>((WindSeries::kMaxReadings + 9) % 1000));
}

} // namespace
} // namespace qv::test
