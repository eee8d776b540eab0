#pragma once

#include "cli_options.h"
#include "exchange.h"
#include "reporter.h"
#include "sensor_requests.h"
#include "serial_port.h"
#include "stop_signal.h"

namespace qv::cli {

// The one-shot commands: each sends its requests through the checked exchange, prints its
// result and returns the exit status (0 done, 1 no or bad reply, or a change not confirmed).
// A stop signal ends a request at once, and the command with StopRequested.
class SensorCommands {
public:
    SensorCommands(const CliOptions& options, SerialPort& port, const Reporter& reporter,
                   const StopSignal& stop);

    int read();
    int info();
    int getAddress();
    int setAddress();
    int writeParam();

private:
    ExchangeResult send(const SensorRequest& request);

    const CliOptions& options_;
    const Reporter& reporter_;
    const StopSignal& stop_;
    Exchange exchange_;
};

} // namespace qv::cli
