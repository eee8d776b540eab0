#pragma once

#include <chrono>

namespace qv::mqtt {

// The wait before the next attempt to reach the broker: 1 s after the first failure, doubling
// up to 30 s, and back to 1 s once a connection has been made. The publisher's own, not
// libmosquitto's reconnection: MqttPublisher::run() says why.
class Backoff {
public:
    static constexpr std::chrono::seconds kFirst{1};
    static constexpr std::chrono::seconds kLongest{30};

    // The wait to use now; the one after it is twice as long, up to kLongest.
    std::chrono::seconds next();
    void reset() { current_ = kFirst; }

private:
    std::chrono::seconds current_ = kFirst;
};

} // namespace qv::mqtt
