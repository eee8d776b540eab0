#include "set_address_command.h"

#include "command_run.h"
#include "option_checks.h"
#include "program.h"
#include "requests.h"
#include "sensor_line.h"

#include <memory>

namespace qv::cli {
namespace {

constexpr std::uint8_t kBroadcastAddress = 0;

struct SetAddressOptions {
    CliOptions line;
    std::uint8_t newAddress = 1;
};

SetAddressOptions ReadSetAddress(CliOptions line, const std::string& typed) {
    SetAddressOptions o{std::move(line), 0};
    o.newAddress = Take(CheckAddressChange(o.line.addressText, typed),
                        {{Input::PresentAddress, "--address", o.line.addressText},
                         {Input::NewAddress, "NEW", typed}});
    // Every sensor takes a request to address 0 and none answers it: a sensor moved there
    // could never be reached, nor the change confirmed.
    if (o.newAddress == kBroadcastAddress) {
        throw UsageError("NEW must not be 0 or round down to it: 0 is the broadcast address, at "
                         "which no sensor answers (got '" +
                         typed + "')");
    }
    // The sensor refuses the addresses MODBUS reserves: asked for one, it would answer with an
    // exception after the request went out to every sensor on the bus.
    if (!IsBusAddress(o.newAddress)) {
        throw UsageError("NEW must be a bus address from " + BusAddresses() +
                         ", as the sensor takes (got '" + typed + "')");
    }
    return o;
}

int RunSetAddress(const SetAddressOptions& options, const Reporter& reporter,
                  const StopSignal& stop) {
    SensorLine line(options.line, stop);
    const std::uint8_t target = options.newAddress;
    const SensorRequest change = AddressChange(target);
    // A MODBUS gateway sends a request to address 0 as a broadcast and gives back no answer:
    // there the change is sent once and the read at the new address alone says whether it took.
    ExchangeResult changed;
    if (line.carriesBusFrames()) {
        changed = line.send(change);
    } else {
        line.post(change);
        changed.ok = true;
        changed.attempts = 1;
    }
    if (!changed.ok) {
        reporter.complain(Reporter::FailureText(change.what, changed));
    }
    // Whatever the reply to the change was, the sensor's answer at the new address is what
    // says whether the change took.
    const SensorRequest poll = Poll(target, 0, 1);
    const ExchangeResult confirmed = line.send(poll);
    const bool took = confirmed.ok;
    const std::string address = std::to_string(target);

    Reporter::Json json = reporter.base(changed.ok && took);
    // Through a gateway there is no reply to the change to judge: null.
    json["reply_ok"] = line.carriesBusFrames() ? Reporter::Json(changed.ok) : Reporter::Json();
    json["confirmed"] = took;
    std::string text;
    if (!changed.ok) {
        json["reply_error"] = reporter.errorText(Reporter::FailureText(change.what, changed));
    }
    if (took) {
        text = "address changed to " + address + ": confirmed, the sensor answers at " + address;
        if (!changed.ok) {
            text += " (but the reply to the change was bad)";
            reporter.addFailure(json, change.what, changed);
        }
    } else {
        text = "address change to " + address + ": NOT confirmed, no good answer at " + address;
        reporter.complain("address change to " + address +
                          " not confirmed: " + Reporter::FailureText(poll.what, confirmed));
        reporter.addFailure(json, poll.what, confirmed);
    }
    reporter.result(text, json);
    return changed.ok && took ? 0 : 1;
}

} // namespace

void AddSetAddressCommand(Program& program) {
    auto typed = std::make_shared<std::string>();
    CLI::App* setAddress =
        AddCommand(program, "set-address", "Give the sensor the bus address NEW and confirm it.");
    setAddress->footer(
        "The change is sent through address 0, so only one sensor may be on the bus. The reply "
        "must carry NEW in its byte 3; then register 0 is read at NEW to confirm. Says plainly "
        "whether the change took; the exit status is 1 unless the reply was good and the sensor "
        "answers at NEW.");
    setAddress
        ->add_option("NEW", *typed,
                     "The new address, " + BusAddresses() +
                         ", the addresses the sensor takes (0, the broadcast address at which no "
                         "sensor answers, and " +
                         std::to_string(kLastBusAddress + 1) +
                         " to 255, which MODBUS reserves, are refused; the window still sends "
                         "them).")
        ->type_name("")
        ->required();
    RunsWith(program, setAddress, [&program, setAddress, typed] {
        const SetAddressOptions options = ReadSetAddress(ReadLine(program, *setAddress), *typed);
        program.status =
            RunCommand(*program.output, options.line, setAddress->get_name(), options.newAddress,
                       [&](const Reporter& reporter, const StopSignal& stop) {
                           return RunSetAddress(options, reporter, stop);
                       });
    });
}

} // namespace qv::cli
