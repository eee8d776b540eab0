#pragma once

#include "exchange.h"
#include "json_object.h"

#include <string>
#include <string_view>

namespace qv::cli {

// Where results and errors go. Results go to standard output, one line each: plain text, or
// with --json one JSON object. Errors always go to standard error as "qv2716e-cli: error: ...";
// with --json a failed command also prints one object with "ok": false, so a script reading
// standard output sees every outcome.
class Reporter {
public:
    explicit Reporter(bool json) : json_(json) {}

    bool json() const { return json_; }

    // One result: the text line, or the object.
    void result(const std::string& text, const JsonObject& object) const;

    // A line on standard error that is not a result (a fault during watch, the summary).
    void note(const std::string& text) const;

    // A request that got no good reply after all its attempts: the last fault, and how many
    // attempts were made. `what` names the request ("poll of address 2").
    void failure(std::string_view command, std::string_view what,
                 const ExchangeResult& exchange) const;

    // Any other error of a command (the port, a line that failed): on standard error, and with
    // --json as an object.
    void error(std::string_view command, const std::string& message) const;

    // "qv2716e-cli: error: <message>" on standard error only.
    void complain(const std::string& message) const;

    // The fields of a failed exchange ("fault", "error", "attempts", "faults"), for objects
    // that report one.
    static JsonObject& AddFailure(JsonObject& object, std::string_view what,
                                  const ExchangeResult& exchange);

    // How many attempts a request took and the kinds of the faults on the way, for the objects
    // of successful results: "attempts":2,"faults":["bad_crc"].
    static JsonObject& AddAttempts(JsonObject& object, const ExchangeResult& exchange);

    // "bad CRC: check ... (received: ...) after 3 attempts"
    static std::string FailureText(std::string_view what, const ExchangeResult& exchange);

private:
    bool json_;
};

} // namespace qv::cli
