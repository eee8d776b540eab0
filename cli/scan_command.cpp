/*
 * Scans a range of bus addresses at one or more rates and reports what answers. run() opens the
 * port and walk() carries out the steps of a ScanWalk, handing each outcome back before it asks
 * for the next step. send() gathers the attempts of the current address in probeResult_ and
 * infoResult_, from which deviceFound() builds a device. Devices and garbled addresses collect in
 * two lists, which showSummary() prints at the end, also after a stop or a failed line.
 */
#include "scan_command.h"

#include "exit_status.h"
#include "function_codes.h"
#include "network_timing.h"
#include "open_port.h"
#include "port_error.h"
#include "register_table.h"
#include "scan_policy.h"
#include "stop_requested.h"

#include <algorithm>
#include <cstdio>

namespace qv::cli {
namespace {

std::string RateText(int baud) {
    return std::to_string(baud) + " baud";
}

std::string Where(int address, int baud) {
    return "address " + std::to_string(address) + " at " + RateText(baud);
}

// The probe goes out as this program's poll, which reads holding registers.
static_assert(scan::kProbeFunction == function_code::kReadHolding);

// The verdict on the last attempt of a request.
ReplyVerdict LastVerdict(const ExchangeResult& result) {
    // Success is checked first because a request that was answered on its second attempt still
    // carries the fault of its first.
    if (result.ok) {
        return ReplyVerdict::Answered;
    }
    return result.faults.empty() ? ReplyVerdict::Timeout : result.faults.back().verdict();
}

// "2400, 4800 and 9600 baud"
std::string RatesText(const std::vector<int>& rates) {
    std::string text;
    for (std::size_t i = 0; i < rates.size(); ++i) {
        if (i > 0) {
            text += i + 1 == rates.size() ? " and " : ", ";
        }
        text += std::to_string(rates[i]);
    }
    return text + " baud";
}

// Text longer than the width is returned whole, never cut, so the caller must choose a width that
// fits.
std::string Padded(std::string text, std::size_t width) {
    if (text.size() < width) {
        text.append(width - text.size(), ' ');
    }
    return text;
}

} // namespace

// Options, reporter and stop signal are held by reference and must outlive the command. The
// progress total is rates times addresses: addresses 1 to 10 at 2 rates make 20.
ScanCommand::ScanCommand(const ScanOptions& options, const Reporter& reporter,
                         const StopSignal& stop)
    : options_(options), reporter_(reporter), stop_(stop),
      progress_(static_cast<int>(options.rates.size()) * (options.to - options.from + 1), stderr) {}

bool ScanCommand::open() {
    try {
        // Only a stop is turned into false here. Any other exception from opening leaves run() as
        // well, which calls open() outside its try block.
        port_.emplace(OpenPort(options_.line, stop_));
        ExchangeSettings settings = ExchangeSettingsFor(options_.line);
        // Each run of the exchange sends its request once: the walk decides whether an address is
        // asked again, and retries here would multiply its attempts.
        settings.retries = 0;
        exchange_.emplace(*port_, settings, &stop_);
    } catch (const StopRequested&) {
        return false;
    }
    return true;
}

int ScanCommand::run() {
    if (!open()) {
        // No port exists on this path, so the summary has to manage without one; it reports 0
        // probes.
        interrupted_ = true;
        showSummary();
        return 1;
    }
    // Over raw TCP the server's line keeps the rate it was set to there, whatever the tool
    // says: the other rates would be scanned at that one and their silence would mean nothing.
    if (options_.rates.size() > 1 && !port_->setsLineRate()) {
        reporter_.errorOffLine(
            port_->device() +
            (port_->carriesBusFrames()
                 ? ": a scan at several rates cannot set the rate of a serial server's "
                   "line over raw TCP; scan at the rate set on the server (--baud RATE), "
                   "or reach the server through rfc2217://"
                 : ": a scan at several rates cannot set the rate of a MODBUS TCP gateway's "
                   "bus; scan at the rate set on the gateway (--baud RATE)"));
        // Refused before the first probe, so no summary is printed.
        return exit_status::kUsage;
    }
    scan::ScanWalk steps(
        {options_.from, options_.to, options_.rates},
        [this] { return transport::WantsSamples(port_->roundTrip()); },
        transport::kSamplesForAScan);
    try {
        interrupted_ = !walk(steps);
    } catch (const PortError& error) {
        // The device went away: what was found until then is still worth having. The error
        // names the rate the line was at then, not the first one scanned.
        progress_.clear();
        // Set before the summary, which reads it for its wording, for "ok" and for "interrupted".
        lineFailed_ = true;
        showSummary();
        const std::string text =
            PortLabel(options_.line) + " at " + RateText(port_->baud()) + ": " + error.what();
        std::fprintf(stderr, "qv2716e-cli: error: %s\n", text.c_str());
        if (reporter_.json()) {
            // The failure belongs to the line and not to a station, so the address is null.
            Reporter::Json object = reporter_.base(false, std::nullopt);
            object["error"] = text;
            reporter_.result({}, object);
        }
        return 1;
    }
    progress_.clear();
    showSummary();
    // Garbled addresses do not count as found. A scan that was interrupted after finding a device
    // still returns 0.
    return devices_.empty() ? 1 : 0;
}

bool ScanCommand::walk(scan::ScanWalk& walk) {
    for (;;) {
        const scan::Step step = walk.step();
        // Updated before the step is carried out, so that a summary after a stop or a port error
        // has the current count.
        probes_ = walk.probesDone();
        switch (step.kind) {
        case scan::Step::Kind::Done:
            return true;
        case scan::Step::Kind::SetRate:
            // The port is left alone when it already runs at the rate, but the walk is told in
            // either case, since it waits for rateSet() to be reported.
            if (port_->baud() != step.baud) {
                port_->setBaud(step.baud);
            }
            walk.rateSet();
            break;
        case scan::Step::Kind::Send:
            // Only the first attempt of a probe moves the progress display; repeats and
            // information requests belong to an address already shown.
            if (step.purpose == scan::Purpose::Probe && step.attempt == 1) {
                progress_.show(probes_, step.baud, static_cast<int>(devices_.size()));
            }
            if (!send(walk, step)) {
                return false;
            }
            break;
        case scan::Step::Kind::AwaitLate:
            progress_.show(probes_, step.baud, static_cast<int>(devices_.size()));
            if (!awaitLate(walk)) {
                return false;
            }
            break;
        }
    }
}

bool ScanCommand::send(scan::ScanWalk& walk, const scan::Step& step) {
    const auto station = static_cast<std::uint8_t>(step.address);
    const SensorRequest request = step.purpose == scan::Purpose::Info
                                      ? DeviceInfo(station)
                                      : Poll(station, scan::kProbeStart, scan::kProbeCount);
    // Set anew for each request, because the wait depends on both the rate and the length of the
    // reply expected.
    exchange_->setTimeout(timeoutFor(step.baud, request.reply.length));
    ExchangeResult result = exchange_->run(request.bytes, request.reply);
    // Late replies are handed to the walk before the verdict on this request, so it knows of them
    // when it judges. It must also come before the result is moved away below.
    noteLate(walk, result);
    // A request asked again is one request of several attempts, as its faults say.
    ExchangeResult* kept = step.purpose == scan::Purpose::Probe  ? &probeResult_
                           : step.purpose == scan::Purpose::Info ? &infoResult_
                                                                 : nullptr;
    if (kept != nullptr) {
        // Earlier faults go in front, so back() stays the newest. A bad CRC followed by a timeout
        // becomes 2 attempts with the faults in that order, judged as a timeout. A first attempt
        // skips this and replaces what the previous address left.
        if (step.attempt > 1) {
            result.attempts += kept->attempts;
            result.faults.insert(result.faults.begin(), kept->faults.begin(), kept->faults.end());
        }
        *kept = std::move(result);
    }
    // With a kept result, the local one has been moved from and must not be read any more.
    // Requests that are neither probe nor information are judged on their own.
    const ExchangeResult& judged = kept != nullptr ? *kept : result;
    // A stop during a probe leaves nothing to report.
    if (judged.stopped) {
        if (step.purpose == scan::Purpose::Info) {
            // The device answered its poll; it is reported even when its information was cut
            // short.
            Device device = deviceFound(step.address, step.baud);
            device.infoError = "interrupted";
            showDevice(device);
            devices_.push_back(std::move(device));
        }
        return false;
    }
    const std::uint8_t exceptionCode =
        judged.faults.empty() ? std::uint8_t{0} : judged.faults.back().check.exceptionCode;
    // The walk gets the verdict on the newest attempt and answers with what it now knows about the
    // address; a finding can also be nothing yet.
    const scan::Finding finding = walk.replied(LastVerdict(judged), exceptionCode);
    switch (finding.kind) {
    case scan::Finding::Kind::Nothing:
        break;
    case scan::Finding::Kind::Garbled: {
        // Taking the last fault relies on the walk reporting a garbled address only when its probe
        // has failed at least once.
        Garbled garbled{finding.address, finding.baud, probeResult_.faults.back()};
        showGarbled(garbled);
        garbled_.push_back(std::move(garbled));
        break;
    }
    case scan::Finding::Kind::Device: {
        Device device = deviceFound(finding.address, finding.baud);
        if (infoResult_.ok) {
            // A good reply from which no text can be taken still counts as read, with empty
            // information.
            device.info = DeviceInfoText(infoResult_.reply).value_or(std::string());
        } else if (!infoResult_.faults.empty()) {
            device.infoError = Describe(infoResult_.faults.back());
        }
        showDevice(device);
        devices_.push_back(std::move(device));
        // The device is stored before this check, so the summary includes it. Showing it was the
        // scan's only write to the result output before the summary, which makes this the place
        // where an ended output is noticed.
        return !stop_.raised() && !reporter_.outputEnded();
    }
    }
    return true;
}

ScanCommand::Device ScanCommand::deviceFound(int address, int baud) const {
    Device device;
    device.address = address;
    device.baud = baud;
    // Exactly one of wind and exception is set here, and the code that shows a device dereferences
    // the exception whenever wind is missing. front() needs at least one register in the reply. No
    // wind scale is passed, so the factor is 1.
    if (probeResult_.ok) {
        device.wind = DecodeRegisters(probeResult_.reply, scan::kProbeStart).front();
    } else {
        device.exception = probeResult_.faults.back().check.exceptionCode;
    }
    device.poll = probeResult_;
    return device;
}

bool ScanCommand::awaitLate(scan::ScanWalk& walk) {
    // With no request outstanding there is nothing to wait for, but the walk still has to hear
    // that the wait is over.
    if (port_->unanswered().empty()) {
        walk.lateWaitOver(false);
        return true;
    }
    ExchangeResult waited;
    const auto until = SerialPort::Clock::now() + LateReplyWait(port_->roundTrip());
    if (!exchange_->awaitLate(until, waited.late)) {
        return false;
    }
    // Nothing came within the allowance, so the requests are forgotten; otherwise the next wait
    // would spend its time on them again.
    if (waited.late.empty()) {
        port_->unanswered().clear();
    }
    // The late replies are passed on first, so that the walk knows which addresses to ask again by
    // the time it hears that the wait is over.
    noteLate(walk, waited);
    walk.lateWaitOver(!waited.late.empty());
    return true;
}

// A probe's late reply names a device that is there: the walk asks its address again.
void ScanCommand::noteLate(scan::ScanWalk& walk, const ExchangeResult& result) {
    for (const UnansweredRequests::Late& late : result.late) {
        ++lateReplies_;
        walk.lateReply(late);
    }
}

std::chrono::milliseconds ScanCommand::timeoutFor(int baud, std::size_t replyBytes) const {
    return options_.line.timeoutGiven ? options_.line.timeout : scan::ReplyWait(baud, replyBytes);
}

void ScanCommand::showDevice(const Device& device) {
    progress_.clear();
    std::string text = Where(device.address, device.baud) + ": ";
    Reporter::Json json = reporter_.base(true, device.address);
    json["baud"] = device.baud;
    // "wind_speed", "exception" and "info" are present for every device, null where they do not
    // apply, so a script can rely on the keys. Exception code 2 gives "wind_speed":null and
    // "exception":2. "info_error" appears only when the information was not read.
    if (device.wind) {
        text += std::string(RegisterName(kWindSpeedRegister)) + " " + device.wind->text;
        json["wind_speed"] = JsonNumber(device.wind->value);
        json["exception"] = nullptr;
    } else {
        text += "answers with exception " + ExceptionText(*device.exception);
        json["wind_speed"] = nullptr;
        json["exception"] = *device.exception;
    }
    if (device.info) {
        text += ", device information " + *device.info;
        json["info"] = *device.info;
    } else {
        text += ", device information not read (" + device.infoError + ")";
        json["info"] = nullptr;
        json["info_error"] = device.infoError;
    }
    // These are the probe's attempts; those of the information request are not included.
    Reporter::AddAttempts(json, device.poll);
    reporter_.result(text, json);
}

// Goes to standard error even with --json; the summary object lists the address under "garbled".
void ScanCommand::showGarbled(const Garbled& garbled) {
    progress_.clear();
    reporter_.note("qv2716e-cli: " + port_->device() + ": " + Where(garbled.address, garbled.baud) +
                   ": " + Describe(garbled.fault) +
                   ", twice: not counted (noise on the line, or two devices at the same address)");
}

std::string ScanCommand::rangeText() const {
    return "addresses " + std::to_string(options_.from) + " to " + std::to_string(options_.to) +
           " at " + RatesText(options_.rates);
}

void ScanCommand::showSummary() const {
    // Pointers into devices_, valid because the list does not change while the summary is built.
    std::vector<const Device*> sorted;
    for (const Device& d : devices_) {
        sorted.push_back(&d);
    }
    // Devices were stored in the order found, one rate after the other. Address 5 at 9600 baud
    // found before address 2 at 19200 is listed after it, and one address at two rates gives
    // neighbouring rows.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Device* a, const Device* b) {
        return a->address != b->address ? a->address < b->address : a->baud < b->baud;
    });
    const std::size_t n = devices_.size();
    std::string count = n == 0   ? "no device found"
                        : n == 1 ? "1 device found"
                                 : std::to_string(n) + " devices found";
    count += " at " + rangeText();
    // At most one of the two flags is set: a port error leaves walk() by exception, before
    // interrupted_ is assigned.
    if (interrupted_) {
        count += " (interrupted after " + std::to_string(probes_) + " probes)";
    } else if (lineFailed_) {
        count += " (the line failed after " + std::to_string(probes_) + " probes)";
    }
    if (!garbled_.empty()) {
        count += "; " + std::to_string(garbled_.size()) +
                 (garbled_.size() == 1 ? " address" : " addresses") +
                 " answered with bytes that failed their checks";
    }

    if (reporter_.json()) {
        // A scan cut short by the line did not look at every address: whatever it found, it
        // is not a scan of the range that succeeded.
        Reporter::Json line = reporter_.base(n > 0 && !lineFailed_, std::nullopt);
        // A reference into the line object, whose fields lie in a vector: adding another field to
        // the line while it is in use could leave it dangling.
        Reporter::Json& summary = line["summary"];
        summary["from"] = options_.from;
        summary["to"] = options_.to;
        summary["bauds"] = options_.rates;
        summary["probes"] = probes_;
        summary["found"] = n;
        Reporter::Json devices = Reporter::Json::array();
        for (const Device* d : sorted) {
            devices.push_back({{"address", d->address}, {"baud", d->baud}});
        }
        summary["devices"] = std::move(devices);
        Reporter::Json garbled = Reporter::Json::array();
        for (const Garbled& g : garbled_) {
            garbled.push_back(
                {{"address", g.address}, {"baud", g.baud}, {"fault", FaultKey(g.fault.verdict())}});
        }
        summary["garbled"] = std::move(garbled);
        // A failed line counts as interrupted here, while the text form words the two differently.
        summary["interrupted"] = interrupted_ || lineFailed_;
        // The port is missing when a stop came while it was being opened.
        summary["network"] = NetworkTimingJson(port_ ? port_->roundTrip() : nullptr, lateReplies_);
        reporter_.result({}, line);
        return;
    }
    std::string text;
    if (n > 0) {
        // The wind column is as wide as its widest entry (an exception's words are longer than
        // any reading), and two blanks part it from the information.
        const std::string windHeader(RegisterName(kWindSpeedRegister));
        std::vector<std::string> winds;
        std::size_t windWidth = windHeader.size();
        for (const Device* d : sorted) {
            // Filled in sorted order, so that entry i belongs to row i of the table below.
            winds.push_back(d->wind ? d->wind->text : "exception " + ExceptionText(*d->exception));
            windWidth = std::max(windWidth, winds.back().size());
        }
        windWidth += 2;
        text += "\naddress  baud   " + Padded(windHeader, windWidth) + "device information\n";
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            const Device* d = sorted[i];
            // The widths 9 and 7 match the blanks after "address" and "baud" in the header and
            // must change together with it.
            text += Padded(std::to_string(d->address), 9) + Padded(std::to_string(d->baud), 7) +
                    Padded(winds[i], windWidth) + (d->info ? *d->info : std::string("-")) + "\n";
        }
    }
    // Without a device there is no table, and the count stands alone.
    text += count;
    reporter_.result(text, {});
}

} // namespace qv::cli
