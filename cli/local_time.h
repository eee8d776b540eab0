#pragma once

#include <chrono>
#include <string>

namespace qv::cli {

// ISO 8601 local time with milliseconds and the offset from UTC: "2024-05-01T14:03:07.250+02:00".
std::string LocalTimestamp(std::chrono::system_clock::time_point at);

} // namespace qv::cli
