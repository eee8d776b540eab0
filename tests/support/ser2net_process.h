#pragma once

#include "temp_dir.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace qv::test {

// Debian's ser2net run by a test in front of one serial device, serving it on two loopback
// ports of its own: raw TCP and Telnet with the COM-PORT-OPTION. Killed at destruction.
class Ser2netProcess {
public:
    // Starts ser2net and waits (at most a bound) until both ports listen; ok() says whether it
    // came up, why() why not (no ser2net on the machine, it ended, its ports never opened).
    explicit Ser2netProcess(const std::string& device, int baud = 9600);
    ~Ser2netProcess();
    Ser2netProcess(const Ser2netProcess&) = delete;
    Ser2netProcess& operator=(const Ser2netProcess&) = delete;

    bool ok() const { return why_.empty(); }
    const std::string& why() const { return why_; }
    std::string rawWhere() const { return "tcp://127.0.0.1:" + std::to_string(rawPort_); }
    std::string rfc2217Where() const { return "rfc2217://127.0.0.1:" + std::to_string(rfcPort_); }

    // Ends it with SIGKILL, as a crash or a pulled plug would, and reaps it.
    void kill();

private:
    TempDir dir_;
    int pid_ = -1;
    std::uint16_t rawPort_ = 0;
    std::uint16_t rfcPort_ = 0;
    std::string why_;
};

// Where ser2net is installed; empty when it is not.
std::string Ser2netPath();

} // namespace qv::test
