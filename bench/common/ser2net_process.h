#pragma once

#include "child_process.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qv::bench {

// Debian's ser2net as a child process, serving two serial devices on loopback ports of its own:
// the first as raw TCP, the second as Telnet with the COM-PORT-OPTION (RFC 2217), both at the
// given rate, 8N1. Its configuration lives in a temporary folder of its own, removed with it.
// Its CPU time is its own: getrusage RUSAGE_SELF in the benchmark does not count it.
class Ser2netProcess {
public:
    // Starts ser2net and waits (at most ten seconds) until both ports listen. Throws
    // std::runtime_error when it is not installed, ends at start or never opens its ports.
    Ser2netProcess(const std::string& rawDevice, const std::string& rfc2217Device, int baud);
    ~Ser2netProcess();
    Ser2netProcess(const Ser2netProcess&) = delete;
    Ser2netProcess& operator=(const Ser2netProcess&) = delete;

    std::string rawWhere() const { return "tcp://127.0.0.1:" + std::to_string(rawPort_); }
    std::string rfc2217Where() const { return "rfc2217://127.0.0.1:" + std::to_string(rfcPort_); }

private:
    void start(const std::string& path, const std::string& rawDevice,
               const std::string& rfc2217Device, int baud);
    // Stops ser2net and removes its folder.
    void removeAll();

    std::string dir_;
    std::uint16_t rawPort_ = 0;
    std::uint16_t rfcPort_ = 0;
    std::unique_ptr<ChildProcess> child_;
};

} // namespace qv::bench
