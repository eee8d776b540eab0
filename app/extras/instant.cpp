#include "instant.h"

namespace qv {

Instant SystemNow() {
    return Instant{std::chrono::steady_clock::now(), QDateTime::currentDateTime()};
}

} // namespace qv
