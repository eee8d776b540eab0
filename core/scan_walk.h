#pragma once

#include "reply_check.h"
#include "scan_policy.h"
#include "unanswered_requests.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <span>
#include <utility>
#include <vector>

namespace qv::scan {

// What to scan: every address from `first` to `last` at each rate, one rate after the other.
struct WalkPlan {
    int first = 0;
    int last = -1;
    std::vector<int> rates;
};

// Why a request goes out.
enum class Purpose {
    Probe,   // is anybody at this address?
    Info,    // the device information of a device just found
    Measure, // the probe again, to measure a network line before its silent addresses are waited
};

// What the scan does next.
struct Step {
    enum class Kind {
        SetRate,   // put the line at `baud`, then rateSet()
        Send,      // send request() and judge what comes back: replied()
        AwaitLate, // wait for replies still on their way to unanswered probes, then lateWaitOver()
        Done,      // every address at every rate was asked
    };
    Kind kind = Kind::Done;
    int baud = 0;
    int address = 0;
    Purpose purpose = Purpose::Probe;
    int attempt = 1; // 2 when the same request is asked again after an answer that failed a check

    // The request of a Send, as a standard eight-byte frame: the probe (read register 0, one
    // register) or the device information request.
    std::vector<std::uint8_t> request() const;
};

// What the reply just judged made of the scan.
struct Finding {
    enum class Kind {
        Nothing, // no device yet: silence, a request asked again, a measurement
        Device,  // a device was found at (address, baud) and its information asked
        Garbled, // the address answered with bytes that failed their checks twice: no device
    };
    Kind kind = Kind::Nothing;
    int address = 0;
    int baud = 0;
};

// The one walk of a bus scan, the same for the window and the command line: the rates one after
// the other, every address at each, by the rules of scan_policy.h. A device found (a good reply
// or an exception reply to the probe) is asked for its information, then, while the line's reply
// allowance still wants measurements of its own, asked its probe again, at most `measurements`
// times, so that the silent addresses after it wait what the network needs. A reply that comes
// late to a probe names a device: its address is asked again before the walk goes on, and at the
// end of each rate the replies still on their way are waited for. The walk does no I/O: a front
// end carries out each step and reports what came back.
class ScanWalk {
public:
    // `wantsMeasurements`: whether the line's allowance still rests on too few measurements of
    // its own (asked after each device found).
    ScanWalk(WalkPlan plan, std::function<bool()> wantsMeasurements, long measurements);

    const Step& step() const { return step_; }

    // The line is at the step's rate.
    void rateSet();
    // The verdict on the reply to the step's request (Timeout for silence), with an exception
    // reply's code.
    Finding replied(ReplyVerdict verdict, std::uint8_t exceptionCode = 0);
    // A reply that came late to an earlier request: a probe's names a device, whose address is
    // asked again unless it was found at this rate already.
    void lateReply(const UnansweredRequests::Late& late);
    // The wait of AwaitLate is over; `anyCame` when late replies came (each reported through
    // lateReply first): then their addresses are asked and the wait is made again.
    void lateWaitOver(bool anyCame);

    // The probes of the walk's own sequence made so far, and all it will make: addresses asked
    // again for a late reply do not count.
    int probesDone() const { return done_; }
    int probesTotal() const { return total_; }

private:
    void sendProbe(int address, Purpose purpose = Purpose::Probe);
    void send(Purpose purpose, int attempt);
    void measureOrGoOn();
    void probeDone();
    void goOn();
    void beginRate();
    int baud() const;

    WalkPlan plan_;
    std::function<bool()> wantsMeasurements_;
    long measurements_;
    Step step_;
    std::size_t rateIndex_ = 0;
    int nextAddress_ = 0;
    bool askingAgain_ = false;
    std::deque<int> lateAddresses_;
    std::set<std::pair<int, int>> found_; // (address, baud)
    long measured_ = 0;
    int done_ = 0;
    int total_ = 0;
};

} // namespace qv::scan
