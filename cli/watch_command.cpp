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
        // The device went away: what was counted until then is still worth having, but the
        // watch as a whole has failed.
        lineLost_ = true;
        showSummary();
        throw;
    }
    showSummary();
    return failedOverall() ? 1 : 0;
}

void WatchCommand::pollUntilStopped() {
    const StopSignal stop;
    Exchange exchange(port_, ExchangeSettings{options_.timeout, options_.retries, options_.verbose},
                      &stop);
    const PollInput& p = options_.poll;
    const SensorRequest poll = Poll(p.station, p.start, p.count);
    if (options_.csv) {
        showCsvHeader();
    }
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        const ExchangeResult result = exchange.run(poll.bytes, poll.reply);
        count(result);
        if (result.stopped) {
            break;
        }
        const std::string time = LocalTimestamp(std::chrono::system_clock::now());
        if (result.ok) {
            showReading(time, DecodeRegisters(result.reply, p.start), result);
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

bool WatchCommand::failedOverall() const {
    return lineLost_ || (polls_ > 0 && replies_ == 0);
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

void WatchCommand::showCsvHeader() const {
    // The columns are known before the first reply: the registers read, and the fault of a
    // failed reading, empty for a good one.
    std::string header = "time";
    for (int k = 0; k < options_.poll.count; ++k) {
        header += "," + RegisterLabel(options_.poll.start + k);
    }
    reporter_.result(header + ",fault", {});
}

void WatchCommand::showReading(const std::string& time,
                               const std::vector<RegisterReading>& readings,
                               const ExchangeResult& result) const {
    std::string text = time;
    Reporter::Json registers = Reporter::Json::array();
    for (std::size_t i = 0; i < readings.size(); ++i) {
        const RegisterReading& r = readings[i];
        if (options_.csv) {
            text += "," + r.text;
        } else {
            text += (i == 0 ? " " : "; ") + r.label() + ": " + r.text;
        }
        registers.push_back(r.json());
    }
    if (options_.csv) {
        text += ',';
    }
    Reporter::Json json = reporter_.base(true, reporter_.address(), time);
    json["registers"] = std::move(registers);
    Reporter::AddAttempts(json, result);
    reporter_.result(text, json);
}

void WatchCommand::showFailure(const std::string& time, const std::string& what,
                               const ExchangeResult& result) const {
    reporter_.note(time + " fault: " + reporter_.errorText(Reporter::FailureText(what, result)));
    if (options_.csv) {
        // The row keeps the time and leaves every value empty; its last column says why.
        std::string row = time;
        for (int k = 0; k < options_.poll.count; ++k) {
            row += ',';
        }
        row += ',';
        if (!result.faults.empty()) {
            row += FaultKey(result.faults.back().kind);
        }
        reporter_.result(row, {});
    } else if (reporter_.json()) {
        Reporter::Json json = reporter_.base(false, reporter_.address(), time);
        reporter_.addFailure(json, what, result);
        reporter_.result({}, json);
    }
}

void WatchCommand::showSummary() const {
    long faultTotal = 0;
    std::string byKind;
    Reporter::Json kinds = Reporter::Json::object();
    for (std::size_t k = 0; k < kFaultKinds; ++k) {
        if (faults_[k] == 0) {
            continue;
        }
        faultTotal += faults_[k];
        const auto kind = static_cast<FaultKind>(k);
        byKind += byKind.empty() ? " (" : ", ";
        byKind += std::string(FaultName(kind)) + " " + std::to_string(faults_[k]);
        kinds[std::string(FaultKey(kind))] = faults_[k];
    }
    if (!byKind.empty()) {
        byKind += ')';
    }
    if (reporter_.json()) {
        Reporter::Json line = reporter_.base(!failedOverall());
        Reporter::Json& summary = line["summary"];
        summary["polls"] = polls_;
        summary["replies"] = replies_;
        summary["failed_readings"] = failedReadings_;
        summary["faults"] = std::move(kinds);
        reporter_.result({}, line);
    } else {
        reporter_.note("summary: " + Count(polls_, "poll") + ", " + std::to_string(replies_) +
                       (replies_ == 1 ? " reply, " : " replies, ") + Count(faultTotal, "fault") +
                       byKind + ", " + Count(failedReadings_, "failed reading"));
    }
}

} // namespace qv::cli
