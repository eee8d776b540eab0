/*
 * Returns the stored wait, then doubles it: 1, 2, 4, 8, 16, 30 s.
 */
#include "backoff.h"

#include <algorithm>

namespace qv::mqtt {

std::chrono::seconds Backoff::next() {
    const std::chrono::seconds wait = current_;
    current_ = std::min(current_ * 2, kLongest);
    return wait;
}

} // namespace qv::mqtt
