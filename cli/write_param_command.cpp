/*
 * Sets one calibration register of a sensor and checks that the value arrived. The command's
 * callback turns the typed index and value into a checked ParameterInput before RunCommand starts
 * the exchange. The write goes first, and a failed one ends the run there. For every index but 0 a
 * one-register poll follows, and the value it returns is compared with the value sent. Text and
 * JSON are built side by side along the way, so a new outcome has to fill both.
 */
#include "write_param_command.h"

#include "command_run.h"
#include "number_input.h"
#include "option_checks.h"
#include "parameter_effect.h"
#include "program.h"
#include "register_reading.h"
#include "reply_check.h"
#include "requests.h"
#include "sensor_line.h"

#include <memory>

namespace qv::cli {
namespace {

struct WriteParamTexts {
    std::int64_t index = 0;
    std::string value;
};

// The checked request and the value as typed.
struct WriteParamOptions {
    // Holds the address text too, which the parameter check needs, so this is read before
    // `parameter` is filled.
    CliOptions line;
    ParameterInput parameter;
    std::string valueText;
};

// Returns 0 when the read-back matches, or when index 0 was echoed, and 1 otherwise. A 1 does not
// mean the register is unchanged: after a failed or differing read-back the write has already been
// sent and answered.
int RunWriteParam(const WriteParamOptions& options, const Reporter& reporter,
                  const StopSignal& stop) {
    SensorLine line(options.line, stop);
    const ParameterInput& p = options.parameter;
    const std::string& typedText = options.valueText;
    const SensorRequest write = ParameterWrite(p);
    const ExchangeResult written = line.send(write);
    if (!written.ok) {
        reporter.failure(write.what, written);
        return 1;
    }
    // Parsed again for its number only; the text has been through CheckParameterWrite in the
    // callback, so the result is used without a test here.
    const Parsed<double> typed = ParseNumber(typedText);
    const ParameterEffect effect = EffectOf(p, typed.value);
    std::string head = ParameterLabel(p.index) + ": wrote " + typedText;
    if (const std::string shown = effect.shown(typedText); !shown.empty()) {
        head += " (" + shown + ")";
    }
    if (const std::string warning = effect.warning(typedText); !warning.empty()) {
        reporter.warn(warning);
    }
    Reporter::Json json = reporter.base(false);
    json["index"] = p.index;
    // `value` is the number as typed and `written` the register value sent: 1.5 for index 1 gives
    // 1.5 and 15000.
    json["value"] = JsonNumber(typed.value);
    json["text"] = typedText;
    json["written"] = p.value;
    json["reads_as"] = effect.readsAs ? JsonNumber(effect.readsAs->value) : Reporter::Json();
    if (p.index == 0) {
        // Register 0 reads the wind speed, not what was written through 0x0A00: only the echo
        // can confirm this one.
        json["ok"] = true;
        // Set to null rather than left out, so that index 0 yields the same keys as a register
        // that is read back.
        json["register"] = nullptr;
        json["read_back"] = nullptr;
        json["confirmed"] = true;
        reporter.result(head + ", echoed; this register cannot be read back", json);
        return 0;
    }
    // Parameter INDEX reads back from holding register INDEX.
    const int holding = p.index;
    json["register"] = holding;
    const std::string where = "holding register " + std::to_string(holding);
    const SensorRequest poll = Poll(p.address, p.index, 1);
    const ExchangeResult back = line.send(poll);
    if (!back.ok) {
        json["read_back"] = nullptr;
        json["confirmed"] = false;
        reporter.addFailure(json, poll.what, back);
        reporter.complain("read-back of " + where +
                          " failed: " + Reporter::FailureText(poll.what, back));
        // The write itself was echoed, so a result line is still given beside the complaint,
        // saying what was written and that it is unconfirmed.
        reporter.result(head + ", echoed; NOT confirmed, the read-back of " + where + " failed",
                        json);
        return 1;
    }
    const int readBack = FirstRegister(back.reply);
    // Compared with the register value sent, not the number typed: 1.5 for index 3 is rounded to
    // 2, and a read-back of 2 confirms it.
    const bool same = readBack == p.value;
    json["ok"] = same;
    json["read_back"] = readBack;
    json["confirmed"] = same;
    std::string tail = "; read back " + where + ": " + std::to_string(readBack);
    if (same) {
        tail += ", confirmed";
    } else {
        tail += ", NOT confirmed";
        // Adds the register's own reading only where it differs from the raw number, as when
        // register 3 holds 2 and reads 0.02.
        const RegisterReading reading = ReadRegister(p.index, static_cast<std::uint16_t>(readBack));
        if (reading.text != std::to_string(readBack)) {
            tail += " (reads as " + reading.text + ")";
        }
    }
    if (!same) {
        reporter.complain(where + " reads back " + std::to_string(readBack) + ", not the " +
                          std::to_string(p.value) + " written to " + ParameterLabel(p.index));
    }
    reporter.result(head + tail, json);
    return same ? 0 : 1;
}

} // namespace

void AddWriteParamCommand(Program& program) {
    // Shared because the parser fills these fields after this function has returned; the
    // callback's copy of the pointer keeps them alive until then.
    auto texts = std::make_shared<WriteParamTexts>();
    CLI::App* writeParam = AddCommand(program, "write-param",
                                      "Write calibration register 0x0A00 + INDEX at --address "
                                      "with the window's checks and conversion, and read it "
                                      "back.");
    writeParam->footer(
        "The reply must be the echo of the request. Then holding register INDEX is read back "
        "and compared, and the result names it (\"read back holding register 2: 750\"); "
        "register 0 reads the wind speed, so index 0 is confirmed by its echo only. Where the "
        "register value written is not the number typed, or the register reads as another "
        "number, the result names both (\"wrote 1.5 (register value 2, reads as 0.02)\") and a "
        "warning on standard error says what to give instead: register 3 reads its value / 100 "
        "although its write takes the value itself, so 1.50 is written as 150.");
    const std::string indices = "0 to " + std::to_string(kLastParameterIndex);
    writeParam->add_option("INDEX", texts->index, "The parameter's index, " + indices + ".")
        ->type_name("")
        ->transform(WholeNumberIn(0, kLastParameterIndex, "a whole number from " + indices,
                                  Fraction::Refused))
        ->required();
    // Taken as text, since its range and scaling depend on INDEX and the result quotes it as
    // typed.
    writeParam
        ->add_option("VALUE", texts->value,
                     "A number: index 1, the scaling coefficient, 0.2 to 6, is sent times "
                     "10000; index 2, the offset, 1 to 1000; a negative value of the other "
                     "indices is sent as 0; the value is rounded to the nearest whole number, "
                     "halves to even, and must come to 0 to 65535.")
        ->type_name("")
        ->required();
    RunsWith(program, writeParam, [&program, writeParam, texts] {
        WriteParamOptions options{ReadLine(program, *writeParam), {}, texts->value};
        // The cast loses nothing, as the option's transform has already held the index to 0 to
        // kLastParameterIndex.
        options.parameter = Take(CheckParameterWrite(static_cast<int>(texts->index),
                                                     options.valueText, options.line.addressText),
                                 {{Input::Value, "VALUE", options.valueText},
                                  {Input::PresentAddress, "--address", options.line.addressText}});
        program.status = RunCommand(*program.output, options.line, writeParam->get_name(),
                                    options.parameter.address,
                                    [&](const Reporter& reporter, const StopSignal& stop) {
                                        return RunWriteParam(options, reporter, stop);
                                    });
    });
}

} // namespace qv::cli
