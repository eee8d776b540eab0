/*
 * Checks LineControl, a widget that draws one straight segment between two points given in twips.
 * Each table row gives the points and the pixel box the widget must take up in its parent; the
 * first test compares that box, then renders the line and reads the pixels at both ends. The
 * others cover moving the end points and letting the mouse pass through.
 */
#include "line_control.h"

#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace qv {
namespace {

struct SegmentRow {
    const char* name;
    QPoint fromTwips;
    QPoint toTwips;
    QRect pixels;                // the widget's geometry in its parent
    // Left empty where the box is one pixel wide or high, as every pixel then lies on the line.
    std::optional<QPoint> clear; // a point of the box off the line, in the widget
};

// Both ends lie inside the box, so each size is the distance plus one: 1200 to 1080 twips is pixel
// 80 to 72, 9 wide.
const SegmentRow Segments[] = {
    {"horizontal rule", {0, 2760}, {7200, 2760}, {0, 184, 481, 1}, std::nullopt},
    {"slanted down to the left", {1200, 3360}, {1080, 3600}, {72, 224, 9, 17}, QPoint(0, 0)},
    {"rising to the right", {0, 450}, {450, 0}, {0, 0, 31, 31}, QPoint(0, 0)},
    {"vertical", {300, 450}, {300, 0}, {20, 0, 1, 31}, std::nullopt},
    {"twips rounded to the nearest pixel", {1092, 22}, {1100, 38}, {73, 1, 1, 3}, std::nullopt},
};

// 15 twips to a pixel, rounded to the nearest.
QPoint Px(QPoint twips) {
    return {static_cast<int>(std::lround(twips.x() / 15.0)),
            static_cast<int>(std::lround(twips.y() / 15.0))};
}

bool Inked(const QImage& image, QPoint at) {
    const QColor colour = image.pixelColor(at);
    return colour.alpha() == 255 && colour.lightness() < 64;
}

TEST(LineControlTest, CoversItsSegmentAndPaintsBothEnds) {
    for (const SegmentRow& row : Segments) {
        SCOPED_TRACE(row.name);
        QWidget parent;
        LineControl line(row.fromTwips, row.toTwips, &parent);
        EXPECT_EQ(line.geometry(), row.pixels);

        // Rendered without a background, so only the stroke is painted.
        QImage image(row.pixels.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        line.render(&image, {}, {}, QWidget::DrawChildren);
        const QPoint origin = row.pixels.topLeft();
        const QPoint from = Px(row.fromTwips);
        const QPoint to = Px(row.toTwips);
        // The image starts at the widget's corner, so points in the parent are shifted by it.
        EXPECT_TRUE(Inked(image, from - origin));
        EXPECT_TRUE(Inked(image, to - origin));
        if (row.clear) {
            EXPECT_EQ(image.pixelColor(*row.clear).alpha(), 0);
        }
    }
}

TEST(LineControlTest, NewEndPointsMoveTheLine) {
    QWidget parent;
    LineControl line({0, 0}, {150, 0}, &parent);
    line.setPoints({1500, 1500}, {1500, 3000});
    EXPECT_EQ(line.fromTwips(), QPoint(1500, 1500));
    EXPECT_EQ(line.toTwips(), QPoint(1500, 3000));
    // 1500 twips are pixel 100 and 3000 are 200, so the height is 101.
    EXPECT_EQ(line.geometry(), QRect(100, 100, 1, 101));
}

TEST(LineControlTest, LetsClicksThroughToWhatLiesBeneath) {
    QWidget parent;
    const LineControl line({0, 0}, {1500, 1500}, &parent);
    EXPECT_TRUE(line.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(line.focusPolicy(), Qt::NoFocus);
}

} // namespace
} // namespace qv
