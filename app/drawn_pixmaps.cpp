/*
 * Paints the program's small pictures at run time with QPainter on transparent pixmaps. The lamp
 * is drawn at the size asked for; the icon is drawn once per size from one set of coordinates,
 * scaled to fit.
 */
#include "drawn_pixmaps.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <array>
#include <cmath>
#include <numbers>

namespace qv {

QPixmap DiscPixmap(const QColor& color, QSize size) {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);

    const QRectF disc(1.0, 1.0, size.width() - 2.0, size.height() - 2.0);
    // A highlight up and to the left gives the flat disc the look of a lit lamp.
    QRadialGradient shade(disc.center(), disc.width() / 2.0,
                          disc.topLeft() + QPointF(disc.width() * 0.35, disc.height() * 0.35));
    shade.setColorAt(0.0, color.lighter(170));
    shade.setColorAt(0.6, color);
    shade.setColorAt(1.0, color.darker(130));
    painter.setBrush(shade);
    painter.setPen(QPen(color.darker(170), 1.0));
    // The half pixel keeps the one-pixel outline inside the disc's rectangle: at 16 by 16 the
    // rectangle runs from 1 to 15 and the pen's centre from 1.5 to 14.5.
    painter.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));
    return pixmap;
}

namespace {

QPixmap AnemometerPixmap(int side) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The coordinates below are on a 32 by 32 grid; at side 16 the arm of 11 units becomes 5.5
    // pixels.
    painter.scale(side / 32.0, side / 32.0);

    const QPointF hub(16.0, 17.0);
    const QColor steel(60, 72, 90);
    const QColor cup(30, 110, 200);

    // The mast under the hub.
    painter.setPen(QPen(steel, 2.0, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(hub, QPointF(16.0, 31.0));

    // Three arms at 120 degrees, each ending in a half cup that opens the same way round.
    constexpr std::array<double, 3> ArmDegrees{-90.0, 30.0, 150.0};
    constexpr double ArmLength = 11.0;
    constexpr double CupRadius = 4.5;
    for (const double degrees : ArmDegrees) {
        const double radians = degrees * std::numbers::pi / 180.0;
        // The y axis points down, so -90 degrees is straight up: that arm ends at (16, 6).
        const QPointF end = hub + QPointF(std::cos(radians), std::sin(radians)) * ArmLength;
        painter.setPen(QPen(steel, 1.6, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(hub, end);

        QPainterPath half;
        const QRectF bowl(end.x() - CupRadius, end.y() - CupRadius, 2 * CupRadius, 2 * CupRadius);
        half.moveTo(end);
        // arcTo() counts angles counterclockwise, the opposite of the arm's angle, hence the minus
        // sign. The upward arm's cup starts at 90 degrees and sweeps over the left to 270, its
        // flat side in line with the arm.
        half.arcTo(bowl, -degrees, 180.0);
        half.closeSubpath();
        painter.setPen(QPen(cup.darker(140), 1.0));
        painter.setBrush(cup);
        painter.drawPath(half);
    }

    // Drawn last, so that the hub covers the inner ends of the arms.
    painter.setPen(QPen(steel.darker(130), 1.0));
    painter.setBrush(QColor(230, 230, 230));
    painter.drawEllipse(hub, 2.5, 2.5);
    return pixmap;
}

} // namespace

QIcon AnemometerIcon() {
    QIcon icon;
    for (const int side : {16, 32, 48}) {
        icon.addPixmap(AnemometerPixmap(side));
    }
    return icon;
}

} // namespace qv
