#include "reporter.h"

#include <cstdio>

namespace qv::cli {

void Reporter::result(const std::string& text, const JsonObject& object) const {
    const std::string line = json_ ? object.str() : text;
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Reporter::note(const std::string& text) const {
    std::fprintf(stderr, "%s\n", text.c_str());
}

std::string Reporter::FailureText(std::string_view what, const ExchangeResult& exchange) {
    std::string text(what);
    if (!exchange.faults.empty()) {
        text += ": ";
        text += Describe(exchange.faults.back());
    }
    text += exchange.attempts == 1 ? " after 1 attempt"
                                   : " after " + std::to_string(exchange.attempts) + " attempts";
    return text;
}

JsonObject& Reporter::AddFailure(JsonObject& object, std::string_view what,
                                 const ExchangeResult& exchange) {
    if (!exchange.faults.empty()) {
        const Fault& last = exchange.faults.back();
        object.text("fault", FaultKey(last.kind));
        if (last.kind == FaultKind::Exception) {
            object.number("exception", last.exceptionCode);
        }
    }
    object.text("error", FailureText(what, exchange));
    return AddAttempts(object, exchange);
}

JsonObject& Reporter::AddAttempts(JsonObject& object, const ExchangeResult& exchange) {
    std::string kinds = "[";
    for (const Fault& f : exchange.faults) {
        kinds += kinds.size() > 1 ? "," : "";
        kinds += JsonObject::Quote(FaultKey(f.kind));
    }
    return object.number("attempts", exchange.attempts).json("faults", kinds + "]");
}

void Reporter::failure(std::string_view command, std::string_view what,
                       const ExchangeResult& exchange) const {
    complain(FailureText(what, exchange));
    if (json_) {
        JsonObject object;
        object.text("command", command).boolean("ok", false);
        AddFailure(object, what, exchange);
        result({}, object);
    }
}

void Reporter::complain(const std::string& message) const {
    std::fprintf(stderr, "qv2716e-cli: error: %s\n", message.c_str());
}

void Reporter::error(std::string_view command, const std::string& message) const {
    complain(message);
    if (json_) {
        JsonObject object;
        object.text("command", command).boolean("ok", false).text("error", message);
        result({}, object);
    }
}

} // namespace qv::cli
