#pragma once

#include "cli_options.h"
#include "exchange.h"
#include "reporter.h"
#include "sensor_requests.h"
#include "serial_port.h"

namespace qv::cli {

// backup and restore of one sensor's calibration. backup reads the device information and the
// parameters 1 to 5 (holding registers 1 to 5) and writes the file only once all of them were
// read; restore writes each parameter of a file checked beforehand, reads each back, and says
// which took.
class BackupCommands {
public:
    BackupCommands(const CliOptions& options, SerialPort& port, const Reporter& reporter);

    // 0 written, 1 a read failed (no file written), 3 the file could not be written.
    int backup();
    // 0 every parameter confirmed, 1 any write or read-back failed or differs.
    int restore();

private:
    ExchangeResult send(const SensorRequest& request);

    const CliOptions& options_;
    const Reporter& reporter_;
    Exchange exchange_;
};

} // namespace qv::cli
