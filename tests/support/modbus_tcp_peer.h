#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace qv::test {

// pymodbus's MODBUS TCP server (modbus_tcp_peer.py) as a child process: a peer that is not ours,
// holding the sensor's registers at each unit given, the wind speed in register 0, and answering
// 0x0B for the others. Ended at destruction.
class ModbusTcpPeer {
public:
    ModbusTcpPeer(int wind, const std::vector<int>& units);
    ~ModbusTcpPeer();
    ModbusTcpPeer(const ModbusTcpPeer&) = delete;
    ModbusTcpPeer& operator=(const ModbusTcpPeer&) = delete;

    // Whether Debian's python3-pymodbus is there to be run.
    static bool Available();

    // Empty, with why() saying so, when the server did not come up.
    const std::string& where() const { return where_; }
    const std::string& why() const { return why_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string where_;
    std::string why_;
};

} // namespace qv::test
