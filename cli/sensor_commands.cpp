/*
 * Runs the one-shot commands, one method each, over a single exchange on the caller's port. A
 * method builds its request, passes it to send and looks at the result's ok: a bad one is reported
 * and leads to exit status 1, a good one goes to the reporter as text and JSON together. A stop
 * signal leaves send as an exception, so a stopped command prints no result of its own.
 * setAddress, and writeParam for every index but 0, poll the sensor after the write and need that
 * answer too for status 0.
 */
#include "sensor_commands.h"

#include "number_input.h"
#include "parameter_effect.h"
#include "register_reading.h"
#include "reply_check.h"
#include "requests.h"
#include "stop_requested.h"

namespace qv::cli {

// Options, reporter and stop are kept as references, so they must outlive this object; the
// exchange gets the stop signal as well, so that a request can end early.
SensorCommands::SensorCommands(const CliOptions& options, SerialPort& port,
                               const Reporter& reporter, const StopSignal& stop)
    : options_(options), reporter_(reporter), stop_(stop),
      exchange_(port, ExchangeSettingsFor(options), &stop) {}

// Callers never see a stopped result, so for them one that is not ok means a missing or bad reply.
ExchangeResult SensorCommands::send(const SensorRequest& request) {
    ExchangeResult result = exchange_.run(request.bytes, request.reply);
    if (result.stopped) {
        throw StopRequested(stop_.signalNumber());
    }
    return result;
}

int SensorCommands::read() {
    const PollInput& p = options_.poll;
    const SensorRequest poll = Poll(p.station, p.start, p.count);
    const ExchangeResult r = send(poll);
    if (!r.ok) {
        reporter_.failure(poll.what, r);
        return 1;
    }
    // The reply carries only values, so the start register of the request is needed to tell which
    // register each one belongs to.
    const std::vector<RegisterReading> readings =
        DecodeRegisters(r.reply, p.start, options_.windScale);
    std::string text;
    Reporter::Json registers = Reporter::Json::array();
    for (const RegisterReading& reading : readings) {
        // The newline goes before each entry but the first, so the text ends without one.
        text += text.empty() ? "" : "\n";
        text += reading.label() + ": " + reading.text;
        registers.push_back(reading.json());
    }
    Reporter::Json json = reporter_.base(true);
    json["start"] = p.start;
    json["count"] = p.count;
    json["registers"] = std::move(registers);
    Reporter::AddAttempts(json, r);
    reporter_.result(text, json);
    return 0;
}

int SensorCommands::info() {
    const SensorRequest request = DeviceInfo(options_.infoAddress);
    const ExchangeResult r = send(request);
    if (!r.ok) {
        reporter_.failure(request.what, r);
        return 1;
    }
    const std::string info = DeviceInfoText(r.reply).value_or(std::string());
    Reporter::Json json = reporter_.base(true);
    json["info"] = info;
    Reporter::AddAttempts(json, r);
    reporter_.result("device information: " + info, json);
    return 0;
}

int SensorCommands::getAddress() {
    const SensorRequest request = AddressRead();
    const ExchangeResult r = send(request);
    if (!r.ok) {
        reporter_.failure(request.what, r);
        return 1;
    }
    // The address found is the one this result is about.
    const int address = r.reply[0];
    Reporter::Json json = reporter_.base(true, address);
    Reporter::AddAttempts(json, r);
    reporter_.result("address: " + std::to_string(address), json);
    return 0;
}

// Success needs both a good reply to the change and an answer at the new address. A bad reply does
// not end the command, since the sensor may have changed all the same: with a bad reply and a good
// poll the text says changed and confirmed, yet the status is 1.
int SensorCommands::setAddress() {
    const std::uint8_t target = options_.newAddress;
    const SensorRequest change = AddressChange(target);
    const ExchangeResult changed = send(change);
    if (!changed.ok) {
        reporter_.complain(Reporter::FailureText(change.what, changed));
    }
    // Whatever the reply to the change was, the sensor's answer at the new address is what
    // says whether the change took.
    const SensorRequest poll = Poll(target, 0, 1);
    const ExchangeResult confirmed = send(poll);
    const bool took = confirmed.ok;
    const std::string address = std::to_string(target);

    Reporter::Json json = reporter_.base(changed.ok && took);
    json["reply_ok"] = changed.ok;
    json["confirmed"] = took;
    std::string text;
    if (!changed.ok) {
        json["reply_error"] = reporter_.errorText(Reporter::FailureText(change.what, changed));
    }
    if (took) {
        text = "address changed to " + address + ": confirmed, the sensor answers at " + address;
        if (!changed.ok) {
            text += " (but the reply to the change was bad)";
            reporter_.addFailure(json, change.what, changed);
        }
    } else {
        text = "address change to " + address + ": NOT confirmed, no good answer at " + address;
        reporter_.complain("address change to " + address +
                           " not confirmed: " + Reporter::FailureText(poll.what, confirmed));
        // When both requests failed, the poll's failure is the one added here; the change's own
        // stays in reply_error.
        reporter_.addFailure(json, poll.what, confirmed);
    }
    reporter_.result(text, json);
    return changed.ok && took ? 0 : 1;
}

int SensorCommands::writeParam() {
    const ParameterInput& p = options_.parameter;
    const SensorRequest write = ParameterWrite(p);
    const ExchangeResult written = send(write);
    if (!written.ok) {
        reporter_.failure(write.what, written);
        return 1;
    }
    // Parsed again to get the number as the user typed it; p.value is the register value sent. The
    // two can differ, so the JSON carries both, as value and written.
    const Parsed<double> typed = ParseNumber(options_.valueText);
    const ParameterEffect effect = EffectOf(p, typed.value);
    std::string head = ParameterLabel(p.index) + ": wrote " + options_.valueText;
    if (const std::string shown = effect.shown(options_.valueText); !shown.empty()) {
        head += " (" + shown + ")";
    }
    if (const std::string warning = effect.warning(options_.valueText); !warning.empty()) {
        reporter_.warn(warning);
    }
    // Starts as not ok and stays so when the read-back fails; the paths below set ok to true for
    // the echo of index 0, or to the outcome of the comparison.
    Reporter::Json json = reporter_.base(false);
    json["index"] = p.index;
    json["value"] = JsonNumber(typed.value);
    json["text"] = options_.valueText;
    json["written"] = p.value;
    json["reads_as"] = effect.readsAs ? JsonNumber(effect.readsAs->value) : Reporter::Json();
    if (p.index == 0) {
        // Register 0 reads the wind speed, not what was written through 0x0A00: only the echo
        // can confirm this one.
        json["ok"] = true;
        json["register"] = nullptr;
        json["read_back"] = nullptr;
        json["confirmed"] = true;
        reporter_.result(head + ", echoed; this register cannot be read back", json);
        return 0;
    }
    // Parameter INDEX reads back from holding register INDEX.
    const int holding = p.index;
    json["register"] = holding;
    const std::string where = "holding register " + std::to_string(holding);
    const SensorRequest poll = Poll(p.address, p.index, 1);
    const ExchangeResult back = send(poll);
    if (!back.ok) {
        json["read_back"] = nullptr;
        json["confirmed"] = false;
        reporter_.addFailure(json, poll.what, back);
        reporter_.complain("read-back of " + where +
                           " failed: " + Reporter::FailureText(poll.what, back));
        reporter_.result(head + ", echoed; NOT confirmed, the read-back of " + where + " failed",
                         json);
        return 1;
    }
    const int readBack = FirstRegister(back.reply);
    // Compared with the register value sent, not with the typed number.
    const bool same = readBack == p.value;
    json["ok"] = same;
    json["read_back"] = readBack;
    json["confirmed"] = same;
    std::string tail = "; read back " + where + ": " + std::to_string(readBack);
    if (same) {
        tail += ", confirmed";
    } else {
        tail += ", NOT confirmed";
        const RegisterReading reading = ReadRegister(p.index, static_cast<std::uint16_t>(readBack));
        // The decoded text is added only where it differs from the raw number, so that a plain
        // value is not shown twice.
        if (reading.text != std::to_string(readBack)) {
            tail += " (reads as " + reading.text + ")";
        }
    }
    // A mismatch is told twice: here as a complaint with both values, and in the result below,
    // with status 1.
    if (!same) {
        reporter_.complain(where + " reads back " + std::to_string(readBack) + ", not the " +
                           std::to_string(p.value) + " written to " + ParameterLabel(p.index));
    }
    reporter_.result(head + tail, json);
    return same ? 0 : 1;
}

} // namespace qv::cli
