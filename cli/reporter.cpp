/*
 * Formats a command's outcomes and sends results to the line output, and errors and notes to
 * standard error. JSON objects start from base(), gain their own fields and leave through
 * result(), which picks between text and object. Errors of the line go through complain() first
 * and add an object only with --json; errorText() gives both the same words.
 */
#include "reporter.h"

#include "local_time.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace qv::cli {

// The options are copied from, but the output is kept as a pointer and must outlive the reporter.
// The line's text is fixed here, so it goes on naming this rate even if the port changes to
// another.
Reporter::Reporter(const CliOptions& options, std::string command, std::optional<int> address,
                   LineOutput& output)
    : output_(&output), json_(options.json), command_(std::move(command)), port_(options.port),
      line_(PortLabel(options) + " at " + std::to_string(options.baud) + " baud"),
      address_(address) {}

Reporter::Json Reporter::base(bool ok) const {
    return base(ok, address_);
}

Reporter::Json Reporter::base(bool ok, std::optional<int> address) const {
    return base(ok, address, LocalTimestamp(std::chrono::system_clock::now()));
}

// The other overloads end here. The object keeps its fields in the order they are added, so these
// assignments set the order in the printed line.
Reporter::Json Reporter::base(bool ok, std::optional<int> address, const std::string& time) const {
    Json o;
    o["command"] = command_;
    o["port"] = port_;
    o["address"] = address ? Json(*address) : Json();
    o["time"] = time;
    o["ok"] = ok;
    return o;
}

std::string Reporter::Dump(const Json& object) {
    // An indent of -1 keeps the object on one line, and false leaves non-ASCII characters
    // unescaped. Without the replace handler dump() would throw on invalid UTF-8.
    return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void Reporter::result(const std::string& text, const Json& object) const {
    // Only one of the two is used, so callers that know they are in JSON mode pass an empty text.
    output_->writeLine(json_ ? Dump(object) : text);
}

void Reporter::note(const std::string& text) const {
    std::fprintf(stderr, "%s\n", text.c_str());
}

void Reporter::warn(const std::string& text) const {
    std::fprintf(stderr, "qv2716e-cli: warning: %s\n", text.c_str());
}

void Reporter::errorOffLine(const std::string& message) const {
    std::fprintf(stderr, "qv2716e-cli: error: %s\n", message.c_str());
    if (json_) {
        Json object = base(false);
        object["error"] = message;
        result({}, object);
    }
}

std::string Reporter::FailureText(std::string_view what, const ExchangeResult& exchange) {
    std::string text(what);
    // Only the last fault is put into words; with none recorded, the text goes straight from the
    // request to the attempts.
    if (!exchange.faults.empty()) {
        text += ": ";
        text += Describe(exchange.faults.back());
    }
    text += exchange.attempts == 1 ? " after 1 attempt"
                                   : " after " + std::to_string(exchange.attempts) + " attempts";
    return text;
}

std::string Reporter::errorText(const std::string& message) const {
    return line_ + ": " + message;
}

void Reporter::addFailure(Json& object, std::string_view what,
                          const ExchangeResult& exchange) const {
    if (!exchange.faults.empty()) {
        const Fault& last = exchange.faults.back();
        object["fault"] = FaultKey(last.verdict());
        if (last.verdict() == ReplyVerdict::Exception) {
            object["exception"] = last.check.exceptionCode;
        }
    }
    object["error"] = errorText(FailureText(what, exchange));
    AddAttempts(object, exchange);
}

void Reporter::AddAttempts(Json& object, const ExchangeResult& exchange) {
    // Oldest fault first. Starting from an array makes a request without faults print [] instead
    // of null.
    Json kinds = Json::array();
    for (const Fault& f : exchange.faults) {
        kinds.push_back(FaultKey(f.verdict()));
    }
    object["attempts"] = exchange.attempts;
    object["faults"] = std::move(kinds);
}

void Reporter::failure(std::string_view what, const ExchangeResult& exchange) const {
    complain(FailureText(what, exchange));
    // Silence alone looks the same for a sensor at another address or rate, one wired the wrong
    // way round and one without power: the next steps, once, where a person reads them.
    const bool onlySilence =
        !exchange.faults.empty() &&
        std::all_of(exchange.faults.begin(), exchange.faults.end(), [](const Fault& f) {
            // A timeout with some bytes received means that something is talking on the line, so
            // one such fault is enough to hold the hint back.
            return f.verdict() == ReplyVerdict::Timeout && f.received() == 0;
        });
    if (onlySilence) {
        std::fputs("qv2716e-cli: no reply? the sensor may be at another address or rate "
                   "(qv2716e-cli scan --baud all finds it), its A and B wires swapped, or "
                   "without power; see \"No reply?\" in the README\n",
                   stderr);
    }
    if (json_) {
        Json object = base(false);
        addFailure(object, what, exchange);
        result({}, object);
    }
}

void Reporter::complain(const std::string& message) const {
    std::fprintf(stderr, "qv2716e-cli: error: %s\n", errorText(message).c_str());
}

void Reporter::error(const std::string& message) const {
    complain(message);
    if (json_) {
        Json object = base(false);
        object["error"] = errorText(message);
        result({}, object);
    }
}

} // namespace qv::cli
