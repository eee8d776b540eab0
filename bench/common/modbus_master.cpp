/*
 * Holds one libmodbus RTU context for its whole life: the constructor creates and connects it or
 * throws, and the destructor closes and frees it.
 */
#include "modbus_master.h"

#include <cerrno>
#include <modbus.h>
#include <stdexcept>

namespace qv::bench {

ModbusMaster::ModbusMaster(const std::string& device, int baud, int station) {
    ctx_ = modbus_new_rtu(device.c_str(), baud, 'N', 8, 1);
    if (ctx_ == nullptr) {
        throw std::runtime_error("modbus_new_rtu failed for " + device);
    }
    if (modbus_set_slave(ctx_, station) != 0 || modbus_connect(ctx_) != 0) {
        // The text is copied before modbus_free can disturb errno. The context is freed here
        // because a throwing constructor gets no destructor call.
        const std::string why = modbus_strerror(errno);
        modbus_free(ctx_);
        throw std::runtime_error("libmodbus cannot open " + device + ": " + why);
    }
}

ModbusMaster::~ModbusMaster() {
    modbus_close(ctx_);
    modbus_free(ctx_);
}

bool ModbusMaster::readRegisters(int start, std::span<std::uint16_t> into) {
    const int n = modbus_read_registers(ctx_, start, static_cast<int>(into.size()), into.data());
    if (n != static_cast<int>(into.size())) {
        // errno explains only a negative result.
        error_ = n < 0 ? modbus_strerror(errno) : "short reply";
        return false;
    }
    return true;
}

} // namespace qv::bench
