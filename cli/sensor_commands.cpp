#include "sensor_commands.h"

#include "register_reading.h"
#include "reply_decoder.h"
#include "requests.h"

#include <array>

namespace qv::cli {
namespace {

// What the window calls the parameter registers it writes; 0, 3 and 4 have no row of their own.
constexpr std::array<std::string_view, 6> kParameterNames{"", "scaling coefficient", "offset", "",
                                                          "", "maximum range"};

std::string ParameterLabel(std::uint8_t index) {
    std::string text = "parameter " + std::to_string(index);
    if (!kParameterNames.at(index).empty()) {
        text += " (";
        text += kParameterNames.at(index);
        text += ')';
    }
    return text;
}

std::string RegistersJson(const std::vector<RegisterReading>& readings) {
    std::string json = "[";
    for (const RegisterReading& r : readings) {
        json += json.size() > 1 ? "," : "";
        json += r.json();
    }
    return json + "]";
}

} // namespace

SensorCommands::SensorCommands(const CliOptions& options, SerialPort& port,
                               const Reporter& reporter)
    : options_(options), reporter_(reporter),
      exchange_(port, ExchangeSettings{options.timeout, options.retries, options.verbose}) {}

ExchangeResult SensorCommands::send(const SensorRequest& request) {
    return exchange_.run(request.bytes, request.reply);
}

int SensorCommands::read() {
    const PollInput& p = options_.poll;
    const SensorRequest poll = Poll(p.station, p.start, p.count);
    const ExchangeResult r = send(poll);
    if (!r.ok) {
        reporter_.failure("read", poll.what, r);
        return 1;
    }
    const std::vector<RegisterReading> readings =
        DecodeRegisters(r.reply, p.start, options_.startText);
    std::string text;
    for (const RegisterReading& reading : readings) {
        text += text.empty() ? "" : "\n";
        text += reading.label() + ": " + reading.text;
    }
    JsonObject json;
    json.text("command", "read")
        .boolean("ok", true)
        .number("address", p.station)
        .number("start", p.start)
        .number("count", p.count)
        .json("registers", RegistersJson(readings));
    Reporter::AddAttempts(json, r);
    reporter_.result(text, json);
    return 0;
}

int SensorCommands::info() {
    const SensorRequest request = DeviceInfo(options_.infoAddress);
    const ExchangeResult r = send(request);
    if (!r.ok) {
        reporter_.failure("info", request.what, r);
        return 1;
    }
    std::string info;
    for (const BoxUpdate& u : DecodeReply(recv_mode::kDeviceInfo, r.reply, "", ".")) {
        if (u.kind == BoxUpdate::Kind::Text && u.box == Box::Type) {
            info = u.text;
        }
    }
    JsonObject json;
    json.text("command", "info")
        .boolean("ok", true)
        .number("address", options_.infoAddress)
        .text("info", info);
    Reporter::AddAttempts(json, r);
    reporter_.result("device information: " + info, json);
    return 0;
}

int SensorCommands::getAddress() {
    const SensorRequest request = AddressRead();
    const ExchangeResult r = send(request);
    if (!r.ok) {
        reporter_.failure("get-address", request.what, r);
        return 1;
    }
    const int address = r.reply[0];
    JsonObject json;
    json.text("command", "get-address").boolean("ok", true).number("address", address);
    Reporter::AddAttempts(json, r);
    reporter_.result("address: " + std::to_string(address), json);
    return 0;
}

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

    JsonObject json;
    json.text("command", "set-address")
        .boolean("ok", changed.ok && took)
        .number("address", target)
        .boolean("reply_ok", changed.ok)
        .boolean("confirmed", took);
    std::string text;
    if (!changed.ok) {
        json.text("reply_error", Reporter::FailureText(change.what, changed));
    }
    if (took) {
        text = "address changed to " + address + ": confirmed, the sensor answers at " + address;
        if (!changed.ok) {
            text += " (but the reply to the change was bad)";
            Reporter::AddFailure(json, change.what, changed);
        }
    } else {
        text = "address change to " + address + ": NOT confirmed, no good answer at " + address;
        reporter_.complain("address change to " + address +
                           " not confirmed: " + Reporter::FailureText(poll.what, confirmed));
        Reporter::AddFailure(json, poll.what, confirmed);
    }
    reporter_.result(text, json);
    return changed.ok && took ? 0 : 1;
}

int SensorCommands::writeParam() {
    const ParameterInput& p = options_.parameter;
    const SensorRequest write = ParameterWrite(p);
    const ExchangeResult written = send(write);
    if (!written.ok) {
        reporter_.failure("write-param", write.what, written);
        return 1;
    }
    std::string head = ParameterLabel(p.index) + ": wrote " + options_.valueText;
    if (options_.valueText != std::to_string(p.value)) {
        head += " (register value " + std::to_string(p.value) + ")";
    }
    JsonObject json;
    json.text("command", "write-param")
        .number("index", p.index)
        .number("address", p.address)
        .text("value", options_.valueText)
        .number("written", p.value);
    if (p.index == 0) {
        // Register 0 reads the wind speed, not what was written through 0x0A00: only the echo
        // can confirm this one.
        json.boolean("ok", true).null("read_back").boolean("confirmed", true);
        reporter_.result(head + ", echoed; this register cannot be read back", json);
        return 0;
    }
    const SensorRequest poll = Poll(p.address, p.index, 1);
    const ExchangeResult back = send(poll);
    if (!back.ok) {
        json.boolean("ok", false).boolean("confirmed", false);
        Reporter::AddFailure(json, poll.what, back);
        reporter_.complain("read-back failed: " + Reporter::FailureText(poll.what, back));
        reporter_.result(head + ", echoed; NOT confirmed, the read-back failed", json);
        return 1;
    }
    const int readBack = back.reply[3] << 8 | back.reply[4];
    const bool same = readBack == p.value;
    json.boolean("ok", same).number("read_back", readBack).boolean("confirmed", same);
    const std::string tail =
        ", read back " + std::to_string(readBack) + (same ? ": confirmed" : ": NOT confirmed");
    if (!same) {
        reporter_.complain(ParameterLabel(p.index) + " reads back " + std::to_string(readBack) +
                           ", not the " + std::to_string(p.value) + " written");
    }
    reporter_.result(head + tail, json);
    return same ? 0 : 1;
}

} // namespace qv::cli
