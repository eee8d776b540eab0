#include "exchange.h"

#include "cli_options.h"
#include "hex_text.h"
#include "network_timing.h"
#include "sensor_facts.h"

#include <algorithm>
#include <cstdio>

namespace qv::cli {

ExchangeSettings ExchangeSettingsFor(const CliOptions& options) {
    ExchangeSettings settings{options.timeout, options.retries, options.verbose};
    settings.followNetwork = !options.timeoutGiven;
    return settings;
}

namespace {

// After a reply looks complete, the line must stay silent this long before it is judged, so
// that bytes right behind it (a duplicate, noise) are seen. It covers the latency timer of a
// USB serial adapter (16 ms by default), which holds bytes that are already on the line.
constexpr std::chrono::milliseconds kSettle{20};

// Bytes that can only grow into a reply keep the wait going until the deadline.
bool MayStillGrow(ReplyVerdict verdict) {
    return verdict == ReplyVerdict::Timeout || verdict == ReplyVerdict::TooShort;
}

} // namespace

std::size_t KeptBytes(const ExpectedReply& want) {
    return std::max(want.length, kExceptionReplyLength) + kReplySlack;
}

Exchange::Exchange(SerialPort& port, const ExchangeSettings& settings, const StopSignal* stop)
    : port_(port), settings_(settings), stop_(stop) {}

const sigset_t* Exchange::waitMask() const {
    return stop_ != nullptr ? stop_->waitMask() : nullptr;
}

void Exchange::log(const char* direction, const std::string& text) const {
    if (settings_.verbose) {
        std::fprintf(stderr, "qv2716e-cli: %s%s\n", direction, text.c_str());
    }
}

std::chrono::milliseconds Exchange::attemptWait() const {
    return settings_.timeout +
           (settings_.followNetwork ? port_.replyAllowance() : std::chrono::milliseconds{0});
}

void Exchange::logTiming() {
    const transport::RoundTrip* timing = port_.roundTrip();
    if (!settings_.verbose || timing == nullptr) {
        return;
    }
    // Said again when it moved by a fifth or 5 ms, whichever is more: every acknowledgement
    // moves it a little, and a scan's log would otherwise say it at every address.
    const std::chrono::milliseconds allowance = port_.replyAllowance();
    const auto moved =
        allowance > allowanceSaid_ ? allowance - allowanceSaid_ : allowanceSaid_ - allowance;
    if (allowanceSaid_.count() >= 0 &&
        moved < std::max(std::chrono::milliseconds{5}, allowanceSaid_ / 5)) {
        return;
    }
    allowanceSaid_ = allowance;
    std::fprintf(stderr, "qv2716e-cli: %s\n", NetworkTimingText(*timing).c_str());
}

bool Exchange::takeLate(std::vector<std::uint8_t>& bytes,
                        std::vector<UnansweredRequests::Late>& late) {
    bool any = false;
    while (!bytes.empty()) {
        const auto now = SerialPort::Clock::now();
        std::optional<UnansweredRequests::Late> found = port_.unanswered().takeLate(bytes, now);
        if (!found) {
            break;
        }
        const auto took = now - found->request.handedOver;
        port_.noteAnswered(took, found->request.requestBytes, found->length);
        const std::vector<std::uint8_t> reply(
            bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(found->length));
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(found->length));
        if (settings_.verbose) {
            std::fprintf(
                stderr,
                "qv2716e-cli: <-%s: a late reply from address %u, %lld ms after its request\n",
                ReplyDump(reply).c_str(), static_cast<unsigned>(reply.front()),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        }
        late.push_back(std::move(*found));
        any = true;
    }
    if (any) {
        logTiming();
    }
    return any;
}

void Exchange::clearLine(std::vector<UnansweredRequests::Late>& late) {
    if (!port_.unanswered().empty()) {
        std::vector<std::uint8_t> bytes;
        port_.readAvailable(bytes, kReplySlack);
        takeLate(bytes, late);
    }
    port_.discardInput();
}

bool Exchange::awaitLate(SerialPort::Clock::time_point until,
                         std::vector<UnansweredRequests::Late>& late) {
    std::vector<std::uint8_t> bytes;
    const sigset_t* mask = waitMask();
    while (!port_.unanswered().empty()) {
        if (stop_ != nullptr && stop_->poll()) {
            return false;
        }
        if (SerialPort::Clock::now() >= until ||
            port_.waitReadable(until, mask) == SerialPort::Wait::TimedOut) {
            return true;
        }
        if (port_.readAvailable(bytes, kReplySlack) > 0) {
            bytes.clear(); // more than any reply: nothing of it is one
        }
        takeLate(bytes, late);
    }
    return true;
}

bool Exchange::collect(const ExpectedReply& want, Attempt& attempt,
                       std::vector<std::uint8_t>& bytes, std::size_t& dropped,
                       std::vector<UnansweredRequests::Late>& late) {
    auto& lastArrival = attempt.lastArrival;
    lastArrival = attempt.deadline();
    const sigset_t* mask = waitMask();
    const std::size_t keep = KeptBytes(want);
    for (;;) {
        // A wait that finds the line ready at once takes no signal (see StopSignal::poll).
        if (stop_ != nullptr && stop_->poll()) {
            return false;
        }
        // More came than any reply and its slack: whatever follows, it is no good reply.
        if (dropped > 0) {
            return true;
        }
        const ReplyVerdict verdict = JudgeReply(bytes, want).verdict;
        // What is not this request's reply may begin with a late reply to an earlier one; the
        // wait then follows the allowance it raised.
        if (verdict != ReplyVerdict::Answered && verdict != ReplyVerdict::Exception &&
            !port_.unanswered().empty() && takeLate(bytes, late)) {
            attempt.wait = std::max(attempt.wait, attemptWait());
            continue;
        }
        const bool settled = !MayStillGrow(verdict);
        // A gateway's answer comes whole, made into its frame here: nothing can follow it.
        if (settled && !port_.carriesBusFrames()) {
            return true;
        }
        const auto deadline = attempt.deadline();
        const auto until = settled ? std::min(deadline, lastArrival + kSettle) : deadline;
        // A line that never falls silent wakes every wait at once: the time is looked at here.
        if (SerialPort::Clock::now() >= until) {
            return true;
        }
        const SerialPort::Wait wait = port_.waitReadable(until, mask);
        if (wait == SerialPort::Wait::TimedOut) {
            return true;
        }
        if (wait == SerialPort::Wait::Ready) {
            dropped += port_.readAvailable(bytes, keep);
            lastArrival = SerialPort::Clock::now();
        }
    }
}

bool Exchange::post(std::span<const std::uint8_t> request) {
    std::vector<UnansweredRequests::Late> late;
    clearLine(late);
    std::string text = RequestText(request);
    text.pop_back(); // the request text ends in a blank
    log("-> ", text + " (no answer awaited)");
    sent_ = 0;
    if (!port_.write(request, SerialPort::Clock::now() + attemptWait(), waitMask())) {
        return false;
    }
    sent_ = 1;
    return true;
}

ExchangeResult Exchange::run(std::span<const std::uint8_t> request, const ExpectedReply& want) {
    ExchangeResult result;
    sent_ = 0;
    logTiming();
    const int attempts = 1 + settings_.retries;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        clearLine(result.late);
        std::string text = RequestText(request);
        text.pop_back(); // the request text ends in a blank
        log("-> ", text);
        Attempt on;
        on.wait = attemptWait();
        if (!port_.write(request, SerialPort::Clock::now() + on.wait, waitMask())) {
            result.stopped = true;
            return result;
        }
        ++result.attempts;
        sent_ = result.attempts;
        // The time for the reply starts once the request is on the line.
        on.handedOver = SerialPort::Clock::now();
        on.onLine = port_.transmitTime(request.size());

        std::vector<std::uint8_t> bytes;
        std::size_t dropped = 0;
        if (!collect(want, on, bytes, dropped, result.late)) {
            result.stopped = true;
            return result;
        }
        log("<-", bytes.empty() ? std::string(" (nothing)")
                                : ReceivedText(bytes, bytes.size() + dropped));
        if (const std::uint64_t answersDropped = port_.repliesDropped();
            answersDropped > droppedSaid_) {
            droppedSaid_ = answersDropped;
            log("", "the gateway's answers to other requests or units dropped: " +
                        std::to_string(answersDropped) + " so far");
        }
        const ReplyCheck check = JudgeReply(bytes, want);
        const UnansweredRequests::Request sentRequest{want, request.size(), port_.baud(),
                                                      on.handedOver};
        if (check.answered() || check.verdict == ReplyVerdict::Exception) {
            // A reply after a request asked again may be the answer to the first asking: its
            // time says nothing certain of the network (Karn's rule), and the answer to the
            // second may still come.
            // A gateway's own exception comes after its wait for its bus, which is no measure
            // of the network.
            if (attempt == 1 && !IsGatewayException(check.exceptionCode)) {
                port_.noteAnswered(on.lastArrival - on.handedOver, request.size(), bytes.size());
            } else {
                port_.unanswered().remember(sentRequest);
            }
        } else if (bytes.empty() && dropped == 0) {
            port_.unanswered().remember(sentRequest);
        }
        if (check.answered()) {
            result.ok = true;
            result.reply = std::move(bytes);
            return result;
        }
        Fault fault{check,         std::move(bytes), want.address.value_or(0),
                    want.function, on.wait,          dropped};
        // An exception reply is the sensor's answer, not a fault of the line: asking again gets
        // the same refusal, and a request it did carry out would be carried out twice.
        const bool again = attempt < attempts && check.verdict != ReplyVerdict::Exception &&
                           (settings_.retryTimeouts || check.verdict != ReplyVerdict::Timeout);
        if (settings_.verbose) {
            std::fprintf(stderr, "qv2716e-cli: attempt %d of %d: %s%s\n", attempt, attempts,
                         Describe(fault).c_str(), again ? "; trying again" : "");
        }
        result.faults.push_back(std::move(fault));
        if (!again) {
            break;
        }
    }
    return result;
}

} // namespace qv::cli
