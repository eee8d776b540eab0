/*
 * Turns a point in time into local time text in two steps: strftime writes the date and time down
 * to the second, then snprintf adds the milliseconds and the UTC offset, which strftime is not
 * asked for here. The offset comes from the converted time itself, so it is the one in force at
 * that moment, summer time included.
 */
#include "local_time.h"

#include <cstdio>
#include <ctime>

namespace qv::cli {

std::string LocalTimestamp(std::chrono::system_clock::time_point at) {
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(at.time_since_epoch());
    // Rounding down keeps the remainder between 0 and 999 for times before 1970 too: -1 ms gives
    // second -1 and 999 ms, where truncation would give second 0 and -1 ms.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(ms);
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    std::tm local{};
    // Fills the caller's own struct, where localtime would share a static one between threads.
    localtime_r(&t, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    // tm_gmtoff counts seconds east of UTC, so zones west of it are negative.
    const long offsetMinutes = local.tm_gmtoff / 60;
    // The sign is printed apart from the digits, since the hours alone could lose it: -1800 s is
    // -30 minutes, whose whole hours are 0, and comes out as -00:30. Likewise -12600 s is -210
    // minutes and gives -03:30.
    const long magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char text[64];
    std::snprintf(text, sizeof text, "%s.%03d%c%02ld:%02ld", date,
                  static_cast<int>((ms - seconds).count()), offsetMinutes < 0 ? '-' : '+',
                  magnitude / 60, magnitude % 60);
    return text;
}

} // namespace qv::cli
