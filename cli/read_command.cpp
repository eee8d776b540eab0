/*
 * Sets up the read command and runs it: one poll is sent, the reply decoded, and the readings
 * reported as text and JSON together. AddReadCommand() only registers options and a callback; once
 * the line is read, the callback checks the options and passes RunRead() to RunCommand(), whose
 * result becomes the program's status.
 */
#include "read_command.h"

#include "command_run.h"
#include "poll_options.h"
#include "program.h"
#include "register_reading.h"
#include "requests.h"
#include "sensor_line.h"

#include <memory>

namespace qv::cli {
namespace {

struct ReadOptions {
    CliOptions line;
    PollOptions poll;
};

int RunRead(const ReadOptions& options, const Reporter& reporter, const StopSignal& stop) {
    SensorLine line(options.line, stop);
    const PollInput& p = options.poll.poll;
    const SensorRequest poll = Poll(p.station, p.start, p.count);
    const ExchangeResult r = line.send(poll);
    // A failed exchange is reported and ends with status 1, before the reply is decoded.
    if (!r.ok) {
        reporter.failure(poll.what, r);
        return 1;
    }
    // Decoding numbers the readings from p.start, so --start 3 --count 2 gives registers 3 and 4.
    const std::vector<RegisterReading> readings =
        DecodeRegisters(r.reply, p.start, options.poll.windScale);
    std::string text;
    Reporter::Json registers = Reporter::Json::array();
    for (const RegisterReading& reading : readings) {
        // The text is empty only before the first reading, so no newline leads or trails.
        text += text.empty() ? "" : "\n";
        text += reading.label() + ": " + reading.text;
        registers.push_back(reading.json());
    }
    Reporter::Json json = reporter.base(true);
    json["start"] = p.start;
    json["count"] = p.count;
    json["registers"] = std::move(registers);
    Reporter::AddAttempts(json, r);
    reporter.result(text, json);
    return 0;
}

} // namespace

void AddReadCommand(Program& program) {
    // Shared because this function returns before the parse: CLI11 writes into the texts, and the
    // callback, holding a copy of the pointer, reads them later.
    auto texts = std::make_shared<PollOptionTexts>();
    CLI::App* read = AddCommand(program, "read",
                                "Read N holding registers from register R (by default the wind "
                                "speed, register 0) and print each by its own number, whatever "
                                "R is.");
    read->footer("Register 0 is the wind speed in m/s, register 1 the scaling coefficient (value "
                 "/ 10000, four decimals), register 2 the offset (signed), register 3 value / 100 "
                 "(two decimals, signed), register 4 the baud code, each in the window's form (a "
                 "value of 65535 shows as 0 in these five, as in the window). Any other register "
                 "is printed as its raw number.");
    AddPollOptions(*read, *texts);
    RunsWith(program, read, [&program, read, texts] {
        // The line comes first, as ReadPoll() checks the address text it holds.
        ReadOptions options{ReadLine(program, *read), {}};
        options.poll = ReadPoll(*texts, options.line);
        program.status =
            RunCommand(*program.output, options.line, read->get_name(), options.poll.poll.station,
                       [&](const Reporter& reporter, const StopSignal& stop) {
                           return RunRead(options, reporter, stop);
                       });
    });
}

} // namespace qv::cli
