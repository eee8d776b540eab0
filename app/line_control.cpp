#include "line_control.h"

#include <QPainter>

#include <algorithm>
#include <cstdlib>

namespace qv {

namespace {

// Twips to pixels at 96 dots per inch (1440 / 96 = 15), rounded to the nearest pixel.
constexpr int TwipsPerPixel = 15;

constexpr int ToPixels(int twips) {
    return twips >= 0 ? (twips + TwipsPerPixel / 2) / TwipsPerPixel
                      : -((-twips + TwipsPerPixel / 2) / TwipsPerPixel);
}

QPoint ToPixels(QPoint twips) {
    return {ToPixels(twips.x()), ToPixels(twips.y())};
}

} // namespace

LineControl::LineControl(QWidget* parent) : LineControl({}, {}, parent) {}

LineControl::LineControl(QPoint fromTwips, QPoint toTwips, QWidget* parent) : QWidget(parent) {
    // A line is decoration: clicks belong to the controls under it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setPoints(fromTwips, toTwips);
}

void LineControl::setPoints(QPoint fromTwips, QPoint toTwips) {
    from_ = fromTwips;
    to_ = toTwips;
    const QPoint a = ToPixels(from_);
    const QPoint b = ToPixels(to_);
    // Both end pixels belong to the line, so the box is one pixel wider and taller than the
    // distance between them.
    setGeometry(std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(a.x() - b.x()) + 1,
                std::abs(a.y() - b.y()) + 1);
    update();
}

void LineControl::paintEvent(QPaintEvent* /*event*/) {
    const QPoint origin = geometry().topLeft();
    QPainter painter(this);
    // A hard one-pixel stroke, the way a drawn rule looks on a form; antialiasing would smear it
    // over two pixels.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(palette().color(QPalette::WindowText), 0));
    painter.drawLine(ToPixels(from_) - origin, ToPixels(to_) - origin);
}

} // namespace qv
