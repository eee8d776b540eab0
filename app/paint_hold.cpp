/*
 * Delays a window's painting by swallowing its update requests. hold() arms a one-shot timer,
 * eventFilter notes that a request came meanwhile, and release() or the timer's end sends a single
 * one in their place.
 */
#include "paint_hold.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace qv {

PaintHold::PaintHold(QWidget* window, std::chrono::milliseconds bound)
    : QObject(window), window_(window) {
    bound_.setSingleShot(true);
    bound_.setTimerType(Qt::PreciseTimer);
    bound_.setInterval(bound);
    connect(&bound_, &QTimer::timeout, this, &PaintHold::expire);
    window_->installEventFilter(this);
}

void PaintHold::hold() {
    holding_ = true;
    // Starting a running timer restarts it, so a repeated hold() extends the bound.
    bound_.start();
}

void PaintHold::release() {
    bound_.stop();
    // Cleared before the event is sent below, or eventFilter would swallow it again.
    holding_ = false;
    if (held_) {
        held_ = false;
        // Qt asks for a repaint once and waits for it; the request kept is answered here.
        QEvent update(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(window_, &update);
    }
}

void PaintHold::expire() {
    release();
    emit expired();
}

bool PaintHold::eventFilter(QObject* watched, QEvent* event) {
    if (holding_ && watched == window_ && event->type() == QEvent::UpdateRequest) {
        held_ = true;
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace qv
