#include "scan_walk.h"

#include "requests.h"

namespace qv::scan {

std::vector<std::uint8_t> Step::request() const {
    const auto station = static_cast<std::uint8_t>(address);
    // The window's poll carries a trailing 0x00 after its frame; a scan sends the frame alone.
    const Request frame = purpose == Purpose::Info
                              ? DeviceInfoRequest(station)
                              : PollRequest(station, kProbeFunction, kProbeStart, kProbeCount);
    const std::span<const std::uint8_t> shown = frame.shown();
    return {shown.begin(), shown.end()};
}

ScanWalk::ScanWalk(WalkPlan plan, std::function<bool()> wantsMeasurements, long measurements)
    : plan_(std::move(plan)), wantsMeasurements_(std::move(wantsMeasurements)),
      measurements_(measurements) {
    if (plan_.rates.empty() || plan_.first > plan_.last) {
        step_ = Step{};
        return;
    }
    total_ = (plan_.last - plan_.first + 1) * static_cast<int>(plan_.rates.size());
    beginRate();
}

int ScanWalk::baud() const {
    return plan_.rates[rateIndex_];
}

void ScanWalk::beginRate() {
    lateAddresses_.clear(); // replies at the old rate can no longer come, nor be read
    askingAgain_ = false;
    nextAddress_ = plan_.first;
    step_ = Step{Step::Kind::SetRate, baud()};
}

void ScanWalk::rateSet() {
    if (step_.kind == Step::Kind::SetRate) {
        sendProbe(nextAddress_++);
    }
}

void ScanWalk::sendProbe(int address, Purpose purpose) {
    step_ = Step{Step::Kind::Send, baud(), address, purpose, 1};
}

void ScanWalk::send(Purpose purpose, int attempt) {
    step_.purpose = purpose;
    step_.attempt = attempt;
}

Finding ScanWalk::replied(ReplyVerdict verdict, std::uint8_t exceptionCode) {
    if (step_.kind != Step::Kind::Send) {
        return {};
    }
    const Finding here{Finding::Kind::Nothing, step_.address, step_.baud};
    const ProbeOutcome outcome = Classify(verdict, step_.attempt, exceptionCode);
    switch (step_.purpose) {
    case Purpose::Probe:
        switch (outcome) {
        case ProbeOutcome::Device:
        case ProbeOutcome::ExceptionDevice:
            send(Purpose::Info, 1);
            return here;
        case ProbeOutcome::AskAgain:
            send(Purpose::Probe, step_.attempt + 1);
            return here;
        case ProbeOutcome::Garbled:
            probeDone();
            return {Finding::Kind::Garbled, here.address, here.baud};
        case ProbeOutcome::Nobody:
            probeDone();
            return here;
        }
        break;
    case Purpose::Info:
        // The device is there whatever its information request gets.
        if (outcome == ProbeOutcome::AskAgain) {
            send(Purpose::Info, step_.attempt + 1);
            return here;
        }
        found_.emplace(here.address, here.baud);
        measured_ = 0;
        measureOrGoOn();
        return {Finding::Kind::Device, here.address, here.baud};
    case Purpose::Measure:
        if (verdict == ReplyVerdict::Answered) {
            measureOrGoOn();
        } else {
            probeDone();
        }
        return here;
    }
    return here;
}

// Each answer measures the network: every silent address after it is then waited for as long
// as the network needs, not the cautious allowance of a first measurement.
void ScanWalk::measureOrGoOn() {
    if (measured_ >= measurements_ || !wantsMeasurements_ || !wantsMeasurements_()) {
        probeDone();
        return;
    }
    ++measured_;
    sendProbe(step_.address, Purpose::Measure);
}

void ScanWalk::probeDone() {
    if (!askingAgain_) {
        ++done_;
    }
    goOn();
}

// An address whose probe was answered late is asked again first, with the allowance its reply
// raised; then the walk goes on where it was; at the end of a rate it waits for what is still on
// its way.
void ScanWalk::goOn() {
    if (!lateAddresses_.empty()) {
        askingAgain_ = true;
        const int address = lateAddresses_.front();
        lateAddresses_.pop_front();
        sendProbe(address);
        return;
    }
    askingAgain_ = false;
    if (nextAddress_ <= plan_.last) {
        sendProbe(nextAddress_++);
        return;
    }
    step_ = Step{Step::Kind::AwaitLate, baud()};
}

void ScanWalk::lateReply(const UnansweredRequests::Late& late) {
    const ExpectedReply& want = late.request.want;
    if (want.function != kProbeFunction || !want.address) {
        return; // a late answer to the information request changes nothing found
    }
    // A device already listed (a measurement's reply that came late) is not found twice.
    if (found_.contains({*want.address, late.request.baud})) {
        return;
    }
    lateAddresses_.push_back(*want.address);
}

void ScanWalk::lateWaitOver(bool anyCame) {
    if (step_.kind != Step::Kind::AwaitLate) {
        return;
    }
    if (anyCame) {
        goOn(); // the late addresses, then the wait again
        return;
    }
    if (++rateIndex_ >= plan_.rates.size()) {
        step_ = Step{};
        return;
    }
    beginRate();
}

} // namespace qv::scan
