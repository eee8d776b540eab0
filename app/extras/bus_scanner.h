#pragma once

#include "message.h"
#include "reply_check.h"
#include "round_trip.h"
#include "scan_policy.h"
#include "scan_walk.h"
#include "sensor_facts.h"
#include "unanswered_requests.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qv {

class LinkLoan;
class frmMain;

// A device that answered a probe: with a good reply (its wind speed), or with an exception
// reply at its own address (`exception`, and no wind speed).
struct FoundSensor {
    int address = 0;
    int baud = 0;
    std::uint16_t wind = 0;          // register 0 as the probe's reply gave it; 0 for an exception
    std::optional<std::string> info; // the device information; nothing without a good reply
    std::optional<std::uint8_t> exception; // the probe's exception code, for a device refusing it

    friend bool operator==(const FoundSensor&, const FoundSensor&) = default;
};

// What to scan: every address from `first` to `last` at each rate, one rate after the other.
struct ScanPlan {
    int first = kFirstBusAddress;
    int last = kLastBusAddress;
    std::vector<int> rates;
    // Time given to each reply on top of the scan's own wait (scan::ReplyWaitFromWrite), for a
    // far end slower than a sensor: a simulated bus on a loaded machine. None (0) takes the
    // line's own as it stands at each request (SerialLink::replyAllowance): nothing on a serial
    // device of this machine; on a serial server, what the network's round trip as measured
    // calls for.
    std::chrono::milliseconds allowance{0};
};

// Looks for sensors on the bus through the window's own serial link, borrowed for the scan
// (LinkLoan): the window's cycle is stopped, its receive handler sees nothing, and afterwards
// the link is as it was. The scan walks the bus as the command line's does, by the core's walk
// (scan::ScanWalk): each address gets the standard eight-byte probe, its reply is judged by
// JudgeReply; a device found (a good reply, or an exception reply) is then asked for its device
// information before the scan goes on. This class carries out the walk's steps on the link.
//
// Driven by the link's receive events and a timer for each reply: nothing waits on the line.
// Replies that fail their checks are waited out to their time limit, so that their tail cannot
// reach the next probe. A reply that comes after its time limit (a network slower than measured
// so far) is told apart from the next probe's (UnansweredRequests): it is a round trip of the
// line, and its address is asked again before the scan goes on; before a change of rate and at
// the end, replies still on their way are waited for one allowance more.
class BusScanner : public QObject {
    Q_OBJECT

public:
    explicit BusScanner(frmMain& window, QObject* parent = nullptr);
    ~BusScanner() override;

    // Starts the scan; false when it cannot (a scan runs already, no rate or address given, the
    // port is closed, several rates asked of a line that cannot set the far end's rate (raw TCP
    // to a serial server), or the port cannot be set to the first rate: `failed` says which of
    // the last three). A refused scan sends nothing and leaves the window's cycle as it was.
    bool start(const ScanPlan& plan);
    // Ends a running scan; the link is given back.
    void stop();

    bool running() const { return loan_ != nullptr; }
    // Whether starting the scan stopped the window's cycle.
    bool stoppedCycle() const { return stoppedCycle_; }
    int probesDone() const { return walk_ ? walk_->probesDone() : 0; }
    int probesTotal() const { return walk_ ? walk_->probesTotal() : 0; }
    // The rate and address of the probe under way.
    int currentRate() const { return walk_ ? walk_->step().baud : 0; }
    int currentAddress() const { return walk_ ? walk_->step().address : 0; }
    const std::vector<FoundSensor>& found() const { return found_; }
    // Addresses whose answer failed its checks twice (noise, colliding replies): no device.
    int garbledReplies() const { return garbled_; }

signals:
    void progress(int done, int total);
    void sensorFound(const FoundSensor& sensor);
    // The scan has ended: `completed` when every probe was made.
    void finished(bool completed);
    // A failure the user must hear of, in the window's own words.
    void failed(const Message& message);

private:
    enum class Phase { Idle, Awaiting, Linger };

    void connectLink();
    // Carries out the walk's step; from the event loop, not from inside the link's event being
    // delivered, since a change of rate closes and reopens the port.
    void carryOut();
    void setRate(int baud);
    void send(std::span<const std::uint8_t> request);
    void linkEvent();
    void replyTimedOut();
    void judge(const ReplyCheck& check);
    void lineLost();
    // The wait for a reply to a request of that many bytes, counted from its hand-over.
    std::chrono::milliseconds replyWait(std::size_t requestBytes, std::size_t replyBytes) const;
    // Takes the late replies to earlier probes off the front of what came; true when there was
    // one.
    bool takeLate();
    // Before a request goes out: what came meanwhile, looked at for late replies.
    void sweepBeforeSend();
    void fail(const Message& message);
    void finish(bool completed, std::optional<Message> failure = std::nullopt);

    QPointer<frmMain> window_;
    std::unique_ptr<LinkLoan> loan_;
    std::vector<QMetaObject::Connection> linkConnections_;
    QTimer replyTimer_;
    QTimer nextTimer_;

    ScanPlan plan_;
    std::optional<scan::ScanWalk> walk_;
    Phase phase_ = Phase::Idle;
    UnansweredRequests unanswered_{transport::kAllowanceCeiling};
    std::chrono::steady_clock::time_point handedOver_; // of the request under way
    std::size_t requestBytes_ = 0;
    std::chrono::milliseconds wait_{0}; // the time limit of the request under way
    std::optional<ExpectedReply> expected_;
    QByteArray received_;
    std::uint16_t wind_ = 0;
    std::optional<std::uint8_t> exception_;
    bool stoppedCycle_ = false;
    int garbled_ = 0;
    std::vector<FoundSensor> found_;
};

} // namespace qv
