#pragma once

#include "round_trip.h"

#include <nlohmann/json.hpp>

#include <string>

namespace qv::cli {

// "reply allowance 212 ms (round trip 201.3 ms, variation 2.7 ms, 14 samples)": what a reply is
// given beyond its time on the far line, and the measurements it comes from.
std::string NetworkTimingText(const transport::RoundTrip& timing);

// {"allowance_ms": 212, "round_trip_ms": 201.3, "variation_ms": 2.7, "samples": 14,
// "late_replies": 1} for the summaries; null for a local device (no timing).
nlohmann::ordered_json NetworkTimingJson(const transport::RoundTrip* timing, int lateReplies);

} // namespace qv::cli
