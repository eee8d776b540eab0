/*
 * An application-wide event filter restarts a single-shot timer on key, mouse press, wheel and
 * input method events. When the timer runs out, the cursor flash time is set to 0; the next such
 * event, or destruction, restores the value saved at construction.
 */
#include "cursor_blink_rest.h"

#include <QApplication>
#include <QEvent>

namespace qv {

CursorBlinkRest::CursorBlinkRest(QObject* parent, std::chrono::milliseconds restAfter)
    : QObject(parent), flashTime_(QApplication::cursorFlashTime()) {
    idle_.setSingleShot(true);
    idle_.setInterval(restAfter);
    connect(&idle_, &QTimer::timeout, this, &CursorBlinkRest::rest);
    qApp->installEventFilter(this);
    idle_.start();
}

CursorBlinkRest::~CursorBlinkRest() {
    qApp->removeEventFilter(this);
    wake();
}

bool CursorBlinkRest::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::InputMethod:
        wake();
        idle_.start();
        break;
    default:
        break;
    }
    // The base class returns false, so the watched input still reaches its receiver.
    return QObject::eventFilter(watched, event);
}

void CursorBlinkRest::rest() {
    if (resting_) {
        return;
    }
    resting_ = true;
    // A flash time of 0 shows the cursor steadily; text fields stop their blink timers.
    QApplication::setCursorFlashTime(0);
}

void CursorBlinkRest::wake() {
    // Without this test each key press would set the flash time again.
    if (!resting_) {
        return;
    }
    resting_ = false;
    QApplication::setCursorFlashTime(flashTime_);
}

} // namespace qv
