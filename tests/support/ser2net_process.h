#pragma once

#include "temp_dir.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace qv::test {

// Debian's ser2net run by a test in front of one serial device, serving it on two loopback
// ports: raw TCP and Telnet with the COM-PORT-OPTION. Each port is a ser2net of its own, told
// to listen on port 0; the port the system gave it is read back from the one listening socket
// that process holds, so that no port is chosen here, given back and then raced for. Killed at
// destruction.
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
    std::string rawWhere() const { return "tcp://127.0.0.1:" + std::to_string(raw_.port); }
    std::string rfc2217Where() const { return "rfc2217://127.0.0.1:" + std::to_string(rfc_.port); }

    // Ends it (both processes) with SIGKILL, as a crash or a pulled plug would, and reaps it.
    void kill();

private:
    // One ser2net serving one accepter.
    struct Server {
        std::string name; // of its files in dir_
        int pid = -1;
        std::uint16_t port = 0;
    };
    bool launch(Server& server, const std::string& accepter, const std::string& connector);
    bool awaitPort(Server& server);

    TempDir dir_;
    Server raw_{"raw"};
    Server rfc_{"rfc2217"};
    std::string why_;
};

// Where ser2net is installed; empty when it is not.
std::string Ser2netPath();

} // namespace qv::test
