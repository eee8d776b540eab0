#pragma once

#include "child_process.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qv::bench {

// Debian's ser2net in front of two serial devices, serving them on loopback ports: the first as
// raw TCP, the second as Telnet with the COM-PORT-OPTION (RFC 2217), both at the given rate, 8N1.
// Each port is a ser2net of its own, told to listen on port 0; the port the system gave it is read
// back from the one listening socket that process holds, so that no port is chosen here, given
// back and then raced for. Its configuration lives in a temporary folder of its own, removed with
// it. Its CPU time is its own: getrusage RUSAGE_SELF in the benchmark does not count it.
class Ser2netProcess {
public:
    // Starts ser2net and waits (at most ten seconds) until both ports listen. Throws
    // std::runtime_error when it is not installed, ends at start or never opens its ports.
    Ser2netProcess(const std::string& rawDevice, const std::string& rfc2217Device, int baud);
    ~Ser2netProcess();
    Ser2netProcess(const Ser2netProcess&) = delete;
    Ser2netProcess& operator=(const Ser2netProcess&) = delete;

    std::string rawWhere() const { return "tcp://127.0.0.1:" + std::to_string(raw_.port); }
    std::string rfc2217Where() const { return "rfc2217://127.0.0.1:" + std::to_string(rfc_.port); }

private:
    // One ser2net serving one accepter.
    struct Server {
        std::string name; // of its files in dir_
        std::unique_ptr<ChildProcess> child;
        std::uint16_t port = 0;
    };
    void launch(Server& server, const std::string& path, const std::string& accepter,
                const std::string& device, int baud);
    void awaitPort(Server& server);
    // Stops both and removes the folder.
    void removeAll();

    std::string dir_;
    Server raw_{"raw"};
    Server rfc_{"rfc2217"};
};

} // namespace qv::bench
