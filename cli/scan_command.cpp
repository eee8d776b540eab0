#include "scan_command.h"

#include "port_error.h"
#include "reply_decoder.h"
#include "requests.h"
#include "scan_timing.h"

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

std::string ExceptionText(std::uint8_t code) {
    char number[4];
    std::snprintf(number, sizeof number, "%02X", code);
    return std::string(number) + " (" + std::string(ExceptionName(code)) + ")";
}

// The eleven characters of a checked device-information reply, as the window shows them.
std::string DeviceInfoText(std::span<const std::uint8_t> reply) {
    for (const BoxUpdate& u : DecodeReply(recv_mode::kDeviceInfo, reply, "", ".")) {
        if (u.kind == BoxUpdate::Kind::Text && u.box == Box::Type) {
            return u.text;
        }
    }
    return {};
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

std::string Padded(std::string text, std::size_t width) {
    if (text.size() < width) {
        text.append(width - text.size(), ' ');
    }
    return text;
}

} // namespace

ScanCommand::ScanCommand(const CliOptions& options, SerialPort& port, const Reporter& reporter)
    : options_(options), port_(port), reporter_(reporter),
      progress_(static_cast<int>(options.scanRates.size()) *
                    (options.scanTo - options.scanFrom + 1),
                stderr) {}

int ScanCommand::run() {
    try {
        for (const int baud : options_.scanRates) {
            if (!scanRate(baud)) {
                interrupted_ = true;
                break;
            }
        }
    } catch (const PortError& error) {
        // The device went away: what was found until then is still worth having. The error
        // names the rate the line was at then, not the first one scanned.
        progress_.clear();
        lineFailed_ = true;
        showSummary();
        const std::string text =
            PortLabel(options_) + " at " + RateText(port_.baud()) + ": " + error.what();
        std::fprintf(stderr, "qv2716e-cli: error: %s\n", text.c_str());
        if (reporter_.json()) {
            Reporter::Json object = reporter_.base(false, std::nullopt);
            object["error"] = text;
            reporter_.result({}, object);
        }
        return 1;
    }
    progress_.clear();
    showSummary();
    return devices_.empty() ? 1 : 0;
}

bool ScanCommand::scanRate(int baud) {
    if (port_.baud() != baud) {
        port_.setBaud(baud);
    }
    for (int address = options_.scanFrom; address <= options_.scanTo; ++address) {
        progress_.show(probes_, baud, static_cast<int>(devices_.size()));
        if (!probe(address, baud)) {
            return false;
        }
        ++probes_;
    }
    progress_.show(probes_, baud, static_cast<int>(devices_.size()));
    return true;
}

std::chrono::milliseconds ScanCommand::timeoutFor(int baud, std::size_t replyBytes) const {
    return options_.timeoutGiven ? options_.timeout : ScanReplyTimeout(baud, replyBytes);
}

ExchangeResult ScanCommand::ask(const SensorRequest& request, std::size_t replyBytes, int baud) {
    Exchange exchange(port_, ExchangeSettings{timeoutFor(baud, replyBytes), 0, options_.verbose},
                      &stop_);
    ExchangeResult first = exchange.run(request.bytes, request.reply);
    if (first.ok || first.stopped || first.faults.empty()) {
        return first;
    }
    const FaultKind kind = first.faults.back().kind;
    if (kind == FaultKind::Timeout || kind == FaultKind::Exception) {
        return first;
    }
    // Bytes came that fail a check: a sensor's reply hit by noise answers properly the second
    // time; noise, or two devices answering together, fails again.
    ExchangeResult second = exchange.run(request.bytes, request.reply);
    second.attempts += first.attempts;
    second.faults.insert(second.faults.begin(), first.faults.begin(), first.faults.end());
    return second;
}

bool ScanCommand::probe(int address, int baud) {
    const auto station = static_cast<std::uint8_t>(address);
    const SensorRequest poll = Poll(station, 0, 1);
    ExchangeResult result = ask(poll, kScanPollReplyBytes, baud);
    if (result.stopped) {
        return false;
    }
    if (!result.ok) {
        const Fault& last = result.faults.back();
        if (last.kind == FaultKind::Timeout) {
            // Nothing there, or only noise the first time and silence the second.
            return true;
        }
        if (last.kind != FaultKind::Exception) {
            Garbled garbled{address, baud, last};
            showGarbled(garbled);
            garbled_.push_back(std::move(garbled));
            return true;
        }
    }
    Device device;
    device.address = address;
    device.baud = baud;
    if (result.ok) {
        device.wind = DecodeRegisters(result.reply, 0).front();
    } else {
        device.exception = result.faults.back().exceptionCode;
    }
    device.poll = std::move(result);
    readInfo(device);
    if (stop_.raised()) {
        // The device answered its poll; it is reported even when its information was cut short.
        device.infoError = "interrupted";
    }
    showDevice(device);
    devices_.push_back(std::move(device));
    return !stop_.raised() && !reporter_.outputEnded();
}

void ScanCommand::readInfo(Device& device) {
    const SensorRequest request = DeviceInfo(static_cast<std::uint8_t>(device.address));
    const ExchangeResult result = ask(request, kScanInfoReplyBytes, device.baud);
    if (result.ok) {
        device.info = DeviceInfoText(result.reply);
    } else if (!result.faults.empty()) {
        device.infoError = Describe(result.faults.back());
    }
}

void ScanCommand::showDevice(const Device& device) {
    progress_.clear();
    std::string text = Where(device.address, device.baud) + ": ";
    Reporter::Json json = reporter_.base(true, device.address);
    json["baud"] = device.baud;
    if (device.wind) {
        text += "wind speed " + device.wind->text;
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
    Reporter::AddAttempts(json, device.poll);
    reporter_.result(text, json);
}

void ScanCommand::showGarbled(const Garbled& garbled) {
    progress_.clear();
    reporter_.note("qv2716e-cli: " + port_.device() + ": " + Where(garbled.address, garbled.baud) +
                   ": " + Describe(garbled.fault) +
                   ", twice: not counted (noise on the line, or two devices at the same address)");
}

std::string ScanCommand::rangeText() const {
    return "addresses " + std::to_string(options_.scanFrom) + " to " +
           std::to_string(options_.scanTo) + " at " + RatesText(options_.scanRates);
}

void ScanCommand::showSummary() const {
    std::vector<const Device*> sorted;
    for (const Device& d : devices_) {
        sorted.push_back(&d);
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const Device* a, const Device* b) {
        return a->address != b->address ? a->address < b->address : a->baud < b->baud;
    });
    const std::size_t n = devices_.size();
    std::string count = n == 0   ? "no device found"
                        : n == 1 ? "1 device found"
                                 : std::to_string(n) + " devices found";
    count += " at " + rangeText();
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
        Reporter::Json& summary = line["summary"];
        summary["from"] = options_.scanFrom;
        summary["to"] = options_.scanTo;
        summary["bauds"] = options_.scanRates;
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
                {{"address", g.address}, {"baud", g.baud}, {"fault", FaultKey(g.fault.kind)}});
        }
        summary["garbled"] = std::move(garbled);
        summary["interrupted"] = interrupted_ || lineFailed_;
        reporter_.result({}, line);
        return;
    }
    std::string text;
    if (n > 0) {
        text += "\naddress  baud   wind speed  device information\n";
        for (const Device* d : sorted) {
            const std::string wind =
                d->wind ? d->wind->text : "exception " + ExceptionText(*d->exception);
            text += Padded(std::to_string(d->address), 9) + Padded(std::to_string(d->baud), 7) +
                    Padded(wind, 12) + (d->info ? *d->info : std::string("-")) + "\n";
        }
    }
    text += count;
    reporter_.result(text, {});
}

} // namespace qv::cli
