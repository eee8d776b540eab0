#include "instant.h"

namespace qv {

Instant SystemNow() {
    // Read in UTC: the local time would look up the time zone (a stat of /etc/localtime) on
    // every exchange, twice a poll; only the few texts a person reads need it.
    return Instant{std::chrono::steady_clock::now(), QDateTime::currentDateTimeUtc()};
}

} // namespace qv
