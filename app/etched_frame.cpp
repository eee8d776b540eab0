#include "etched_frame.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <qdrawutil.h>

namespace qv {

namespace {

// Where the caption starts, and the gap kept clear of the border on either side of it.
constexpr int CaptionLeft = 6;
constexpr int CaptionGap = 2;

} // namespace

EtchedFrame::EtchedFrame(const QString& caption, QWidget* parent) : QGroupBox(caption, parent) {}

QRect EtchedFrame::captionRect() const {
    const QFontMetrics metrics(font());
    return {CaptionLeft, 0, metrics.horizontalAdvance(title()) + 2 * CaptionGap, metrics.height()};
}

void EtchedFrame::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    const QFontMetrics metrics(font());
    const int borderTop = metrics.height() / 2;
    qDrawShadeRect(&painter, QRect(0, borderTop, width(), height() - borderTop), palette(),
                   /*sunken=*/true, /*lineWidth=*/1, /*midLineWidth=*/0);

    if (title().isEmpty()) {
        return;
    }
    const QRect caption = captionRect();
    painter.fillRect(caption, palette().brush(backgroundRole()));
    style()->drawItemText(&painter, caption, Qt::AlignCenter | Qt::TextShowMnemonic, palette(),
                          isEnabled(), title(), foregroundRole());
}

} // namespace qv
