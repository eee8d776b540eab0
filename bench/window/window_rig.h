#pragma once

#include "frm_main.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace qv::bench {

// Times of polls sent back to back, in microseconds, one per kept poll. The round trip is cut
// into two stretches by the link's notifier of arrivals on the line, which wakes once the first
// bytes of the reply are in. The link hands the request to the line before the window says it
// was written (requestWritten), so no stretch lies before the line.
struct PollTimes {
    std::vector<double> micros;    // requestWritten to replyHandled: the round trip
    std::vector<double> onLine;    // requestWritten to the arrivals' wake-up: the line and the sensor
    std::vector<double> toDecoded; // the arrivals' wake-up to replyHandled
    int lost = 0;                  // polls whose reply did not come within the bound
    int malformed = 0;             // replies of another length than 2n + 5
    QString lastValue;             // txtValue(0) after the last reply
};

// Requests and replies counted while the cycle ran.
struct CycleCounts {
    int requests = 0;
    int replies = 0;
};

// The tool's window, built as the program builds it, with COM1 mapped to one device; its load
// handler opens the port. It is driven through its own controls as a user would drive it, and
// timed through its signals: requestWritten once a request has gone to the port, replyHandled
// once the receive handler has decoded a reply. Messages are recorded instead of shown, so
// nothing waits for a click. A QApplication must exist.
class WindowRig {
public:
    // `shown` false leaves the window hidden: it works as ever but paints nothing.
    explicit WindowRig(const QString& device, bool shown = true);
    ~WindowRig();
    WindowRig(const WindowRig&) = delete;
    WindowRig& operator=(const WindowRig&) = delete;

    frmMain& window() { return *window_; }
    bool portOpen();
    const QStringList& messages() const { return messages_; }

    // Chooses the rate from the rate list (Combo2); an open port is reopened at it.
    void chooseRate(int baud);
    // Types the number of registers a poll reads into txtDataLength.
    void setDataLength(int registers);

    // Sends `warmup` polls that are not kept, then `count` that are: each one clicked on
    // comDoOnce from the event loop as soon as the previous reply has been decoded. A reply
    // missing for `bound` counts as lost and the next poll goes out.
    // `between`, when given, runs before every poll, from the event loop: a reference measured
    // in the same run takes its turn there.
    PollTimes pollBackToBack(int count, int warmup, std::chrono::milliseconds bound,
                             const std::function<void()>& between = {});

    // Starts the cycle with the period typed into txtTimerSet (cmdOneM), lets the event loop run
    // for `span`, then stops it (cmdStopOnce).
    CycleCounts cycle(int periodMs, std::chrono::milliseconds span);
    // Starts the cycle as cycle() does and returns: the caller runs the event loop.
    void startCycle(int periodMs);

    // Runs the event loop for `span` with nothing asked of the window.
    void idle(std::chrono::milliseconds span);

private:
    std::unique_ptr<frmMain> window_;
    QStringList messages_;
};

// Qt's offscreen platform, unless QT_QPA_PLATFORM names another: no display is needed. Call it
// before the QApplication is made.
void UseOffscreenUnlessChosen();

} // namespace qv::bench
