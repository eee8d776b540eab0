#pragma once

#include "fault_injector.h"
#include "request_framer.h"
#include "sensor.h"
#include "serial_line.h"
#include "sim_options.h"

#include <csignal>
#include <span>
#include <string>

namespace qv::sim {

// Serves the sensor on the line: reads requests, answers them through the fault injector and
// logs both with -v. Runs until the stop flag is raised by a signal or the line fails.
class Simulator {
public:
    // waitMask is the signal mask in force while waiting for the line: the stop signals are
    // blocked at all other times, so that none is lost between a check and a wait.
    Simulator(const SimOptions& options, std::uint64_t seed, SerialLine& line,
              const volatile std::sig_atomic_t& stop, const sigset_t& waitMask);

    // Returns the exit status: 0 when stopped by a signal, 1 when the line failed.
    int run();

private:
    void serve(const RequestFramer::Frame& frame);
    bool waitUntil(SerialLine::Clock::time_point at); // false when stopped meanwhile
    void sendReply(const std::vector<std::uint8_t>& wire, SerialLine::Clock::time_point at);
    void logDiscarded();
    void log(const std::string& text, std::span<const std::uint8_t> bytes = {});

    SimOptions options_;
    SerialLine& line_;
    const volatile std::sig_atomic_t& stop_;
    sigset_t waitMask_;
    SerialLine::Clock::duration characterTime_;
    Sensor sensor_;
    FaultInjector faults_;
    RequestFramer framer_;
};

} // namespace qv::sim
