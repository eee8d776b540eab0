#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

class QWidget;

namespace qv {

// Holds a window's repaint back for a moment, so that changes that come together are painted
// together: while held, the window's update requests are kept (its dirty areas stay marked) and
// nothing is painted; release() paints everything held at once, and the bound releases the hold
// by itself. It filters the events of one top-level widget.
class PaintHold : public QObject {
    Q_OBJECT

public:
    PaintHold(QWidget* window, std::chrono::milliseconds bound);

    // Holds from now until release() or the bound, whichever comes first.
    void hold();
    // Ends the hold and paints what it kept, before returning.
    void release();
    bool holding() const { return holding_; }

signals:
    // The bound ran out before release().
    void expired();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void expire();

    QWidget* const window_;
    QTimer bound_;
    bool holding_ = false;
    bool held_ = false; // an update request came while holding
};

} // namespace qv
