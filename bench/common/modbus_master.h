#pragma once

#include <cstdint>
#include <span>
#include <string>

struct _modbus;

namespace qv::bench {

// libmodbus as the reference MODBUS RTU master: one context on one serial device, 8N1.
class ModbusMaster {
public:
    // Opens the device for the given station. Throws std::runtime_error when it cannot.
    ModbusMaster(const std::string& device, int baud, int station);
    ~ModbusMaster();
    ModbusMaster(const ModbusMaster&) = delete;
    ModbusMaster& operator=(const ModbusMaster&) = delete;

    // modbus_read_registers: as many holding registers as `into` holds, from `start`. False on
    // an error or a time-out; lastError() says which.
    bool readRegisters(int start, std::span<std::uint16_t> into);
    std::string lastError() const { return error_; }

private:
    _modbus* ctx_ = nullptr;
    std::string error_;
};

} // namespace qv::bench
