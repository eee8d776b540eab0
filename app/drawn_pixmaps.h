#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>

namespace qv {

// A lamp: a shaded disc of the given colour on a transparent ground, one pixel clear of the
// right and bottom edges so that a lamp stretched a pixel narrower still covers it completely.
QPixmap DiscPixmap(const QColor& color, QSize size);

// The window icon: a cup anemometer, three cups on arms around a hub, at 16, 32 and 48 pixels.
QIcon AnemometerIcon();

} // namespace qv
