#include "exchange.h"

#include "cli_options.h"
#include "hex_text.h"

#include <algorithm>
#include <cstdio>

namespace qv::cli {

std::chrono::milliseconds ReplyTimeout(const CliOptions& options, const SerialPort& port,
                                       std::chrono::milliseconds commandWait) {
    return options.timeoutGiven ? options.timeout : commandWait + port.replyAllowance();
}

ExchangeSettings ExchangeSettingsFor(const CliOptions& options, const SerialPort& port) {
    return ExchangeSettings{ReplyTimeout(options, port, options.timeout), options.retries,
                            options.verbose};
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

bool Exchange::collect(const ExpectedReply& want, SerialPort::Clock::time_point deadline,
                       std::vector<std::uint8_t>& bytes, std::size_t& dropped) {
    auto lastArrival = deadline;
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
        const bool settled = !MayStillGrow(JudgeReply(bytes, want).verdict);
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

ExchangeResult Exchange::run(std::span<const std::uint8_t> request, const ExpectedReply& want) {
    ExchangeResult result;
    sent_ = 0;
    const int attempts = 1 + settings_.retries;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        port_.discardInput();
        std::string text = RequestText(request);
        text.pop_back(); // the request text ends in a blank
        log("-> ", text);
        if (!port_.write(request, SerialPort::Clock::now() + settings_.timeout, waitMask())) {
            result.stopped = true;
            return result;
        }
        ++result.attempts;
        sent_ = result.attempts;
        // The time for the reply starts once the request is on the line.
        const auto deadline =
            SerialPort::Clock::now() + port_.transmitTime(request.size()) + settings_.timeout;

        std::vector<std::uint8_t> bytes;
        std::size_t dropped = 0;
        if (!collect(want, deadline, bytes, dropped)) {
            result.stopped = true;
            return result;
        }
        log("<-", bytes.empty() ? std::string(" (nothing)")
                                : ReceivedText(bytes, bytes.size() + dropped));
        const ReplyCheck check = JudgeReply(bytes, want);
        if (check.answered()) {
            result.ok = true;
            result.reply = std::move(bytes);
            return result;
        }
        Fault fault{check,         std::move(bytes),  want.address.value_or(0),
                    want.function, settings_.timeout, dropped};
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
