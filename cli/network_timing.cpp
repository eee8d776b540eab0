/*
 * Words the reply timing of a connection as a line of text and as JSON, both with round trip and
 * variation rounded to a tenth of a millisecond by the same helper.
 */
#include "network_timing.h"

#include <cmath>
#include <cstdio>

namespace qv::cli {
namespace {

// Milliseconds to a tenth, as the round trip of a local network is well under one.
double Milliseconds(transport::RoundTrip::Duration d) {
    // A count of 201340 becomes 2013.4, rounds to 2013 and gives 201.3.
    return std::round(static_cast<double>(d.count()) / 100.0) / 10.0;
}

std::string Tenths(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", ms);
    return text;
}

} // namespace

std::string NetworkTimingText(const transport::RoundTrip& timing) {
    std::string text = "reply allowance " + std::to_string(timing.allowance().count()) + " ms (";
    const auto smoothed = timing.smoothed();
    if (!smoothed) {
        return text + "no round trip measured yet)";
    }
    text += "round trip " + Tenths(Milliseconds(*smoothed)) + " ms, variation " +
            Tenths(Milliseconds(timing.variation())) + " ms, ";
    const long samples = timing.samples();
    // A smoothed value without samples is the system's own figure for the connection, so the text
    // names that source instead of a count.
    if (samples == 0) {
        return text + "as the system measured the connection)";
    }
    return text + std::to_string(samples) + (samples == 1 ? " sample)" : " samples)");
}

nlohmann::ordered_json NetworkTimingJson(const transport::RoundTrip* timing, int lateReplies) {
    if (timing == nullptr) {
        return nullptr;
    }
    nlohmann::ordered_json json;
    json["allowance_ms"] = timing->allowance().count();
    const auto smoothed = timing->smoothed();
    // The explicit JSON value gives both branches one type; without a round trip the key stays,
    // holding null.
    json["round_trip_ms"] = smoothed ? nlohmann::ordered_json(Milliseconds(*smoothed)) : nullptr;
    json["variation_ms"] = Milliseconds(timing->variation());
    json["samples"] = timing->samples();
    json["late_replies"] = lateReplies;
    return json;
}

} // namespace qv::cli
