#pragma once

#include "frm_main.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class LinkLoan;

// A sensor that answered a probe with a reply that passed every check.
struct FoundSensor {
    int address = 0;
    int baud = 0;
    std::uint16_t wind = 0;          // register 0 as the probe's reply gave it
    std::optional<std::string> info; // the device information; nothing without a good reply

    friend bool operator==(const FoundSensor&, const FoundSensor&) = default;
};

// What to scan: every address from `first` to `last` at each rate, one rate after the other.
struct ScanPlan {
    // The time a sensor is given to turn round after the request, on top of the frames' time on
    // the line. MODBUS masters commonly wait 100 ms or more; the sensor answers well within that.
    static constexpr std::chrono::milliseconds kTurnaround{100};

    int first = 1;
    int last = 247;
    std::vector<int> rates;
    std::chrono::milliseconds turnaround = kTurnaround;
};

// Looks for sensors on the bus through the window's own serial link, borrowed for the scan
// (LinkLoan): the window's cycle is stopped, its receive handler sees nothing, and afterwards
// the link is as it was. Each address is probed with the window's one-register poll (function
// 3, register 0); a sensor counts only when its reply passes every check of CheckPollReply, and
// its device information is then read (and checked) before the scan goes on.
//
// Driven by the link's receive events and a timer for each reply: nothing waits on the line.
// Replies that fail their checks are waited out to their time limit, so that their tail cannot
// reach the next probe.
class BusScanner : public QObject {
    Q_OBJECT

public:
    explicit BusScanner(frmMain& window, QObject* parent = nullptr);
    ~BusScanner() override;

    // Starts the scan; false when it cannot (a scan runs already, no rate or address given, the
    // port is closed or cannot be set to the first rate: `failed` says which of the last two).
    bool start(const ScanPlan& plan);
    // Ends a running scan; the link is given back.
    void stop();

    bool running() const { return loan_ != nullptr; }
    // Whether starting the scan stopped the window's cycle.
    bool stoppedCycle() const { return stoppedCycle_; }
    int probesDone() const { return done_; }
    int probesTotal() const { return total_; }
    // The rate and address of the probe under way.
    int currentRate() const;
    int currentAddress() const { return address_; }
    const std::vector<FoundSensor>& found() const { return found_; }
    // Probes answered by something that failed the checks (noise, colliding replies).
    int garbledReplies() const { return garbled_; }

    // The time allowed for a reply of `replyBytes` to a request of `requestBytes` at `baud`:
    // both frames' time on the line (10 bits a character) and the turnaround.
    static std::chrono::milliseconds ReplyTimeout(std::size_t requestBytes, std::size_t replyBytes,
                                                  int baud, std::chrono::milliseconds turnaround);

signals:
    void progress(int done, int total);
    void sensorFound(const FoundSensor& sensor);
    // The scan has ended: `completed` when every probe was made.
    void finished(bool completed);
    // A failure the user must hear of, in the window's own words.
    void failed(const Message& message);

private:
    enum class Phase { Idle, Poll, Info };

    void connectLink();
    void beginRate();
    void sendProbe();
    void sendInfoRequest();
    void send(const std::vector<std::uint8_t>& frame, int replyBytes);
    void linkEvent();
    void replyTimedOut();
    void probeDone();
    void nextProbe();
    void lineLost();
    void fail(const Message& message);
    void finish(bool completed, std::optional<Message> failure = std::nullopt);

    QPointer<frmMain> window_;
    std::unique_ptr<LinkLoan> loan_;
    std::vector<QMetaObject::Connection> linkConnections_;
    QTimer replyTimer_;
    QTimer nextTimer_;

    ScanPlan plan_;
    Phase phase_ = Phase::Idle;
    std::size_t rateIndex_ = 0;
    int address_ = 0;
    int expected_ = 0;
    QByteArray received_;
    std::uint16_t wind_ = 0;
    bool stoppedCycle_ = false;
    int done_ = 0;
    int total_ = 0;
    int garbled_ = 0;
    std::vector<FoundSensor> found_;
};

} // namespace qv
