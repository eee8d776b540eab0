/*
 * Declares the poll options on a command and later turns what was typed into a checked poll. CLI11
 * fills the PollOptionTexts while parsing, so that object must outlive the parse; ReadPoll() runs
 * afterwards, as it needs the line's address too.
 */
#include "poll_options.h"

#include "option_checks.h"

namespace qv::cli {
namespace {

// A wind scale beyond these is a typing error rather than a sensor's unit.
constexpr double kLeastWindScale = 0.000001;
constexpr double kMostWindScale = 1000.0;

} // namespace

void AddPollOptions(CLI::App& command, PollOptionTexts& texts) {
    command.add_option("--start", texts.start, "The first register R, 0 to 255, default 0.")
        ->type_name("R");
    command.add_option("--count", texts.count, "How many registers N, 1 to 8, default 1.")
        ->type_name("N");
    // Unlike start and count, which stay text until ReadPoll(), the factor is checked during the
    // parse, and the transform hands CLI11 the exact number to convert.
    command
        .add_option("--wind-scale", texts.windScale,
                    "The wind speed is the register's value times K (above 0, at most 1000; "
                    "default 1, the whole m/s the window shows), with as many decimals as K "
                    "needs: 0.1 for a sensor that reports tenths of m/s shows 63 as 6.3. Only the "
                    "wind speed's value and text change; JSON keeps the register's \"raw\".")
        ->type_name("K")
        ->transform(NumberIn(kLeastWindScale, kMostWindScale,
                             "a factor from 0.000001 to 1000, such as 0.1 for a sensor that "
                             "reports tenths of m/s"));
}

PollOptions ReadPoll(const PollOptionTexts& texts, const CliOptions& line) {
    const qv::PollTexts poll{line.addressText, "3", texts.start, texts.count};
    PollOptions o;
    // The pairs let a refusal name what was typed: one for Input::Length is worded as --count with
    // its text.
    o.poll = Take(CheckPollInput(poll), {{Input::Station, "--address", line.addressText},
                                         {Input::Function, "the function code", "3"},
                                         {Input::Start, "--start", texts.start},
                                         {Input::Length, "--count", texts.count}});
    o.windScale = texts.windScale ? WindScale::Of(*texts.windScale) : WindScale{};
    return o;
}

} // namespace qv::cli
