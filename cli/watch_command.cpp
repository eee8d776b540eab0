#include "watch_command.h"

#include "local_time.h"
#include "port_error.h"
#include "sensor_requests.h"
#include "stop_signal.h"

namespace qv::cli {
namespace {

std::string Count(long n, const std::string& noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

} // namespace

WatchCommand::WatchCommand(const CliOptions& options, SerialPort& port, const Reporter& reporter)
    : options_(options), port_(port), reporter_(reporter) {}

int WatchCommand::run() {
    try {
        pollUntilStopped();
    } catch (const PortError&) {
        // The device went away: what was counted until then is still worth having.
        showSummary();
        throw;
    }
    showSummary();
    return polls_ > 0 && replies_ == 0 ? 1 : 0;
}

void WatchCommand::pollUntilStopped() {
    const StopSignal stop;
    Exchange exchange(port_, ExchangeSettings{options_.timeout, options_.retries, options_.verbose},
                      &stop);
    const PollInput& p = options_.poll;
    const SensorRequest poll = Poll(p.station, p.start, p.count);
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        const ExchangeResult result = exchange.run(poll.bytes, poll.reply);
        count(result);
        if (result.stopped) {
            break;
        }
        const std::string time = LocalTimestamp(std::chrono::system_clock::now());
        if (result.ok) {
            showReading(time, DecodeRegisters(result.reply, p.start, options_.startText));
        } else {
            showFailure(time, poll.what, result);
        }
        next += options_.interval;
        const auto now = std::chrono::steady_clock::now();
        if (next < now) {
            next = now;
        }
        if (!port_.idleUntil(next, stop)) {
            break;
        }
    }
}

void WatchCommand::count(const ExchangeResult& result) {
    // A reading cut short by the stop signal has no verdict; none of it is counted.
    if (result.stopped) {
        return;
    }
    polls_ += result.attempts;
    for (const Fault& f : result.faults) {
        ++faults_.at(static_cast<std::size_t>(f.kind));
    }
    if (result.ok) {
        ++replies_;
    } else {
        ++failedReadings_;
    }
}

void WatchCommand::showReading(const std::string& time,
                               const std::vector<RegisterReading>& readings) {
    if (options_.csv && !headerShown_) {
        std::string header = "time";
        for (const RegisterReading& r : readings) {
            header += "," + r.label();
        }
        reporter_.result(header, {});
        headerShown_ = true;
    }
    std::string text = time;
    std::string registers = "[";
    for (std::size_t i = 0; i < readings.size(); ++i) {
        const RegisterReading& r = readings[i];
        if (options_.csv) {
            text += "," + r.text;
        } else {
            text += (i == 0 ? " " : "; ") + r.label() + ": " + r.text;
        }
        registers += (i == 0 ? "" : ",") + r.json();
    }
    JsonObject json;
    json.text("time", time).boolean("ok", true).json("registers", registers + "]");
    reporter_.result(text, json);
}

void WatchCommand::showFailure(const std::string& time, const std::string& what,
                               const ExchangeResult& result) {
    reporter_.note(time + " fault: " + Reporter::FailureText(what, result));
    if (reporter_.json()) {
        JsonObject json;
        json.text("time", time).boolean("ok", false);
        Reporter::AddFailure(json, what, result);
        reporter_.result({}, json);
    }
}

void WatchCommand::showSummary() const {
    long faultTotal = 0;
    std::string byKind;
    JsonObject kinds;
    for (std::size_t k = 0; k < kFaultKinds; ++k) {
        if (faults_[k] == 0) {
            continue;
        }
        faultTotal += faults_[k];
        const auto kind = static_cast<FaultKind>(k);
        byKind += byKind.empty() ? " (" : ", ";
        byKind += std::string(FaultName(kind)) + " " + std::to_string(faults_[k]);
        kinds.number(FaultKey(kind), faults_[k]);
    }
    if (!byKind.empty()) {
        byKind += ')';
    }
    if (reporter_.json()) {
        JsonObject summary;
        summary.number("polls", polls_)
            .number("replies", replies_)
            .number("failed_readings", failedReadings_)
            .json("faults", kinds.str());
        JsonObject line;
        line.json("summary", summary.str());
        reporter_.result({}, line);
    } else {
        reporter_.note("summary: " + Count(polls_, "poll") + ", " + std::to_string(replies_) +
                       (replies_ == 1 ? " reply, " : " replies, ") + Count(faultTotal, "fault") +
                       byKind + ", " + Count(failedReadings_, "failed reading"));
    }
}

} // namespace qv::cli
