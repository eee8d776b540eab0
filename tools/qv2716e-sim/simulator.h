#pragma once

#include "fault_injector.h"
#include "request_framer.h"
#include "sensor.h"
#include "serial_line.h"
#include "sim_options.h"

#include <chrono>
#include <csignal>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace qv::sim {

// Serves the sensors on the line: reads requests, lets every sensor that hears one answer it
// through the fault injector, puts the replies on the line (garbled where they overlap) and
// logs all of it with -v. Runs until the stop flag is raised by a signal or the line fails.
class Simulator {
public:
    // waitMask is the signal mask in force while waiting for the line: the stop signals are
    // blocked at all other times, so that none is lost between a check and a wait.
    Simulator(const SimOptions& options, std::uint64_t seed, SerialLine& line,
              const volatile std::sig_atomic_t& stop, const sigset_t& waitMask);

    // Returns the exit status: 0 when stopped by a signal, 1 when the line failed.
    int run();

private:
    using Clock = SerialLine::Clock;

    // One sensor and its place on the bus: the rate its receiver listens at and its turnaround.
    struct Station {
        Sensor sensor;
        int baud;
        std::chrono::milliseconds latency;
        Clock::duration characterTime;
        FaultRates faults;
    };

    // Bytes due on the line from `at`, one character every characterTime.
    struct Outgoing {
        Clock::time_point at;
        Clock::duration characterTime;
        std::vector<std::uint8_t> bytes;
        std::string label; // for the log: "tx [faults]", "tx [collision: ...]"
        // When it is due by the sensor's own timing (the end of the request, the turnaround and
        // the delay), however late this machine came to serve the request.
        Clock::time_point due;

        Clock::time_point end() const;
    };

    void serve(const RequestFramer::Frame& frame);
    bool hears(const Station& station, const RequestFramer::Frame& frame);
    std::optional<Outgoing> answer(Station& station, const RequestFramer::Frame& frame,
                                   Clock::time_point servedAt);
    std::vector<Outgoing> collide(std::vector<Outgoing> replies);
    bool waitUntil(Clock::time_point at); // false when stopped meanwhile
    void send(const Outgoing& outgoing);
    std::string prefix(const Station& station) const;
    std::string addresses() const;
    void logDiscarded();
    void log(const std::string& text, std::span<const std::uint8_t> bytes = {});

    SimOptions options_;
    SerialLine& line_;
    const volatile std::sig_atomic_t& stop_;
    sigset_t waitMask_;
    std::vector<Station> stations_;
    FaultInjector faults_;
    RequestFramer framer_;
    std::uint64_t clientsSeen_ = 0; // the line's clientsTaken() that framer_'s bytes came from
    std::mt19937_64 collisionRandom_;
};

} // namespace qv::sim
