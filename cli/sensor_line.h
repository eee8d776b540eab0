#pragma once

#include "cli_options.h"
#include "exchange.h"
#include "sensor_requests.h"
#include "serial_port.h"
#include "stop_signal.h"

namespace qv::cli {

// The line of a one-shot command (read, info, get-address, set-address, write-param): opened at
// the options' rate, each request sent through the checked exchange. A stop signal ends a
// request at once, and the command with StopRequested.
class SensorLine {
public:
    SensorLine(const CliOptions& line, const StopSignal& stop);

    ExchangeResult send(const SensorRequest& request);
    // Sends a request that nobody answers (see Exchange::post).
    void post(const SensorRequest& request);
    // Whether replies come as the bus carried them, not from a MODBUS gateway.
    bool carriesBusFrames() const { return port_.carriesBusFrames(); }

private:
    const StopSignal& stop_;
    SerialPort port_;
    Exchange exchange_;
};

} // namespace qv::cli
