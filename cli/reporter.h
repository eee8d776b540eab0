#pragma once

#include "cli_options.h"
#include "exchange.h"
#include "line_output.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace qv::cli {

// Where results and errors go. Results go to standard output, one line each: plain text, or
// with --json one JSON object. Errors always go to standard error as "qv2716e-cli: error: ...",
// naming the line (port and baud rate) they happened on; with --json a failed command also
// prints an object with "ok": false, so a script reading standard output sees every outcome.
//
// Every JSON line begins with the same fields, from base(): "command", "port" (the device),
// "address" (the bus address the line is about, null when none is known), "time" (local ISO
// 8601) and "ok".
class Reporter {
public:
    using Json = nlohmann::ordered_json;

    // Results of `command` on the options' line go to `output` (standard output, in the
    // program); `address` is the bus address the command is about, none for one that finds it.
    Reporter(const CliOptions& options, std::string command, std::optional<int> address,
             LineOutput& output);

    bool json() const { return json_; }

    // "COM3 (/dev/ttyUSB0) at 9600 baud", "/dev/ttyUSB0 at 19200 baud"
    const std::string& line() const { return line_; }

    // The fields every JSON line starts with. Without an address, the one the command is about;
    // without a time, now.
    Json base(bool ok) const;
    Json base(bool ok, std::optional<int> address) const;
    Json base(bool ok, std::optional<int> address, const std::string& time) const;

    // The bus address the command is about: the polled or written station, the new address of
    // set-address; none for get-address, which is there to find it.
    std::optional<int> address() const { return address_; }

    // One result: the text line, or the object. Nothing once the output has ended.
    void result(const std::string& text, const Json& object) const;

    // The output failed or its reader went away: a command that runs on stops at once, as on a
    // stop signal, and the program says why (or, for a reader gone, nothing) at the end.
    bool outputEnded() const { return output_->ended(); }

    // A line on standard error that is not a result (a fault during watch, the summary).
    void note(const std::string& text) const;

    // "qv2716e-cli: warning: <text>" on standard error: the command went on, but did something
    // the user may not have meant.
    void warn(const std::string& text) const;

    // An error that is not the line's (a file, the broker): on standard error without the port
    // and rate, and with --json as an object.
    void errorOffLine(const std::string& message) const;

    // A request that got no good reply after all its attempts: the last fault, and how many
    // attempts were made. `what` names the request ("poll of address 2").
    void failure(std::string_view what, const ExchangeResult& exchange) const;

    // Any other error of a command (the port, a line that failed): on standard error, and with
    // --json as an object.
    void error(const std::string& message) const;

    // "qv2716e-cli: error: <line>: <message>" on standard error only.
    void complain(const std::string& message) const;

    // "<line>: <message>": an error as the "error" field and standard error give it.
    std::string errorText(const std::string& message) const;

    // The fields of a failed exchange ("fault", "exception" for an exception reply, "error",
    // "attempts", "faults"), for objects that report one.
    void addFailure(Json& object, std::string_view what, const ExchangeResult& exchange) const;

    // How many attempts a request took and the kinds of the faults on the way, for the objects
    // of successful results: "attempts":2,"faults":["bad_crc"].
    static void AddAttempts(Json& object, const ExchangeResult& exchange);

    // "poll of address 2: bad CRC: check ... (received: ...) after 3 attempts"
    static std::string FailureText(std::string_view what, const ExchangeResult& exchange);

    // One line of JSON. Bytes that are no UTF-8 (a device path can hold any) become U+FFFD
    // instead of making the line invalid.
    static std::string Dump(const Json& object);

private:
    LineOutput* output_;
    bool json_;
    std::string command_;
    std::string port_;
    std::string line_;
    std::optional<int> address_;
};

} // namespace qv::cli
