#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

namespace qv {

// Lets the text cursor stop blinking once nobody has typed or clicked for a while, as desktops
// do (GNOME after ten seconds): left on a bench with the port open, the window then wakes for
// nothing, where the focused field's cursor would repaint twice a second for hours. The cursor
// stays shown, steady; the first key or click makes it blink again. It watches the whole
// application's input and sets the application's cursor flash time; while it lives, that time
// is its to set. Make one per application.
class CursorBlinkRest : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kRestAfter{10};

    explicit CursorBlinkRest(QObject* parent = nullptr,
                             std::chrono::milliseconds restAfter = kRestAfter);
    ~CursorBlinkRest() override;

    bool resting() const { return resting_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rest();
    void wake();

    QTimer idle_;
    int flashTime_; // the desktop's own, given back on input and when this goes
    bool resting_ = false;
};

} // namespace qv
